#pragma once
// What the window tests share: a hidden window over the backend double, driven by automation
// commands and stepped a frame at a time, and the way from the start to the game screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "app/gui/window.h"
#include "runtime/runtime.h"
#include "support/harness.h"

namespace hilo::test {

// Screenshots go to a new temporary folder, or to $HILO_GUI_SHOTS/<test> to be kept and looked at.
inline std::filesystem::path ShotDir(const std::string& test) {
  if (const char* keep = std::getenv("HILO_GUI_SHOTS"); keep && *keep) return std::filesystem::path(keep) / test;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("hilo-gui-" + std::to_string(::getpid()) + "-" + test);
  std::filesystem::remove_all(dir);
  return dir;
}

// Without a display the window opens on SDL's offscreen driver; sound never needs a card.
struct HeadlessDrivers {
  HeadlessDrivers() {
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
};

// A test's window: hidden and stepped as fast as it goes, running `walk` and saving its
// screenshots to `shots`.
inline WindowOptions HiddenWindow(nlohmann::json walk = nlohmann::json::array(), std::filesystem::path shots = {}) {
  WindowOptions o;
  o.hidden = true;
  o.pace = false;
  o.walk = std::move(walk);
  o.screenshotDir = std::move(shots);
  return o;
}

// Opens the window, runs `started` (the host's launch, where the test has one) and steps the
// window until its walk is done or it closes (at most 20000 frames); false when there is no
// display to open it on, for the caller to skip.
inline bool RunToEnd(GameWindow& window, const std::function<void()>& started = {}, std::string* error = nullptr) {
  std::string reason;
  if (!window.Open(error ? error : &reason)) return false;
  if (started) started();
  for (int i = 0; i < 20000 && window.Step(); ++i) {
  }
  return true;
}

class DoubleWindow : private HeadlessDrivers {
 public:
  DoubleWindow() : host(DoubleOptions()), automation(host), window(TargetFor(host), Options()) { host.GetLog().SetSink(nullptr); }

  // Opens the window and starts the game; false, with the reason, when there is no display.
  bool Open(std::string* error) {
    if (!window.Open(error)) return false;
    host.Launch();
    return true;
  }
  nlohmann::json Run(const nlohmann::json& cmd) { return automation.Execute(cmd); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(window.Step());
  }
  // Through the policy page to the game screen; `settle` frames later the first visit's quick
  // help, which hides the table, is closed.
  void ToGameScreen(int settle) {
    for (int i = 0; i < 600 && host.GetRuntime().CurrentScreenName() != "HomeScene"; ++i) Frames(1);
    Run({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
    Run({{"cmd", "open"}, {"screen", "GameScene"}});
    for (int i = 0; i < 600 && host.GetRuntime().CurrentScreenName() != "GameScene"; ++i) Frames(1);
    ASSERT_EQ(host.GetRuntime().CurrentScreenName(), "GameScene");
    Frames(settle);
    Run({{"cmd", "call"}, {"handler", "CloseInstantHelpPageButton"}});
  }

  GameHost host;
  Automation automation;
  GameWindow window;

 private:
  static WindowOptions Options() {
    WindowOptions o = HiddenWindow();
    o.audio = false;
    return o;
  }
};

}  // namespace hilo::test
