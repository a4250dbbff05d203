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

// A set of texts whose bytes live in an arena, in an open-addressing table: no allocation per
// text, for sets that grow with every turn of a pass. A slot takes 16 bytes, so that the table
// of a long history's request ids stays small while it doubles.
class ArenaTextSet {
  public:
    // Inserts `text` unless it is there already; true when it was new. Texts come from single
    // transcript lines, which are never held beyond a gigabyte, so their sizes fit 32 bits.
    bool insert(std::string_view text) {
        if (text.empty()) {
            if (hasEmpty_) return false;
            hasEmpty_ = true;
            ++size_;
            return true;
        }
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
        const auto size = static_cast<std::uint32_t>(text.size());
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.data == nullptr) {
                slot = {texts_.store(text).data(), size, hash};
                ++size_;
                return true;
            }
            if (slot.hash == hash && slot.size == size &&
                std::memcmp(slot.data, text.data(), size) == 0) {
                return false;
            }
        }
    }
    std::size_t size() const { return size_; }

    // Makes room for `texts` texts in all, so that a set whose size can be told beforehand
    // does not double its way there, rehashing and touching fresh memory at every step.
    void reserve(std::size_t texts) {
        std::size_t slotCount = slots_.empty() ? kFirstSlots : slots_.size();
        while (texts * 4 > slotCount * 3) slotCount *= 2;
        if (slotCount > slots_.size()) rehash(slotCount);
    }

  private:
    struct Slot {
        const char* data = nullptr;  // the text's bytes in the arena; none: an unused slot
        std::uint32_t size = 0;
        std::uint32_t hash = 0;  // the low half of the text's hash
    };

    static constexpr std::size_t kFirstSlots = 64;

    void grow() { rehash(slots_.empty() ? kFirstSlots : slots_.size() * 2); }

    void rehash(std::size_t slotCount) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(slotCount, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.data == nullptr) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].data != nullptr) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    TextArena texts_;
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    bool hasEmpty_ = false;
};

}  // namespace tolvin
