#pragma once
// Clocks of the device. Rules that measure absence use the wall clock; game waits never do.
// The monotonic clock is the phone's time since boot: it runs on while the app is away and
// nobody can set it, so the cheat guard measures the wall clock against it.
#include <chrono>
#include <initializer_list>
#include <optional>

namespace hilo {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime NowUtc() const = 0;
  // Offset of local time from UTC for the device's zone.
  virtual std::chrono::seconds UtcOffset() const { return std::chrono::seconds(0); }
  WallTime NowLocal() const { return NowUtc() + UtcOffset(); }
  // Time since the device started; never set, never moves back.
  virtual std::chrono::microseconds Monotonic() const = 0;
};

// A trip out of the app that a reward waits for (a store page, an install). While `armed`, the
// app leaving notes the time; coming back measures the seconds away. A return without a noted
// leave measures nothing, so a focus notice alone pays nothing.
struct AwayTrip {
  bool armed;
  std::optional<WallTime>& lastMinimize;
  double& minimizedSeconds;
};

inline void TrackAwayTrips(bool leaving, WallTime now, std::initializer_list<AwayTrip> trips) {
  for (const AwayTrip& t : trips) {
    if (!t.armed) continue;
    if (leaving)
      t.lastMinimize = now;
    else if (t.lastMinimize)
      t.minimizedSeconds = std::chrono::duration<double>(now - *t.lastMinimize).count();
  }
}

}  // namespace hilo
