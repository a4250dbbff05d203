#pragma once

// The scratch files' maps are keyed by file-system names (transcript paths, chat ids), kept in
// their stored form (see RawNameText). A map's members are written in the byte order of those
// stored names, the order its document always had, whatever order the map itself keeps.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text/raw_name_text.h"

namespace tolvin {

template <typename Map>
std::vector<std::pair<std::string, const typename Map::mapped_type*>> inStoredNameOrder(
    const Map& map) {
    std::vector<std::pair<std::string, const typename Map::mapped_type*>> entries;
    entries.reserve(map.size());
    for (const auto& [name, value] : map) entries.emplace_back(RawNameText::toStored(name), &value);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

}  // namespace tolvin
