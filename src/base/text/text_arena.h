#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin {

// Keeps copies of many short texts in a few large blocks. The copies stay where they are until
// the arena goes away, so views of them can be handed from one thread to another with the
// arena, without one heap allocation (and a cross-thread free) per text.
class TextArena {
  public:
    TextArena() = default;
    // A moved-from arena starts afresh instead of writing on into the block it handed over.
    TextArena(TextArena&& other) noexcept { *this = std::move(other); }
    TextArena& operator=(TextArena&& other) noexcept {
        if (this == &other) return *this;
        bytes_ = std::exchange(other.bytes_, 0);
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        current_ = std::exchange(other.current_, nullptr);
        currentSize_ = std::exchange(other.currentSize_, 0);
        used_ = std::exchange(other.used_, 0);
        return *this;
    }

    std::string_view store(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > kBlockSize) {
            // A block of its own; the current block stays current for the texts that follow.
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
            bytes_ += text.size();
            std::memcpy(blocks_.back().get(), text.data(), text.size());
            return {blocks_.back().get(), text.size()};
        }
        if (current_ == nullptr || used_ + text.size() > currentSize_) {
            // Blocks grow from a small first one: most sessions keep a few short texts, and a
            // pass may hold hundreds of sessions at once.
            currentSize_ = std::max(text.size(), std::clamp(bytes_, kFirstBlockSize, kBlockSize));
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(currentSize_));
            current_ = blocks_.back().get();
            used_ = 0;
            bytes_ += currentSize_;
        }
        char* at = current_ + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

    // Bytes of the blocks held.
    std::size_t heldBytes() const { return bytes_; }

  private:
    static constexpr std::size_t kFirstBlockSize = 1024;
    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::size_t bytes_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr;
    std::size_t currentSize_ = 0;
    std::size_t used_ = 0;
};

}  // namespace tolvin
