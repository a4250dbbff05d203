#include "base/text/plain_line.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/text.h"

namespace tolvin::text {
namespace {

constexpr unsigned char kEscape = 0x1B;

// Drops ESC "[" parameters and the final byte (0x40 to 0x7E) of every control sequence a
// terminal program writes to colour or move its output; a lone ESC is left for the caller.
std::string withoutEscapeSequences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == kEscape && i + 1 < text.size() &&
            text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
            i = end;  // past the final byte, or the end of a cut-off sequence
            continue;
        }
        out += text[i];
    }
    return out;
}

bool breaksTheLine(UChar32 c) {
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return u_isUWhiteSpace(c) || type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

}  // namespace

std::string plainLine(std::string_view text) {
    const std::string repaired = withoutEscapeSequences(repairUtf8(text));
    std::string out;
    out.reserve(repaired.size());
    const auto* data = reinterpret_cast<const uint8_t*>(repaired.data());
    const auto length = static_cast<int32_t>(repaired.size());
    bool pendingSpace = false;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (breaksTheLine(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out.append(repaired, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string firstPlainLine(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string line = plainLine(text.substr(0, end));
        if (!line.empty() || end == std::string_view::npos) return line;
        text.remove_prefix(end + 1);
    }
    return "";
}

std::string shortened(std::string_view line, std::size_t count) {
    const std::string_view prefix = graphemePrefix(line, count);
    if (prefix.size() == line.size()) return std::string(line);
    return std::string(text::trimWhitespaceAndNewlines(prefix)) + "\u2026";
}

}  // namespace tolvin::text
