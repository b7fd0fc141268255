#pragma once
// The phone canvas: every shown object of the current screen drawn by kind, presses and typing
// turned into the runtime's control events, the 3D view where the layout puts it, confetti,
// toasts and the vibration shake.
#include <map>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/gui/sprite_textures.h"
#include "app/gui/window.h"
#include "runtime/math.h"

namespace hilo {

class Object;
class Runtime;
class Screen;
class SceneRenderer;

struct FontSet {
  std::vector<std::pair<float, ImFont*>> sizes;  // pixel size, font; ascending
  ImFont* Pick(float px) const;
};

class CanvasView {
 public:
  CanvasView(SceneRenderer& scene, const FontSet& fonts) : scene_(scene), fonts_(fonts) {}

  // Draws the screen into `dl` and handles this frame's mouse and typed characters.
  // `inputEnabled` is false while the app is in the background or an overlay covers the phone.
  void Draw(Screen* screen, Runtime& runtime, CanvasPlacement place, ImDrawList* dl, float dt, bool inputEnabled);

  // The canvas's GL work that lies under all of the UI (fills, the 3D view): run it after the
  // window is cleared and before the UI's triangles are drawn.
  void DrawUnderUi();

  // Window rectangle (x, y, w, h) of an object as last drawn; false when it was not drawn.
  bool LastRect(const std::string& name, ImVec4& out) const;
  bool EditingField() const { return !focusField_.empty(); }
  void StopEditing() { focusField_.clear(); }

  void ShowToast(const std::string& text, bool longDuration);
  void Vibrate(int milliseconds);
  float ShakeOffset() const;
  int ConfettiBursts() const { return confettiBursts_; }
  size_t ConfettiAlive() const { return particles_.size(); }

 private:
  struct Hit {
    std::string name;
    ImVec4 r;
    bool control;  // a button or input field (else it only stops presses reaching what is below)
  };
  struct Particle {
    float x, y, vx, vy, angle, spin, w, h, life, age;
    ImU32 color;
  };
  struct Toast {
    std::string text;
    float remaining;
  };

  void DrawObject(Object& o, ImVec2 origin, ImDrawList* dl, Screen& screen, Runtime& rt);
  void DrawText(ImDrawList* dl, const std::string& text, ImVec4 r, float refSize, ImU32 color, int align, bool wrap);
  void DrawPicture(ImDrawList* dl, const std::string& picture, ImVec4 r, Color tint);
  void UpdateConfetti(Screen* screen, float dt);
  void HandleInput(Runtime& rt, Screen* screen);
  float S(float ref) const { return ref * place_.scale; }

  SceneRenderer& scene_;
  const FontSet& fonts_;
  CanvasPlacement place_;
  float time_ = 0;
  std::vector<Hit> hits_;
  std::map<std::string, ImVec4> rects_;
  std::string pressed_;     // the control the mouse went down on
  std::string hovered_;
  std::string focusField_;  // the input field taking typed text
  std::string fieldText_;
  const Screen* lastScreen_ = nullptr;
  std::string lastScreenName_;
  std::map<std::string, int> playCounts_;
  std::vector<Particle> particles_;
  int confettiBursts_ = 0;
  std::vector<Toast> toasts_;
  float shakeRemaining_ = 0;
  std::mt19937 rng_{12345};
  SpriteTextures sprites_;
};

}  // namespace hilo
