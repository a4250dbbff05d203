/*
 * Keeps window frames as text in the user defaults and tracks which life the application is in. A
 * frame goes through format on save and parse on load, and text that does not yield four numbers
 * loads as nothing. The coordinator holds a count of open windows and calls back only when its
 * life changes.
 */
#include "app/shell/window_frames.h"

#include <fmt/format.h>

#include <charconv>
#include <exception>
#include <vector>

namespace tolvin::shellapp {
namespace {

std::string number(double value) {
    std::string text = fmt::format("{}", value);
    // Text with a point, an exponent, "inf" or "nan" stays as it is; plain digits such as "100"
    // become "100.0".
    if (text.find_first_of(".einf") == std::string::npos) text += ".0";
    return text;
}

// The whole piece as a double, locale-independent; nothing when any of it is not a number.
std::optional<double> wholeNumber(std::string_view piece) {
    double value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Trailing characters are refused as well: "12px" parses as 12 but stops before the end of the
    // piece.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

namespace WindowFrameStore {

UserDefaults defaults(bool installed) {
    return UserDefaults::suite(installed ? kInstalledSuite : kDevSuite);
}

std::string format(const WindowFrame& frame) {
    return number(frame.x) + "," + number(frame.y) + "," + number(frame.width) + "," +
           number(frame.height);
}

std::optional<WindowFrame> parse(std::string_view text) {
    std::vector<double> numbers;
    while (true) {
        const auto comma = text.find(',');
        const auto piece = text.substr(0, comma);
        if (!piece.empty()) {
            if (const auto value = wholeNumber(piece)) numbers.push_back(*value);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Counted after the dropping, so "1,,x,2,3,4" still gives a frame, while "1, 2,3,4" leaves
    // three numbers, because from_chars does not skip the leading space.
    if (numbers.size() != 4) return std::nullopt;
    return WindowFrame{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<WindowFrame> load(std::string_view name, const UserDefaults& defaults) {
    const auto text = defaults.string(kKeyPrefix + std::string(name));
    if (!text) return std::nullopt;
    return parse(*text);
}

void save(const WindowFrame& frame, std::string_view name, const UserDefaults& defaults) {
    try {
        defaults.set(kKeyPrefix + std::string(name), format(frame));
    } catch (const std::exception&) {
        // A frame that cannot be kept only means the window opens centred next time.
    }
}

}  // namespace WindowFrameStore

void WindowLifeCoordinator::windowOpened() {
    ++openWindowCount_;
    if (openWindowCount_ == 1 && life_ != Life::regular) switchTo(Life::regular);
}

void WindowLifeCoordinator::windowClosed() {
    // Keeps an unmatched close from taking the count below zero, which would make the next open
    // miss the switch at 1.
    if (openWindowCount_ == 0) return;
    --openWindowCount_;
    if (openWindowCount_ == 0 && life_ != Life::accessory) switchTo(Life::accessory);
}

void WindowLifeCoordinator::switchTo(Life life) {
    // State is updated before the callback, so a handler that reads life() or switchCount() sees
    // the new values. Opening two windows and closing both gives two switches.
    life_ = life;
    ++switchCount_;
    if (onLifeChanged) onLifeChanged(life);
}

}  // namespace tolvin::shellapp
