#include "daemon/window_scan.h"

#include <string_view>
#include <unordered_set>

#include "base/saturating.h"
#include "base/text.h"
#include "daemon/daemon_raw_line.h"
#include "daemon/iso8601_text.h"
#include "daemon/limit_event_clustering.h"
#include "daemon/reset_phrase_parser.h"
#include "daemon/session_discovery.h"
#include "daemon/tail_reader.h"
#include "daemon/today_share.h"
#include "daemon/wall_learner.h"
#include "daemon/window_shape.h"

namespace tolvin::WindowScan {
namespace {

constexpr double kLimitClusterGapSeconds = 120;

// The needles are ASCII, so folding ASCII letters of the haystack finds them in any case.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view lowerNeedle) {
    for (std::size_t i = 0; i + lowerNeedle.size() <= haystack.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < lowerNeedle.size() && match; ++k) {
            char c = haystack[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == lowerNeedle[k];
        }
        if (match) return i;
    }
    return std::string_view::npos;
}

std::optional<LimitEvent> limitEventOf(const DaemonRawLine& line, double instant) {
    if (!line.message || !line.message->content) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& block : *line.message->content) {
        if (!block.text) continue;
        if (!first) joined += ' ';
        joined += *block.text;
        first = false;
    }
    LimitEvent event{instant, findIgnoringCase(joined, "session limit") != std::string::npos,
                     findIgnoringCase(joined, "weekly") != std::string::npos, std::nullopt};
    if (!event.isSessionShape && !event.isWeeklyShape) return std::nullopt;
    if (const std::size_t at = findIgnoringCase(joined, "resets"); at != std::string::npos) {
        event.resetsPhrase =
            std::string(text::trimWhitespaceAndNewlines(std::string_view(joined).substr(at)));
    }
    return event;
}

struct TurnValues {
    double instant = 0;
    std::string model;
    std::int64_t input = 0, output = 0, cacheRead = 0, write5m = 0, write1h = 0;
};

TurnValues turnValuesOf(const DaemonRawLine& line, double instant) {
    TurnValues turn{instant};
    if (!line.message) return turn;
    turn.model = std::string(line.message->model.value_or(""));
    if (!line.message->usage) return turn;
    const DaemonRawUsage& usage = *line.message->usage;
    turn.input = usage.input_tokens.value_or(0);
    turn.output = usage.output_tokens.value_or(0);
    turn.cacheRead = usage.cache_read_input_tokens.value_or(0);
    if (usage.cache_creation) {
        turn.write5m = usage.cache_creation->ephemeral_5m_input_tokens.value_or(0);
        turn.write1h = usage.cache_creation->ephemeral_1h_input_tokens.value_or(0);
    } else {
        turn.write5m = usage.cache_creation_input_tokens.value_or(0);
    }
    return turn;
}

BurnEvent burnEventOf(const TurnValues& turn, const PricingTable& pricing) {
    const PricingRate rate = resolveRate(turn.model, pricing).rate;
    const auto d = [](std::int64_t n) { return static_cast<double>(n); };
    const double cost = (d(turn.input) * rate.input + d(turn.output) * rate.output +
                         d(turn.cacheRead) * rate.cacheRead + d(turn.write5m) * rate.write5m +
                         d(turn.write1h) * rate.write1h) /
                        1'000'000;
    // A damaged transcript may carry counts whose sum overflows; clamp rather than wrap.
    std::int64_t tokens = 0;
    for (std::int64_t n : {turn.input, turn.cacheRead, turn.write5m, turn.write1h, turn.output}) {
        tokens = addSaturating(tokens, n);
    }
    return {turn.instant, cost, TodayShare::modelFamily(turn.model) == "fable", tokens};
}

// One file's request grouping: a request's lines collapse into one turn (the last line wins),
// and a request already counted — in this file or an earlier one — is ignored.
class TurnGrouper {
  public:
    TurnGrouper(std::unordered_set<std::string>& seen, const PricingTable& pricing,
                std::vector<BurnEvent>& out)
        : seen_(seen), pricing_(pricing), out_(out) {}

    void add(std::string_view requestId, TurnValues turn) {
        if (requestId.empty()) {
            close();
            out_.push_back(burnEventOf(turn, pricing_));
            pendingId_.reset();
            duplicate_ = false;
            return;
        }
        if (pendingId_ && *pendingId_ == requestId) {
            if (!duplicate_) pending_ = std::move(turn);
            return;
        }
        close();
        pendingId_ = std::string(requestId);
        duplicate_ = !seen_.insert(*pendingId_).second;
        if (!duplicate_) pending_ = std::move(turn);
    }

    void close() {
        if (pending_ && !duplicate_) out_.push_back(burnEventOf(*pending_, pricing_));
        pending_.reset();
    }

    // Each file starts without a pending request, so a request that spans two files is
    // counted only in the first.
    void endFile() {
        close();
        pendingId_.reset();
        duplicate_ = false;
    }

  private:
    std::unordered_set<std::string>& seen_;
    const PricingTable& pricing_;
    std::vector<BurnEvent>& out_;
    std::optional<std::string> pendingId_;
    std::optional<TurnValues> pending_;
    bool duplicate_ = false;
};

void scanFile(const std::string& path, DaemonRawLineDecoder& decoder, TurnGrouper& grouper,
              Result& result) {
    auto reader = TailReader::open(path, 0, TailReader::kChunkSize);
    if (!reader) return;
    const std::vector<std::string> lines = reader->readAvailableLines();
    reader->close();
    for (const std::string& raw : lines) {
        const std::string_view trimmed = text::trimSpacesAndTabs(raw);
        if (trimmed.empty()) continue;
        const auto line = decoder.decode(trimmed);
        if (!line || line->type != std::string_view("assistant")) continue;
        const std::optional<double> instant = ISO8601::parse(line->timestamp);
        if (!instant) continue;
        if (line->isApiErrorMessage.value_or(false)) {
            if (auto event = limitEventOf(*line, *instant))
                result.limitEvents.push_back(std::move(*event));
        }
        grouper.add(line->requestId.value_or(""), turnValuesOf(*line, *instant));
    }
    grouper.endFile();
}

ShapeFacts shapeFacts(const Result& result, bool (*matches)(const LimitEvent&), WindowShape shape) {
    std::vector<double> instants;
    const LimitEvent* latest = nullptr;
    for (const LimitEvent& event : result.limitEvents) {
        if (!matches(event)) continue;
        instants.push_back(event.timestamp);
        if (!latest || event.timestamp > latest->timestamp) latest = &event;
    }
    std::vector<CutoffObservation> observations;
    for (double start : LimitEventClustering::cluster(instants, kLimitClusterGapSeconds)) {
        observations.push_back(WallLearner::measure(result.events, start, shape));
    }
    ShapeFacts facts;
    facts.wall = WallLearner::learn(observations);
    if (latest && latest->resetsPhrase) {
        facts.latestResetPhrase = latest->resetsPhrase;
        facts.latestResetInstant =
            ResetPhraseParser::parse(*latest->resetsPhrase, latest->timestamp);
    }
    return facts;
}

}  // namespace

Result scan(const std::string& root, const PricingTable& pricing, const FileSystem& fs) {
    Result result;
    DaemonRawLineDecoder decoder;
    std::unordered_set<std::string> seenRequestIds;
    TurnGrouper grouper(seenRequestIds, pricing, result.events);
    for (const DaemonFile& file : SessionDiscovery::discoverFiles(root, fs)) {
        scanFile(file.path, decoder, grouper, result);
    }
    return result;
}

Walls walls(const Result& result) {
    const auto session = [](const LimitEvent& e) { return e.isSessionShape; };
    const auto weekly = [](const LimitEvent& e) { return e.isWeeklyShape; };
    return {shapeFacts(result, session, WindowShape::session),
            shapeFacts(result, weekly, WindowShape::week),
            shapeFacts(result, weekly, WindowShape::weekTopModel)};
}

}  // namespace tolvin::WindowScan
