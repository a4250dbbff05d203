#include "platform/desk/system_desk_dependencies.h"

#include <chrono>
#include <thread>

#include "app/desk/desk_pane_layout.h"
#include "app/desk/live_desk_closeout.h"
#include "app/shell/paths.h"
#include "app/shell/window_frames.h"
#include "closeout/store/closeout_store.h"
#include "platform/desk/system_desk_file_reveal.h"
#include "platform/desk/system_terminal_launcher.h"
#include "platform/shell/system_capabilities.h"
#include "platform/tier1_runner_factory.h"

namespace tolvin::desk::SystemDesk {

DeskExecutor threadPerTask() {
    return [](DeskTask task) { std::thread(std::move(task)).detach(); };
}

DeskViewModelDependencies dependencies(std::shared_ptr<DeskPasteboardWriting> pasteboard,
                                       DeskExecutor mainThread) {
    const FileSystem& fs = RealFileSystem::shared();
    const auto environment = shellapp::Paths::processEnvironment();
    const std::string storeBase = CloseoutStore::defaultBaseDirectory();
    const auto starter = std::make_shared<SystemDetachedProcessStarter>();
    const std::string claude =
        ClaudeExecutableResolver::resolve(environment, fs).value_or("claude");
    return DeskViewModelDependencies{
        .transcriptRoot = shellapp::Paths::transcriptRoot(environment, fs.homeDirectory()),
        .storeBase = storeBase,
        .terminalLauncher = std::make_shared<SystemTerminalLauncher>(environment, starter),
        .pasteboard = std::move(pasteboard),
        .valve = std::make_shared<LiveDeskValve>(claude, storeBase),
        .primer = std::make_shared<LiveDeskPrimer>(
            storeBase, [] { return Tier1RunnerFactory::systemRunner("tolvin"); }),
        .fileReveal = std::make_shared<SystemDeskFileReveal>(
            environment, std::make_shared<SystemProcessRunner>(), starter, threadPerTask()),
        .tier1AvailabilityProvider = &SystemCapabilities::onDeviceModelAvailable,
        .defaults = UserDefaults::standard(),
        .sortPreferenceDefaults = shellapp::WindowFrameStore::defaults(),
        .nowProvider =
            [] {
                return std::chrono::duration<double>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
        .fm = &fs,
        .hiddenStorePath = shellapp::Paths::hiddenSessionsJSONPath(),
        .namesPath = shellapp::Paths::namesJSONPath(),
        .isCashStateProvider = DeskProviders::isCashState(UserDefaults::standard(), fs),
        .mainThread = std::move(mainThread),
        .background = threadPerTask(),
    };
}

}  // namespace tolvin::desk::SystemDesk
