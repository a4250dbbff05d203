#pragma once

// "capabilities.json" at the top of the application folder: what this computer offers, written
// at every launch and shown in part by onboarding. The keys keep their original names: "chip"
// holds the processor's model name, "macos_version" the distribution's pretty name and
// "apple_intelligence" whether the local model can be used.

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "base/files/file_system.h"

namespace tolvin::shellapp {

struct CapabilityManifest {
    struct FFmpeg {
        bool present = false;
        bool operator==(const FFmpeg&) const = default;
    };

    std::string generated_at;  // UTC, whole seconds, "Z"
    std::string chip;
    double memory_gb = 0;
    std::string macos_version;
    std::string apple_intelligence;  // "available" or "unavailable"
    FFmpeg ffmpeg;

    bool operator==(const CapabilityManifest&) const = default;
};

namespace CapabilityDetector {

inline constexpr const char* kUnknownChip = "unknown";
inline constexpr const char* kAvailable = "available";
inline constexpr const char* kUnavailable = "unavailable";

// The first "model name" of /proc/cpuinfo text, trimmed; "unknown" when there is none.
std::string chipFromCpuInfo(std::string_view cpuInfo);
std::string detectChip();
// PRETTY_NAME of os-release text, unquoted; "Linux" when it has none.
std::string systemVersionFromOsRelease(std::string_view osRelease);
std::string detectSystemVersion();
// Bytes in units of 2^30, to one decimal, halves away from zero.
double memoryGigabytes(std::uint64_t bytes);
std::uint64_t physicalMemoryBytes();
// An executable "ffmpeg" in an absolute entry of the environment's PATH.
bool ffmpegOnPath(const std::map<std::string, std::string>& environment);

// Never fails. `onDeviceModelAvailable` comes from the platform's model runner.
CapabilityManifest detect(double nowUnixSeconds, bool onDeviceModelAvailable);

// Every key always, sorted, pretty-printed.
std::string encode(const CapabilityManifest& manifest);
// Makes the folder, then replaces the file atomically (mode 0600). Throws std::system_error.
void write(const CapabilityManifest& manifest, const std::string& path, const FileSystem& fs);
// "<application folder>/capabilities.json".
std::string defaultPath();
// The start-up's log line for a failed write.
std::string writeFailureMessage(const std::exception& error);

}  // namespace CapabilityDetector

}  // namespace tolvin::shellapp
