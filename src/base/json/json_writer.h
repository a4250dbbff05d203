#pragma once

// Compact JSON text written straight from a program's own records, without a document of them:
// for large documents saved often (the engine's scratch files), where building a document of
// every value, then dumping it, cost several times the text itself.
// The text is byte for byte what json::encode(document, false) gives for a document of the same
// values: the same number forms (whole doubles keep their ".0"), the same escaping, and members
// in the document's sorted order, which the caller writes them in. Files written before and
// after read alike in every version.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvin::json {

class Writer {
  public:
    using Sink = std::function<void(std::string_view)>;

    // The text is kept whole, for take().
    Writer() = default;
    // The text goes to `sink` in pieces of about 64 KiB as it is written, through one buffer
    // used again for each piece; finish() hands over the rest.
    explicit Writer(Sink sink);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // A member's name. Within one object names come in increasing byte order, as a document
    // keeps them; a name out of that order, or given twice, is a std::logic_error, so that an
    // encoder can never write another order than its documents had.
    void key(std::string_view name);

    // EncodeError for a text that is not UTF-8 and for a number that is not finite, as encode.
    void value(std::string_view text);
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(double number);
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) void value(Integer number) {
        if constexpr (std::is_signed_v<Integer>) {
            signedNumber(number);
        } else {
            unsignedNumber(number);
        }
    }
    // A value already written as compact JSON text (by json::encode): copied as it is.
    void encodedValue(std::string_view text);

    template <typename Value>
    void member(std::string_view name, const Value& v) {
        key(name);
        value(v);
    }
    // Absent optionals are left out, never null.
    template <typename Value>
    void memberIfPresent(std::string_view name, const std::optional<Value>& v) {
        if (v) member(name, *v);
    }

    // The text written so far; the writer is left empty.
    std::string take();
    // Hands what is left to the sink.
    void finish();

  private:
    struct Level {
        bool isObject = false;
        bool isEmpty = true;
        std::string lastKey;
    };

    void beforeValue();
    void open(bool isObject, char bracket);
    void close(bool isObject, char bracket);
    void signedNumber(std::int64_t number);
    void unsignedNumber(std::uint64_t number);
    void handOverFullPiece();

    Sink sink_;
    std::string out_;
    std::vector<Level> levels_;
    std::size_t depth_ = 0;  // levels_ is kept for reuse: its first depth_ entries are open
};

}  // namespace tolvin::json
