/*
 * Tests the state a desk view model keeps between feeds: stored preferences, selection, sorted and
 * hidden rows, custom titles, the transcript root problem and the outcome of a finished chat. The
 * tests drive desk mainly through update(), which hands over a whole feed or none, then read its
 * getters, while changes counts what it publishes. What must outlast the object is checked in the
 * stored defaults and files, or by building another view model with make(). The last tests finish
 * a chat first, then send further feeds to see when its outcome goes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/desk/desk_hidden_store.h"
#include "app/desk/desk_test_rows.h"
#include "app/desk/desk_view_model_fixture.h"
#include "base/log/program_name.h"
#include "support/file_inspection.h"

namespace tolvin::desk {
namespace {

using testing::session;
using testing::valveOutcome;
using testing::wirePrompt;

Feed feedOf(std::vector<FeedSession> sessions) {
    Feed feed;
    feed.sessionsAll = std::move(sessions);
    return feed;
}

// The second argument is what sets this chat apart from a plain session(id), which the default
// selection test treats as not act.
FeedSession act(const std::string& id) {
    return session(id, 200000);
}

// The percent goes in as the feed's own reading; the stale outcome tests set it against the
// percent the finish reported.
FeedSession warming(const std::string& id, std::int64_t percent) {
    auto s = session(id);
    s.promptState = wirePrompt("warming", percent);
    return s;
}

class DeskViewModelStateTest : public testing::DeskViewModelTest {};

TEST_F(DeskViewModelStateTest, ConstructionReadsTheDeskDefaultsAndTheHiddenFile) {
    EXPECT_EQ(desk->sortOption(), DeskSortOption::recency);
    EXPECT_EQ(desk->listPaneWidth(), std::nullopt);
    EXPECT_FALSE(desk->workerFoldExpanded());
    EXPECT_TRUE(desk->hiddenSessionIds().empty());

    // These values are written past the existing desk, so only a view model built afterwards can
    // show them.
    const auto defaults = deskDefaults();
    defaults.set(DeskDefaultsKeys::kSort, "resume_cost");
    // Zero is a stored width and must come back as 0.0, not as the nullopt that stands for no
    // width.
    defaults.set(DeskDefaultsKeys::kListWidth, 0);
    defaults.set(DeskDefaultsKeys::kWorkerFoldExpanded, true);
    defaults.set(DeskDefaultsKeys::kHiddenGroupExpanded, "true");  // a text is no Bool
    DeskHiddenStore::save({"x1"}, now, hiddenPath());
    auto second = make();
    EXPECT_EQ(second->sortOption(), DeskSortOption::resumeCost);
    EXPECT_EQ(second->listPaneWidth(), 0.0);
    EXPECT_TRUE(second->workerFoldExpanded());
    EXPECT_FALSE(second->hiddenGroupExpanded());
    EXPECT_EQ(second->hiddenSessionIds(), std::set<std::string>{"x1"});
    EXPECT_FALSE(second->feed());
    EXPECT_TRUE(second->names().empty());

    defaults.set(DeskDefaultsKeys::kSort, "recent");
    EXPECT_EQ(make()->sortOption(), DeskSortOption::recency);
}

TEST_F(DeskViewModelStateTest, PreferencesArePublishedThenStored) {
    desk->setSortOption(DeskSortOption::name);
    desk->setListPaneWidth(420);
    desk->setWorkerFoldExpanded(true);
    desk->setHiddenGroupExpanded(true);
    // Four setters, one publication each.
    EXPECT_EQ(changes, 4);
    const auto defaults = deskDefaults();
    EXPECT_EQ(defaults.string(DeskDefaultsKeys::kSort), "name");
    EXPECT_EQ(defaults.value(DeskDefaultsKeys::kListWidth), json::Json(420.0));
    EXPECT_EQ(defaults.boolean(DeskDefaultsKeys::kWorkerFoldExpanded), true);
    EXPECT_EQ(defaults.boolean(DeskDefaultsKeys::kHiddenGroupExpanded), true);
    auto again = make();
    EXPECT_EQ(again->sortOption(), DeskSortOption::name);
    EXPECT_EQ(again->listPaneWidth(), 420.0);
}

TEST_F(DeskViewModelStateTest, DefaultSelectionIsTheFirstVisibleActChatInFeedOrder) {
    desk->setSortOption(DeskSortOption::name);
    // Hiding goes by id and works before any feed has brought the chat.
    desk->hideSession("a2");
    auto quiet = session("b1");
    desk->update(feedOf({quiet, act("a2"), act("c3"), act("d4")}));
    // b1 is not act and a2 is hidden, so c3 is the first that qualifies, ahead of d4.
    EXPECT_EQ(desk->selectedSessionId(), "c3");

    // A selection that stays in the feed, hidden or not, is kept.
    desk->select("a2");
    desk->update(feedOf({quiet, act("a2")}));
    EXPECT_EQ(desk->selectedSessionId(), "a2");
    // selectedRow() must find the row even though a2 is hidden.
    EXPECT_EQ(desk->selectedRow()->sessionId, "a2");

    // When it leaves, the first visible chat is taken when none is act.
    desk->update(feedOf({quiet, session("e5")}));
    // a2 has left and neither b1 nor e5 is act, so feed order alone decides.
    EXPECT_EQ(desk->selectedSessionId(), "b1");

    // With a2 hidden since the start, both chats of the next feed are now hidden; a2 being act
    // does not bring it back as a selection.
    desk->hideSession("b1");
    desk->hideSession("e5");
    // Every chat hidden: no selection.
    desk->update(feedOf({act("a2"), session("e5")}));
    EXPECT_EQ(desk->selectedSessionId(), std::nullopt);
    desk->update(std::nullopt);
    EXPECT_EQ(desk->selectedSessionId(), std::nullopt);
    EXPECT_TRUE(desk->rows().empty());
}

TEST_F(DeskViewModelStateTest, RowsAreSortedNamedAndSplitByHiding) {
    auto cheap = session("a1");
    cheap.rewarmUsd = 0.1;
    auto dear = session("b2");
    dear.rewarmUsd = 0.9;
    desk->update(feedOf({cheap, dear}));
    // Names arrive apart from the feed, and here after it, so the rows have to pick them up
    // without another update().
    desk->updateNames({{"a1", {"alpha", "ai"}}});
    desk->setSortOption(DeskSortOption::resumeCost);
    ASSERT_EQ(desk->rows().size(), 2u);
    // The dearer chat comes first, 0.9 before 0.1, which reverses the feed order.
    EXPECT_EQ(desk->rows()[0].sessionId, "b2");
    EXPECT_EQ(desk->rows()[1].name, "alpha");
    desk->hideSession("b2");
    ASSERT_EQ(desk->visibleRows().size(), 1u);
    EXPECT_EQ(desk->visibleRows()[0].sessionId, "a1");
    ASSERT_EQ(desk->hiddenRows().size(), 1u);
    EXPECT_EQ(desk->hiddenRows()[0].sessionId, "b2");
}

TEST_F(DeskViewModelStateTest, HidingWritesTheFileOnlyWhenTheSetChanges) {
    desk->hideSession("b2");
    desk->hideSession("a1");
    EXPECT_TRUE(desk->isHidden("a1"));
    EXPECT_EQ(DeskHiddenStore::load(hiddenPath()), (std::set<std::string>{"a1", "b2"}));

    // The file already holds the new set: published, not rewritten.
    DeskHiddenStore::save({"a1", "b2", "c3"}, now - 100, hiddenPath());
    // The desk does not know c3 yet, as the file was changed past it. The whole text is compared,
    // so any rewrite that altered a byte would show.
    const std::string before = tolvin::testing::contentsOf(hiddenPath());
    const int changesBefore = changes;
    desk->hideSession("c3");
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_EQ(tolvin::testing::contentsOf(hiddenPath()), before);
    desk->hideSession("c3");  // already hidden: nothing at all
    EXPECT_EQ(changes, changesBefore + 1);

    // Unhiding an id that is not hidden publishes nothing, while b2 is in the set and its removal
    // reaches the file.
    desk->unhideSession("zz");
    EXPECT_EQ(changes, changesBefore + 1);
    desk->unhideSession("b2");
    EXPECT_EQ(DeskHiddenStore::load(hiddenPath()), (std::set<std::string>{"a1", "c3"}));
}

TEST_F(DeskViewModelStateTest, RenameStoresATrimmedCustomTitle) {
    // The title is empty once trimmed, so no entry is made and no names file is created.
    desk->renameSession("a1", " \n\t ");
    EXPECT_TRUE(desk->names().empty());
    EXPECT_FALSE(std::filesystem::exists(namesPath()));
    // Only the outer whitespace goes; the space inside the title stays.
    desk->renameSession("a1", "  api server \n");
    const NamesStore::Entry expected{"api server", "custom"};
    EXPECT_EQ(desk->names().at("a1"), expected);
    const auto file = NamesStore::load(namesPath());
    // Fatal on failure, because the loaded value is dereferenced next.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->names.at("a1"), expected);
}

// A title that cannot be saved stays on the desk, and the failure is said once per cause.
TEST_F(DeskViewModelStateTest, ARenameThatCannotBeSavedIsSaidOnce) {
    stores.dir().write("app", "a file where the names file's folder goes");
    ::testing::internal::CaptureStderr();
    desk->renameSession("a1", "api server");
    desk->renameSession("a1", "api server, again");
    const std::string told = ::testing::internal::GetCapturedStderr();
    // The title on the desk follows the second rename although neither reached the file.
    EXPECT_EQ(desk->names().at("a1").title, "api server, again");
    EXPECT_TRUE(told.starts_with(programName() + ": chat title not saved: ")) << told;
    // Two failed saves with the same cause must give a single line, hence one newline.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

// The desk says why the root cannot be read as each feed hands it over, from the feed that
// brings a problem to the next that brings none, and looks at no folder of its own: the
// application looks once for every window, beside its read of the feed.
TEST_F(DeskViewModelStateTest, SaysWhyTheTranscriptRootCannotBeReadAsEachFeedHandsItOver) {
    stores.dir().write("projects", "a file where the projects folder goes");
    const std::string problem = "cannot read /home/ann/.claude/projects: Permission denied";
    // Sends an empty feed with the given problem and reads back what the desk holds, with "none"
    // for no problem.
    const auto problemAfterAFeed = [this](std::optional<std::string> handed) {
        desk->update(feedOf({}), std::move(handed));
        return desk->projectsRootProblem().value_or("none");
    };
    EXPECT_EQ(problemAfterAFeed(std::nullopt), "none") << "its own root was looked at";
    EXPECT_EQ(problemAfterAFeed(problem), problem);
    EXPECT_EQ(problemAfterAFeed(problem), problem);
    EXPECT_EQ(problemAfterAFeed(std::nullopt), "none");
    desk->update(std::nullopt, problem);
    EXPECT_EQ(desk->projectsRootProblem().value_or("none"), problem) << "without a feed yet";
}

// Covers how long a finish outcome is kept: each update() sets the chat's prompt state in the feed
// against the readiness the finish reported, the baseline.
class DeskStaleOutcomeTest : public DeskViewModelStateTest {
  protected:
    // A finished chat whose finish reported warming at 40%.
    void finishAtForty() {
        addChat("a1");
        stores.write(CloseoutStoreState::fresh("a1"));
        // The answer must be in place before the finish asks for it, and settle() must run before
        // the outcome is looked for.
        valve->answer = valveOutcome(DaemonPromptState::warming(40, false, std::nullopt));
        desk->update(feedOf({warming("a1", 40)}));
        desk->finishNowWithHaiku("a1");
        settle();
        ASSERT_TRUE(desk->outcomeDisplay("a1"));
    }
};

TEST_F(DeskStaleOutcomeTest, KeptWhileTheChatHoldsItsPercentDroppedBelowIt) {
    finishAtForty();
    desk->update(feedOf({warming("a1", 40)}));
    EXPECT_TRUE(desk->outcomeDisplay("a1"));
    desk->update(feedOf({warming("a1", 55)}));
    EXPECT_TRUE(desk->outcomeDisplay("a1"));
    // The baseline is 40: an equal 40 and a higher 55 keep the outcome, and 39 drops it.
    desk->update(feedOf({warming("a1", 39)}));
    EXPECT_FALSE(desk->outcomeDisplay("a1"));
    // The outcome is removed from the stored map, not merely left out of the display.
    EXPECT_TRUE(desk->lastValveOutcome().empty());
}

TEST_F(DeskStaleOutcomeTest, ReadyDropsAbsentQuietAndLeavingKeep) {
    finishAtForty();
    auto quiet = session("a1");
    quiet.promptState = wirePrompt("quiet");
    // The feeds run one after another on the same desk, so the outcome has to survive all of them
    // in a row, including those without the chat.
    for (const auto& feed : {feedOf({session("a1")}), feedOf({quiet}), feedOf({}), Feed{}}) {
        desk->update(feed);
        EXPECT_TRUE(desk->outcomeDisplay("a1"));
    }
    desk->update(std::nullopt);
    EXPECT_TRUE(desk->outcomeDisplay("a1"));
    auto ready = session("a1");
    ready.promptState = wirePrompt("ready");
    // Ready still drops the outcome after the feeds that said nothing about warming.
    desk->update(feedOf({ready}));
    EXPECT_FALSE(desk->outcomeDisplay("a1"));
}

TEST_F(DeskStaleOutcomeTest, AFinishWithoutReadinessHasAnAbsentBaseline) {
    addChat("a1");
    stores.write(CloseoutStoreState::fresh("a1"));
    // The valve answers without a readiness, so no percent is there to hold the outcome.
    valve->answer = valveOutcome(std::nullopt);
    desk->update(feedOf({warming("a1", 90)}));
    desk->finishNowWithHaiku("a1");
    settle();
    ASSERT_TRUE(desk->outcomeDisplay("a1"));
    // The same 90 was in the feed before the finish, yet the outcome goes: the baseline comes from
    // the valve's answer, not from the feed.
    desk->update(feedOf({warming("a1", 90)}));
    EXPECT_FALSE(desk->outcomeDisplay("a1"));
}

}  // namespace
}  // namespace tolvin::desk
