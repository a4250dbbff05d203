#pragma once

// The process's time zone, worked out once and again only when what it is read from changes:
// the TZ variable, or the zone setting file (replaced, rewritten, relinked or removed). Working
// it out can mean comparing the setting file with every zone file on the system, far too dear
// for every tick. Safe to use from several threads.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/files/file_version_memo.h"

namespace tolvin {

class HostTimeZoneCache {
  public:
    // `settingPath` is the zone setting file ("/etc/localtime"); `detect` works the zone out;
    // `clock` tells the wall-clock time.
    HostTimeZoneCache(std::string settingPath, std::function<std::string()> detect,
                      std::function<double()> clock = wallClockNow);

    std::string zoneId();

    // What the zone is worked out from: the TZ variable and the setting file's version, both
    // as a link and as the file it leads to.
    struct Source {
        std::optional<std::string> tz;
        std::optional<FileVersion> link;
        std::optional<FileVersion> file;
        bool recent = false;  // modified too recently to be told from a rewrite
        bool operator==(const Source&) const = default;
    };

  private:
    Source currentSource() const;

    std::string settingPath_;
    std::function<std::string()> detect_;
    std::function<double()> clock_;
    std::mutex mutex_;
    std::optional<Source> source_;
    std::string zoneId_;
};

}  // namespace tolvin
