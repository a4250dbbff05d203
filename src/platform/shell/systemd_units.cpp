#include "platform/shell/systemd_units.h"

#include <fmt/format.h>

#include "app/shell/login_services.h"
#include "base/text/text.h"

namespace tolvin::SystemdUnits {

std::string quoteArgument(std::string_view argument) {
    // The unit parser ignores a whole line that is not UTF-8; escaped, such bytes pass.
    const bool escapeHighBytes = !text::isValidUtf8(argument);
    std::string quoted = "\"";
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted.push_back('\\');
            quoted.push_back(c);
        } else if (c == '%' || c == '$') {
            quoted.push_back(c);
            quoted.push_back(c);
        } else if (byte < 0x20 || byte == 0x7f || (escapeHighBytes && byte >= 0x80)) {
            quoted += fmt::format("\\x{:02x}", byte);
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('"');
    return quoted;
}

std::string renderService(std::string_view scriptPath, std::string_view executablePath,
                          std::string_view markerPath, std::string_view pattern) {
    return fmt::format(
        "[Unit]\n"
        "Description=Relaunch Tolvin after an exit that was not a quit\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart=/bin/sh {} {} {} {}\n"
        "# The application the script starts outlives the script.\n"
        "KillMode=process\n",
        quoteArgument(scriptPath), quoteArgument(executablePath), quoteArgument(markerPath),
        quoteArgument(pattern));
}

std::string renderTimer() {
    return fmt::format(
        "[Unit]\n"
        "Description=Check every {0} seconds that Tolvin is running\n"
        "\n"
        "[Timer]\n"
        "OnActiveSec={0}\n"
        "OnUnitActiveSec={0}\n"
        "Unit={1}\n"
        "\n"
        "[Install]\n"
        "WantedBy=timers.target\n",
        shellapp::ResurrectionAgent::kStartIntervalSeconds, kServiceFile);
}

}  // namespace tolvin::SystemdUnits
