#pragma once

#include "base/file_attributes.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// The file-system seam: logic that looks at folders and files takes one of these, so tests can
// run it over a temporary tree or a fake. Paths are plain strings, as the transcripts write them.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const std::string& path) const = 0;
    virtual bool isDirectory(const std::string& path) const = 0;
    // Entry names of a folder (not paths, not sorted), or nothing when it cannot be listed.
    virtual std::optional<std::vector<std::string>> listDirectory(const std::string& path) const = 0;
    // Paths relative to `path` of every regular file below it, at any depth, or nothing when
    // the folder cannot be walked. Symbolic links to folders are not followed.
    virtual std::optional<std::vector<std::string>> listFilesRecursively(
        const std::string& path) const = 0;
    virtual std::string homeDirectory() const = 0;
    // Size and modification time, or nothing when they cannot be read. Defaults to the
    // machine's own file system, so seams that only fake folders need not override it.
    virtual std::optional<FileAttributes> attributes(const std::string& path) const {
        return readFileAttributes(path);
    }
};

// The machine's own file system.
class RealFileSystem final : public FileSystem {
public:
    bool exists(const std::string& path) const override;
    bool isDirectory(const std::string& path) const override;
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const override;
    std::optional<std::vector<std::string>> listFilesRecursively(
        const std::string& path) const override;
    std::string homeDirectory() const override;

    static const RealFileSystem& shared();
};

// Joins a folder and a name with exactly one "/" between them.
std::string joinPath(const std::string& folder, const std::string& name);
// The last path component ("" for an empty path; trailing slashes ignored).
std::string lastPathComponent(const std::string& path);

}  // namespace tolvin
