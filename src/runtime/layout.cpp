/*
 * Turns layout JSON into typed descriptions in stages, and sets a finished description on an
 * object. LoadLayout parses the main file, Gather lines it up behind its includes, and the styles
 * and templates of the whole set are collected before the first object is expanded. Expand then
 * works on raw JSON, dissolving "use", "with" and "style" into plain keys, and ReadObject checks
 * the result and makes it typed. That order matters, because ReadObject rejects the keys that
 * Expand removes. Problems travel as LayoutError, and the outer steps add the file or object name
 * as the error passes through them.
 */
#include "runtime/layout.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace hilo {

namespace {

using json = nlohmann::json;

// The keys ReadObject accepts, checked after expansion; this is why "use", "with", "style",
// "params", "parent" and "before" are not among them. A new object key has to be added here as
// well as read in ReadObject, or layouts that use it fail to load.
const std::set<std::string> kObjectKeys = {
    "name",   "kind",   "tag",     "active",   "interactable", "text",     "image",      "fill",
    "tint",   "rect",   "onClick", "onEdit",   "position",     "rotation", "scale",      "materials",
    "renderer", "physics", "props", "components", "children", "layer", "overlaps"};

// Top-level keys of a layout file, included files too. "comment" is accepted but not read by the
// loader, so a file can carry a note.
const std::set<std::string> kLayoutKeys = {"screen",    "canvas", "include", "physics", "objects",
                                           "templates", "styles", "comment"};

// Keys of an object that styles and templates merge key by key instead of replacing.
const std::set<std::string> kMergedKeys = {"props", "physics"};

// Bounds the recursion of Expand. Children count towards it as well as templates and styles: a
// top-level object starts at depth 0, so depth 16 still passes and 17 fails.
constexpr int kMaxNesting = 16;

// Being noreturn, it lets functions such as ParseFile end in a catch block without returning a
// value.
[[noreturn]] void Bad(const std::string& problem) { throw LayoutError(problem); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Bad(path.string() + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// JSON exceptions are turned into LayoutError here, so that callers get one error type that
// carries the path.
json ParseFile(const std::filesystem::path& path) {
  try {
    return json::parse(ReadFile(path));
  } catch (const json::exception& e) {  // parse errors, and numbers out of range
    Bad(path.string() + ": bad JSON: " + e.what());
  }
}

float Number(const json& v, const char* key) {
  if (!v.is_number()) Bad(std::string("'") + key + "' must be a number");
  return v.get<float>();
}

// What all the files of one layout define, gathered before any object is read.
struct Definitions {
  // Bodies are kept as written, by name, and expanded anew at each use, since parameters and
  // context can differ.
  std::map<std::string, json> styles;
  std::map<std::string, json> templates;
};

// `upper` over `lower`: props and physics key by key, everything else replaced.
void MergeOver(json& lower, const json& upper) {
  for (auto& [key, value] : upper.items()) {
    // Merging goes one level deep. With lower props {"size": 10, "bold": true} and upper props
    // {"size": 12}, the result is {"size": 12, "bold": true}; an object nested inside props is
    // replaced whole. If either side is not an object, the upper value simply wins.
    if (kMergedKeys.count(key) && lower.contains(key) && lower[key].is_object() && value.is_object())
      lower[key].update(value);
    else
      lower[key] = value;
  }
}

// Strings come out without quotes, other values as their JSON text: 3 gives "3" and true gives
// "true".
std::string AsText(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A template's body with its parameters put in: a string that is exactly "$name" becomes the
// value (any JSON; null drops the key), "${name}" inside a longer string its text.
json Substitute(const json& v, const json& values) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // Returns the value with its JSON type, so a number stays a number. A "$name" that is not a
    // parameter falls through and is kept as ordinary text. "${name}" is excluded here even when
    // it is the whole string, so that form yields text.
    if (s.size() > 1 && s[0] == '$' && s[1] != '{' && values.contains(s.substr(1))) return values[s.substr(1)];
    if (s.find("${") == std::string::npos) return v;
    std::string out;
    for (size_t i = 0; i < s.size();) {
      // For "Level ${n}!" with n = 3, open is 6 and close is 9, so name is "n"; "Level " and "3"
      // are appended and i moves to 10, where the rest "!" is copied. Inserted text is not scanned
      // again, so a value that contains "${" is not substituted in turn.
      size_t open = s.find("${", i);
      size_t close = open == std::string::npos ? open : s.find('}', open);
      // Reached when no "${" is left and also when one has no closing brace; in both cases the
      // remainder is copied unchanged.
      if (close == std::string::npos) {
        out += s.substr(i);
        break;
      }
      std::string name = s.substr(open + 2, close - open - 2);
      out += s.substr(i, open - i);
      // An unknown name keeps its "${...}" spelling in the output.
      out += values.contains(name) ? AsText(values[name]) : s.substr(open, close - open + 1);
      i = close + 1;
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(Substitute(e, values));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (auto& [key, value] : v.items()) {
      json s = Substitute(value, values);
      // Only a null that came from a parameter drops the key; a null written in the template
      // itself stays. This lets a parameter default to null and mean "absent", where a null left
      // in place would fail the typed read of, say, "text". Array elements are not dropped.
      if (s.is_null() && !value.is_null()) continue;
      out[key] = std::move(s);
    }
    return out;
  }
  return v;
}

// Gives error messages something to point at: the object's own name, or else the path handed down
// from the enclosing object.
std::string NameOf(const json& desc, const std::string& path) {
  if (desc.is_object())
    if (auto it = desc.find("name"); it != desc.end() && it->is_string()) return it->get<std::string>();
  return path;
}

// Resolves "use"/"with" and "style" of an object and of its children into plain object keys.
json Expand(const json& desc, const Definitions& defs, const std::string& path, int depth) {
  if (!desc.is_object()) return desc;  // reported by the typed read
  const std::string where = NameOf(desc, path);
  auto fail = [&](const std::string& problem) -> void { Bad("object '" + where + "': " + problem); };
  if (depth > kMaxNesting) fail("templates and styles nest too deep (one that uses itself?)");

  json out = json::object();
  if (auto use = desc.find("use"); use != desc.end()) {
    if (!use->is_string()) fail("'use' must name a template");
    auto t = defs.templates.find(use->get<std::string>());
    if (t == defs.templates.end()) fail("unknown template '" + use->get<std::string>() + "'");
    // "params" both declares the parameters and holds their defaults. "with" may only override
    // keys already there, so a misspelt parameter is an error and not silently ignored.
    json values = t->second.value("params", json::object());
    if (!values.is_object()) fail("template '" + t->first + "': 'params' must be an object");
    if (auto with = desc.find("with"); with != desc.end()) {
      if (!with->is_object()) fail("'with' must be an object");
      for (auto& [key, value] : with->items()) {
        if (!values.contains(key)) fail("template '" + t->first + "' has no parameter '" + key + "'");
        values[key] = value;
      }
    }
    json body = t->second;
    // Must go before the body is expanded, since "params" is not an object key and ReadObject
    // would reject it.
    body.erase("params");
    // Parameters are put in before expansion, so a parameter can also choose the "use" or "style"
    // of something inside the template.
    out = Expand(Substitute(body, values), defs, where, depth + 1);
  } else if (desc.contains("with")) {
    fail("'with' without 'use'");
  }

  if (auto style = desc.find("style"); style != desc.end()) {
    // A single style name is treated as a list of one.
    json names = style->is_array() ? *style : json::array({*style});
    for (const json& n : names) {
      if (!n.is_string()) fail("'style' must name a style or list styles");
      auto s = defs.styles.find(n.get<std::string>());
      if (s == defs.styles.end()) fail("unknown style '" + n.get<std::string>() + "'");
      // Styles are laid over the template in list order, so for a key set by two styles the later
      // one wins. A style is expanded too, and may itself use styles or a template.
      MergeOver(out, Expand(s->second, defs, where, depth + 1));
    }
  }

  json own = desc;
  own.erase("use");
  own.erase("with");
  own.erase("style");
  if (auto children = own.find("children"); children != own.end() && children->is_array()) {
    json expanded = json::array();
    // Only the object's own children need this; those from a template were expanded in the
    // recursive call above.
    for (const json& c : *children) expanded.push_back(Expand(c, defs, where, depth + 1));
    *children = std::move(expanded);
  }
  // The object's own keys go on last and win over styles and template. "children" is not a merged
  // key, so an object that lists children replaces the template's list and does not add to it.
  MergeOver(out, own);
  return out;
}

// Expects JSON that has been through Expand. `path` names the object in messages until its own
// name has been read.
ObjectDesc ReadObject(const json& desc, const std::string& file, const std::string& path) {
  auto fail = [&](const std::string& object, const std::string& problem) -> void {
    Bad(file + ": object '" + object + "': " + problem);
  };
  if (!desc.is_object()) fail(path, "an object must be a JSON object");
  ObjectDesc out;
  out.file = file;
  if (auto n = desc.find("name"); n != desc.end() && !n->is_string()) fail(path, "'name' must be text");
  out.name = desc.value("name", "");
  if (out.name.empty()) fail(path, "has no name");
  const std::string& name = out.name;
  for (auto& [key, value] : desc.items()) {
    (void)value;
    if (!kObjectKeys.count(key)) fail(name, "unknown key '" + key + "'");
  }
  // Without "kind" the object stays a Group, the default in ObjectDesc.
  if (desc.contains("kind") && !ParseObjectKind(desc["kind"].is_string() ? desc["kind"].get<std::string>() : "", out.kind))
    fail(name, "unknown kind '" + AsText(desc["kind"]) + "'");
  // The strict readers throw LayoutError without knowing the object, and get<>() throws a JSON
  // exception on a wrong type. Both handlers below add the file and object name.
  try {
    auto str = [&](const char* key, std::optional<std::string>& to) {
      // A key that is present must have the right type: an explicit null is an error here, not the
      // same as leaving the key out.
      if (desc.contains(key)) to = desc[key].get<std::string>();
    };
    auto flag = [&](const char* key, std::optional<bool>& to) {
      if (desc.contains(key)) to = desc[key].get<bool>();
    };
    auto vec = [&](const char* key, std::optional<Vec3>& to) {
      if (desc.contains(key)) to = ReadVec3(desc[key], key);
    };
    str("tag", out.tag);
    str("text", out.text);
    str("image", out.image);
    str("onClick", out.onClick);
    str("onEdit", out.onEdit);
    flag("active", out.active);
    flag("interactable", out.interactable);
    flag("renderer", out.renderer);
    if (desc.contains("fill")) out.fill = Number(desc["fill"], "fill");
    if (desc.contains("tint")) out.tint = ReadColor(desc["tint"], "tint");
    if (desc.contains("rect")) out.rect = ReadRect(desc["rect"], "rect");
    vec("position", out.position);
    vec("rotation", out.rotation);
    vec("scale", out.scale);
    if (desc.contains("materials")) {
      if (!desc["materials"].is_array()) Bad("'materials' must be a list of colours");
      for (const json& m : desc["materials"]) out.materials.push_back(ReadColor(m, "materials"));
    }
    // Stored unchecked; the Prop readers deal with malformed entries when a value is asked for.
    if (desc.contains("props")) out.props = desc["props"];
    if (desc.contains("physics")) out.physics = desc["physics"];
    if (desc.contains("layer")) {
      out.layer = desc["layer"].get<std::string>();
      if (!IsLayer(out.layer)) Bad("'layer' is one of page, toast, tooltip, banner");
    }
    if (desc.contains("overlaps")) out.overlaps = desc["overlaps"].get<std::vector<std::string>>();
  } catch (const LayoutError& e) {
    fail(name, std::string("bad value: ") + e.what());
  } catch (const json::exception& e) {
    fail(name, std::string("bad value: ") + e.what());
  }
  if (desc.contains("components")) {
    if (!desc["components"].is_array()) fail(name, "'components' must be a list");
    for (const json& c : desc["components"]) {
      if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) fail(name, "a component needs a 'type'");
      ComponentDesc cd;
      cd.type = c["type"].get<std::string>();
      if (c.contains("settings")) {
        if (!c["settings"].is_object()) fail(name, "settings of " + cd.type + " must be an object");
        cd.settings = c["settings"];
      }
      out.components.push_back(std::move(cd));
    }
  }
  if (desc.contains("children")) {
    if (!desc["children"].is_array()) fail(name, "'children' must be a list");
    // The parent's name is passed as the path, so a nameless child is reported under its parent.
    for (const json& child : desc["children"]) out.children.push_back(ReadObject(child, file, name));
  }
  return out;
}

// Keeps each document with its path, so that errors found after gathering can still name the file.
struct FilePart {
  json doc;
  std::string file;
};

// Appends a file after its includes, depth first. If main includes a and b, and a includes c, the
// order is c, a, b, main.
void Gather(const std::filesystem::path& file, const json& doc, std::vector<FilePart>& parts,
            std::set<std::filesystem::path>& seen) {
  if (!doc.is_object()) Bad(file.string() + ": a layout must be a JSON object");
  for (auto& [key, value] : doc.items()) {
    (void)value;
    if (!kLayoutKeys.count(key)) Bad(file.string() + ": object '': unknown key '" + key + "'");
  }
  // Included files come first, in order, so that what this file says is read last.
  if (auto inc = doc.find("include"); inc != doc.end()) {
    if (!inc->is_array()) Bad(file.string() + ": 'include' must be a list of files");
    for (const json& name : *inc) {
      if (!name.is_string()) Bad(file.string() + ": 'include' must be a list of files");
      // Include paths are relative to the file that names them, not to the main layout.
      std::filesystem::path p = file.parent_path() / name.get<std::string>();
      // A file already seen is skipped, so one included twice contributes once, at its first
      // place, and files that include each other do not recurse forever. The path is made
      // canonical so that different spellings of it match.
      if (!seen.insert(std::filesystem::weakly_canonical(p)).second) continue;
      Gather(p, ParseFile(p), parts, seen);
    }
  }
  parts.push_back({doc, file.string()});
}

}  // namespace

Vec3 ReadVec3(const json& v, const char* key) {
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
    Bad(std::string("'") + key + "' must be [x, y, z]");
  return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

Color ReadColor(const json& v, const char* key) {
  bool ok = v.is_array() && (v.size() == 3 || v.size() == 4);
  // `ok` is tested before indexing, so a value that is not a list of the right length is never
  // indexed.
  for (size_t i = 0; ok && i < v.size(); ++i) ok = v[i].is_number();
  if (!ok) Bad(std::string("'") + key + "' must be [r, g, b] or [r, g, b, a]");
  // Three components mean an opaque colour: alpha becomes 1.
  return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v.size() > 3 ? v[3].get<float>() : 1.0f};
}

Rect ReadRect(const json& v, const char* key) {
  bool ok = v.is_array() && v.size() == 4;
  for (size_t i = 0; ok && i < 4; ++i) ok = v[i].is_number();
  if (!ok) Bad(std::string("'") + key + "' must be [x, y, w, h]");
  return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
}

// Runs the strict reader and turns its error into nullopt, so both accept the same forms.
std::optional<Color> PropColor(const json& props, const char* key) {
  if (!props.is_object()) return std::nullopt;
  auto it = props.find(key);
  if (it == props.end()) return std::nullopt;
  try {
    return ReadColor(*it, key);
  } catch (const LayoutError&) {
    return std::nullopt;
  }
}

float PropNumber(const json& props, const char* key, float fallback) {
  if (!props.is_object()) return fallback;
  auto it = props.find(key);
  return it != props.end() && it->is_number() ? it->get<float>() : fallback;
}

std::string PropString(const json& props, const char* key) {
  if (!props.is_object()) return {};
  auto it = props.find(key);
  return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Vec3 PropVec3(const json& props, const char* key, Vec3 fallback) {
  if (!props.is_object()) return fallback;
  auto it = props.find(key);
  if (it == props.end()) return fallback;
  // A plain 2 becomes {2, 2, 2}.
  if (it->is_number()) {
    float v = it->get<float>();
    return {v, v, v};
  }
  try {
    return ReadVec3(*it, key);
  } catch (const LayoutError&) {
    return fallback;
  }
}

// Settings without "shape" are not an error, but once the key is there the shape must be complete.
std::optional<PhysicsShape> ReadPhysicsShape(const json& desc) {
  if (!desc.is_object()) return std::nullopt;
  auto it = desc.find("shape");
  if (it == desc.end()) return std::nullopt;
  try {
    PhysicsShape out;
    // A shape that is not text is dumped, so that it ends up in the "unknown shape" message.
    const std::string kind = it->is_string() ? it->get<std::string>() : it->dump();
    if (kind == "box") {
      if (!desc.contains("halfExtents")) Bad("a box needs 'halfExtents'");
      out.kind = PhysicsShape::Kind::Box;
      out.halfExtents = ReadVec3(desc["halfExtents"], "halfExtents");
    } else if (kind == "sphere") {
      out.kind = PhysicsShape::Kind::Sphere;
      // A missing radius becomes -1, so the check below rejects it together with zero and negative
      // ones.
      out.radius = desc.contains("radius") ? Number(desc["radius"], "radius") : -1;
      if (out.radius <= 0) Bad("a sphere needs a positive 'radius'");
    } else {
      Bad("unknown shape '" + kind + "'");
    }
    if (desc.contains("center")) out.center = ReadVec3(desc["center"], "center");
    return out;
  } catch (const LayoutError& e) {
    Bad(std::string("physics: ") + e.what());
  }
}

// Returns the first match. The pointer refers into `components` and is invalid once that vector is
// changed or destroyed.
const ComponentDesc* ObjectDesc::FindComponent(const std::string& type) const {
  for (const ComponentDesc& c : components)
    if (c.type == type) return &c;
  return nullptr;
}

LayoutDesc LoadLayout(const std::filesystem::path& file) {
  std::vector<FilePart> parts;
  // The main file counts as seen from the start, so an include that leads back to it is skipped.
  std::set<std::filesystem::path> seen{std::filesystem::weakly_canonical(file)};
  Gather(file, ParseFile(file), parts, seen);

  LayoutDesc out;
  out.file = file;
  Definitions defs;
  // Definitions come from all parts before any object is expanded, so an object may use a style
  // from a file gathered later. A later part replaces an earlier style, template, "physics" or
  // "canvas" whole; the main file is last and has the final say.
  for (const FilePart& part : parts) {
    for (const char* key : {"styles", "templates"}) {
      if (!part.doc.contains(key)) continue;
      if (!part.doc[key].is_object()) Bad(part.file + ": '" + key + "' must be an object");
      auto& into = std::string(key) == "styles" ? defs.styles : defs.templates;
      for (auto& [name, value] : part.doc[key].items()) {
        if (!value.is_object()) Bad(part.file + ": " + key + " '" + name + "' must be an object");
        into[name] = value;
      }
    }
    if (part.doc.contains("physics")) out.physics = part.doc["physics"];
    if (part.doc.contains("canvas")) out.canvas = part.doc["canvas"];
    if (part.doc.contains("screen") && part.doc["screen"].is_string()) out.screen = part.doc["screen"].get<std::string>();
  }

  for (const FilePart& part : parts) {
    if (!part.doc.contains("objects")) continue;
    if (!part.doc["objects"].is_array()) Bad(part.file + ": 'objects' must be a list");
    for (const json& o : part.doc["objects"]) {
      json body = o;
      std::string parent, before;
      // "parent" and "before" are understood only here, on a top-level object, and are removed
      // before the typed read. "before" without "parent" stays in the body and fails as an unknown
      // key, as does "parent" on a nested child.
      if (o.is_object() && o.contains("parent")) {
        if (!o["parent"].is_string()) Bad(part.file + ": 'parent' must be an object's name");
        if (o.contains("before") && !o["before"].is_string()) Bad(part.file + ": 'before' must be an object's name");
        parent = o["parent"].get<std::string>();
        before = o.value("before", "");
        body.erase("parent");
        body.erase("before");
      }
      json expanded;
      // Expand does not know the file, so it is added here; ReadObject is given the file and needs
      // no such wrapping.
      try {
        expanded = Expand(body, defs, "", 0);
      } catch (const LayoutError& e) {
        Bad(part.file + ": " + e.what());
      }
      ObjectDesc desc = ReadObject(expanded, part.file, "");
      if (parent.empty())
        out.objects.push_back(std::move(desc));
      else
        out.parented.push_back({parent, before, std::move(desc)});
    }
  }

  // Templates copied at run time are read now, with their defaults, so that a bad one fails at
  // load and not at the first throw. A template without a name of its own is for "use" only.
  for (auto& [name, body] : defs.templates) {
    // Looks at the template's own body: a name that would come only from a style or from another
    // template does not count.
    if (!body.contains("name")) continue;
    json expanded;
    try {
      // Expands an object that consists of nothing but "use", so the copy takes the same path as
      // one written in a layout, with each parameter at its default.
      expanded = Expand(json{{"use", name}}, defs, "template " + name, 0);
    } catch (const LayoutError& e) {
      Bad(file.string() + ": template '" + name + "': " + e.what());
    }
    // Keyed by the template's name, which may differ from the name of the object it describes.
    out.templates[name] = ReadObject(expanded, file.string(), "template " + name);
  }
  return out;
}

std::vector<std::string> ScreenLayoutNames(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::filesystem::path& p = entry.path();
    // For "GameScene.ads.json" the stem is "GameScene.ads", whose extension ".ads" is not empty,
    // so it is skipped; "GameScene.json" has the stem "GameScene" and is listed.
    if (p.extension() == ".json" && p.stem().extension().empty() && entry.is_regular_file()) out.push_back(p.stem().string());
  }
  // Directory iteration has no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

// Values the description leaves out keep what the object already has.
void ApplyDesc(Object& o, const ObjectDesc& d) {
  if (d.tag) o.SetTag(*d.tag);
  if (d.active) o.SetActive(*d.active);
  if (d.interactable) o.SetInteractable(*d.interactable);
  if (d.text) o.SetText(*d.text);
  if (d.image) o.SetImage(*d.image);
  if (d.fill) o.SetFill(*d.fill);
  if (d.tint) o.SetTint(*d.tint);
  if (d.rect) o.SetRect(*d.rect);
  if (d.onClick) o.SetOnClick(*d.onClick);
  if (d.onEdit) o.SetOnEdit(*d.onEdit);
  if (d.position) o.SetPosition(*d.position);
  if (d.rotation) o.SetRotation(QuatFromEulerDegrees(*d.rotation));
  if (d.scale) o.SetScale(*d.scale);
  // Appends to the object's list, so applying a description twice adds its colours twice.
  for (const Color& m : d.materials) o.Materials().push_back(m);
  if (d.renderer) o.SetRendererEnabled(*d.renderer);
  if (!d.props.is_null()) o.MutableProps() = d.props;
  // Physics settings live inside the props under "physics". This has to follow the props
  // assignment, which replaces the whole value and would discard them.
  if (!d.physics.is_null()) o.MutableProps()["physics"] = d.physics;
  if (!d.layer.empty()) o.SetLayer(d.layer);
  if (!d.overlaps.empty()) o.SetOverlaps(d.overlaps);
}

// The match is exact and case-sensitive. An empty name is no layer, so a layout that writes
// "layer": "" is rejected; leaving the key out is how an object declares none.
bool IsLayer(const std::string& name) {
  for (const char* l : kLayers)
    if (name == l) return true;
  return false;
}

}  // namespace hilo
