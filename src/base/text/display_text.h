#pragma once

#include <string>
#include <string_view>

namespace tolvin::text {

// `replaceControls` (text.h) for text shown in a window, where each text stands in a field of
// its own: the ordinary direction marks (U+200E, U+200F, U+061C) that right-to-left writing
// uses stay, since they reorder nothing around them; embeddings, overrides and isolates are
// still replaced.
std::string replaceControlsKeepingMarks(std::string_view text);

}  // namespace tolvin::text
