// The backend clock's texts and date numbers, and the calendar order the cooldowns rely on.
#include <gtest/gtest.h>

#include <chrono>

#include "rewards/server_time.h"

namespace hilo::servertime {
namespace {

using namespace std::chrono;

// Tests the clock's conversions on plain values, with no game or backend running. An instant is
// rendered once and split into a date text and a time text; the date text becomes a number that
// can be ordered, and the time text becomes seconds of the day.
system_clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return system_clock::time_point(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
                                  milliseconds(ms));
}

TEST(ServerTime, OneRenderingGivesTheDateAndTheTimeOfTheSameInstant) {
  struct Case {
    system_clock::time_point t;
    const char* date;
    const char* time;
  } cases[] = {
      {At(2024, 12, 17, 9, 5, 3), "12/17/2024", "09:05:03"},
      {At(2025, 1, 5, 23, 59, 59, 999), "01/05/2025", "23:59:59"},  // seconds truncated
      {At(2025, 1, 6, 0, 0, 0, 1), "01/06/2025", "00:00:00"},        // just after midnight: both new
  };
  for (const Case& c : cases) {
    // Both texts come from one rendering: two renderings around midnight could pair the old date
    // with the new time.
    Texts t = Split(Render(c.t));
    EXPECT_EQ(t.date, c.date);
    EXPECT_EQ(t.time, c.time);
  }
}

TEST(ServerTime, TheDateNumberJoinsMonthDayAndYear) {
  EXPECT_EQ(DateNumber("12/17/2024"), 12172024);
  EXPECT_EQ(DateNumber("01/05/2025"), 1052025);  // the month's leading zero is lost
  EXPECT_EQ(DateNumber("12/31/2024"), 12312024);
  EXPECT_EQ(DateNumber(""), 0);
  // Fields need their leading zeros: this text gives 0, not 1052025.
  EXPECT_EQ(DateNumber("1/5/2025"), 0);
}

TEST(ServerTime, DateNumbersCompareAsCalendarDatesAcrossTheYearBoundary) {
  // The year sits in the last four digits and has to be compared first: 2024 before 2025.
  EXPECT_LT(CompareDateNumbers(12312024, 1012025), 0);  // a plain comparison says the opposite
  EXPECT_GT(CompareDateNumbers(1012025, 12312024), 0);
  EXPECT_LT(CompareDateNumbers(1312025, 2012025), 0);   // 31 January before 1 February
  EXPECT_LT(CompareDateNumbers(12172024, 12182024), 0);
  EXPECT_EQ(CompareDateNumbers(1052025, 1052025), 0);
}

TEST(ServerTime, TimesOfDayAndDurationsMustBeValidTimesOfDay) {
  EXPECT_EQ(ParseTimeOfDay("00:00:00"), 0);
  EXPECT_EQ(ParseTimeOfDay("23:59:59"), 86399);
  EXPECT_EQ(ParseTimeOfDay("24:00:00"), std::nullopt);
  EXPECT_EQ(ParseTimeOfDay("Standby"), std::nullopt);
  EXPECT_EQ(DurationSeconds(1, 0, 0), 3600);
  // Sixty minutes are refused, not carried over into an hour.
  EXPECT_EQ(DurationSeconds(0, 60, 0), std::nullopt);
  // The argument is in milliseconds: 3599999 is cut to 3599 whole seconds. A negative remainder
  // shows as zero.
  EXPECT_EQ(Countdown(3599999), "00:59:59");
  EXPECT_EQ(Countdown(-16), "00:00:00");
}

}  // namespace
}  // namespace hilo::servertime
