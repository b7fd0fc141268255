/*
 * Turns backend instants into fixed-width text and that text back into numbers the timers can
 * compare. Render and Split produce the date and time parts, which DateNumber and ParseTimeOfDay
 * read by position; malformed text yields 0 or nullopt rather than an exception.
 */
#include "rewards/server_time.h"

#include <cstdio>
#include <ctime>

namespace hilo::servertime {

std::string Render(std::chrono::system_clock::time_point utc) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(utc));
  std::tm tm{};
  // Broken down as UTC, so the phone's time zone has no influence on the date or the time.
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

Texts Split(const std::string& rendered) {
  const auto space = rendered.find(' ');
  // Without a space the whole text becomes the date and the time stays empty, which ParseTimeOfDay
  // rejects.
  if (space == std::string::npos) return {rendered, ""};
  return {rendered.substr(0, space), rendered.substr(space + 1)};
}

namespace {

bool Digits(const std::string& s, size_t from, size_t count, int32_t& out) {
  // Checked first, so the loop never reads past the end of the text.
  if (from + count > s.size()) return false;
  out = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

int32_t DateNumber(const std::string& date) {
  int32_t month = 0, day = 0, year = 0;
  if (date.size() != 10 || date[2] != '/' || date[5] != '/' || !Digits(date, 0, 2, month) ||
      !Digits(date, 3, 2, day) || !Digits(date, 6, 4, year))
    return 0;
  return (month * 100 + day) * 10000 + year;
}

int CompareDateNumbers(int32_t a, int32_t b) {
  // Reorders the digits to year, month, day: 12312024 becomes 20241231 and 1012025 becomes
  // 20250101, so the later date is the larger key.
  auto key = [](int32_t n) {
    const int32_t year = n % 10000, day = (n / 10000) % 100, month = n / 1000000;
    return (int64_t{year} * 100 + month) * 100 + day;
  };
  const int64_t ka = key(a), kb = key(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

std::optional<int32_t> ParseTimeOfDay(const std::string& text) {
  int32_t h = 0, m = 0, s = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':' || !Digits(text, 0, 2, h) || !Digits(text, 3, 2, m) ||
      !Digits(text, 6, 2, s))
    return std::nullopt;
  return DurationSeconds(h, m, s);
}

std::optional<int32_t> DurationSeconds(int32_t hours, int32_t minutes, int32_t seconds) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return std::nullopt;
  return hours * 3600 + minutes * 60 + seconds;
}

std::string Countdown(double milliseconds) {
  // Part seconds are cut off: 3725999 ms gives 3725 s, shown as 01:02:05. Hours wrap at 24.
  const int64_t total = milliseconds <= 0 ? 0 : static_cast<int64_t>(milliseconds) / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>((total / 3600) % 24),
                static_cast<int>((total / 60) % 60), static_cast<int>(total % 60));
  return buf;
}

}  // namespace hilo::servertime
