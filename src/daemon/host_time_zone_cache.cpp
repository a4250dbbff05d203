#include "daemon/host_time_zone_cache.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <utility>

namespace tolvin {

namespace {

// A file rewritten in place within one tick of the file-system clock keeps its identity; one
// modified this recently is not trusted to tell its versions apart.
constexpr double kRecentWriteSeconds = 2.0;

bool modifiedRecently(const struct stat& info) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double modified =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    const double current = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return current - modified < kRecentWriteSeconds && modified - current < kRecentWriteSeconds;
}

std::string identityText(const struct stat& info) {
    return fmt::format("{}:{}:{}:{}.{}:{}.{}", info.st_dev, info.st_ino, info.st_size,
                       info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                       info.st_ctim.tv_nsec);
}

}  // namespace

HostTimeZoneCache::HostTimeZoneCache(std::string settingPath, std::function<std::string()> detect)
    : settingPath_(std::move(settingPath)), detect_(std::move(detect)) {}

HostTimeZoneCache::Source HostTimeZoneCache::currentSource() const {
    Source source;
    if (const char* tz = std::getenv("TZ")) source.tz = tz;
    struct stat info {};
    if (::lstat(settingPath_.c_str(), &info) == 0) {
        source.linkIdentity = identityText(info);
        source.recent |= modifiedRecently(info);
    }
    if (::stat(settingPath_.c_str(), &info) == 0) {
        source.fileIdentity = identityText(info);
        source.recent |= modifiedRecently(info);
    }
    return source;
}

std::string HostTimeZoneCache::zoneId() {
    const std::lock_guard lock(mutex_);
    Source source = currentSource();
    if (source.recent || source_ != source) {
        zoneId_ = detect_();
        source_ = std::move(source);
    }
    return zoneId_;
}

}  // namespace tolvin
