/*
 * Judges clocks by skew, a wall or backend time minus the monotonic clock in microseconds, which
 * stays constant while both run at one pace. Left stores the skew that Returned compares against,
 * and ServerTime compares how far phone and backend advanced since the anchor answer. What they
 * record is read later by LastJumpTowardBackend, JumpUndone and RateBack, until Accept makes the
 * present skew the baseline.
 */
#include "guard/clock_watch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hilo {

namespace {

constexpr int64_t kMicros = 1'000'000;
constexpr int64_t Us(std::chrono::seconds s) { return s.count() * kMicros; }

std::string Amount(int64_t micros) {
  const long long s = std::llabs(micros) / kMicros;
  char buf[64];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld h %lld min", s / 3600, s % 3600 / 60);
  else if (s >= 120)
    std::snprintf(buf, sizeof buf, "%lld min %lld s", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld s", s);
  return buf;
}

}  // namespace

ClockWatch::Micros ClockWatch::Skew(WallTime wall, std::chrono::microseconds mono) {
  return std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count() - mono.count();
}

void ClockWatch::Left(WallTime wall, std::chrono::microseconds mono) { leftSkew_ = Skew(wall, mono); }

std::optional<ClockWatch::Finding> ClockWatch::Returned(WallTime wall, std::chrono::microseconds mono) {
  if (!leftSkew_) return std::nullopt;
  const Micros now = Skew(wall, mono);
  // leftSkew_ is kept, so repeated calls on one return measure against the same departure. Leaving
  // at a skew of 100 s, 105 s passes and 107 s is a jump of 7 s.
  const Micros moved = now - *leftSkew_;
  if (std::llabs(moved) <= Us(kClockJumpTolerance)) return std::nullopt;
  if (backendSkew_ && std::llabs(now - *backendSkew_) < std::llabs(*leftSkew_ - *backendSkew_)) return std::nullopt;
  expectedSkew_ = *leftSkew_;
  jumpedTo_ = now;
  return Finding{TamperKind::ClockJump, "The phone's clock was set " + Amount(moved) + (moved > 0 ? " ahead" : " back") +
                                            " while the game was away."};
}

void ClockWatch::Frame(std::chrono::microseconds mono) {
  if (lastFrame_ && mono.count() - *lastFrame_ > Us(kUnseenTimeStep)) anchor_.reset();
  lastFrame_ = mono.count();
}

std::optional<ClockWatch::Finding> ClockWatch::ServerTime(WallTime server, std::chrono::microseconds mono) {
  // An answer delivered before this frame's own turn: the step since the last frame counts first.
  if (lastFrame_ && mono.count() - *lastFrame_ > Us(kUnseenTimeStep)) anchor_.reset();
  const Micros serverUs = std::chrono::duration_cast<std::chrono::microseconds>(server.time_since_epoch()).count();
  backendSkew_ = serverUs - mono.count();
  if (!anchor_) {
    anchor_ = {mono.count(), serverUs};
    return std::nullopt;
  }
  const Micros phone = mono.count() - anchor_->first;
  const Micros backend = serverUs - anchor_->second;
  // The backend's clock went back: its own doing, and the window starts again.
  if (backend < 0) {
    anchor_ = {mono.count(), serverUs};
    return std::nullopt;
  }
  // A short window keeps its anchor, so frequent answers still add up to a full one.
  if (phone < Us(kClockRateWindow)) return std::nullopt;
  anchor_ = {mono.count(), serverUs};
  // If the backend advanced 60 s, the phone may gain 5 + 1.2 = 6.2 s: 66 s passes, 67 s is a
  // finding.
  const double allowed = static_cast<double>(Us(kClockRateSlack)) + kClockRateTolerance * static_cast<double>(backend);
  rateNormal_ = static_cast<double>(phone - backend) <= allowed;
  if (rateNormal_) return std::nullopt;
  char buf[160];
  // A backend that did not advance would divide by zero, so 99.9 stands in for the ratio.
  std::snprintf(buf, sizeof buf, "The game's clocks ran %.1f times as fast as the backend's over %s.",
                backend > 0 ? static_cast<double>(phone) / static_cast<double>(backend) : 99.9, Amount(phone).c_str());
  return Finding{TamperKind::ClockRate, buf};
}

bool ClockWatch::LastJumpTowardBackend() const {
  if (!backendSkew_ || !expectedSkew_ || !jumpedTo_) return false;
  return std::llabs(*jumpedTo_ - *backendSkew_) < std::llabs(*expectedSkew_ - *backendSkew_);
}

bool ClockWatch::JumpUndone(WallTime wall, std::chrono::microseconds mono) const {
  if (!expectedSkew_) return true;
  const Micros now = Skew(wall, mono);
  if (std::llabs(now - *expectedSkew_) <= Us(kClockJumpTolerance)) return true;
  if (!backendSkew_) return false;
  const Micros before = std::llabs(*expectedSkew_ - *backendSkew_);
  // The tolerance is the floor: a clock that matched the backend's before the jump need not match
  // it to the microsecond again.
  return std::llabs(now - *backendSkew_) <= std::max(before, Us(kClockJumpTolerance));
}

void ClockWatch::Accept(WallTime wall, std::chrono::microseconds mono) {
  leftSkew_ = Skew(wall, mono);
  expectedSkew_.reset();
  rateNormal_ = true;
}

}  // namespace hilo
