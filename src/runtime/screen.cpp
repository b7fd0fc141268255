#include "runtime/screen.h"

#include <fstream>
#include <set>
#include <sstream>

#include "platform/log.h"
#include "runtime/runtime.h"

namespace hilo {

namespace {

using json = nlohmann::json;

const std::set<std::string> kObjectKeys = {
    "name",   "kind",   "tag",     "active",   "interactable", "text",     "image",      "fill",
    "tint",   "rect",   "onClick", "onEdit",   "position",     "rotation", "scale",      "materials",
    "renderer", "physics", "props", "components", "children"};

const std::set<std::string> kLayoutKeys = {"screen", "canvas", "include", "physics", "objects", "templates", "comment"};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LayoutError(path.string() + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Screen::Screen(Runtime& runtime, std::string name, std::string file)
    : runtime_(runtime), name_(std::move(name)), file_(std::move(file)) {
  root_ = std::make_unique<Object>(this, "", ObjectKind::Group);
  scheduler_.onError = [this](const std::string& routine, const std::string& what) {
    runtime_.ReportError(name_ + " routine " + routine, what);
  };
}

Screen::~Screen() { Shutdown(); }

void Screen::Fail(const std::string& object, const std::string& problem) const {
  throw LayoutError(file_ + ": object '" + object + "': " + problem);
}

Object* Screen::Find(const std::string& name) { return root_->FindDescendant(name); }

Object* Screen::FindWithTag(const std::string& tag) {
  Object* found = nullptr;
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

const std::function<void()>* Screen::FindHandler(const std::string& name) const {
  auto it = handlers_.find(name);
  if (it != handlers_.end() && it->second) return &it->second;
  return nullptr;
}

static Vec3 ReadVec3(const json& v) { return {v.at(0).get<float>(), v.at(1).get<float>(), v.at(2).get<float>()}; }

static Color ReadColor(const json& v) {
  return {v.at(0).get<float>(), v.at(1).get<float>(), v.at(2).get<float>(), v.size() > 3 ? v.at(3).get<float>() : 1.0f};
}

std::unique_ptr<Object> Screen::BuildObject(const json& desc, const std::string& path,
                                            std::vector<std::pair<Object*, const json*>>& componentSpecs) {
  if (!desc.is_object()) Fail(path, "an object must be a JSON object");
  std::string name = desc.value("name", "");
  if (name.empty()) Fail(path, "has no name");
  for (auto& [key, value] : desc.items()) {
    (void)value;
    if (!kObjectKeys.count(key)) Fail(name, "unknown key '" + key + "'");
  }
  ObjectKind kind = ObjectKind::Group;
  if (desc.contains("kind") && !ParseObjectKind(desc["kind"].get<std::string>(), kind))
    Fail(name, "unknown kind '" + desc["kind"].get<std::string>() + "'");
  auto obj = std::make_unique<Object>(this, name, kind);
  try {
    if (desc.contains("tag")) obj->SetTag(desc["tag"].get<std::string>());
    if (desc.contains("active")) obj->SetActive(desc["active"].get<bool>());
    if (desc.contains("interactable")) obj->SetInteractable(desc["interactable"].get<bool>());
    if (desc.contains("text")) obj->SetText(desc["text"].get<std::string>());
    if (desc.contains("image")) obj->SetImage(desc["image"].get<std::string>());
    if (desc.contains("fill")) obj->SetFill(desc["fill"].get<float>());
    if (desc.contains("tint")) obj->SetTint(ReadColor(desc["tint"]));
    if (desc.contains("rect")) {
      const json& r = desc["rect"];
      obj->SetRect({r.at(0).get<float>(), r.at(1).get<float>(), r.at(2).get<float>(), r.at(3).get<float>()});
    }
    if (desc.contains("onClick")) obj->SetOnClick(desc["onClick"].get<std::string>());
    if (desc.contains("onEdit")) obj->SetOnEdit(desc["onEdit"].get<std::string>());
    if (desc.contains("position")) obj->SetPosition(ReadVec3(desc["position"]));
    if (desc.contains("rotation")) obj->SetRotation(QuatFromEulerDegrees(ReadVec3(desc["rotation"])));
    if (desc.contains("scale")) obj->SetScale(ReadVec3(desc["scale"]));
    if (desc.contains("materials"))
      for (const json& m : desc["materials"]) obj->Materials().push_back(ReadColor(m));
    if (desc.contains("renderer")) obj->SetRendererEnabled(desc["renderer"].get<bool>());
    if (desc.contains("props")) obj->MutableProps() = desc["props"];
    if (desc.contains("physics")) obj->MutableProps()["physics"] = desc["physics"];
  } catch (const json::exception& e) {
    Fail(name, std::string("bad value: ") + e.what());
  }
  if (desc.contains("components")) {
    if (!desc["components"].is_array()) Fail(name, "'components' must be a list");
    for (const json& c : desc["components"]) {
      if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
        Fail(name, "a component needs a 'type'");
      const std::string type = c["type"].get<std::string>();
      if (!runtime_.Registry().Has(type)) Fail(name, "unknown component type '" + type + "'");
      if (c.contains("settings") && !c["settings"].is_object()) Fail(name, "settings of " + type + " must be an object");
      componentSpecs.emplace_back(obj.get(), &c);
    }
  }
  if (desc.contains("children")) {
    if (!desc["children"].is_array()) Fail(name, "'children' must be a list");
    for (const json& child : desc["children"]) obj->AddChild(BuildObject(child, name, componentSpecs));
  }
  return obj;
}

void Screen::CreateComponents(std::vector<std::pair<Object*, const json*>>& specs) {
  std::vector<Component*> created;
  for (auto& [obj, desc] : specs) {
    const std::string type = (*desc)["type"].get<std::string>();
    std::unique_ptr<Component> c = runtime_.Registry().Create(type);
    c->Attach(runtime_, *obj, type, desc->value("settings", json::object()));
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
  runtime_.ForEachPersistent([&](Component& c) { add(c); });
}

void Screen::CheckBindings(Object& root) {
  root.ForEach([&](Object& o) {
    for (const std::string* h : {&o.OnClick(), &o.OnEdit()}) {
      if (h->empty()) continue;
      auto it = handlers_.find(*h);
      if (it == handlers_.end()) Fail(o.Name(), "unknown handler '" + *h + "'");
      if (!it->second) Fail(o.Name(), "handler '" + *h + "' is published by two components; write Type." + *h);
    }
  });
}

void Screen::Build(const json& layout) {
  if (!layout.is_object()) Fail("", "a layout must be a JSON object");
  for (auto& [key, value] : layout.items()) {
    (void)value;
    if (!kLayoutKeys.count(key)) Fail("", "unknown key '" + key + "'");
  }
  // Gather objects and templates from this file and its includes, in order.
  std::vector<json> objectSpecs;
  // Top-level objects of an included file that name a `parent`: they go last into that object
  // once everything else is built, so an overlay of its own file draws above the screen it covers.
  // `before` names a child of the parent to go just in front of (drawn under it) instead.
  struct Parented {
    std::string parent, before;
    json spec;
  };
  std::vector<Parented> parentedSpecs;
  json physicsSettings;
  auto gather = [&](const json& part, const std::string& partFile) {
    if (part.contains("objects")) {
      if (!part["objects"].is_array()) throw LayoutError(partFile + ": 'objects' must be a list");
      for (const json& o : part["objects"]) {
        if (o.is_object() && o.contains("parent")) {
          if (!o["parent"].is_string()) throw LayoutError(partFile + ": 'parent' must be an object's name");
          if (o.contains("before") && !o["before"].is_string())
            throw LayoutError(partFile + ": 'before' must be an object's name");
          json spec = o;
          spec.erase("parent");
          spec.erase("before");
          parentedSpecs.push_back({o["parent"].get<std::string>(), o.value("before", ""), std::move(spec)});
        } else {
          objectSpecs.push_back(o);
        }
      }
    }
    if (part.contains("templates")) {
      if (!part["templates"].is_object()) throw LayoutError(partFile + ": 'templates' must be an object");
      for (auto& [name, t] : part["templates"].items()) templates_[name] = t;
    }
    if (part.contains("physics")) physicsSettings = part["physics"];
  };
  if (layout.contains("include")) {
    for (const json& inc : layout["include"]) {
      std::filesystem::path p = std::filesystem::path(file_).parent_path() / inc.get<std::string>();
      json part;
      try {
        part = json::parse(ReadFile(p));
      } catch (const json::parse_error& e) {
        throw LayoutError(p.string() + ": bad JSON: " + e.what());
      }
      gather(part, p.string());
    }
  }
  gather(layout, file_);

  if (!physicsSettings.is_null()) {
    if (!runtime_.PhysicsFactory()) Fail("", "the screen has physics but the runtime has no physics adapter");
    physics_ = runtime_.PhysicsFactory()(physicsSettings);
    physics_->SetGravity(runtime_.Gravity());
  }

  std::vector<std::pair<Object*, const json*>> componentSpecs;
  std::set<std::string> names;
  for (const json& desc : objectSpecs) root_->AddChild(BuildObject(desc, "", componentSpecs));
  for (const auto& [parentName, before, desc] : parentedSpecs) {
    Object* parent = root_->FindDescendant(parentName);
    if (!parent) Fail(desc.value("name", ""), "no parent object named '" + parentName + "'");
    const Object* sibling = nullptr;
    if (!before.empty()) {
      for (auto& c : parent->Children())
        if (c->Name() == before) sibling = c.get();
      if (!sibling) Fail(desc.value("name", ""), "no child named '" + before + "' of '" + parentName + "' to go before");
    }
    parent->AddChild(BuildObject(desc, "", componentSpecs), sibling);
  }
  root_->ForEach([&](Object& o) {
    if (&o == root_.get()) return;
    if (!names.insert(o.Name()).second) Fail(o.Name(), "duplicate object name");
  });
  // Templates are checked now so that a bad one fails at load, not at the first throw.
  for (auto& [name, t] : templates_) {
    std::vector<std::pair<Object*, const json*>> scratch;
    BuildObject(t, "template " + name, scratch);
  }
  if (physics_) physics_->AddObject(*root_);
  CreateComponents(componentSpecs);
  RebuildHandlers();
  CheckBindings(*root_);
}

Object& Screen::Instantiate(const std::string& templateName, Vec3 position, Quat rotation) {
  auto it = templates_.find(templateName);
  if (it == templates_.end()) throw LayoutError(file_ + ": no template named '" + templateName + "'");
  std::vector<std::pair<Object*, const json*>> specs;
  std::unique_ptr<Object> obj = BuildObject(it->second, "template " + templateName, specs);
  obj->SetPosition(position);
  obj->SetRotation(rotation);
  Object& placed = root_->AddChild(std::move(obj));
  if (physics_) physics_->AddObject(placed);
  CreateComponents(specs);
  return placed;
}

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
  if (!handlersDirty_) return;
  handlersDirty_ = false;
  std::vector<Object*> tops;
  root_->ForEach([&](Object& o) {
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
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (c->Started() || c->GetObject().Removed()) continue;
    c->MarkStarted();
    runtime_.Contain(c->TypeName(), "OnStart", [&] { c->OnStart(); });
  }
}

void Screen::FixedStep(double dt) {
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
  for (auto& c : components_) {
    if (!c || !c->Persistent()) continue;
    Object& o = c->GetObject();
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
