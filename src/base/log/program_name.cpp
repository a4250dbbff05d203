#include "base/log/program_name.h"

#include <utility>

namespace tolvin {
namespace {

std::string& name() {
    static std::string value = "tolvind";
    return value;
}

}  // namespace

const std::string& programName() {
    return name();
}

void setProgramName(std::string program) {
    name() = std::move(program);
}

}  // namespace tolvin
