#pragma once
// Presses and typing on the phone canvas turned into the runtime's control events: what lies
// under the mouse (the drawing registers it), which control is held down, and the input field
// taking typed text.
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/gui/canvas_placement.h"

namespace hilo {

class Runtime;
class Screen;

// UTF-8 editing of a field's text.
void PopUtf8(std::string& s);
void AppendUtf8(std::string& s, unsigned int codepoint);
size_t Utf8Length(const std::string& s);

class CanvasInput {
 public:
  // A new frame: the drawing registers what it puts where, bottom to top.
  void BeginFrame() { hits_.clear(); }
  // `control`: a button or input field; else it only stops presses reaching what is below.
  void AddHit(const std::string& name, ImVec4 rect, bool control) { hits_.push_back({name, rect, control}); }
  // A screen was left: nothing stays held or focused.
  void Reset();
  // This frame's mouse and typed characters; with `enabled` false (background, an overlay over
  // the phone) nothing is pressed.
  void Handle(Runtime& rt, Screen* screen, CanvasPlacement place, bool enabled);

  bool Hovered(const std::string& name) const { return hovered_ == name; }
  // Held down under the mouse: drawn pressed.
  bool Down(const std::string& name) const;
  bool Editing() const { return !focusField_.empty(); }
  bool Editing(const std::string& name) const { return focusField_ == name; }
  void StopEditing() { focusField_.clear(); }
  const std::string& FieldText() const { return fieldText_; }

  // What lies on top at a window point in the last drawing ("" when nothing takes presses there).
  std::string TopAt(ImVec2 at) const;
  // Presses that reached a control (a button clicked, a field focused): how many so far, and the
  // last one's control. A scripted walk checks its press by them.
  uint64_t Reached() const { return reached_; }
  const std::string& LastReached() const { return lastReached_; }

 private:
  struct Hit {
    std::string name;
    ImVec4 r;
    bool control;
  };
  void Type(Runtime& rt, Screen& screen);

  std::vector<Hit> hits_;
  std::string pressed_;     // the control the mouse went down on
  std::string hovered_;
  std::string focusField_;  // the input field taking typed text
  std::string fieldText_;
  uint64_t reached_ = 0;
  std::string lastReached_;
};

}  // namespace hilo
