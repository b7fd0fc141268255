#pragma once
// Wall clock of the device. Rules that measure absence use it; game waits never do.
#include <atomic>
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

class SystemClock final : public Clock {
 public:
  WallTime NowUtc() const override { return std::chrono::system_clock::now(); }
};

// The system clock moved by an offset: a person playing on the desktop can jump ahead to try
// the timed rewards.
class OffsetClock final : public Clock {
 public:
  WallTime NowUtc() const override { return std::chrono::system_clock::now() + WallTime::duration(offset_.load()); }
  void Advance(std::chrono::microseconds d) {
    offset_ += std::chrono::duration_cast<WallTime::duration>(d).count();
  }

 private:
  std::atomic<WallTime::rep> offset_{0};
};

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
