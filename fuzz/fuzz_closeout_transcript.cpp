// A chat's transcript is outside input to the closeout as well: any bytes must parse into
// lines or be skipped, and every text derived from the lines must be built without a fault.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "closeout/grading/transcript_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvin;
    auto lines =
        TranscriptReader::parseLines(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)TranscriptReader::chunkableText(lines);
    (void)TranscriptReader::groundingText(lines);
    (void)TranscriptReader::editEvents(lines);
    (void)TranscriptReader::topEditedFilesInFinalThird(lines, 5);
    return 0;
}
