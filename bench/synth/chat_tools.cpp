// The tool side of a chat: tool uses the assistant issues, their results, and sub-agents.

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "synth/chat_constants.h"
#include "synth/chat_writer.h"
#include "synth/ids.h"

namespace tolvin::bench {
namespace {

using namespace chat;

// `cat -n` numbering, as file reads come back.
void appendNumbered(std::string& out, std::string_view text) {
    int number = 1;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto lineText = text.substr(0, newline);
        fmt::format_to(std::back_inserter(out), "{:>6}\t", number++);
        out.append(lineText);
        out += '\n';
        // Text without a final newline ends here, its last line already numbered. Text that does
        // end in one leaves through the loop condition instead, so "a\nb" and "a\nb\n" both give
        // two numbered lines.
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
}

}  // namespace

const std::string& ChatWriter::pickFile() {
    // Squaring skews towards the first files, so some files are read again and again.
    const double u = rng_.unit();
    // With 40 files, u = 0.5 gives 0.25 * 40 = index 10, so the lower half of the draws lands in
    // the first quarter of the list. The index stays in range only while u is below 1 and the
    // project has at least one file.
    return project_
        .files[static_cast<std::size_t>(u * u * static_cast<double>(project_.files.size()))];
}

// The texts "sleep 30" and "git status" are compared word for word in makeToolCall and
// writeToolResult, so a change to either must be made there too.
std::string ChatWriter::bashCommand() {
    const auto& cwd = project_.cwd;
    // Each of the sixteen numbers is one share: commands with two labels come twice as often as
    // those with one, and 13 to 15 fall to the default.
    switch (rng_.below(16)) {
        case 0:
        case 1:
            return "git status";
        case 2:
            return "git diff --stat";
        case 3:
            return fmt::format("git log --oneline -n {}", rng_.between(5, 30));
        case 4:
        case 5:
            return fmt::format("grep -n \"{}\" {} | wc -l", pools_.word(rng_), pickFile());
        case 6:
            return "sleep 30";
        case 7:
            return fmt::format("cd {} && npm test 2>&1 | tail -n {}", cwd, rng_.between(20, 80));
        case 8:
            return fmt::format("ls -la {}/src", cwd);
        case 9:
            return fmt::format("cmake --build build -j {} 2>&1 | tail -n 20", rng_.between(2, 16));
        case 10:
            return fmt::format("python3 -m pytest tests/test_{}.py -q", pools_.word(rng_));
        case 11:
            return fmt::format("curl -s http://localhost:{}/api/{}", rng_.between(3000, 9000),
                               pools_.word(rng_));
        case 12:
            return fmt::format("rg -n '{}' src | head -{}", pools_.word(rng_),
                               rng_.between(10, 100));
        default:
            // Shapes that seldom repeat.
            return fmt::format("node scripts/{}_{}.js --{} {}", pools_.word(rng_),
                               pools_.word(rng_), pools_.word(rng_), pools_.word(rng_));
    }
}

// Draws a tool by weight and records the call twice: as the JSON block for the assistant's line,
// and as plain fields that writeToolResult and runSubagent read later, so that the answer matches
// the call's id, path, command or prompt.
ChatWriter::ToolCall ChatWriter::makeToolCall() {
    ToolCall call;
    call.id = makeBase62(rng_, "toolu_01", 22);
    const auto r = rng_.below(100);
    // The limits are cumulative: edit covers 64 to 74, or 11 draws in 100. Draws 93 and 94 mean a
    // sub-agent, but inside a sub-agent they fall through to mcp, which then gets 7 in 100 rather
    // than 5. This keeps sub-agents from starting others.
    if (r < 35)
        call.tool = Tool::read;
    else if (r < 64)
        call.tool = Tool::bash;
    else if (r < 75)
        call.tool = Tool::edit;
    else if (r < 79)
        call.tool = Tool::write;
    else if (r < 86)
        call.tool = Tool::grep;
    else if (r < 89)
        call.tool = Tool::glob;
    else if (r < 93)
        call.tool = Tool::todo;
    else if (r < 95 && !sidechain())
        call.tool = Tool::task;
    else
        call.tool = Tool::mcp;

    std::string block;
    JsonOut j(block);
    j.beginObject().field("type", "tool_use").field("id", call.id);
    switch (call.tool) {
        case Tool::read:
            // The .png ending is what makes writeToolResult answer with an image. The paths
            // makeProject creates never end that way, so images are read only through this branch.
            call.filePath = rng_.chance(0.03) ? fmt::format("{}/docs/screenshot-{}.png",
                                                            project_.cwd, rng_.between(1, 40))
                                              : pickFile();
            j.field("name", "Read").key("input").beginObject().field("file_path", call.filePath);
            if (rng_.chance(0.1))
                j.field("offset", rng_.between(1, 400)).field("limit", std::int64_t{200});
            // Closes only the input object; the tool_use object around it is closed once, after
            // the switch, for every tool.
            j.endObject();
            break;
        case Tool::bash:
            call.command = bashCommand();
            j.field("name", "Bash").key("input").beginObject().field("command", call.command);
            j.field("description",
                    pools_.prose(rng_, static_cast<std::size_t>(rng_.between(15, 60))));
            // The result of this command comes a little over 30 seconds later, so the call asks
            // for a limit of 60 seconds.
            if (call.command == "sleep 30") j.field("timeout", std::int64_t{60000});
            j.endObject();
            break;
        case Tool::edit:
            call.filePath = pickFile();
            j.field("name", "Edit").key("input").beginObject().field("file_path", call.filePath);
            j.field("old_string",
                    pools_.code(rng_, static_cast<std::size_t>(rng_.logUniform(40, 800))));
            j.field("new_string",
                    pools_.code(rng_, static_cast<std::size_t>(rng_.logUniform(40, 1200))));
            j.endObject();
            break;
        case Tool::write:
            call.filePath = pickFile();
            j.field("name", "Write").key("input").beginObject().field("file_path", call.filePath);
            j.field("content",
                    pools_.code(rng_, static_cast<std::size_t>(rng_.logUniform(300, 12000))));
            j.endObject();
            break;
        case Tool::grep:
            j.field("name", "Grep").key("input").beginObject().field("pattern", pools_.word(rng_));
            j.field("path", project_.cwd).field("output_mode", "content").endObject();
            break;
        case Tool::glob:
            j.field("name", "Glob")
                .key("input")
                .beginObject()
                .field("pattern", "**/*.ts")
                .endObject();
            break;
        case Tool::todo: {
            j.field("name", "TodoWrite").key("input").beginObject().key("todos").beginArray();
            const auto count = rng_.between(2, 6);
            for (std::int64_t i = 0; i < count; ++i) {
                j.beginObject()
                    .field("content",
                           pools_.prose(rng_, static_cast<std::size_t>(rng_.between(20, 80))))
                    .field("status", i == 0 ? "in_progress" : "pending")
                    .field("activeForm",
                           pools_.prose(rng_, static_cast<std::size_t>(rng_.between(20, 80))))
                    .endObject();
            }
            j.endArray().endObject();
            break;
        }
        case Tool::task:
            // Kept in the call as well as in the block, because runSubagent gives the same text to
            // the child as its first prompt.
            call.prompt = std::string(
                pools_.prose(rng_, static_cast<std::size_t>(rng_.logUniform(200, 3000))));
            j.field("name", "Task").key("input").beginObject();
            j.field("description",
                    pools_.prose(rng_, static_cast<std::size_t>(rng_.between(15, 50))));
            j.field("prompt", call.prompt).field("subagent_type", "general-purpose").endObject();
            break;
        case Tool::mcp:
            j.field("name", "mcp__docs__search").key("input").beginObject();
            j.field("query", pools_.word(rng_)).endObject();
            break;
    }
    j.endObject();
    // j writes into block, so the move has to wait until the outer object is closed.
    call.block = std::move(block);
    return call;
}

// Works in three steps: move the clock on, build the output text in scratch_, then wrap it in a
// user line that carries the call's id. The token count at the end still reads scratch_, so the
// text must stay intact until then.
void ChatWriter::writeToolResult(const ToolCall& call) {
    // A sleep takes its 30 seconds plus 5 to 400 ms, which keeps the timestamps in line with the
    // command. Other tools take between 50 ms and 8 seconds.
    advance(call.command == "sleep 30" ? 30 * kSecond + rng_.between(5, 400)
                                       : rng_.logUniform(50, 8 * kSecond));
    // About one result in forty is a large dump (around 50 KB) of a file or a log.
    const bool large = rng_.chance(0.025);
    // A large result ignores the caller's range: a read asking for 200 to 24000 bytes gets 41000
    // to 60000 instead. Tools that don't size their text through this helper, such as edit and
    // grep, are not affected by the draw.
    auto size = [&](std::int64_t lo, std::int64_t hi) {
        return static_cast<std::size_t>(large ? rng_.between(41000, 60000)
                                              : rng_.logUniform(lo, hi));
    };
    bool isError = false;
    bool asBlocks = false;
    bool nestedImage = false;
    std::string fileContent;
    // The buffer is a member reused from call to call. An image read and a sleep add nothing to
    // it, so without this they would repeat the previous tool's output.
    scratch_.clear();
    switch (call.tool) {
        case Tool::read:
            if (call.filePath.ends_with(".png")) {
                nestedImage = true;
            } else {
                // Two forms are needed: the plain text goes into toolUseResult further down, and
                // the numbered copy is what the message shows.
                fileContent.assign(pools_.code(rng_, size(200, 24000)));
                appendNumbered(scratch_, fileContent);
            }
            break;
        case Tool::bash:
            if (call.command == "sleep 30") break;
            if (call.command == "git status") {
                scratch_ = fmt::format(
                    "On branch main\nChanges not staged for commit:\n\tmodified:   {}\n",
                    pickFile());
                break;
            }
            // A failed command still prints output after its exit code line. The flag also adds
            // is_error to the message and leaves out the toolUseResult object.
            isError = rng_.chance(0.05);
            if (isError) scratch_ = fmt::format("Exit code {}\n", rng_.between(1, 2));
            scratch_.append(rng_.chance(0.5) ? pools_.code(rng_, size(1, 6000))
                                             : pools_.prose(rng_, size(1, 6000)));
            asBlocks = rng_.chance(0.1);
            break;
        case Tool::edit:
            scratch_ = fmt::format(
                "The file {} has been updated. Here's the result of running `cat -n` on a snippet "
                "of the edited file:\n",
                call.filePath);
            appendNumbered(scratch_,
                           pools_.code(rng_, static_cast<std::size_t>(rng_.logUniform(300, 3000))));
            break;
        case Tool::write:
            scratch_ = fmt::format("File created successfully at: {}", call.filePath);
            break;
        case Tool::grep:
        case Tool::glob: {
            const auto count = rng_.between(1, 40);
            // Files are drawn independently, so a path can appear more than once in the list.
            for (std::int64_t i = 0; i < count; ++i) {
                scratch_.append(pickFile());
                scratch_ += '\n';
            }
            break;
        }
        case Tool::todo:
            scratch_ =
                "Todos have been modified successfully. Ensure that you continue to use the todo "
                "list to track your progress. Please proceed with the current tasks if applicable";
            break;
        case Tool::task:
            scratch_.assign(
                pools_.prose(rng_, static_cast<std::size_t>(rng_.logUniform(300, 5000))));
            asBlocks = true;
            break;
        case Tool::mcp:
            scratch_.assign(pools_.prose(rng_, size(200, 8000)));
            asBlocks = true;
            break;
    }

    JsonOut j(line_);
    beginLine(j);
    j.field("type", "user");
    j.key("message").beginObject().field("role", "user").key("content").beginArray();
    j.beginObject().field("tool_use_id", call.id).field("type", "tool_result").key("content");
    if (nestedImage) {
        // imageBlock returns finished JSON, so it goes in as it is; string() would quote and
        // escape it.
        j.beginArray().raw(imageBlock()).endArray();
    } else if (asBlocks) {
        // Results of sub-agents and some tools come as a list of text blocks.
        j.beginArray();
        // Text over 4000 bytes becomes two blocks: 5000 bytes are cut at 2500. Shorter text puts
        // the cut at its end, so the second block is skipped.
        const std::size_t half = scratch_.size() > 4000 ? scratch_.size() / 2 : scratch_.size();
        std::size_t cut = half;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping past them moves the cut
        // to the start of the next character; a cut inside one would leave broken UTF-8 in both
        // blocks.
        while (cut < scratch_.size() && (static_cast<unsigned char>(scratch_[cut]) & 0xC0) == 0x80)
            ++cut;
        j.beginObject()
            .field("type", "text")
            .field("text", std::string_view(scratch_).substr(0, cut))
            .endObject();
        if (cut < scratch_.size()) {
            j.beginObject()
                .field("type", "text")
                .field("text", std::string_view(scratch_).substr(cut))
                .endObject();
        }
        j.endArray();
    } else {
        j.string(scratch_);
    }
    if (isError) j.field("is_error", true);
    // Closes the tool_result, the content array and the message. The line's own object stays open
    // for the stamp and toolUseResult, and is closed just before emit.
    j.endObject().endArray().endObject();
    stampLine(j);
    // Claude Code keeps the tool's own result beside the message, which repeats the output.
    if (call.tool == Tool::read && !nestedImage) {
        j.key("toolUseResult").beginObject().field("type", "text").key("file").beginObject();
        j.field("filePath", call.filePath).field("content", fileContent);
        // Newlines plus one, so "a\nb" counts as 2 and an empty text as 1.
        const auto lines =
            static_cast<std::int64_t>(std::count(fileContent.begin(), fileContent.end(), '\n')) + 1;
        j.field("numLines", lines).field("startLine", std::int64_t{1}).field("totalLines", lines);
        j.endObject().endObject();
    } else if (call.tool == Tool::bash && !isError) {
        j.key("toolUseResult").beginObject().field("stdout", scratch_).field("stderr", "");
        j.field("interrupted", false).field("isImage", false).endObject();
    }
    j.endObject();
    emit();
    // Counts four bytes as one token, so 4000 bytes add 1000. An image leaves scratch_ empty and
    // adds a flat 1600 instead. contextTokens() includes this sum.
    conversationTokens_ +=
        static_cast<std::int64_t>(scratch_.size() / 4) + (nestedImage ? 1600 : 0);
}

// Writes the child's whole transcript before returning. The child draws from the same random
// source and adds to the same stats as the parent, so the point at which this is called affects
// everything generated afterwards.
void ChatWriter::runSubagent(const ToolCall& call) {
    // The folder is named after the session, which puts it beside the main chat's own file, named
    // sessionId.jsonl in the project folder.
    std::filesystem::path folder = project_.folder / plan_.sessionId / "subagents";
    // A few agents sit one level deeper, which discovery has to walk into.
    if (rng_.chance(0.1)) folder /= makeHex(rng_, 6);
    std::filesystem::create_directories(folder);
    ChatPlan sub;
    sub.sessionId = plan_.sessionId;
    // Kept in proportion to the chat, so that small histories come out near their size.
    sub.budgetBytes = std::min(static_cast<std::uint64_t>(rng_.logUniform(10000, 800000)),
                               std::max<std::uint64_t>(10000, plan_.budgetBytes / 4));
    sub.startMs = nowMs_ + rng_.between(300, 2000);
    // Comes to 50% kHaiku, 30% kSonnet (0.5 * 0.6) and 20% the parent's current model. The
    // string_view gives both arms of the choice one type; sub.model then holds its own copy.
    sub.model = rng_.chance(0.5) ? kHaiku : (rng_.chance(0.6) ? kSonnet : std::string_view(model_));
    // A non-empty agentId is what makes sidechain() true in the child.
    sub.agentId = makeHex(rng_, 8);
    sub.firstPrompt = call.prompt;
    ChatWriter child(world_, project_, std::move(sub),
                     folder / ("agent-" + makeHex(rng_, 8) + ".jsonl"));
    // The parent waits for the child, so its clock jumps to the child's last line. The max keeps
    // it from ever running backwards.
    nowMs_ = std::max(nowMs_, child.write());
    ++world_.stats.subagentFiles;
}

}  // namespace tolvin::bench
