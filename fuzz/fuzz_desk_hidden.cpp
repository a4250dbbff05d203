// The desk reads its hidden-chats file at start and before every rewrite, whatever a crash or
// another program left there: any bytes must decode or be refused cleanly, and what decodes
// must encode and decode to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/desk/desk_hidden_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace store = tolvin::desk::DeskHiddenStore;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto persisted = store::decode(text);
    if (!persisted) return 0;
    if (store::decode(store::encode(*persisted)) != persisted) std::abort();
    return 0;
}
