#include "app/shell/markers.h"

#include <system_error>

#include "base/time/iso8601.h"
#include "base/text/text.h"

namespace tolvin::shellapp::Paths {
namespace {

constexpr mode_t kMarkerMode = 0600;

}  // namespace

std::string onboardingMarkerText(double nowUnixSeconds) {
    return "onboarded_at=" + iso8601::formatWholeSeconds(nowUnixSeconds) + "\n";
}

std::string deskOpenMarkerText(bool open) {
    return std::string("open=") + (open ? "true" : "false") + "\n";
}

void writeOnboardingMarker(double nowUnixSeconds, const FileSystem& fs,
                           const std::optional<std::string>& baseDirectory) {
    ensureApplicationSupportDirectory(fs, baseDirectory);
    fs.writeFileAtomically(onboardedMarkerPath(baseDirectory), onboardingMarkerText(nowUnixSeconds),
                           kMarkerMode);
}

void writeDeskOpenMarker(bool open, const FileSystem& fs, bool installed,
                         const std::optional<std::string>& baseDirectory) {
    fs.makePrivateFolder(devAwareFolder(installed, baseDirectory));
    fs.writeFileAtomically(deskOpenMarkerPath(installed, baseDirectory), deskOpenMarkerText(open),
                           kMarkerMode);
}

void writeDeliberateQuitMarker(const FileSystem& fs, bool installed,
                               const std::optional<std::string>& baseDirectory) {
    fs.makePrivateFolder(devAwareFolder(installed, baseDirectory));
    fs.writeFileAtomically(deliberateQuitMarkerPath(installed, baseDirectory), kDeliberateQuitText,
                           kMarkerMode);
}

void removeDeliberateQuitMarker(const FileSystem& fs, bool installed,
                                const std::optional<std::string>& baseDirectory) {
    const std::string path = deliberateQuitMarkerPath(installed, baseDirectory);
    if (!fs.exists(path)) return;
    const std::error_code error = fs.removeAll(path);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::system_error(error, "cannot remove " + path);
    }
}

bool deskOpenMarkerSaysOpen(const FileSystem& fs, bool installed,
                            const std::optional<std::string>& baseDirectory) {
    const auto text = fs.readFile(deskOpenMarkerPath(installed, baseDirectory));
    if (!text || !text::isValidUtf8(*text)) return false;
    return text->find("open=true") != std::string::npos;
}

bool isOnboarded(const FileSystem& fs, const std::optional<std::string>& baseDirectory) {
    return fs.exists(onboardedMarkerPath(baseDirectory));
}

}  // namespace tolvin::shellapp::Paths
