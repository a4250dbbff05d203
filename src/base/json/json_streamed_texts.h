#pragma once

// A document parsed as json::parse does, except for one long array of texts under a top-level
// key, whose texts go one by one to the caller instead of into the document. A value per text in
// the document costs allocations that a long array (hundreds of thousands of request ids) makes
// the larger part of a parse.

#include <functional>
#include <string>

#include "base/json/json_doc.h"

namespace tolvin::json {

struct StreamedParse {
    Json document;  // without `key`
    bool sawKey = false;
};

// Throws DecodeError as json::parse does, and also when `key` holds anything but an array of
// texts or appears twice in the top-level object.
StreamedParse parseStreamingTexts(const std::string& text, const std::string& key,
                                  const std::function<void(std::string&&)>& onText);

}  // namespace tolvin::json
