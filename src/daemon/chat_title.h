#pragma once

#include <string>

namespace tolvin {

// A chat's display title and where it came from: "custom", "ai", "first_user" or "cwd".
struct ChatTitle {
    std::string title;
    std::string source;

    bool operator==(const ChatTitle&) const = default;
};

}  // namespace tolvin
