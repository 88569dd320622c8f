// The speech commands' text rules, apart from the programs they run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::speech {

inline constexpr std::size_t max_spoken_scalars = 400;

// "spd-say" -r value: the rate clamped to 0.1 .. 2.0 as a percent change from 1.0.
std::string speech_rate_percent(float rate);
// The language up to its first "-" or "_".
std::string speech_language_prefix(std::string_view lang);
// The first `count` Unicode scalar values of a UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t count);
// Empty or only Unicode white space.
bool is_blank(std::string_view text);
// "spd-say" when "which" finds it; asked again at every call. Waits for
// "which" (within a bound): not for the event-loop thread.
std::optional<std::string> find_speech_program();

}  // namespace lumora::speech
