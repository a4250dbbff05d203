#include "app/shell/capability_manifest.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "app/shell/paths.h"
#include "base/processes/executable_search.h"
#include "base/time/iso8601.h"
#include "base/json/json_doc.h"
#include "base/text/text.h"
#include "base/files/whole_file.h"

namespace tolvin::shellapp::CapabilityDetector {
namespace {

// Each line of `text` in turn, without its line feed.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (!visit(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// An os-release value: shell-style, optionally in double or single quotes.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            text.push_back(value[i]);
        }
        return text;
    }
    return std::string(value);
}

}  // namespace

std::string chipFromCpuInfo(std::string_view cpuInfo) {
    std::string chip;
    forEachLine(cpuInfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        if (text::trimWhitespaceAndNewlines(line.substr(0, colon)) != "model name") return true;
        // The kernel's bytes are not promised UTF-8, and the manifest is JSON.
        chip = text::repairUtf8(text::trimWhitespaceAndNewlines(line.substr(colon + 1)));
        return false;
    });
    return chip.empty() ? kUnknownChip : chip;
}

std::string detectChip() {
    return chipFromCpuInfo(readWholeFile("/proc/cpuinfo").value_or(""));
}

std::string systemVersionFromOsRelease(std::string_view osRelease) {
    std::string name;
    forEachLine(osRelease, [&](std::string_view line) {
        constexpr std::string_view key = "PRETTY_NAME=";
        if (!line.starts_with(key)) return true;
        name = text::repairUtf8(unquoted(text::trimWhitespaceAndNewlines(line.substr(key.size()))));
        return false;
    });
    return name.empty() ? "Linux" : name;
}

std::string detectSystemVersion() {
    auto text = readWholeFile("/etc/os-release");
    if (!text) text = readWholeFile("/usr/lib/os-release");
    return systemVersionFromOsRelease(text.value_or(""));
}

double memoryGigabytes(std::uint64_t bytes) {
    return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

bool ffmpegOnPath(const std::map<std::string, std::string>& environment) {
    const auto path = environment.find("PATH");
    if (path == environment.end()) return false;
    return findExecutableOnPath("ffmpeg", path->second).has_value();
}

CapabilityManifest detect(double nowUnixSeconds, bool onDeviceModelAvailable) {
    CapabilityManifest manifest;
    manifest.generated_at = iso8601::formatWholeSeconds(nowUnixSeconds);
    manifest.chip = detectChip();
    manifest.memory_gb = memoryGigabytes(physicalMemoryBytes());
    manifest.macos_version = detectSystemVersion();
    manifest.apple_intelligence = onDeviceModelAvailable ? kAvailable : kUnavailable;
    manifest.ffmpeg.present = ffmpegOnPath(Paths::processEnvironment());
    return manifest;
}

std::string encode(const CapabilityManifest& manifest) {
    const json::Json document = {
        {"generated_at", manifest.generated_at},
        {"chip", manifest.chip},
        {"memory_gb", manifest.memory_gb},
        {"macos_version", manifest.macos_version},
        {"apple_intelligence", manifest.apple_intelligence},
        {"ffmpeg", {{"present", manifest.ffmpeg.present}}},
    };
    return json::encode(document, true);
}

void write(const CapabilityManifest& manifest, const std::string& path, const FileSystem& fs) {
    fs.makePrivateFolder(std::filesystem::path(path).parent_path().string());
    fs.writeFileAtomically(path, encode(manifest), 0600);
}

std::string defaultPath() {
    return joinPath(Paths::applicationSupportDirectory(), Paths::kCapabilitiesFile);
}

std::string writeFailureMessage(const std::exception& error) {
    return std::string("tolvin: failed to write capabilities.json: ") + error.what();
}

}  // namespace tolvin::shellapp::CapabilityDetector
