#include "app/desk/desk_paid_handoff.h"

#include <fmt/format.h>

#include "closeout/cloud/cloud_runner.h"
#include "closeout/engine/closeout_tail_reader.h"

namespace tolvin::desk::DeskPaidHandoff {
namespace {

constexpr std::string_view kLaterHeading =
    "\n\n--- THE CHAT WENT ON AFTER THIS HANDOFF ---\n";

std::string byteAmount(std::int64_t bytes) {
    if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
    if (bytes < 1024 * 1024) return fmt::format("{} KB", (bytes + 512) / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Where the later text begins, as the cloud finish is told where its span begins: the line
// the model's file reader starts from.
std::string pointer(const std::string& transcriptPath, std::int64_t covers, std::int64_t after) {
    const auto line = CloudRunner::lineNumber(covers, transcriptPath);
    std::string text = fmt::format(
        "{} more of this chat came after the handoff, too much to carry here. Read the Claude "
        "Code session transcript (JSONL, one JSON object per line) at this exact path",
        byteAmount(after));
    if (line) text += fmt::format(", STARTING FROM LINE {}", *line);
    return text + ", for everything said since:\n" + transcriptPath + "\n";
}

}  // namespace

std::string laterText(const std::string& transcriptPath, std::int64_t covers,
                      std::int64_t transcriptSize) {
    const std::int64_t after = transcriptSize - covers;
    if (after <= 0) return {};
    std::string text(kLaterHeading);
    if (after > kCarriedBytesLimit) return text + pointer(transcriptPath, covers, after);
    auto reader = CloseoutTailReader::open(transcriptPath, covers);
    if (!reader) return text + pointer(transcriptPath, covers, after);
    text += "Everything said since, as the session transcript records it (JSONL, one JSON object "
            "per line):\n\n";
    for (const TailLine& line : reader->readAvailableLines()) {
        // The file may have grown since its size was read; what is carried stays bounded.
        if (line.byteEnd >= covers + kCarriedBytesLimit) break;
        text += line.text;
        text += '\n';
    }
    return text;
}

std::string afterLine(std::int64_t bytesAfter) {
    return fmt::format("{} of the chat came after this handoff; {}.", byteAmount(bytesAfter),
                       bytesAfter > kCarriedBytesLimit
                           ? "the prompt says where it begins in the transcript"
                           : "the prompt carries it after the handoff");
}

}  // namespace tolvin::desk::DeskPaidHandoff
