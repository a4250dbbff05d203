#include "app/menubar/dropdown_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/menubar/board_scripts.h"

namespace tolvin::shellapp {
namespace {

using namespace DropdownGeometry;

TEST(DropdownGeometry, BoardHeightIsClampedToTheScreen) {
    struct Case {
        double reported, visible, height;
    } cases[] = {{30, 875, 80},  {5000, 875, 798},     {400, 875, 400},
                 {NAN, 875, 80}, {INFINITY, 875, 798}, {500, 100, 80}};
    for (const auto& c : cases) {
        EXPECT_EQ(boardFaceHeight(c.reported, c.visible), c.height)
            << c.reported << " " << c.visible;
    }
}

TEST(DropdownGeometry, PanelHangsFromTheClickOnItsScreenAndNeverOverTheIcon) {
    // A top panel 24 high on the left screen, a bottom panel on the right one.
    const Screen left{{0, 0, 1920, 1080}, {0, 24, 1920, 1056}};
    const Screen right{{1920, 0, 1280, 800}, {1920, 0, 1280, 776}};
    const Screen bare{{0, 0, 1280, 800}, {0, 0, 1280, 800}};  // no room kept for any panel
    const int w = 360, h = 300;
    const struct Case {
        Point click;
        std::vector<Screen> screens;
        Point origin;
    } cases[] = {
        // Under the top panel, right edge half an icon right of the click.
        {{1800, 12}, {left, right}, {1800 + 12 - 360, 24 + 6}},
        // Near the left end: kept on the screen.
        {{40, 12}, {left, right}, {0, 30}},
        // Near the right end: kept on the screen.
        {{1915, 12}, {left, right}, {1920 - 360, 30}},
        // A bottom panel on the second screen: above the panel.
        {{2400, 790}, {left, right}, {2400 + 12 - 360, 776 - 6 - 300}},
        // No room kept for the panel: clear of the icon all the same.
        {{1200, 10}, {bare}, {1200 + 12 - 360, 10 + 12 + 6}},
        {{600, 790}, {bare}, {600 + 12 - 360, 790 - 12 - 6 - 300}},
        // A click off every screen goes to the first one.
        {{5000, 5000}, {left, right}, {1920 - 360, 1080 - 6 - 300}},
        // No screens at all: beside the click.
        {{500, 10}, {}, {500 + 12 - 360, 10 + 12 + 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(originAtClick(c.click, c.screens, w, h), c.origin)
            << c.click.x << "," << c.click.y;
    }
}

TEST(DropdownFaces, FirstFeedWithSpendShowsTheBoardForGood) {
    DropdownFaces faces;
    EXPECT_EQ(faces.face(), DropdownFace::scanning);
    EXPECT_EQ(faces.faceHeight(), 210);

    auto outcome = faces.onFeed(0);
    EXPECT_TRUE(outcome.faceChanged);
    EXPECT_FALSE(outcome.keep);
    EXPECT_EQ(faces.face(), DropdownFace::emptyComputer);

    outcome = faces.onFeed(0.02);
    EXPECT_TRUE(outcome.keep);
    EXPECT_EQ(faces.face(), DropdownFace::board);
    EXPECT_EQ(faces.faceHeight(), 80);

    outcome = faces.onFeed(0);
    EXPECT_FALSE(outcome.faceChanged);
    EXPECT_TRUE(outcome.keep);
    EXPECT_EQ(faces.face(), DropdownFace::board);

    EXPECT_TRUE(faces.onHeight(412, 875));
    EXPECT_EQ(faces.faceHeight(), 412);
}

TEST(DropdownFaces, LoadFailureIsFinalAndSilencesHeights) {
    DropdownFaces faces;
    EXPECT_FALSE(faces.onLoadFailure(true));   // already loaded: no failure
    EXPECT_FALSE(faces.onLoadFailure(false));  // no board yet: remembered, nothing shown
    EXPECT_TRUE(faces.loadFailed());
    faces.onFeed(1.5);
    EXPECT_EQ(faces.face(), DropdownFace::failed);
    EXPECT_FALSE(faces.onHeight(500, 875));
    EXPECT_EQ(faces.face(), DropdownFace::failed);
    EXPECT_FALSE(faces.onLoadFailure(false));  // once only
}

TEST(DropdownFaces, FailureWhileTheBoardShowsKeepsItsHeight) {
    DropdownFaces faces;
    faces.onFeed(3);
    faces.onHeight(300, 875);
    EXPECT_TRUE(faces.onLoadFailure(false));
    EXPECT_EQ(faces.face(), DropdownFace::failed);
    EXPECT_EQ(faces.faceHeight(), 300);
}

TEST(RenderGate, OneRenderASecondWithATrailingOne) {
    RenderGate gate;
    EXPECT_TRUE(gate.onFeed(100).renderNow);
    gate.rendered(0);
    auto at02 = gate.onFeed(0.2);
    EXPECT_FALSE(at02.renderNow);
    EXPECT_DOUBLE_EQ(at02.delaySeconds, 0.8);
    auto at05 = gate.onFeed(0.5);
    EXPECT_DOUBLE_EQ(0.5 + at05.delaySeconds, 1.0);
    gate.rendered(1.0);
    EXPECT_FALSE(gate.onFeed(1.5).renderNow);
    EXPECT_TRUE(gate.onFeed(2.0).renderNow);
    // A clock that stepped back still waits at most a second.
    EXPECT_DOUBLE_EQ(gate.onFeed(-10).delaySeconds, 1.0);
}

TEST(DropdownTexts, FileProgress) {
    EXPECT_EQ(DropdownTexts::filesProgress(1204, 3311), "1,204 of 3,311 files");
    EXPECT_EQ(DropdownTexts::filesProgress(0, 3311), "0 of 3,311 files");
    // Before the scan has counted them, no "0 of 0".
    EXPECT_EQ(DropdownTexts::filesProgress(0, 0), "counting files...");
}

// Over a projects folder that cannot be read nothing is known to be empty: the empty face says
// why instead.
TEST(DropdownTexts, TheEmptyHeadlineSaysWhyTheProjectsFolderCannotBeRead) {
    EXPECT_EQ(DropdownTexts::emptyHeadline(std::nullopt),
              "no Claude Code history on this computer yet.");
    EXPECT_EQ(DropdownTexts::emptyHeadline("cannot read /home/ann/.claude/projects: Permission "
                                           "denied"),
              "cannot read /home/ann/.claude/projects: Permission denied");
}

TEST(BoardScripts, RenderCallAndTransparency) {
    EXPECT_EQ(BoardScripts::renderCall(R"({"a":1})"),
              R"(window.renderFeed && window.renderFeed({"a":1});)");
    const auto script = BoardScripts::transparency();
    EXPECT_EQ(script.front(), '(');
    EXPECT_NE(script.back(), '\n');
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 7);
    EXPECT_NE(script.find("querySelector('.demo-hint')"), std::string::npos);
    EXPECT_NE(BoardScripts::webChannelBridge("host").find("channel.objects['host']"),
              std::string::npos);
}

TEST(BoardScripts, TheKeptBoardIsDrawnAgainAtATimeThatStaysAString) {
    EXPECT_EQ(BoardScripts::keptRenderCall(R"({"a":1})"),
              R"(window.__tolvinBoard = {"a":1}; )"
              R"(window.renderFeed && window.renderFeed(window.__tolvinBoard);)");
    // The time is the feed's text: quoted as a string, whatever it holds.
    EXPECT_EQ(BoardScripts::renderAgainAtCall(R"(x"); alert(1); (")"),
              R"(if (window.__tolvinBoard) { window.__tolvinBoard.generated_at = )"
              R"("x\"); alert(1); (\""; )"
              R"(window.renderFeed && window.renderFeed(window.__tolvinBoard); })");
}

}  // namespace
}  // namespace tolvin::shellapp

namespace tolvin::shellapp {
namespace {

TEST(BoardScripts, BoardObjectCarriesIdentityAndNamesOnlyWhenGiven) {
    Feed feed;
    feed.generatedAt = "2026-03-10T12:00:00.000Z";
    Identity identity{"Ada", "PRO", std::nullopt, false};
    NamesStore::Names names;
    auto text = BoardScripts::boardJSON(feed, identity, &names, 0, "UTC");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("identity":{"name":"Ada","plan":"PRO"})"), std::string::npos) << *text;
    EXPECT_EQ(text->find("\"names\""), std::string::npos);
    EXPECT_NE(text->find(R"("sessions_all":[])"), std::string::npos);

    names["s1"] = NamesStore::Entry{"</script> title", "ai"};
    text = BoardScripts::boardJSON(feed, identity, &names, 0, "UTC");
    EXPECT_NE(text->find(R"("names":{"s1":"</script> title"})"), std::string::npos) << *text;
    EXPECT_EQ(BoardScripts::boardJSON(feed, identity, nullptr, 0, "UTC")->find("\"names\""),
              std::string::npos);

    feed.today.avoidableUsd = NAN;
    EXPECT_EQ(BoardScripts::boardJSON(feed, identity, &names, 0, "UTC"), std::nullopt);
}

}  // namespace
}  // namespace tolvin::shellapp
