#pragma once
// A scripted walk through the window (smoke tests, demos, benchmarks, screenshots): a list of
// automation commands (README) plus screenshot steps. What a player does with the window, the
// walk does through the window's own input, so the walk tests what a person would meet:
//   {"cmd": "press", "object": "X"}          the mouse pressed and released at X's centre (a
//                                            control of the phone, or one an overlay over it
//                                            names, such as the ad's "Ad_Install_Button")
//   {"cmd": "type", "object": "X", "text": "abc"}   a click on the field, its text selected
//                                            (Ctrl+A) and replaced by the typing
//   {"cmd": "keys", "keys": ["Home", "shift+Right", "Backspace", "ctrl+A"], "text": "x"}
//                                            keys pressed and released all within one frame
//                                            (SDL's key names), then the text typed
//   {"cmd": "back"}                          the Escape key
//   {"cmd": "focus", "focused": false}       the window loses (or regains) focus
//   {"cmd": "pause"} / {"cmd": "resume"}     the window is minimised / restored
//   {"cmd": "quit"}                          the window's close button
//   {"cmd": "until", "screen": "S", "shown": "X", "hidden": "Y", "seconds": 30}   window frames
//   {"cmd": "advance", "frames": N | "seconds": S | "game": G}                     window frames
//   {"screenshot": "home.png"}               a PNG of the whole window into the screenshot folder
// Every other command (device, backend, face, clock, ...) is run by the automation as it is.
// A press must reach its control as a player's would: shown, interactable, on top where it is
// drawn, with the app in front and no card of the device panel over the phone. A press that
// cannot, or that the control did not take, fails the walk naming the step and what is in the
// way (the covering object and its page); the walk waits up to "seconds" (5) for the way to
// clear first. A step with "optional": true that cannot be done is passed over (a press on a
// control that is not shown or lies under something else is not made; one on a disabled
// control is made, and does nothing; a command that answers ok: false); otherwise the walk
// fails with the reason.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <imgui.h>
#include <nlohmann/json.hpp>

namespace hilo {

class Runtime;

struct WalkContext {
  Runtime* runtime = nullptr;
  uint32_t windowId = 0;
  // Window rectangle of an object as last drawn; false when it was not drawn.
  std::function<bool(const std::string& name, ImVec4& rect)> drawnRect;
  // What a press at a window point meant for a control meets instead ("" when the control takes
  // it): the app in the background, a card over the phone, the object on top there.
  std::function<std::string(const std::string& name, ImVec2 at)> pressBlocker;
  // Presses that reached a control so far, and the last one's control.
  std::function<std::pair<uint64_t, std::string>()> pressesReached;
  // True for a control the window draws itself over the phone (the buttons of a playing ad's
  // card or a native ad's): pressed where it was drawn, without the phone's checks.
  std::function<bool(const std::string& name)> windowControl;
  std::function<nlohmann::json(const nlohmann::json&)> command;  // may be empty
};

class WindowWalk {
 public:
  WindowWalk() = default;
  WindowWalk(nlohmann::json steps, std::filesystem::path screenshotDir);

  // Once a frame, before the window's events are read.
  void Step(const WalkContext& ctx, double dt);

  bool Empty() const { return steps_.empty(); }
  bool Done() const { return index_ >= steps_.size(); }
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

  // The mouse the walk holds (set after the UI backend reads the real one).
  bool Injecting() const { return injecting_; }
  ImVec2 MousePos() const { return mousePos_; }
  bool MouseDown() const { return mouseDown_; }
  // Text to type this frame, and a screenshot to take once the frame is drawn.
  std::string TakeText() { return std::exchange(text_, {}); }
  std::filesystem::path TakeScreenshot() { return std::exchange(shot_, {}); }
  bool ScreenshotDue() const { return !shot_.empty(); }
  void Fail(const std::string& why);

 private:
  void Next();
  bool Press(const WalkContext& ctx, const nlohmann::json& step, double dt);
  // Why a press on `name` at `at` cannot be made now ("" when it can); `disabledOnly` is set
  // when the control is on top and only disabled.
  std::string WhyNotPressable(const WalkContext& ctx, const std::string& name, ImVec2 at, bool& disabledOnly) const;
  void PushKey(uint32_t windowId, int keycode, int scancode, bool down, int mod = 0);
  // Each key (SDL's names, "ctrl+" and "shift+" before them) pressed and released; false, with
  // the name in `bad`, for one it does not know.
  bool PushKeys(uint32_t windowId, const nlohmann::json& keys, std::string& bad);
  void PushText(uint32_t windowId, const std::string& utf8);
  void PushWindowEvent(uint32_t windowId, uint8_t kind);

  nlohmann::json steps_ = nlohmann::json::array();
  std::filesystem::path shotDir_;
  size_t index_ = 0;
  int phase_ = 0;
  double waited_ = 0;
  double startGameTime_ = 0;
  uint64_t reachedBefore_ = 0;  // presses that reached a control before this step's press
  bool checkReached_ = true;    // false for an optional press made on a disabled control
  bool failed_ = false;
  std::string error_;
  bool injecting_ = false;
  ImVec2 mousePos_{0, 0};
  bool mouseDown_ = false;
  std::string text_;
  std::filesystem::path shot_;
};

}  // namespace hilo
