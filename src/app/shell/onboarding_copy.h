#pragma once

// The onboarding window's words: the welcome lines, the consent line with its two links, the
// capability line built from the detected manifest, and the marker failure alert.

#include <string>

#include "app/shell/capability_manifest.h"

namespace tolvin::shellapp::OnboardingCopy {

inline constexpr const char* kWordmark = "tolvin";
inline constexpr const char* kTagline =
    "your computer works free. Claude doesn't. tolvin keeps score.";
inline constexpr const char* kReads = "reads your Claude Code history.";
inline constexpr const char* kStaysHere = "your data never leaves this computer.";
inline constexpr const char* kAgree = "I agree";
inline constexpr const char* kConsentLead = "by continuing you agree to the ";
inline constexpr const char* kTermsLink = "terms";
inline constexpr const char* kConsentJoin = " and ";
inline constexpr const char* kPrivacyLink = "privacy policy";
inline constexpr const char* kMarkerWriteFailure =
    "Tolvin couldn't save its setup marker; onboarding will repeat next launch";

// "your computer: <chip> . <GiB, nearest whole>GB . the local model <available|unavailable>";
// a memory figure that is no finite number leaves its part out.
std::string capabilityLine(const CapabilityManifest& capabilities);

}  // namespace tolvin::shellapp::OnboardingCopy
