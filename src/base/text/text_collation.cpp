#include "base/text/text_collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <memory>
#include <string_view>

#include "base/text/text.h"

namespace tolvin::text {
namespace {

// One collator per thread: creating one is costly and a collator is not safe to share while
// its attributes may change. Secondary strength drops case differences and keeps accents.
icu::Collator* caseInsensitiveCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads the C and POSIX locales as en_US_POSIX, whose collation orders every
        // capital before every small letter; a user without a language gets the root order.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> created(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !created) return std::unique_ptr<icu::Collator>{};
        created->setStrength(icu::Collator::SECONDARY);
        return created;
    }();
    return collator.get();
}

}  // namespace

int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
    icu::Collator* collator = caseInsensitiveCollator();
    if (collator == nullptr) {
        // Without ICU's data the plain order of the lower-cased texts is the closest answer.
        return toLowerFull(a).compare(toLowerFull(b));
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return toLowerFull(a).compare(toLowerFull(b));
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace tolvin::text
