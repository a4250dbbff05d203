#include "base/json/json_streamed_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/files/file_pieces.h"
#include "base/json/json_nesting.h"

namespace tolvin::json {
namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the document with the library's own builder, except inside the streamed parts: the
// texts go straight out, and each streamed member is built on its own and handed over whole.
class StreamingBuilder {
  public:
    StreamingBuilder(StreamedParse& out, const StreamedParts& parts)
        : out_(out), parts_(parts), document_(out.document, true), member_(memberValue_, true) {}

    bool null() {
        return value([](DomBuilder& b) { return b.null(); });
    }
    bool boolean(bool v) {
        return value([v](DomBuilder& b) { return b.boolean(v); });
    }
    bool number_integer(Json::number_integer_t v) {
        return value([v](DomBuilder& b) { return b.number_integer(v); });
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        return value([v](DomBuilder& b) { return b.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const std::string& text) {
        return value([&](DomBuilder& b) { return b.number_float(v, text); });
    }
    bool binary(Json::binary_t& v) {
        return value([&](DomBuilder& b) { return b.binary(v); });
    }
    bool string(std::string& v) {
        if (mode_ == Mode::texts) {
            parts_.onText(v);  // the lexer keeps its buffer for the next text
            return true;
        }
        return value([&](DomBuilder& b) { return b.string(v); });
    }
    bool start_object(std::size_t elements) {
        enterLevel();
        if (mode_ == Mode::memberKeyPending) {
            mode_ = Mode::members;
            ++depth_;
            return document_.start_object(0);  // an empty object stands in the document
        }
        notStreamedValue();
        ++depth_;
        return builder().start_object(elements);
    }
    bool key(std::string& name) {
        if (mode_ == Mode::members && depth_ == 2) {
            memberName_ = std::move(name);
            return true;
        }
        if (depth_ == 1) {
            if (!parts_.textsKey.empty() && name == parts_.textsKey)
                return pending(name, Mode::textsKeyPending);
            if (std::find(parts_.memberKeys.begin(), parts_.memberKeys.end(), name) !=
                parts_.memberKeys.end()) {
                memberKey_ = name;
                document_.key(name);
                return pending(name, Mode::memberKeyPending);
            }
        }
        return builder().key(name);
    }
    bool end_object() {
        --levels_;
        --depth_;
        if (mode_ == Mode::members && depth_ == 1) {
            mode_ = Mode::document;
            return document_.end_object();
        }
        const bool ok = builder().end_object();
        handOverMember();
        return ok;
    }
    bool start_array(std::size_t elements) {
        enterLevel();
        if (mode_ == Mode::textsKeyPending) {
            mode_ = Mode::texts;
            return true;
        }
        notStreamedValue();
        ++depth_;
        return builder().start_array(elements);
    }
    bool end_array() {
        --levels_;
        if (mode_ == Mode::texts) {
            mode_ = Mode::document;
            return true;
        }
        --depth_;
        const bool ok = builder().end_array();
        handOverMember();
        return ok;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw DecodeError(error.what());
    }

  private:
    enum class Mode { document, textsKeyPending, texts, memberKeyPending, members };

    // Counted as the parse goes, so that a text read in pieces needs no look of its own first:
    // nothing deeper than the limit is ever built.
    void enterLevel() {
        if (++levels_ > kMaxNestingDepth)
            throw DecodeError(fmt::format("nested deeper than {} levels", kMaxNestingDepth));
    }
    bool pending(const std::string& name, Mode mode) {
        if (!seenKeys_.insert(name).second)
            throw DecodeError(fmt::format("{} appears twice", name));
        if (mode == Mode::textsKeyPending) out_.sawTextsKey = true;
        mode_ = mode;
        return true;
    }
    // Any value but a text inside the texts, or any value but the kind its key streams.
    void notStreamedValue() const {
        if (mode_ == Mode::texts || mode_ == Mode::textsKeyPending)
            throw DecodeError(fmt::format("{} is not an array of texts", parts_.textsKey));
        if (mode_ == Mode::memberKeyPending)
            throw DecodeError(fmt::format("{} is not an object", memberKey_));
    }
    template <class Event>
    bool value(Event event) {
        notStreamedValue();
        const bool ok = event(builder());
        handOverMember();
        return ok;
    }
    DomBuilder& builder() { return mode_ == Mode::members ? member_ : document_; }
    // A member of a streamed object is whole once its value ends at the object's own depth.
    void handOverMember() {
        if (mode_ != Mode::members || depth_ != 2) return;
        parts_.onMember(memberKey_, std::move(memberName_), std::move(memberValue_));
        memberValue_ = Json();
    }

    StreamedParse& out_;
    const StreamedParts& parts_;
    DomBuilder document_;
    Json memberValue_;
    DomBuilder member_;
    Mode mode_ = Mode::document;
    int depth_ = 0;
    std::size_t levels_ = 0;  // of every array and object, streamed or not
    std::string memberKey_;
    std::string memberName_;
    std::set<std::string> seenKeys_;
};

// The bytes of a file one by one, as the parser takes them, a piece at a time.
class PieceIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    PieceIterator() = default;  // the end
    explicit PieceIterator(FilePieces& file) : file_(&file) {}

    char operator*() const { return piece_[at_]; }
    PieceIterator& operator++() {
        ++at_;
        return *this;
    }
    // Only an iterator against the end is ever compared; it reads the next piece when it needs
    // one to answer.
    bool operator==(const PieceIterator& other) const { return atEnd() == other.atEnd(); }

  private:
    bool atEnd() const {
        if (file_ == nullptr) return true;
        if (at_ == piece_.size()) {
            piece_ = file_->next();
            at_ = 0;
        }
        return piece_.empty();
    }

    FilePieces* file_ = nullptr;
    mutable std::string_view piece_;
    mutable std::size_t at_ = 0;
};

template <typename... Input>
StreamedParse parseWith(const StreamedParts& parts, Input&&... input) {
    StreamedParse out;
    StreamingBuilder builder(out, parts);
    try {
        Json::sax_parse(std::forward<Input>(input)..., &builder);
    } catch (const Json::exception& error) {
        throw DecodeError(error.what());
    } catch (const std::system_error& error) {
        throw DecodeError(error.what());
    }
    return out;
}

}  // namespace

StreamedParse parseStreaming(const std::string& text, const StreamedParts& parts) {
    return parseWith(parts, text);
}

StreamedParse parseStreaming(FilePieces& file, const StreamedParts& parts) {
    return parseWith(parts, PieceIterator(file), PieceIterator());
}

}  // namespace tolvin::json
