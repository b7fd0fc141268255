#pragma once
// Draws a scene model with OpenGL: boxes, the die with its pips, soft shadows, and flat fills.
#include <vector>

#include "app/gui/scene_model.h"

namespace hilo {

class SceneRenderer {
 public:
  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  bool Init();
  // Draws the screen's models over `background` into the viewport (GL pixels, origin bottom-left)
  // of the bound framebuffer. The scene is drawn multisampled on its own and resolved into
  // place, so the rest of the window needs no multisampling (costly on a software renderer).
  // What does not move (tables) is drawn once into a cached picture; each frame copies it and
  // draws only the rectangle around the dice again (inside the clip).
  // `clip` (x, y, w, h in the target's pixels), when given, limits what is written to the target.
  void Draw(Screen& screen, int vx, int vy, int vw, int vh, Color background, const int* clip = nullptr);
  void SetSamples(int samples) {
    samples_ = samples;
    Invalidate();
  }
  // The multisampled buffer's side: a view is drawn a tile at a time (a view's size of it was
  // 9 MB of samples). A side at least the view's draws it at once.
  void SetTileSize(int side) {
    tile_ = side;
    Invalidate();
  }
  // An opaque rectangle (GL pixels) in one flat colour: no texture, no blending. On a software
  // renderer this is several times cheaper per pixel than a UI triangle or a scissored clear.
  void Fill(int x, int y, int w, int h, Color color);
  int ModelsDrawn() const { return modelsDrawn_; }
  int StaticRedraws() const { return staticRedraws_; }

 private:
  unsigned program_ = 0, vao_ = 0, vbo_ = 0, flatProgram_ = 0;
  int uFlatColor_ = -1;
  int uViewProj_ = -1, uModel_ = -1, uColor_ = -1, uPipColor_ = -1, uFaces_ = -1, uMode_ = -1, uLight_ = -1;
  int modelsDrawn_ = 0;
  unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;
  int fbW_ = 0, fbH_ = 0, samples_ = 4;
  unsigned cacheFbo_ = 0, cacheRb_ = 0;
  int cacheW_ = 0, cacheH_ = 0;
  std::vector<float> cacheKey_;
  int staticRedraws_ = 0;
  // The buffers are made again at the next draw, and the still part drawn again.
  void Invalidate() {
    fbW_ = fbH_ = 0;
    cacheKey_.clear();
  }
  bool EnsureTarget(int w, int h);
  bool EnsureCache(int w, int h);
  void DrawItems(const CameraView& cam, const SceneModel& scene, bool dice);
  // The part `r` of the view (vw x vh, GL pixels, y up) drawn multisampled a tile at a time and
  // resolved into `dst` at (dx, dy) + r, inside `clip` (dst's pixels) when given.
  void DrawRegion(const CameraView& cam, const SceneModel& scene, bool dice, PixelRect r, int vw, int vh, Color background, unsigned dst,
                  int dx, int dy, const int* clip);
  int tile_ = 128;
};

}  // namespace hilo
