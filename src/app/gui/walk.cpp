/*
 * Plays a list of steps against the window, at most one step a frame. Step takes the current one
 * and pushes SDL events, sets the mouse state the window copies into ImGui, leaves a screenshot
 * path to be collected, or hands the command on. Steps that last several frames keep their place
 * in phase_ and waited_, which Next clears as it moves on. Step has to run before the window polls
 * its events, so that what it pushes is read in the same frame. After a failure it does nothing
 * more.
 */
#include "app/gui/walk.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/gui/canvas_input.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

using json = nlohmann::json;

namespace {

Object* Find(Runtime* rt, const std::string& name) { return rt && rt->CurrentScreen() ? rt->CurrentScreen()->Find(name) : nullptr; }

}  // namespace

WindowWalk::WindowWalk(json steps, std::filesystem::path screenshotDir) : steps_(std::move(steps)), shotDir_(std::move(screenshotDir)) {
  // A lone step is wrapped, so the rest can count on a list.
  if (!steps_.is_array()) steps_ = json::array({steps_});
}

// Steps are counted from 1 in the message: index 0 reads as walk step 1.
void WindowWalk::Fail(const std::string& why) {
  failed_ = true;
  error_ = "walk step " + std::to_string(index_ + 1) + ": " + why;
  std::fprintf(stderr, "window: %s\n", error_.c_str());
}

void WindowWalk::Next() {
  ++index_;
  phase_ = 0;
  waited_ = 0;
}

void WindowWalk::PushKey(uint32_t windowId, int keycode, int scancode, bool down, int mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = windowId;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = keycode;
  e.key.keysym.scancode = SDL_Scancode(scancode);
  e.key.keysym.mod = Uint16(mod);
  SDL_PushEvent(&e);
}

bool WindowWalk::PushKeys(uint32_t windowId, const json& keys, std::string& bad) {
  // Checked whole first: a name it does not know pushes nothing.
  struct Press {
    SDL_Keycode sym;
    int mod;
  };
  std::vector<Press> presses;
  for (const json& k : keys) {
    if (!k.is_string()) {
      bad = k.dump();
      return false;
    }
    std::string name = k.get<std::string>();
    int mod = KMOD_NONE;
    // Takes the prefixes off in whatever order they come, until a pass finds none. "shift+ctrl+A"
    // loses "shift+" in the first pass and "ctrl+" in the second, leaving "A" with both modifiers
    // set. The modifiers travel in the key's own event; no Ctrl or Shift key is pressed for them.
    for (bool more = true; more;) {
      more = false;
      for (auto [prefix, m] : {std::pair<const char*, int>{"ctrl+", KMOD_LCTRL}, {"shift+", KMOD_LSHIFT}})
        if (name.rfind(prefix, 0) == 0) {
          name = name.substr(std::string(prefix).size());
          mod |= m;
          more = true;
        }
    }
    SDL_Keycode sym = SDL_GetKeyFromName(name.c_str());
    if (sym == SDLK_UNKNOWN) {
      bad = k.get<std::string>();
      return false;
    }
    presses.push_back({sym, mod});
  }
  for (const Press& p : presses) {
    PushKey(windowId, p.sym, SDL_GetScancodeFromKey(p.sym), true, p.mod);
    PushKey(windowId, p.sym, SDL_GetScancodeFromKey(p.sym), false, p.mod);
  }
  return true;
}

void WindowWalk::PushText(uint32_t windowId, const std::string& utf8) {
  // In pieces that fit an event, cut between characters.
  for (size_t at = 0; at < utf8.size();) {
    // One byte is kept back for the closing zero, so with SDL's 32-byte buffer a piece holds up to
    // 31 bytes: 40 plain letters go as 31 and 9. If the cut falls on a continuation byte it moves
    // back to that character's first byte, so a two-byte character at 30 and 31 starts the next
    // piece.
    size_t end = std::min(utf8.size(), at + sizeof(SDL_TextInputEvent::text) - 1);
    while (end > at && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = windowId;
    // copy writes no closing zero; the zeroed event supplies it.
    utf8.copy(e.text.text, end - at, at);
    SDL_PushEvent(&e);
    at = end;
  }
}

void WindowWalk::PushWindowEvent(uint32_t windowId, uint8_t kind) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = windowId;
  e.window.event = kind;
  SDL_PushEvent(&e);
}

// What covers the control is asked first, so a disabled control under a card reports the card and
// leaves disabledOnly false. Only then are the object's own state and CanClick looked at.
std::string WindowWalk::WhyNotPressable(const WalkContext& ctx, const std::string& name, ImVec2 at, bool& disabledOnly) const {
  disabledOnly = false;
  if (ctx.pressBlocker)
    if (std::string why = ctx.pressBlocker(name, at); !why.empty()) return why;
  Object* o = Find(ctx.runtime, name);
  if (!o) return "no object named '" + name + "'";
  std::string why;
  if (o->Kind() == ObjectKind::InputField) {
    // A field takes the press that focuses it, with or without an edit handler.
    if (!o->ActiveInHierarchy()) why = "'" + name + "' is not shown";
    else if (!o->Interactable()) why = "'" + name + "' is not interactable";
  } else if (!ctx.runtime->CanClick(name, &why)) {
    disabledOnly = o->ActiveInHierarchy() && !o->Interactable();
  }
  return why;
}

// The mouse down and up on the object's centre over four frames; true once released and taken
// by the control.
bool WindowWalk::Press(const WalkContext& ctx, const json& step, double dt) {
  const std::string name = step.at("object").get<std::string>();
  const std::string cmd = step.value("cmd", std::string("press"));
  const bool optional = step.value("optional", false);
  // Stays set after the press, so the window keeps taking the walk's mouse position and button
  // instead of the real ones.
  injecting_ = true;
  // One phase a frame: the mouse arrives, goes down, comes up, and then the result is checked.
  // Down and up need frames of their own because ImGui is given only the state the button has in
  // each frame.
  switch (phase_) {
    case 0: {
      ImVec4 r;
      const bool drawn = ctx.drawnRect && ctx.drawnRect(name, r);
      // The rectangle is x, y, width, height: {100, 200, 80, 40} gives the centre (140, 220).
      const ImVec2 centre{r.x + r.z * 0.5f, r.y + r.w * 0.5f};
      bool disabledOnly = false;
      const bool windowControl = drawn && ctx.windowControl && ctx.windowControl(name);
      const std::string why = !drawn ? "'" + name + "' is not shown on " + (ctx.runtime ? ctx.runtime->CurrentScreenName() : std::string("the phone"))
                              : windowControl ? std::string()
                                              : WhyNotPressable(ctx, name, centre, disabledOnly);
      // The window's own controls are not looked for among the phone's presses, so their press
      // counts as done once released.
      checkReached_ = !windowControl;
      if (!why.empty()) {
        if (optional && !disabledOnly) {
          Next();  // not there, or under something else: nothing to press
          return false;
        }
        if (optional) {
          checkReached_ = false;  // a disabled control is pressed as a player would, for nothing
        } else {
          // phase_ stays 0, so the next frame looks afresh, at a new position if the control has
          // moved.
          waited_ += dt;
          if (waited_ > step.value("seconds", 5.0)) Fail(cmd + ": " + why);
          return false;
        }
      }
      mousePos_ = centre;
      mouseDown_ = false;
      // Noted before the button goes down, so that a higher count afterwards belongs to this
      // press.
      reachedBefore_ = ctx.pressesReached ? ctx.pressesReached().first : 0;
      phase_ = 1;
      return false;
    }
    case 1:
      mouseDown_ = true;
      phase_ = 2;
      return false;
    case 2:
      mouseDown_ = false;
      phase_ = 3;
      return false;
    default: {
      if (!checkReached_ || !ctx.pressesReached) return true;
      const auto [reached, last] = ctx.pressesReached();
      // The count alone could have grown through another control, and the name alone could be left
      // from an earlier press.
      if (reached > reachedBefore_ && last == name) return true;
      if (optional) return true;
      // Something came in the way between the look and the release.
      bool disabledOnly = false;
      const std::string why = WhyNotPressable(ctx, name, mousePos_, disabledOnly);
      Fail(cmd + ": " + (why.empty() ? "the press did not reach '" + name + "'" : why));
      return false;
    }
  }
}

void WindowWalk::Step(const WalkContext& ctx, double dt) {
  if (failed_ || Done()) return;
  const json& step = steps_[index_];
  Runtime* rt = ctx.runtime;
  try {
    if (!step.is_object()) return Fail("a step is a JSON object: " + step.dump());
    if (step.contains("screenshot")) {
      std::filesystem::path p = step["screenshot"].get<std::string>();
      // An absolute path is kept as given; only a relative one goes into the screenshot folder.
      if (p.is_relative() && !shotDir_.empty()) p = shotDir_ / p;
      shot_ = p;
      return Next();
    }
    if (!step.contains("cmd") || !step["cmd"].is_string()) return Fail("unknown step " + step.dump());
    const std::string cmd = step["cmd"].get<std::string>();
    const bool optional = step.value("optional", false);

    if (cmd == "press") {
      // False covers a press still under way, one that failed and an optional one that was passed
      // over, for which Press has already called Next.
      if (Press(ctx, step, dt)) Next();
      return;
    }
    if (cmd == "type") {
      // Click the field, erase what it holds a key a frame, then type.
      if (phase_ < 3) {
        // The result can be ignored: Press returns true only from phase 3 on.
        Press(ctx, step, dt);
        return;
      }
      const std::string name = step.at("object").get<std::string>();
      if (phase_ == 3) {
        if (!Press(ctx, step, dt)) return;  // the click did not focus the field
        // What the field holds is selected, and the typing replaces it.
        Object* field = Find(rt, name);
        // Selecting and typing are a frame apart, phase 4 doing the typing, so the selection is in
        // place before the text arrives. An empty field has nothing to select.
        if (field && !field->Text().empty()) {
          std::string bad;
          PushKeys(ctx.windowId, json::array({"ctrl+A"}), bad);
        }
        phase_ = 4;
        return;
      }
      PushText(ctx.windowId, step.at("text").get<std::string>());
      return Next();
    }
    if (cmd == "keys") {
      // Every key pressed and released within this one frame, then the text: quick taps.
      std::string bad;
      // "keys" may be left out, and then only the text is typed. An unknown name fails the walk
      // even for an optional step.
      if (!PushKeys(ctx.windowId, step.value("keys", json::array()), bad)) return Fail("no key named " + bad);
      if (step.contains("text")) PushText(ctx.windowId, step.at("text").get<std::string>());
      return Next();
    }
    if (cmd == "back") {
      PushKey(ctx.windowId, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true);
      PushKey(ctx.windowId, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false);
      return Next();
    }
    if (cmd == "focus") {
      PushWindowEvent(ctx.windowId, step.value("focused", true) ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
      return Next();
    }
    if (cmd == "pause" || cmd == "resume") {
      PushWindowEvent(ctx.windowId, cmd == "pause" ? SDL_WINDOWEVENT_MINIMIZED : SDL_WINDOWEVENT_RESTORED);
      return Next();
    }
    if (cmd == "quit") {
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
      return Next();
    }
    if (cmd == "until") {
      // Every condition given must hold in the same frame; a step that gives none passes at once.
      bool ok = true;
      if (step.contains("screen") && (!rt || rt->CurrentScreenName() != step["screen"].get<std::string>())) ok = false;
      if (ok && step.contains("shown")) {
        Object* o = Find(rt, step["shown"].get<std::string>());
        ok = o && o->ActiveInHierarchy();
      }
      if (ok && step.contains("hidden")) {
        Object* o = Find(rt, step["hidden"].get<std::string>());
        // An object that does not exist on the screen counts as hidden.
        ok = !o || !o->ActiveInHierarchy();
      }
      if (ok) return Next();
      waited_ += dt;
      if (waited_ > step.value("seconds", 30.0)) {
        if (optional) return Next();
        Fail("condition not reached; screen is " + (rt ? rt->CurrentScreenName() : std::string()));
      }
      return;
    }
    if (cmd == "advance") {
      if (step.contains("frames")) {
        // With 2 frames the phase reads 1, 2, 3 on successive calls and the third moves on, after
        // two whole frames have run.
        if (++phase_ > step["frames"].get<int>()) Next();
      } else if (step.contains("game")) {
        // The first call notes the game time to measure from. Without a runtime the step ends at
        // once, as no game time would ever pass.
        if (phase_++ == 0) startGameTime_ = rt ? rt->GameTime() : 0;
        if (!rt || rt->GameTime() - startGameTime_ >= step["game"].get<double>() - 1e-9) Next();
      } else {
        waited_ += dt;
        // The small slack absorbs rounding in the summed frame times: sixty frames of 1/60 s make
        // up one second even if the sum falls a hair short.
        if (waited_ >= step.value("seconds", 1.0) - 1e-9) Next();
      }
      return;
    }
    // Everything else is the automation's.
    json answer = ctx.command ? ctx.command(step) : json{{"ok", false}, {"error", "no automation in this window"}};
    // An answer without "ok" counts as a failure.
    if (!answer.value("ok", false) && !optional) return Fail(cmd + ": " + answer.value("error", std::string("failed")));
    return Next();
  } catch (const json::exception& e) {
    // A missing field or one of the wrong type throws from the reads above, those in Press
    // included, and ends here as a failed step. Exceptions of other kinds go on to the caller.
    Fail(std::string("bad step ") + step.dump() + ": " + e.what());
  }
}

}  // namespace hilo
