#include "base/places/install_layout.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <vector>

// The folders `cmake --install` uses under the prefix; the build passes the configured ones.
#ifndef TOLVIN_INSTALL_BINDIR
#define TOLVIN_INSTALL_BINDIR "bin"
#endif
#ifndef TOLVIN_INSTALL_RESOURCEDIR
#define TOLVIN_INSTALL_RESOURCEDIR "share/tolvin"
#endif

namespace tolvin {
namespace {

constexpr std::string_view kBinSubfolder = TOLVIN_INSTALL_BINDIR;
constexpr const char* kResourceSubfolder = TOLVIN_INSTALL_RESOURCEDIR;

std::string parentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::string readOwnExecutable() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return {buffer.data(), buffer.data() + length};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<std::string> InstallLayout::resourceFolder() const {
    if (!prefix) return std::nullopt;
    return joinPath(*prefix, kResourceSubfolder);
}

InstallLayout InstallLayout::of(const std::string& executablePath, const FileSystem& fs) {
    InstallLayout layout{executablePath, std::nullopt};
    // A program replaced while it runs (a package upgrade) is named "<path> (deleted)" by the
    // kernel; what starts at login and what the relaunch agent starts is the path itself.
    constexpr std::string_view kDeletedSuffix = " (deleted)";
    if (executablePath.ends_with(kDeletedSuffix) && !fs.exists(executablePath)) {
        layout.executablePath.resize(executablePath.size() - kDeletedSuffix.size());
    }
    if (layout.executablePath.empty() || layout.executablePath.front() != '/') return layout;
    const std::string binFolder = parentOf(layout.executablePath);
    const std::string binSuffix = "/" + std::string(kBinSubfolder);
    if (!binFolder.ends_with(binSuffix)) return layout;
    std::string prefix = binFolder.substr(0, binFolder.size() - binSuffix.size());
    if (prefix.empty()) prefix = "/";
    if (fs.isDirectory(joinPath(prefix, kResourceSubfolder))) layout.prefix = prefix;
    return layout;
}

InstallLayout InstallLayout::ofThisProcess() {
    return of(readOwnExecutable(), RealFileSystem::shared());
}

bool isInstalled() {
    return InstallLayout::ofThisProcess().isInstalled();
}

}  // namespace tolvin
