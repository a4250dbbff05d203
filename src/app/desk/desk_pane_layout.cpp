#include "app/desk/desk_pane_layout.h"

#include <algorithm>

#include "app/shell/claude_account.h"
#include "app/desk/desk_view_model.h"
#include "app/shell/effective_plan.h"
#include "app/shell/plan.h"

namespace tolvin::desk {

bool DeskPaneLayout::showsRail(double width) {
    return width >= railThreshold;
}

double DeskPaneLayout::clampedListWidth(double wanted, double windowWidth) {
    return std::min(std::max(wanted, minListWidth), std::max(windowWidth * 0.5, minListWidth));
}

double DeskPaneLayout::listWidthBesideDetail(double listWidth, double panesWidth) {
    return std::max(listWidth, clampedListWidth(panesWidth - detailReadingWidth, panesWidth));
}

std::optional<double> DeskListWidthPreference::load(const UserDefaults& deskDefaults) {
    const auto value = deskDefaults.value(DeskDefaultsKeys::kListWidth);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::function<bool()> DeskProviders::isCashState(UserDefaults standardDefaults,
                                                 const FileSystem& fs) {
    return [defaults = std::move(standardDefaults), &fs] {
        const auto plan = shellapp::PlanPreference::load(defaults);
        const auto account =
            shellapp::ClaudeAccountReader::read(shellapp::ClaudeAccountReader::defaultPath(fs), fs);
        return shellapp::EffectivePlan::isCashState(plan, account);
    };
}

}  // namespace tolvin::desk
