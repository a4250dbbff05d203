#pragma once

// The machine's file system with a home folder chosen by the test, so that "~/" citations
// resolve inside a temporary tree and never in the real home.

#include <string>
#include <utility>

#include "support/forwarding_file_system.h"

namespace tolvin::testing {

class HomeFileSystem final : public ForwardingFileSystem {
  public:
    explicit HomeFileSystem(std::string home) : home_(std::move(home)) {}

    std::string homeDirectory() const override { return home_; }

  private:
    std::string home_;
};

}  // namespace tolvin::testing
