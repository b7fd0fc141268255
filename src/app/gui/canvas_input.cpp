/*
 * Turns the frame's mouse and keyboard state into clicks and edits on the runtime. The drawing
 * registers rectangles bottom to top; Handle searches them backwards for the topmost, tracks press
 * and release on it, then hands over to Type for the focused field. It works on whatever
 * rectangles the last drawing left, until BeginFrame drops them.
 */
#include "app/gui/canvas_input.h"

#include <SDL.h>

#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

// `r` is x, y, width, height; the right and bottom edges lie outside, so of two touching
// rectangles just one takes a point.
bool Inside(ImVec2 p, ImVec4 r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.z && p.y < r.y + r.w; }

}  // namespace

void PopUtf8(std::string& s) {
  while (!s.empty()) {
    // Bytes of the form 10xxxxxx continue a character, so they go until its first byte is gone: C3
    // A9 loses A9, then C3, and stops.
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

void AppendUtf8(std::string& s, unsigned int c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void CanvasInput::Reset() {
  focusField_.clear();
  pressed_.clear();
  hovered_.clear();
}

std::string CanvasInput::TopAt(ImVec2 at) const {
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
    if (Inside(at, it->r)) return it->name;
  return {};
}

bool CanvasInput::Down(const std::string& name) const {
  return pressed_ == name && hovered_ == name && ImGui::GetIO().MouseDown[0];
}

void CanvasInput::Handle(Runtime& rt, Screen* screen, CanvasPlacement place, bool enabled) {
  // Focus survives a disabled frame, but a held press does not: a release after it clicks nothing.
  if (!enabled || !screen) {
    pressed_.clear();
    hovered_.clear();
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  hovered_.clear();
  const Hit* top = nullptr;
  const bool overCanvas = Inside(io.MousePos, {place.x, place.y, place.w, place.h});
  if (overCanvas && !io.WantCaptureMouse) {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
      if (Inside(io.MousePos, it->r)) {
        top = &*it;
        break;
      }
  }
  if (top && top->control) hovered_ = top->name;
  if (io.MouseClicked[0]) {
    // A press on a blocker or on nothing leaves this empty, so dragging onto a button and
    // releasing there does not click it.
    pressed_ = hovered_;
    if (!overCanvas || !top || top->name != focusField_) focusField_.clear();
  }
  if (io.MouseReleased[0]) {
    if (!pressed_.empty() && pressed_ == hovered_) {
      Object* o = screen->Find(pressed_);
      if (o && o->Kind() == ObjectKind::InputField) {
        if (o->ActiveInHierarchy() && o->Interactable()) {
          focusField_ = o->Name();
          // The edit starts from the object's text; from here on this copy is what typing changes.
          fieldText_ = o->Text();
          ++reached_;
          lastReached_ = o->Name();
        }
      } else if (o && rt.CanClick(o->Name())) {
        rt.Click(o->Name());
        ++reached_;
        lastReached_ = o->Name();
      }
    }
    pressed_.clear();
  }
  Type(rt, *screen);
}

void CanvasInput::Type(Runtime& rt, Screen& screen) {
  // Typing into the focused field; every change is an edit of the field.
  if (focusField_.empty()) return;
  Object* field = screen.Find(focusField_);
  if (!field || !field->ActiveInHierarchy() || !field->Interactable()) {
    focusField_.clear();
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput) return;  // a panel field has the keyboard
  // Characters, Backspace and paste gather in one copy, so a frame sends at most one Edit.
  std::string text = fieldText_;
  for (ImWchar c : io.InputQueueCharacters)
    if (c >= 32 && c != 127) AppendUtf8(text, c);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace))) PopUtf8(text);
  if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V))) {
    if (char* clip = SDL_GetClipboardText()) {
      for (char* q = clip; *q; ++q)
        if (*q != '\n' && *q != '\r') text += *q;
      SDL_free(clip);
    }
  }
  if (text != fieldText_) {
    fieldText_ = text;
    rt.Edit(focusField_, text);
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))
    focusField_.clear();
}

}  // namespace hilo
