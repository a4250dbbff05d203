#pragma once

#include <string>
#include <vector>

namespace tolvin::testing {

// Mounts a test makes over its folders, every one left taken away when it ends (a test that
// fails half-way too), the last made first. Each answers false where it cannot be done here (no
// right to mount, no FUSE): the caller skips.
class ScopedMounts {
  public:
    ScopedMounts() = default;
    ScopedMounts(const ScopedMounts&) = delete;
    ScopedMounts& operator=(const ScopedMounts&) = delete;
    ~ScopedMounts();

    // A bind mount of the folder `source` at `folder`.
    bool bind(const std::string& source, const std::string& folder);
    // A FUSE mount (bindfs) showing `source` at `folder`.
    bool fuse(const std::string& source, const std::string& folder);
    // Takes the last mount at `folder` away, leaving what it stood over.
    void unmount(const std::string& folder);

  private:
    std::vector<std::string> folders_;
};

}  // namespace tolvin::testing
