// The parts written beside the receipt are those of its figures only while it is the receipt
// they were written with.

#include "daemon/loop/kept_figure_parts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "meter/receipt/receipt_file.h"
#include "support/sample_figure_parts.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

const std::string kRoot = "/home/ada/.claude/projects";

FigureParts someParts() {
    return testing::sampleFigureParts(kRoot);
}

// Receipts made here differ only in generated_at; the totals are always 0.25 and one session, so
// equal figures cannot be what ties parts to a receipt.
Receipt receiptAt(const char* generatedAt) {
    Receipt receipt;
    receipt.generated_at = generatedAt;
    receipt.totals.spent_usd = 0.25;
    receipt.totals.sessions = 1;
    return receipt;
}

// Each case writes a receipt with its parts, lets its after step disturb the receipt, then asks
// for the parts again.
TEST(KeptFigurePartsTest, PartsBesideTheReceiptAreReadOnlyWithTheReceiptTheyWereWrittenWith) {
    const struct {
        const char* what;
        std::function<void(const std::string& receiptPath)> after;
        bool read;
    } cases[] = {
        {"the receipt they were written with", [](const std::string&) {}, true},
        {"a receipt an earlier version wrote over them",
         [](const std::string& receiptPath) {
             // Written without parts and stamped 11:00 where the first was stamped 10:00, so the
             // parts of the first must no longer be given.
             ReceiptFile::write(receiptAt("2026-08-09T11:00:00Z"), receiptPath,
                                RealFileSystem::shared(), kRoot);
         },
         false},
        {"no receipt", [](const std::string& receiptPath) { std::remove(receiptPath.c_str()); },
         false},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the files of one from answering for the next.
        const testing::TempDir dir;
        const std::string receiptPath = dir.str() + "/receipt.json";
        ReceiptFile::write(receiptAt("2026-08-09T10:00:00Z"), someParts(), receiptPath,
                           RealFileSystem::shared(), kRoot);
        c.after(receiptPath);
        const std::shared_ptr<const FigureParts> parts =
            Daemon::keptFigureParts(std::nullopt, receiptPath, kRoot);
        EXPECT_EQ(parts != nullptr, c.read) << c.what;
        // Null is the right answer in two of the cases, so the parts are compared only when there
        // are some.
        if (parts) EXPECT_EQ(*parts, someParts()) << c.what;
    }
}

}  // namespace
}  // namespace tolvin
