// The UTF-8 checks of text.h, apart from the rest of it: a program that reads lines (the status
// line reading a transcript's end) links these without loading ICU's libraries, which would
// cost it more at start than its whole work.

#include <simdjson.h>

#include "base/text/replace_code_points.h"
#include "base/text/text.h"

namespace tolvin::text {

bool isValidUtf8(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string repairUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    return replaceCodePoints(bytes, [](UChar32) { return false; });
}

}  // namespace tolvin::text
