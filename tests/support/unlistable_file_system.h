#pragma once

#include <set>
#include <string>

#include "support/forwarding_file_system.h"

namespace tolvin::testing {

// The machine's file system, except that the chosen folders cannot be listed (as a folder
// without read permission, which the superuser running the tests would still read).
class UnlistableFileSystem final : public ForwardingFileSystem {
  public:
    explicit UnlistableFileSystem(std::set<std::string> unlistable)
        : unlistable_(std::move(unlistable)) {}

    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const override {
        if (unlistable_.contains(path)) return std::nullopt;
        return real().listDirectory(path);
    }
    std::optional<FileTree> listFilesRecursively(const std::string& path) const override {
        if (unlistable_.contains(path)) return std::nullopt;
        return real().listFilesRecursively(path);
    }

  private:
    std::set<std::string> unlistable_;
};

}  // namespace tolvin::testing
