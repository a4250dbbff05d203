// A stand-in for `tolvin`: the program itself, which once launched starts a cloud finish of the
// chat named by TOLVIN_TEST_FINISH_CHAT as a click on the desk's finish button would, and calls
// exit(1) on its main thread once the file TOLVIN_TEST_EXIT_WHEN names exists, as a library
// may. For the tests of what the program's end does to a finish that runs.

#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desk/desk_view_model.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/program/app_delegate.h"
#include "desktop/program/desktop_program.h"

int main(int argc, char** argv) {
    using namespace tolvin::shellapp;
    return runDesktopProgram(argc, argv, [](AppDelegate& app) {
        if (const char* exitWhen = std::getenv("TOLVIN_TEST_EXIT_WHEN")) {
            auto* watch = new QTimer(&app);
            QObject::connect(watch, &QTimer::timeout, [file = std::string(exitWhen)] {
                if (std::filesystem::exists(file)) std::exit(1);
            });
            watch->start(50);
        }
        const char* chat = std::getenv("TOLVIN_TEST_FINISH_CHAT");
        if (chat == nullptr) return;
        app.showDeskWindow();
        app.deskWindowController()->viewModel().finishNowWithHaiku(chat);
    });
}
