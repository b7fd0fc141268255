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
  float Area() const { return Empty() ? 0 : (x1 - x0) * (y1 - y0); }
  void Add(float ax0, float ay0, float ax1, float ay1);
  void Add(const Damage& d) { Add(d.x0, d.y0, d.x1, d.y1); }
};

// A few rectangles drawn again apart: the coin text at the top and the die in the middle cost
// their own areas, not the box around both. Rectangles that overlap or lie close are merged
// (each one costs a pass over the whole drawing).
class DamageList {
 public:
  static constexpr size_t kMaxRects = 6;
  static constexpr float kPassArea = 128 * 128;  // what another pass costs, in pixels drawn

  void Add(const Damage& d);
  void Add(const DamageList& l) {
    for (const Damage& d : l.rects_) Add(d);
  }
  void Clear() { rects_.clear(); }
  bool Empty() const { return rects_.empty(); }
  const std::vector<Damage>& Rects() const { return rects_; }
  Damage Bounds() const;
  float Area() const;
  // Whole pixels, inside `all`.
  void ClipTo(const Damage& all);

 private:
  std::vector<Damage> rects_;
};

// What one frame of the canvas drew, flattened for comparison.
struct CanvasFrame {
  // A triangle as drawn.
  struct Tri {
    ImDrawVert v[3];
    ImVec4 clip;
    ImTextureID texture;
  };
  // What a comparison needs of one: the pixels it can touch and a hash of all of it, a quarter
  // of its size (a frame of the canvas and the panel is some ten thousand triangles, and two
  // frames of each are kept).
  struct Seen {
    Damage box;
    uint64_t hash;
  };
  struct Gl {
    ImVec4 rect, clip;
    float color[4];
    bool scene;
    uint64_t stillKey;   // the 3D view's still part
    uint64_t diceKey;    // where the dice are
    Damage dice;         // the dice's rectangle (window coordinates)
  };
  // The triangles one object drew (before its children), told apart by the object: a change in
  // one object damages only where it was and is, wherever it lies in the drawing.
  struct Segment {
    uint64_t key;
    size_t first, count;  // in `tris`
    uint64_t hash;
    Damage rect;
  };
  std::vector<Seen> tris;
  std::vector<Gl> gl;
  std::vector<Segment> segments;  // none: the triangles are compared as one sequence
  ImVec4 bounds;  // the canvas

  void Add(const Tri& t);

  // Where each drawer's triangles begin: (key, triangle index), in drawing order.
  using Marks = std::vector<std::pair<uint64_t, size_t>>;
  static CanvasFrame Of(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas, const Marks& marks = {});
  // All triangles of `data`'s lists, for the window around the canvas.
  static CanvasFrame OfUi(const ImDrawData& data);
};

// The pixels a rectangle (x, y, w, h) touches, whole.
Damage Pixels(ImVec4 r);
// The parts of the canvas that differ between two frames.
DamageList DamageBetween(const CanvasFrame& before, const CanvasFrame& now);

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

  // Compares this frame's canvas drawing (`dl` and its GL work) with the last one's: the parts
  // that must be drawn again (window coordinates; empty when nothing changed).
  const DamageList& Prepare(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas, const CanvasFrame::Marks& marks = {});
  // Draws the prepared damage into the layer. `fbW` x `fbH` is the window's drawable size.
  // False when the GL framebuffer cannot be made (then draw the canvas straight instead).
  bool Update(ImDrawList& dl, GlBatch& batch, int fbW, int fbH, ImVec2 fbScale);
  // The window into `target` from the layer's canvas and the UI over and around it (`fill`
  // first draws the flat backgrounds, given the GL rectangle to stay in): all of it when `whole`
  // (the target's picture is gone), else only the canvas's damage and, when `uiChanged`, the
  // parts of the UI that differ from what was composed last. Returns what was drawn (window
  // coordinates). The canvas is shown `shift` window pixels to the right of where it was drawn.
  const DamageList& Compose(unsigned target, bool whole, bool uiChanged, int shift, ImDrawData& ui, int fbW, int fbH, ImVec2 fbScale,
                            const std::function<void(const int* glRect)>& fill);
  // The next frame is drawn whole (a resize, a screenshot of a fresh window).
  void Invalidate() { valid_ = aroundValid_ = false; }
  const DamageList& LastDamage() const { return last_; }
  int ShownShift() const { return shownShift_; }
  ImVec4 Canvas() const { return canvas_; }
  int64_t FullRedraws() const { return fullRedraws_; }
  int64_t PartialRedraws() const { return partialRedraws_; }

 private:
  bool Ensure(int w, int h);
  unsigned fbo_ = 0, color_ = 0;
  int w_ = 0, h_ = 0;
  bool valid_ = false;     // the layer holds a drawn canvas
  bool aroundValid_ = false;  // the target holds a composed window
  bool prepared_ = false;  // Prepare ran since the last Present
  CanvasFrame previous_, now_;
  CanvasFrame aroundShown_;  // the UI as composed last
  ImVec4 canvas_{0, 0, 0, 0};
  ImVec4 aroundCanvas_{0, 0, 0, 0};  // where the canvas was when composed last
  int shownShift_ = 0;
  DamageList last_, composed_;
  int64_t fullRedraws_ = 0, partialRedraws_ = 0;
};

}  // namespace hilo
