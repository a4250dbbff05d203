// Checks a cloud packet before anything is launched. Reasons quote outside text in debug form
// so that a path cannot forge the rest of a reason.

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "closeout/cloud/cloud_runner.h"
#include "closeout/cloud/diagnostic_text.h"
#include "closeout/grading/cited_paths.h"
#include "closeout/grading/path_canon.h"

namespace tolvin {
namespace {

bool holdsNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// Symbolic links resolved as far as the path exists; the path unchanged when that fails.
std::string resolveLinks(const std::string& standardised) {
    // File system calls end a path at its first NUL, so resolving such a text would look up a
    // different, shorter path.
    if (holdsNul(standardised)) return standardised;
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(standardised, ec);
    // A failed resolution is not an error here; the existence check in validate then judges the
    // unresolved path.
    if (ec || resolved.empty()) return standardised;
    return resolved.string();
}

// "/a/b.jsonl" gives "/a" and "/b.jsonl" gives "/"; a path without a slash gives an empty string.
std::string parentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Asks the operating system directly instead of the FileSystem given to validate, so a packet with
// a span start needs a transcript that is really on disk, even when fm is a substitute.
std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat info {};
    if (holdsNul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::string CloudRunner::describeForDiagnostic(std::string_view text) {
    return DiagnosticText::describe(text);
}

// The checks run in order and the first that fails supplies the reason: transcript, its folder,
// the span start, then the repo root.
std::variant<ValidatedCloudPacket, CloudDispatchFailure> CloudRunner::validate(
    const CloudPacket& packet, const FileSystem& fm) {
    using DiagnosticText::debugQuoted;
    auto fail = [](std::string reason) {
        return CloudDispatchFailure::invalidPacket(std::move(reason));
    };

    if (!packet.transcriptPath.starts_with('/')) {
        return fail("transcript path is not absolute: " +
                    describeForDiagnostic(packet.transcriptPath));
    }
    // Links are resolved before the checks below, so that existence, folder and size are all
    // judged on the same path that the validated packet hands on.
    std::string resolved = resolveLinks(PathCanon::standardizePath(packet.transcriptPath));
    if (!CitedPaths::existsAt(fm, resolved) || CitedPaths::folderAt(fm, resolved)) {
        return fail("transcript path does not exist as a file: " + debugQuoted(resolved));
    }
    std::string directory = parentFolder(resolved);
    if (!CitedPaths::folderAt(fm, directory)) {
        return fail("transcript path's parent directory does not exist: " + debugQuoted(directory));
    }
    // Without a span start the size is never read, and the whole transcript is meant.
    if (packet.spanStartByte) {
        std::int64_t start = *packet.spanStartByte;
        if (start < 0) return fail(fmt::format("span start byte is negative: {}", start));
        std::optional<std::int64_t> size = fileSize(resolved);
        if (!size) return fail("could not read the transcript's own size to validate its span");
        // A start equal to the size is accepted: with 500 bytes, 500 passes and leaves nothing new
        // to read, while 501 is refused.
        if (start > *size) {
            return fail(fmt::format("span start byte {} is beyond the transcript's own size {}",
                                    start, *size));
        }
    }
    if (!packet.repoRoot.starts_with('/')) {
        return fail("repo root is not absolute: " + describeForDiagnostic(packet.repoRoot));
    }
    if (!CitedPaths::folderAt(fm, packet.repoRoot)) {
        return fail("repo root does not exist as a directory: " + debugQuoted(packet.repoRoot));
    }
    return ValidatedCloudPacket{
        packet.sessionId,     resolved, directory, packet.repoRoot, packet.spanStartByte,
        packet.prebakedDigest};
}

}  // namespace tolvin
