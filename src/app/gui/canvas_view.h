#pragma once
// The phone canvas: every shown object of the current screen drawn by kind, with the 3D view
// where the layout puts it. Presses and typing are CanvasInput's, confetti, toasts and the shake
// CanvasEffects', and the GL work amid the UI GlBatch's.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/gui/sprite_textures.h"
#include "app/gui/canvas_effects.h"
#include "app/gui/canvas_input.h"
#include "app/gui/gl_batch.h"
#include "app/gui/canvas_placement.h"
#include "platform/math.h"

namespace hilo {

class Log;
class Object;
class Runtime;
class Screen;
class SceneRenderer;

struct FontSet {
  std::vector<std::pair<float, ImFont*>> sizes;  // pixel size, font; ascending
  ImFont* Pick(float px) const;
};

// Numbers that grow count up on screen for a moment (a coin won, hearts refilled); the object's
// text, which the game and the automation read, changes at once.
class CountUps {
 public:
  std::string Shown(const std::string& name, const std::string& text, float dt);

 private:
  struct Count {
    double from;
    long long target;
    float elapsed, duration;
  };
  static bool Parse(const std::string& s, long long& v);
  static double Ease(double t) { return t >= 1 ? 1 : 1 - (1 - t) * (1 - t) * (1 - t); }
  std::map<std::string, Count> counts_;
};

class CanvasView {
 public:
  CanvasView(SceneRenderer& scene, const FontSet& fonts) : fonts_(fonts), batch_(scene) {}

  // Draws the screen into `dl` and handles this frame's mouse and typed characters.
  // `inputEnabled` is false while the app is in the background or an overlay covers the phone.
  void Draw(Screen* screen, Runtime& runtime, CanvasPlacement place, ImDrawList* dl, float dt, bool inputEnabled);

  // The canvas's GL work that lies under all of the UI (fills, the 3D view): run it after the
  // window is cleared and before the UI's triangles are drawn.
  void DrawUnderUi() { batch_.RunUnder(); }
  GlBatch& Batch() { return batch_; }
  // Where each object's triangles begin in this frame's drawing (its key, the triangle index):
  // the layer compares frames object by object.
  const std::vector<std::pair<uint64_t, size_t>>& Marks() const { return marks_; }

  // Window rectangle (x, y, w, h) of an object as last drawn; false when it was not drawn.
  bool LastRect(const std::string& name, ImVec4& out) const;
  // What a press at `at` meant for the control `name` meets instead, in the last drawing: ""
  // when the control lies on top there, else the object on top and the page it belongs to.
  std::string WhatCovers(Screen* screen, const std::string& name, ImVec2 at) const;
  // Presses that reached a control so far, and the last one's control.
  uint64_t PressesReached() const { return input_.Reached(); }
  const std::string& LastPressReached() const { return input_.LastReached(); }
  bool EditingField() const { return input_.Editing(); }
  void StopEditing() { input_.StopEditing(); }
  // The keyboard's events for the phone's focused field (CanvasInput::TakeEvent).
  bool TakeKeyboardEvent(const SDL_Event& e) { return input_.TakeEvent(e); }
  void QueueText(const std::string& utf8) { input_.QueueText(utf8); }

  void ShowToast(const std::string& text, bool longDuration) { effects_.ShowToast(text, longDuration); }
  void Vibrate(int milliseconds) { effects_.Vibrate(milliseconds); }
  // How far the canvas is shown to the right of where it is drawn (a vibration's shake).
  float ShakeOffset() const { return effects_.ShakeOffset(); }
  int ConfettiBursts() const { return effects_.ConfettiBursts(); }
  size_t ConfettiAlive() const { return effects_.ConfettiAlive(); }

 private:
  void DrawObject(Object& o, ImVec2 origin, ImDrawList* dl, Screen& screen, Runtime& rt);
  void DrawText(ImDrawList* dl, const std::string& text, ImVec4 r, float refSize, ImU32 color, int align, bool wrap);
  void DrawPicture(ImDrawList* dl, const std::string& picture, ImVec4 r, Color tint);
  float S(float ref) const { return ref * place_.scale; }

  const FontSet& fonts_;
  GlBatch batch_;
  CanvasInput input_;
  CanvasEffects effects_;
  CanvasPlacement place_;
  float time_ = 0;
  float dt_ = 0;
  CountUps counts_;
  std::map<std::string, ImVec4> rects_;
  std::map<std::string, float> fieldScroll_;  // how far a focused field's text is scrolled left
  const Object* drawing_ = nullptr;  // the object whose text is being drawn
  Log* log_ = nullptr;
  std::set<std::string> cutTold_;  // texts told cut off on this screen
  std::vector<std::pair<uint64_t, size_t>> marks_;
  const Screen* lastScreen_ = nullptr;
  std::string lastScreenName_;
  SpriteTextures sprites_;
};

}  // namespace hilo
