#pragma once

namespace tolvin {

// The three plan-usage windows: five-hour session, seven days over all models, and seven days
// of the top model family ("fable") only.
enum class WindowShape { session, week, weekTopModel };

constexpr double duration(WindowShape shape) {
    return shape == WindowShape::session ? 18000.0 : 604800.0;
}

constexpr bool fableOnly(WindowShape shape) {
    return shape == WindowShape::weekTopModel;
}

}  // namespace tolvin
