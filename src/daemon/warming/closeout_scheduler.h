#pragma once

// Queues background closeout warming for chats that grew.

#include <memory>
#include <string>

#include "closeout/engine/tier1_runner.h"

namespace tolvin {

class CloseoutScheduler {
  public:
    enum class PollResult { noTier1, queued };
    // runner may be null: then there is no worker and nothing is ever queued.
    CloseoutScheduler(std::unique_ptr<Tier1Runner> runner, std::string storeBase);
    PollResult pollIfDue(const std::string& sessionId, const std::string& transcriptPath,
                         double lastActivity, double now);

  private:
    std::unique_ptr<Tier1Runner> runner_;
    std::string storeBase_;
};

}  // namespace tolvin
