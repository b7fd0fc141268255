#pragma once
// The desktop's clocks.
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/clock.h"

namespace hilo {

class SystemClock final : public Clock {
 public:
  WallTime NowUtc() const override { return std::chrono::system_clock::now(); }
  std::chrono::microseconds Monotonic() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

// The system's clocks as the simulated phone shows them to a person playing on the desktop: time
// can be moved on (both clocks, and the backend's with them, as if it had passed), the phone's
// wall clock can be set apart (as a player sets it), and a speed tool can run both faster.
class OffsetClock final : public Clock {
 public:
  WallTime NowUtc() const override {
    return std::chrono::system_clock::now() + WallTime::duration(wallOffset_.load() + Extra());
  }
  std::chrono::microseconds Monotonic() const override {
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(steady + WallTime::duration(monoOffset_.load() + Extra()));
  }
  // Time passes: both clocks move.
  void Advance(std::chrono::microseconds d) {
    const auto n = std::chrono::duration_cast<WallTime::duration>(d).count();
    wallOffset_ += n;
    monoOffset_ += n;
  }
  // The player sets the wall clock: it alone moves.
  void Shift(std::chrono::microseconds d) { wallOffset_ += std::chrono::duration_cast<WallTime::duration>(d).count(); }
  void SetSpeed(double factor) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    banked_ += std::llround((speed_ - 1) * static_cast<double>((now - since_).count()));
    since_ = now;
    speed_ = factor;
  }
  double Speed() const {
    std::lock_guard lock(mutex_);
    return speed_;
  }

 private:
  // What a speed factor has added to both clocks so far.
  WallTime::rep Extra() const {
    std::lock_guard lock(mutex_);
    const auto run = std::chrono::duration_cast<WallTime::duration>(std::chrono::steady_clock::now() - since_).count();
    return banked_ + std::llround((speed_ - 1) * static_cast<double>(run));
  }

  std::atomic<WallTime::rep> wallOffset_{0};
  std::atomic<WallTime::rep> monoOffset_{0};
  mutable std::mutex mutex_;
  double speed_ = 1;
  WallTime::rep banked_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

}  // namespace hilo
