/*
 * Carries out the tree operations behind a screen's objects, along with the mapping between kinds
 * and their layout names. Each parent owns its children through its list, while a child holds only
 * a raw pointer back, and attaching or detaching updates both together. World placement and the
 * shown check climb the parent pointers; the name search goes down through the children.
 */
#include "runtime/object.h"

#include <algorithm>
#include <cstring>

namespace hilo {

namespace {
// Indexed by the enum's value, so the order must match ObjectKind: "input" at 5 is InputField.
constexpr const char* kKindNames[] = {"group", "page", "button", "text", "image", "input", "fill",
                                      "model", "camera", "marker", "effect"};
}

const char* ObjectKindName(ObjectKind kind) { return kKindNames[static_cast<int>(kind)]; }

bool ParseObjectKind(const std::string& name, ObjectKind& out) {
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    if (name == kKindNames[i]) {
      out = static_cast<ObjectKind>(i);
      return true;
    }
  }
  return false;
}

bool Object::ActiveInHierarchy() const {
  for (const Object* o = this; o; o = o->parent_)
    if (!o->active_) return false;
  return true;
}

Vec3 Object::WorldPosition() const {
  if (!parent_) return position_;
  // Parent scale is not applied. With a parent at (10,0,0) turned 180 degrees about y, local
  // (1,0,0) lands at (9,0,0).
  return parent_->WorldPosition() + parent_->WorldRotation().Rotate(position_);
}

Quat Object::WorldRotation() const {
  if (!parent_) return rotation_;
  return parent_->WorldRotation() * rotation_;
}

Object& Object::AddChild(std::unique_ptr<Object> child, const Object* before) {
  child->parent_ = this;
  // A null or foreign `before` matches nothing, which leaves the end position.
  auto at = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == before; });
  return **children_.insert(at, std::move(child));
}

std::unique_ptr<Object> Object::DetachChild(Object& child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == &child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Object> out = std::move(*it);
  children_.erase(it);
  out->parent_ = nullptr;
  return out;
}

Object* Object::FindDescendant(const std::string& name) {
  for (auto& c : children_) {
    // Skipping a removed child hides its whole subtree too.
    if (c->removed_) continue;
    if (c->name_ == name) return c.get();
    if (Object* found = c->FindDescendant(name)) return found;
  }
  return nullptr;
}

void Object::DetachComponent(Component* c) {
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
}

}  // namespace hilo
