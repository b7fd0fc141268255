#pragma once
// The phone canvas kept as a picture of its own between frames, redrawn only where it changed.
// On a software renderer a frame costs what it fills: a page over the home screen is a full
// blended backdrop over everything below it. Comparing this frame's drawing (the canvas's
// triangles, its flat fills and its 3D view) with the last one's gives the damaged rectangle;
// only that part is drawn again, and the picture is copied into the window.
#include <cstdint>
#include <functional>
#include <vector>

#include <imgui.h>

#include "app/gui/scene_model.h"

namespace hilo {

class GlBatch;

// A rectangle in window coordinates (x0, y0, x1, y1), y down.
struct Damage {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  void Add(float ax0, float ay0, float ax1, float ay1);
  void Add(const Damage& d) { Add(d.x0, d.y0, d.x1, d.y1); }
};

// What one frame of the canvas drew, flattened for comparison.
struct CanvasFrame {
  struct Tri {
    ImDrawVert v[3];
    ImVec4 clip;
    ImTextureID texture;
  };
  struct Gl {
    ImVec4 rect, clip;
    float color[4];
    bool scene;
    uint64_t stillKey;   // the 3D view's still part
    uint64_t diceKey;    // where the dice are
    Damage dice;         // the dice's rectangle (window coordinates)
  };
  std::vector<Tri> tris;
  std::vector<Gl> gl;
  ImVec4 bounds;  // the canvas

  static CanvasFrame Of(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas);
};

// The part of the canvas that differs between two frames; everything when their drawing differs
// too much to tell.
Damage DamageBetween(const CanvasFrame& before, const CanvasFrame& now);

// Draws one draw list into the bound framebuffer with the UI's own renderer.
void RenderDrawList(ImDrawList& dl, int fbW, int fbH, ImVec2 fbScale);
// A fingerprint of everything a frame's UI draws: equal fingerprints, equal pictures.
uint64_t Fingerprint(const ImDrawData& data);

class CanvasLayer {
 public:
  CanvasLayer() = default;
  ~CanvasLayer();
  CanvasLayer(const CanvasLayer&) = delete;
  CanvasLayer& operator=(const CanvasLayer&) = delete;

  // Compares this frame's canvas drawing (`dl` and its GL work) with the last one's: the part
  // that must be drawn again (window coordinates; empty when nothing changed).
  const Damage& Prepare(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas);
  // Draws the prepared damage into the layer. `fbW` x `fbH` is the window's drawable size.
  // False when the GL framebuffer cannot be made (then draw the canvas straight instead).
  bool Update(ImDrawList& dl, GlBatch& batch, int fbW, int fbH, ImVec2 fbScale);
  // The window around the canvas (the panel, the phone's frame) drawn into the layer by `draw`,
  // which must not touch the canvas; only when it changed (`force`) or was never drawn.
  void UpdateAround(bool force, int fbW, int fbH, ImVec2 fbScale, const std::function<void()>& draw);
  // Copies the canvas (or the whole window, canvas and what is around it) into `target`.
  void CopyCanvas(unsigned target, int fbW, int fbH, ImVec2 fbScale) const;
  void CopyWindow(unsigned target, int fbW, int fbH) const;
  // The next frame is drawn whole (a resize, a screenshot of a fresh window).
  void Invalidate() { valid_ = aroundValid_ = false; }
  // What is around the canvas was drawn elsewhere (the UI went over the phone this frame).
  void InvalidateAround() { aroundValid_ = false; }
  const Damage& LastDamage() const { return last_; }
  int64_t FullRedraws() const { return fullRedraws_; }
  int64_t PartialRedraws() const { return partialRedraws_; }

 private:
  bool Ensure(int w, int h);
  unsigned fbo_ = 0, color_ = 0;
  int w_ = 0, h_ = 0;
  bool valid_ = false;     // the layer holds a drawn canvas
  bool aroundValid_ = false;  // and what is around it
  bool prepared_ = false;  // Prepare ran since the last Present
  CanvasFrame previous_, now_;
  ImVec4 canvas_{0, 0, 0, 0};
  Damage last_;
  int64_t fullRedraws_ = 0, partialRedraws_ = 0;
};

}  // namespace hilo
