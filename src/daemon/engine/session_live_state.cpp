#include "daemon/engine/session_live_state.h"

namespace tolvin {
namespace {

SetupTaxCapture captureOf(const std::optional<std::string>& requestId, const std::string& model,
                          const TurnUsage& usage) {
    return {requestId,     usage.input,   usage.output, usage.cacheRead,
            usage.cache5m, usage.cache1h, model};
}

}  // namespace

void SessionLiveState::considerForSetupTax(double ts, const std::optional<std::string>& requestId,
                                           const std::string& model, const TurnUsage& usage) {
    if (!setupTaxAt) {
        setupTaxAt = ts;
        setupTax = captureOf(requestId, model, usage);
        return;
    }
    if (requestId && setupTax && setupTax->requestId && *setupTax->requestId == *requestId) {
        setupTax = captureOf(setupTax->requestId, model, usage);
        return;
    }
    if (ts < *setupTaxAt) {
        setupTaxAt = ts;
        setupTax = captureOf(requestId, model, usage);
    }
}

}  // namespace tolvin
