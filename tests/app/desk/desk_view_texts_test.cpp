#include "app/desk/desk_view_texts.h"

#include <gtest/gtest.h>

namespace tolvin::desk {
namespace {

using Part = DeskReaderTexts::BodyPart;

DeskRow rowWith(DeskRowLight light, std::int64_t tokens) {
    DeskRow row;
    row.sessionId = "s";
    row.project = "p";
    row.light = light;
    row.contextTokens = tokens;
    return row;
}

TEST(DeskRowTexts, CaptionPrefersTheNudgeThenWarmingThenReady) {
    DeskRow row = rowWith(DeskRowLight::quiet, 1000);
    row.promptState = DeskPromptDisplay::ready();
    row.nudge = DeskNudgeDisplay{90};
    EXPECT_EQ(DeskRowTexts::caption(row), (DeskToned{"cache dies in 90s", DeskTone::t1}));
    row.nudge.reset();
    EXPECT_EQ(DeskRowTexts::caption(row), (DeskToned{"prompt ready", DeskTone::accent}));
    row.promptState = DeskPromptDisplay::warming(0);
    EXPECT_EQ(DeskRowTexts::caption(row), (DeskToned{"warming 0%", DeskTone::t2}));
    row.promptState = DeskPromptDisplay::quiet();
    EXPECT_EQ(DeskRowTexts::caption(row), std::nullopt);
}

TEST(DeskRowTexts, FigureWordsFollowTheLightAndToneFollowsTheTokenBand) {
    struct Case {
        DeskRowLight light;
        std::int64_t tokens;
        DeskTone tone;
    };
    for (const Case& c : {Case{DeskRowLight::quiet, 131999, DeskTone::t2},
                          Case{DeskRowLight::watch, 132000, DeskTone::t1},
                          Case{DeskRowLight::act, 638999, DeskTone::t1},
                          Case{DeskRowLight::act, 639000, DeskTone::t0}}) {
        EXPECT_EQ(DeskRowTexts::figure(rowWith(c.light, c.tokens)).tone, c.tone) << c.tokens;
    }
    EXPECT_EQ(DeskRowTexts::figure(rowWith(DeskRowLight::act, 240000)).text.rfind("resume ", 0),
              0u);
    EXPECT_EQ(DeskRowTexts::figure(rowWith(DeskRowLight::watch, 130000)).text, "each turn ~130K");
    const auto quiet = DeskRowTexts::figure(rowWith(DeskRowLight::quiet, 88000)).text;
    EXPECT_EQ(quiet.substr(quiet.size() - 5), " held");
}

TEST(DeskListTexts, GroupHeadersCountInTheRightNumber) {
    EXPECT_EQ(DeskListTexts::workerFoldHeader(1), "1 worker session");
    EXPECT_EQ(DeskListTexts::workerFoldHeader(2), "2 worker sessions");
    EXPECT_EQ(DeskListTexts::hiddenHeader(1), "1 hidden");
}

TEST(DeskDetailTexts, FigureLabelInCapitalsAndAlertOnlyToAct) {
    const auto watch = DeskDetailTexts::figure(rowWith(DeskRowLight::watch, 130000));
    EXPECT_EQ(watch.label, "EACH TURN");
    EXPECT_EQ(watch.value, (DeskToned{"~130K", DeskTone::t0}));
    const auto act = DeskDetailTexts::figure(rowWith(DeskRowLight::act, 130000));
    EXPECT_EQ(act.label, "RESUME COST");
    EXPECT_EQ(act.value.tone, DeskTone::alert);
    EXPECT_EQ(DeskDetailTexts::warmingFill(140), 1.0);
    EXPECT_EQ(DeskDetailTexts::warmingFill(-3), 0.0);
    EXPECT_DOUBLE_EQ(DeskDetailTexts::warmingFill(37), 0.37);
}

TEST(DeskReaderTexts, BodyPartsSplitOnFences) {
    EXPECT_EQ(DeskReaderTexts::bodyParts("look:\n```swift\nlet x = 1\n```\n done "),
              (std::vector<Part>{{false, "look:"}, {true, "swift\nlet x = 1"}, {false, "done"}}));
    EXPECT_EQ(DeskReaderTexts::bodyParts("``````"), (std::vector<Part>{{true, ""}}));
    EXPECT_EQ(DeskReaderTexts::bodyParts("a ```\nopen\nrest"),
              (std::vector<Part>{{false, "a"}, {true, "open\nrest"}}));
    EXPECT_EQ(DeskReaderTexts::bodyParts("  \n "), std::vector<Part>{});
    EXPECT_EQ(DeskReaderTexts::turnAnchor(0, 5), "turn-4");
    EXPECT_EQ(DeskReaderTexts::turnAnchor(4, 5), "turn-0");
}

TEST(DeskDividerDragState, WidthsAreClampedAndTheDragKeepsItsStartingWindow) {
    DeskDividerDragState drag;
    EXPECT_EQ(drag.renderedWidth(std::nullopt, DeskDividerDragState::defaultWidth(1400), 1400),
              360);
    EXPECT_EQ(drag.renderedWidth(std::nullopt, DeskDividerDragState::defaultWidth(999), 999), 380);
    EXPECT_EQ(drag.renderedWidth(900.0, 360, 1400), 700);
    EXPECT_EQ(drag.renderedWidth(900.0, 380, 640), 320);
    drag.moved(10, std::nullopt, 360, 1400);
    EXPECT_EQ(drag.renderedWidth(std::nullopt, 360, 1400), 370);
    // The window shrinks mid-drag: the drag keeps the bounds it began with.
    drag.moved(500, std::nullopt, 380, 800);
    EXPECT_EQ(drag.renderedWidth(std::nullopt, 380, 800), 700);
    EXPECT_EQ(drag.ended(500, std::nullopt, 380, 800), 700);
    EXPECT_FALSE(drag.isDragging());
    EXPECT_EQ(drag.renderedWidth(700.0, 380, 800), 400);
}

}  // namespace
}  // namespace tolvin::desk
