// The application and the engine read a names file another process wrote: any bytes must
// decode or be refused cleanly, and what decodes must encode and decode to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "feed/names_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto persisted = tolvin::NamesStore::decode(text);
    if (!persisted) return 0;
    if (tolvin::NamesStore::decode(tolvin::NamesStore::encode(*persisted)) != persisted)
        std::abort();
    return 0;
}
