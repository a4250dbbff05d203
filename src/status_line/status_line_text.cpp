#include "status_line/status_line_text.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/time/iso8601.h"
#include "base/numbers/money_format.h"
#include "base/files/whole_file.h"

namespace tolvin::StatusLineText {
namespace {

constexpr const char* kSeparator = " \u00b7 ";

std::string percentText(double percent) {
    return fmt::format("{}%", static_cast<int>(std::round(std::clamp(percent, 0.0, 100.0))));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += kSeparator;
        text += part;
    }
    return text;
}

// The modification time is looked at first, so that a stale feed is never read at all.
bool modifiedWithin(const std::string& path, double now, double seconds) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const double modified =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return now - modified <= seconds;
}

}  // namespace

std::string windows(std::optional<double> fiveHour, std::optional<double> sevenDay,
                    const std::vector<std::string>& modelWeeksReached) {
    std::vector<std::string> parts;
    if (fiveHour && std::isfinite(*fiveHour)) parts.push_back("5h " + percentText(*fiveHour));
    if (sevenDay && std::isfinite(*sevenDay)) parts.push_back("7d " + percentText(*sevenDay));
    for (const std::string& model : modelWeeksReached) {
        parts.push_back("7d " + model + " " + percentText(100));
    }
    return joined(parts);
}

std::string avoidableToday(double usd) {
    return MoneyFormat::groupedUSD(usd) + " avoidable today";
}

std::string line(std::optional<double> fiveHour, std::optional<double> sevenDay,
                 std::optional<double> avoidableUsd,
                 const std::vector<std::string>& modelWeeksReached) {
    return joined({windows(fiveHour, sevenDay, modelWeeksReached),
                   avoidableUsd ? avoidableToday(*avoidableUsd) : ""});
}

std::optional<FeedGlance::Glance> freshGlance(const std::string& feedPath, double now) {
    if (!modifiedWithin(feedPath, now, kFreshFeedSeconds)) return std::nullopt;
    // Bounded and quiet: the status line prints nothing of its own on standard error.
    const auto text = readWholeFileUpTo(feedPath, kMaxOutsideDocumentBytes).bytes;
    if (!text) return std::nullopt;
    const auto glance = FeedGlance::read(*text);
    if (!glance) return std::nullopt;
    const auto made = iso8601::parse(glance->generatedAt);
    if (!made || now - *made > kFreshFeedSeconds) return std::nullopt;
    return glance;
}

}  // namespace tolvin::StatusLineText
