// The status line reads the end of a session's transcript, and of its sub-agents', for the
// newest answer: any bytes there must give an instant or nothing, never undefined behaviour,
// however the lines fall across the windows read back from the end. Each input is written as a
// transcript and as a sub-agent's beside it, and read at an instant that makes some of its
// stamps later than now.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "status_line/transcript_answer_time.h"

namespace {

// Kept for the whole run (never destroyed), so that the exit handler can still remove it.
const std::string& scratchFolder() {
    static const std::string* const folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fuzz-answer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::create_directories(pattern + "/s/subagents");
        return new std::string(pattern);
    }();
    static const bool removeAtExit = std::atexit([] {
                                         std::error_code ec;
                                         std::filesystem::remove_all(*folder, ec);
                                     }) == 0;
    (void)removeAtExit;
    return *folder;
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
