// A stand-in for `tolvin`: the program itself, which once launched starts a cloud finish of the
// chat named by TOLVIN_TEST_FINISH_CHAT as a click on the desk's finish button would. For the
// tests of what the program's end does to a finish that runs.

#include <cstdlib>

#include "app/desk/desk_view_model.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/program/app_delegate.h"
#include "desktop/program/desktop_program.h"

int main(int argc, char** argv) {
    using namespace tolvin::shellapp;
    return runDesktopProgram(argc, argv, [](AppDelegate& app) {
        const char* chat = std::getenv("TOLVIN_TEST_FINISH_CHAT");
        if (chat == nullptr) return;
        app.showDeskWindow();
        app.deskWindowController()->viewModel().finishNowWithHaiku(chat);
    });
}
