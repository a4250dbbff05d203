#include "daemon/time/host_time_zone_cache.h"

#include <cstdlib>
#include <utility>

namespace tolvin {

HostTimeZoneCache::HostTimeZoneCache(std::string settingPath, std::function<std::string()> detect,
                                     std::function<double()> clock)
    : settingPath_(std::move(settingPath)), detect_(std::move(detect)), clock_(std::move(clock)) {}

HostTimeZoneCache::Source HostTimeZoneCache::currentSource() const {
    Source source;
    if (const char* tz = std::getenv("TZ")) source.tz = tz;
    // Taken before the look: a rewrite after it cannot look like a version settled before it.
    const double lookedAt = clock_();
    source.link = readLinkVersion(settingPath_);
    source.file = readFileVersion(settingPath_);
    for (const auto& version : {source.link, source.file}) {
        if (version) source.recent |= changedTooRecentlyToKeep(*version, lookedAt);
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
