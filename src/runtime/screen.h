#pragma once
// A screen: the objects and components built from one layout file, its routines and its physics.
// Everything of a screen ends with it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/component.h"
#include "runtime/layout.h"
#include "runtime/object.h"
#include "platform/physics.h"
#include "runtime/routine.h"

namespace hilo {

class Runtime;

class Screen {
 public:
  Screen(Runtime& runtime, std::string name, std::string file);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& File() const { return file_; }
  Runtime& GetRuntime() const { return runtime_; }
  Object& Root() { return *root_; }

  // Searches skip removed objects.
  Object* Find(const std::string& name);
  Object* FindWithTag(const std::string& tag);
  std::vector<Object*> FindAllWithTag(const std::string& tag);
  template <class T>
  T* FindComponent() const {
    for (auto& c : components_)
      if (!c->GetObject().Removed())
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> FindComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (!c->GetObject().Removed())
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

  // Creates a copy of a layout template at a position and rotation, under the root. Its
  // components are created at once and start before the next fixed step.
  Object& Instantiate(const std::string& templateName, Vec3 position, Quat rotation);
  // Takes an object (and its subtree) out of the screen at once; memory is freed at frame end.
  void Remove(Object& object);

  PhysicsWorld* Physics() { return physics_.get(); }
  Scheduler& Routines() { return scheduler_; }

  // The handler bound to a control, or null.
  const std::function<void()>* FindHandler(const std::string& name) const;

  // --- used by the runtime and the layout loader ---
  void Build(const LayoutDesc& layout);  // throws LayoutError
  void StartPending();                       // OnStart of components not yet started
  void FixedStep(double dt);
  void Update();
  void DispatchPause(bool paused);
  void DispatchFocus(bool focused);
  void FreeRemoved();
  void Shutdown();  // ends routines and components (OnDestroyed), in that order
  // Components that asked to outlive the screen are handed over here.
  std::vector<std::unique_ptr<Component>> TakePersistent(std::vector<std::unique_ptr<Object>>& objects);

 private:
  using ComponentSpecs = std::vector<std::pair<Object*, const ComponentDesc*>>;
  std::unique_ptr<Object> BuildObject(const ObjectDesc& desc, ComponentSpecs& componentSpecs);
  void CreateComponents(ComponentSpecs& specs);
  void CheckBindings(Object& root);
  [[noreturn]] void Fail(const std::string& file, const std::string& object, const std::string& problem) const;
  void RebuildHandlers();

  Runtime& runtime_;
  std::string name_;
  std::string file_;
  std::unique_ptr<Object> root_;
  std::map<std::string, ObjectDesc> templates_;
  std::vector<std::unique_ptr<Component>> components_;
  std::map<std::string, std::function<void()>> handlers_;
  std::unique_ptr<PhysicsWorld> physics_;
  Scheduler scheduler_;
  std::vector<PhysicsEvent> events_;
  bool handlersDirty_ = false;
};

}  // namespace hilo
