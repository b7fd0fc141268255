#pragma once
// Objects of a screen: a tree of named UI objects (pages, buttons, texts, images, input fields,
// fill bars) and scene objects (models with physics, cameras, markers, effects).
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/math.h"

namespace hilo {

class Component;
class Screen;
struct ImageData;

enum class ObjectKind { Group, Page, Button, Text, Image, InputField, FillBar, Model, Camera, Marker, Effect };

const char* ObjectKindName(ObjectKind kind);
bool ParseObjectKind(const std::string& name, ObjectKind& out);

class Object {
 public:
  // `screen` may be null for objects built outside a screen (tools, benchmarks).
  Object(Screen* screen, std::string name, ObjectKind kind) : screen_(screen), name_(std::move(name)), kind_(kind) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& Name() const { return name_; }
  ObjectKind Kind() const { return kind_; }
  Screen& GetScreen() const { return *screen_; }
  Screen* ScreenPtr() const { return screen_; }
  void SetScreen(Screen* screen) { screen_ = screen; }

  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }

  // Shown only when it and every ancestor are active.
  bool ActiveSelf() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  bool ActiveInHierarchy() const;

  // Buttons and input fields take input only when interactable (and active in hierarchy).
  bool Interactable() const { return interactable_; }
  void SetInteractable(bool value) { interactable_ = value; }

  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

  float Fill() const { return fill_; }
  void SetFill(float f) { fill_ = f; }
  Color Tint() const { return tint_; }
  void SetTint(Color c) { tint_ = c; }
  const std::string& Image() const { return image_; }
  void SetImage(std::string image) { image_ = std::move(image); }
  // A downloaded picture shown in place of the layout's image (offer icons), tinted by Tint().
  const std::shared_ptr<const ImageData>& Sprite() const { return sprite_; }
  void SetSprite(std::shared_ptr<const ImageData> sprite) { sprite_ = std::move(sprite); }

  Rect GetRect() const { return rect_; }
  void SetRect(Rect r) { rect_ = r; }

  // The handler a button's press or an input field's edit calls ("" for none).
  const std::string& OnClick() const { return onClick_; }
  const std::string& OnEdit() const { return onEdit_; }
  void SetOnClick(std::string h) { onClick_ = std::move(h); }
  void SetOnEdit(std::string h) { onEdit_ = std::move(h); }

  // Scene placement (world units; local to the parent for children of scene objects).
  Vec3 Position() const { return position_; }
  void SetPosition(Vec3 p) { position_ = p; }
  Quat Rotation() const { return rotation_; }
  void SetRotation(Quat q) { rotation_ = q; }
  Vec3 Scale() const { return scale_; }
  void SetScale(Vec3 s) { scale_ = s; }
  Vec3 WorldPosition() const;
  Quat WorldRotation() const;

  // The drawing switch of a scene object's mesh; the body keeps its physics either way.
  bool RendererEnabled() const { return rendererEnabled_; }
  void SetRendererEnabled(bool on) { rendererEnabled_ = on; }
  std::vector<Color>& Materials() { return materials_; }
  const std::vector<Color>& Materials() const { return materials_; }

  // Everything else the layout says about the object (font size, colours, physics settings...).
  const nlohmann::json& Props() const { return props_; }
  nlohmann::json& MutableProps() { return props_; }

  // The layer its layout declares for it over the screen ("" for none) and the objects of that
  // layer it may lie over (runtime/layers.h).
  const std::string& Layer() const { return layer_; }
  void SetLayer(std::string layer) { layer_ = std::move(layer); }
  const std::vector<std::string>& Overlaps() const { return overlaps_; }
  void SetOverlaps(std::vector<std::string> names) { overlaps_ = std::move(names); }

  // Effects: a play counter the renderer watches.
  void Play() { ++playCount_; }
  int PlayCount() const { return playCount_; }

  Object* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Object>>& Children() const { return children_; }
  // Last child, or just before `before` when that is a child.
  Object& AddChild(std::unique_ptr<Object> child, const Object* before = nullptr);
  std::unique_ptr<Object> DetachChild(Object& child);
  // Depth-first search of the subtree below this object.
  Object* FindDescendant(const std::string& name);
  template <class F>
  void ForEach(F&& f) {
    f(*this);
    for (auto& c : children_) c->ForEach(f);
  }

  const std::vector<Component*>& Components() const { return components_; }
  template <class T>
  T* GetComponent() const {
    for (Component* c : components_)
      if (auto* t = dynamic_cast<T*>(c)) return t;
    return nullptr;
  }
  void AttachComponent(Component* c) { components_.push_back(c); }
  void DetachComponent(Component* c);

  // Removed objects leave every search at once and are freed at the end of the frame.
  bool Removed() const { return removed_; }
  void MarkRemoved() { removed_ = true; }

  // Physics-adapter data hung on the object (a body, a trigger); opaque to the runtime.
  void* physicsHandle = nullptr;

 private:
  Screen* screen_;
  std::string name_;
  ObjectKind kind_;
  std::string tag_;
  bool active_ = true;
  bool interactable_ = true;
  std::string text_;
  float fill_ = 0;
  Color tint_;
  std::string image_;
  std::shared_ptr<const ImageData> sprite_;
  Rect rect_;
  std::string onClick_, onEdit_;
  Vec3 position_;
  Quat rotation_;
  Vec3 scale_{1, 1, 1};
  bool rendererEnabled_ = true;
  std::vector<Color> materials_;
  nlohmann::json props_ = nlohmann::json::object();
  std::string layer_;
  std::vector<std::string> overlaps_;
  int playCount_ = 0;
  Object* parent_ = nullptr;
  std::vector<std::unique_ptr<Object>> children_;
  std::vector<Component*> components_;
  bool removed_ = false;
};

}  // namespace hilo
