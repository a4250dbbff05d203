#include "app/menubar/board_drawing.h"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_FALSE(script(identity)) << "no feed yet";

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
    EXPECT_FALSE(script(identity));
}

}  // namespace
}  // namespace tolvin::shellapp
