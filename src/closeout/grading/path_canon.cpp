/*
 * Reduces cited text to lexically standardised paths so that different spellings of one path
 * compare equal. A single citation runs through canonicalize: line markers go first, then
 * annotations, then leading "./", after which the home folder or the root is put in front and
 * standardizePath resolves the rest. Prose comes in through extractPathTokens, and
 * canonicalTokenSet sends each token through the same canonicalize. The functions share no state
 * apart from one regular expression compiled on first use.
 */
#include "closeout/grading/path_canon.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/text/text.h"

namespace tolvin::PathCanon {
namespace {

std::string trimmed(std::string_view text) {
    return std::string(text::trimSpacesAndTabs(text));
}

// Compiled on the first call and shared from then on; a failed compilation is remembered as null,
// and numberedMarkerLength then reports no marker.
const icu::RegexPattern* numberedMarkerPattern() {
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        icu::RegexPattern* compiled =
            icu::RegexPattern::compile(icu::UnicodeString(u"^\\d+[.)]\\s+"), 0, parseError, status);
        return U_SUCCESS(status) ? compiled : nullptr;
    }();
    return pattern;
}

// Byte length of a leading numbered-list marker ("12. ", "3) "), 0 when there is none.
std::size_t numberedMarkerLength(std::string_view text) {
    if (text.empty()) return 0;
    auto lead = static_cast<unsigned char>(text[0]);
    // Bytes from 0x80 up pass this quick test because \d in ICU also matches decimal digits
    // outside ASCII.
    if (lead < 0x80 && (lead < '0' || lead > '9')) return 0;  // only digits may start it
    const icu::RegexPattern* pattern = numberedMarkerPattern();
    if (pattern == nullptr) return 0;
    icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(utf16, status));
    if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return 0;
    int32_t end = matcher->end(status);
    if (U_FAILURE(status)) return 0;
    // The marker holds only well-formed characters, so its UTF-8 form has the source's length.
    std::string marker;
    // The end offset counts UTF-16 units while the caller cuts bytes, so the marker is measured
    // again in UTF-8: an Arabic-Indic digit followed by ". " is 3 units but 4 bytes.
    utf16.tempSubString(0, end).toUTF8String(marker);
    return std::min(marker.size(), text.size());
}

// Slashes at the end are ignored when finding the last piece, so "src/v1.2/" is judged by "v1.2"
// and kept, while "src/lib" has no dot and is dropped.
bool isPathToken(std::string_view token) {
    std::size_t end = token.size();
    while (end > 0 && token[end - 1] == '/') --end;
    std::string_view lastPiece = token.substr(0, end);
    std::size_t slash = lastPiece.rfind('/');
    if (slash != std::string_view::npos) lastPiece = lastPiece.substr(slash + 1);
    return lastPiece.find('.') != std::string_view::npos;
}

void finishToken(std::string_view token, std::vector<std::string>& tokens) {
    while (!token.empty() && token.back() == '.') token.remove_suffix(1);
    if (isPathToken(token)) tokens.emplace_back(token);
}

}  // namespace

std::string stripLineMarkers(std::string_view line) {
    std::string_view text = text::trimSpacesAndTabs(line);
    for (std::string_view marker : {"- ", "+ ", "* "}) {
        if (text.starts_with(marker)) {
            text.remove_prefix(marker.size());
            break;
        }
    }
    text.remove_prefix(numberedMarkerLength(text));
    return trimmed(text);
}

// Groups go before the colon cut because a colon may sit inside one: "a.cpp (see b:3)" becomes
// "a.cpp", whereas cutting at the colon first would leave "a.cpp (see b".
std::string stripAnnotations(std::string_view line) {
    std::string text = trimmed(line);
    while (!text.empty() && text.back() == ')') {
        // Parentheses are single bytes that never occur inside a multi-byte UTF-8 sequence.
        int depth = 0;
        std::optional<std::size_t> opening;
        // Scans backwards for the "(" that matches the last ")"; in "a.cpp (x (y))" the depth
        // reaches 2 and the whole outer group goes at once.
        for (std::size_t i = text.size(); i-- > 0;) {
            if (text[i] == ')') {
                ++depth;
            } else if (text[i] == '(' && --depth == 0) {
                opening = i;
                break;
            }
        }
        if (!opening) break;
        std::string shorter = trimmed(std::string_view(text).substr(0, *opening));
        if (shorter == text) break;
        text = std::move(shorter);
    }
    if (std::size_t colon = text.find(':'); colon != std::string::npos) text.resize(colon);
    return trimmed(text);
}

// For "/a/./b//../c" the parts are a, then b, which ".." pops, then c, giving "/a/c". "a/../../b"
// gives "../b", and "/.." gives "/".
std::string standardizePath(std::string_view path) {
    bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // a relative path cannot climb above its start
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    if (out.empty()) out = ".";
    return out;
}

std::optional<std::string> canonicalize(std::string_view cited, std::string_view root,
                                        const FileSystem& fm) {
    std::string text = stripAnnotations(stripLineMarkers(cited));
    std::size_t dotSlashes = 0;
    while (std::string_view(text).substr(dotSlashes).starts_with("./")) dotSlashes += 2;
    text = trimmed(std::string_view(text).substr(dotSlashes));
    // The empty test has to come before back(), which needs at least one character.
    if (text.empty() || text == "." || text == "/" || text == "~" || text.back() == '/') {
        return std::nullopt;
    }
    if (text.starts_with("~/")) {
        std::string home = fm.homeDirectory();
        if (home.empty() || home.back() != '/') home += '/';
        text = home + text.substr(2);
    }
    std::string_view base = root;
    if (base.size() >= 2 && base.back() == '/') base.remove_suffix(1);
    if (!text.starts_with('/')) text = std::string(base) + "/" + text;
    return standardizePath(text);
}

std::vector<std::string> extractPathTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t tokenStart = 0;
    std::size_t tokenEnd = 0;
    bool inToken = false;
    // Walks whole grapheme clusters so that a letter and its combining marks stay in one token.
    // The offset arithmetic relies on each cluster being a view into text itself.
    text::forEachGrapheme(text, [&](std::string_view cluster) {
        auto start = static_cast<std::size_t>(cluster.data() - text.data());
        if (isPathCharacter(cluster)) {
            if (!inToken) tokenStart = start;
            inToken = true;
            tokenEnd = start + cluster.size();
        } else if (inToken) {
            finishToken(text.substr(tokenStart, tokenEnd - tokenStart), tokens);
            inToken = false;
        }
    });
    // A token that runs to the end of the text has no following character to close it.
    if (inToken) finishToken(text.substr(tokenStart, tokenEnd - tokenStart), tokens);
    return tokens;
}

// Tokens never contain "~", so "see ~/notes.md" yields "/notes.md"; this restores "~/notes.md",
// which canonicalize resolves against the home folder.
std::string tildeReattached(const std::string& token, std::string_view text) {
    std::string withTilde = "~" + token;
    return text.find(withTilde) != std::string_view::npos ? withTilde : token;
}

std::set<std::string> canonicalTokenSet(std::string_view text, std::string_view root,
                                        const FileSystem& fm) {
    std::set<std::string> paths;
    for (const std::string& token : extractPathTokens(text)) {
        if (auto canonical = canonicalize(token, root, fm)) paths.insert(std::move(*canonical));
    }
    return paths;
}

bool isPathCharacter(std::string_view cluster) {
    if (cluster == "_" || cluster == "-" || cluster == "." || cluster == "/") return true;
    return !cluster.empty() && text::isLetterOrNumber(text::firstCodePoint(cluster));
}

bool isWithinRoot(std::string_view canonicalPath, std::string_view root) {
    if (!root.starts_with('/') || !canonicalPath.starts_with('/')) return false;
    std::string base = standardizePath(root);
    // Standardised here as well, so that a ".." still in the argument cannot pass on its prefix:
    // "/repo/../etc" becomes "/etc".
    std::string path = standardizePath(canonicalPath);
    // The root "/" needs its own case: the test below would look for a second "/" at index 1 of
    // "/etc".
    if (base == "/") return true;
    // The separator check keeps siblings out: for root "/repo", "/repo-old/a" has "-" at index 5.
    return path == base || (path.starts_with(base) && path[base.size()] == '/');
}

// A citation that names no file and one that leaves the root give the same empty result, so
// callers cannot tell them apart. With root "/repo", "../a.md" becomes "/a.md" and is refused.
std::optional<std::string> canonicalizeWithinRoot(std::string_view cited, std::string_view root,
                                                  const FileSystem& fm) {
    auto canonical = canonicalize(cited, root, fm);
    if (!canonical || !isWithinRoot(*canonical, root)) return std::nullopt;
    return canonical;
}

}  // namespace tolvin::PathCanon
