/*
 * Turns the totals of a finished scan into the text shown to the user.
 */
#include "cli/once_report.h"

#include <fmt/format.h>

#include "base/text/text.h"

namespace tolvin::cli {

namespace {

std::string keptLine(const OnceSummary& summary) {
    if (summary.keptTurns == 0) return "";
    // With keptSpentUsd 1.5, spentUsd 3 and keptChats 0 the line reads "$1.50 as last read; $4.50
    // in all".
    const std::string moreChats =
        summary.keptChats == 0 ? "" : ", in " + text::counted(summary.keptChats, "more chat");
    return fmt::format("kept:    ${:.2f} as last read{}; ${:.2f} in all\n", summary.keptSpentUsd,
                       moreChats, summary.spentUsd + summary.keptSpentUsd);
}

}  // namespace

std::string renderOnceReport(const OnceSummary& summary) {
    // keptLine ends in its own newline, so an empty one leaves no blank line.
    return fmt::format("scanned {} in {}: ${:.2f} at list rates\n{}feed:    {}\nreceipt: {}\n",
                       text::counted(summary.files, "file"), text::counted(summary.chats, "chat"),
                       summary.spentUsd, keptLine(summary), summary.feedPath, summary.receiptPath);
}

}  // namespace tolvin::cli
