#include "closeout/grading/word_split.h"

#include <algorithm>
#include <span>

#include "base/text/text.h"

namespace tolvin::WordSplit {
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> found;
    std::size_t wordStart = 0;
    std::size_t wordEnd = 0;
    bool inWord = false;
    text::forEachGrapheme(text, [&](std::string_view cluster) {
        auto start = static_cast<std::size_t>(cluster.data() - text.data());
        if (text::isWhiteSpace(text::firstCodePoint(cluster))) {
            if (inWord) found.emplace_back(text.substr(wordStart, wordEnd - wordStart));
            inWord = false;
            return;
        }
        if (!inWord) wordStart = start;
        inWord = true;
        wordEnd = start + cluster.size();
    });
    if (inWord) found.emplace_back(text.substr(wordStart, wordEnd - wordStart));
    return found;
}

Halves halve(std::string_view text) {
    std::vector<std::string> all = words(text);
    std::size_t mid = std::min(std::max<std::size_t>(all.size(), 2) / 2, all.size());
    std::span<const std::string> span(all);
    return Halves{text::join(span.first(mid), " "), text::join(span.subspan(mid), " "), all.size()};
}

}  // namespace tolvin::WordSplit
