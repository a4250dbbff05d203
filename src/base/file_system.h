#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// What a walk of a folder tree found.
struct FileTree {
    std::vector<std::string> files;      // paths relative to the folder walked
    std::int64_t unreadableFolders = 0;  // folders below it that could not be listed whole
    bool operator==(const FileTree&) const = default;
};

// The file-system seam: logic that looks at folders and files takes one of these, so tests can
// run it over a temporary tree or a fake. Paths are plain strings, as the transcripts write them.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const std::string& path) const = 0;
    virtual bool isDirectory(const std::string& path) const = 0;
    // Entry names of a folder (not paths, not sorted), or nothing when it cannot be listed.
    virtual std::optional<std::vector<std::string>> listDirectory(const std::string& path) const = 0;
    // Every regular file below `path`, at any depth, or nothing when `path` itself cannot be
    // listed. A folder below it that cannot be listed, wholly or in part (no permission, out of
    // file descriptors), is counted and the walk goes on with the rest. Symbolic links to
    // folders are not followed.
    virtual std::optional<FileTree> listFilesRecursively(const std::string& path) const = 0;
    virtual std::string homeDirectory() const = 0;
};

// The machine's own file system.
class RealFileSystem final : public FileSystem {
public:
    bool exists(const std::string& path) const override;
    bool isDirectory(const std::string& path) const override;
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const override;
    std::optional<FileTree> listFilesRecursively(const std::string& path) const override;
    std::string homeDirectory() const override;

    static const RealFileSystem& shared();
};

// Joins a folder and a name with exactly one "/" between them.
std::string joinPath(const std::string& folder, const std::string& name);
// The last path component ("" for an empty path; trailing slashes ignored).
std::string lastPathComponent(const std::string& path);

}  // namespace tolvin
