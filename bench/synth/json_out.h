#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvin::bench {

// Appends `text` as the inside of a JSON string: quote, backslash and control characters are
// escaped, every other byte (UTF-8 included) is copied as it stands.
void appendJsonEscaped(std::string& out, std::string_view text);

// Writes compact JSON with no white space between tokens, the way Claude Code writes its
// transcript lines. Keys are written as given and must need no escaping.
class JsonOut {
  public:
    explicit JsonOut(std::string& out) : out_(out) {}

    JsonOut& beginObject() { return open('{'); }
    JsonOut& endObject() { return close('}'); }
    JsonOut& beginArray() { return open('['); }
    JsonOut& endArray() { return close(']'); }
    JsonOut& key(std::string_view name);
    JsonOut& string(std::string_view value);
    // A string whose inside is already escaped (used to plant bytes that are not UTF-8).
    JsonOut& preEscapedString(std::string_view inside);
    // A complete JSON value written elsewhere.
    JsonOut& raw(std::string_view json);
    JsonOut& number(std::int64_t value);
    JsonOut& boolean(bool value);
    JsonOut& null();

    JsonOut& field(std::string_view name, std::string_view value) {
        return key(name).string(value);
    }
    JsonOut& field(std::string_view name, const char* value) { return key(name).string(value); }
    JsonOut& field(std::string_view name, std::int64_t value) { return key(name).number(value); }
    JsonOut& field(std::string_view name, int value) { return key(name).number(value); }
    JsonOut& field(std::string_view name, bool value) { return key(name).boolean(value); }

  private:
    void beforeValue();
    JsonOut& open(char bracket);
    JsonOut& close(char bracket);

    static constexpr int kMaxDepth = 32;
    std::string& out_;
    bool hasItem_[kMaxDepth] = {};
    int depth_ = 0;
    bool afterKey_ = false;
};

}  // namespace tolvin::bench
