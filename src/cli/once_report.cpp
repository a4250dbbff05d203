#include "cli/once_report.h"

#include <fmt/format.h>

#include "base/text/text.h"

namespace tolvin::cli {

std::string renderOnceReport(const OnceSummary& summary) {
    return fmt::format("scanned {} in {}: ${:.2f} at list rates\nfeed:    {}\nreceipt: {}\n",
                       text::counted(summary.files, "file"), text::counted(summary.chats, "chat"),
                       summary.spentUsd, summary.feedPath, summary.receiptPath);
}

}  // namespace tolvin::cli
