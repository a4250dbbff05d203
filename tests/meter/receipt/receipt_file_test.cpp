/*
 * Checks how ReceiptFile stores a receipt and its figure parts on disk, and what it gives back
 * when a file is absent, damaged, too large or made for another folder. Tests work in temporary
 * folders: they write through ReceiptFile or plant raw bytes, then read back by the receipt's
 * path, from which the path of the parts follows. RecordingFileSystem sits between ReceiptFile and
 * the disk to show the order of writes and to make one fail.
 */
#include "meter/receipt/receipt_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "meter/parts/figure_parts_codec.h"
#include "meter/parts/figure_parts_keys.h"
#include "support/forwarding_file_system.h"
#include "support/sample_figure_parts.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// The windows show the kept receipt's figures while no feed is read; a receipt that cannot be
// read gives none, never zeros.
TEST(ReceiptFileTest, KeptTotalsOfAReadableReceiptAndNoneOtherwise) {
    const testing::TempDir dir;
    Receipt kept;
    kept.totals.spent_usd = 53.93;
    kept.totals.sessions = 9;
    ReceiptFile::write(kept, dir.str() + "/receipt.json");
    // Valid JSON with the right schema, so the refusal has to come from decoding: totals is a
    // number where an object belongs.
    dir.write("damaged.json", R"({"schema": "tolvin.receipt.v1", "totals": 7})");
    dir.write("text.json", "not a receipt");
    // The empty name in the last case makes the path the temporary folder itself, which exists but
    // is no file.
    const struct {
        const char* file;
        bool read;
    } cases[] = {{"receipt.json", true},
                 {"missing.json", false},
                 {"damaged.json", false},
                 {"text.json", false},
                 {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto totals = ReceiptFile::keptTotals(dir.str() + "/" + c.file);
        // Fatal on a mismatch, since the next line dereferences the optional.
        ASSERT_EQ(totals.has_value(), c.read);
        if (c.read) EXPECT_EQ(*totals, kept.totals);
    }
}

// A receipt names the projects folder its chats were read from: asked for another folder it
// counts none (a data folder restored beside a fresh projects folder), and one written before
// receipts named their folder is taken as read from whichever is asked. A folder whose name is not
// UTF-8 matches its own receipt.
TEST(ReceiptFileTest, KeptTotalsCountOnlyForTheFolderTheChatsWereReadFrom) {
    const testing::TempDir dir;
    Receipt kept;
    kept.totals.spent_usd = 51.70;
    kept.totals.sessions = 9;
    const std::string named = dir.str() + "/named.json";
    const std::string unnamed = dir.str() + "/unnamed.json";
    ReceiptFile::write(kept, named, RealFileSystem::shared(), std::string("/home/ada/.claude/projects"));
    ReceiptFile::write(kept, unnamed);
    // The bytes 0xff and 0xfe occur in no UTF-8 text. The last case below asks for the same path
    // with just these two bytes left out, so a comparison that drops unreadable bytes would
    // wrongly match.
    const std::string oddRoot = "/home/ada/\xff\xfeprojects";
    const std::string oddlyNamed = dir.str() + "/oddly-named.json";
    ReceiptFile::write(kept, oddlyNamed, RealFileSystem::shared(), oddRoot);
    const struct {
        const std::string* path;
        const char* root;
        bool counts;
    } cases[] = {{&named, "/home/ada/.claude/projects", true},
                 {&named, "/home/ada/fresh/projects", false},
                 {&unnamed, "/home/ada/fresh/projects", true},
                 {&oddlyNamed, oddRoot.c_str(), true},
                 {&oddlyNamed, "/home/ada/projects", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path + " asked for " + c.root);
        EXPECT_EQ(ReceiptFile::keptTotals(*c.path, std::string(c.root)).has_value(), c.counts);
        EXPECT_EQ(ReceiptFile::countsChatsReadFrom(*c.path, c.root), c.counts);
    }
}

const std::string kRoot = "/home/ada/.claude/projects";

FigureParts someParts() {
    return testing::sampleFigureParts(kRoot);
}

// Writes are recorded; those to one path fail.
class RecordingFileSystem : public testing::ForwardingFileSystem {
  public:
    void writeFileAtomically(const std::string& path, std::string_view bytes,
                             mode_t mode) const override {
        // Recorded before the failure check, so a failed attempt is listed as well.
        written.push_back(path);
        // Thrown before anything is forwarded, so the file already on disk stays as it was.
        if (path == failing) throw std::system_error(ENOSPC, std::generic_category(), "full");
        ForwardingFileSystem::writeFileAtomically(path, bytes, mode);
    }
    mutable std::vector<std::string> written;
    std::string failing;
};

// The expectation is non-fatal because a fatal one cannot be used in a function that returns a
// value; if stat fails, the zeroed struct yields 0, which matches no expected mode.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// The parts go beside the receipt, first, so that a receipt is never there without the parts of
// its figures; the statement's reader then gets them back with the receipt's instant.
TEST(ReceiptFileTest, PartsAreWrittenBesideTheReceiptFirstAndReadBack) {
    const testing::TempDir dir;
    const std::string path = dir.str() + "/receipt.json";
    const std::string partsPath = dir.str() + "/receipt-parts.json";
    Receipt receipt;
    receipt.generated_at = "2026-08-09T10:00:00Z";
    receipt.totals.spent_usd = 0.25;
    RecordingFileSystem fs;
    ReceiptFile::write(receipt, someParts(), path, fs, kRoot);
    EXPECT_EQ(fs.written, (std::vector<std::string>{partsPath, path}));
    EXPECT_EQ(modeOf(partsPath), 0600u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(ReceiptFile::keptTotals(path, kRoot), receipt.totals);
    EXPECT_EQ(ReceiptFile::readParts(path, kRoot),
              (ReceiptFile::WrittenParts{someParts(), "2026-08-09T10:00:00Z"}));

    // The second write carries a new total of 9 and no parts, and fails on the parts file. Since
    // that file comes first, the receipt is not touched: the total read back is still 0.25 and the
    // parts are still the samples.
    Receipt later = receipt;
    later.totals.spent_usd = 9;
    fs.failing = partsPath;
    EXPECT_THROW(ReceiptFile::write(later, FigureParts{kRoot, {}, {}}, path, fs, kRoot),
                 std::system_error);
    EXPECT_EQ(ReceiptFile::keptTotals(path, kRoot), receipt.totals)
        << "no receipt without its parts";
    EXPECT_EQ(ReceiptFile::readParts(path, kRoot)->parts, someParts());
}

TEST(ReceiptFileTest, PartsThatCannotBeTrustedAreNotRead) {
    namespace K = figure_parts_keys;
    // Starts from a complete parts document. With the real schema the result is readable, as the
    // end of this test shows, so a refusal comes from what a case changed.
    const auto withSchema = [](const std::string& schema, const FigureParts& parts) {
        json::Json document = json::parse(ReceiptFile::encodeParts(parts, Receipt{}));
        document[K::kSchema] = schema;
        return json::encode(document, false);
    };
    FigureParts outside = someParts();
    outside.parts[0].path = "/elsewhere/p/s.jsonl";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"of another schema", withSchema("tolvin.receipt-parts.v2", someParts())},
        {"without a schema", json::encode(FigurePartsCodec::toJson(someParts()), false)},
        {"without its receipt's instant",
         [&] {
             json::Json document = json::parse(withSchema(ReceiptFile::kPartsSchema, someParts()));
             document.erase(K::kGeneratedAt);
             return json::encode(document, false);
         }()},
        {"of another root", withSchema(ReceiptFile::kPartsSchema, FigureParts{"/other", {}, {}})},
        {"with a part outside its root", withSchema(ReceiptFile::kPartsSchema, outside)},
        {"not JSON", "{\"schema\": "},
    };
    for (const auto& c : cases) {
        const testing::TempDir dir;
        dir.write("receipt-parts.json", c.bytes);
        EXPECT_EQ(ReceiptFile::readParts(dir.str() + "/receipt.json", kRoot), std::nullopt)
            << c.what;
    }
    // Nothing in this test writes receipt.json, so these reads depend on the parts file alone.
    const testing::TempDir dir;
    EXPECT_EQ(ReceiptFile::readParts(dir.str() + "/receipt.json", kRoot), std::nullopt)
        << "missing";
    const std::string whole = withSchema(ReceiptFile::kPartsSchema, someParts());
    dir.write("receipt-parts.json", whole);
    ASSERT_TRUE(ReceiptFile::readParts(dir.str() + "/receipt.json", kRoot));
    // Pads the document to one byte over the limit: a 400-byte document under a limit of 1000
    // would get 601 spaces. Trailing spaces are legal JSON, so only the size can cause the
    // refusal. The temporary stream closes at the end of the statement, before the next read.
    std::ofstream(dir.path() / "receipt-parts.json", std::ios::app)
        << std::string(static_cast<std::size_t>(kMaxOutsideDocumentBytes) - whole.size() + 1, ' ');
    EXPECT_EQ(ReceiptFile::readParts(dir.str() + "/receipt.json", kRoot), std::nullopt)
        << "too large";
}

}  // namespace
}  // namespace tolvin
