#pragma once
// The backend clock as the timed rewards read it: one rendering of a UTC instant as
// "MM/dd/yyyy HH:mm:ss" (culture-independent), the date number made of its date part, and the
// time-of-day arithmetic of the cooldowns. Pure functions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hilo::servertime {

// "MM/dd/yyyy HH:mm:ss" of a UTC instant (seconds truncated).
std::string Render(std::chrono::system_clock::time_point utc);

// The date text and the time-of-day text of one rendering, split at the space.
struct Texts {
  std::string date;  // MM/dd/yyyy
  std::string time;  // HH:mm:ss
};
Texts Split(const std::string& rendered);

// Month, day and year joined as digits: "01/05/2025" -> 1052025. 0 for a text that is not a date.
int32_t DateNumber(const std::string& date);

// Two date numbers compared as calendar dates (year, then month, then day): a plain integer
// comparison gets every year boundary wrong (12312024 > 1012025). <0, 0 or >0.
int CompareDateNumbers(int32_t a, int32_t b);

// "HH:mm:ss" as seconds since midnight; nullopt unless hours 0..23 and minutes, seconds 0..59.
std::optional<int32_t> ParseTimeOfDay(const std::string& text);

// A duration setting built as "h:m:s" and read as a time of day; nullopt when out of range.
std::optional<int32_t> DurationSeconds(int32_t hours, int32_t minutes, int32_t seconds);

// The countdown text "{0:D2}:{1:D2}:{2:D2}" of the hours (0..23), minutes and seconds of a
// remaining time in milliseconds; 0 or less shows 00:00:00.
std::string Countdown(double milliseconds);

}  // namespace hilo::servertime
