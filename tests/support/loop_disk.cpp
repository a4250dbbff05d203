#include "support/loop_disk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/processes/process.h"

namespace tolvin::testing {
namespace {

// A free loop device attached to an image while this is held; once its device is mounted, the
// mount holds it, and it is let go with the mount.
class AttachedLoop {
  public:
    explicit AttachedLoop(const std::string& image) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return;
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (number >= 0) attach(image, "/dev/loop" + std::to_string(number));
    }
    // On the loop device `device`, once it is free: a device let go with its mount is freed
    // a moment later. Another process taking it meanwhile leaves it not attached.
    AttachedLoop(const std::string& image, const std::string& device) {
        for (int attempt = 0; attempt < 100 && device_.empty(); ++attempt) {
            if (attempt > 0) ::usleep(20'000);
            if (loop_ >= 0) ::close(loop_);
            loop_ = -1;
            attach(image, device);
        }
    }
    ~AttachedLoop() {
        if (loop_ >= 0) ::close(loop_);
    }
    AttachedLoop(const AttachedLoop&) = delete;
    AttachedLoop& operator=(const AttachedLoop&) = delete;

    bool mountAt(const std::string& folder, const std::string& type) const {
        return !device_.empty() &&
               ::mount(device_.c_str(), folder.c_str(), type.c_str(), 0, nullptr) == 0;
    }
    const std::string& device() const { return device_; }

  private:
    void attach(const std::string& image, const std::string& device) {
        loop_ = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (loop_ >= 0 && file >= 0 && ::ioctl(loop_, LOOP_CONFIGURE, &config) == 0) {
            device_ = device;
        }
        if (file >= 0) ::close(file);
    }

    int loop_ = -1;
    std::string device_;
};

}  // namespace

bool LoopDisk::make(const std::string& image, int megabytes, const std::string& type) {
    image_ = image;
    type_ = type;
    std::ofstream(image).close();
    std::filesystem::resize_file(image, static_cast<std::uintmax_t>(megabytes) << 20);
    try {
        process::Spec mkfs;
        mkfs.executable = "/usr/sbin/mkfs." + type;
        mkfs.arguments = {"-q", type == "xfs" ? "-f" : "-F", image};
        return process::outputOnSuccess(mkfs).has_value();
    } catch (const process::StartError&) {
        return false;
    }
}

bool LoopDisk::mountAt(const std::string& folder) {
    folder_ = folder;
    const AttachedLoop loop(image_);
    mounted_ = loop.mountAt(folder, type_);
    device_ = loop.device();
    return mounted_;
}

bool LoopDisk::comeBackOnAnotherDevice() {
    // The new device is taken while the old one is held, so that it is another.
    const AttachedLoop another(image_);
    unmount();
    mounted_ = another.mountAt(folder_, type_);
    device_ = another.device();
    return mounted_;
}

bool LoopDisk::givePlaceOnItsDevice(LoopDisk& other) {
    const std::string device = device_;
    unmount();
    const AttachedLoop same(other.image_, device);
    other.folder_ = folder_;
    other.mounted_ = same.mountAt(folder_, other.type_);
    other.device_ = same.device();
    return other.mounted_;
}

void LoopDisk::unmount() {
    if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}

}  // namespace tolvin::testing
