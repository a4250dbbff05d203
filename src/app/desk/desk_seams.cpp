#include "app/desk/desk_seams.h"

namespace tolvin::desk {

FreshChatCommand FreshChatCommand::build(const std::string& prompt,
                                         const std::string& claudeExecutable) {
    std::string plain;
    plain.reserve(prompt.size());
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] != '\r') {
            plain += prompt[i];
        } else if (i + 1 < prompt.size() && prompt[i + 1] == '\n') {
            // The line feed that follows is kept on the next turn of the loop.
        } else {
            plain += '\n';
        }
    }
    return {{claudeExecutable, std::move(plain)}};
}

}  // namespace tolvin::desk
