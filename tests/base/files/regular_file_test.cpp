#include "base/files/regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/files/file_pieces.h"
#include "base/files/line_reader.h"
#include "base/files/whole_file.h"
#include "support/descriptor_limit.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

// What the open gave: the size and whether the descriptor closes on exec, or "refused".
std::string openedAs(const std::string& path) {
    const std::optional<OpenedRegularFile> file = openRegularFileForReading(path).file;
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
        auto first = openRegularFileForReading(path).file;
        auto second = openRegularFileForReading(path).file;
        ASSERT_TRUE(first && second);
        dropped = first->fd();
        kept = second->release();
        EXPECT_EQ(second->fd(), -1);
    }
    EXPECT_EQ(::fcntl(dropped, F_GETFD), -1);
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    ::close(kept);
}

// Every reader of a file is told why it did not open: a file that is not there from one the
// process has no descriptor for, which may be there and whole. Read whole, the answer is the
// same; the readers that throw on it (a transcript's, the scratch state's) say what they opened.
TEST(RegularFileTest, AnOpenWithoutADescriptorIsRefusedNotAbsent) {
    const TempDir dir;
    const std::string path = dir.write("a.jsonl", "{}\n");
    const std::string missing = dir.str() + "/missing.jsonl";
    const std::string seen = runBoundByPermissions([&] {
        // The sanitizer checks an object's dynamic type the first time through a pipe of its
        // own: have it check the error's and the formatter's while descriptors are still free.
        (void)std::system_error(EMFILE, std::generic_category(), "").what();
        (void)fmt::format("{} {}, {} {}; ", "", "", "", false);
        if (!leaveNoDescriptorFree()) return std::string("no limit");
        const auto failure = [](FileFailure f) {
            switch (f) {
                case FileFailure::none: return "none";
                case FileFailure::absent: return "absent";
                case FileFailure::refused: return "refused";
                case FileFailure::unreadable: return "unreadable";
            }
            return "?";
        };
        std::string answers;
        for (const std::string& name : {path, missing}) {
            const RegularFileOpening opening = openRegularFileForReading(name);
            const BoundedRead read = readWholeFileUpTo(name, 100);
            answers += fmt::format("{} {}, {} {}; ", failure(opening.failure),
                                   std::strerror(opening.error), failure(read.failure),
                                   read.bytes.has_value());
        }
        const std::function<void()> throwers[] = {[&] { (void)FilePieces::open(path); },
                                                  [&] { (void)LineReader::open(path); }};
        for (const auto& open : throwers) {
            try {
                open();
                answers += "opened; ";
            } catch (const std::system_error& error) {
                answers += std::string(error.what()) + "; ";
            }
        }
        return answers;
    });
    const std::string thrown = "cannot open " + path + ": Too many open files; ";
    EXPECT_EQ(seen, "refused Too many open files, refused false; "
                    "refused Too many open files, refused false; " +
                        thrown + thrown);
}

}  // namespace
}  // namespace tolvin::testing
