#pragma once

// The machine's file system with a home folder chosen by the test, so that "~/" citations
// resolve inside a temporary tree and never in the real home.

#include <string>
#include <utility>

#include "base/file_system.h"

namespace tolvin::testing {

class HomeFileSystem final : public FileSystem {
  public:
    explicit HomeFileSystem(std::string home) : home_(std::move(home)) {}

    bool exists(const std::string& path) const override { return real().exists(path); }
    bool isDirectory(const std::string& path) const override { return real().isDirectory(path); }
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const override {
        return real().listDirectory(path);
    }
    std::optional<FileTree> listFilesRecursively(const std::string& path) const override {
        return real().listFilesRecursively(path);
    }
    std::string homeDirectory() const override { return home_; }

  private:
    static const RealFileSystem& real() { return RealFileSystem::shared(); }
    std::string home_;
};

}  // namespace tolvin::testing
