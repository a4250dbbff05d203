#include "closeout/cloud/cost_from_transcript.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/time/iso8601.h"
#include "base/json/json_strict.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "base/files/whole_file.h"
#include "closeout/cloud/cost_raw_line.h"
#include "closeout/cloud/diagnostic_text.h"
#include "closeout/cloud/pricing_mirror.h"

namespace tolvin::CostFromTranscript {
namespace {

constexpr double kPerMillion = 1'000'000.0;

bool hasAnyTokenField(const RawUsage& usage) {
    bool creationFields =
        usage.cache_creation && (usage.cache_creation->ephemeral_5m_input_tokens ||
                                 usage.cache_creation->ephemeral_1h_input_tokens);
    return usage.input_tokens || usage.output_tokens || usage.cache_read_input_tokens ||
           usage.cache_creation_input_tokens || creationFields;
}

PricedTurn turnOf(const RawLine& line, const RawUsage& usage) {
    std::int64_t write5m = 0;
    std::int64_t write1h = 0;
    if (usage.cache_creation) {
        // The split, when given, replaces the single total.
        write5m = usage.cache_creation->ephemeral_5m_input_tokens.value_or(0);
        write1h = usage.cache_creation->ephemeral_1h_input_tokens.value_or(0);
    } else {
        write5m = usage.cache_creation_input_tokens.value_or(0);
    }
    PricedTurn turn;
    turn.model = line.message->model.value_or("");
    turn.inputTokens = usage.input_tokens.value_or(0);
    turn.outputTokens = usage.output_tokens.value_or(0);
    turn.cacheReadTokens = usage.cache_read_input_tokens.value_or(0);
    turn.cacheWriteTokens = addSaturating(write5m, write1h);
    turn.cacheWrite5mTokens = write5m;
    turn.cacheWrite1hTokens = write1h;
    return turn;
}

bool billedNothing(const PricedTurn& turn) {
    return turn.inputTokens == 0 && turn.outputTokens == 0 && turn.cacheReadTokens == 0 &&
           turn.cacheWrite5mTokens.value_or(0) == 0 && turn.cacheWrite1hTokens.value_or(0) == 0;
}

double costOf(const PricedTurn& turn, const PricingRateMirror& rate) {
    return static_cast<double>(turn.inputTokens) * rate.input / kPerMillion +
           static_cast<double>(turn.outputTokens) * rate.output / kPerMillion +
           static_cast<double>(turn.cacheReadTokens) * rate.cacheRead / kPerMillion +
           static_cast<double>(turn.cacheWrite5mTokens.value_or(0)) * rate.write5m / kPerMillion +
           static_cast<double>(turn.cacheWrite1hTokens.value_or(0)) * rate.write1h / kPerMillion;
}

// Every piece between line feeds, trimmed of spaces and tabs, that decodes as a line.
template <typename Visit>
void forEachDecodedLine(std::string_view text, Visit visit) {
    simdjson::dom::parser parser = json::makeParser();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text::trimSpacesAndTabs(text.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        if (std::optional<RawLine> line = decodeLine(parser, piece)) visit(*line);
    }
}

class TurnCollector {
  public:
    void add(const RawLine& line) {
        span_.note(line.timestamp);
        if (line.type != "assistant" || !line.message || !line.message->usage) return;
        const RawUsage& usage = *line.message->usage;
        if (!hasAnyTokenField(usage)) return;
        PricedTurn turn = turnOf(line, usage);

        if (!line.requestId || line.requestId->empty()) {
            turns_.push_back(std::move(turn));
            return;
        }
        turn.requestId = line.requestId;
        auto [position, isNew] = positions_.try_emplace(*line.requestId, turns_.size());
        if (isNew) {
            turns_.push_back(std::move(turn));
        } else {
            turn.model = std::move(turns_[position->second].model);
            turns_[position->second] = std::move(turn);
        }
    }

    std::vector<PricedTurn>& turns() { return turns_; }
    double wallSeconds() const { return span_.seconds(); }

  private:
    std::vector<PricedTurn> turns_;
    std::unordered_map<std::string, std::size_t> positions_;
    InstantSpan span_;
};

}  // namespace

void InstantSpan::note(const std::optional<std::string>& timestamp) {
    if (!timestamp || timestamp->empty()) return;
    std::optional<double> instant = iso8601::parse(*timestamp);
    if (!instant) return;
    if (!earliest || *instant < *earliest) earliest = instant;
    if (!latest || *instant > *latest) latest = instant;
}

double InstantSpan::seconds() const {
    if (!earliest || !latest) return 0;
    double span = *latest - *earliest;
    return span > 0 ? span : 0;
}

InstantSpan instantSpan(std::string_view text) {
    InstantSpan span;
    forEachDecodedLine(text, [&span](const RawLine& line) { span.note(line.timestamp); });
    return span;
}

std::variant<std::string, PricingFailure> readTranscript(const std::string& transcriptPath) {
    std::optional<std::string> bytes = readWholeFile(transcriptPath);
    if (!bytes || !text::isValidUtf8(*bytes)) return TranscriptUnreadable{transcriptPath};
    return std::move(*bytes);
}

std::string describe(const PricingFailure& failure) {
    struct Describer {
        std::string operator()(const TranscriptUnreadable& f) const {
            return "transcriptUnreadable(" + DiagnosticText::debugQuoted(f.path) + ")";
        }
        std::string operator()(const NoAssistantUsage& f) const {
            return "noAssistantUsage(" + DiagnosticText::debugQuoted(f.path) + ")";
        }
        std::string operator()(const UnknownModel& f) const {
            return fmt::format("unknownModel({}, turn {})", DiagnosticText::debugQuoted(f.model),
                               f.turnIndex);
        }
    };
    return std::visit(Describer{}, failure);
}

std::variant<PricedRun, PricingFailure> compute(const std::string& transcriptPath,
                                                const FileSystem& /*fm*/) {
    std::variant<std::string, PricingFailure> text = readTranscript(transcriptPath);
    if (auto* failure = std::get_if<PricingFailure>(&text)) return std::move(*failure);
    return computeFromText(std::get<std::string>(text), transcriptPath);
}

std::variant<PricedRun, PricingFailure> computeFromText(std::string_view text,
                                                        const std::string& transcriptPath) {
    TurnCollector collector;
    forEachDecodedLine(text, [&collector](const RawLine& line) { collector.add(line); });
    std::vector<PricedTurn>& turns = collector.turns();
    // A request that billed nothing costs nothing at any rate. The tool writes one such line
    // itself when a request fails (model "<synthetic>"): it has no price row, and is left out
    // rather than failing the run whose earlier requests were billed.
    std::erase_if(turns, [](const PricedTurn& turn) {
        return billedNothing(turn) && !PricingMirror::match(turn.model);
    });
    if (turns.empty()) return NoAssistantUsage{transcriptPath};

    PricedRun run;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const PricedTurn& turn = turns[i];
        std::optional<PricingMirror::Match> match = PricingMirror::match(turn.model);
        if (!match) return UnknownModel{turn.model, static_cast<std::int64_t>(i)};
        run.totalInputTokens = addSaturating(run.totalInputTokens, turn.inputTokens);
        run.totalOutputTokens = addSaturating(run.totalOutputTokens, turn.outputTokens);
        run.totalCacheReadTokens = addSaturating(run.totalCacheReadTokens, turn.cacheReadTokens);
        run.totalCacheWriteTokens = addSaturating(run.totalCacheWriteTokens, turn.cacheWriteTokens);
        run.totalCacheWrite5mTokens =
            addSaturating(run.totalCacheWrite5mTokens, turn.cacheWrite5mTokens.value_or(0));
        run.totalCacheWrite1hTokens =
            addSaturating(run.totalCacheWrite1hTokens, turn.cacheWrite1hTokens.value_or(0));
        run.totalUSD += costOf(turn, match->rate);
    }
    // Each line without a request id is a turn of its own, and only those turns lack one.
    run.linesWithoutRequestId = std::count_if(
        turns.begin(), turns.end(), [](const PricedTurn& t) { return !t.requestId.has_value(); });
    run.turns = std::move(turns);
    run.wallSeconds = collector.wallSeconds();
    return run;
}

}  // namespace tolvin::CostFromTranscript
