#pragma once
// What the phone shows on top of a screen's objects: confetti when an effect plays, the system's
// toasts, and the shake of a vibration.
#include <map>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/gui/canvas_placement.h"

namespace hilo {

class Screen;
struct FontSet;

class CanvasEffects {
 public:
  void ShowToast(const std::string& text, bool longDuration);
  void Vibrate(int milliseconds);
  // The canvas's sideways offset this frame (window pixels).
  float ShakeOffset() const;
  // A screen was left: its effects' play counts start again.
  void Reset() { playCounts_.clear(); }

  // Moves time on; starts a burst for every effect of `screen` played since the last frame.
  void Update(Screen* screen, float dt);
  // Confetti and the front toast over the canvas (its top-left `tl`).
  void Draw(ImDrawList* dl, CanvasPlacement place, const FontSet& fonts, float dt);

  int ConfettiBursts() const { return confettiBursts_; }
  size_t ConfettiAlive() const { return particles_.size(); }
  bool Busy() const { return !particles_.empty() || !toasts_.empty() || shakeRemaining_ > 0; }

 private:
  struct Particle {
    float x, y, vx, vy, angle, spin, w, h, life, age;
    ImU32 color;
  };
  struct Toast {
    std::string text;
    float remaining;
  };
  void Burst(float x, float y);

  float time_ = 0;
  std::map<std::string, int> playCounts_;
  std::vector<Particle> particles_;
  int confettiBursts_ = 0;
  std::vector<Toast> toasts_;
  float shakeRemaining_ = 0;
  std::mt19937 rng_{12345};
};

extern const ImU32 kConfettiColors[6];

}  // namespace hilo
