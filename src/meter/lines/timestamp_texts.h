#pragma once

// The timestamp texts of a session's user lines, kept for ordering in eight bytes each: the
// form Claude Code writes, "YYYY-MM-DDTHH:MM:SS.mmmZ", is packed as its seventeen digits,
// which order as the texts do; any other text is kept whole on the side.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

class TimestampTexts {
  public:
    using Key = std::uint64_t;

    // Keeps a text (empty when the line had no timestamp) and gives its key.
    Key keep(std::string_view text);
    // The text a key was made from.
    std::string text(Key key) const;
    // The standard text order of the texts behind two keys: <0, 0 or >0.
    int compare(Key a, Key b) const;

  private:
    std::vector<std::string> others_;
};

}  // namespace tolvin
