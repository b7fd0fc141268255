#pragma once
// The game runtime: screens opened by name from layout files, the frame loop, time, input and
// the app's lifecycle. It plays the part a game engine plays for a mobile game, and no more.
//
// Frame order (tests rely on it):
//   1. platform events: app pause/focus, back key, control presses and edits, in arrival order
//   2. async results queued by the adapters (backend, HTTP, ads, surveys)
//   3. OnStart of components created since the last frame
//   4. fixed steps: for each, OnFixedStep hooks, the physics step, then its contacts and
//      trigger enters
//   5. OnUpdate hooks
//   6. routines whose wait is over, in the order they were started
//   7. store flush (batched, see RuntimeConfig::storeFlushSeconds), render
//   8. screen switch, if one was asked for; objects removed this frame are freed
// While the app is paused (in the background) no frame runs, so game time and waits stand still.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/component.h"
#include "platform/physics.h"
#include "runtime/layers.h"
#include "runtime/screen.h"
#include "platform/services.h"

namespace hilo {

struct RuntimeConfig {
  std::filesystem::path layoutsDir;
  double fixedStep = 0.02;        // seconds of game time per fixed step
  int maxFixedStepsPerFrame = 10; // a long frame does not spiral
  PhysicsWorldFactory physics;    // null: screens with physics fail to load
  // The store reaches the disk at most this often (wall time), and always on pause, on a
  // screen switch and at exit: a frame's writes are batched with the next ones.
  double storeFlushSeconds = 0.25;
};

class Runtime {
 public:
  Runtime(Services& services, const ComponentRegistry& registry, RuntimeConfig config);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Opens a screen: at the end of the current frame, or at once when called outside a frame.
  void OpenScreen(const std::string& name);
  // Builds a layout without opening it: throws LayoutError naming file, object and problem.
  void CheckLayout(const std::string& name);
  Screen* CurrentScreen() const { return screen_.get(); }
  std::string CurrentScreenName() const { return screen_ ? screen_->Name() : std::string(); }

  // One frame of `realSeconds` of wall time (scaled by the time scale for game time).
  void Frame(double realSeconds);

  // Whether a control can take a press now (active in hierarchy, interactable, bound).
  [[nodiscard]] bool CanClick(const std::string& objectName, std::string* why = nullptr) const;

  // Platform events. Presses, edits and the back key are applied at the start of the next
  // frame, in the order they came; pause and focus reach the components at once (the app is
  // between frames when the system sends them).
  void Click(const std::string& objectName);                      // a button press
  void Edit(const std::string& objectName, const std::string& text);  // an input field's edit
  void PressBack();  // ignored while paused: the app is not in front
  void SetPaused(bool paused);
  void SetFocused(bool focused);
  // Runs a published handler directly (automation; bound or not).
  [[nodiscard]] bool InvokeHandler(const std::string& name);  // false: no such handler

  bool BackKeyDown() const { return backDown_; }  // went down in this frame
  bool Paused() const { return paused_; }
  bool Focused() const { return focused_; }
  void Quit() { quit_ = true; }
  bool QuitRequested() const { return quit_; }
  bool InFrame() const { return inFrame_; }

  // Time.
  double TimeScale() const { return timeScale_; }
  void SetTimeScale(double scale) { timeScale_ = scale; }
  double FixedStep() const { return config_.fixedStep; }
  int64_t GameTimeMicros() const { return gameMicros_; }
  double GameTime() const { return gameMicros_ / 1e6; }
  double DeltaTime() const { return deltaMicros_ / 1e6; }
  uint64_t FrameCount() const { return frame_; }

  // Global gravity: stays in force on every screen once set.
  Vec3 Gravity() const { return gravity_; }
  void SetGravity(Vec3 g);

  // The one instance of T on the current screen, else the persistent one.
  template <class T>
  T* Find() const {
    if (screen_)
      if (T* t = screen_->FindComponent<T>()) return t;
    for (auto& c : persistent_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }

  // The instance registered under `typeName` (members of one family share a C++ type and are
  // told apart by the name they were registered under).
  template <class T>
  T* Find(const std::string& typeName) const {
    if (screen_)
      for (auto& c : screen_->Components())
        if (!c->GetObject().Removed() && c->TypeName() == typeName)
          if (auto* t = dynamic_cast<T*>(c.get())) return t;
    for (auto& c : persistent_)
      if (c->TypeName() == typeName)
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }

  template <class F>
  void ForEachPersistent(F&& f) {
    for (auto& c : persistent_) f(*c);
  }
  // Makes a persistent component of a registered type on an object of its own, outside any
  // layout (a watch that must run on every screen, whichever opens first), and starts it.
  Component& AddPersistent(const std::string& typeName, nlohmann::json settings = nlohmann::json::object());
  // State a room keeps for the app's life, whatever the screen: one T per runtime, made on first
  // use. Shared, so that an answer arriving late can hold it; a process-wide static would be
  // shared by every game in the process (tests run many).
  template <class T>
  std::shared_ptr<T> AppState() {
    std::shared_ptr<void>& slot = appState_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }

  // Routines of persistent components run here, on every screen.
  Scheduler& PersistentRoutines() { return persistentRoutines_; }

  Services& Svc() { return services_; }
  const ComponentRegistry& Registry() const { return registry_; }
  const RuntimeConfig& Config() const { return config_; }
  PhysicsWorldFactory& PhysicsFactory() { return config_.physics; }

  // Operator values that override component settings by key.
  void SetSettingOverride(const std::string& key, nlohmann::json value);
  const nlohmann::json* SettingOverride(const std::string& key) const;

  // Called after routines, before the screen switch (the window draws here).
  std::function<void()> onRender;
  std::function<void(const std::string& screen)> onScreenOpened;

  // The one error policy of the frame: whatever a hook, handler, contact, trigger, async result
  // or routine throws is reported here once, with where it came from, and the frame goes on.
  void ReportError(const std::string& where, const std::string& what);
  // Runs `f` under that policy; `who` and `what` name the place ("DiceController", "OnUpdate").
  // False when it threw.
  template <class F>
  bool Contain(std::string_view who, std::string_view what, F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      ReportError(Where(who, what), e.what());
    } catch (...) {
      ReportError(Where(who, what), "unknown error");
    }
    return false;
  }

 // The shown objects that break the layering rule after the last frame (runtime/layers.h).
  const std::vector<LayerConflict>& LayerConflicts() const { return layerConflicts_; }

 private:
  void CheckLayers();
  std::vector<LayerConflict> layerConflicts_;
  struct InputEvent {
    enum class Kind { Click, Edit, Back, Pause, Focus } kind;
    std::string name;
    std::string text;
    bool flag = false;
  };
  static std::string Where(std::string_view who, std::string_view what);
  void RunHandler(const std::string& name);
  void ApplyEvents();
  void SwitchScreen();

  Services& services_;
  const ComponentRegistry& registry_;
  RuntimeConfig config_;
  std::unique_ptr<Screen> screen_;
  std::string pendingScreen_;
  std::vector<std::unique_ptr<Component>> persistent_;
  std::vector<std::unique_ptr<Object>> persistentObjects_;
  Scheduler persistentRoutines_;
  std::deque<InputEvent> events_;
  std::map<std::type_index, std::shared_ptr<void>> appState_;
  nlohmann::json overrides_ = nlohmann::json::object();
  double timeScale_ = 1.0;
  int64_t gameMicros_ = 0;
  int64_t deltaMicros_ = 0;
  int64_t fixedMicros_ = 0;  // game time the fixed steps have reached
  uint64_t frame_ = 0;
  double sinceFlush_ = 0;
  Vec3 gravity_{0, -9.81f, 0};
  bool backDown_ = false;
  bool paused_ = false;
  bool focused_ = true;
  bool quit_ = false;
  bool inFrame_ = false;
};

}  // namespace hilo
