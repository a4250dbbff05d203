#pragma once

#include <memory>

#include "closeout/engine/tier1_runner.h"

namespace tolvin::Tier1RunnerFactory {

// The runner on this system's on-device language model, or nothing where there is none.
// Without a runner no closeout warming is queued and the desk treats the on-device model as
// unavailable. A setting that cannot be used is said on standard error in a line that begins
// with `program` and a colon: the engine passes the name of the process it runs in, as its
// other lines say it; "tolvin" for the application's own questions.
std::unique_ptr<Tier1Runner> systemRunner(const char* program);

// Ends every model request of the system runners in flight and fails the ones after it, so
// that a shutdown is not held up by a slow model.
void cancelAllRequests();

}  // namespace tolvin::Tier1RunnerFactory
