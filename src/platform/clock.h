#pragma once
// Wall clock of the device. Rules that measure absence use it; game waits never do.
#include <chrono>

namespace hilo {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime NowUtc() const = 0;
  // Offset of local time from UTC for the device's zone.
  virtual std::chrono::seconds UtcOffset() const { return std::chrono::seconds(0); }
  WallTime NowLocal() const { return NowUtc() + UtcOffset(); }
};

}  // namespace hilo
