/*
 * Turns a parsed layout into a live tree of objects and components, then carries them through
 * their lifecycle. Build makes the objects first, noting which components they need, and creates
 * those once the tree stands. After that StartPending, FixedStep and Update walk components_ and
 * skip removed objects. Remove only marks and stops things; FreeRemoved destroys them later, so
 * pointers held during a walk stay valid. Handler names from the components go into one table,
 * which has to be rebuilt when components come or go.
 */
#include "runtime/screen.h"

#include <set>

#include "platform/log.h"
#include "runtime/runtime.h"

namespace hilo {

namespace {

using json = nlohmann::json;

}  // namespace

Screen::Screen(Runtime& runtime, std::string name, std::string file)
    : runtime_(runtime), name_(std::move(name)), file_(std::move(file)) {
  // The root has an empty name and stands for no layout object, so tag searches and the
  // duplicate-name check step over it.
  root_ = std::make_unique<Object>(this, "", ObjectKind::Group);
  // The callback keeps a raw this, which holds because scheduler_ is a member and a screen can be
  // neither copied nor assigned.
  scheduler_.onError = [this](const std::string& routine, const std::string& what) {
    runtime_.ReportError(name_ + " routine " + routine, what);
  };
}

Screen::~Screen() { Shutdown(); }

void Screen::Fail(const std::string& file, const std::string& object, const std::string& problem) const {
  throw LayoutError(file + ": object '" + object + "': " + problem);
}

Object* Screen::Find(const std::string& name) { return root_->FindDescendant(name); }

Object* Screen::FindWithTag(const std::string& tag) {
  Object* found = nullptr;
  // The callback has no way to stop the walk, so the !found test is what keeps the first match.
  root_->ForEach([&](Object& o) {
    if (!found && !o.Removed() && o.Tag() == tag && &o != root_.get()) found = &o;
  });
  return found;
}

std::vector<Object*> Screen::FindAllWithTag(const std::string& tag) {
  std::vector<Object*> out;
  root_->ForEach([&](Object& o) {
    if (!o.Removed() && o.Tag() == tag && &o != root_.get()) out.push_back(&o);
  });
  return out;
}

// Null covers both an unknown name and an ambiguous one, which RebuildHandlers stores as an empty
// function. The pointer leads into handlers_, so it goes stale at the next rebuild.
const std::function<void()>* Screen::FindHandler(const std::string& name) const {
  auto it = handlers_.find(name);
  if (it != handlers_.end() && it->second) return &it->second;
  return nullptr;
}

// Builds an object and its subtree but no components: it notes, parent before child, which
// component goes on which object. The notes point into desc, so desc has to outlive the
// CreateComponents call that uses them.
std::unique_ptr<Object> Screen::BuildObject(const ObjectDesc& desc, ComponentSpecs& componentSpecs) {
  auto obj = std::make_unique<Object>(this, desc.name, desc.kind);
  ApplyDesc(*obj, desc);
  for (const ComponentDesc& c : desc.components) {
    if (!runtime_.Registry().Has(c.type)) Fail(desc.file, desc.name, "unknown component type '" + c.type + "'");
    componentSpecs.emplace_back(obj.get(), &c);
  }
  for (const ObjectDesc& child : desc.children) obj->AddChild(BuildObject(child, componentSpecs));
  return obj;
}

// Works in two passes: the whole batch is attached before the first OnCreated runs, so a hook
// finds its fellow components in place. The local list keeps the second pass steady if a hook adds
// to components_.
void Screen::CreateComponents(ComponentSpecs& specs) {
  std::vector<Component*> created;
  for (auto& [obj, desc] : specs) {
    std::unique_ptr<Component> c = runtime_.Registry().Create(desc->type);
    c->Attach(runtime_, *obj, desc->type, desc->settings);
    obj->AttachComponent(c.get());
    created.push_back(c.get());
    components_.push_back(std::move(c));
  }
  for (Component* c : created) {
    try {
      c->OnCreated();
    } catch (const LayoutError& e) {
      throw LayoutError(file_ + ": " + e.what());
    }
  }
  if (!created.empty()) RebuildHandlers();
}

void Screen::RebuildHandlers() {
  handlers_.clear();
  std::set<std::string> ambiguous;
  // Enters a handler as Type.name, and by its bare name while that is unique. If types A and B
  // both publish Save, the table ends with A.Save, B.Save and an empty Save.
  auto add = [&](Component& c) {
    Handlers h;
    c.PublishHandlers(h);
    for (auto& [name, fn] : h.Table()) {
      handlers_[c.TypeName() + "." + name] = fn;
      if (handlers_.count(name) || ambiguous.count(name)) {
        ambiguous.insert(name);
        handlers_[name] = nullptr;  // must be named with its type
      } else {
        handlers_[name] = fn;
      }
    }
  };
  for (auto& c : components_)
    if (!c->GetObject().Removed()) add(*c);
  // Components the runtime keeps across screens are not in components_, yet controls of this
  // screen may bind to their handlers.
  runtime_.ForEachPersistent([&](Component& c) { add(c); });
}

void Screen::CheckBindings(Object& root) {
  root.ForEach([&](Object& o) {
    for (const std::string* h : {&o.OnClick(), &o.OnEdit()}) {
      if (h->empty()) continue;
      auto it = handlers_.find(*h);
      if (it == handlers_.end()) Fail(file_, o.Name(), "unknown handler '" + *h + "'");
      if (!it->second) Fail(file_, o.Name(), "handler '" + *h + "' is published by two components; write Type." + *h);
    }
  });
}

void Screen::Build(const LayoutDesc& layout) {
  templates_ = layout.templates;
  if (!layout.physics.is_null()) {
    if (!runtime_.PhysicsFactory()) Fail(file_, "", "the screen has physics but the runtime has no physics adapter");
    physics_ = runtime_.PhysicsFactory()(layout.physics);
    physics_->SetGravity(runtime_.Gravity());
  }

  ComponentSpecs componentSpecs;
  std::set<std::string> names;
  for (const ObjectDesc& desc : layout.objects) root_->AddChild(BuildObject(desc, componentSpecs));
  for (const ParentedDesc& p : layout.parented) {
    // Entries are placed in list order, so one may name as its parent an object that an earlier
    // entry added.
    Object* parent = root_->FindDescendant(p.parent);
    if (!parent) Fail(file_, p.desc.name, "no parent object named '" + p.parent + "'");
    const Object* sibling = nullptr;
    if (!p.before.empty()) {
      for (auto& c : parent->Children())
        if (c->Name() == p.before) sibling = c.get();
      if (!sibling) Fail(file_, p.desc.name, "no child named '" + p.before + "' of '" + p.parent + "' to go before");
    }
    parent->AddChild(BuildObject(p.desc, componentSpecs), sibling);
  }
  root_->ForEach([&](Object& o) {
    if (&o == root_.get()) return;
    if (!names.insert(o.Name()).second) Fail(file_, o.Name(), "duplicate object name");
  });
  // Templates are checked now so that a bad one fails at load, not at the first throw.
  for (auto& [name, t] : templates_) {
    // The trial object is dropped at once and scratch is not used, so no component is created
    // here; the test covers what BuildObject checks, such as component types.
    ComponentSpecs scratch;
    BuildObject(t, scratch);
  }
  // Physics gets the tree before the components are created, so it is already there when OnCreated
  // runs.
  if (physics_) physics_->AddObject(*root_);
  CreateComponents(componentSpecs);
  // CreateComponents rebuilds the table only if it made something; a layout without components
  // still needs the persistent handlers before CheckBindings.
  RebuildHandlers();
  CheckBindings(*root_);
  root_->ForEach([&](Object& o) {
    for (const std::string& other : o.Overlaps())
      if (other != "*" && !root_->FindDescendant(other)) Fail(file_, o.Name(), "'overlaps' names no object '" + other + "'");
  });
}

Object& Screen::Instantiate(const std::string& templateName, Vec3 position, Quat rotation) {
  auto it = templates_.find(templateName);
  if (it == templates_.end()) throw LayoutError(file_ + ": no template named '" + templateName + "'");
  ComponentSpecs specs;
  std::unique_ptr<Object> obj = BuildObject(it->second, specs);
  // Placed before physics and OnCreated get to see the object, so neither meets it at its template
  // position.
  obj->SetPosition(position);
  obj->SetRotation(rotation);
  Object& placed = root_->AddChild(std::move(obj));
  if (physics_) physics_->AddObject(placed);
  CreateComponents(specs);
  return placed;
}

// Marks the whole subtree and stops its routines now but destroys nothing, since the caller may be
// one of its own components or a walk over components_.
void Screen::Remove(Object& object) {
  if (object.Removed()) return;
  object.ForEach([&](Object& o) {
    o.MarkRemoved();
    for (Component* c : o.Components()) scheduler_.StopAll(c);
  });
  if (physics_) physics_->RemoveObject(object);
  handlersDirty_ = true;
}

void Screen::FreeRemoved() {
  // The flag also tells that removed objects wait to be freed. It is cleared before the work, so a
  // Remove made from OnDestroyed sets it again for the next call.
  if (!handlersDirty_) return;
  handlersDirty_ = false;
  std::vector<Object*> tops;
  root_->ForEach([&](Object& o) {
    // Only the topmost removed object of a subtree is taken; its descendants are freed with it and
    // must not be freed twice.
    if (o.Removed() && o.Parent() && !o.Parent()->Removed()) tops.push_back(&o);
  });
  for (Object* top : tops) {
    std::set<const Component*> gone;
    top->ForEach([&](Object& o) {
      for (Component* c : o.Components()) gone.insert(c);
    });
    for (auto& c : components_)
      if (c && gone.count(c.get())) {
        runtime_.Contain(c->TypeName(), "OnDestroyed", [&] { c->OnDestroyed(); });
        c.reset();
      }
    components_.erase(std::remove(components_.begin(), components_.end(), nullptr), components_.end());
    top->Parent()->DetachChild(*top);  // frees the subtree
  }
  RebuildHandlers();
}

void Screen::StartPending() {
  // The size is read afresh each round, so components created by an OnStart are started in this
  // same pass. An index survives the vector growing, where an iterator would not.
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (c->Started() || c->GetObject().Removed()) continue;
    c->MarkStarted();
    runtime_.Contain(c->TypeName(), "OnStart", [&] { c->OnStart(); });
  }
}

void Screen::FixedStep(double dt) {
  // The count is fixed up front: components added during the walk wait for a later step. The
  // second bound guards against a list that has become shorter.
  const size_t n = components_.size();
  for (size_t i = 0; i < n && i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (c->Started() && !c->GetObject().Removed())
      runtime_.Contain(c->TypeName(), "OnFixedStep", [&] { c->OnFixedStep(); });
  }
  if (!physics_) return;
  events_.clear();
  physics_->Step(dt, events_);
  for (const PhysicsEvent& e : events_) {
    // A handler of an earlier event may have removed either object. Its memory lasts until
    // FreeRemoved, so the flag can still be read.
    if (!e.receiver || e.receiver->Removed() || !e.other || e.other->Removed()) continue;
    // Copy: a handler may add components (a new die) while we walk.
    std::vector<Component*> receivers = e.receiver->Components();
    for (Component* c : receivers) {
      if (e.kind == PhysicsEvent::Kind::Contact)
        runtime_.Contain(c->TypeName(), "OnContact", [&] { c->OnContact(*e.other); });
      else
        runtime_.Contain(c->TypeName(), "OnTriggerEnter", [&] { c->OnTriggerEnter(*e.other); });
    }
  }
}

void Screen::Update() {
  const size_t n = components_.size();
  for (size_t i = 0; i < n && i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (!c->Started() || c->GetObject().Removed()) continue;
    runtime_.Contain(c->TypeName(), "OnUpdate", [&] { c->OnUpdate(); });
  }
}

void Screen::DispatchPause(bool paused) {
  for (auto& c : components_)
    if (!c->GetObject().Removed()) runtime_.Contain(c->TypeName(), "OnAppPause", [&] { c->OnAppPause(paused); });
}

void Screen::DispatchFocus(bool focused) {
  for (auto& c : components_)
    if (!c->GetObject().Removed()) runtime_.Contain(c->TypeName(), "OnAppFocus", [&] { c->OnAppFocus(focused); });
}

std::vector<std::unique_ptr<Component>> Screen::TakePersistent(std::vector<std::unique_ptr<Object>>& objects) {
  std::vector<std::unique_ptr<Component>> out;
  // A component taken here leaves an empty slot that is erased below, so a later Shutdown does not
  // call its OnDestroyed. This has to come before Shutdown.
  for (auto& c : components_) {
    if (!c || !c->Persistent()) continue;
    Object& o = c->GetObject();
    // Its routines run on this screen's scheduler, which does not move with the component.
    scheduler_.StopAll(c.get());
    // The object moves with its component; it leaves this screen's tree.
    if (o.Parent()) {
      auto owned = o.Parent()->DetachChild(o);
      owned->ForEach([](Object& x) { x.SetScreen(nullptr); });
      objects.push_back(std::move(owned));
    }
    out.push_back(std::move(c));
  }
  components_.erase(std::remove(components_.begin(), components_.end(), nullptr), components_.end());
  return out;
}

// The OnDestroyed calls come before anything is freed. Then components go before the objects they
// refer to, and physics lets go of the tree before the root is released. The null checks let the
// destructor follow an explicit call.
void Screen::Shutdown() {
  scheduler_.Clear();
  for (auto& c : components_)
    if (c) runtime_.Contain(c->TypeName(), "OnDestroyed", [&] { c->OnDestroyed(); });
  components_.clear();
  handlers_.clear();
  if (physics_ && root_) physics_->RemoveObject(*root_);
  root_.reset();
  physics_.reset();
}

}  // namespace hilo
