#include "base/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/files/left_temporaries.h"

namespace tolvin {
namespace {

std::atomic<std::uint64_t> syncCount{0};

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot write " + path);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Missing folders are made one at a time with mode 0700: create_directories would use 0777
// less the umask, which can leave a folder of private files open to other users.
void createFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return;
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throwErrno("cannot create " + partial.string());
        }
    }
}

bool isRegularOrMissing(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// Whether a file can be made in `folder`: made and removed at once, since neither the mode
// bits (root passes them) nor access() (it misses file systems that refuse new files, such
// as /proc) tell for sure.
std::optional<std::string> whyCannotCreateIn(const std::filesystem::path& folder) {
    std::string probe = (folder / (temporaryPrefixFor(kWriteCheckName) + "XXXXXX")).string();
    int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// The writer of both forms; `stillWanted`, when set, is asked right before the rename.
bool writeFileAtomicallyUnless(const std::filesystem::path& path,
                               const std::function<void(const BytesSink&)>& produce, mode_t mode,
                               WriteDurability durability,
                               const std::function<bool()>& stillWanted);

}  // namespace

std::optional<std::string> whyCannotReplace(const std::filesystem::path& path) {
    if (!path.has_filename()) return "not a file name: \"" + path.string() + "\"";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return "not a regular file: " + path.string();
    } else if (errno != ENOENT) {
        return "cannot reach " + path.string() + ": " + std::strerror(errno);
    }
    std::filesystem::path folder = path.parent_path();
    while (!folder.empty() && ::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) return "cannot reach " + folder.string() + ": " + std::strerror(errno);
        folder = folder.parent_path();
    }
    if (folder.empty()) {
        folder = ".";
        if (::stat(".", &info) != 0)
            return std::string("cannot reach the current folder: ") + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "not a folder: " + folder.string();
    return whyCannotCreateIn(folder);
}

std::uint64_t atomicWriteSyncCount() {
    return syncCount.load(std::memory_order_relaxed);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         WriteDurability durability) {
    writeFileAtomicallyInPieces(
        path, [bytes](const BytesSink& write) { write(bytes); }, mode, durability);
}

void writeFileAtomicallyInPieces(const std::filesystem::path& path,
                                 const std::function<void(const BytesSink&)>& produce, mode_t mode,
                                 WriteDurability durability) {
    writeFileAtomicallyUnless(path, produce, mode, durability, {});
}

bool writeFileAtomicallyIf(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const std::function<bool()>& stillWanted) {
    return writeFileAtomicallyUnless(
        path, [bytes](const BytesSink& write) { write(bytes); }, mode, WriteDurability::synced,
        stillWanted);
}

namespace {

bool writeFileAtomicallyUnless(const std::filesystem::path& path,
                               const std::function<void(const BytesSink&)>& produce, mode_t mode,
                               WriteDurability durability,
                               const std::function<bool()>& stillWanted) {
    // "" or "name/" names no file; refused before any folder is made for it.
    if (!path.has_filename()) {
        errno = EINVAL;
        throwErrno("not a file name: \"" + path.string() + "\"");
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    createFolders(folder);

    std::string tmpl =
        (folder / (temporaryPrefixFor(path.filename().string()) + "XXXXXX")).string();
    // mkstemp creates 0600; the final mode is set on the open descriptor before any byte is
    // written, so the file never exists under its final name with another mode.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throwErrno("cannot create a temporary file in " + folder.string());
    try {
        if (::fchmod(fd, mode) != 0) throwErrno("cannot set the mode of " + tmpl);
        produce([fd, &tmpl](std::string_view piece) { writeAll(fd, piece, tmpl); });
        if (durability == WriteDurability::synced) {
            if (::fsync(fd) != 0) throwErrno("cannot sync " + tmpl);
            syncCount.fetch_add(1, std::memory_order_relaxed);
        }
        if (::close(fd) != 0) {
            fd = -1;
            throwErrno("cannot close " + tmpl);
        }
        fd = -1;
        // rename() would put a regular file in the place of a device or a pipe (run as root,
        // /dev/null itself).
        if (!isRegularOrMissing(path)) {
            errno = EEXIST;
            throwErrno("will not replace " + path.string() + ", which is not a regular file");
        }
        if (stillWanted && !stillWanted()) {
            ::unlink(tmpl.c_str());
            return false;
        }
        if (::rename(tmpl.c_str(), path.c_str()) != 0)
            throwErrno("cannot replace " + path.string());
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        throw;
    }
    return true;
}

}  // namespace

}  // namespace tolvin
