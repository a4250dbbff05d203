#include "base/files/regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

// What the open gave: the size and whether the descriptor closes on exec, or "refused".
std::string openedAs(const std::string& path) {
    const std::optional<OpenedRegularFile> file = openRegularFileForReading(path);
    if (!file) return "refused";
    const bool closesOnExec = (::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC) != 0;
    char first = 0;
    const bool readable = ::read(file->fd(), &first, 1) == 1;
    return fmt::format("{} bytes{}{}", file->sizeWhenOpened(), closesOnExec ? ", cloexec" : "",
                       readable ? fmt::format(", starts {}", first) : "");
}

// Only a regular file its user may read opens. A pipe with no writer is refused at once
// rather than holding the open, and the permissions bind even when the tests run as root.
TEST(RegularFileTest, OnlyAReadableRegularFileOpens) {
    const TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string closed = dir.write("closed.jsonl", "secret");
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {dir.write("a.jsonl", "{}\n{}\n"), "6 bytes, cloexec, starts {"},
        {dir.write("empty.jsonl", ""), "0 bytes, cloexec"},
        {(dir.path() / "missing.jsonl").string(), "refused"},
        {dir.str(), "refused"},
        {fifo, "refused"},
        {"/dev/zero", "refused"},
        {dir.str() + "/a.jsonl" + std::string(1, '\0') + "more", "refused"},
        {closed, "refused"},
    };
    const std::string outcomes = runBoundByPermissions([&] {
        std::string all;
        for (const Case& c : cases) all += openedAs(c.path) + "\n";
        return all;
    });
    std::string expected;
    for (const Case& c : cases) expected += c.expected + "\n";
    EXPECT_EQ(outcomes, expected);
}

// The descriptor is closed with the object, and left open once handed on.
TEST(RegularFileTest, TheDescriptorIsClosedUnlessReleased) {
    const TempDir dir;
    const std::string path = dir.write("a.jsonl", "x");
    int kept = -1;
    int dropped = -1;
    {
        auto first = openRegularFileForReading(path);
        auto second = openRegularFileForReading(path);
        ASSERT_TRUE(first && second);
        dropped = first->fd();
        kept = second->release();
        EXPECT_EQ(second->fd(), -1);
    }
    EXPECT_EQ(::fcntl(dropped, F_GETFD), -1);
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    ::close(kept);
}

}  // namespace
}  // namespace tolvin::testing
