#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/large_page_allocator.h"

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
            blocks_.push_back(newBlock(text.size()));
            bytes_ += text.size();
            std::memcpy(blocks_.back().get(), text.data(), text.size());
            return {blocks_.back().get(), text.size()};
        }
        if (current_ == nullptr || used_ + text.size() > currentSize_) {
            // Blocks grow from a small first one: most sessions keep a few short texts, and a
            // pass may hold hundreds of sessions at once.
            startBlock(std::max(text.size(), std::clamp(bytes_, kFirstBlockSize, kBlockSize)));
        }
        char* at = current_ + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

    // Makes room for `bytes` more bytes of texts in one block, for an arena whose share can be
    // told beforehand (a long history's request ids at a warm start): one block of megabytes
    // has huge pages, where 64 KiB blocks would fault their memory in 4 KiB at a time.
    void reserve(std::size_t bytes) {
        if (current_ != nullptr && used_ + bytes <= currentSize_) return;
        if (bytes > kBlockSize) startBlock(bytes);
    }

    // Bytes of the blocks held.
    std::size_t heldBytes() const { return bytes_; }

  private:
    static constexpr std::size_t kFirstBlockSize = 1024;
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Frees a block the way it was made: its size decides, as it did for LargePageAllocator.
    struct FreeBlock {
        std::size_t size = 0;
        void operator()(char* block) const { LargePageAllocator<char>{}.deallocate(block, size); }
    };
    using Block = std::unique_ptr<char[], FreeBlock>;
    static Block newBlock(std::size_t size) {
        return Block(LargePageAllocator<char>{}.allocate(size), FreeBlock{size});
    }
    void startBlock(std::size_t size) {
        blocks_.push_back(newBlock(size));
        current_ = blocks_.back().get();
        currentSize_ = size;
        used_ = 0;
        bytes_ += size;
    }

    std::size_t bytes_ = 0;
    std::vector<Block> blocks_;
    char* current_ = nullptr;
    std::size_t currentSize_ = 0;
    std::size_t used_ = 0;
};

}  // namespace tolvin
