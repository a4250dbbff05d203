// Checks C3 (sections present and long enough) and C4 (length and vocabulary bounds).

#include <fmt/format.h>

#include <set>
#include <span>

#include "base/text/text.h"
#include "closeout/grading/checks.h"
#include "closeout/grading/cited_paths.h"
#include "closeout/grading/path_canon.h"
#include "closeout/grading/word_split.h"

namespace tolvin::Checks {
namespace {

// Relies on the order of requiredSections: index 3 is the file list, and c3Schema takes the first
// three entries as the prose sections. Reordering that array would apply the wrong rule to a
// section.
constexpr std::string_view kFilesTouched = CloseoutDocument::requiredSections[3];

}  // namespace

// Collects every problem before deciding, so one run reports all the sections that fall short. The
// prose sections are held to a word floor, while the file list needs a usable path instead.
CheckResult c3Schema(const CloseoutDocument& document, std::string_view root,
                     const FileSystem& fm) {
    std::vector<std::string> problems;
    for (std::string_view name : std::span(CloseoutDocument::requiredSections).first(3)) {
        std::optional<std::string> body = CloseoutDocument::section(name, document.handoff);
        if (!body) {
            problems.push_back(fmt::format("missing: {}", name));
        } else if (body->empty()) {
            problems.push_back(fmt::format("empty: {}", name));
        } else if (std::size_t count = WordSplit::words(*body).size();
                   count < kC3SectionFloorWords) {
            // The floor itself is enough: 24 words are reported, 25 are not.
            problems.push_back(fmt::format("{} too short ({} words, floor {})", name, count,
                                           kC3SectionFloorWords));
        }
    }

    std::optional<std::string> files = CloseoutDocument::section(kFilesTouched, document.handoff);
    if (!files) {
        problems.emplace_back("missing: FILES TOUCHED");
    } else if (files->empty()) {
        problems.emplace_back("empty: FILES TOUCHED");
    } else {
        bool resolves = false;
        for (const std::string& line : CitedPaths::trimmedLines(*files)) {
            // One line that canonicalizes is enough, and the search stops there. Whether the path
            // exists is left to C1.
            if (PathCanon::canonicalize(line, root, fm)) {
                resolves = true;
                break;
            }
        }
        if (!resolves) {
            problems.emplace_back(
                "FILES TOUCHED has no valid path line (only empty/'.'/'./'/bare-directory "
                "entries)");
        }
    }

    if (problems.empty()) {
        return CheckResult{"C3", true,
                           "all four sections present, floors met, FILES TOUCHED has a valid "
                           "path line",
                           false};
    }
    return CheckResult{"C3", false, text::join(problems, "; "), false};
}

// "The the cat" lowers to the runs the, the and cat: two distinct out of three, about 0.667.
// Heavily repeated text drives the ratio towards 0.
double distinctWordRatio(std::string_view text) {
    std::string lowered = text::toLowerFull(text);
    // The runs are views into lowered, which has to stay alive and unchanged until the loop below
    // is done.
    std::vector<std::string_view> runs = text::alphabeticRuns(lowered);
    // Without this, a text with no letters would divide 0 by 0 and give NaN.
    if (runs.empty()) return 0.0;
    std::set<std::string> distinct;
    // Normalizing makes an accented letter written as one code point equal to the same letter
    // written with a combining mark.
    for (std::string_view run : runs) distinct.insert(text::toNFC(run));
    return static_cast<double>(distinct.size()) / static_cast<double>(runs.size());
}

CheckResult c4Bounds(const CloseoutDocument& document, std::int64_t min, std::int64_t max,
                     double minDistinctRatio) {
    auto count = static_cast<std::int64_t>(WordSplit::words(document.handoff).size());
    double ratio = distinctWordRatio(document.handoff);
    // Both word bounds are inclusive, so with grade's limits 200 and 2000 words still pass. The
    // ratio is taken over letter runs, not over this word count, so the two figures in the detail
    // have different bases.
    bool pass = count >= min && count <= max && ratio >= minDistinctRatio;
    return CheckResult{"C4", pass,
                       fmt::format("{} words (bounds {}-{}); distinct-word ratio {:.3f} (floor {})",
                                   count, min, max, ratio, minDistinctRatio),
                       false};
}

}  // namespace tolvin::Checks
