#include <cstdio>
#include <string>
#include <utility>

#include "platform/local_model/local_model_tier1_runner.h"
#include "platform/tier1_runner_factory.h"

namespace tolvin::Tier1RunnerFactory {

// The on-device model here is a language model server the user runs on this computer: the one
// configured, or one found on the usual ports. A setting that cannot be used is said once on
// standard error, since nothing else would show why closeouts never warm.
std::unique_ptr<Tier1Runner> systemRunner(const char* program) {
    const LocalModelSettings settings = LocalModelSettings::current();
    for (const std::string& problem : settings.problems) {
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    }
    LocalModelRunnerOptions options = LocalModelRunnerOptions::from(settings);
    options.note = [program](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    };
    std::string whyNot;
    std::unique_ptr<Tier1Runner> runner =
        LocalModelTier1Runner::ifServer(std::move(options), &whyNot);
    if (!runner && settings.url) std::fprintf(stderr, "%s: %s\n", program, whyNot.c_str());
    return runner;
}

void cancelAllRequests() {
    LocalModelTier1Runner::cancelAll();
}

}  // namespace tolvin::Tier1RunnerFactory
