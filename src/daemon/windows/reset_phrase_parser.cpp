#include "daemon/windows/reset_phrase_parser.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "daemon/time/icu_calendar.h"

namespace tolvin::ResetPhraseParser {
namespace {

// Compiled once, then only read: ICU allows matchers from one pattern on several threads.
const icu::RegexPattern* resetPattern() {
    static const icu::RegexPattern* const pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::RegexPattern::compile(
            icu::UnicodeString(u"resets\\s+(\\d{1,2}):(\\d{2})\\s*(am|pm)\\s*\\(([^)]+)\\)"),
            UREGEX_CASE_INSENSITIVE, status);
    }();
    return pattern;
}

// The regular expression's \d also takes digits of other scripts; only ASCII ones are read.
std::optional<int> asciiNumber(const icu::UnicodeString& digits) {
    if (digits.isEmpty()) return std::nullopt;
    int value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        const char16_t c = digits.charAt(i);
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

}  // namespace

std::optional<double> parse(std::string_view phrase, double messageTimestamp) {
    const icu::RegexPattern* pattern = resetPattern();
    if (pattern == nullptr) return std::nullopt;
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(phrase.data(), static_cast<int32_t>(phrase.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;

    const auto hour = asciiNumber(matcher->group(1, status));
    const auto minute = asciiNumber(matcher->group(2, status));
    icu::UnicodeString meridiem = matcher->group(3, status);
    std::string zoneId;
    matcher->group(4, status).toUTF8String(zoneId);
    if (U_FAILURE(status) || !hour || !minute) return std::nullopt;
    meridiem.toLower(icu::Locale::getRoot());

    const auto zone = icu_calendar::knownZone(zoneId);
    if (!zone) return std::nullopt;
    int hour24 = *hour;
    if (meridiem == u"pm" && hour24 != 12) hour24 += 12;
    if (meridiem == u"am" && hour24 == 12) hour24 = 0;

    auto calendar = icu_calendar::gregorian(*zone);
    if (!calendar) return std::nullopt;
    const UDate message = messageTimestamp * icu_calendar::kMillis;
    calendar->setTime(message, status);
    const int32_t era = calendar->get(UCAL_ERA, status);
    const int32_t year = calendar->get(UCAL_YEAR, status);
    const int32_t month = calendar->get(UCAL_MONTH, status);
    const int32_t day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar->clear();
    calendar->set(UCAL_ERA, era);
    calendar->set(year, month, day, hour24, *minute, 0);
    const UDate candidate = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    if (candidate > message) return candidate / icu_calendar::kMillis;
    calendar->add(UCAL_DATE, 1, status);
    const UDate nextDay = calendar->getTime(status);
    if (U_FAILURE(status)) return candidate / icu_calendar::kMillis;
    return nextDay / icu_calendar::kMillis;
}

}  // namespace tolvin::ResetPhraseParser
