#pragma once

// The in-process gate for on-device model work: one holder at a time, the others admitted
// strictly in the order they arrived. It is not re-entrant: a holder must not acquire again
// before it releases.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvin {

class Tier1Serializer {
  public:
    Tier1Serializer() = default;
    Tier1Serializer(const Tier1Serializer&) = delete;
    Tier1Serializer& operator=(const Tier1Serializer&) = delete;

    // The one gate every caller in the process uses; made on first use, never destroyed.
    static Tier1Serializer& shared();

    // Returns at once when the gate is free; otherwise waits at the end of the queue until a
    // release hands the gate over.
    void acquire();
    // The same, but gives up (leaving the queue) when `stop` is raised before the gate was
    // handed over; returns whether the caller now holds the gate.
    bool acquire(std::stop_token stop);
    // Hands the gate straight to the longest waiter, or frees it when nobody waits.
    void release();

    // Holds the gate for a scope.
    class Guard {
      public:
        explicit Guard(Tier1Serializer& gate, std::stop_token stop = {})
            : gate_(gate), owns_(gate.acquire(std::move(stop))) {}
        ~Guard() {
            if (owns_) gate_.release();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool owns() const { return owns_; }

      private:
        Tier1Serializer& gate_;
        bool owns_;
    };

    // The body run while holding the gate; the gate is released whether it returns or throws.
    template <typename Body>
    auto run(Body&& body) -> std::invoke_result_t<Body> {
        Guard guard(*this);
        return std::forward<Body>(body)();
    }

    bool isBusy() const;
    std::size_t waiterCount() const;

  private:
    struct Waiter {
        bool granted = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any handover_;
    bool busy_ = false;
    std::deque<Waiter*> waiters_;  // oldest first; non-empty only while busy_
};

}  // namespace tolvin
