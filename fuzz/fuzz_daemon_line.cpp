// Transcript lines are outside input to the live engine as well: any bytes, cut into lines as
// the tail reader cuts them, must decode or fail cleanly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "daemon/daemon_raw_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        tolvin::text::repairUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    tolvin::DaemonRawLineDecoder decoder;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line =
            tolvin::text::trimSpacesAndTabs(std::string_view(text).substr(start, end - start));
        if (const auto decoded = decoder.decode(line)) {
            if (decoded->message && decoded->message->content) {
                for (const auto& block : *decoded->message->content) {
                    if (block.source && block.source->data) (void)block.source->data->size();
                }
            }
        }
        start = end + 1;
    }
    return 0;
}
