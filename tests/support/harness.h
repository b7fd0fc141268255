#pragma once
// Behaviour tests drive the whole game in-process: scripted backend and HTTP, in-memory store,
// a manual wall clock and seeded randomness. Press, advance, read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/game_host.h"
#include "simulated/backend_double.h"
#include "simulated/manual_clock.h"
#include "simulated/simulated_device.h"
#include "simulated/http_double.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/random.h"
#include "runtime/runtime.h"

namespace hilo::test {

GameOptions DoubleOptions(uint64_t seed = 1234);

class Harness {
 public:
  explicit Harness(GameOptions options = DoubleOptions());

  GameHost& Host() { return *host_; }
  Runtime& Rt() { return host_->GetRuntime(); }
  ScriptedBackend& Backend() { return *host_->BackendDouble(); }
  ScriptedHttpClient& Http() { return *host_->HttpDouble(); }
  SimulatedDevice& Device() { return host_->Device(); }
  LocalStore& Store() { return host_->Store(); }
  Random& Rng() { return host_->Rng(); }
  std::string ProbeUrl() const;

  std::string Screen() const { return host_->GetRuntime().CurrentScreenName(); }
  // The object of the current screen; fails the test when absent.
  Object& Obj(const std::string& name);
  bool Shown(const std::string& name) { return Obj(name).ActiveInHierarchy(); }
  std::string Text(const std::string& name) { return Obj(name).Text(); }

  // Presses a control as a player would (it must be shown and interactable) and runs the frame
  // that delivers the press.
  void Press(const std::string& objectName);
  // Runs a published handler directly and one frame.
  void Call(const std::string& handler);
  void Back();
  void Frames(int n = 1);
  void Advance(double realSeconds) { host_->Advance(realSeconds); }
  void AdvanceGame(double gameSeconds) { host_->AdvanceGame(gameSeconds); }
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done, double maxSeconds = 30) { return host_->RunUntil(done, maxSeconds); }
  // Runs frames until `screen` is open.
  [[nodiscard]] bool ReachScreen(const std::string& screen, double maxSeconds = 30);

  // Log lines with exactly this text (warnings included).
  int LogCount(const std::string& text) const;
  bool Logged(const std::string& text) const { return LogCount(text) > 0; }
  std::vector<std::string> Toasts() const;

 private:
  std::unique_ptr<GameHost> host_;
};

}  // namespace hilo::test
