/*
 * Finds members by walking the JSON text by hand and edits them by splicing, so the document is
 * never rebuilt from a parsed form. The skip functions each take an offset and return the offset
 * one past what they skipped. From these, membersOf lists the key and value spans of one object
 * without descending into nested values. The public functions look a name up in that list, then
 * cut or insert text around the spans found. Spans are offsets into the whole text, so they hold
 * only for the text they were measured in, and each edit returns a new string. The nlohmann parser
 * is used only to decode keys and to write string literals.
 */
#include "status_line/json_member_text.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace tolvin::JsonMemberText {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// One past the closing quote of the string that opens at `at`.
std::size_t skipString(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return text.size();
}

// One past the value that begins at `at`.
std::size_t skipValue(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    if (text[at] == '"') return skipString(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // Braces and brackets share one counter, which is enough when the JSON is valid. Strings
        // are skipped whole, so the brace inside {"a":"}"} does not end the object early.
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = skipString(text, at);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return at + 1;
            ++at;
        }
        return text.size();
    }
    // A number, true, false or null has no closing mark: it runs up to whitespace, a comma, a
    // closing bracket or the end of the text.
    while (at < text.size() && !isSpace(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']') {
        ++at;
    }
    return at;
}

struct Member {
    Span key;
    Span value;
};

// In {"a": 1, "b": 2} the keys are [1,4) and [9,12), the values [6,7) and [14,15). An empty object
// gives no members, since the first character after the space is the closing brace, not a quote.
std::vector<Member> membersOf(std::string_view text, Span object) {
    std::vector<Member> members;
    std::size_t at = skipSpace(text, object.begin + 1);
    while (at < object.end && text[at] == '"') {
        Member member;
        member.key = {at, skipString(text, at)};
        at = skipSpace(text, member.key.end);
        if (at >= object.end || text[at] != ':') break;
        at = skipSpace(text, at + 1);
        // Text cut after the colon (a damaged file read without parsing) has no value.
        if (at >= object.end) break;
        member.value = {at, skipValue(text, at)};
        members.push_back(member);
        at = skipSpace(text, member.value.end);
        if (at >= object.end || text[at] != ',') break;
        at = skipSpace(text, at + 1);
    }
    return members;
}

bool named(std::string_view text, const Member& member, std::string_view key) {
    try {
        const auto decoded =
            nlohmann::json::parse(text.substr(member.key.begin, member.key.end - member.key.begin));
        return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// The index of the member named `key`: nothing when missing, `twice` when named more than once.
constexpr std::size_t kTwice = static_cast<std::size_t>(-1);
std::optional<std::size_t> indexOf(std::string_view text, const std::vector<Member>& members,
                                   std::string_view key) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!named(text, members[i], key)) continue;
        if (found) return kTwice;
        found = i;
    }
    return found;
}

// The new member's separator and colon, copied from the members already there.
std::string addedAfter(std::string_view text, Span object, const std::vector<Member>& members,
                       std::string_view key, std::string_view valueText) {
    const Member& last = members.back();
    std::string_view separator;
    if (members.size() >= 2) {
        // Only whitespace can stand between a value and its comma in valid JSON, so the first
        // comma found from there is the separating one.
        const std::size_t comma = text.find(',', members[members.size() - 2].value.end);
        separator = text.substr(comma + 1, last.key.begin - comma - 1);
    } else {
        separator = text.substr(object.begin + 1, last.key.begin - object.begin - 1);
    }
    const std::string_view colon = text.substr(last.key.end, last.value.begin - last.key.end);
    std::string result(text.substr(0, last.value.end));
    result += ',';
    result += separator;
    result += stringLiteral(key);
    result += colon;
    result += valueText;
    result += text.substr(last.value.end);
    return result;
}

}  // namespace

std::optional<Span> topLevelObject(std::string_view text) {
    // A byte-order mark, which JSON readers pass over, stays where it is.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const std::size_t at =
        skipSpace(text, text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    return Span{at, skipValue(text, at)};
}

std::optional<Span> memberValue(std::string_view text, Span object, std::string_view key) {
    const auto members = membersOf(text, object);
    const auto index = indexOf(text, members, key);
    if (!index || *index == kTwice) return std::nullopt;
    return members[*index].value;
}

std::string replaced(std::string_view text, Span span, std::string_view with) {
    std::string result(text.substr(0, span.begin));
    result += with;
    result += text.substr(span.end);
    return result;
}

std::string stringLiteral(std::string_view value) {
    // dump() adds the quotes and escapes, and throws when the value is not valid UTF-8.
    return nlohmann::json(std::string(value)).dump();
}

std::optional<std::string> setMember(std::string_view text, std::string_view key,
                                     std::string_view valueText) {
    const auto object = topLevelObject(text);
    if (!object) return std::nullopt;
    const auto members = membersOf(text, *object);
    const auto index = indexOf(text, members, key);
    // Must come before the index is used, since kTwice is no position in the list. A missing
    // member compares unequal to it and goes on to be added.
    if (index == kTwice) return std::nullopt;
    if (index) return replaced(text, members[*index].value, valueText);
    if (!members.empty()) return addedAfter(text, *object, members, key, valueText);
    std::string member = stringLiteral(key) + ": ";
    member += valueText;
    // An empty span inserts without removing anything: {} becomes {"k": 1}.
    return replaced(text, {object->begin + 1, object->begin + 1}, member);
}

std::optional<std::string> removeMember(std::string_view text, std::string_view key) {
    const auto object = topLevelObject(text);
    if (!object) return std::nullopt;
    const auto members = membersOf(text, *object);
    const auto index = indexOf(text, members, key);
    if (index == kTwice) return std::nullopt;
    if (!index) return std::string(text);
    const std::size_t i = *index;
    // Cutting from the end of the previous value takes the comma and spacing along: removing b
    // from {"a": 1, "b": 2} cuts [7,15) and leaves {"a": 1}.
    if (i > 0) return replaced(text, {members[i - 1].value.end, members[i].value.end}, "");
    // The first member has no comma before it, so the cut runs up to the next key, and the spacing
    // after the opening brace now leads to that key.
    if (members.size() > 1) return replaced(text, {members[0].key.begin, members[1].key.begin}, "");
    return replaced(text, {object->begin + 1, members[0].value.end}, "");
}

}  // namespace tolvin::JsonMemberText
