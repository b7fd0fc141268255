#pragma once
#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace hilo {

// A clock that moves only when told to: tests and the headless driver.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1798761600)))  // 2027-01-01
      : now_(start.time_since_epoch().count()) {}
  WallTime NowUtc() const override { return WallTime(WallTime::duration(now_.load())); }
  void Set(WallTime t) { now_ = t.time_since_epoch().count(); }
  void Advance(std::chrono::microseconds d) {
    now_ += std::chrono::duration_cast<WallTime::duration>(d).count();
  }

 private:
  std::atomic<WallTime::rep> now_;
};

}  // namespace hilo
