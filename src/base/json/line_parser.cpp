#include "base/json/line_parser.h"

#include <algorithm>

namespace tolvin::json {

simdjson::simdjson_result<element> LineParser::parse(std::string_view line, bool padded) {
    makeRoomFor(line.size());
    return parser_.parse_into_document(document_, line.data(), line.size(), !padded);
}

void LineParser::makeRoomFor(std::size_t bytes) {
    if (bytes <= parser_.capacity() && bytes <= document_.capacity()) return;
    const std::size_t room =
        bytes <= parser_.capacity() ? parser_.capacity() : std::max(bytes, room_);
    simdjson::error_code ignored = simdjson::SUCCESS;
    if (parser_.capacity() < room) ignored = parser_.allocate(room, parser_.max_depth());
    if (document_.capacity() < room) ignored = document_.allocate(room);
    (void)ignored;
}

bool LineParser::releaseMemoryAbove(std::size_t bytes) {
    if (parser_.capacity() <= bytes && document_.capacity() <= bytes) return false;
    parser_ = makeParser();
    document_ = simdjson::dom::document();
    return true;
}

}  // namespace tolvin::json
