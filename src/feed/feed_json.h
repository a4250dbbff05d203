#pragma once

// The feed's JSON: every record to and from its object. Encoding writes always and defaulted
// keys, and optional ones only when present; decoding requires the always keys, fills in the
// defaults, and fails the whole document on any missing required key or wrong type.

#include <memory>
#include <optional>
#include <string>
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

// Throws json::EncodeError for a number that is not finite.
std::shared_ptr<const EncodedSessionRow> encodeSessionRow(FeedSession session);

// The text encode() gives for `feed` with "sessions_all" made of `sessionsAll`;
// feed.sessionsAll itself is not read. Throws as encode.
std::string encode(const Feed& feed, const EncodedSessionRows& sessionsAll);

}  // namespace tolvin::FeedJson
