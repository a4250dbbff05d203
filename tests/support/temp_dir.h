#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvin::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Writes `contents` to the relative path, creating parent folders; returns the full path.
    std::string write(const std::string& relativePath, std::string_view contents) const;

private:
    std::filesystem::path path_;
};

}  // namespace tolvin::testing
