/*
 * Builds the text of the three model requests and holds the two schemas that describe the
 * structured answer. The prompts follow the stages of a closeout: excerpts are summarized,
 * summaries are combined, and the last combined summary becomes the handoff. Input text is
 * inserted as it stands, without trimming or a length check, so the caller has to size it to the
 * model's context.
 */
#include "closeout/engine/tier1_prompts.h"

#include <array>

#include "base/text/text.h"

namespace tolvin::Tier1Prompts {
namespace {

using Type = SchemaProperty::Type;

// The descriptions repeat demands that generateHandoff also makes in prose, such as five sentences
// a section and one file per line with a dash. Change both together, or the model gets conflicting
// instructions. The docUpdates entry is the one list here, and kDocUpdateSchema describes its
// elements.
constexpr std::array<SchemaProperty, 5> kHandoffSchema = {{
    {"state", Type::text,
     "The STATE section: what has been done so far in this session. Write at least five full "
     "sentences, thorough and specific, not a short summary."},
    {"decisions", Type::text,
     "The DECISIONS section: decisions made during the session and why. Write at least five "
     "full sentences, thorough and specific."},
    {"next", Type::text,
     "The NEXT section: what a fresh chat should do next. Write at least five full sentences, "
     "thorough and specific."},
    {"filesTouched", Type::text,
     "The FILES TOUCHED section: every distinct file path you saw mentioned as touched (in a "
     "'[file touched: ...]' marker) anywhere in the summary below, most-frequently-mentioned "
     "first. Each file goes on its own separate text line, and each line starts with a dash and "
     "a space. Do not use a backslash-n escape sequence anywhere; use an actual line break "
     "between files. Do not put more than one file on the same line, and never separate files "
     "with commas or add annotations like edit counts."},
    {"docUpdates", Type::docUpdateList,
     "Proposed documentation updates arising from this session. May be an empty list."},
}};

constexpr std::array<SchemaProperty, 3> kDocUpdateSchema = {{
    {"path", Type::text, "Repo-relative file path this update proposes to touch."},
    {"rationale", Type::text, "One sentence rationale for the proposed update."},
    {"patch", Type::text,
     "The proposed patch text. This is a proposal only and is never applied to any repo."},
}};

}  // namespace

std::string summarizeChunk(std::string_view chunk) {
    std::string prompt =
        "Summarize the following excerpt of a coding session transcript in two or three "
        "sentences, noting what was done, what was decided, and any file paths you see "
        "mentioned as touched:\n\n";
    // The excerpt comes last, after a blank line, so the instruction stays apart from the
    // transcript text.
    prompt += chunk;
    return prompt;
}

// Two items "a" and "b" give an instruction that says "2 summaries", a blank line, then "Summary
// 1: a" and "Summary 2: b" on separate lines. The numbering starts at 1 and follows the order of
// the vector, which has to be transcript order because the prompt calls the parts consecutive.
std::string combineBatch(const std::vector<std::string>& items) {
    std::string prompt = "Combine the following " + std::to_string(items.size()) +
                         " summaries of consecutive parts of a coding session transcript into "
                         "ONE shorter summary, preserving key state, decisions, and any file "
                         "paths mentioned as touched:\n\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The line break goes before each item but the first, so the prompt does not end in an
        // empty line.
        if (i > 0) prompt += '\n';
        prompt += "Summary " + std::to_string(i + 1) + ": " + items[i];
    }
    return prompt;
}

std::string generateHandoff(std::string_view combinedSummary) {
    // Each comma ends one line of the prompt; neighbouring literals without a comma are glued into
    // a single line. A dropped comma therefore still compiles but merges two lines. The empty
    // strings become the blank lines that set the summary off from the instructions.
    const std::vector<std::string> lines = {
        "You are closing out a coding session so a fresh chat can resume it without "
        "re-reading everything.",
        "Below is a combined summary of the session transcript. It may mention files that "
        "were touched",
        "(edited or written) -- this is the only source for FILES TOUCHED, there is no other "
        "list.",
        "",
        "Combined summary:",
        std::string(combinedSummary),
        "",
        "Produce a detailed, thorough handoff, not a brief one: STATE (what has been done, at "
        "least five",
        "sentences), DECISIONS (what was decided and why, at least five sentences), NEXT (what "
        "a fresh chat",
        "should do next, at least five sentences), and FILES TOUCHED (every distinct file path "
        "mentioned above,",
        "each on its own bullet line starting with \"- \", most-frequently-mentioned first -- "
        "never comma-joined",
        "on one line, never annotated with counts). Also propose any documentation updates "
        "this session's",
        "decisions suggest (may be empty).",
    };
    return text::join(lines, "\n");
}

// The span looks into a constant array with static storage, so it stays valid for the life of the
// program and nothing is copied.
std::span<const SchemaProperty> handoffSchema() {
    return kHandoffSchema;
}
std::span<const SchemaProperty> docUpdateSchema() {
    return kDocUpdateSchema;
}

}  // namespace tolvin::Tier1Prompts
