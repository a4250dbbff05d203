#include "base/files/file_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// The machine's own file system, and a seam that tells no sizes (so the bound falls to the
// read), keep a file up to the bound and drop one past it.
TEST(BoundedFileReadTest, KeepsAFileOnlyUpToTheBound) {
    struct Sizeless final : testing::ForwardingFileSystem {
        std::optional<FileAttributes> attributes(const std::string&) const override { return {}; }
    };
    testing::TempDir dir;
    dir.write("four", "abcd");
    const Sizeless sizeless;
    const FileSystem* seams[] = {&RealFileSystem::shared(), &sizeless};
    struct Case {
        const char* name;
        std::int64_t maxBytes;
        std::optional<std::string> bytes;
        bool tooLarge;
    };
    const Case cases[] = {
        {"four", 5, "abcd", false},
        {"four", 4, "abcd", false},
        {"four", 3, std::nullopt, true},
        {"missing", 5, std::nullopt, false},
    };
    for (const FileSystem* fm : seams) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " up to " + std::to_string(c.maxBytes));
            const BoundedRead read = fm->readFileUpTo(dir.str() + "/" + c.name, c.maxBytes);
            EXPECT_EQ(read.bytes, c.bytes);
            EXPECT_EQ(read.tooLarge, c.tooLarge);
        }
    }
}

}  // namespace
}  // namespace tolvin
