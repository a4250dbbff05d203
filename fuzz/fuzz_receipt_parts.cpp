// The parts decoder ("receipt-parts.json", and the same document in the scratch state) must
// refuse a damaged document with an error, never crash, and what it accepts must read back the
// same after it is written again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/json_doc.h"
#include "meter/parts/figure_parts_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const tolvin::json::Json document =
            tolvin::json::parse(std::string(reinterpret_cast<const char*>(data), size));
        const tolvin::FigureParts parts = tolvin::FigurePartsCodec::fromJson(document);
        const std::string again =
            tolvin::json::encode(tolvin::FigurePartsCodec::toJson(parts), false);
        if (!(tolvin::FigurePartsCodec::fromJson(tolvin::json::parse(again)) == parts))
            std::abort();
    } catch (const tolvin::json::DecodeError&) {
    } catch (const tolvin::json::EncodeError&) {
    }
    return 0;
}
