/*
 * Measures, cuts, trims, folds and compares UTF-8 text, with ICU supplying the Unicode rules.
 * Cluster work goes through withIteratorOver, which points a break iterator at the text, runs a
 * callback and detaches the iterator again. By default that is the thread's shared iterator, so a
 * callback must not start another such call on it. Several functions answer ASCII input without
 * ICU, and those shortcuts must agree with the ICU path. When ICU fails, callers get a plain
 * fallback and no error. Views that are returned point into the caller's text and live only as
 * long as it does.
 */
#include "base/text/text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text/display_text.h"
#include "base/text/replace_code_points.h"

namespace tolvin::text {
namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// One character break iterator per thread: creating one is costly and they are not
// thread-safe, while the meter measures many short texts on whichever thread runs the pass.
icu::BreakIterator* characterIterator() {
    // The initializer runs once per thread, so a failed creation leaves null for the rest of that
    // thread's life. Users of the pointer have to check it, as withIteratorOver does.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    return iterator.get();
}

// Walks inward from both ends by whole code points and stops at the first one that isTrimmed
// rejects. An ill-formed sequence stops the walk too and is kept. The backward walk is bounded by
// start, so text made up of trimmed characters alone gives an empty view.
template <typename IsTrimmed>
std::string_view trimBy(std::string_view text, IsTrimmed isTrimmed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isTrimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// ICU owns this shared instance, so callers must not delete it.
const icu::Normalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

// Decides whether toNFC may return its input as it is. Without a normalizer the answer is true,
// which is why toNFC can use nfc() without a null check. A check that fails midway answers false,
// so normalization is still tried.
bool isNFC(std::string_view text) {
    if (isAscii(text)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nfc();
    if (normalizer == nullptr) return true;
    bool normalized = normalizer->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && normalized;
}

// Runs `use(iterator)` with `iterator` (by default the thread's character iterator) set to
// `text`; false when ICU could not set up. The iterator is detached again before returning.
template <typename F>
bool withIteratorOver(std::string_view text, F use, icu::BreakIterator* iterator = characterIterator()) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (iterator == nullptr || U_FAILURE(status)) {
        // ICU's utext_close accepts null, so this serves a failed open as well as a missing
        // iterator.
        utext_close(utext);
        return false;
    }
    iterator->setText(utext, status);
    bool ok = U_SUCCESS(status);
    if (ok) use(*iterator);
    // The iterator outlives this call while the caller's bytes may not, so it must not stay set to
    // them.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
    return ok;
}

// Calls `onBoundary(byteOffset)` for each boundary after the start; stops when it returns false.
template <typename F>
void forEachGraphemeEnd(std::string_view text, F onBoundary) {
    withIteratorOver(text, [&](icu::BreakIterator& iterator) {
        // A freshly set iterator stands at offset 0, so next() yields only cluster ends, as byte
        // offsets: "ab" gives 1 and 2, and empty text gives none.
        for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
            if (!onBoundary(static_cast<std::size_t>(end))) break;
        }
    });
}

}  // namespace

namespace {

// Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
// unsigned, they fail the second. Text that passes has nothing to replace, so the callers below
// can copy it directly.
bool isPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

namespace {

bool isControl(UChar32 c) {
    // The bidirectional characters need a property test of their own because their general
    // category is Format, not Control.
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

// The left-to-right, right-to-left and Arabic letter marks. Embeddings, overrides and isolates,
// which act on the text that follows them, are not in this set and so are still replaced by
// replaceControlsKeepingMarks.
bool isDirectionMark(UChar32 c) {
    return c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

std::string replaceControls(std::string_view text) {
    if (isPrintableAscii(text)) return std::string(text);
    return replaceCodePoints(text, [](UChar32 c) { return isControl(c); });
}

std::string replaceControlsKeepingMarks(std::string_view text) {
    if (isPrintableAscii(text)) return std::string(text);
    return replaceCodePoints(text, [](UChar32 c) { return isControl(c) && !isDirectionMark(c); });
}

namespace {

bool isAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

std::size_t icuGraphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGraphemeEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

// Clusters of ASCII text: one per byte, except that "\r\n" is one.
std::size_t asciiGraphemeCount(std::string_view text) {
    // Starts from the byte count and takes one off for each CR LF: "a\r\nb" has 4 bytes and 3
    // clusters. A CR in the last place ends the loop, since no LF can follow it.
    std::size_t count = text.size();
    for (std::size_t i = text.find('\r'); i != std::string_view::npos && i + 1 < text.size();
         i = text.find('\r', i + 1)) {
        if (text[i + 1] == '\n') --count;
    }
    return count;
}

// Tests eight bytes at a time for a set high bit, then goes byte by byte to find the exact place
// in the word that stopped the loop, or in the short tail. Returns text.size() when the rest is
// ASCII. The memcpy allows reading from an unaligned position.
std::size_t firstNonAscii(std::string_view text, std::size_t from) {
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < text.size() && isAsciiByte(text[i])) ++i;
    return i;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    // Between two ASCII characters there is always a cluster boundary, except inside CR LF
    // (no ASCII character extends, prepends or joins). So ASCII runs are counted directly and
    // ICU segments only the stretches around non-ASCII characters, cut at such boundaries:
    // mostly-ASCII text, the usual case, is counted at memory speed and exactly as ICU would
    // count it whole.
    auto isAsciiPairBoundary = [&](std::size_t k) {
        // Reads the bytes on both sides of k, so k must be at least 1 and below text.size().
        return isAsciiByte(text[k - 1]) && isAsciiByte(text[k]) && !(text[k - 1] == '\r' && text[k] == '\n');
    };
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t j = firstNonAscii(text, i);
        if (j == text.size()) return count + asciiGraphemeCount(text.substr(i));
        // The ASCII character before j may start the cluster that j extends; keep CR LF whole.
        std::size_t segmentStart = j > i ? j - 1 : j;
        if (segmentStart > i && text[segmentStart - 1] == '\r' && text[segmentStart] == '\n') --segmentStart;
        count += asciiGraphemeCount(text.substr(i, segmentStart - i));
        // For "abécd", j is 2 and the segment starts at 1. It grows until c and d meet at offset
        // 5, so ICU counts "béc" as 3, and the ASCII runs "a" and "d" bring the total to 5.
        std::size_t segmentEnd = j + 1;
        while (segmentEnd < text.size() && !isAsciiPairBoundary(segmentEnd)) ++segmentEnd;
        count += icuGraphemeCount(text.substr(segmentStart, segmentEnd - segmentStart));
        // segmentEnd is past j, which is not before i, so each round moves forward.
        i = segmentEnd;
    }
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    // The callback counts from one and would never match zero, so without this line the whole text
    // would come back.
    if (count == 0) return text.substr(0, 0);
    std::size_t seen = 0;
    std::size_t end = text.size();
    forEachGraphemeEnd(text, [&](std::size_t boundary) {
        if (++seen == count) {
            end = boundary;
            return false;
        }
        return true;
    });
    return text.substr(0, end);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    return trimBy(text, [](UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::size_t findFoldingAscii(std::string_view haystack, std::string_view lowerAsciiNeedle) {
    // Adding on the left avoids the unsigned wrap that subtracting a longer needle from the
    // haystack's size would cause. An empty needle matches at 0.
    for (std::size_t i = 0; i + lowerAsciiNeedle.size() <= haystack.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < lowerAsciiNeedle.size() && match; ++k) {
            char c = haystack[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == lowerAsciiNeedle[k];
        }
        if (match) return i;
    }
    return std::string_view::npos;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimBy(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string toNFC(std::string_view text) {
    if (isNFC(text)) return std::string(text);
    const icu::Normalizer2* normalizer = nfc();
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    // ICU may have written part of the result before failing, so out is dropped then and the input
    // returned unchanged.
    return U_SUCCESS(status) ? out : std::string(text);
}

int compareStandard(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar-value order, so composed forms compare as bytes.
    if (isNFC(a) && isNFC(b)) return a.compare(b);
    // One side may already be composed; toNFC just copies it. An e followed by a combining acute
    // accent and a single é both become the bytes C3 A9 and compare equal.
    return toNFC(a).compare(toNFC(b));
}

bool isWhiteSpace(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool isAlphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

char32_t firstCodePoint(std::string_view text) {
    if (text.empty()) return 0xFFFD;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t index = 0;
    UChar32 c;
    // A UTF-8 sequence has at most four bytes, so this window is enough for one code point, and
    // its length fits int32_t whatever the size of the text.
    U8_NEXT(bytes, index, static_cast<int32_t>(std::min<std::size_t>(text.size(), 4)), c);
    return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

void forEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& visit) {
    if (isAscii(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
            visit(text.substr(i, crlf ? 2 : 1));
            if (crlf) ++i;
        }
        return;
    }
    // A private iterator, so that the visitor may use the thread's shared one.
    icu::BreakIterator* prototype = characterIterator();
    // Without an iterator, non-ASCII text is not visited at all, and alphabeticRuns then finds no
    // runs in it.
    if (prototype == nullptr) return;
    std::unique_ptr<icu::BreakIterator> iterator(prototype->clone());
    withIteratorOver(
        text,
        [&](icu::BreakIterator& clusters) {
            std::size_t start = 0;
            for (int32_t end = clusters.first(); end != icu::BreakIterator::DONE; end = clusters.next()) {
                auto boundary = static_cast<std::size_t>(end);
                // first() returns 0, which this skips so that no empty cluster is visited; the
                // upper bound keeps the views inside the text.
                if (boundary <= start || boundary > text.size()) continue;
                visit(text.substr(start, boundary - start));
                start = boundary;
            }
        },
        iterator.get());
}

bool isGraphemeBoundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset >= text.size()) return true;
    // Stays true if ICU cannot set up, so every offset then counts as a boundary.
    bool boundary = true;
    withIteratorOver(text, [&](icu::BreakIterator& iterator) {
        boundary = iterator.isBoundary(static_cast<int32_t>(offset)) != 0;
    });
    return boundary;
}

std::string_view graphemeBefore(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return text.substr(0, 0);
    // If ICU gives no answer, the result is the single byte before the offset. Otherwise
    // preceding() finds the last boundary before it: for "a\r\n" at offset 3 that is 1, which
    // gives the whole "\r\n".
    std::size_t start = offset - 1;
    withIteratorOver(text, [&](icu::BreakIterator& iterator) {
        int32_t found = iterator.preceding(static_cast<int32_t>(offset));
        if (found != icu::BreakIterator::DONE) start = static_cast<std::size_t>(found);
    });
    return text.substr(start, offset - start);
}

std::string_view graphemeAfter(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.substr(text.size(), 0);
    std::size_t end = offset + 1;
    withIteratorOver(text, [&](icu::BreakIterator& iterator) {
        int32_t found = iterator.following(static_cast<int32_t>(offset));
        if (found != icu::BreakIterator::DONE) end = static_cast<std::size_t>(found);
    });
    // Keeps the result at one byte or more and within the text, so a caller that steps forward by
    // its size always advances.
    end = std::clamp(end, offset + 1, text.size());
    return text.substr(offset, end - offset);
}

std::string join(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string counted(std::int64_t count, std::string_view noun) {
    std::string out = std::to_string(count) + " ";
    out += noun;
    // The plural is a bare s, so the noun must be one that forms it that way. A count of -1 is
    // plural too.
    if (count != 1) out += "s";
    return out;
}

std::string toLowerFull(std::string_view text) {
    // Default lowercasing changes only A to Z within ASCII, so this loop and the ICU call below
    // agree.
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

// A run opens at the first alphabetic cluster, runEnd follows each further one, and the next
// cluster of another kind closes it: "don't 2x" gives "don", "t" and "x".
std::vector<std::string_view> alphabeticRuns(std::string_view text) {
    std::vector<std::string_view> runs;
    std::size_t runStart = 0;
    std::size_t runEnd = 0;
    bool inRun = false;
    forEachGrapheme(text, [&](std::string_view cluster) {
        // The clusters are views into text, so the pointer difference is the byte offset.
        auto start = static_cast<std::size_t>(cluster.data() - text.data());
        if (isAlphabetic(firstCodePoint(cluster))) {
            if (!inRun) runStart = start;
            inRun = true;
            runEnd = start + cluster.size();
        } else if (inRun) {
            runs.push_back(text.substr(runStart, runEnd - runStart));
            inRun = false;
        }
    });
    // A run that reaches the end of the text has no later cluster to close it.
    if (inRun) runs.push_back(text.substr(runStart, runEnd - runStart));
    return runs;
}

}  // namespace tolvin::text
