#include "base/json/json_streamed_texts.h"

#include <fmt/format.h>

#include "base/json/json_nesting.h"

namespace tolvin::json {
namespace {

// Builds the document with the library's own builder, except while inside the streamed array.
class StreamingBuilder {
  public:
    StreamingBuilder(StreamedParse& out, const std::string& key,
                     const std::function<void(std::string&&)>& onText)
        : out_(out), builder_(out.document, true), key_(key), onText_(onText) {}

    bool null() { return other() && builder_.null(); }
    bool boolean(bool value) { return other() && builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) {
        return other() && builder_.number_integer(value);
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return other() && builder_.number_unsigned(value);
    }
    bool number_float(Json::number_float_t value, const std::string& text) {
        return other() && builder_.number_float(value, text);
    }
    bool binary(Json::binary_t& value) { return other() && builder_.binary(value); }
    bool string(std::string& value) {
        if (streaming_) {
            onText_(std::move(value));
            return true;
        }
        return other() && builder_.string(value);
    }
    bool start_object(std::size_t elements) {
        ++depth_;
        return other() && builder_.start_object(elements);
    }
    bool key(std::string& name) {
        if (depth_ == 1 && name == key_) {
            if (out_.sawKey) throw DecodeError(fmt::format("{} appears twice", key_));
            out_.sawKey = true;
            keyPending_ = true;
            return true;
        }
        return builder_.key(name);
    }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) {
        if (keyPending_) {
            keyPending_ = false;
            streaming_ = true;
            return true;
        }
        ++depth_;
        return other() && builder_.start_array(elements);
    }
    bool end_array() {
        if (streaming_) {
            streaming_ = false;
            return true;
        }
        --depth_;
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw DecodeError(error.what());
    }

  private:
    // Any value but a text inside the streamed array, or any value but an array for its key.
    bool other() const {
        if (streaming_ || keyPending_)
            throw DecodeError(fmt::format("{} is not an array of texts", key_));
        return true;
    }

    StreamedParse& out_;
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    const std::string& key_;
    const std::function<void(std::string&&)>& onText_;
    int depth_ = 0;
    bool keyPending_ = false;
    bool streaming_ = false;
};

}  // namespace

StreamedParse parseStreamingTexts(const std::string& text, const std::string& key,
                                  const std::function<void(std::string&&)>& onText) {
    if (nestsDeeperThan(text, kMaxNestingDepth)) {
        throw DecodeError(fmt::format("nested deeper than {} levels", kMaxNestingDepth));
    }
    StreamedParse out;
    StreamingBuilder builder(out, key, onText);
    try {
        Json::sax_parse(text, &builder);
    } catch (const Json::exception& error) {
        throw DecodeError(error.what());
    }
    return out;
}

}  // namespace tolvin::json
