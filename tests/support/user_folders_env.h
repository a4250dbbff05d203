#pragma once

// Points HOME and the XDG data, config and cache folders into `home` for the rest of the
// process, so a test program that starts the whole application never touches the real ones.

#include <cstdlib>
#include <string>
#include <utility>

namespace tolvin::testing {

inline void pointUserFoldersInto(const std::string& home) {
    for (const auto& [name, sub] : {std::pair{"HOME", ""},
                                    {"XDG_DATA_HOME", "/.local/share"},
                                    {"XDG_CONFIG_HOME", "/.config"},
                                    {"XDG_CACHE_HOME", "/.cache"}}) {
        setenv(name, (home + sub).c_str(), 1);
    }
}

}  // namespace tolvin::testing
