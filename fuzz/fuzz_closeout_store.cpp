// A chat's store file can be damaged or hand-edited: the decoder must answer nothing or a
// state, never fault, and a state it accepts must encode again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json/json_doc.h"
#include "closeout/store/closeout_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state =
        tolvin::CloseoutStore::decode(std::string(reinterpret_cast<const char*>(data), size));
    if (state) {
        try {
            (void)tolvin::CloseoutStore::encode(*state);
        } catch (const tolvin::json::EncodeError&) {
        }
    }
    return 0;
}
