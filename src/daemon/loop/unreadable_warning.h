#pragma once

// The engine's one line about what it could not read below a readable projects root (folders or
// transcripts of another account): without it the figures come out short and nothing says why.
// A set of them is told once, and told again when the set changes (how many, or the first);
// nothing is told while everything can be read.

#include <string>

#include "base/log/failure_log.h"
#include "base/places/unreadable_entries.h"

namespace tolvin::Daemon {

class UnreadableWarning {
  public:
    // Writes "<program>: WARNING could not read … under <root> (…); the figures leave them out"
    // to standard error when `found` is another set than the one told last.
    void look(const UnreadableEntries& found, const std::string& root);

  private:
    FailureLog told_{FailureLog::Warnings{}};
    UnreadableEntries toldOf_;
};

}  // namespace tolvin::Daemon
