/*
 * Turns the mouse and the keyboard into clicks and text edits on the phone's controls. The
 * rectangles registered while drawing tell Handle what is under the mouse; a press and a release
 * on the same control make a click, or give an input field the focus. Keys and text wait in a
 * queue from TakeEvent and QueueText until Handle ends by calling Type, which replays them on the
 * edited text and tells the runtime the result. Hit testing works on the rectangles registered
 * last, so a frame's drawing has to register them again after BeginFrame.
 */
#include "app/gui/canvas_input.h"

#include <SDL.h>

#include <cfloat>
#include <cmath>

#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

// The rectangle is x, y, width, height, and its right and bottom edges are outside: x = 10 with
// width 5 takes 10 up to but not including 15, so neighbours never share a point.
bool Inside(ImVec2 p, ImVec4 r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.z && p.y < r.y + r.w; }

}  // namespace

// Counts the bytes that start a character by skipping continuation bytes (10xxxxxx): the bytes C3
// A9 are one character, since A9 & C0 is 80.
size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The edited text is left as it is, because focusing a field sets it anew.
void CanvasInput::Reset() {
  focusField_.clear();
  pressed_.clear();
  hovered_.clear();
  queue_.clear();
  selecting_ = false;
}

// False leaves the event to the caller. Without a focused field nothing is queued, so earlier
// typing cannot turn up in a field focused later.
bool CanvasInput::TakeEvent(const SDL_Event& e) {
  if (focusField_.empty()) return false;
  if (e.type == SDL_TEXTINPUT) {
    QueueText(e.text.text);
    return true;
  }
  if (e.type != SDL_KEYDOWN) return false;
  // Held keys repeat as a phone's keyboard does: every repeat is one more press.
  const Uint16 mod = e.key.keysym.mod;
  const bool ctrl = (mod & (KMOD_CTRL | KMOD_GUI)) != 0, shift = (mod & KMOD_SHIFT) != 0;
  Queued q;
  q.edit.shift = shift;
  q.edit.word = ctrl;
  using Key = EditEvent::Key;
  switch (e.key.keysym.sym) {
    case SDLK_LEFT: q.edit.key = Key::Left; break;
    case SDLK_RIGHT: q.edit.key = Key::Right; break;
    case SDLK_HOME: case SDLK_UP: q.edit.key = Key::Home; break;
    case SDLK_END: case SDLK_DOWN: q.edit.key = Key::End; break;
    case SDLK_BACKSPACE: q.edit.key = Key::Backspace; break;
    case SDLK_DELETE: q.edit.key = Key::Delete; break;
    case SDLK_RETURN: case SDLK_KP_ENTER: q.extra = Extra::Enter; break;
    // Without Ctrl a letter key is refused here; its character arrives separately as
    // SDL_TEXTINPUT.
    case SDLK_a: if (!ctrl) return false; q.edit.key = Key::SelectAll; break;
    case SDLK_c: if (!ctrl) return false; q.extra = Extra::Copy; break;
    case SDLK_x: if (!ctrl) return false; q.extra = Extra::Cut; break;
    case SDLK_v: if (!ctrl) return false; q.extra = Extra::Paste; break;
    case SDLK_INSERT:
      if (shift) q.extra = Extra::Paste;
      else if (ctrl) q.extra = Extra::Copy;
      else return false;
      break;
    default: return false;
  }
  queue_.push_back(std::move(q));
  return true;
}

void CanvasInput::QueueText(const std::string& utf8) {
  if (focusField_.empty() || utf8.empty()) return;
  Queued q;
  q.edit.text = utf8;
  queue_.push_back(std::move(q));
}

// One layout is kept per field name, replaced at each drawing.
void CanvasInput::SetFieldLayout(const std::string& name, float textX, ImFont* font, float size, const std::string& shown) {
  for (auto& [n, l] : layouts_)
    if (n == name) {
      l = {textX, font, size, shown};
      return;
    }
  layouts_.push_back({name, {textX, font, size, shown}});
}

// The result counts characters, not bytes, and is npos when the field has no layout or font yet.
// With text at x = 100 and characters 10 wide, the boundaries are 100, 110 and 120; a click at 106
// is 6, 4 and 14 away and gives 1. On a tie the earlier boundary stays.
size_t CanvasInput::CharAt(const std::string& name, float x) const {
  const FieldLayout* l = nullptr;
  for (const auto& [n, fl] : layouts_)
    if (n == name) l = &fl;
  if (!l || !l->font) return std::string::npos;
  // Each boundary's distance from x; the nearest wins.
  size_t index = 0, best = 0;
  float bestDistance = std::abs(x - l->x);
  for (size_t i = 0; i < l->shown.size();) {
    size_t j = i + 1;
    while (j < l->shown.size() && (static_cast<unsigned char>(l->shown[j]) & 0xC0) == 0x80) ++j;
    ++index;
    // Measures from the start of the text up to this boundary, so each distance is taken from the
    // field's left edge.
    const float w = l->font->CalcTextSizeA(l->size, FLT_MAX, 0, l->shown.c_str(), l->shown.c_str() + j).x;
    const float d = std::abs(x - (l->x + w));
    if (d < bestDistance) {
      bestDistance = d;
      best = index;
    }
    i = j;
  }
  return best;
}

// Searched from the last registered to the first, since drawing goes bottom to top.
std::string CanvasInput::TopAt(ImVec2 at) const {
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
    if (Inside(at, it->r)) return it->name;
  return {};
}

// Sliding off the control while holding the button lifts it again, and sliding back presses it,
// because both names must match.
bool CanvasInput::Down(const std::string& name) const {
  return pressed_ == name && hovered_ == name && ImGui::GetIO().MouseDown[0];
}

// Hover is settled first, then press, release and typing. Press and release are tested separately,
// so a click that begins and ends within one frame still counts.
void CanvasInput::Handle(Runtime& rt, Screen* screen, CanvasPlacement place, bool enabled) {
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
  // When the topmost hit is not a control, nothing is hovered, even if a button lies below it.
  if (top && top->control) hovered_ = top->name;
  if (io.MouseClicked[0]) {
    pressed_ = hovered_;
    // Pressing elsewhere ends the editing and drops the keys still queued for the old field.
    if (!overCanvas || !top || top->name != focusField_) {
      focusField_.clear();
      queue_.clear();
    }
    // A click in the field being edited places the cursor there (a double click selects all);
    // holding the button and moving selects.
    selecting_ = !focusField_.empty() && top && top->name == focusField_;
    if (selecting_) {
      if (io.MouseDoubleClicked[0]) {
        edit_.SelectAll();
        selecting_ = false;
      } else if (const size_t at = CharAt(focusField_, io.MousePos.x); at != std::string::npos) {
        edit_.PlaceAtChar(at, io.KeyShift);
      }
    }
  } else if (selecting_ && io.MouseDown[0]) {
    if (const size_t at = CharAt(focusField_, io.MousePos.x); at != std::string::npos) edit_.PlaceAtChar(at, true);
  }
  if (io.MouseReleased[0]) {
    selecting_ = false;
    if (!pressed_.empty() && pressed_ == hovered_) {
      Object* o = screen->Find(pressed_);
      if (o && o->Kind() == ObjectKind::InputField) {
        if (o->ActiveInHierarchy() && o->Interactable()) {
          if (focusField_ != o->Name()) {
            // Newly focused: the cursor goes where the field was clicked.
            focusField_ = o->Name();
            // The edit starts from the field's current text, and seen_ remembers it so that Type
            // can tell a later change by the game.
            edit_.Set(o->Text());
            seen_ = o->Text();
            if (const size_t at = CharAt(focusField_, io.MousePos.x); at != std::string::npos) edit_.PlaceAtChar(at, false);
          }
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
  // The keyboard's events of this frame in their order; every change is an edit of the field.
  std::vector<Queued> queued;
  // Emptied before any early return, so events that cannot be used now are dropped instead of
  // being replayed in a later frame.
  queued.swap(queue_);
  if (focusField_.empty()) return;
  Object* field = screen.Find(focusField_);
  if (!field || !field->ActiveInHierarchy() || !field->Interactable()) {
    focusField_.clear();
    return;
  }
  // The game changed what the field holds (a handler cleared it): the editing goes on from that.
  if (field->Text() != seen_ && field->Text() != edit_.Text()) edit_.Set(field->Text());
  seen_ = field->Text();
  if (ImGui::GetIO().WantTextInput) return;  // a panel field has the keyboard
  const bool password = field->Props().value("password", false);
  const std::string before = edit_.Text();
  bool enter = false;
  for (const Queued& q : queued) {
    // Whatever was queued after Enter in the same frame is dropped.
    if (enter) break;
    switch (q.extra) {
      case Extra::None: edit_.Apply(q.edit); break;
      case Extra::Enter: enter = true; break;
      // A password is not copied out of its field.
      case Extra::Copy:
        if (!password && edit_.HasSelection()) SDL_SetClipboardText(edit_.SelectedText().c_str());
        break;
      case Extra::Cut:
        if (!password && edit_.HasSelection()) SDL_SetClipboardText(edit_.TakeSelection().c_str());
        break;
      case Extra::Paste:
        // SDL hands over a copy of the clipboard that must be released with SDL_free.
        if (char* clip = SDL_GetClipboardText()) {
          edit_.Insert(clip);
          SDL_free(clip);
        }
        break;
    }
  }
  // One edit is reported for the whole frame, and none if the text ends as it began. It goes out
  // before Enter drops the focus, which still names the field.
  if (edit_.Text() != before) rt.Edit(focusField_, edit_.Text());
  if (enter) focusField_.clear();
}

}  // namespace hilo
