#pragma once

namespace tolvin {

// Seconds since the user's last keyboard or pointer input. Implementations answer 0 when the
// time cannot be read, which callers take as "the user is active now".
class HIDIdleSource {
  public:
    virtual ~HIDIdleSource() = default;
    virtual double idleSeconds() const = 0;
};

}  // namespace tolvin
