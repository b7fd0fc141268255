#pragma once
// The guard's judgement of the phone's clocks, apart from any screen so that it can be tested
// case by case. Two things are seen:
//  - a jump: across a trip away from the game, the wall clock moved against the monotonic clock
//    (the player set the clock while away, so that a rule that measures absence on the wall
//    clock pays for time that did not pass);
//  - a rate: over a window, the phone's clocks ran faster than the backend's (a speed tool).
// Never tampering: a wall clock wrong by a constant offset of any size, small corrections, a
// backend that cannot be reached (no answers, no rate), a change of time zone (UTC is judged),
// the backend's clock moving ahead, and a jump that brings the phone's clock closer to the
// backend's (a player setting a wrong clock right).
#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/tamper.h"

namespace hilo {

// Phones correct their clocks by SNTP and by the mobile network's time (NITZ): a correction
// moves the wall clock by a few seconds at most, so a step of up to 5 s is not a jump.
inline constexpr std::chrono::seconds kClockJumpTolerance{5};
// A rate is judged over at least this much of the phone's monotonic time.
inline constexpr std::chrono::seconds kClockRateWindow{60};
// Over a window the phone's clocks may gain on the backend's by an answer's delay on a slow
// network (a few seconds) plus what the clocks themselves drift and slew: quartz drifts by
// about 50 ppm and NTP slews by at most 0.05 %, so 2 % is far beyond any honest phone.
inline constexpr std::chrono::seconds kClockRateSlack{5};
inline constexpr double kClockRateTolerance = 0.02;
// Time the game did not see pass frame by frame (the phone asleep, the app stopped, a frame that
// hung): the backend's clock need not have moved alike between the answers around it (an answer
// queued across it reads the backend from before), so a rate window starts again after such a
// step. A speed tool runs the clocks fast frame by frame, and is still seen.
inline constexpr std::chrono::seconds kUnseenTimeStep{5};

class ClockWatch {
 public:
  struct Finding {
    TamperKind kind;
    std::string what;
  };

  // The app leaves (background or focus lost).
  void Left(WallTime wall, std::chrono::microseconds mono);
  // The app is back: a jump since it left, if any.
  std::optional<Finding> Returned(WallTime wall, std::chrono::microseconds mono);
  // A backend time answer that arrived at `mono`: a rate beyond tolerance, if the window it
  // closes shows one.
  std::optional<Finding> ServerTime(WallTime server, std::chrono::microseconds mono);

  // Every frame: where the monotonic clock stood (a step beyond kUnseenTimeStep since the last
  // frame starts the rate window again).
  void Frame(std::chrono::microseconds mono);

  // Whether a backend time answer has been heard (a jump's direction can be judged).
  bool BackendKnown() const { return backendSkew_.has_value(); }
  // Judged again once the backend's time is known: whether the last jump found brought the
  // phone's clock closer to the backend's.
  bool LastJumpTowardBackend() const;

  // After a jump: whether the wall clock is back where the monotonic clock says it should be
  // (or as near the backend's as it was before the jump).
  bool JumpUndone(WallTime wall, std::chrono::microseconds mono) const;
  // After a rate: whether the last window closed at an honest rate.
  bool RateBack() const { return rateNormal_; }
  // The player is let back in: the wall clock as it is now is the phone's setting.
  void Accept(WallTime wall, std::chrono::microseconds mono);

 private:
  using Micros = int64_t;
  static Micros Skew(WallTime wall, std::chrono::microseconds mono);

  std::optional<Micros> leftSkew_;     // wall minus monotonic when the app left
  std::optional<Micros> expectedSkew_;  // what it was before the jump
  std::optional<Micros> jumpedTo_;      // where the last jump found left it
  std::optional<Micros> backendSkew_;   // backend time minus monotonic, from the last answer
  std::optional<std::pair<Micros, Micros>> anchor_;  // (monotonic, backend) opening the window
  std::optional<Micros> lastFrame_;                  // the monotonic clock at the last frame
  bool rateNormal_ = true;
};

}  // namespace hilo
