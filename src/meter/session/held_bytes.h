#pragma once

// Rough sizes of what a cache holds, for keeping it within its bound: containers' own storage,
// with the node links of maps and sets and the heap storage of longer texts.

#include <cstddef>
#include <string>

namespace tolvin {

// Roughly what a map's or set's entry holds besides its key and value: the tree node's links.
inline constexpr std::size_t kNodeBytes = 48;

inline std::size_t textBytes(const std::string& text) {
    // Texts up to 15 bytes live inside the string itself.
    return sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
}

// A map keyed by texts: each entry, its key's storage and its node.
template <typename Map>
std::size_t mapBytes(const Map& map) {
    std::size_t bytes = 0;
    for (const auto& entry : map) bytes += kNodeBytes + sizeof(entry) + textBytes(entry.first);
    return bytes;
}

// A set of texts.
template <typename Set>
std::size_t setBytes(const Set& set) {
    std::size_t bytes = 0;
    for (const std::string& text : set) bytes += kNodeBytes + textBytes(text);
    return bytes;
}

}  // namespace tolvin
