#pragma once

namespace tolvin {

// The flag a long job polls to stop early; reading it has no effect.
class ShutdownSignalSource {
  public:
    virtual ~ShutdownSignalSource() = default;
    virtual bool isRequested() const = 0;
};

}  // namespace tolvin
