#pragma once

// The desk's one view model: what the desk shows about the chats of the last feed (rows,
// selection, sort order, folds, list width, hidden chats, names) and the short-lived state of
// what the user starts from it (preparing a chat on this computer, finishing it with a cloud
// model, copying, reading more of a transcript). Every member belongs to the main thread.
// Blocking work (the primer, the valve, the availability check) runs through the background
// executor, and its results come back through the main-thread executor; a change of published
// state calls onChange.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desk/desk_closeout_store_read.h"
#include "app/desk/desk_outcome_display.h"
#include "app/desk/desk_row.h"
#include "app/desk/desk_row_menu.h"
#include "app/desk/desk_seams.h"
#include "app/desk/desk_transcript_reader.h"
#include "app/settings/cloud_pin_mode.h"
#include "base/files/file_system.h"
#include "base/places/user_defaults.h"
#include "daemon/money/closeout_offer_estimate.h"
#include "feed/feed.h"
#include "feed/names_store.h"

namespace tolvin::desk {

namespace DeskDefaultsKeys {
inline constexpr const char* kSort = "tolvin.desk_sort";
inline constexpr const char* kListWidth = "tolvin.desk_list_width";
inline constexpr const char* kWorkerFoldExpanded = "tolvin.desk_worker_fold_expanded";
inline constexpr const char* kHiddenGroupExpanded = "tolvin.desk_hidden_group_expanded";
// In the standard defaults, written by the settings.
inline constexpr const char* kCloudPinMode = shellapp::CloudPinPreference::kKey;
}  // namespace DeskDefaultsKeys

// The stored pin: "apple_intelligence_only", "haiku", "sonnet", "opus" or "fable"; anything
// else, or nothing, is no pin.
std::optional<CloseoutZember::CloudPin> cloudPinFromDefaults(const UserDefaults& defaults);
// "haiku" for no pin; nothing for appleIntelligenceOnly, which never starts a cloud run.
std::optional<std::string> modelName(std::optional<CloseoutZember::CloudPin> pin);

struct DeskViewModelDependencies {
    std::string transcriptRoot;
    std::string storeBase;
    std::shared_ptr<TerminalLaunching> terminalLauncher;
    std::shared_ptr<DeskPasteboardWriting> pasteboard;
    std::shared_ptr<DeskValveTriggering> valve;
    std::shared_ptr<DeskPrimerTriggering> primer;
    std::shared_ptr<DeskFileRevealing> fileReveal;
    // Blocking; asked on the background executor.
    std::function<bool()> tier1AvailabilityProvider;
    UserDefaults defaults;                // the standard defaults: the cloud pin
    UserDefaults sortPreferenceDefaults;  // the desk suite: the four desk keys
    std::function<double()> nowProvider;  // Unix seconds
    const FileSystem* fm = &RealFileSystem::shared();
    std::string hiddenStorePath;
    std::string namesPath;
    // Asked afresh at each use.
    std::function<bool()> isCashStateProvider;
    // Runs a task on the main thread later (never inline).
    DeskExecutor mainThread;
    // Runs a blocking task off the main thread.
    DeskExecutor background;
};

class DeskViewModel {
  public:
    static constexpr std::int64_t kInitialReadWindow = DeskTranscriptReader::tailBytes;
    static constexpr std::int64_t kReadEarlierStep = DeskTranscriptReader::tailBytes;
    static constexpr std::int64_t kLargestReadWindow = DeskTranscriptReader::maxReadBytes;

    explicit DeskViewModel(DeskViewModelDependencies dependencies);
    ~DeskViewModel();
    DeskViewModel(const DeskViewModel&) = delete;
    DeskViewModel& operator=(const DeskViewModel&) = delete;

    // Called after every change of published state.
    std::function<void()> onChange;

    // Published state.
    const std::optional<Feed>& feed() const { return feed_; }
    const NamesStore::Names& names() const { return names_; }
    DeskSortOption sortOption() const { return sortOption_; }
    bool workerFoldExpanded() const { return workerFoldExpanded_; }
    std::optional<double> listPaneWidth() const { return listPaneWidth_; }
    const std::optional<std::string>& selectedSessionId() const { return selectedSessionId_; }
    const std::optional<std::string>& lastCopiedSessionId() const { return lastCopiedSessionId_; }
    const std::map<std::string, CloseoutValve::Outcome>& lastValveOutcome() const {
        return lastValveOutcome_;
    }
    const std::set<std::string>& dispatchingSessionIds() const { return dispatchingSessionIds_; }
    const std::set<std::string>& preparingSessionIds() const { return preparingSessionIds_; }
    const std::map<std::string, CloseoutPrimer::Outcome>& primerOutcomes() const {
        return primerOutcomes_;
    }
    const std::set<std::string>& prepareFailedSessionIds() const {
        return prepareFailedSessionIds_;
    }
    DeskTier1Availability tier1Availability() const { return tier1Availability_; }
    const std::map<std::string, std::string>& dispatchingModelName() const {
        return dispatchingModelName_;
    }
    const std::map<std::string, std::int64_t>& readWindowBytes() const { return readWindowBytes_; }
    const std::set<std::string>& hiddenSessionIds() const { return hiddenSessionIds_; }
    bool hiddenGroupExpanded() const { return hiddenGroupExpanded_; }
    const std::map<std::string, TerminalLaunchOutcome>& freshChatOutcomes() const {
        return freshChatOutcomes_;
    }
    // Why the figures leave part of the projects out, as handed over with the last feed: the
    // transcript root cannot be read ("cannot read <root>: <cause>"), or folders and transcripts
    // inside it ("could not read 1 folder under <root> (…); the figures leave them out");
    // nothing when everything was read, or the root does not exist yet (a new user's).
    const std::optional<std::string>& projectsRootProblem() const { return projectsRootProblem_; }

    // Rows. Built once per change of feed, names, sort order or hidden chats, since a list of
    // thousands of chats is sorted by collation on every redraw otherwise. A feed that differs
    // from the last only in its time changes no row.
    const std::vector<DeskRow>& rows() const;
    const std::vector<DeskRow>& visibleRows() const;
    const std::vector<DeskRow>& hiddenRows() const;
    std::optional<DeskRow> selectedRow() const;

    // Feed, names and selection. Each feed comes with why its figures leave part of the
    // projects out when the feed was read (the application looks once for every window): the
    // engine rewrites the feed every second or two, so projects that become readable (or stop
    // being so) show at the next one.
    void update(const std::optional<Feed>& feed,
                std::optional<std::string> projectsRootProblem = std::nullopt);
    void updateNames(NamesStore::Names names);
    void select(std::optional<std::string> sessionId);

    // List preferences: published, then written to the desk defaults.
    void setSortOption(DeskSortOption option);
    void setWorkerFoldExpanded(bool expanded);
    void setHiddenGroupExpanded(bool expanded);
    void setListPaneWidth(double width);

    // Hiding and renaming.
    bool isHidden(const std::string& sessionId) const;
    void hideSession(const std::string& sessionId);
    void unhideSession(const std::string& sessionId);
    void renameSession(const std::string& sessionId, const std::string& title);

    // Prepare and finish. `done` (optional) runs on the main thread with the result, at once
    // when nothing was started.
    using PrepareDone = std::function<void(std::optional<CloseoutPrimer::Outcome>)>;
    using FinishDone = std::function<void(std::optional<CloseoutValve::Outcome>)>;
    void prepareNow(const std::string& sessionId, PrepareDone done = {});
    void finishNowWithHaiku(const std::string& sessionId, FinishDone done = {});
    // A finish this desk did not start came to `outcome`: a run an earlier life of the program
    // left, recorded at the start or once it ended. Shown as a finish just made is, without an
    // offer; a finish of the chat this desk runs says its own outcome instead.
    void noteFinishRecordedAway(const std::string& sessionId,
                                const CloseoutValve::Outcome& outcome);
    void ensureTier1AvailabilityChecked();
    void noteDeskWindowShown();
    std::optional<CloseoutZember::CloudPin> currentPin() const;
    std::optional<double> offerEstimateUSD(const std::string& sessionId) const;
    std::optional<std::int64_t> offerEstimateTokens(const std::string& sessionId) const;
    std::optional<CloseoutOfferEstimate::EstimateProvenance> offerEstimateProvenance(
        const std::string& sessionId) const;

    // Reader.
    std::int64_t readWindow(const std::string& sessionId) const;
    void readEarlier(const std::string& sessionId);
    DeskChatRead chatRead(const std::string& sessionId) const;

    // From the chat's closeout store.
    std::optional<std::string> digestText(const std::string& sessionId) const;
    std::vector<std::string> summaryBullets(const std::string& sessionId) const;
    std::optional<std::string> readyPromptText(const std::string& sessionId) const;
    std::optional<DeskValveOutcomeDisplay> finishFaceDisplay(const std::string& sessionId) const;
    // The store holds a passing cloud handoff that covers the chat as it is now.
    bool finishedInCloud(const std::string& sessionId) const;
    // The store holds a paid cloud handoff that no newer handoff replaced, covering the chat or
    // not: the desk still offers it.
    bool paidHandoffOffered(const std::string& sessionId) const;
    // How much of the chat came after the paid handoff on offer; nothing while it covers all.
    std::optional<std::string> paidHandoffAfterLine(const std::string& sessionId) const;
    // Why the chat is not fully prepared, when recorded failures hold it back.
    std::optional<std::string> notFullyPreparedLine(const std::string& sessionId) const;

    // Preparation block.
    bool primerReachedReady(const std::string& sessionId) const;
    std::optional<std::string> preparingLabel(const std::string& sessionId) const;
    std::optional<std::string> prepareFailureLine(const std::string& sessionId) const;
    std::optional<std::string> primerUnavailableLine(const std::string& sessionId) const;
    std::optional<std::string> primerBailLine(const std::string& sessionId) const;
    bool prepareButtonRenders() const;
    std::optional<std::string> prepareStatusLine(const DeskRow& row) const;
    std::optional<std::string> prepareTimingLine(const DeskRow& row) const;

    // Finish block.
    std::optional<std::string> finishNowQuietLine() const;
    std::optional<std::string> finishNowButtonLabel() const;
    std::optional<std::string> runningLabel(const std::string& sessionId) const;
    std::optional<DeskValveOutcomeDisplay> outcomeDisplay(const std::string& sessionId) const;
    bool isCashState() const;

    DeskRowMenu::Inputs rowMenuInputs(const DeskRow& row) const;

    // Actions. The copies answer whether something was put on the clipboard.
    bool copyPrompt(const std::string& sessionId);
    bool copyResumeCommand(const std::string& sessionId);
    bool copyCostSummary(const std::string& sessionId);
    // Nothing when the chat's transcript, folder or prompt is missing; otherwise the
    // terminal's outcome, also kept for freshChatFailureLine.
    std::optional<TerminalLaunchOutcome> startFreshChat(const std::string& sessionId,
                                                        const std::string& claudeExecutable);
    std::optional<std::string> freshChatFailureLine(const std::string& sessionId) const;
    // Each says so in fileRevealFailureLine when nothing could show the file or folder.
    void revealTranscriptInFileManager(const std::string& sessionId);
    void openProjectFolder(const std::string& sessionId);
    // The last reveal's or open's failure, until the next one is asked for.
    const std::optional<std::string>& fileRevealFailureLine() const { return fileRevealFailure_; }

  private:
    struct Located {
        std::string transcriptPath;
        std::string repoRoot;
    };
    std::optional<Located> locate(const std::string& sessionId) const;
    std::optional<std::string> transcriptPathFor(const std::string& sessionId) const;
    // The model of a finish of the chat that this desk did not start and that still runs, as
    // its run file tells: another program's on the same data folder, or one an earlier life of
    // the program left going; nothing when there is none.
    std::optional<std::string> finishingElsewhereModelName(const std::string& sessionId) const;
    std::optional<DeskReadyPrompt::TranscriptNow> transcriptNow(const std::string& sessionId) const;
    void clearStaleOutcomes(const std::vector<DeskRow>& currentRows);
    void dropOutcome(const std::string& sessionId);
    void rewriteHiddenFileIfChanged();
    void storeFinish(const std::string& sessionId,
                     const std::optional<CloseoutValve::Outcome>& outcome,
                     std::optional<double> estimateUSD, std::optional<std::int64_t> estimateTokens);
    void writeDefault(const char* key, const json::Json& value) const;
    void publish() const;
    void rowsChanged();
    void hiddenChanged();
    // The feed's rows in feed order without names: what the selection and outcome rules read.
    const std::vector<DeskRow>& feedOrderRows() const;

    DeskViewModelDependencies d_;
    // Lets a result that arrives after the view model is gone find that out.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<Feed> feed_;
    NamesStore::Names names_;
    DeskSortOption sortOption_ = DeskSortOption::recency;
    bool workerFoldExpanded_ = false;
    std::optional<double> listPaneWidth_;
    std::optional<std::string> selectedSessionId_;
    std::optional<std::string> lastCopiedSessionId_;
    std::map<std::string, CloseoutValve::Outcome> lastValveOutcome_;
    std::set<std::string> dispatchingSessionIds_;
    std::set<std::string> preparingSessionIds_;
    std::map<std::string, CloseoutPrimer::Outcome> primerOutcomes_;
    std::set<std::string> prepareFailedSessionIds_;
    DeskTier1Availability tier1Availability_ = DeskTier1Availability::unresolved;
    std::map<std::string, std::string> dispatchingModelName_;
    std::map<std::string, std::int64_t> readWindowBytes_;
    std::set<std::string> hiddenSessionIds_;
    bool hiddenGroupExpanded_ = false;
    std::map<std::string, TerminalLaunchOutcome> freshChatOutcomes_;
    std::optional<std::string> fileRevealFailure_;
    std::optional<std::string> projectsRootProblem_;
    // What the file seam hands back when it could not show something: `line` on the main thread.
    DeskFileRevealing::Failed fileRevealFailed(std::string line);

    // Changed only together with lastValveOutcome_.
    std::map<std::string, double> lastValveOfferEstimateUSD_;
    std::map<std::string, std::int64_t> lastValveOfferEstimateTokens_;
    std::map<std::string, DeskPromptDisplay> outcomePromptBaseline_;
    bool tier1AvailabilityResolved_ = false;
    mutable std::optional<std::vector<DeskRow>> rows_;
    mutable std::optional<std::vector<DeskRow>> visibleRows_;
    mutable std::optional<std::vector<DeskRow>> hiddenRows_;
    mutable std::optional<std::vector<DeskRow>> feedOrderRows_;
};

}  // namespace tolvin::desk
