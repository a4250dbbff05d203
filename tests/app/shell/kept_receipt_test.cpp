#include "app/shell/kept_receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "meter/receipt/receipt_file.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

// The windows show the kept receipt's figures while no feed is read; a receipt that cannot be
// read gives none, never zeros.
TEST(KeptReceipt, TotalsOfAReadableReceiptAndNoneOtherwise) {
    const testing::TempDir dir;
    Receipt kept;
    kept.totals.spent_usd = 53.93;
    kept.totals.sessions = 9;
    ReceiptFile::write(kept, dir.str() + "/receipt.json");
    dir.write("damaged.json", R"({"schema": "tolvin.receipt.v1", "totals": 7})");
    dir.write("text.json", "not a receipt");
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
        const auto totals = KeptReceipt::totals(dir.str() + "/" + c.file);
        ASSERT_EQ(totals.has_value(), c.read);
        if (c.read) EXPECT_EQ(*totals, kept.totals);
    }
}

}  // namespace
}  // namespace tolvin::shellapp
