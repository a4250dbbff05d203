#pragma once

// The feed's JSON: every record to and from its object. Encoding writes always and defaulted
// keys, and optional ones only when present; decoding requires the always keys, fills in the
// defaults, and fails the whole document on any missing required key or wrong type.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_doc.h"
#include "feed/feed.h"

namespace tolvin::FeedJson {

inline constexpr const char* fileName = "tolvin-feed.json";

// "<runtime folder>/tolvin-feed.json", the same in the engine and the application; nothing
// when the runtime folder is refused (a link, another user's folder).
std::optional<std::string> defaultPath();

json::Json toJson(const Feed& feed);
// Throws json::DecodeError.
Feed fromJson(const json::Json& document);

// Pretty, keys sorted: equal feeds give byte-identical text. Throws json::EncodeError for a
// number that is not finite.
std::string encode(const Feed& feed);
// Throws json::DecodeError for text that is not JSON, nests too deep, or is not a feed.
Feed decode(const std::string& text);

// A chat row of "sessions_all" with its text as it stands in the encoded feed. The engine keeps
// one per chat, so that the rows of chats that did not change are not encoded again every
// second.
struct EncodedSessionRow {
    FeedSession session;
    std::string text;
};
using EncodedSessionRows = std::vector<std::shared_ptr<const EncodedSessionRow>>;

// One inventory's rows, held in common: handing them on each second touches no row's count.
class SharedSessionRows {
  public:
    SharedSessionRows() = default;
    explicit SharedSessionRows(EncodedSessionRows rows)
        : rows_(std::make_shared<const EncodedSessionRows>(std::move(rows))) {}

    const EncodedSessionRows& rows() const { return rows_ ? *rows_ : kNone; }
    operator const EncodedSessionRows&() const { return rows(); }  // NOLINT: a view of them
    EncodedSessionRows::const_iterator begin() const { return rows().begin(); }
    EncodedSessionRows::const_iterator end() const { return rows().end(); }
    std::size_t size() const { return rows().size(); }
    bool empty() const { return rows().empty(); }
    const std::shared_ptr<const EncodedSessionRow>& operator[](std::size_t i) const {
        return rows()[i];
    }

  private:
    static inline const EncodedSessionRows kNone;
    std::shared_ptr<const EncodedSessionRows> rows_;
};

// Throws json::EncodeError for a number that is not finite.
std::shared_ptr<const EncodedSessionRow> encodeSessionRow(FeedSession session);

// The text encode() gives for `feed` with "sessions_all" made of `sessionsAll`;
// feed.sessionsAll itself is not read. Throws as encode.
std::string encode(const Feed& feed, const EncodedSessionRows& sessionsAll);

// The same text handed to `sink` in order, in pieces of at most 64 KiB (a longer text goes
// alone). A long history's feed runs to hundreds of kilobytes and is written every second or
// two: held whole, each write would map a fresh block of that size and fault it in.
using TextSink = std::function<void(std::string_view)>;
void encodeInPieces(const Feed& feed, const EncodedSessionRows& sessionsAll, const TextSink& sink);

}  // namespace tolvin::FeedJson
