#pragma once

// Readable failure messages for the closeout's records.

#include <ostream>

#include "closeout/grading/checks.h"
#include "closeout/grading/grounding.h"

namespace tolvin::Checks {
inline void PrintTo(const CheckResult& result, std::ostream* os) {
    *os << toJson(result).dump();
}
inline void PrintTo(const Verdict& verdict, std::ostream* os) {
    *os << toJson(verdict).dump(2);
}
}  // namespace tolvin::Checks

namespace tolvin::Grounding {
inline void PrintTo(const Result& result, std::ostream* os) {
    *os << toJson(result).dump(2);
}
}  // namespace tolvin::Grounding
