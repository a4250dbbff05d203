/*
 * Takes the in-process gate and then the lock file, and wraps both in a move-only Held whose
 * destructor gives them back. Moving a Held nulls the source's gate pointer, so the gate is
 * released once.
 */
#include "closeout/engine/tier1_model_locks.h"

#include <utility>

namespace tolvin {

Tier1ModelLocks Tier1ModelLocks::system() {
    return Tier1ModelLocks(Tier1Serializer::shared(), Tier1ProcessLock::defaultPath());
}

Tier1ModelLocks::Held::Held(Held&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), file_(std::move(other.file_)) {}

Tier1ModelLocks::Held& Tier1ModelLocks::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        // What this object already holds goes back first; overwriting gate_ without that would
        // leave the old gate busy for good.
        release();
        gate_ = std::exchange(other.gate_, nullptr);
        file_ = std::move(other.file_);
    }
    return *this;
}

Tier1ModelLocks::Held::~Held() {
    release();
}

// The lock file first, then the gate.
void Tier1ModelLocks::Held::release() {
    // In the other order, the next thread through the gate could find the lock file still held and
    // lose a poll interval.
    if (file_) file_->release();
    file_.reset();
    if (gate_ != nullptr) gate_->release();
    gate_ = nullptr;
}

std::optional<Tier1ModelLocks::Held> Tier1ModelLocks::take(std::stop_token stop) const {
    if (!gate_->acquire(stop)) return std::nullopt;
    if (!lockPath_) return Held(gate_, std::nullopt);
    ExclusiveFileLock file = Tier1ProcessLock::acquire(*lockPath_, pollInterval_, stop);
    if (file.status() == ExclusiveFileLock::Status::cancelled) {
        // The gate was won before the wait on the file, so a cancelled wait must hand it back or
        // later callers would block.
        gate_->release();
        return std::nullopt;
    }
    return Held(gate_, std::move(file));
}

}  // namespace tolvin
