#pragma once
// The 3D view of a screen: its models drawn as boxes from their physics shape (the die with pips),
// seen through the screen's camera.
#include <array>
#include <vector>

#include "platform/math.h"

namespace hilo {

class Object;
class Screen;

// Pips each face of a die shows, by outward axis: +x, -x, +y, -y, +z, -z. The marker touching
// the table names the face on top through the face table, so a marker's own face shows the
// value of the opposite one.
std::array<int, 6> DieFaces(const Object& die);

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
};

// The camera's view-projection for a viewport of `aspect` (width / height). The engine the
// layouts come from is left-handed (z forward); the view keeps that picture unmirrored.
struct CameraView {
  Mat4 viewProj;
  Vec3 eye;
  bool found = false;
};
CameraView CameraFor(Screen& screen, float aspect);
// Window-space point of a world position inside a viewport; false when behind the camera.
bool Project(const CameraView& cam, Vec3 world, float vx, float vy, float vw, float vh, float& sx, float& sy);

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
  // draws only the rectangle around the dice again.
  void Draw(Screen& screen, int vx, int vy, int vw, int vh, Color background);
  void SetSamples(int samples) {
    samples_ = samples;
    fbW_ = fbH_ = 0;
    cacheKey_.clear();
  }
  // An opaque rectangle (GL pixels) in one flat colour: no texture, no blending. On a software
  // renderer this is several times cheaper per pixel than a UI triangle or a scissored clear.
  void Fill(int x, int y, int w, int h, Color color);
  int ModelsDrawn() const { return modelsDrawn_; }
  int StaticRedraws() const { return staticRedraws_; }

 private:
  struct Item;
  struct Shadow;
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
  bool EnsureTarget(int w, int h);
  bool EnsureCache(int w, int h);
  void DrawItems(const CameraView& cam, const std::vector<Item>& items, const std::vector<Shadow>& shadows, bool dice);
};

}  // namespace hilo
