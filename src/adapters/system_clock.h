#pragma once
// The desktop's wall clock.
#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace hilo {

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

}  // namespace hilo
