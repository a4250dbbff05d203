// The scratch file is read back at start-up and may be damaged or hostile: any bytes must load
// or be refused cleanly, and a state that loads must restore into an engine and encode again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json/json_doc.h"
#include "daemon/engine/live_engine.h"
#include "daemon/engine/persisted_state_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const tolvin::PersistedState state = tolvin::PersistedStateCodec::decode(text);
        tolvin::LiveEngine engine(tolvin::PricingTable::defaultTable(), "UTC");
        engine.restore(state);
        (void)engine.snapshotNames();
        (void)engine.snapshotSetupTax();
        (void)engine.sessionAnchor(1.8e9);
        (void)engine.snapshotQuota();
        (void)engine.standingRefusals(1.8e9);
        (void)engine.todayAccumulatorSnapshot();
        (void)tolvin::PersistedStateCodec::encode(engine.snapshotForPersistence(state.root));
    } catch (const tolvin::json::DecodeError&) {
    } catch (const tolvin::json::EncodeError&) {
    }
    return 0;
}
