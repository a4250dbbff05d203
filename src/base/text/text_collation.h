#pragma once

// Ordering texts the way people expect to see names listed: by the user's locale, ignoring
// case. The locale is ICU's default, which follows LC_ALL, LC_COLLATE and LANG.

#include <string_view>

namespace tolvin::text {

// <0, 0 or >0. Texts that differ only in case compare equal; accents still count. Ill-formed
// UTF-8 is compared as if each bad sequence were U+FFFD.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

}  // namespace tolvin::text
