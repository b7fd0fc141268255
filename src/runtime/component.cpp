/*
 * Gives components their access to the runtime, screen, settings, named objects and routines,
 * mostly by forwarding. Attach must come first, because the rest follows the pointers it stores.
 * Settings and objects are searched for in a fixed order of places, and routines are kept under
 * the pair of component and name.
 */
#include "runtime/component.h"

#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

Screen& Component::GetScreen() const { return object_->GetScreen(); }

Services& Component::Svc() const { return runtime_->Svc(); }

void Component::Attach(Runtime& runtime, Object& object, std::string typeName, nlohmann::json settings) {
  runtime_ = &runtime;
  object_ = &object;
  typeName_ = std::move(typeName);
  settings_ = settings.is_object() ? std::move(settings) : nlohmann::json::object();
}

// The first place that has the key wins: runtime override, layout settings, then shared
// configuration. A key holding null counts as found, so HasSetting says true while Setting returns
// its fallback.
const nlohmann::json* Component::FindSetting(const std::string& key) const {
  if (runtime_)
    if (const nlohmann::json* v = runtime_->SettingOverride(key)) return v;
  if (auto it = settings_.find(key); it != settings_.end()) return &*it;
  if (runtime_) {
    const nlohmann::json& config = runtime_->Svc().config;
    if (auto it = config.find(key); it != config.end()) return &*it;
  }
  return nullptr;
}

bool Component::HasSetting(const std::string& key) const { return FindSetting(key) != nullptr; }

Scheduler& Component::Routines() const {
  // The scheduler is chosen anew on every call, so MakePersistent belongs before the first
  // StartRoutine; otherwise later stops and queries look in a different scheduler from the one
  // that holds the routine.
  if (persistent_ || !object_->ScreenPtr()) return runtime_->PersistentRoutines();
  return object_->GetScreen().Routines();
}

Object& Component::Ref(const std::string& name) const {
  Screen* screen = object_->ScreenPtr() ? object_->ScreenPtr() : runtime_->CurrentScreen();
  // Descendants come first, so repeated copies of a template each find their own parts although
  // the names are the same.
  Object* o = object_->FindDescendant(name);
  if (!o && screen) o = screen->Find(name);
  if (!o) throw LayoutError("object '" + object_->Name() + "': component " + typeName_ +
                            " needs an object named '" + name + "', which the layout does not have");
  return *o;
}

void Component::AddSubstepHook(std::function<void()> hook) {
  PhysicsWorld* world = object_->ScreenPtr() ? object_->GetScreen().Physics() : nullptr;
  if (!world) return;
  // The world drops the hook when the object leaves it, before the component is freed.
  world->AddSubstepHook(*object_, [this, hook = std::move(hook)] { runtime_->Contain(typeName_, "OnSubstep", hook); });
}

void Component::StartRoutine(const std::string& name, Task task) {
  Routines().Start(this, name, std::move(task));
}

void Component::StopRoutine(const std::string& name) { Routines().StopByName(this, name); }

void Component::StopAllRoutines() { Routines().StopAll(this); }

bool Component::IsRoutineRunning(const std::string& name) const {
  return Routines().IsRunning(this, name);
}

}  // namespace hilo
