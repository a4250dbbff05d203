#pragma once

// Dollar and count texts of the tray title, the dropdown's first-scan face and Claude Code's
// status line. Grouping is always "," and the decimal mark ".", whatever the user's locale, so
// the figure in the tray reads the same as the board beside it.

#include <cstdint>
#include <string>

namespace tolvin::MoneyFormat {

// 1234567 gives 1,234,567.
std::string groupedInteger(std::int64_t value);
// "$1,234.57": two decimals, rounded; a value that is not finite gives "$0.00".
std::string groupedUSD(double value);
// The pay-per-use title: empty below one cent (or not finite); "$0.29" below 100, cents cut,
// never rounded up; "$1,234" from 100 on.
std::string menuTitle(double avoidableUSD);

}  // namespace tolvin::MoneyFormat
