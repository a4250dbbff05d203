/*
 * Model names and millisecond durations; each duration builds on the one before, so kHour is 60 *
 * 60 * 1000 = 3,600,000 and adds directly to a Unix-millisecond clock.
 */
#pragma once

// Shared by the parts of ChatWriter.

#include <cstdint>
#include <string_view>

namespace tolvin::bench::chat {

inline constexpr std::string_view kOpus = "claude-opus-5";
inline constexpr std::string_view kSonnet = "claude-sonnet-5-20260101";
inline constexpr std::string_view kHaiku = "claude-haiku-4-5";
inline constexpr std::string_view kSynthetic = "<synthetic>";

inline constexpr std::int64_t kSecond = 1000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kHour = 60 * kMinute;

}  // namespace tolvin::bench::chat
