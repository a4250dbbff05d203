#pragma once

// The paths a handoff cites and whether each exists, judged the same way for check C1 and for
// the grounding check: direct resolution, then the folder form of a line ending in "/", then
// the path tokens of the line one by one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/grading/closeout_document.h"

namespace tolvin::CitedPaths {

// The lines of a text split at line feeds, trimmed of spaces and tabs, empty ones dropped.
std::vector<std::string> trimmedLines(std::string_view text);

// Every line of the FILES TOUCHED section, then every non-empty documentation-update path
// (trimmed of spaces and tabs), in that order.
std::vector<std::string> collect(const CloseoutDocument& document);

struct MissingToken {
    std::string token;                     // as extracted, without a tilde put back
    std::optional<std::string> canonical;  // of the tilde-restored token
    bool operator==(const MissingToken&) const = default;
};

struct Judgement {
    enum class Outcome { present, missingWhole, missingTokens };
    Outcome outcome = Outcome::present;
    std::int64_t testedPaths = 0;             // resolutions that were tested
    std::optional<std::string> canonical;     // of the whole citation
    std::vector<MissingToken> missingTokens;  // outcome == missingTokens
    bool operator==(const Judgement&) const = default;
};

Judgement judge(const std::string& citation, std::string_view root, const FileSystem& fm);

// Existence tests of canonical paths. A path holding a NUL byte names no file: the system
// call would see only the part before it.
bool existsAt(const FileSystem& fm, const std::string& path);
bool folderAt(const FileSystem& fm, const std::string& path);

}  // namespace tolvin::CitedPaths
