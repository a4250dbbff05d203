/*
 * Converts between seconds since 1970 and ISO 8601 text such as 2024-02-29T12:00:00Z. Parsing
 * checks the fields, turns the date into a day count and subtracts the zone offset. Writing goes
 * the other way: writtenOf clamps the instant and splits it into a date, a second of the day and
 * milliseconds, always in UTC. Whole-second output cuts the fraction, while output with a fraction
 * rounds it to milliseconds.
 */
#include "base/time/iso8601.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace tolvin::iso8601 {
namespace {

// Takes exactly count digits, with no sign or space, and leaves out untouched on failure.
bool readDigits(std::string_view text, size_t pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years here begin in March, so January and February belong to the year before and a leap day
    // comes last.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399: year -1 gives era -1
    // and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The 153-based term gives the days before each month, counted from March: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
    // latter comes out as 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so the year does not run ahead. On the last
    // day of an era, 146096 - 100 + 4 - 1 = 145999, which gives 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Rounds down where plain division cuts toward zero; b must be positive. floorDiv(-1, 86400)
    // is -1, so the second before 1970 falls on the previous day.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// An instant's civil date, second of the day and milliseconds within that second.
struct Written {
    Civil date;
    std::int64_t secondOfDay;
    std::int64_t millis;
};

Written writtenOf(double unixSeconds, bool withMillis) {
    // The text form holds four-digit years only; clamping also keeps the integer conversions
    // below in range (NaN goes to the first instant).
    constexpr double kFirst = -62167219200.0;   // 0000-01-01T00:00:00Z
    constexpr double kLast = 253402300799.999;  // 9999-12-31T23:59:59.999Z
    if (!(unixSeconds >= kFirst)) unixSeconds = kFirst;
    if (unixSeconds > kLast) unixSeconds = kLast;
    // Milliseconds are rounded, not cut: the instant parsed from ".123" is a double just below
    // it and must print as ".123" again.
    std::int64_t millis = withMillis ? static_cast<std::int64_t>(std::round(unixSeconds * 1000.0))
                                     : static_cast<std::int64_t>(std::floor(unixSeconds)) * 1000;
    // For -0.5 with milliseconds, millis is -500, seconds -1 and days -1, which leaves second
    // 86399 and 500 ms: 1969-12-31T23:59:59.500Z.
    std::int64_t seconds = floorDiv(millis, 1000);
    std::int64_t days = floorDiv(seconds, 86400);
    return {civilFromDays(days), seconds - days * 86400, millis - seconds * 1000};
}

std::string format(double unixSeconds, bool withMillis) {
    const Written w = writtenOf(unixSeconds, withMillis);
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", w.date.year, w.date.month,
                            w.date.day, w.secondOfDay / 3600, (w.secondOfDay / 60) % 60,
                            w.secondOfDay % 60);
    if (withMillis) text += fmt::format(".{:03}", w.millis);
    return text + "Z";
}

// Fills from the right with leading zeros. The value must not be negative, and digits beyond count
// are dropped.
void writeDigits(char* out, std::int64_t value, int count) {
    for (int k = count - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

std::optional<double> parse(std::string_view text) {
    int year, month, day, hour, minute, second;
    // Nineteen characters of date and time plus a Z are the shortest accepted form; this check
    // also covers the fixed positions indexed below.
    if (text.size() < 20) return std::nullopt;
    if (!readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month) ||
        text[7] != '-' || !readDigits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !readDigits(text, 11, 2, hour) || text[13] != ':' || !readDigits(text, 14, 2, minute) ||
        text[16] != ':' || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // The month is tested first because daysInMonth uses it as a table index. A leap second,
    // written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    size_t pos = 19;
    double fraction = 0;
    if (text[pos] == '.') {
        size_t start = ++pos;
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        int offHour, offMinute;
        if (!readDigits(text, pos + 1, 2, offHour) || pos + 3 >= text.size() ||
            text[pos + 3] != ':' || !readDigits(text, pos + 4, 2, offMinute) || offHour > 23 ||
            offMinute > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (offHour * 3600 + offMinute * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The text gives local time, so the offset is subtracted: 1970-01-01T01:00:00+01:00 is 0.
    double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second -
                                         offsetSeconds);
    return seconds + fraction;
}

std::string formatWholeSeconds(double unixSeconds) { return format(unixSeconds, false); }
std::string formatWithFraction(double unixSeconds) {
    std::array<char, kWithFractionLength> text;
    writeWithFraction(unixSeconds, text);
    return {text.data(), text.size()};
}

void writeWithFraction(double unixSeconds, std::span<char, kWithFractionLength> out) {
    const Written w = writtenOf(unixSeconds, true);
    char* p = out.data();
    writeDigits(p, w.date.year, 4);
    p[4] = '-';
    writeDigits(p + 5, w.date.month, 2);
    p[7] = '-';
    writeDigits(p + 8, w.date.day, 2);
    p[10] = 'T';
    writeDigits(p + 11, w.secondOfDay / 3600, 2);
    p[13] = ':';
    writeDigits(p + 14, (w.secondOfDay / 60) % 60, 2);
    p[16] = ':';
    writeDigits(p + 17, w.secondOfDay % 60, 2);
    p[19] = '.';
    writeDigits(p + 20, w.millis, 3);
    p[23] = 'Z';
}

}  // namespace tolvin::iso8601
