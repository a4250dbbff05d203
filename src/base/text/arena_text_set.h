#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/large_page_allocator.h"
#include "base/text/text_arena.h"

namespace tolvin {

// A set of texts whose bytes live in an arena, in an open-addressing table: no allocation per
// text, for sets that grow with every turn (a pass's or the live engine's request ids). A slot
// takes 16 bytes, so that the table of a long history's request ids stays small while it
// doubles.
class ArenaTextSet {
  public:
    ArenaTextSet() = default;
    ArenaTextSet(std::initializer_list<std::string_view> texts) {
        for (const std::string_view text : texts) insert(text);
    }
    // A copy keeps the table's layout and stores each text once more in an arena of its own.
    ArenaTextSet(const ArenaTextSet& other)
        : slots_(other.slots_), size_(other.size_), hasEmpty_(other.hasEmpty_) {
        for (Slot& slot : slots_) {
            if (slot.data != nullptr) slot.data = texts_.store({slot.data, slot.size}).data();
        }
    }
    ArenaTextSet& operator=(const ArenaTextSet& other) {
        if (this != &other) *this = ArenaTextSet(other);
        return *this;
    }
    ArenaTextSet(ArenaTextSet&& other) noexcept { *this = std::move(other); }
    ArenaTextSet& operator=(ArenaTextSet&& other) noexcept {
        if (this == &other) return *this;
        texts_ = std::move(other.texts_);
        slots_ = std::exchange(other.slots_, {});
        size_ = std::exchange(other.size_, 0);
        hasEmpty_ = std::exchange(other.hasEmpty_, false);
        return *this;
    }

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
        const std::uint32_t hash = hashOf(text);
        Slot& slot = slots_[find(text, hash)];
        if (slot.data != nullptr) return false;
        slot = {texts_.store(text).data(), static_cast<std::uint32_t>(text.size()), hash};
        ++size_;
        return true;
    }
    bool contains(std::string_view text) const {
        if (text.empty()) return hasEmpty_;
        return !slots_.empty() && slots_[find(text, hashOf(text))].data != nullptr;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Makes room for `texts` texts in all, so that a set whose size can be told beforehand
    // does not double its way there, rehashing and touching fresh memory at every step; and,
    // given, for `textBytes` more bytes of them in one block (see TextArena::reserve).
    void reserve(std::size_t texts, std::size_t textBytes = 0) {
        std::size_t slotCount = slots_.empty() ? kFirstSlots : slots_.size();
        while (texts * 4 > slotCount * 3) slotCount *= 2;
        if (slotCount > slots_.size()) rehash(slotCount);
        if (textBytes > 0) texts_.reserve(textBytes);
    }

    // Calls `visit` with each text once, in no particular order.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        if (hasEmpty_) visit(std::string_view());
        for (const Slot& slot : slots_) {
            if (slot.data != nullptr) visit(std::string_view(slot.data, slot.size));
        }
    }

    bool operator==(const ArenaTextSet& other) const {
        if (size_ != other.size_ || hasEmpty_ != other.hasEmpty_) return false;
        for (const Slot& slot : slots_) {
            if (slot.data != nullptr && !other.contains({slot.data, slot.size})) return false;
        }
        return true;
    }

  private:
    struct Slot {
        const char* data = nullptr;  // the text's bytes in the arena; none: an unused slot
        std::uint32_t size = 0;
        std::uint32_t hash = 0;  // the low half of the text's hash
    };

    static constexpr std::size_t kFirstSlots = 64;

    static std::uint32_t hashOf(std::string_view text) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
    }

    // The slot holding `text`, or the unused slot where it would go. The table is never full.
    std::size_t find(std::string_view text, std::uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.data == nullptr) return i;
            if (slot.hash == hash && slot.size == text.size() &&
                std::memcmp(slot.data, text.data(), text.size()) == 0) {
                return i;
            }
        }
    }

    void grow() { rehash(slots_.empty() ? kFirstSlots : slots_.size() * 2); }

    void rehash(std::size_t slotCount) {
        std::vector<Slot, LargePageAllocator<Slot>> old = std::move(slots_);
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
    std::vector<Slot, LargePageAllocator<Slot>> slots_;
    std::size_t size_ = 0;
    bool hasEmpty_ = false;
};

}  // namespace tolvin
