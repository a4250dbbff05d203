/*
 * Generates a history by writing one chat after another until the requested size is reached. Each
 * round picks a project, creating it on first use, draws a plan, and lets a ChatWriter write the
 * file and add to the shared stats, whose byte count decides whether another round follows. Random
 * choices come from generators seeded by the options, so adding, removing or moving a draw changes
 * everything generated after it.
 */
#include "synth/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "synth/chat_constants.h"
#include "synth/ids.h"

namespace tolvin::bench {
namespace {

using namespace chat;

constexpr std::int64_t kDay = 24 * kHour;
// 2026-01-05T08:30:00Z.
constexpr std::int64_t kHistoryStartMs = 1767601800000;
constexpr std::uint64_t kBytesPerProject = 12ULL << 20;

// What one chat leaves behind for a later chat of the same project to resume from.
struct Project {
    ProjectInfo info;
    std::string opening;  // opening lines of its latest main chat
    std::int64_t lastEndMs = 0;
};

Project makeProject(Rng& rng, const TextPools& pools, const std::filesystem::path& root,
                    int number) {
    static constexpr std::array<const char*, 8> kDirs = {
        "src", "src/components", "src/lib", "tests", "scripts", "docs", "include", "server"};
    static constexpr std::array<const char*, 9> kExtensions = {".ts", ".tsx", ".py", ".cpp", ".h",
                                                               ".go", ".rs",  ".md", ".json"};
    Project project;
    project.info.cwd = fmt::format("/home/dev/app-{}", number);
    project.info.folder = root / fmt::format("-home-dev-app-{}", number);
    std::filesystem::create_directories(project.info.folder);
    const auto files = rng.between(25, 80);
    for (std::int64_t i = 0; i < files; ++i) {
        project.info.files.push_back(fmt::format(
            "{}/{}/{}_{}{}", project.info.cwd, kDirs[rng.below(kDirs.size())], pools.word(rng),
            pools.word(rng), kExtensions[rng.below(kExtensions.size())]));
    }
    return project;
}

// Sizes are very uneven: 55% of chats get up to 250 KB, 35% up to 2.5 MB, and the last 10% up to
// 16 MB.
std::uint64_t chatBudget(Rng& rng) {
    const double r = rng.unit();
    if (r < 0.55) return static_cast<std::uint64_t>(rng.logUniform(4000, 250000));
    if (r < 0.9) return static_cast<std::uint64_t>(rng.logUniform(250000, 2500000));
    return static_cast<std::uint64_t>(rng.logUniform(2500000, 16000000));
}

std::string chatModel(Rng& rng) {
    const double r = rng.unit();
    if (r < 0.47) return std::string(kOpus);
    if (r < 0.85) return std::string(kSonnet);
    return std::string(kHaiku);
}

}  // namespace

HistoryResult writeSyntheticHistory(const HistoryOptions& options) {
    HistoryResult result;
    result.projectsRoot = options.out / "projects";
    const auto& root = result.projectsRoot;
    if (std::filesystem::exists(root) && !std::filesystem::is_empty(root)) {
        throw std::runtime_error(root.string() + " is not empty");
    }
    std::filesystem::create_directories(root);

    // The word pools have their own generator, so the number of draws spent on building them
    // doesn't shift the sequence used for the chats.
    Rng poolRng(options.seed ^ 0x7e57da7aULL);
    const TextPools pools(poolRng);
    Rng rng(options.seed);
    auto& stats = result.stats;
    SynthWorld world{rng, pools, stats};

    const auto projectCount =
        options.oneChat
            ? 1
            : static_cast<int>(std::clamp<std::uint64_t>(options.bytes / kBytesPerProject, 3, 400));
    // Slots stay null until a chat lands on them, so a project that is never picked gets no folder
    // and isn't counted.
    std::vector<std::unique_ptr<Project>> projects(static_cast<std::size_t>(projectCount));
    std::int64_t clockMs = kHistoryStartMs;

    while (stats.bytes < options.bytes && !(options.oneChat && stats.mainFiles == 1)) {
        // A few projects get most of the chats.
        const double u = rng.unit();
        // With 10 projects, u = 0.5 gives 0.287 * 10, so index 2: half the chats go to the first
        // three. The min keeps the index inside the list.
        const auto index =
            std::min(projectCount - 1, static_cast<int>(std::pow(u, 1.8) * projectCount));
        auto& slot = projects[static_cast<std::size_t>(index)];
        if (!slot) {
            slot = std::make_unique<Project>(makeProject(rng, pools, root, index + 1));
            ++stats.projects;
        }
        Project& project = *slot;

        ChatPlan plan;
        plan.sessionId = makeUuid(rng);
        // The draw is cut to the bytes still wanted, but never below 2000, so the last chat can
        // pass the total. The subtraction can't wrap, since the loop runs only while stats.bytes
        // is below options.bytes.
        plan.budgetBytes = options.oneChat
                               ? options.bytes
                               : std::max<std::uint64_t>(
                                     2000, std::min(chatBudget(rng), options.bytes - stats.bytes));
        plan.model = chatModel(rng);
        plan.oneHourCache = rng.chance(0.35);
        plan.recordOpening = true;
        plan.startMs = clockMs;
        // plan.resumedLines only views this string, so it has to live until write() returns. The
        // project's own copy is replaced after that.
        const std::string opening = std::move(project.opening);
        if (!opening.empty() && rng.chance(0.05)) {
            // A resumed chat: a new file that starts with the earlier chat's lines, request ids
            // and all.
            plan.resumedLines = opening;
            // A resume starts 10 minutes to 3 days after the earlier chat's last line, even when
            // the shared clock is still behind that.
            plan.startMs =
                std::max(clockMs, project.lastEndMs + rng.logUniform(10 * kMinute, 3 * kDay));
            ++stats.resumedChats;
        }
        // Built before the plan is moved into the writer, because it needs the session id.
        const auto file = project.info.folder / (plan.sessionId + ".jsonl");
        ChatWriter writer(world, project.info, std::move(plan), file);
        project.lastEndMs = writer.write();
        project.opening = writer.takeOpening();
        ++stats.mainFiles;
        // Counts from this chat's place on the clock and not from its end, so a long chat can
        // overlap the next ones.
        clockMs += rng.logUniform(2 * kMinute, 8 * kHour);
    }
    return result;
}

}  // namespace tolvin::bench
