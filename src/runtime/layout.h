#pragma once
// The layout model: a layout file, with its includes, styles and templates, read once into typed
// and checked descriptions (docs/layouts.md). The screen builder, the throw lab, the canvas and
// the scene view read layouts only through it, and every vector, colour, rectangle and physics
// shape of a layout is read by the one reader for it here.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/math.h"
#include "runtime/component.h"
#include "runtime/object.h"

namespace hilo {

// ---- values ----
// Strict readers: a malformed value throws LayoutError naming `key` ("'center' must be [x, y, z]").
Vec3 ReadVec3(const nlohmann::json& v, const char* key);
Color ReadColor(const nlohmann::json& v, const char* key);  // [r, g, b] or [r, g, b, a], 0..1
Rect ReadRect(const nlohmann::json& v, const char* key);     // [x, y, w, h]

// Lenient reads of `props[key]` for the renderers: the fallback when absent or malformed.
std::optional<Color> PropColor(const nlohmann::json& props, const char* key);
float PropNumber(const nlohmann::json& props, const char* key, float fallback);
std::string PropString(const nlohmann::json& props, const char* key);
// [x, y, z], or one number for all three.
Vec3 PropVec3(const nlohmann::json& props, const char* key, Vec3 fallback);

// A collider or trigger volume of an object's "physics" settings:
// {"shape": "box", "halfExtents": [x, y, z]} or {"shape": "sphere", "radius": r}, with "center".
struct PhysicsShape {
  enum class Kind { Box, Sphere } kind = Kind::Box;
  Vec3 halfExtents{0, 0, 0};  // box
  float radius = 0;           // sphere
  Vec3 center{0, 0, 0};       // offset from the object's origin
  // Half extents of the box around it.
  Vec3 Half() const { return kind == Kind::Box ? halfExtents : Vec3{radius, radius, radius}; }
};
// Null when `desc` names no shape; throws LayoutError("physics: ...") when it is malformed.
std::optional<PhysicsShape> ReadPhysicsShape(const nlohmann::json& desc);

// ---- descriptions ----

struct ComponentDesc {
  std::string type;
  nlohmann::json settings = nlohmann::json::object();
};

// One object of a layout, after styles and templates were applied. Absent keys stay empty.
struct ObjectDesc {
  std::string name;
  std::string file;  // the layout file it came from
  ObjectKind kind = ObjectKind::Group;
  std::optional<std::string> tag, text, image, onClick, onEdit;
  std::optional<bool> active, interactable, renderer;
  std::optional<float> fill;
  std::optional<Color> tint;
  std::optional<Rect> rect;
  std::optional<Vec3> position, rotation, scale;  // rotation: Euler degrees
  std::vector<Color> materials;
  nlohmann::json props;    // null when absent
  nlohmann::json physics;  // null when absent: the physics adapter's settings
  std::vector<ComponentDesc> components;
  std::vector<ObjectDesc> children;
  // What it is drawn as over the screen (runtime/layers.h): "" for the screen's own objects.
  std::string layer;
  // Objects of its layer it may lie over on purpose (a dialog over the page it belongs to).
  std::vector<std::string> overlaps;

  const ComponentDesc* FindComponent(const std::string& type) const;
};

// A top-level object of an included file that names a `parent` (and perhaps a child of it to go
// `before`, drawn under that child).
struct ParentedDesc {
  std::string parent, before;
  ObjectDesc desc;
};

struct LayoutDesc {
  std::filesystem::path file;
  std::string screen;
  nlohmann::json canvas;   // null when absent
  nlohmann::json physics;  // world settings; null: the screen has no physics world
  std::vector<ObjectDesc> objects;
  // Built last, as the last children of their parent (or just before the named child), so an
  // overlay kept in its own file draws above what it covers.
  std::vector<ParentedDesc> parented;
  // Copied at run time (Screen::Instantiate), with their parameters' defaults.
  std::map<std::string, ObjectDesc> templates;
};

// Reads a layout file and its includes. Throws LayoutError naming the file, the object and the
// problem: bad JSON, an unknown key or kind, a malformed value, an unknown style or template, a
// template parameter it does not declare.
LayoutDesc LoadLayout(const std::filesystem::path& file);

// The screens of a layout folder: every "<Screen>.json" (a file with a dot in its stem, such as
// "GameScene.ads.json", is a part that a screen includes), sorted by name.
std::vector<std::string> ScreenLayoutNames(const std::filesystem::path& dir);

// Sets what a description says on an object: state, content, placement, props and physics
// (not its components or children).
void ApplyDesc(Object& object, const ObjectDesc& desc);

// The layers an object may declare; an object that declares none is not held to the rule.
inline constexpr const char* kLayers[] = {"page", "toast", "tooltip", "banner"};
bool IsLayer(const std::string& name);

}  // namespace hilo
