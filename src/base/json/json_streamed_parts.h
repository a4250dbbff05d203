#pragma once

// A document parsed as json::parse does, except for the large parts of its top-level object that
// go one by one to the caller instead of into the document: one long array of texts, and the
// members of chosen objects. A value per text or member in the document costs allocations and
// fresh memory that such parts (hundreds of thousands of request ids, thousands of per-file
// records) make the larger part of a parse; handed over one at a time, the memory of one
// member is reused for the next.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_pieces.h"
#include "base/json/json_doc.h"

namespace tolvin::json {

struct StreamedParts {
    // The top-level key whose array of texts goes to `onText`; it is left out of the document.
    // None when empty.
    std::string textsKey;
    std::function<void(std::string_view)> onText;
    // Top-level keys whose objects' members go to `onMember` (key, member name, value); each
    // stays in the document as an empty object.
    std::vector<std::string> memberKeys;
    std::function<void(const std::string&, std::string&&, Json&&)> onMember;
};

struct StreamedParse {
    Json document;
    bool sawTextsKey = false;
};

// Throws DecodeError as json::parse does; also when the texts key holds anything but an array of
// texts, a member key anything but an object, or either appears twice in the top-level object.
// What `onText` and `onMember` throw ends the parse.
StreamedParse parseStreaming(const std::string& text, const StreamedParts& parts);
// The same, reading the text from a file a piece at a time, so that it never stands whole in
// memory; a failed read is a DecodeError too.
StreamedParse parseStreaming(FilePieces& file, const StreamedParts& parts);

}  // namespace tolvin::json
