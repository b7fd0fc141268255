#pragma once
// GL work the phone canvas does in the middle of the UI's drawing: the 3D view, and opaque
// rectangles, which a flat untextured unblended quad fills far faster than the UI's blended
// textured triangles (or a scissored clear) on a software renderer.
//
// Work whose rectangle no UI triangle drawn before it touches runs before the UI is drawn at all
// ("under" it): a callback in the middle of the UI costs a reset of the UI's GL state, which
// measured far dearer on a software renderer than the work itself.
#include <memory>
#include <utility>
#include <vector>

#include <imgui.h>

#include "platform/math.h"

namespace hilo {

class Screen;
class SceneRenderer;

class GlBatch {
 public:
  explicit GlBatch(SceneRenderer& renderer) : renderer_(renderer) {}

  // A new frame drawn into `dl`; what `dl` holds already lies outside the canvas.
  void Begin(ImDrawList* dl);
  // The screen's 3D view over `background` in window pixels (x, y, w, h).
  void Scene(ImDrawList* dl, Screen& screen, ImVec4 rect, Color background);
  // A rectangle: a flat GL fill when opaque and square, else the UI's own triangles.
  void Fill(ImDrawList* dl, ImVec2 a, ImVec2 b, Color color, float radius);
  // The work found to lie under the UI: run it after the window is cleared, before the UI.
  void RunUnder();
  size_t Calls() const { return calls_.size(); }
  size_t CallsUnder() const { return under_.size(); }
  // GL work from here on stays inside this window rectangle (x0, y0, x1, y1); none: no limit.
  void Limit(ImVec4 rect) { limit_ = rect; }
  void NoLimit() { limit_ = {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX}; }

  struct Work {
    ImVec4 rect;  // window pixels (x, y, w, h)
    ImVec4 clip;  // (x0, y0, x1, y1)
    Color color;
    Screen* screen;  // the 3D view's, else a flat fill
  };
  // Every piece of GL work of the frame, under the UI first, then in drawing order.
  std::vector<Work> AllWork(const ImDrawList& dl) const;

 private:
  struct Call {
    GlBatch* batch;
    Screen* screen;  // null: a flat fill
    ImVec4 r;        // window pixels
    Color color;
  };
  void Add(ImDrawList* dl, Call call);
  void Run(const Call& c, const ImVec4& clip);
  static void Callback(const ImDrawList*, const ImDrawCmd* cmd);

  SceneRenderer& renderer_;
  std::vector<std::unique_ptr<Call>> calls_;  // stable addresses: the draw list points at them
  // Hoisting: while no UI triangle has touched a call's rectangle, it goes under the UI.
  ImDrawList* dl_ = nullptr;
  bool hoisting_ = false;
  int scanned_ = 0;  // vertices of `dl_` looked at so far
  ImVec2 min_{FLT_MAX, FLT_MAX}, max_{-FLT_MAX, -FLT_MAX};  // what the UI has drawn so far
  std::vector<std::pair<Call*, ImVec4>> under_;              // call and clip rectangle
  ImVec4 limit_{-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
};

ImU32 Col(Color c, float alphaScale = 1);

}  // namespace hilo
