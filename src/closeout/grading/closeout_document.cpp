/*
 * Writes the handoff text from its four section bodies, finds a section in such text again, and
 * puts a full document together from model output and run figures. Writing and reading share one
 * heading prefix, so a rendered handoff can be read back by section name.
 */
#include "closeout/grading/closeout_document.h"

#include <utility>

#include "base/text/text.h"

namespace tolvin {
namespace {

constexpr std::string_view kHeadingPrefix = "## ";

// Splits at every line feed; empty lines are kept.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into the text passed in, which must outlive them. An empty text gives one
    // empty line, and a final line feed adds an empty line at the end.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string CloseoutDocument::renderHandoff(std::string_view state, std::string_view decisions,
                                            std::string_view next, std::string_view filesTouched) {
    std::string out;
    auto add = [&out](std::string_view heading, std::string_view body, bool last) {
        out += kHeadingPrefix;
        out += heading;
        out += '\n';
        // A body line that starts with "## " is kept as it is, and section() will take it as the
        // end of this section.
        out += text::trimWhitespaceAndNewlines(body);
        if (!last) out += "\n\n";
    };
    add(requiredSections[0], state, false);
    add(requiredSections[1], decisions, false);
    add(requiredSections[2], next, false);
    add(requiredSections[3], filesTouched, true);
    return out;
}

std::optional<std::string> CloseoutDocument::section(std::string_view name,
                                                     std::string_view handoff) {
    std::string heading = std::string(kHeadingPrefix) + std::string(name);
    std::vector<std::string_view> lines = linesOf(handoff);
    std::size_t index = 0;
    while (index < lines.size() && text::trimSpacesAndTabs(lines[index]) != heading) ++index;
    if (index == lines.size()) return std::nullopt;

    std::string body;
    bool first = true;
    // The index first steps past the heading, which would otherwise end the loop at once because
    // it carries the same prefix.
    for (++index; index < lines.size() && !lines[index].starts_with(kHeadingPrefix); ++index) {
        if (!first) body += '\n';
        body += lines[index];
        first = false;
    }
    return std::string(text::trimWhitespaceAndNewlines(body));
}

CloseoutDocument CloseoutDocument::assemble(const ModelFacingOutput& modelOutput,
                                            std::optional<CostRecord> cost,
                                            std::optional<std::int64_t> degradation_count,
                                            std::optional<std::int64_t> map_failure_count) {
    // Values are matched to fields by position. The two counters have the same type, so swapping
    // them would still compile.
    return CloseoutDocument{modelOutput.handoff, modelOutput.doc_updates, std::move(cost),
                            degradation_count, map_failure_count};
}

}  // namespace tolvin
