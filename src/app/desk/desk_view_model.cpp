/*
 * Holds the desk's list state and hands it to the view through onChange. Feeds, names, the sort
 * order and hidden chats are the inputs; row lists are built from them lazily and kept until an
 * input changes. A setter therefore has to change the input, drop the affected caches and only
 * then publish, because the listener may read the rows at once. Preferences, hidden chats and
 * titles are written to disk after publishing, so the screen doesn't wait for the file.
 */
#include "app/desk/desk_view_model.h"

#include <algorithm>
#include <exception>

#include "app/desk/desk_hidden_store.h"
#include "app/desk/desk_pane_layout.h"
#include "app/desk/desk_rows.h"
#include "base/log/failure_log.h"
#include "base/text/text.h"
#include "feed/feed_time.h"

namespace tolvin::desk {
namespace {

// One log for the whole process, created at first use, so failures and later successes from every
// view model meet in the same place.
FailureLog& renameFailures() {
    static FailureLog failures("chat title not saved");
    return failures;
}

}  // namespace

std::optional<CloseoutZember::CloudPin> cloudPinFromDefaults(const UserDefaults& defaults) {
    const auto mode = shellapp::CloudPinPreference::load(defaults);
    if (!mode) return std::nullopt;
    return shellapp::zemberPin(*mode);
}

// An empty result makes finishNowWithHaiku return without starting a run.
std::optional<std::string> modelName(std::optional<CloseoutZember::CloudPin> pin) {
    const auto model = CloseoutZember::firstModel(pin);
    if (!model) return std::nullopt;
    return std::string(caseName(*model));
}

// A missing or unrecognised stored sort falls back to recency, and missing folds start closed.
// Nothing is selected until the first update picks a chat.
DeskViewModel::DeskViewModel(DeskViewModelDependencies dependencies) : d_(std::move(dependencies)) {
    const UserDefaults& desk = d_.sortPreferenceDefaults;
    if (const auto sort = desk.string(DeskDefaultsKeys::kSort)) {
        sortOption_ = sortOptionFromRawValue(*sort).value_or(DeskSortOption::recency);
    }
    workerFoldExpanded_ = desk.boolean(DeskDefaultsKeys::kWorkerFoldExpanded).value_or(false);
    listPaneWidth_ = DeskListWidthPreference::load(desk);
    hiddenSessionIds_ = DeskHiddenStore::load(d_.hiddenStorePath);
    hiddenGroupExpanded_ = desk.boolean(DeskDefaultsKeys::kHiddenGroupExpanded).value_or(false);
}

// Results still queued for the main thread hold a weak pointer to this flag and check it before
// touching the view model. The flag is cleared here because alive_ itself outlives the members
// declared below it.
DeskViewModel::~DeskViewModel() {
    *alive_ = false;
}

void DeskViewModel::publish() const {
    if (onChange) onChange();
}

// The returned reference holds only until rowsChanged drops the cache, so callers shouldn't keep
// it across a change of feed, names or sort.
const std::vector<DeskRow>& DeskViewModel::rows() const {
    if (!rows_) rows_ = DeskRows::sorted(DeskRows::build(feed_, names_), sortOption_);
    return *rows_;
}

const std::vector<DeskRow>& DeskViewModel::feedOrderRows() const {
    if (!feedOrderRows_) feedOrderRows_ = DeskRows::build(feed_, {});
    return *feedOrderRows_;
}

// The visible and hidden lists are copies filtered from rows(), so they must go whenever the rows
// do.
void DeskViewModel::rowsChanged() {
    rows_.reset();
    feedOrderRows_.reset();
    hiddenChanged();
}

// Hiding only moves chats between the two filtered lists; the sorted rows stay, which saves a new
// sort.
void DeskViewModel::hiddenChanged() {
    visibleRows_.reset();
    hiddenRows_.reset();
}

const std::vector<DeskRow>& DeskViewModel::visibleRows() const {
    if (!visibleRows_) {
        visibleRows_.emplace();
        for (const DeskRow& row : rows()) {
            if (!isHidden(row.sessionId)) visibleRows_->push_back(row);
        }
    }
    return *visibleRows_;
}

const std::vector<DeskRow>& DeskViewModel::hiddenRows() const {
    if (!hiddenRows_) {
        hiddenRows_.emplace();
        for (const DeskRow& row : rows()) {
            if (isHidden(row.sessionId)) hiddenRows_->push_back(row);
        }
    }
    return *hiddenRows_;
}

// Searches hidden rows too, so a selected chat that gets hidden still has its row. A selected id
// that isn't listed gives nothing.
std::optional<DeskRow> DeskViewModel::selectedRow() const {
    if (!selectedSessionId_) return std::nullopt;
    for (const DeskRow& row : rows()) {
        if (row.sessionId == *selectedSessionId_) return row;
    }
    return std::nullopt;
}

void DeskViewModel::update(const std::optional<Feed>& feed,
                           std::optional<std::string> projectsRootProblem) {
    projectsRootProblem_ = std::move(projectsRootProblem);
    // The rows do not read the feed's time: a feed that changed nothing else keeps them.
    const bool onlyItsTime = feed_ && feed && takeTimeIfOnlyItDiffers(*feed_, *feed);
    // With no feed before and none now there is nothing to rebuild.
    if (!onlyItsTime && (feed_ || feed)) {
        feed_ = feed;
        rowsChanged();
    }
    // Feed order and no names: the default selection depends on neither sort nor titles.
    const std::vector<DeskRow>& current = feedOrderRows();
    clearStaleOutcomes(current);
    // Hidden chats count as listed here, so hiding the selected chat doesn't move the selection at
    // the next feed.
    const bool selectionListed =
        selectedSessionId_ &&
        std::any_of(current.begin(), current.end(),
                    [this](const DeskRow& row) { return row.sessionId == *selectedSessionId_; });
    if (!selectionListed) {
        // Picks the first unhidden chat whose light is act, or else the first unhidden chat. With
        // A hidden, B quiet and C on act, the result is C; were C quiet too, it would be B. If all
        // are hidden, nothing is selected.
        std::optional<std::string> fallback;
        for (const DeskRow& row : current) {
            if (isHidden(row.sessionId)) continue;
            if (!fallback) fallback = row.sessionId;
            if (row.light == DeskRowLight::act) {
                fallback = row.sessionId;
                break;
            }
        }
        selectedSessionId_ = fallback;
    }
    publish();
}

void DeskViewModel::updateNames(NamesStore::Names names) {
    if (names == names_) return;
    names_ = std::move(names);
    rowsChanged();
    publish();
}

void DeskViewModel::select(std::optional<std::string> sessionId) {
    selectedSessionId_ = std::move(sessionId);
    publish();
}

// Drops a finish's outcome once the feed shows that the chat's prompt has moved on since that
// finish.
void DeskViewModel::clearStaleOutcomes(const std::vector<DeskRow>& currentRows) {
    // Ids are collected first because dropOutcome erases from the map this loop walks.
    std::vector<std::string> stale;
    for (const auto& entry : lastValveOutcome_) {
        const std::string& sessionId = entry.first;
        const auto row = std::find_if(currentRows.begin(), currentRows.end(),
                                      [&](const DeskRow& r) { return r.sessionId == sessionId; });
        if (row == currentRows.end()) continue;  // left the feed: kept
        switch (row->promptState.kind) {
            case DeskPromptDisplay::Kind::ready:
                stale.push_back(sessionId);
                break;
            case DeskPromptDisplay::Kind::absent:
            case DeskPromptDisplay::Kind::quiet:
                break;
            case DeskPromptDisplay::Kind::warming: {
                // Falling progress means a new warming has begun. With a baseline of 60 percent, a
                // row at 40 drops the outcome, while 60 or 80 keeps it. A baseline that wasn't
                // warming, or none at all, also drops it.
                const auto baseline = outcomePromptBaseline_.find(sessionId);
                if (baseline == outcomePromptBaseline_.end() || !baseline->second.isWarming() ||
                    row->promptState.percent < baseline->second.percent) {
                    stale.push_back(sessionId);
                }
                break;
            }
        }
    }
    for (const auto& sessionId : stale) dropOutcome(sessionId);
}

// These four maps describe one finish, so they are cleared together; a leftover estimate or
// baseline would otherwise outlive its outcome.
void DeskViewModel::dropOutcome(const std::string& sessionId) {
    lastValveOutcome_.erase(sessionId);
    lastValveOfferEstimateUSD_.erase(sessionId);
    lastValveOfferEstimateTokens_.erase(sessionId);
    outcomePromptBaseline_.erase(sessionId);
}

void DeskViewModel::writeDefault(const char* key, const json::Json& value) const {
    try {
        d_.sortPreferenceDefaults.set(key, value);
    } catch (const std::exception&) {
        // The preference holds for this run; the next change tries the file again.
    }
}

void DeskViewModel::setSortOption(DeskSortOption option) {
    sortOption_ = option;
    rowsChanged();
    publish();
    // Stored as the raw value that the constructor reads back through sortOptionFromRawValue.
    writeDefault(DeskDefaultsKeys::kSort, std::string(rawValue(option)));
}

void DeskViewModel::setWorkerFoldExpanded(bool expanded) {
    workerFoldExpanded_ = expanded;
    publish();
    writeDefault(DeskDefaultsKeys::kWorkerFoldExpanded, expanded);
}

void DeskViewModel::setHiddenGroupExpanded(bool expanded) {
    hiddenGroupExpanded_ = expanded;
    publish();
    writeDefault(DeskDefaultsKeys::kHiddenGroupExpanded, expanded);
}

void DeskViewModel::setListPaneWidth(double width) {
    listPaneWidth_ = width;
    publish();
    writeDefault(DeskDefaultsKeys::kListWidth, width);
}

bool DeskViewModel::isHidden(const std::string& sessionId) const {
    return hiddenSessionIds_.contains(sessionId);
}

void DeskViewModel::rewriteHiddenFileIfChanged() {
    DeskHiddenStore::writeIfChanged(hiddenSessionIds_, d_.nowProvider(), d_.hiddenStorePath);
}

void DeskViewModel::hideSession(const std::string& sessionId) {
    // A chat already hidden causes no redraw and no file write.
    if (!hiddenSessionIds_.insert(sessionId).second) return;
    hiddenChanged();
    publish();
    rewriteHiddenFileIfChanged();
}

void DeskViewModel::unhideSession(const std::string& sessionId) {
    if (hiddenSessionIds_.erase(sessionId) == 0) return;
    hiddenChanged();
    publish();
    rewriteHiddenFileIfChanged();
}

// Surrounding whitespace is trimmed, and a title with nothing left is ignored, so a rename can't
// blank a chat's name.
void DeskViewModel::renameSession(const std::string& sessionId, const std::string& title) {
    const std::string trimmed(text::trimWhitespaceAndNewlines(title));
    if (trimmed.empty()) return;
    const double now = d_.nowProvider();
    const NamesStore::Entry entry{trimmed, NamesStore::customSource};
    // Changed in memory before the write, so the new title shows even if saving fails. It lasts
    // until updateNames brings a set of names without it.
    names_[sessionId] = entry;
    rowsChanged();
    publish();
    try {
        NamesStore::writeEntry(sessionId, entry, now, d_.namesPath);
        renameFailures().succeeded();
    } catch (const std::exception& error) {
        // The desk shows the new title; the file keeps the old one.
        renameFailures().failed(error);
    }
}

// Loaded at each call, with nothing cached here. finishNowWithHaiku takes the pin once, so the
// model name it shows and the pin it hands to the valve agree.
std::optional<CloseoutZember::CloudPin> DeskViewModel::currentPin() const {
    return cloudPinFromDefaults(d_.defaults);
}

}  // namespace tolvin::desk
