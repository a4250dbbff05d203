/*
 * Reads a transcript into memory and walks its newlines backwards, picking short lines until
 * enough bytes are gathered.
 */
#include "synth/growth.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace tolvin::bench {

std::string smallLinesFromTheEnd(const std::filesystem::path& transcript, std::size_t bytes) {
    constexpr std::size_t kSmallLine = 4096;
    std::ifstream in(transcript, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string_view> picked;
    std::size_t total = 0;
    // Starting at the last newline leaves out an unfinished final line.
    std::size_t end = text.rfind('\n');
    while (end != std::string::npos && end > 0 && total < bytes) {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t begin = start == std::string::npos ? 0 : start + 1;
        // Includes the line's newline. The views point into text, which must outlive them.
        const std::string_view line(text.data() + begin, end + 1 - begin);
        if (line.size() < kSmallLine) {
            picked.push_back(line);
            total += line.size();
        }
        if (start == std::string::npos) break;
        end = start;
    }
    std::string growth;
    // Lines were picked last to first, so reversing restores file order.
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) growth += *it;
    return growth;
}

}  // namespace tolvin::bench
