#pragma once
// What the cheat guard has seen, where every feature can read it: features may not include one
// another, and the rules that pay for time away (rating, bonus page, install offers, affiliate
// offer) must refuse an absence that spanned tampering. The guard writes it; nobody else does.
#include <cstdint>
#include <string>

#include "platform/services.h"

namespace hilo {

enum class TamperKind { None, Rooted, ClockJump, ClockRate };

// The wire's and the log's name of a kind: "rooted", "clock-jump", "clock-rate".
inline const char* TamperKindName(TamperKind k) {
  switch (k) {
    case TamperKind::Rooted: return "rooted";
    case TamperKind::ClockJump: return "clock-jump";
    case TamperKind::ClockRate: return "clock-rate";
    default: return "none";
  }
}

class TamperVerdict {
 public:
  // The app leaves: a new absence starts, clean.
  void AbsenceStarted() { absenceTampered_ = false; }
  void Detected(TamperKind kind, std::string what) {
    kind_ = kind;
    what_ = std::move(what);
    shutOut_ = true;
    causeGone_ = false;
    absenceTampered_ = true;
    ++detections_;
  }
  // A jump is being judged (the backend's time is asked): no absence is paid meanwhile.
  void RefuseAbsence(bool refuse) { absenceTampered_ = refuse; }
  // The cause is gone (the clock set right, the speed tool closed): the player may play again.
  void SetCauseGone(bool gone) { causeGone_ = gone; }
  void LetBackIn() {
    shutOut_ = false;
    causeGone_ = false;
    kind_ = TamperKind::None;
  }

  bool ShutOut() const { return shutOut_; }
  bool CauseGone() const { return causeGone_; }
  TamperKind Kind() const { return kind_; }
  const std::string& What() const { return what_; }
  uint64_t Detections() const { return detections_; }
  // Whether time away measured now may be paid: not when tampering was seen since the app last
  // left, nor while the player is shut out.
  bool AbsenceRefused() const { return shutOut_ || absenceTampered_; }

 private:
  TamperKind kind_ = TamperKind::None;
  std::string what_;
  bool shutOut_ = false;
  bool causeGone_ = false;
  bool absenceTampered_ = false;
  uint64_t detections_ = 0;
};

inline bool AbsenceRefused(const Services& s) { return s.tamper && s.tamper->AbsenceRefused(); }

}  // namespace hilo
