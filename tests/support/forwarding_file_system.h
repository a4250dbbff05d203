#pragma once

// The machine's file system behind a seam a test can bend: every operation goes to the real
// one unless a subclass overrides it (a home folder of the test's choosing, an injected fault).

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin::testing {

class ForwardingFileSystem : public FileSystem {
  public:
    bool exists(const std::string& path) const override { return real().exists(path); }
    bool isDirectory(const std::string& path) const override { return real().isDirectory(path); }
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const override {
        return real().listDirectory(path);
    }
    std::optional<FileTree> listFilesRecursively(const std::string& path) const override {
        return real().listFilesRecursively(path);
    }
    std::string homeDirectory() const override { return real().homeDirectory(); }
    std::optional<std::string> readFile(const std::string& path) const override {
        return real().readFile(path);
    }
    void makePrivateFolder(const std::string& path) const override {
        real().makePrivateFolder(path);
    }
    void writeFileAtomically(const std::string& path, std::string_view bytes,
                             mode_t mode) const override {
        real().writeFileAtomically(path, bytes, mode);
    }
    std::error_code renameWithoutReplacing(const std::string& from,
                                           const std::string& to) const override {
        return real().renameWithoutReplacing(from, to);
    }
    std::error_code removeAll(const std::string& path) const override {
        return real().removeAll(path);
    }

  protected:
    static const RealFileSystem& real() { return RealFileSystem::shared(); }
};

}  // namespace tolvin::testing
