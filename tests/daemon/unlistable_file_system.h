#pragma once

#include <set>
#include <string>

#include "base/file_system.h"

namespace tolvin::testing {

// The machine's file system, except that the chosen folders cannot be listed (as a folder
// without read permission, which the superuser running the tests would still read).
class UnlistableFileSystem final : public FileSystem {
  public:
    explicit UnlistableFileSystem(std::set<std::string> unlistable)
        : unlistable_(std::move(unlistable)) {}

    bool exists(const std::string& path) const override { return real().exists(path); }
    bool isDirectory(const std::string& path) const override { return real().isDirectory(path); }
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const override {
        if (unlistable_.contains(path)) return std::nullopt;
        return real().listDirectory(path);
    }
    std::optional<std::vector<std::string>> listFilesRecursively(
        const std::string& path) const override {
        if (unlistable_.contains(path)) return std::nullopt;
        return real().listFilesRecursively(path);
    }
    std::string homeDirectory() const override { return "/nonexistent"; }

  private:
    static const RealFileSystem& real() { return RealFileSystem::shared(); }
    std::set<std::string> unlistable_;
};

}  // namespace tolvin::testing
