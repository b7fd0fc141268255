#pragma once
// Presses and typing on the phone canvas turned into the runtime's control events: what lies
// under the mouse (the drawing registers it), which control is held down, and the input field
// taking typed text.
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/gui/canvas_placement.h"
#include "runtime/text_edit.h"

union SDL_Event;

namespace hilo {

class Runtime;
class Screen;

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
  // The focused field's text, cursor and selection.
  const TextEdit& Field() const { return edit_; }
  const std::string& FieldText() const { return edit_.Text(); }

  // The keyboard's events as SDL reports them, every one in its order: a key pressed and
  // released within one frame counts as it would on its own frame. True when it was a key or
  // text the phone's field takes (it is then not the phone's back key).
  bool TakeEvent(const SDL_Event& e);
  // Text typed by other means (a scripted walk), after the events queued so far.
  void QueueText(const std::string& utf8);
  // Where the drawing put a field's text: its left edge in window units, the font and size,
  // and the text as shown (masked for a password), so a click lands between two characters.
  void SetFieldLayout(const std::string& name, float textX, ImFont* font, float size, const std::string& shown);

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
  // The character boundary nearest to window x in the field as drawn.
  size_t CharAt(const std::string& name, float x) const;

  enum class Extra { None, Copy, Cut, Paste, Enter };
  struct Queued {
    EditEvent edit;
    Extra extra = Extra::None;
  };
  struct FieldLayout {
    float x = 0;
    ImFont* font = nullptr;
    float size = 0;
    std::string shown;
  };

  std::vector<Hit> hits_;
  std::string pressed_;     // the control the mouse went down on
  std::string hovered_;
  std::string focusField_;  // the input field taking typed text
  TextEdit edit_;
  std::string seen_;  // the field's text when last looked at
  std::vector<Queued> queue_;
  std::vector<std::pair<std::string, FieldLayout>> layouts_;
  bool selecting_ = false;  // the mouse went down in the focused field and drags a selection
  uint64_t reached_ = 0;
  std::string lastReached_;
};

}  // namespace hilo
