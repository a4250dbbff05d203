#include "base/json/json_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/json/json_doc.h"
#include "base/text/text.h"

namespace tolvin::json {
namespace {

// The escape each byte takes inside a JSON string: 0 none, 'u' the \u00XX form, else the
// letter after the backslash. UTF-8 text's bytes from 0x80 up stay as they are.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// string::append(first, last) goes through the general replace; (pointer, size) is a plain copy.
void appendRange(std::string& out, const char* first, const char* last) {
    out.append(first, static_cast<std::size_t>(last - first));
}

void appendEscape(std::string& out, unsigned char c) {
    const char escape = kEscapes[c];
    out += '\\';
    if (escape != 'u') {
        out += escape;
        return;
    }
    constexpr std::string_view hexDigits = "0123456789abcdef";  // the document's lower case
    out += "u00";
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0x0f];
}

// Of eight bytes (in memory order), a high bit for each that needs a second look: not ASCII, a
// control, a quote or a backslash. Only the lowest set bit is exact, which is all that is used.
// Most texts written (paths, request ids, numbers as text) are plain ASCII nearly all through,
// and are copied as they are after a look at each eight bytes at once.
std::uint64_t bytesToLookAt(std::uint64_t eight) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto zeroBytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t belowSpace = (eight - 0x20 * ones) & ~eight & highs;
    return (eight & highs) | belowSpace | zeroBytes(eight ^ ('"' * ones)) |
           zeroBytes(eight ^ ('\\' * ones));
}

void appendQuoted(std::string& out, std::string_view text) {
    static_assert(std::endian::native == std::endian::little, "the lowest bit is the first byte");
    out += '"';
    const char* const end = text.data() + text.size();
    const char* copied = text.data();  // what lies before it is in `out`
    bool validated = false;
    for (const char* at = text.data(); at < end;) {
        if (end - at >= 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, at, 8);
            const std::uint64_t marked = bytesToLookAt(eight);
            if (marked == 0) {
                at += 8;
                continue;
            }
            at += std::countr_zero(marked) / 8;
        }
        const auto c = static_cast<unsigned char>(*at);
        if (c >= 0x80 && !validated) {
            if (!text::isValidUtf8(text)) throw EncodeError("a text is not valid UTF-8");
            validated = true;
        } else if (kEscapes[c] != 0) {
            appendRange(out, copied, at);
            appendEscape(out, c);
            copied = at + 1;
        }
        ++at;
    }
    appendRange(out, copied, end);
    out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer number) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    appendRange(out, digits.data(), result.ptr);
}

}  // namespace

constexpr std::size_t kPieceBytes = 64 * 1024;

Writer::Writer(Sink sink) : sink_(std::move(sink)) {
    // A piece and the value that ends it, below the size the allocator maps a block for alone.
    out_.reserve(kPieceBytes + kPieceBytes / 2);
}

void Writer::handOverFullPiece() {
    if (!sink_ || out_.size() < kPieceBytes) return;
    sink_(out_);
    out_.clear();
}

void Writer::beforeValue() {
    if (depth_ == 0) return;
    Level& level = levels_[depth_ - 1];
    if (level.isObject) return;  // the key wrote what comes before it
    if (!level.isEmpty) out_ += ',';
    level.isEmpty = false;
}

void Writer::open(bool isObject, char bracket) {
    beforeValue();
    out_ += bracket;
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.isObject = isObject;
    level.isEmpty = true;
    level.lastKey.clear();
}

void Writer::close(bool isObject, char bracket) {
    if (depth_ == 0 || levels_[depth_ - 1].isObject != isObject)
        throw std::logic_error("a JSON object or array closed that was not open");
    --depth_;
    out_ += bracket;
    handOverFullPiece();
}

void Writer::beginObject() {
    open(true, '{');
}
void Writer::endObject() {
    close(true, '}');
}
void Writer::beginArray() {
    open(false, '[');
}
void Writer::endArray() {
    close(false, ']');
}

void Writer::key(std::string_view name) {
    if (depth_ == 0 || !levels_[depth_ - 1].isObject)
        throw std::logic_error("a JSON member's name outside an object");
    Level& level = levels_[depth_ - 1];
    if (!level.isEmpty) {
        if (name <= level.lastKey)
            throw std::logic_error("JSON member \"" + std::string(name) + "\" out of order");
        out_ += ',';
    }
    level.isEmpty = false;
    level.lastKey.assign(name);
    appendQuoted(out_, name);
    out_ += ':';
    handOverFullPiece();
}

void Writer::value(std::string_view text) {
    beforeValue();
    appendQuoted(out_, text);
    handOverFullPiece();
}

void Writer::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
}

void Writer::value(double number) {
    if (!std::isfinite(number)) throw EncodeError("a number is not finite and has no JSON form");
    beforeValue();
    // The document's own shortest form, so that every double reads back as the same bits and
    // is written as before.
    std::array<char, 64> digits{};
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number);
    appendRange(out_, digits.data(), end);
    handOverFullPiece();
}

void Writer::signedNumber(std::int64_t number) {
    beforeValue();
    appendInteger(out_, number);
    handOverFullPiece();
}

void Writer::unsignedNumber(std::uint64_t number) {
    beforeValue();
    appendInteger(out_, number);
    handOverFullPiece();
}

void Writer::encodedValue(std::string_view text) {
    beforeValue();
    out_.append(text);
    handOverFullPiece();
}

std::string Writer::take() {
    depth_ = 0;
    return std::move(out_);
}

void Writer::finish() {
    if (sink_ && !out_.empty()) sink_(out_);
    out_.clear();
}

}  // namespace tolvin::json
