#pragma once

// The settings card "plan usage from Claude Code": for a subscriber, one button that sets
// Claude Code up to run `tolvin-statusline` after every reply (so the tray shows the plan
// windows Claude Code reports), and the same button undoes it. Main thread only; every state is
// read afresh from Claude Code's settings file.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvin::shellapp {

namespace StatusLineCardCopy {
inline constexpr const char* kHeader = "plan usage from Claude Code";
inline constexpr const char* kDescription =
    "Claude Code tells its status line how much of your plan's 5-hour and weekly limits you "
    "have used. let tolvin show it there and keep it for the tray; your own status line stays.";
inline constexpr const char* kInstall = "show plan usage in Claude Code";
inline constexpr const char* kUninstall = "undo";
inline constexpr const char* kNotSetUp = "not set up.";
inline constexpr const char* kSetUp = "set up: Claude Code runs tolvin-statusline.";
inline constexpr const char* kNoProgram = "tolvin-statusline is not installed beside tolvin.";
}  // namespace StatusLineCardCopy

// The card's way to Claude Code's settings file: the status line's own settings edit, which the
// program wires in (src/desktop/program/status_line_setting.h); the tests give their own.
class StatusLineSetting {
  public:
    enum class State {
        notSetUp,    // no status command of ours
        setUp,       // the status command is ours
        unreadable,  // the file exists but cannot be read or does not parse
    };
    struct Status {
        State state = State::notSetUp;
        std::string reason;  // for `unreadable`, one line saying why
    };

    virtual ~StatusLineSetting() = default;
    virtual Status inspect(const std::string& settingsPath) const = 0;
    // Each returns one line: what changed, or why nothing did.
    virtual std::string install(const std::string& settingsPath,
                                const std::string& programPath) const = 0;
    virtual std::string uninstall(const std::string& settingsPath) const = 0;
};

class StatusLineCardModel {
  public:
    struct Seams {
        std::string settingsPath;                // Claude Code's settings file
        std::optional<std::string> programPath;  // nothing: tolvin-statusline was not found
        std::function<bool()> isCashState;       // asked on every use
        std::shared_ptr<const StatusLineSetting> setting;
    };

    explicit StatusLineCardModel(Seams seams);

    // Only a subscriber's windows are reported by Claude Code.
    bool isShown() const;
    std::string buttonTitle() const;
    bool isButtonEnabled() const;
    // Where things stand, one line.
    std::string stateLine() const;
    // What the last press changed, or why nothing did; empty before the first.
    const std::string& lastMessage() const { return lastMessage_; }

    // Sets up, or undoes, whichever the button says.
    void press();

  private:
    StatusLineSetting::Status inspect() const;

    Seams seams_;
    std::string lastMessage_;
};

}  // namespace tolvin::shellapp
