#pragma once

// Sets and maps keyed by text that can be searched with a string_view, so looking up a text
// the pass has only seen (a request id, a session id) allocates nothing unless it is new.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text/arena_text_set.h"

namespace tolvin {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using SortedTextSet = std::set<std::string, std::less<>>;
template <typename Value>
using SortedTextMap = std::map<std::string, Value, std::less<>>;

// Inserts `text` unless it is there already; true when it was new.
template <typename Set>
bool insertText(Set& set, std::string_view text) {
    if (set.find(text) != set.end()) return false;
    set.emplace(text);
    return true;
}

// The entry for `key`, created with a default value when missing.
template <typename Map>
typename Map::mapped_type& entryFor(Map& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
    return it->second;
}

// The entry for a key in one map, remembering the last one looked up: the streamed lines of a
// turn and the turns of a chat mostly come back to the same row. Map nodes do not move, so the
// remembered row stays valid for as long as the map lives; a copy looks its rows up afresh.
template <typename Map>
class LastEntry {
  public:
    LastEntry() = default;
    LastEntry(const LastEntry&) {}
    LastEntry& operator=(const LastEntry&) {
        forget();
        return *this;
    }

    typename Map::mapped_type& in(Map& map, std::string_view key) {
        if (row_ == nullptr || key != key_) {
            auto it = map.find(key);
            if (it == map.end()) {
                it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
            }
            key_ = it->first;
            row_ = &it->second;
        }
        return *row_;
    }
    void forget() {
        key_ = {};
        row_ = nullptr;
    }

  private:
    std::string_view key_;
    typename Map::mapped_type* row_ = nullptr;
};

}  // namespace tolvin
