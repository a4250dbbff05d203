// The status line reads the end of a session's transcript, and of its sub-agents', for the
// newest answer: any bytes there must give an instant or nothing, never undefined behaviour,
// however the lines fall across the windows read back from the end. Each input is written as a
// transcript and as a sub-agent's beside it, and read at an instant that makes some of its
// stamps later than now.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_scratch_folder.h"
#include "status_line/transcript_answer_time.h"

namespace {

const std::string& scratchFolder() {
    return tolvin::fuzzing::scratchFolder("fuzz-answer", "s/subagents");
}

void write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string transcript = scratchFolder() + "/s.jsonl";
    write(transcript, bytes.substr(0, bytes.size() / 2));
    write(scratchFolder() + "/s/subagents/agent-a.jsonl", bytes);
    // 2026-12-14T12:00:00Z
    (void)tolvin::TranscriptAnswerTime::newest(transcript, 1'797'249'600'000);
    return 0;
}
