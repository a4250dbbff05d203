#pragma once

#include <string>

namespace tolvin::testing {

// A disk (an image file holding an ext4 or XFS file system) mounted through a loop device, which
// it can leave and come back on under another device number, as a disk attached again does. Every
// step answers false where it cannot be done here (no loop devices, no right to mount, no mkfs):
// the caller skips.
class LoopDisk {
  public:
    // Makes the image, of `megabytes` (XFS asks 300 at least), with an empty file system of
    // `type` ("ext4" or "xfs").
    bool make(const std::string& image, int megabytes, const std::string& type = "ext4");
    // Attaches the image on a free loop device and mounts it at `folder`.
    bool mountAt(const std::string& folder);
    // Mounts the image at the folder it is mounted at through another loop device: the same
    // disk under another device number.
    bool comeBackOnAnotherDevice();
    // Unmounts it and mounts `other`'s image in its place through the very loop device it was
    // on: another disk under the same device number. `other` is made, not mounted.
    bool givePlaceOnItsDevice(LoopDisk& other);
    // Unmounts it; the loop device goes with the mount.
    void unmount();
    ~LoopDisk() { unmount(); }

  private:
    std::string image_;
    std::string type_;
    std::string folder_;
    std::string device_;
    bool mounted_ = false;
};

}  // namespace tolvin::testing
