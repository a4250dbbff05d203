// Transcript lines are outside input to the live engine as well: any bytes must decode or fail
// cleanly, and whatever decodes must go through the engine's line processing (pricing, turn
// bookkeeping, images, titles, limit notes and refusals) without undefined behaviour, however
// hostile its numbers. Each input is one transcript read by a fresh engine's poll, then read
// again after it was cut shorter, as a replaced transcript is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/files/file_system.h"
#include "daemon/transcripts/daemon_raw_line.h"
#include "daemon/engine/live_engine.h"
#include "fuzz_scratch_folder.h"

namespace {

const std::string& scratchFolder() {
    return tolvin::fuzzing::scratchFolder("fuzz-daemon", "projects/p");
}

const std::string& transcriptPath() {
    static const std::string path = scratchFolder() + "/projects/p/s.jsonl";
    return path;
}

void write(std::string_view bytes) {
    std::ofstream(transcriptPath(), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tolvin::DaemonRawLineDecoder decoder;
    (void)decoder.decode(bytes);

    const std::string root =
        std::filesystem::path(transcriptPath()).parent_path().parent_path().string();
    tolvin::LiveEngine engine(tolvin::PricingTable::defaultTable(), "Europe/Berlin");
    const double now = 1.8e9;
    write(bytes);
    engine.poll(root, now, tolvin::RealFileSystem::shared());
    write(bytes.substr(0, bytes.size() / 2));
    engine.poll(root, now + 86400, tolvin::RealFileSystem::shared());
    (void)engine.snapshotNames();
    (void)engine.snapshotSetupTax();
    (void)engine.sessionAnchor(now);
    (void)engine.resolvedQuotaResetInstant();
    (void)engine.snapshotQuota();
    (void)engine.standingRefusals(now);
    return 0;
}
