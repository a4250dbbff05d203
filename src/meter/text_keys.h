#pragma once

// Sets and maps keyed by text that can be searched with a string_view, so looking up a text
// the pass has only seen (a request id, a session id) allocates nothing unless it is new.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "meter/text_arena.h"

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

// A set of texts whose bytes live in an arena: one hash-set node per text and no string
// allocation of its own, for sets that grow with every turn of a pass.
class ArenaTextSet {
  public:
    // Inserts `text` unless it is there already; true when it was new.
    bool insert(std::string_view text) {
        if (set_.find(text) != set_.end()) return false;
        set_.insert(texts_.store(text));
        return true;
    }
    std::size_t size() const { return set_.size(); }

  private:
    TextArena texts_;
    std::unordered_set<std::string_view> set_;
};

}  // namespace tolvin
