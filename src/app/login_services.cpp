/*
 * Builds a pattern that finds a program by its literal path, escaping regular expression
 * metacharacters.
 */
#include "app/login_services.h"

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

// The ending keeps longer names out: "/a/b" gives "^/a/b( |$)", which matches "/a/b --x" but not
// "/a/bc".
std::string executablePattern(std::string_view executablePath) {
    return "^" + escape(executablePath) + "( |$)";
}

}  // namespace tolvin::shellapp::PgrepPatternEscaping
