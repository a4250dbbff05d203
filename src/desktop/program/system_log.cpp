#include "desktop/program/system_log.h"

#include <syslog.h>

#include <cstdio>

namespace tolvin::shellapp {

void logLine(const std::string& line) {
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace tolvin::shellapp
