/*
 * Collects the canvas's GL work for one frame and runs it in one of two places. Begin starts the
 * frame; Scene and Fill hand each piece to Add, which puts it on the list for RunUnder or into the
 * ImGui draw list as a callback. Both ways end in Run, which clips the rectangle, converts it to
 * framebuffer pixels and calls the renderer.
 */
#include "app/gui/gl_batch.h"

#include <algorithm>

#include "app/gui/scene_renderer.h"

namespace hilo {

// Channels are clamped and rounded, so 0.5 gives 128 and 1.2 gives 255. The alpha is scaled before
// it is clamped.
ImU32 Col(Color c, float alphaScale) {
  auto b = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return IM_COL32(b(c.r), b(c.g), b(c.b), b(c.a * alphaScale));
}

// Frees the calls that the previous frame's callbacks point at, so that frame's draw list must not
// be rendered after this.
void GlBatch::Begin(ImDrawList* dl) {
  calls_.clear();
  under_.clear();
  dl_ = dl;
  hoisting_ = true;
  scanned_ = dl->VtxBuffer.Size;
  min_ = {FLT_MAX, FLT_MAX};
  max_ = {-FLT_MAX, -FLT_MAX};
}

void GlBatch::Scene(ImDrawList* dl, Screen& screen, ImVec4 rect, Color background) { Add(dl, {this, &screen, rect, background}); }

void GlBatch::Fill(ImDrawList* dl, ImVec2 a, ImVec2 b, Color c, float radius) {
  if (c.a >= 0.999f && radius <= 0.5f)
    Add(dl, {this, nullptr, {a.x, a.y, b.x - a.x, b.y - a.y}, c});
  else
    dl->AddRectFilled(a, b, Col(c), radius);
}

void GlBatch::RunUnder() {
  for (auto& [call, clip] : under_) Run(*call, clip);
}

void GlBatch::Add(ImDrawList* dl, Call call) {
  calls_.push_back(std::make_unique<Call>(call));
  Call* c = calls_.back().get();
  if (hoisting_ && dl_ == dl) {
    // Goes on from the last vertex looked at, so each is read once a frame.
    for (; scanned_ < dl->VtxBuffer.Size; ++scanned_) {
      const ImVec2 p = dl->VtxBuffer[scanned_].pos;
      min_ = {std::min(min_.x, p.x), std::min(min_.y, p.y)};
      max_ = {std::max(max_.x, p.x), std::max(max_.y, p.y)};
    }
    // Tested against one box around all vertices so far, so a gap between them counts as touched.
    // Sharing just an edge does not.
    const bool touches = c->r.x < max_.x && c->r.y < max_.y && c->r.x + c->r.z > min_.x && c->r.y + c->r.w > min_.y;
    if (!touches) {
      const ImVec2 cmin = dl->GetClipRectMin(), cmax = dl->GetClipRectMax();
      under_.push_back({c, ImVec4(cmin.x, cmin.y, cmax.x, cmax.y)});
      return;
    }
    // Later work must not go under either, or it would be drawn before this piece.
    hoisting_ = false;  // from here on, in order with the UI
  }
  dl->AddCallback(Callback, c);
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void GlBatch::Callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const Call* c = static_cast<const Call*>(cmd->UserCallbackData);
  c->batch->Run(*c, cmd->ClipRect);
}

std::vector<GlBatch::Work> GlBatch::AllWork(const ImDrawList& dl) const {
  std::vector<Work> out;
  for (auto& [call, clip] : under_) out.push_back({call->r, clip, call->color, call->screen});
  for (const ImDrawCmd& cmd : dl.CmdBuffer)
    if (cmd.UserCallback == &GlBatch::Callback) {
      const Call* c = static_cast<const Call*>(cmd.UserCallbackData);
      out.push_back({c->r, cmd.ClipRect, c->color, c->screen});
    }
  return out;
}

void GlBatch::Run(const Call& c, const ImVec4& clipIn) {
  const ImVec4 clip{std::max(clipIn.x, limit_.x), std::max(clipIn.y, limit_.y), std::min(clipIn.z, limit_.z), std::min(clipIn.w, limit_.w)};
  ImGuiIO& io = ImGui::GetIO();
  const float sx = io.DisplayFramebufferScale.x, sy = io.DisplayFramebufferScale.y;
  const int fbH = int(io.DisplaySize.y * sy);
  // The clip rectangle keeps a fill inside the canvas; the 3D view keeps its own rectangle.
  auto toGl = [&](float x0, float y0, float x1, float y1, int out[4]) {
    // Edges are rounded, not sizes, so neighbouring rectangles meet without a gap: 10.4 to 20.6
    // becomes 10 to 21, width 11. GL counts y from the bottom, hence the flip.
    out[0] = int(x0 * sx + 0.5f);
    out[2] = int(x1 * sx + 0.5f) - out[0];
    out[1] = fbH - int(y1 * sy + 0.5f);
    out[3] = int(y1 * sy + 0.5f) - int(y0 * sy + 0.5f);
  };
  float x0 = std::max(c.r.x, clip.x), y0 = std::max(c.r.y, clip.y);
  float x1 = std::min(c.r.x + c.r.z, clip.z), y1 = std::min(c.r.y + c.r.w, clip.w);
  if (x1 <= x0 || y1 <= y0) return;
  int box[4];
  toGl(x0, y0, x1, y1, box);
  if (c.screen) {
    // The view keeps its own rectangle (its projection); the clip only limits what it touches.
    int view[4];
    toGl(c.r.x, c.r.y, c.r.x + c.r.z, c.r.y + c.r.w, view);
    renderer_.Draw(*c.screen, view[0], view[1], view[2], view[3], c.color, box);
  } else {
    renderer_.Fill(box[0], box[1], box[2], box[3], c.color);
  }
}

}  // namespace hilo
