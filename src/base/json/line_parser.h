#pragma once

// One reusable validating parser for the lines of transcripts, read one after another on one
// thread. simdjson fits its buffers (about 15 bytes for each byte of input) to each longer line
// exactly and allocates them afresh, so a reader would map new memory, fault it in and unmap the
// old whenever a line is its longest yet; every unmapping stops the process's other threads for
// a flush of their address translations. Past its first few kilobytes this parser takes the room
// it keeps at once; the pages are touched only as lines use them.

#include <simdjson.h>

#include <cstddef>
#include <string_view>

#include "base/json/json_strict.h"

namespace tolvin::json {

class LineParser {
  public:
    // The room (bytes of input) a parser keeps from one file to the next once a line needed
    // more than its first few kilobytes.
    static constexpr std::size_t kKeptCapacity = 1 << 20;

    // `room`: what it takes at once for a line past its first few kilobytes. A parser that gives
    // its memory back after every few lines takes no more than it keeps.
    explicit LineParser(std::size_t room = kKeptCapacity) : room_(room) {}

    // The line's root. With `padded`, the caller guarantees simdjson::SIMDJSON_PADDING readable
    // bytes after the line, which spares a copy. What it returns is valid until the next call.
    simdjson::simdjson_result<element> parse(std::string_view line, bool padded);

    // Gives the memory back when a long line made it grow past `bytes` of input (it never
    // shrinks by itself); true when it did, and the last parsed line is gone.
    bool releaseMemoryAbove(std::size_t bytes);

  private:
    // Should the memory not be had, the parse allocates for the line alone and reports a failure
    // itself.
    void makeRoomFor(std::size_t bytes);

    std::size_t room_;
    simdjson::dom::parser parser_ = makeParser();
    simdjson::dom::document document_;
};

}  // namespace tolvin::json
