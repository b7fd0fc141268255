// The canvas's pictures, drawn from shapes: the layouts name them ("coin", "heart", ...).
#include <cmath>
#include <random>

#include "app/gui/canvas_view.h"

namespace hilo {

namespace {

// Shared by the shapes below. Window y runs downwards, so with these angles a positive sine points
// down and -kPi / 2 points straight up.
constexpr float kPi = 3.14159265358979323846f;

// A five-pointed star as a fan of triangles.
void Star(ImDrawList* dl, ImVec2 c, float ro, float ri, ImU32 col, float rot = -kPi / 2) {
  ImVec2 pts[10];
  for (int i = 0; i < 10; ++i) {
    // Ten points 36 degrees apart alternate between the outer and the inner radius. Starting at
    // the default rot, point 0 is an outer tip at the top.
    float a = rot + i * kPi / 5;
    float r = (i % 2) ? ri : ro;
    pts[i] = {c.x + std::cos(a) * r, c.y + std::sin(a) * r};
  }
  // The modulo closes the fan: for i = 9 the triangle joins pts[9] to pts[0].
  for (int i = 0; i < 10; ++i) dl->AddTriangleFilled(c, pts[i], pts[(i + 1) % 10], col);
}

void Heart(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  // Parametric heart outline, filled as a fan from its centre.
  const int n = 48;
  ImVec2 prev{};
  // Runs to n inclusive, so the last point falls on the first and closes the outline. The first
  // pass only sets prev.
  for (int i = 0; i <= n; ++i) {
    float t = 2 * kPi * i / n;
    float x = 16 * std::pow(std::sin(t), 3.0f);
    // Ranges from 5 at the notch (t = 0) to -17 at the tip (t = pi). Dividing by 17 therefore puts
    // the tip one s below the centre, less the 0.05 s lift.
    float y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    ImVec2 p{c.x + x * s / 17, c.y - y * s / 17 - s * 0.05f};
    if (i) dl->AddTriangleFilled(c, prev, p, col);
    prev = p;
  }
}

}  // namespace

// r is (x, y, w, h). Most pictures are built around the centre from s, half the shorter side, so
// they keep their proportions in an oblong rectangle. Confetti and the fallback spread over the
// whole of r.
void CanvasView::DrawPicture(ImDrawList* dl, const std::string& picture, ImVec4 r, Color tint) {
  const ImVec2 c{r.x + r.z * 0.5f, r.y + r.w * 0.5f};
  const float s = std::min(r.z, r.w) * 0.5f;
  // Multiplies channel by channel, so a white tint leaves the base colour as it is. Colours given
  // as IM_COL32 bypass this and stay the same under any tint.
  auto tinted = [&](Color base) { return Col({base.r * tint.r, base.g * tint.g, base.b * tint.b, base.a * tint.a}); };
  if (picture == "dot") {
    dl->AddCircleFilled(c, s * 0.9f, tinted({1, 1, 1, 1}), 40);
    dl->AddCircleFilled({c.x - s * 0.25f, c.y - s * 0.25f}, s * 0.25f, IM_COL32(255, 255, 255, 70), 24);
  } else if (picture == "coin") {
    // The darker disc goes first and slightly lower, leaving a rim below the face. Its offset and
    // radius add up to s (0.08 + 0.92), so it just reaches the edge.
    dl->AddCircleFilled({c.x, c.y + s * 0.08f}, s * 0.92f, tinted({0.72f, 0.45f, 0.05f, 1}), 48);
    dl->AddCircleFilled(c, s * 0.92f, tinted({1.0f, 0.78f, 0.16f, 1}), 48);
    dl->AddCircle(c, s * 0.68f, tinted({0.86f, 0.58f, 0.06f, 1}), 48, s * 0.1f);
    Star(dl, c, s * 0.42f, s * 0.18f, tinted({1.0f, 0.93f, 0.55f, 1}));
  } else if (picture == "heart") {
    Heart(dl, {c.x, c.y + s * 0.06f}, s * 0.95f, tinted({0.60f, 0.06f, 0.14f, 1}));
    Heart(dl, c, s * 0.88f, tinted({1.0f, 0.25f, 0.35f, 1}));
    dl->AddCircleFilled({c.x - s * 0.38f, c.y - s * 0.3f}, s * 0.14f, IM_COL32(255, 255, 255, 110), 16);
  } else if (picture == "star") {
    Star(dl, {c.x, c.y + s * 0.06f}, s * 0.98f, s * 0.45f, tinted({0.8f, 0.5f, 0.0f, 1}));
    Star(dl, c, s * 0.95f, s * 0.43f, tinted({1.0f, 0.84f, 0.1f, 1}));
  } else if (picture == "clicky") {
    // A cheering face on a starburst: the winner's picture.
    for (int i = 0; i < 12; ++i) {
      // The rays turn with time_, so this picture changes from frame to frame while it is on show.
      // Their inner corners at 0.6 s are hidden by the disc of 0.62 s drawn afterwards.
      float ang = time_ * 0.8f + i * kPi / 6;
      ImVec2 p1{c.x + std::cos(ang - 0.12f) * s * 0.6f, c.y + std::sin(ang - 0.12f) * s * 0.6f};
      ImVec2 p2{c.x + std::cos(ang) * s, c.y + std::sin(ang) * s};
      ImVec2 p3{c.x + std::cos(ang + 0.12f) * s * 0.6f, c.y + std::sin(ang + 0.12f) * s * 0.6f};
      dl->AddTriangleFilled(p1, p2, p3, tinted({1.0f, 0.85f, 0.3f, 0.9f}));
    }
    dl->AddCircleFilled(c, s * 0.62f, tinted({1.0f, 0.8f, 0.15f, 1}), 48);
    dl->AddCircleFilled({c.x - s * 0.22f, c.y - s * 0.14f}, s * 0.08f, IM_COL32(60, 40, 20, 255), 16);
    dl->AddCircleFilled({c.x + s * 0.22f, c.y - s * 0.14f}, s * 0.08f, IM_COL32(60, 40, 20, 255), 16);
    // Angles between 0 and pi lie below the centre here, which makes the arc a smile.
    dl->PathArcTo({c.x, c.y + s * 0.05f}, s * 0.34f, 0.15f * kPi, 0.85f * kPi, 20);
    dl->PathStroke(IM_COL32(60, 40, 20, 255), 0, s * 0.08f);
  } else if (picture == "logo") {
    // The game's die showing five; the layout writes the name where it wants it.
    const float d = s * 0.8f;
    dl->AddRectFilled({c.x - d, c.y - d + s * 0.08f}, {c.x + d, c.y + d + s * 0.08f}, tinted({0.7f, 0.2f, 0.1f, 1}), d * 0.3f);
    dl->AddRectFilled({c.x - d, c.y - d}, {c.x + d, c.y + d}, tinted({1.0f, 0.35f, 0.2f, 1}), d * 0.3f);
    dl->AddRectFilled({c.x - d * 0.86f, c.y - d * 0.9f}, {c.x + d * 0.86f, c.y - d * 0.35f}, IM_COL32(255, 255, 255, 40), d * 0.25f);
    const float o = d * 0.5f;
    for (ImVec2 q : {ImVec2{-o, -o}, ImVec2{o, -o}, ImVec2{0, 0}, ImVec2{-o, o}, ImVec2{o, o}})
      dl->AddCircleFilled({c.x + q.x, c.y + q.y}, d * 0.16f, IM_COL32(255, 255, 255, 255), 24);
  } else if (picture == "nosignal") {
    // The network's waves, greyed, struck through: what a phone shows without a connection.
    const ImVec2 base{c.x, c.y + s * 0.55f};
    dl->AddCircleFilled(c, s * 0.98f, IM_COL32(255, 255, 255, 22), 48);
    for (int i = 0; i < 3; ++i) {
      // The radii are 0.38, 0.65 and 0.92 of s, all measured from the base dot.
      const float r = s * (0.38f + 0.27f * i);
      dl->PathArcTo(base, r, -kPi * 0.78f, -kPi * 0.22f, 24);
      dl->PathStroke(tinted({0.75f, 0.72f, 0.88f, 1}), 0, s * 0.11f);
    }
    dl->AddCircleFilled(base, s * 0.1f, tinted({0.75f, 0.72f, 0.88f, 1}), 20);
    const ImVec2 a{c.x - s * 0.62f, c.y - s * 0.62f}, b{c.x + s * 0.62f, c.y + s * 0.62f};
    // The wider dark line goes under the red one and leaves 0.045 s of outline on each side.
    dl->AddLine(a, b, IM_COL32(30, 20, 60, 255), s * 0.2f);
    dl->AddLine(a, b, IM_COL32(255, 90, 90, 255), s * 0.11f);
  } else if (picture == "confetti") {
    // The generator is made anew with a fixed seed, so each frame gets the same forty pieces in
    // the same places. A changing seed would make them jump and force a redraw every frame.
    std::mt19937 local(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < 40; ++i) {
      ImVec2 q{r.x + u(local) * r.z, r.y + u(local) * r.w};
      float w = s * 0.06f;
      dl->AddRectFilled({q.x - w, q.y - w * 0.5f}, {q.x + w, q.y + w * 0.5f}, kConfettiColors[i % 6]);
    }
  } else {
    // Any name not matched above, the empty one included, gives a plain rounded rectangle in the
    // tint's colour.
    dl->AddRectFilled({r.x, r.y}, {r.x + r.z, r.y + r.w}, tinted({1, 1, 1, 1}), S(8));
  }
}

}  // namespace hilo
