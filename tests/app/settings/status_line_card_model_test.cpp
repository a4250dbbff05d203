/*
 * Follows the status line card from its state line and button to the settings file they act on. An
 * adapter connects the card to the real setup code, so a press edits a file in a temporary folder
 * and the tests can read the result back. The card decides from the file's state, the program path
 * and the kind of user whether it is shown, what it says and whether its button works.
 */
#include "app/settings/status_line_card_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/files/whole_file.h"
#include "status_line/status_line_setup.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

// The card on the status line's own settings edit, as the program wires it, so that the cases
// below change real files.
class StatusLineSetupSetting final : public StatusLineSetting {
  public:
    // Any state other than setUp or unreadable becomes notSetUp, so a further state in the setup
    // code would appear here as not set up. The reason passes through unchanged and becomes the
    // card's text for a broken file.
    Status inspect(const std::string& settingsPath) const override {
        const StatusLineSetup::Status status = StatusLineSetup::inspect(settingsPath);
        const State state = status.state == StatusLineSetup::State::setUp        ? State::setUp
                            : status.state == StatusLineSetup::State::unreadable ? State::unreadable
                                                                                 : State::notSetUp;
        return {state, status.reason};
    }
    // Only the message is handed on; the rest of the setup result stops here.
    std::string install(const std::string& settingsPath,
                        const std::string& programPath) const override {
        return StatusLineSetup::install(settingsPath, programPath).message;
    }
    std::string uninstall(const std::string& settingsPath) const override {
        return StatusLineSetup::uninstall(settingsPath).message;
    }
};

std::shared_ptr<const StatusLineSetting> setupSetting() {
    return std::make_shared<StatusLineSetupSetting>();
}

// The callback captures this, so a Card has to stay where it was built. dir comes before model
// because the model's settings path is taken from it.
struct Card {
    TempDir dir;
    bool cash = false;
    StatusLineCardModel model{{dir.str() + "/settings.json", "/usr/bin/tolvin-statusline",
                               [this] { return cash; }, setupSetting()}};
};

TEST(StatusLineCardModelTest, OneButtonSetsUpAndUndoesForASubscriber) {
    Card card;
    // The file already holds a status command of the user's own, which installing has to keep and
    // uninstalling has to bring back.
    card.dir.write(
        "settings.json",
        "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"mine\"\n  }\n}\n");
    ASSERT_TRUE(card.model.isShown());
    EXPECT_EQ(card.model.stateLine(), StatusLineCardCopy::kNotSetUp);
    EXPECT_EQ(card.model.buttonTitle(), StatusLineCardCopy::kInstall);
    EXPECT_TRUE(card.model.isButtonEnabled());

    // One method does both jobs: the first press installs because nothing is set up, and the
    // second uninstalls because the first has succeeded.
    card.model.press();
    EXPECT_EQ(card.model.stateLine(), StatusLineCardCopy::kSetUp);
    EXPECT_EQ(card.model.buttonTitle(), StatusLineCardCopy::kUninstall);
    EXPECT_NE(card.model.lastMessage().find("followed by your own status command"),
              std::string::npos)
        << card.model.lastMessage();

    card.model.press();
    EXPECT_EQ(card.model.buttonTitle(), StatusLineCardCopy::kInstall);
    // The whole text is compared, so the spacing and line breaks must come back along with the
    // command.
    EXPECT_EQ(
        readWholeFile(card.dir.str() + "/settings.json"),
        "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"mine\"\n  }\n}\n");

    // The same model gives a new answer, because the kind of user is asked for again instead of
    // being fixed at construction.
    card.cash = true;
    EXPECT_FALSE(card.model.isShown()) << "Claude Code reports no plan windows for an API key";
}

TEST(StatusLineCardModelTest, NothingToPressWithoutTheProgramOrWithASettingsFileThatDoesNotParse) {
    TempDir dir;
    // No settings file is written in this folder; the missing program path alone decides the state
    // line and disables the button.
    StatusLineCardModel noProgram{
        {dir.str() + "/settings.json", std::nullopt, [] { return false; }, setupSetting()}};
    EXPECT_EQ(noProgram.stateLine(), StatusLineCardCopy::kNoProgram);
    EXPECT_FALSE(noProgram.isButtonEnabled());

    const std::string path = dir.write("broken.json", "{,");
    StatusLineCardModel broken{
        {path, "/usr/bin/tolvin-statusline", [] { return false; }, setupSetting()}};
    EXPECT_EQ(broken.stateLine(), path + " is not valid JSON; nothing changed");
    EXPECT_FALSE(broken.isButtonEnabled());
    // Pressing the disabled button must leave the file alone: its text cannot be parsed, so an
    // edit could lose what the user wrote.
    broken.press();
    EXPECT_EQ(readWholeFile(path), "{,");
}

}  // namespace
}  // namespace tolvin::shellapp
