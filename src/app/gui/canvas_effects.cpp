/*
 * Turns effect plays, toast requests and vibrations into short-lived overlays on the phone canvas.
 * Update advances the clock, the shake and the confetti, and compares play counts with those
 * already seen to decide when to burst; Draw then paints what is alive. Positions are kept in a
 * 1080 by 1920 reference space and scaled by the placement when drawn. Toasts run on Draw's own
 * dt, so their queue moves on just in frames that are drawn.
 */
#include "app/gui/canvas_effects.h"

#include <algorithm>
#include <cmath>

#include "app/gui/canvas_view.h"
#include "app/gui/scene_model.h"
#include "runtime/object.h"
#include "runtime/screen.h"

namespace hilo {

namespace {
constexpr float kPi = 3.14159265358979323846f;
}  // namespace

const ImU32 kConfettiColors[6] = {IM_COL32(255, 82, 82, 255),  IM_COL32(255, 196, 0, 255), IM_COL32(64, 196, 255, 255),
                                  IM_COL32(105, 240, 174, 255), IM_COL32(224, 64, 251, 255), IM_COL32(255, 255, 255, 255)};

void CanvasEffects::ShowToast(const std::string& text, bool longDuration) { toasts_.push_back({text, longDuration ? 3.5f : 2.0f}); }

// The longer of the running and the new shake wins, so a 50 ms buzz during a 400 ms one does not
// cut it short.
void CanvasEffects::Vibrate(int milliseconds) { shakeRemaining_ = std::max(shakeRemaining_, milliseconds / 1000.0f); }

float CanvasEffects::ShakeOffset() const {
  if (shakeRemaining_ <= 0) return 0;
  return std::sin(time_ * 90.0f) * 5.0f;
}

void CanvasEffects::Burst(float ox, float oy) {
  ++confettiBursts_;
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < 160; ++i) {
    // Upwards is -pi/2 because y grows downwards; the spread is 1.1 radians to either side.
    float ang = -kPi / 2 + (u(rng_) - 0.5f) * 2.2f;
    float speed = 900 + u(rng_) * 1700;
    particles_.push_back({ox, oy, std::cos(ang) * speed, std::sin(ang) * speed, u(rng_) * 6.28f, (u(rng_) - 0.5f) * 14, 16 + u(rng_) * 16,
                          9 + u(rng_) * 8, 2.2f + u(rng_) * 1.2f, 0, kConfettiColors[i % 6]});
  }
}

void CanvasEffects::Update(Screen* screen, float dt) {
  time_ += dt;
  shakeRemaining_ = std::max(0.0f, shakeRemaining_ - dt);
  if (screen) {
    CameraView cam;
    bool camReady = false;
    screen->Root().ForEach([&](Object& o) {
      if (o.Kind() != ObjectKind::Effect || o.Removed()) return;
      // A name seen for the first time starts at 0, so an effect already played once bursts on the
      // first update after a Reset.
      int& seen = playCounts_[o.Name()];
      if (o.PlayCount() == seen) return;
      // Recorded before the visibility check: a play on a hidden effect is used up and does not
      // burst later when the effect is shown.
      seen = o.PlayCount();
      if (!o.ActiveInHierarchy()) return;
      // From the effect's rectangle, else its place in the 3D scene, else the top of the phone.
      float ox = 540, oy = 760;
      const Rect rr = o.GetRect();
      if (rr.w > 0) {
        ox = rr.x + rr.w * 0.5f;
        oy = rr.y + rr.h * 0.5f;
      } else {
        if (!camReady) {
          cam = CameraFor(*screen, 1080.0f / 1920.0f);
          camReady = true;
        }
        float sx, sy;
        if (cam.found && Project(cam, o.WorldPosition(), 0, 0, 1080, 1920, sx, sy) && sx > 0 && sx < 1080 && sy > 0 && sy < 1920) {
          ox = sx;
          oy = sy;
        }
      }
      Burst(ox, oy);
    });
  }
  for (Particle& p : particles_) {
    p.age += dt;
    p.vy += 2400 * dt;
    // Drag as a power of dt does not depend on the frame rate: two steps of 0.5 s keep 0.35 of the
    // speed, as one step of 1 s does.
    p.vx *= std::pow(0.35f, dt);
    p.vy *= std::pow(0.6f, dt);
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.angle += p.spin * dt;
  }
  particles_.erase(std::remove_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.age >= p.life; }),
                   particles_.end());
}

void CanvasEffects::Draw(ImDrawList* dl, CanvasPlacement place, const FontSet& fonts, float dt) {
  const ImVec2 tl{place.x, place.y};
  auto S = [&](float ref) { return ref * place.scale; };
  for (const Particle& p : particles_) {
    float a = std::clamp((p.life - p.age) / 0.6f, 0.0f, 1.0f);
    ImVec2 c{tl.x + S(p.x), tl.y + S(p.y)};
    float ca = std::cos(p.angle), sa = std::sin(p.angle);
    float wx = S(p.w) * 0.5f, hy = S(p.h) * 0.5f * std::fabs(std::cos(p.angle * 1.7f));
    ImVec2 q[4];
    const float dx[4] = {-1, 1, 1, -1}, dy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) q[i] = {c.x + dx[i] * wx * ca - dy[i] * hy * sa, c.y + dx[i] * wx * sa + dy[i] * hy * ca};
    ImU32 col = (p.color & 0x00FFFFFF) | (ImU32(a * 255) << 24);
    dl->AddQuadFilled(q[0], q[1], q[2], q[3], col);
  }

  // Toasts: one at a time, at the bottom, as the phone shows them.
  if (toasts_.empty()) return;
  Toast& t = toasts_.front();
  t.remaining -= dt;
  float a = std::clamp(t.remaining / 0.3f, 0.0f, 1.0f);
  ImFont* f = fonts.Pick(S(40));
  float fs = S(40);
  ImVec2 ts = f->CalcTextSizeA(fs, S(860), S(860), t.text.c_str());
  ImVec2 c{tl.x + place.w * 0.5f, tl.y + S(1660)};
  ImVec2 a0{c.x - ts.x * 0.5f - S(44), c.y - ts.y * 0.5f - S(26)}, a1{c.x + ts.x * 0.5f + S(44), c.y + ts.y * 0.5f + S(26)};
  dl->AddRectFilled(a0, a1, IM_COL32(40, 40, 40, int(225 * a)), S(60));
  dl->AddText(f, fs, {c.x - ts.x * 0.5f, c.y - ts.y * 0.5f}, IM_COL32(255, 255, 255, int(255 * a)), t.text.c_str(), nullptr, S(860));
  // Erased last, since `t` refers into the vector until here; the next toast starts its time in
  // the next Draw.
  if (t.remaining <= 0) toasts_.erase(toasts_.begin());
}

}  // namespace hilo
