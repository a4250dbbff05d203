#pragma once

// What a writer last wrote at each path, and the file that write made. The settings are
// written after every feed: a file still as the writer left it, asked to hold the same bytes,
// is not written again, since a durable write once a second keeps the disk busy for nothing. A
// file removed, replaced or changed since (another inode, size or time) is written anew, as is
// every path the writer has not written yet. The status-change time counts too: an edit in
// place of the same size can put the modification time back, never that one. The seam's
// identity leaves it out, so it is read from the file itself (a file only a fake seam holds has
// none).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/files/file_system.h"

namespace tolvin::shellapp {

class LastWrites {
  public:
    bool unchanged(const FileSystem& fs, const std::string& path, const std::string& bytes) const;
    void wrote(const FileSystem& fs, const std::string& path, const std::string& bytes);

  private:
    using ChangeTime = std::optional<std::pair<std::int64_t, std::int64_t>>;
    static ChangeTime changeTime(const std::string& path);

    struct Written {
        std::string bytes;
        FileIdentity file;
        ChangeTime changed;
    };
    std::map<std::string, Written> written_;
};

}  // namespace tolvin::shellapp
