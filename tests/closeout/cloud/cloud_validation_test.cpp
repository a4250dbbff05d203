// Validation of a cloud packet: the checks in order, their reasons byte for byte, and what a
// valid packet becomes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/cloud_runner.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

// Fixture for the two tests below: a chat with a transcript and a repository on disk, plus the
// helper that turns a validation result into one comparable string. The member base is initialised
// from chat, so chat has to stay declared before it.
class CloudValidationTest : public ::testing::Test {
  protected:
    testing::ChatFixture chat;
    std::string base = chat.repo().outside();

    // Folds the result into a string so that passing and failing rows share one table: a packet
    // that validates gives "(valid)", a failure gives its text. On the way it holds every failure
    // to the same two rules, the kind invalidPacket and no dispatch record.
    std::string reasonFor(const CloudPacket& packet) {
        auto result = CloudRunner::validate(packet, chat.fm());
        const auto* failure = std::get_if<CloudDispatchFailure>(&result);
        if (failure == nullptr) return "(valid)";
        EXPECT_EQ(failure->kind, CloudDispatchFailure::Kind::invalidPacket);
        EXPECT_EQ(failure->dispatchRecord(), std::nullopt);
        return failure->text;
    }
};

TEST_F(CloudValidationTest, EachCheckFailsWithItsReason) {
    // The reasons print sizes in decimal, so both sides of the limit are kept as text: a span
    // equal to the file size still validates, one byte more does not.
    std::string size = std::to_string(fs::file_size(chat.transcriptPath()));
    std::string beyond = std::to_string(fs::file_size(chat.transcriptPath()) + 1);
    // A quote and a line feed are legal in a file name, and this file must exist for the
    // standardised-path row to come out valid.
    chat.repo().write("chats/odd \"name\"\n.jsonl", "{}");
    // A folder with a transcript's extension: the path exists, yet it is not a file.
    fs::create_directories(base + "/chats/folder.jsonl");
    std::string root = chat.repo().root();
    std::string transcript = chat.transcriptPath();

    auto packet = [](std::string transcript, std::string repoRoot,
                     std::optional<std::int64_t> span = std::nullopt) {
        return CloudPacket{"s", std::move(transcript), std::move(repoRoot), span, std::nullopt};
    };
    struct Case {
        CloudPacket packet;
        std::string reason;
    };
    const Case cases[] = {
        {packet("abc", root), "transcript path is not absolute: (3 chars, starts with \"abc\")"},
        {packet("", root), "transcript path is not absolute: (empty)"},
        {packet(base + "/chats/missing.jsonl", root),
         "transcript path does not exist as a file: \"" + base + "/chats/missing.jsonl\""},
        {packet(base + "/chats/folder.jsonl", root),
         "transcript path does not exist as a file: \"" + base + "/chats/folder.jsonl\""},
        // The path is standardised before it is looked up; a reason names it in debug form.
        {packet(base + "/chats/./x/../odd \"name\"\n.jsonl/", root), "(valid)"},
        {packet(base + "/nowhere/../chats//gone \"x\"\n.jsonl", root),
         "transcript path does not exist as a file: \"" + base +
             "/chats/gone \\\"x\\\"\\n.jsonl\""},
        {packet(transcript, root, -1), "span start byte is negative: -1"},
        {packet(transcript, root, std::stoll(size)), "(valid)"},
        {packet(transcript, root, std::stoll(beyond)),
         "span start byte " + beyond + " is beyond the transcript's own size " + size},
        {packet(transcript, "repo"), "repo root is not absolute: (4 chars, starts with \"repo\")"},
        {packet(transcript, ""), "repo root is not absolute: (empty)"},
        {packet(transcript, base + "/absent"),
         "repo root does not exist as a directory: \"" + base + "/absent\""},
        {packet(transcript, transcript),
         "repo root does not exist as a directory: \"" + transcript + "\""},
        // Checks run in order: the transcript fails first.
        {packet("rel", "rel"), "transcript path is not absolute: (3 chars, starts with \"rel\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reasonFor(c.packet), c.reason) << c.packet.transcriptPath;
    }
}

TEST_F(CloudValidationTest, ALinkedTranscriptIsResolvedAndTheRepoRootKeptAsGiven) {
    fs::create_directories(base + "/links");
    fs::create_symlink(chat.transcriptPath(), base + "/links/chat.jsonl");
    fs::create_symlink(chat.repo().root(), base + "/links/repo");

    // The link and the trailing "/./" would both vanish if the path were resolved or standardised,
    // so equality with this string proves that it came through untouched.
    std::string repoAsGiven = base + "/links/repo/./";
    CloudPacket packet{"chat-1", base + "/links//chat.jsonl", repoAsGiven, 0, "digest"};
    auto result = CloudRunner::validate(packet, chat.fm());
    // Stops the test here on a failure, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<ValidatedCloudPacket>(result));
    EXPECT_EQ(std::get<ValidatedCloudPacket>(result),
              (ValidatedCloudPacket{"chat-1", fs::canonical(chat.transcriptPath()).string(),
                                    fs::canonical(chat.transcriptDirectory()).string(), repoAsGiven,
                                    0, "digest"}));
}

}  // namespace
}  // namespace tolvin
