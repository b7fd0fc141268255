#pragma once
// Components are the controllers of a screen. The runtime calls their hooks; the layout binds
// controls to the handlers they publish.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/routine.h"

namespace hilo {

class Object;
class Screen;
class Runtime;
struct Services;

// A layout that cannot be built: names the file, the object and the problem.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Handlers {
 public:
  void Add(const std::string& name, std::function<void()> fn) { table_[name] = std::move(fn); }
  const std::map<std::string, std::function<void()>>& Table() const { return table_; }

 private:
  std::map<std::string, std::function<void()>> table_;
};

class Component {
 public:
  virtual ~Component() = default;

  // Hooks, in the order the runtime calls them over a component's life.
  virtual void OnCreated() {}                 // with its screen or template copy: find partners
  virtual void OnStart() {}                   // before its first fixed step and first frame
  virtual void OnFixedStep() {}               // every fixed step, before the physics step
  virtual void OnUpdate() {}                  // every frame
  virtual void OnContact(Object& /*other*/) {}       // a body touched this object
  virtual void OnTriggerEnter(Object& /*other*/) {}  // an object entered this object's trigger
  virtual void OnAppPause(bool /*paused*/) {}
  virtual void OnAppFocus(bool /*focused*/) {}
  virtual void OnDestroyed() {}

  // Handlers the layout may bind to controls, by name.
  virtual void PublishHandlers(Handlers& /*handlers*/) {}

  // Where it lives.
  Object& GetObject() const { return *object_; }
  Screen& GetScreen() const;
  Runtime& GetRuntime() const { return *runtime_; }
  Services& Svc() const;
  const std::string& TypeName() const { return typeName_; }

  // Settings from the layout, overridden by remote configuration by key.
  const nlohmann::json& Settings() const { return settings_; }
  [[nodiscard]] bool HasSetting(const std::string& key) const;
  template <class T>
  T Setting(const std::string& key, T fallback) const {
    const nlohmann::json* v = FindSetting(key);
    if (!v || v->is_null()) return fallback;
    return v->get<T>();
  }
  // A named object of the screen; a missing one is a layout error.
  Object& Ref(const std::string& name) const;

  // Routines owned by this component; they end with it.
  void StartRoutine(const std::string& name, Task task);
  void StopRoutine(const std::string& name);
  void StopAllRoutines();
  [[nodiscard]] bool IsRoutineRunning(const std::string& name) const;

  // Runs `hook` after every internal sub-step of the physics step while this object is in the
  // screen's world (the play-area clamp), under the frame's error policy like every other hook.
  // Nothing happens on a screen without physics.
  void AddSubstepHook(std::function<void()> hook);

  // Wraps a callback so that it does nothing once this component is gone: results of outside
  // work that arrive after the screen was left are dropped.
  template <class F>
  auto Guard(F fn) const {
    std::weak_ptr<const Component*> alive = alive_;
    return [alive, fn = std::move(fn)](auto&&... args) {
      if (alive.lock()) fn(std::forward<decltype(args)>(args)...);
    };
  }

  bool Persistent() const { return persistent_; }
  // Keeps the component (and its object) alive across screen switches.
  void MakePersistent() { persistent_ = true; }

  // Set by the runtime when it creates the component.
  void Attach(Runtime& runtime, Object& object, std::string typeName, nlohmann::json settings);
  bool Started() const { return started_; }
  void MarkStarted() { started_ = true; }

 private:
  const nlohmann::json* FindSetting(const std::string& key) const;
  Scheduler& Routines() const;

  Runtime* runtime_ = nullptr;
  Object* object_ = nullptr;
  std::string typeName_;
  nlohmann::json settings_ = nlohmann::json::object();
  std::shared_ptr<const Component*> alive_ = std::make_shared<const Component*>(this);
  bool persistent_ = false;
  bool started_ = false;
};

// Component types by the names layouts use.
class ComponentRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Component>()>;
  template <class T>
  void Add(const std::string& name) {
    factories_[name] = [] { return std::make_unique<T>(); };
  }
  void Add(const std::string& name, Factory f) { factories_[name] = std::move(f); }
  bool Has(const std::string& name) const { return factories_.count(name) != 0; }
  std::unique_ptr<Component> Create(const std::string& name) const {
    auto it = factories_.find(name);
    return it == factories_.end() ? nullptr : it->second();
  }

 private:
  std::map<std::string, Factory> factories_;
};

}  // namespace hilo
