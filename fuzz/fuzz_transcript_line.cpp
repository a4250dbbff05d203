// Transcript lines are outside input: any bytes must decode or fail cleanly, and a decoded line
// must survive everything the meter does with it.

#include "base/text/text.h"
#include "meter/pricing/cost_math.h"
#include "meter/lines/raw_transcript_line.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line = tolvin::text::repairUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    tolvin::RawTranscriptLineDecoder decoder;
    if (const tolvin::RawTranscriptLine* decoded = decoder.decode(tolvin::text::trimSpacesAndTabs(line))) {
        tolvin::TurnUsage usage = tolvin::TurnUsage::of(*decoded);
        (void)tolvin::CostMath::context(usage);
        (void)tolvin::CostMath::totalCost(usage, tolvin::PricingTable::builtIn().rates.begin()->second);
        if (decoded->message && decoded->message->content) {
            for (const auto& block : *decoded->message->content) {
                if (block.text) (void)tolvin::text::graphemeCount(*block.text);
            }
        }
    }
    return 0;
}
