#pragma once
#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/clock.h"

namespace hilo {

// Clocks that move only when told to: tests and the headless driver. They are one timeline: time
// passing (Advance) moves the phone's wall clock, its monotonic clock and the world's own time
// (World(), which the backend's clocks read) alike; the player setting the phone's clock (Shift,
// Set) moves the wall clock alone. A speed factor runs the phone's two clocks faster than the
// world, as a speed tool does.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1798761600)))  // 2027-01-01
      : world_(start.time_since_epoch().count()), wall_(start.time_since_epoch().count()), world_view_(*this) {}
  WallTime NowUtc() const override { return WallTime(WallTime::duration(wall_.load())); }
  std::chrono::microseconds Monotonic() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(WallTime::duration(mono_.load()));
  }
  std::chrono::seconds UtcOffset() const override { return std::chrono::seconds(utcOffset_.load()); }

  // Time passes.
  void Advance(std::chrono::microseconds d) {
    const auto n = std::chrono::duration_cast<WallTime::duration>(d).count();
    const auto phone = std::llround(static_cast<double>(n) * speed_.load());
    world_ += n;
    wall_ += phone;
    mono_ += phone;
  }
  // The player sets the phone's clock.
  void Shift(std::chrono::microseconds d) { wall_ += std::chrono::duration_cast<WallTime::duration>(d).count(); }
  void Set(WallTime t) { wall_ = t.time_since_epoch().count(); }
  // Time passes until the phone's wall clock reads `t` (tests that want an exact instant).
  void AdvanceTo(WallTime t) {
    Advance(std::chrono::duration_cast<std::chrono::microseconds>(t - NowUtc()));
    Set(t);  // what rounding left
  }
  // The phone's time zone (a change moves local time, never UTC).
  void SetUtcOffset(std::chrono::seconds offset) { utcOffset_ = offset.count(); }
  void SetSpeed(double factor) { speed_ = factor; }
  double Speed() const { return speed_.load(); }

  // The world's own time: the backend's clocks follow it, whatever the phone shows.
  const Clock& World() const { return world_view_; }

 private:
  class WorldView final : public Clock {
   public:
    explicit WorldView(const ManualClock& c) : c_(c) {}
    WallTime NowUtc() const override { return WallTime(WallTime::duration(c_.world_.load())); }
    std::chrono::microseconds Monotonic() const override { return c_.Monotonic(); }

   private:
    const ManualClock& c_;
  };

  std::atomic<WallTime::rep> world_;
  std::atomic<WallTime::rep> wall_;
  std::atomic<WallTime::rep> mono_{std::chrono::duration_cast<WallTime::duration>(std::chrono::hours(1)).count()};
  std::atomic<int64_t> utcOffset_{0};
  std::atomic<double> speed_{1};
  WorldView world_view_;
};

}  // namespace hilo
