#pragma once

// The three markers of the application folder. Each is UTF-8 text with exactly these bytes:
// "onboarded_at=<instant>\n" (whole seconds, UTC, "Z"), "open=true\n" or "open=false\n",
// "quit=true\n". Every write replaces the file atomically with mode 0600.

#include <optional>
#include <string>

#include "app/shell/paths.h"
#include "base/files/file_system.h"

namespace tolvin::shellapp::Paths {

std::string onboardingMarkerText(double nowUnixSeconds);
std::string deskOpenMarkerText(bool open);
inline constexpr const char* kDeliberateQuitText = "quit=true\n";

// Always at the top of the application folder, never in "dev". Throws std::system_error.
void writeOnboardingMarker(double nowUnixSeconds, const FileSystem& fs,
                           const std::optional<std::string>& baseDirectory = {});
// Throws std::system_error when the folder or the file cannot be written.
void writeDeskOpenMarker(bool open, const FileSystem& fs, bool installed = isInstalled(),
                         const std::optional<std::string>& baseDirectory = {});
void writeDeliberateQuitMarker(const FileSystem& fs, bool installed = isInstalled(),
                               const std::optional<std::string>& baseDirectory = {});
// Nothing to do when the marker is missing; throws std::system_error when it cannot be removed.
void removeDeliberateQuitMarker(const FileSystem& fs, bool installed = isInstalled(),
                                const std::optional<std::string>& baseDirectory = {});

// Whether start-up reopens the desk: the desk-open marker is UTF-8 text holding "open=true"
// anywhere. A missing or unreadable file, or bytes that are not UTF-8, keep the desk closed.
bool deskOpenMarkerSaysOpen(const FileSystem& fs, bool installed = isInstalled(),
                            const std::optional<std::string>& baseDirectory = {});

// Whether onboarding was completed: only the onboarding marker's existence counts.
bool isOnboarded(const FileSystem& fs, const std::optional<std::string>& baseDirectory = {});

}  // namespace tolvin::shellapp::Paths
