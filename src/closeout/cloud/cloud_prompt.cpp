// The prompt of a closeout run, handed to the claude tool on its standard input.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "closeout/cloud/cloud_runner.h"

namespace tolvin {
namespace {

// What the model is told about the transcript format and the handoff it must write.
constexpr std::string_view kInstructions =
    R"BLOCK(This file is JSONL: one JSON object per line. Fields you need:
- "type": "user" or "assistant" (ignore other types).
- "message.content": a bare string on plain user turns, or an array of
  content blocks on assistant turns. A content block with
  "type":"text" carries prose in its "text" field. A content block
  with "type":"tool_use" and "name" one of "Edit"/"Write" carries the
  file it touched in "input.file_path" -- these are the FILES TOUCHED
  candidates. Derive FILES TOUCHED yourself from these tool_use
  blocks; nothing has pre-computed this for you.
- "timestamp": ISO8601, ascending through the file.

This transcript may be large. You are explicitly permitted to read it
more than once, at different offsets, to work through it in chunks --
that is expected, not a violation of anything below.

Produce a "handoff" markdown string containing, in this order, these
exact headings each starting with "## ": "## STATE", "## DECISIONS",
"## NEXT", "## FILES TOUCHED". Each section's body is the text
between its heading and the next "## " heading (or the end of the
string) and must be non-empty. STATE, DECISIONS, and NEXT must each
be at least 25 words of your own varied prose, not repetitive
filler. FILES TOUCHED must list at least one real path seen in the
transcript, one per line, each its own bullet ("- path/to/file"),
never comma-joined on one line and never annotated ("- a.swift", not
"- a.swift (4 edits)"). Paths may be absolute (as they appear in the
transcript) or relative to repo_root above. Total handoff word count
(all sections plus headings) must be between 200 and 2000 words, and
must be your own varied prose, not repetitive filler.

Also propose any "doc_updates" this session's decisions suggest --
each one {"path", "rationale", "patch"}. These are PROPOSALS ONLY.
Do not edit, create, or delete any file in any repository. Do not run
any command that modifies a repository. Do not commit anything. This
is a read-and-summarize task only. May be an empty list.)BLOCK";

}  // namespace

std::string CloudRunner::buildPrompt(const CloudPacket& packet,
                                     std::optional<std::int64_t> spanStartLine,
                                     const std::optional<std::string>& prebakedDigest) {
    std::string prompt = "CLOSEOUT TASK (self-contained; no other context needed)\nsession_id: ";
    prompt += packet.sessionId;
    prompt += "\nrepo_root: ";
    prompt += packet.repoRoot;
    prompt += "\n\n";
    if (spanStartLine) {
        prompt += fmt::format(
            "Read the Claude Code session transcript at this exact path, STARTING FROM LINE {0} "
            "(use the Read tool's own line-based offset parameter -- everything before line {0} "
            "is already covered by the digest above, never re-read or re-summarize it):\n",
            *spanStartLine);
    } else {
        prompt += "Read the Claude Code session transcript at this exact path:\n";
    }
    prompt += packet.transcriptPath;
    if (prebakedDigest) {
        prompt +=
            "\n\nA prior pass on this computer already summarized an earlier portion of this "
            "transcript. Treat the following digest as the authoritative, already-verified "
            "account of that portion -- it has been checked, do not re-derive it:\n\n--- BEGIN "
            "PRE-BAKED DIGEST ---\n";
        prompt += *prebakedDigest;
        prompt += "\n--- END PRE-BAKED DIGEST ---";
    }
    prompt += "\n\n";
    prompt += kInstructions;
    return prompt;
}

std::optional<std::int64_t> CloudRunner::lineNumber(std::int64_t uptoByteOffset,
                                                    const std::string& transcriptPath) {
    if (uptoByteOffset < 1) return 1;
    if (transcriptPath.find('\0') != std::string::npos) return std::nullopt;
    int fd = ::open(transcriptPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::int64_t lineFeeds = 0;
    std::int64_t remaining = uptoByteOffset;
    char buffer[1 << 16];
    bool failed = false;
    while (remaining > 0) {
        ssize_t n = ::read(
            fd, buffer, static_cast<std::size_t>(std::min<std::int64_t>(remaining, sizeof buffer)));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        lineFeeds += std::count(buffer, buffer + n, '\n');
        remaining -= n;
    }
    ::close(fd);  // a failed close changes nothing that was read
    if (failed) return std::nullopt;
    return lineFeeds + 1;
}

}  // namespace tolvin
