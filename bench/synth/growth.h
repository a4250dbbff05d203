#pragma once

#include <filesystem>
#include <string>

namespace tolvin::bench {

// Copies of the last complete lines of a transcript that are under 4 KB each, in file order,
// about `bytes` of them (fewer when the file has fewer).
std::string smallLinesFromTheEnd(const std::filesystem::path& transcript, std::size_t bytes);

}  // namespace tolvin::bench
