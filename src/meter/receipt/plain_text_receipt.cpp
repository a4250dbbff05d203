#include "meter/receipt/plain_text_receipt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text/text.h"

namespace tolvin {
namespace {

constexpr std::size_t kWidth = 42;
constexpr std::size_t kShownDetailLines = 3;
constexpr std::size_t kShownTopSessions = 5;
constexpr std::size_t kShownSessionIdLength = 8;

// Lengths are user-perceived characters, so a label with accents or emoji lines up like ASCII.
std::string center(std::string_view text, std::size_t width) {
    const std::size_t length = text::graphemeCount(text);
    if (length >= width) return std::string(text);
    const std::size_t spare = width - length;
    const std::size_t before = spare / 2;
    return std::string(before, ' ') + std::string(text) + std::string(spare - before, ' ');
}

// A dot leader: the label is cut so that at least one dot always separates it from the value.
// Both are made safe to show before they are measured, so a replaced character takes one
// column like any other.
std::string row(std::string_view rawLabel, std::string_view rawValue, std::size_t width) {
    const std::string label = text::replaceControls(rawLabel);
    const std::string value = text::replaceControls(rawValue);
    const std::size_t valueLength = text::graphemeCount(value);
    const std::size_t labelRoom = valueLength + 1 < width ? width - valueLength - 1 : 0;
    std::string_view shown = label;
    std::size_t labelLength = text::graphemeCount(label);
    if (labelLength > labelRoom) {
        shown = text::graphemePrefix(label, labelRoom);
        labelLength = labelRoom;
    }
    const std::size_t used = labelLength + valueLength;
    const std::size_t dots = used < width ? std::max<std::size_t>(width - used, 1) : 1;
    return std::string(shown) + std::string(dots, '.') + std::string(value);
}

std::string money(double usd) {
    return fmt::format("${:.2f}", usd);
}
std::string percent(double value) {
    return fmt::format("{:.2f}", value);
}

// Model names, projects, session ids and timestamps come from the transcripts: every line
// shows their control and bidirectional formatting characters as U+FFFD, so a transcript can
// neither forge a line of the receipt nor drive the terminal it is printed on.
class Lines {
  public:
    void add(std::string_view line) { lines_.push_back(text::replaceControls(line)); }
    void empty() { lines_.emplace_back(); }
    void moneyRow(std::string_view label, double usd) { add(row(label, money(usd), kWidth)); }
    void intRow(std::string_view label, std::int64_t value) {
        add(row(label, fmt::format("{}", value), kWidth));
    }

    std::string joined() const {
        std::string text;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (i > 0) text += '\n';
            text += lines_[i];
        }
        return text;
    }

  private:
    std::vector<std::string> lines_;
};

template <typename Key>
void categoryBlock(Lines& out, const ReceiptCategory<Key>& category) {
    out.moneyRow(category.label, category.usd);
    const auto& details = category.detail_lines;
    for (std::size_t i = 0; i < details.size() && i < kShownDetailLines; ++i) {
        out.moneyRow("  " + details[i].text, details[i].usd);
    }
    if (details.size() > kShownDetailLines) {
        out.add(fmt::format("  + {} more", details.size() - kShownDetailLines));
    }
}

void totalsSection(Lines& out, const ReceiptTotals& totals) {
    out.add("TOTALS");
    out.intRow("Turns", totals.turns);
    out.intRow("Sessions", totals.sessions);
    out.intRow("Projects", totals.projects);
    out.moneyRow("Spent", totals.spent_usd);
    out.intRow("Input tokens", totals.tokens.input);
    out.intRow("Output tokens", totals.tokens.output);
    out.intRow("Cache read tokens", totals.tokens.cache_read);
    out.intRow("Cache write tokens", totals.tokens.cache_write);
    out.empty();
}

void byModelSection(Lines& out, const std::vector<ReceiptByModel>& byModel) {
    out.add("SPEND BY MODEL");
    if (byModel.empty()) out.add("  none");
    for (const auto& entry : byModel) out.moneyRow(entry.model, entry.spent_usd);
    out.empty();
}

void wasteSection(Lines& out, const ReceiptWaste& waste) {
    out.add("WASTE, ITEMIZED");
    for (const auto& category : waste.categories) categoryBlock(out, category);
    if (!waste.overlap_note.empty()) out.add("note: " + waste.overlap_note);
    out.empty();
}

void macFirstSection(Lines& out, const ReceiptMacFirst& macFirst) {
    out.add("IF YOUR COMPUTER LOOKED FIRST");
    for (const auto& category : macFirst.categories) categoryBlock(out, category);
    if (!macFirst.media_loops.loops.empty()) {
        const ReceiptMediaLoop& loop = macFirst.media_loops.loops.front();
        out.moneyRow(fmt::format("  subset: {} loop, {} img", loop.project, loop.images), loop.usd);
    }
    out.empty();
}

void diagnosticsSection(Lines& out, const Receipt& receipt) {
    const ReceiptWasteDiagnostics& d = receipt.waste.diagnostics_raw_usd;
    // Added in this order on purpose: the comparison with the capped total is strict, so the
    // raw sum must come out the same double every time.
    const double rawSum = d.overweight + d.duplicate_reads + d.oversized_dumps + d.cache_expiry +
                          d.media_reads + d.repeat_pipelines + d.downshift;
    if (receipt.waste.total_usd + receipt.mac_first.total_usd < rawSum) {
        out.moneyRow("raw estimate, all 7 (uncapped)", rawSum);
    }
    if (d.w1_composition.input_usd + d.w1_composition.cache_write_usd > 0) {
        out.add(fmt::format("  W1 split: in {} write {}", money(d.w1_composition.input_usd),
                            money(d.w1_composition.cache_write_usd)));
    }
    if (d.carried_context_read_usd > 0) {
        out.moneyRow("  carried context (cache reads)", d.carried_context_read_usd);
    }
    if (d.carried_duplicates_read_usd > 0) {
        out.moneyRow("  carried duplicates (cache reads)", d.carried_duplicates_read_usd);
    }
    if (d.carried_dumps_read_usd > 0) {
        out.moneyRow("  carried dumps (cache reads)", d.carried_dumps_read_usd);
    }
    out.empty();
}

void headlineSection(Lines& out, const Receipt& receipt) {
    out.add(std::string(kWidth, '-'));
    out.moneyRow("YOUR NUMBER", receipt.waste.total_usd + receipt.mac_first.total_usd);
    out.add("spend a machine could have avoided");
    out.add("(estimated, waste + computer-first combined)");
    out.empty();

    const ReceiptWasteDiagnostics& d = receipt.waste.diagnostics_raw_usd;
    bool wroteCounterfactual = false;
    if (d.dispatch_downshift_usd > 0) {
        out.moneyRow("counterfactual: dispatch on sonnet", d.dispatch_downshift_usd);
        out.add(fmt::format("{} dispatches, {} spend (not in the number above)",
                            d.dispatch_downshift_units, money(d.dispatch_downshift_spend_usd)));
        wroteCounterfactual = true;
    }
    if (d.whole_session_downshift_usd > 0) {
        out.moneyRow("  sessions never downshifted whole", d.whole_session_downshift_usd);
        out.add("  see dispatch_downshift_usd above");
        wroteCounterfactual = true;
    }
    if (wroteCounterfactual) out.empty();

    out.moneyRow("FAIR FRONTIER WORK", receipt.fair_usd);
    out.add("worth every cent");
    out.empty();
}

void typedShareBlock(Lines& out, const ReceiptTypedShare& t) {
    out.moneyRow("your own words", t.floor_usd);
    out.add(fmt::format("of {} spent ({}%)", money(t.base_usd), percent(t.faced_share_percent)));
    out.add(fmt::format("floor excludes {} pastes over 2k bytes;", t.paste_count));
    out.add(fmt::format("ceiling {} counts them; each", money(t.ceiling_usd)));
    out.add("word priced once, at its turn's entry rate");
    if (t.synthetic_zeroed_count >= 1) {
        out.add(fmt::format("{} messages priced at $0 (entered a synthetic turn, safe direction)",
                            t.synthetic_zeroed_count));
    }
    out.empty();
}

void switchTaxBlock(Lines& out, const ReceiptSwitchTax& s) {
    out.moneyRow("  switch tax (floor)", s.floor_usd);
    out.add(fmt::format("  {} model switches, {} sessions", s.switch_count, s.session_count));
    if (s.counterfactual_usd > 0) {
        out.moneyRow("  counting the full cache re-write", s.counterfactual_usd);
        out.add("  premium (upper counterfactual)");
    }
    out.empty();
}

void compactionBlock(Lines& out, const ReceiptAutoCompactions& a) {
    out.add("AUTO-COMPACTIONS (ESTIMATE, NEVER THE STAMP)");
    out.moneyRow("  primary estimate", a.primary_usd);
    out.moneyRow("  alternate bound", a.bound_usd);
    out.add(fmt::format("  {} events, {} involuntary, {} voluntary", a.event_count,
                        a.involuntary_count, a.voluntary_count));
    out.empty();
}

void topSessionsSection(Lines& out, const std::vector<ReceiptTopSession>& sessions) {
    if (sessions.empty()) return;
    out.add("TOP SESSIONS");
    for (std::size_t i = 0; i < sessions.size() && i < kShownTopSessions; ++i) {
        const ReceiptTopSession& s = sessions[i];
        const std::string label =
            s.project + " " + std::string(text::graphemePrefix(s.sessionId, kShownSessionIdLength));
        out.moneyRow(label, s.spent_usd);
    }
    out.empty();
}

void flagsSection(Lines& out, const ReceiptFlags& f) {
    if (!f.unknown_models.empty()) {
        out.add("Unknown models priced at opus rate:");
        for (const auto& model : f.unknown_models) out.add("  " + model);
    }
    if (f.skipped_lines >= 1)
        out.add(fmt::format("Skipped unparseable lines: {}", f.skipped_lines));
    out.add(fmt::format("Sessions: {} files, {} distinct ids", f.distinct_files,
                        f.distinct_session_ids));
    out.add(fmt::format("Turns per session: p50 {}, p95 {}, max {}", f.turns_per_session_p50,
                        f.turns_per_session_p95, f.turns_per_session_max));
    if (f.subagent_files >= 1) {
        out.add(fmt::format("Subagents: {} files, {} turns folded into parent sessions",
                            f.subagent_files, f.subagent_turns));
    }
    out.add(f.pricing_note);
}

}  // namespace

std::string renderPlainTextReceipt(const Receipt& receipt) {
    Lines out;
    out.add(std::string(kWidth, '='));
    out.add(center("TOLVIN RECEIPT", kWidth));
    out.add(std::string(kWidth, '='));
    out.add(fmt::format("Period {} to {}", receipt.period.from, receipt.period.to));
    out.add("Generated " + receipt.generated_at);
    out.empty();

    totalsSection(out, receipt.totals);
    byModelSection(out, receipt.by_model);
    wasteSection(out, receipt.waste);
    macFirstSection(out, receipt.mac_first);
    diagnosticsSection(out, receipt);
    headlineSection(out, receipt);

    if (receipt.typed_share) typedShareBlock(out, *receipt.typed_share);
    if (receipt.switch_tax && receipt.switch_tax->floor_usd > 0) {
        switchTaxBlock(out, *receipt.switch_tax);
    }
    if (receipt.auto_compactions && receipt.auto_compactions->event_count >= 1) {
        compactionBlock(out, *receipt.auto_compactions);
    }
    topSessionsSection(out, receipt.top_sessions);
    flagsSection(out, receipt.flags);
    out.add("all estimates labeled as estimates");
    out.add("nothing left your computer");
    return out.joined();
}

}  // namespace tolvin
