#include "app/shell/config_file.h"
#include "app/shell/config_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/plan.h"
#include "base/log/program_name.h"
#include "daemon/windows/billing_month.h"
#include "meter/receipt/receipt_file.h"
#include "support/file_inspection.h"
#include "support/forwarding_file_system.h"
#include "support/scoped_home.h"

namespace tolvin::shellapp {
namespace {

using testing::contentsOf;
using testing::modeOf;
using testing::ScopedHome;

class ConfigFileTest : public ::testing::Test {
  protected:
    ScopedHome home_;
    const FileSystem& fs_ = RealFileSystem::shared();
    UserDefaults defaults_{home_.dir().str() + "/defaults", UserDefaults::kStandardDomain};
    std::string configPath_ = home_.applicationFolder() + "/config.json";
    ConfigWriter writer_;
};

TEST_F(ConfigFileTest, BothKeysAlwaysWrittenSortedAndPretty) {
    EXPECT_EQ(ConfigFile::encode({}), "{\n  \"billing_day\": null,\n  \"plan\": null\n}");
    EXPECT_EQ(ConfigFile::encode({"MAX 20X", 7}),
              "{\n  \"billing_day\": 7,\n  \"plan\": \"MAX 20X\"\n}");
    EXPECT_EQ(ConfigFile::decode(R"({"plan": null})"), TolvinConfig{});
    EXPECT_EQ(ConfigFile::decode(R"({"plan": "PRO", "billing_day": 3, "x": 1})"),
              (TolvinConfig{"PRO", 3}));
    EXPECT_THROW(ConfigFile::decode(R"({"plan": 3})"), json::DecodeError);
}

TEST_F(ConfigFileTest, CurrentConfigWithoutOverridesOrAccountHoldsNulls) {
    writer_.writeCurrent(defaults_, fs_, ClaudeAccountInfo{}, "UTC");
    EXPECT_EQ(ConfigFile::decode(contentsOf(configPath_)), TolvinConfig{});
    EXPECT_EQ(modeOf(configPath_), 0600);
    EXPECT_FALSE(std::filesystem::exists(home_.applicationFolder() + "/dev"));
}

TEST_F(ConfigFileTest, OverridesReachTheEnginesReader) {
    PlanPreference::save(Plan::max20x, defaults_);
    BillingDayPreference::save(7, defaults_);
    writer_.writeCurrent(defaults_, fs_, ClaudeAccountInfo{}, "UTC");
    EXPECT_EQ(contentsOf(configPath_), "{\n  \"billing_day\": 7,\n  \"plan\": \"MAX 20X\"\n}");
    EXPECT_EQ(ConfigFile::path(), ::tolvin::TolvinConfig::defaultPath());
    EXPECT_EQ(::tolvin::TolvinConfig::billingDay(ConfigFile::path()), 7);
}

TEST_F(ConfigFileTest, InferredDayAndDerivedPlanWithoutOverrides) {
    ClaudeAccountInfo account{
        "default_claude_pro", "2025-01-09T10:00:00Z", true, true, "stripe_subscription", false};
    EXPECT_EQ(ConfigFile::current(defaults_, account, "UTC"), (TolvinConfig{"PRO", 9}));
}

// A disk that refuses every write, as a read-only application folder does.
class RefusingFileSystem final : public testing::ForwardingFileSystem {
  public:
    void writeFileAtomically(const std::string&, std::string_view, mode_t) const override {
        throw std::system_error(EROFS, std::generic_category(), "read-only");
    }
    void makePrivateFolder(const std::string&) const override {
        throw std::system_error(EROFS, std::generic_category(), "read-only");
    }
};

TEST_F(ConfigFileTest, AFailedWriteKeepsTheOldFileRaisesNothingAndSaysWhichFile) {
    writer_.write({"PRO", 1}, fs_);
    const RefusingFileSystem refusing;
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(writer_.write({"MAX 5X", 2}, refusing));
    EXPECT_NO_THROW(writer_.writeReceipt(Receipt{}, nullptr, ReceiptFile::defaultPath(), refusing,
                                         "/home/ada/projects"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ConfigFile::decode(contentsOf(configPath_)), (TolvinConfig{"PRO", 1}));
    EXPECT_FALSE(std::filesystem::exists(ReceiptFile::defaultPath()));
    const auto lines = std::count(said.begin(), said.end(), '\n');
    EXPECT_EQ(lines, 2) << said;
    EXPECT_TRUE(said.starts_with(programName() + ": settings not written: ")) << said;
    EXPECT_NE(said.find("\n" + programName() + ": receipt not written: "), std::string::npos)
        << said;
}

// Counts the writes that reach the disk.
class WriteCountingFileSystem final : public testing::ForwardingFileSystem {
  public:
    void writeFileAtomically(const std::string& path, std::string_view bytes,
                             mode_t mode) const override {
        ++writes;
        ForwardingFileSystem::writeFileAtomically(path, bytes, mode);
    }
    mutable int writes = 0;
};

TEST_F(ConfigFileTest, AnUnchangedConfigIsNotWrittenAgain) {
    const WriteCountingFileSystem counting;
    writer_.write({"PRO", 1}, counting);
    writer_.write({"PRO", 1}, counting);
    EXPECT_EQ(counting.writes, 1) << "the settings are written after every feed";
    writer_.write({"PRO", 2}, counting);
    EXPECT_EQ(counting.writes, 2);
    std::filesystem::remove(configPath_);
    writer_.write({"PRO", 2}, counting);
    EXPECT_EQ(counting.writes, 3) << "a removed file is written again";

    // Put back by another program with the same bytes, readable by everyone.
    const std::string copy = configPath_ + ".copy";
    std::filesystem::copy_file(configPath_, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0644));
    std::filesystem::rename(copy, configPath_);
    writer_.write({"PRO", 2}, counting);
    EXPECT_EQ(counting.writes, 4) << "a replaced file is written again";
    EXPECT_EQ(modeOf(configPath_), 0600);
    EXPECT_EQ(ConfigFile::decode(contentsOf(configPath_)), (TolvinConfig{"PRO", 2}));
}

TEST_F(ConfigFileTest, EachWriterKeepsItsOwnRecordOfWhatItWrote) {
    const WriteCountingFileSystem counting;
    writer_.write({"PRO", 1}, counting);
    ConfigWriter another;
    another.write({"PRO", 1}, counting);
    EXPECT_EQ(counting.writes, 2) << "a writer that has not written the file yet writes it";
    another.write({"PRO", 1}, counting);
    EXPECT_EQ(counting.writes, 2);
}

// Another program edits the settings in place, at the same size, and puts the modification
// time back: device, inode, size and modification time are all as written, and only the change
// time tells. The engine must not read a billing day the settings no longer hold.
TEST_F(ConfigFileTest, AnEditInPlaceWithItsTimePutBackIsWrittenOver) {
    const WriteCountingFileSystem counting;
    writer_.write({"PRO", 17}, counting);
    const std::optional<FileIdentity> written = readFileIdentity(configPath_);
    ASSERT_TRUE(written);
    struct stat before {};
    ASSERT_EQ(::stat(configPath_.c_str(), &before), 0);

    // Past the file-system clock's tick, so that the edit's change time is another.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::string text = contentsOf(configPath_);
    text.replace(text.find("17"), 2, "18");
    std::ofstream(configPath_, std::ios::in | std::ios::out | std::ios::binary) << text;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, configPath_.c_str(), times, 0), 0);
    ASSERT_EQ(readFileIdentity(configPath_), written) << "the edit hides from the identity";
    ASSERT_EQ(ConfigFile::decode(contentsOf(configPath_)), (TolvinConfig{"PRO", 18}));

    writer_.write({"PRO", 17}, counting);
    EXPECT_EQ(counting.writes, 2);
    EXPECT_EQ(ConfigFile::decode(contentsOf(configPath_)), (TolvinConfig{"PRO", 17}));
}

TEST_F(ConfigFileTest, ReceiptIsWrittenWholeWithMode0600) {
    Receipt receipt;
    receipt.totals.sessions = 9;
    const std::string path = ReceiptFile::defaultPath();
    const std::string root = "/home/ada/.claude/projects";
    EXPECT_EQ(path, home_.applicationFolder() + "/receipt.json");
    writer_.writeReceipt(receipt, nullptr, path, fs_, root);
    EXPECT_EQ(contentsOf(path), ::tolvin::ReceiptFile::encode(receipt, root))
        << "as tolvind writes it";
    EXPECT_TRUE(::tolvin::ReceiptFile::countsChatsReadFrom(path, root));
    EXPECT_FALSE(::tolvin::ReceiptFile::countsChatsReadFrom(path, "/home/ada/fresh/projects"))
        << "a receipt names the folder its chats were read from";
    EXPECT_EQ(path, ::tolvin::ReceiptFile::defaultPath());
    EXPECT_EQ(modeOf(path), 0600);
}

}  // namespace
}  // namespace tolvin::shellapp
