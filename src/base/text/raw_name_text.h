#pragma once

// A file or folder name is whatever bytes Linux allows, but JSON text is UTF-8. The engine's
// scratch file keys its state by transcript paths and chat ids, and must give back exactly the
// names it was given: a name read back repaired would be another file, read again from its
// first byte. So a name that is not UTF-8 is kept in the file as U+FFFF (a noncharacter, never
// part of a real name) followed by its bytes in hexadecimal; every other name stays as it is,
// so files written before read the same. A UTF-8 name that itself starts with U+FFFF is
// written in the hexadecimal form too, so that reading back never mistakes one for the other.

#include <string>
#include <string_view>

namespace tolvin::RawNameText {

// The JSON-safe form of `raw`: `raw` itself for UTF-8 text not starting with U+FFFF.
std::string toStored(std::string_view raw);
// The name a stored form stands for; text that is not a well-formed stored form is the name.
std::string fromStored(std::string_view stored);

}  // namespace tolvin::RawNameText
