#include "cli/once_report.h"

#include <fmt/format.h>

#include <string_view>

namespace tolvin::cli {
namespace {

std::string counted(std::int64_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

}  // namespace

std::string renderOnceReport(const OnceSummary& summary) {
    return fmt::format("scanned {} in {}: ${:.2f} at list rates\nfeed:    {}\nreceipt: {}\n",
                       counted(summary.files, "file"), counted(summary.chats, "chat"),
                       summary.spentUsd, summary.feedPath, summary.receiptPath);
}

}  // namespace tolvin::cli
