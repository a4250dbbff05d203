#include "daemon/windows/authority_reading.h"

#include <cmath>
#include <filesystem>

#include "base/places/app_paths.h"
#include "base/files/atomic_file.h"
#include "base/files/file_version_memo.h"
#include "base/json/json_doc.h"
#include "base/numbers/saturating.h"
#include "base/files/outside_document.h"

namespace tolvin {

namespace AuthorityLastStore {

std::string defaultPath() {
    return (std::filesystem::path(AppPaths::applicationFolder()) / "authority-last.json").string();
}

namespace {

std::optional<Persisted> decodeFile(const std::string& path) {
    const std::optional<std::string> text = readOutsideDocument(RealFileSystem::shared(), path);
    if (!text) return std::nullopt;
    try {
        const json::Json document = json::parse(*text);
        if (!document.is_object()) return std::nullopt;
        return Persisted{json::requireInt(document, "t"), json::requireDouble(document, "fh"),
                         json::requireDouble(document, "sd")};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Persisted> load(const std::string& path) {
    // Asked at every feed assembly; read again only once the file changed.
    static FileVersionMemo<std::optional<Persisted>> memo;
    return memo.get(path, [&] { return decodeFile(path); });
}

void save(const Persisted& record, const std::string& path) {
    const json::Json document = {{"t", record.t}, {"fh", record.fh}, {"sd", record.sd}};
    writeFileAtomically(path, json::encode(document, false), 0600);
}

}  // namespace AuthorityLastStore

namespace AuthorityReadingSource {
namespace {

// Seconds to whole milliseconds, halves away from zero. An instant too large for 64 bits
// gives nothing, and such a reading is shown but not stored.
std::optional<std::int64_t> millisecondsOf(double seconds) {
    return checkedInt64(std::round(seconds * 1000.0));
}

// The pair's instant: both windows of a sample share it, and one is always there.
double sampledAt(const PlanUsageHistory::ReadingPair& pair) {
    return pair.session ? pair.session->sampledAt : pair.week ? pair.week->sampledAt : 0;
}

// When the service gave the pair's reading: a status-line run may write an older answer again
// later, so the sample's own instant says it only where the answer's is not named.
double answeredAt(const PlanUsageHistory::ReadingPair& pair) {
    return pair.answeredAt.value_or(sampledAt(pair));
}

}  // namespace

std::optional<PlanUsageHistory::ReadingPair> latest(const std::string& sourcePath,
                                                    const std::string& storePath) {
    return fromHistory(PlanUsageHistory::latest(sourcePath), storePath);
}

std::optional<PlanUsageHistory::ReadingPair> newer(
    const std::optional<PlanUsageHistory::ReadingPair>& first,
    const std::optional<PlanUsageHistory::ReadingPair>& second, double now) {
    if (!first) return second;
    if (!second) return first;
    const double firstAt = answeredAt(*first);
    const double secondAt = answeredAt(*second);
    const bool firstAhead = firstAt > now;
    if (firstAhead != (secondAt > now)) return firstAhead ? second : first;
    return secondAt > firstAt ? second : first;
}

std::optional<PlanUsageHistory::ReadingPair> fromHistory(
    const std::optional<PlanUsageHistory::ReadingPair>& history, const std::string& storePath) {
    if (const auto& pair = history) {
        const auto t = millisecondsOf(sampledAt(*pair));
        const auto stored = AuthorityLastStore::load(storePath);
        // The store keeps both windows; a reading of one is shown but not stored.
        if (t && pair->session && pair->week && (!stored || stored->t < *t)) {
            try {
                AuthorityLastStore::save({*t, pair->session->value, pair->week->value}, storePath);
            } catch (const std::exception&) {
                // Retried at the next call that still sees a newer reading.
            }
        }
        return pair;
    }
    const auto stored = AuthorityLastStore::load(storePath);
    if (!stored) return std::nullopt;
    const double at = static_cast<double>(stored->t) / 1000.0;
    return PlanUsageHistory::ReadingPair{PlanUsageHistory::Reading{stored->fh, at},
                                         PlanUsageHistory::Reading{stored->sd, at}};
}

}  // namespace AuthorityReadingSource

}  // namespace tolvin
