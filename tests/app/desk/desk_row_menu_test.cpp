#include "app/desk/desk_row_menu.h"

#include <gtest/gtest.h>

#include "app/desk/desk_test_rows.h"

namespace tolvin::desk {
namespace {

using A = DeskRowMenuAction;

DeskRowMenu::Inputs warmingOffer() {
    DeskRowMenu::Inputs in;
    in.promptState = DeskPromptDisplay::warming(40);
    in.finishNowButtonLabel = "finish faster with haiku";
    in.finishNowEstimateClause = "\u00b7 $0.42 estimate";
    in.finishNowRendersValve = true;
    return in;
}

std::vector<DeskRowMenuItem> money(const DeskRowMenu::Inputs& in) {
    return DeskRowMenu::groups(testing::row("s"), in).at(1).items;
}

TEST(DeskRowMenuTest, FirstGroupHidesOrUnhides) {
    DeskRowMenu::Inputs in;
    auto visible = DeskRowMenu::groups(testing::row("s"), in);
    ASSERT_EQ(visible.size(), 3u);
    EXPECT_EQ(visible[0].items,
              (std::vector<DeskRowMenuItem>{{A::rename, "rename", true}, {A::hide, "hide", true}}));
    in.isHidden = true;
    EXPECT_EQ(
        DeskRowMenu::groups(testing::row("s"), in)[0].items,
        (std::vector<DeskRowMenuItem>{{A::rename, "rename", true}, {A::unhide, "unhide", true}}));
}

TEST(DeskRowMenuTest, ThirdGroupIsAlwaysTheSameAndEnabled) {
    const std::vector<DeskRowMenuItem> expected{
        {A::revealTranscript, "reveal transcript in the file manager", true},
        {A::openProjectFolder, "open project folder", true},
        {A::copyResumeCommand, "copy resume command", true},
        {A::copyCostSummary, "copy cost summary", true},
    };
    DeskRowMenu::Inputs ready;
    ready.promptState = DeskPromptDisplay::ready();
    ready.isHidden = true;
    for (const auto& in : {DeskRowMenu::Inputs{}, warmingOffer(), ready}) {
        EXPECT_EQ(DeskRowMenu::groups(testing::row("s"), in)[2].items, expected);
    }
}

struct MoneyCase {
    const char* name;
    DeskRowMenu::Inputs inputs;
    std::vector<DeskRowMenuItem> expected;
};

DeskRowMenu::Inputs with(DeskRowMenu::Inputs in, void (*change)(DeskRowMenu::Inputs&)) {
    change(in);
    return in;
}

TEST(DeskRowMenuTest, MoneyItemsByStateAndOffer) {
    const std::vector<DeskRowMenuItem> warmingBlocked{
        {A::finishNow, "finish faster (warming 40%)", false},
        {A::startFreshChat, "start fresh chat in a terminal (warming 40%)", false},
        {A::copyPrompt, "copy prompt (warming 40%)", false},
    };
    auto readyWith = [](bool prompt) {
        DeskRowMenu::Inputs in = warmingOffer();
        in.promptState = DeskPromptDisplay::ready();
        in.readyPromptAvailable = prompt;
        return in;
    };
    auto state = [](DeskPromptDisplay p) {
        DeskRowMenu::Inputs in = warmingOffer();
        in.promptState = p;
        return in;
    };
    const MoneyCase cases[] = {
        {"warming offer",
         warmingOffer(),
         {{A::finishNow, "finish faster with haiku \u00b7 $0.42 estimate", true},
          warmingBlocked[1],
          warmingBlocked[2]}},
        {"no clause",
         with(warmingOffer(), [](auto& in) { in.finishNowEstimateClause.reset(); }),
         {{A::finishNow, "finish faster with haiku", true}, warmingBlocked[1], warmingBlocked[2]}},
        {"kept on the computer",
         with(warmingOffer(), [](auto& in) { in.finishNowButtonLabel.reset(); }), warmingBlocked},
        {"estimate hidden",
         with(warmingOffer(), [](auto& in) { in.finishNowRendersValve = false; }), warmingBlocked},
        {"outcome held", with(warmingOffer(), [](auto& in) { in.finishNowHasOutcome = true; }),
         warmingBlocked},
        {"finish running", with(warmingOffer(), [](auto& in) { in.finishNowRunning = true; }),
         warmingBlocked},
        {"ready with prompt",
         readyWith(true),
         {{A::finishNow, "finish faster (ready)", false},
          {A::startFreshChat, "start fresh chat in a terminal", true},
          {A::copyPrompt, "copy prompt", true}}},
        {"ready without prompt",
         readyWith(false),
         {{A::finishNow, "finish faster (ready)", false},
          {A::startFreshChat, "start fresh chat in a terminal (ready)", false},
          {A::copyPrompt, "copy prompt (ready)", false}}},
        {"absent",
         state(DeskPromptDisplay::absent()),
         {{A::finishNow, "finish faster (not started)", false},
          {A::startFreshChat, "start fresh chat in a terminal (not started)", false},
          {A::copyPrompt, "copy prompt (not started)", false}}},
        {"quiet",
         state(DeskPromptDisplay::quiet()),
         {{A::finishNow, "finish faster (quiet)", false},
          {A::startFreshChat, "start fresh chat in a terminal (quiet)", false},
          {A::copyPrompt, "copy prompt (quiet)", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(money(c.inputs), c.expected) << c.name;
}

}  // namespace
}  // namespace tolvin::desk
