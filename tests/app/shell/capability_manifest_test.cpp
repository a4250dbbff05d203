#include "app/shell/capability_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "base/time/iso8601.h"
#include "base/json/json_doc.h"
#include "base/text/text.h"
#include "support/file_inspection.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::contentsOf;
using testing::modeOf;
using testing::TempDir;

TEST(CapabilityDetector, ChipIsTheFirstCpuModelName) {
    EXPECT_EQ(CapabilityDetector::chipFromCpuInfo("processor\t: 0\nmodel name\t:  Ryzen 7 \n"
                                                  "model name\t: other\n"),
              "Ryzen 7");
    EXPECT_EQ(CapabilityDetector::chipFromCpuInfo("processor : 0\n"), "unknown");
    EXPECT_EQ(CapabilityDetector::chipFromCpuInfo("model name\t:   \n"), "unknown");
    EXPECT_EQ(CapabilityDetector::chipFromCpuInfo(""), "unknown");
}

TEST(CapabilityDetector, SystemVersionIsThePrettyName) {
    EXPECT_EQ(CapabilityDetector::systemVersionFromOsRelease(
                  "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(CapabilityDetector::systemVersionFromOsRelease("PRETTY_NAME='Arch \"x\"'"),
              "Arch \"x\"");
    EXPECT_EQ(CapabilityDetector::systemVersionFromOsRelease("PRETTY_NAME=\"a \\\"b\\\"\""),
              "a \"b\"");
    EXPECT_EQ(CapabilityDetector::systemVersionFromOsRelease("PRETTY_NAME=Plain"), "Plain");
    EXPECT_EQ(CapabilityDetector::systemVersionFromOsRelease("NAME=x\n"), "Linux");
}

// /proc/cpuinfo and os-release are the system's bytes, not promised UTF-8; the manifest must
// still encode.
TEST(CapabilityDetector, TextThatIsNotUtf8StillGivesAManifestThatWrites) {
    const std::string chip = CapabilityDetector::chipFromCpuInfo("model name\t: Caf\xe9 CPU\n");
    const std::string system =
        CapabilityDetector::systemVersionFromOsRelease("PRETTY_NAME=\"Distro \xff\xfe 1\"\n");
    EXPECT_TRUE(text::isValidUtf8(chip)) << chip;
    EXPECT_TRUE(text::isValidUtf8(system)) << system;
    EXPECT_TRUE(chip.starts_with("Caf") && chip.ends_with(" CPU")) << chip;
    TempDir dir;
    const CapabilityManifest manifest{"2026-12-14T10:00:00Z", chip,   16.0, system,
                                      "unavailable",          {false}};
    EXPECT_NO_THROW(CapabilityDetector::write(manifest, dir.str() + "/capabilities.json",
                                              RealFileSystem::shared()));
}

TEST(CapabilityDetector, MemoryToOneDecimalHalvesAwayFromZero) {
    EXPECT_EQ(CapabilityDetector::memoryGigabytes(17179869184ULL), 16.0);
    EXPECT_EQ(CapabilityDetector::memoryGigabytes(13153337344ULL), 12.3);  // exactly 12.25
    EXPECT_EQ(CapabilityDetector::memoryGigabytes(0), 0.0);
    EXPECT_GT(CapabilityDetector::physicalMemoryBytes(), 0u);
}

TEST(CapabilityDetector, FfmpegMustBeAnExecutableFileInAnAbsoluteEntry) {
    TempDir dir;
    dir.write("folder/ffmpeg/x", "");
    dir.write("plain/ffmpeg", "");
    const std::string exe = dir.write("exe/ffmpeg", "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0755);
    const auto onPath = [](const std::string& value) {
        return CapabilityDetector::ffmpegOnPath({{"PATH", value}});
    };
    EXPECT_FALSE(CapabilityDetector::ffmpegOnPath({}));
    EXPECT_FALSE(onPath(""));
    EXPECT_FALSE(onPath(dir.str() + "/folder"));
    EXPECT_FALSE(onPath(dir.str() + "/plain"));
    EXPECT_TRUE(onPath("::" + dir.str() + "/folder:" + dir.str() + "/exe:"));
    EXPECT_FALSE(onPath("exe"));
}

TEST(CapabilityDetector, DetectFillsEveryField) {
    const auto manifest =
        CapabilityDetector::detect(*iso8601::parse("2026-12-14T10:00:00.9Z"), true);
    EXPECT_EQ(manifest.generated_at, "2026-12-14T10:00:00Z");
    EXPECT_FALSE(manifest.chip.empty());
    EXPECT_GT(manifest.memory_gb, 0);
    EXPECT_FALSE(manifest.macos_version.empty());
    EXPECT_EQ(manifest.apple_intelligence, "available");
    EXPECT_EQ(CapabilityDetector::detect(0, false).apple_intelligence, "unavailable");
}

TEST(CapabilityDetector, WritesEveryKeySortedIntoAFolderItMakes) {
    TempDir dir;
    const std::string path = dir.str() + "/new/Tolvin/capabilities.json";
    const CapabilityManifest manifest{"2026-12-14T10:00:00Z", "Ryzen", 16.0, "Debian 12",
                                      "unavailable",          {true}};
    CapabilityDetector::write(manifest, path, RealFileSystem::shared());
    const std::string text = contentsOf(path);
    EXPECT_EQ(modeOf(path), 0600);
    const auto order = {"\"apple_intelligence\"", "\"chip\"",          "\"ffmpeg\"",
                        "\"generated_at\"",       "\"macos_version\"", "\"memory_gb\""};
    std::size_t last = 0;
    for (const char* key : order) {
        const auto at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(json::parse(text), json::parse(R"({"apple_intelligence": "unavailable",
        "chip": "Ryzen", "ffmpeg": {"present": true}, "generated_at": "2026-12-14T10:00:00Z",
        "macos_version": "Debian 12", "memory_gb": 16.0})"));
}

// A file or a link where the application's folder goes is named for what it is, with no
// system error text that would say something else.
TEST(CapabilityDetector, AFolderThatIsNoFolderIsNamedSo) {
    TempDir dir;
    const std::string folder = dir.str() + "/Tolvin";
    const struct {
        std::function<void()> occupy;
        std::string reason;
    } cases[] = {
        {[&] { dir.write("Tolvin", "not a folder"); }, folder + " is not a folder"},
        {[&] { std::filesystem::create_directory_symlink(dir.str(), folder); },
         folder + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(folder);
        c.occupy();
        try {
            CapabilityDetector::write({}, folder + "/capabilities.json", RealFileSystem::shared());
            ADD_FAILURE() << c.reason;
        } catch (const std::system_error& error) {
            EXPECT_EQ(CapabilityDetector::writeFailureMessage(error),
                      "tolvin: failed to write capabilities.json: " + c.reason);
        }
    }
}

TEST(CapabilityDetector, WriteFailureMessage) {
    EXPECT_EQ(CapabilityDetector::writeFailureMessage(std::runtime_error("disk full")),
              "tolvin: failed to write capabilities.json: disk full");
}

}  // namespace
}  // namespace tolvin::shellapp
