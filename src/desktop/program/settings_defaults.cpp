#include "desktop/program/settings_defaults.h"

#include "app/shell/about_info.h"
#include "app/shell/claude_account.h"
#include "app/shell/effective_plan.h"
#include "app/shell/plan.h"
#include "desktop/program/status_line_setting.h"
#include "platform/tier1_runner_factory.h"

namespace tolvin::shellapp::SettingsDefaults {

SettingsViewModel::Seams applicationSeams(const FileSystem& fm) {
    SettingsViewModel::Seams seams;
    seams.detectAppleIntelligence = [] {
        return Tier1RunnerFactory::systemRunner("tolvin") ? "available" : "unavailable";
    };
    seams.isCashStateProvider = [&fm] {
        const auto account = ClaudeAccountReader::read(ClaudeAccountReader::defaultPath(fm), fm);
        return EffectivePlan::isCashState(PlanPreference::load(UserDefaults::standard()), account);
    };
    seams.appVersion = AboutInfo::version(BuildInfo::ofThisBuild());
    seams.statusLine = StatusLineCardDefaults::applicationSeams(seams.isCashStateProvider);
    return seams;
}

}  // namespace tolvin::shellapp::SettingsDefaults
