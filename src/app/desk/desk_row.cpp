#include "app/desk/desk_row.h"

namespace tolvin::desk {

std::string_view rawValue(DeskRowLight light) {
    switch (light) {
        case DeskRowLight::quiet:
            return "quiet";
        case DeskRowLight::watch:
            return "watch";
        case DeskRowLight::act:
            return "act";
    }
    return "quiet";
}

DeskPromptDisplay DeskPromptDisplay::fromWire(const std::optional<FeedPromptState>& wire) {
    if (!wire) return absent();
    if (wire->state == "warming") return warming(wire->percent.value_or(0), wire->estimateSeconds);
    if (wire->state == "ready") return ready();
    return quiet();
}

std::optional<DeskNudgeDisplay> DeskNudgeDisplay::fromWire(
    const std::optional<FeedNudgeState>& wire) {
    if (!wire) return std::nullopt;
    return DeskNudgeDisplay{wire->secondsRemaining};
}

bool DeskRow::isColdAndCheaperFresh() const {
    return temperature == "cold" && freshUSD < rewarmUSD;
}

std::string_view rawValue(DeskSortOption option) {
    switch (option) {
        case DeskSortOption::recency:
            return "recency";
        case DeskSortOption::resumeCost:
            return "resume_cost";
        case DeskSortOption::name:
            return "name";
    }
    return "recency";
}

std::string_view label(DeskSortOption option) {
    switch (option) {
        case DeskSortOption::recency:
            return "recent";
        case DeskSortOption::resumeCost:
            return "cost";
        case DeskSortOption::name:
            return "name";
    }
    return "recent";
}

std::optional<DeskSortOption> sortOptionFromRawValue(std::string_view text) {
    for (DeskSortOption option : kAllSortOptions) {
        if (rawValue(option) == text) return option;
    }
    return std::nullopt;
}

DeskListDotState listDotState(const DeskPromptDisplay& promptState) {
    switch (promptState.kind) {
        case DeskPromptDisplay::Kind::warming:
            return DeskListDotState::warming;
        case DeskPromptDisplay::Kind::ready:
            return DeskListDotState::ready;
        case DeskPromptDisplay::Kind::absent:
        case DeskPromptDisplay::Kind::quiet:
            return DeskListDotState::hollow;
    }
    return DeskListDotState::hollow;
}

}  // namespace tolvin::desk
