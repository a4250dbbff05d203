#include "closeout/cloud/diagnostic_text.h"

#include <fmt/format.h>

#include "base/text/text.h"

namespace tolvin::DiagnosticText {
namespace {

// Decodes one code point of well-formed UTF-8 at `at` and advances past it.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    return value;
}

}  // namespace

std::string debugQuoted(std::string_view input) {
    std::string text = text::repairUtf8(input);
    std::string out = "\"";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        char32_t c = nextCodePoint(text, at);
        switch (c) {
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\'':
                out += "\\'";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    out += fmt::format("\\u{{{:X}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(text, start, at - start);
                }
        }
    }
    out += '"';
    return out;
}

std::string describe(std::string_view text) {
    if (text.empty()) return "(empty)";
    return fmt::format("({} chars, starts with {})", text::graphemeCount(text),
                       debugQuoted(text::graphemePrefix(text, 20)));
}

}  // namespace tolvin::DiagnosticText
