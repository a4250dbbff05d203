#pragma once

// When the service took the request it last answered for a session, from the transcript Claude
// Code names in the status line's input: the instant of the request of the session's newest
// answer (status_line/service_answer_line.h tells which lines mark one), in its transcript or in
// the transcripts of its sub-agents ("<stem>/subagents/agent-*.jsonl" beside it), whose answers
// refresh the account's reading as the session's own do. An answer's request is the one that
// began its message (status_line/answers_read_back.h): Claude Code stamps an answer's lines as
// they stream, after a refusal the service gave meanwhile perhaps, but the service gave its
// reading when it took the request. A compaction is dated by its own lines. A turn the user
// interrupted while it streamed (a later line names it by "interruptedMessageId", and the
// service had not ended it) is no answer: Claude Code passes the reading it held before that
// request. Each file is read back from its end until an answer and its request show, since
// Claude Code writes each there as it arrives, followed at times by lines of tens of kilobytes.
// The path is outside input: only regular files are read, and only so far back, since the
// status line runs after every reply and a transcript runs to many megabytes.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin::TranscriptAnswerTime {

// How far back from its end a file is read for its newest answer; one further back is none.
inline constexpr std::uint64_t kReadBackBytes = 4 << 20;

// When the newest of the transcript's and its sub-agents' answers stamped by `nowMs`
// (milliseconds since 1970, with the clock's slack of plan_usage/service_answer.h) gives its
// reading: its request's instant, no later than `nowMs`; where the request lies further back
// than the read-back, its message's earliest line read. Nothing when none shows, or only answers
// stamped later (written while the clock ran ahead, since set back), or no request before them
// in the whole file: the reading's age is then unknown. A sub-agent transcript is read only when
// it changed after the newest request found before it.
std::optional<std::int64_t> newest(const std::string& transcriptPath, std::int64_t nowMs);

}  // namespace tolvin::TranscriptAnswerTime
