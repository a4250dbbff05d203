#pragma once

// What the about panel shows, without the panel: the product's name, its version and build,
// and the credits text as runs for the panel to style. The wordmark font is looked for only
// in the installed resource folder.

#include <optional>
#include <string>
#include <vector>

#include "app/shell/install_layout.h"
#include "base/files/file_system.h"

namespace tolvin::shellapp {

// The version facts compiled into this build (the bundle's information elsewhere).
struct BuildInfo {
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;

    // TOLVIN_VERSION and TOLVIN_BUILD when the build defines them.
    static BuildInfo ofThisBuild();
};

namespace AboutInfo {
inline constexpr const char* kDevelopmentVersion = "0.1.0-dev";
// The short version when it is not empty, else "0.1.0-dev".
std::string version(const BuildInfo& info);
// The build, an empty one included; the empty text when there is none.
std::string buildVersion(const BuildInfo& info);
}  // namespace AboutInfo

namespace AboutPanel {

inline constexpr const char* kApplicationName = "tolvin";

struct Options {
    std::string applicationName;
    std::string applicationVersion;
    // The build, shown after the version; empty when it is empty or the same as the version.
    std::string version;

    bool operator==(const Options&) const = default;
};
Options options(const BuildInfo& info);

// How a run of the credits is set; the panel maps each to its font and colour.
enum class RunStyle {
    wordmark,    // the wordmark font at 30 points (else the heavy system font), label colour,
                 // letter spacing of kWordmarkTracking times the point size
    plain,       // no attributes
    body,        // the system's small font, label colour
    fontCredit,  // the system font at 9 points, secondary label colour
};

struct CreditsRun {
    std::string text;
    RunStyle style;

    bool operator==(const CreditsRun&) const = default;
};

inline constexpr double kWordmarkPointSize = 30;
inline constexpr double kWordmarkTracking = -0.02;
inline constexpr double kFontCreditPointSize = 9;

// All centred: the wordmark, two line feeds, the body, then, only when the wordmark is set in
// its font (`wordmarkFontShown`), one line feed and that font's credit: a credit for a font
// the panel does not show would be untrue.
std::vector<CreditsRun> credits(bool wordmarkFontShown);

}  // namespace AboutPanel

namespace BespokeFont {
inline constexpr const char* kFontName = "BespokeStencil-Extrabold";
inline constexpr const char* kFileName = "BespokeStencil-Extrabold.otf";
inline constexpr double kProbePointSize = 12;
inline constexpr const char* kNotFoundMessage =
    "tolvin: BespokeStencil-Extrabold.otf not found in bundle resources -- wordmark falls back "
    "to the system font";
inline constexpr const char* kRegistrationMessagePrefix =
    "tolvin: font registration for BespokeStencil-Extrabold reported: ";
// The font file in the installed resource folder; nothing elsewhere (no checkout lookup).
std::optional<std::string> resourcePath(
    const FileSystem& fs, const InstallLayout& layout = InstallLayout::ofThisProcess());
}  // namespace BespokeFont

}  // namespace tolvin::shellapp
