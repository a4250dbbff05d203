#include "app/menubar/board_drawing.h"

#include <gtest/gtest.h>

#include <string>

#include "app/menubar/board_scripts.h"
#include "base/json/json_doc.h"

namespace tolvin::shellapp {
namespace {

Feed feedAt(const std::string& time, double spentUsd) {
    Feed feed;
    feed.generatedAt = time;
    feed.odometer.spentUsd = spentUsd;
    return feed;
}

bool sendsWholeBoard(const std::optional<std::string>& script) {
    return script && script->rfind("window.__tolvinBoard = ", 0) == 0;
}

bool redrawsKeptBoardAt(const std::optional<std::string>& script, const std::string& time) {
    return script && script->rfind("if (window.__tolvinBoard)", 0) == 0 &&
           script->find('"' + time + '"') != std::string::npos;
}

// The page is sent the whole board only when what it shows changed; a feed that moved only its
// time redraws the board the page keeps, as of that time.
TEST(BoardDrawing, SendsTheWholeBoardOnlyWhenMoreThanTheTimeChanged) {
    BoardDrawing drawing;
    const Identity identity{"Ada", std::string("PRO"), 3, false};
    const auto script = [&](const Identity& who) {
        return drawing.script(who, nullptr, 1'800'000'000, "UTC");
    };
    EXPECT_FALSE(sendsWholeBoard(script(identity))) << "no feed yet: the board without one";

    drawing.take(feedAt("2026-12-16T10:00:00Z", 1));
    EXPECT_TRUE(sendsWholeBoard(script(identity)));
    drawing.take(feedAt("2026-12-16T10:00:01Z", 1));
    EXPECT_TRUE(redrawsKeptBoardAt(script(identity), "2026-12-16T10:00:01Z"));
    EXPECT_EQ(drawing.feed()->generatedAt, "2026-12-16T10:00:01Z");

    drawing.take(feedAt("2026-12-16T10:00:02Z", 2));
    EXPECT_TRUE(sendsWholeBoard(script(identity))) << "the content changed";
    EXPECT_NE(drawing.lastBoard().find("2026-12-16T10:00:02Z"), std::string::npos);

    drawing.take(feedAt("2026-12-16T10:00:03Z", 2));
    EXPECT_TRUE(sendsWholeBoard(script({"Ada", std::string("MAX 5X"), 3, false})))
        << "the plan shown changed";

    drawing.take(feedAt("2026-12-16T10:00:04Z", 2));
    drawing.forgetKeptBoard();
    EXPECT_TRUE(sendsWholeBoard(script({"Ada", std::string("MAX 5X"), 3, false})))
        << "a page loaded anew keeps no board";

    // A host that leaves feeds undrawn (a hidden panel) still sends the whole board once the
    // content changed in between, even when the last feed moved only its time.
    drawing.take(feedAt("2026-12-16T10:00:05Z", 3));
    drawing.take(feedAt("2026-12-16T10:00:06Z", 3));
    EXPECT_TRUE(sendsWholeBoard(script({"Ada", std::string("MAX 5X"), 3, false})));

    drawing.take(std::nullopt);
    const auto withoutFeed = script(identity);
    EXPECT_EQ(withoutFeed, BoardScripts::renderCall(drawing.lastBoard()));
    EXPECT_NE(drawing.lastBoard().find(R"("without_feed":{})"), std::string::npos);
}

// While no feed is read (a restart of the computer with the projects folder away: the engine
// writes none) the board shows the kept receipt's lifetime spend or no figure, beside why, and
// none of the feed's figures as a zero; the first feed replaces it whole.
TEST(BoardDrawing, WithoutAFeedDrawsTheKeptReceiptsFiguresOrNoneBesideWhy) {
    const Identity identity{"Ada", std::nullopt, std::nullopt, false};
    const std::string problem = "cannot read /home/ann/.claude/projects: No such file or directory";
    ReceiptTotals kept;
    kept.spent_usd = 53.93;
    kept.sessions = 9;
    const struct {
        const char* what;
        std::optional<ReceiptTotals> kept;
        std::optional<std::string> problem;
        const char* figures;  // the "without_feed" object
    } cases[] = {
        {"a kept receipt, root away", kept, problem, R"({"metered_usd":53.93})"},
        {"no receipt, root away", std::nullopt, problem, "{}"},
        {"a kept receipt, before the first feed", kept, std::nullopt, R"({"metered_usd":53.93})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardDrawing drawing;
        drawing.setProjectsRootProblem(c.problem);
        EXPECT_TRUE(drawing.setKeptReceiptTotals(c.kept) == c.kept.has_value());
        const auto script = drawing.script(identity, nullptr, 1'800'000'000, "UTC");
        ASSERT_TRUE(script);
        const json::Json board = json::parse(drawing.lastBoard());
        EXPECT_EQ(json::encode(board.at("without_feed"), false), c.figures);
        EXPECT_EQ(board.contains("projects_root_problem"), c.problem.has_value());
        if (c.problem) EXPECT_EQ(board.at("projects_root_problem"), *c.problem);
        EXPECT_EQ(board.at("identity").at("name"), "Ada");
        for (const char* feedKey : {"today", "odometer", "ledger", "windows", "sessions"}) {
            EXPECT_FALSE(board.contains(feedKey)) << feedKey << " would read as zeros";
        }

        drawing.take(feedAt("2026-12-16T10:00:00Z", 60));
        EXPECT_TRUE(sendsWholeBoard(drawing.script(identity, nullptr, 1'800'000'000, "UTC")));
        EXPECT_EQ(drawing.lastBoard().find("without_feed"), std::string::npos);
    }
}

// The board says why the projects folder cannot be read from the first script after it became
// so to the first after it can be read again, with the whole board sent at each change.
TEST(BoardDrawing, CarriesWhyTheProjectsFolderCannotBeReadWhileItCannot) {
    BoardDrawing drawing;
    const Identity identity{"Ada", std::nullopt, std::nullopt, false};
    const auto script = [&] { return drawing.script(identity, nullptr, 1'800'000'000, "UTC"); };
    const std::string problem = "cannot read /home/ann/.claude/projects: Permission denied";
    const std::string key = R"("projects_root_problem":")" + problem + '"';
    drawing.take(feedAt("2026-12-16T10:00:00Z", 0));
    EXPECT_TRUE(sendsWholeBoard(script()));
    EXPECT_EQ(drawing.lastBoard().find("projects_root_problem"), std::string::npos);

    EXPECT_TRUE(drawing.setProjectsRootProblem(problem));
    drawing.take(feedAt("2026-12-16T10:00:01Z", 0));
    EXPECT_TRUE(sendsWholeBoard(script())) << "only the time moved, but the word is new";
    EXPECT_NE(drawing.lastBoard().find(key), std::string::npos) << drawing.lastBoard();
    EXPECT_FALSE(drawing.setProjectsRootProblem(problem));
    drawing.take(feedAt("2026-12-16T10:00:02Z", 0));
    EXPECT_TRUE(redrawsKeptBoardAt(script(), "2026-12-16T10:00:02Z"));

    EXPECT_TRUE(drawing.setProjectsRootProblem(std::nullopt));
    drawing.take(feedAt("2026-12-16T10:00:03Z", 0));
    EXPECT_TRUE(sendsWholeBoard(script()));
    EXPECT_EQ(drawing.lastBoard().find("projects_root_problem"), std::string::npos);
}

}  // namespace
}  // namespace tolvin::shellapp
