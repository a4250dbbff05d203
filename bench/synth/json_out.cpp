/*
 * Appends JSON to a string as the calls come in, without building a tree. Values and keys pass
 * through beforeValue, which places the commas: afterKey_ says a key is waiting for its value, and
 * hasItem_ keeps one flag for each open level.
 */
#include "synth/json_out.h"

#include <fmt/format.h>

#include <iterator>
#include <stdexcept>

namespace tolvin::bench {

void appendJsonEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Ordinary bytes are only skipped over here and copied later as one run. Bytes from 0x80
        // up count as ordinary, so UTF-8 text passes through unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

void JsonOut::beforeValue() {
    // The comma, if needed, was written before the key.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (depth_ > 0) {
        if (hasItem_[depth_ - 1]) out_ += ',';
        hasItem_[depth_ - 1] = true;
    }
}

JsonOut& JsonOut::open(char bracket) {
    beforeValue();
    if (depth_ == kMaxDepth) throw std::logic_error("JSON nested too deeply");
    out_ += bracket;
    hasItem_[depth_++] = false;
    return *this;
}

JsonOut& JsonOut::close(char bracket) {
    // Also refuses to close while a key still lacks its value.
    if (depth_ == 0 || afterKey_) throw std::logic_error("unbalanced JSON");
    --depth_;
    out_ += bracket;
    return *this;
}

// The name is written without escaping, so it must not contain quotes, backslashes or control
// characters.
JsonOut& JsonOut::key(std::string_view name) {
    beforeValue();
    out_ += '"';
    out_.append(name);
    out_ += "\":";
    afterKey_ = true;
    return *this;
}

JsonOut& JsonOut::string(std::string_view value) {
    beforeValue();
    out_ += '"';
    appendJsonEscaped(out_, value);
    out_ += '"';
    return *this;
}

// For text that has already been escaped; escaping it again would double its backslashes.
JsonOut& JsonOut::preEscapedString(std::string_view inside) {
    beforeValue();
    out_ += '"';
    out_.append(inside);
    out_ += '"';
    return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
    beforeValue();
    out_.append(json);
    return *this;
}

JsonOut& JsonOut::number(std::int64_t value) {
    beforeValue();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
}

JsonOut& JsonOut::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonOut& JsonOut::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

}  // namespace tolvin::bench
