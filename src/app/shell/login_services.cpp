#include "app/shell/login_services.h"

namespace tolvin::shellapp::PgrepPatternEscaping {

std::string escape(std::string_view text) {
    static constexpr std::string_view kMetacharacters = "\\^$.|?*+()[]{}";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (kMetacharacters.find(c) != std::string_view::npos) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string executablePattern(std::string_view executablePath) {
    std::string pattern = "^" + escape(executablePath) + "( |$)";
    // The matcher shows a control character of a command line as another one ("?" or a
    // space) before it matches, so any character may stand there.
    for (char& c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '.';
    }
    return pattern;
}

}  // namespace tolvin::shellapp::PgrepPatternEscaping
