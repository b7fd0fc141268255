/*
 * Turns a screen's object tree into plain numbers a renderer can draw: boxes with world matrices,
 * die faces and colours, shadows and a camera matrix. SceneModel::Of gathers the boxes first and
 * then derives the shadows from them, while CameraFor works on the same screen independently.
 * StillKey and DiceRect combine the two results, to tell whether the picture without dice has
 * changed and which pixels the dice can touch. Matrices are column-major throughout, and the items
 * point into the screen's objects, so a model must not outlive them.
 */
#include "app/gui/scene_model.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "dice/die_faces.h"
#include "runtime/layout.h"
#include "runtime/object.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

using json = nlohmann::json;

constexpr float kPi = 3.14159265358979323846f;

float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Mat4 Translate(Vec3 t) {
  Mat4 r;
  r.m[12] = t.x;
  r.m[13] = t.y;
  r.m[14] = t.z;
  return r;
}

Mat4 ScaleM(Vec3 s) {
  Mat4 r;
  r.m[0] = s.x;
  r.m[5] = s.y;
  r.m[10] = s.z;
  return r;
}

// The columns are the images of the three unit axes, which is what a rotation matrix holds in
// column-major order.
Mat4 RotateM(Quat q) {
  Mat4 r;
  Vec3 cx = q.Rotate({1, 0, 0}), cy = q.Rotate({0, 1, 0}), cz = q.Rotate({0, 0, 1});
  r.m[0] = cx.x, r.m[1] = cx.y, r.m[2] = cx.z;
  r.m[4] = cy.x, r.m[5] = cy.y, r.m[6] = cy.z;
  r.m[8] = cz.x, r.m[9] = cz.y, r.m[10] = cz.z;
  return r;
}

// Half extents and centre of a model's box: its collider, else its "size" prop.
void BoxOf(const Object& o, Vec3& half, Vec3& center) {
  const json& p = o.Props();
  center = {0, 0, 0};
  std::optional<PhysicsShape> shape;
  if (auto ph = p.find("physics"); ph != p.end()) {
    try {
      shape = ReadPhysicsShape(*ph);
    } catch (const LayoutError&) {
      // drawn by its size instead; the physics adapter reports the layout
    }
  }
  if (shape) {
    center = shape->center;
    half = shape->Half();
    return;
  }
  half = PropVec3(p, "size", {2, 2, 2}) * 0.5f;
  if (!p.contains("size")) half = {0.5f, 0.5f, 0.5f};
}

bool IsDie(const Object& o) {
  if (o.Tag() == "Cube") return true;
  const json& p = o.Props();
  auto m = p.find("mesh");
  return m != p.end() && m->is_string() && m->get<std::string>() == "die";
}

// Relative luminance (sRGB), for the contrast of pips against the body.
float Luminance(Color c) {
  auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
}

}  // namespace

// The result applies b first and then a, so a chain of transforms reads from right to left.
Mat4 Mul(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

Color PipColorFor(Color body) {
  // Near black or near white, whichever stands further from the body (WCAG contrast ratio).
  const Color dark{0.06f, 0.06f, 0.07f, 1}, light{0.97f, 0.97f, 0.95f, 1};
  const float lb = Luminance(body);
  // Borrowed, not owned: StillKey reads the materials through this pointer later.
  const float vsDark = (lb + 0.05f) / (Luminance(dark) + 0.05f);
  const float vsLight = (Luminance(light) + 0.05f) / (lb + 0.05f);
  // Pure red has a luminance of 0.2126, giving about 4.8 against dark and 3.7 against light, so it
  // takes dark pips. A tie goes to dark.
  return vsDark >= vsLight ? dark : light;
}

// Markers among the direct children win. Only when none is found does the "faces" prop count, and
// only without that object the default layout. Faces that a marker or the prop leaves unnamed stay
// 0, which draws no pips.
std::array<int, 6> DieFaces(const Object& die) {
  std::array<int, 6> faces{0, 0, 0, 0, 0, 0};
  bool any = false;
  for (const auto& c : die.Children()) {
    const std::string& tag = c->Tag();
    const int top = DiceDotCountForTag(tag);
    if (top == 0) continue;
    Vec3 p = c->Position();
    float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
    int face;  // the marker's own face
    // The largest coordinate decides which face the marker sits on. Ties go to x, then y, so a
    // marker at the origin counts as +x.
    if (ax >= ay && ax >= az)
      face = p.x >= 0 ? 0 : 1;
    else if (ay >= az)
      face = p.y >= 0 ? 2 : 3;
    else
      face = p.z >= 0 ? 4 : 5;
    // The faces come in pairs that differ in the lowest bit. A marker at (0, -1, 0) is on face 3,
    // and 3 ^ 1 = 2 puts its value on +y.
    faces[face ^ 1] = top;  // pips on the opposite face
    any = true;
  }
  if (!any) {
    const json& p = die.Props();
    if (auto f = p.find("faces"); f != p.end() && f->is_object()) {
      static const char* kAxes[6] = {"+x", "-x", "+y", "-y", "+z", "-z"};
      for (int i = 0; i < 6; ++i)
        if (auto v = f->find(kAxes[i]); v != f->end() && v->is_number_integer()) faces[i] = v->get<int>();
    } else {
      faces = {2, 5, 1, 6, 3, 4};
    }
  }
  return faces;
}

CameraView CameraFor(Screen& screen, float aspect) {
  CameraView view;
  Object* cam = nullptr;
  screen.Root().ForEach([&](Object& o) {
    // The first active camera in traversal order wins, and later ones are ignored. With none, the
    // fixed view set below is used and found stays false.
    if (!cam && o.Kind() == ObjectKind::Camera && !o.Removed() && o.ActiveInHierarchy()) cam = &o;
  });
  Vec3 eye{0, 30, -10};
  Quat rot = QuatFromEulerDegrees({50, 0, 0});
  float fov = 60, nearZ = 0.3f, farZ = 1000;
  if (cam) {
    view.found = true;
    eye = cam->WorldPosition();
    rot = cam->WorldRotation();
    const json& p = cam->Props();
    auto num = [&](const char* key, float fallback) {
      auto it = p.find(key);
      return it != p.end() && it->is_number() ? it->get<float>() : fallback;
    };
    fov = num("fov", num("fieldOfView", 60));
    nearZ = num("near", 0.3f);
    farZ = num("far", 1000);
  }
  Vec3 r = rot.Rotate({1, 0, 0}), u = rot.Rotate({0, 1, 0}), f = rot.Rotate({0, 0, 1});
  Mat4 v;
  // The rows are the camera's right, up and forward axes, and the last column moves the eye to the
  // origin. This inverts the camera's pose without a general matrix inverse.
  v.m[0] = r.x, v.m[4] = r.y, v.m[8] = r.z, v.m[12] = -Dot(r, eye);
  v.m[1] = u.x, v.m[5] = u.y, v.m[9] = u.z, v.m[13] = -Dot(u, eye);
  v.m[2] = f.x, v.m[6] = f.y, v.m[10] = f.z, v.m[14] = -Dot(f, eye);
  v.m[3] = 0, v.m[7] = 0, v.m[11] = 0, v.m[15] = 1;
  // The angle is the full vertical field of view in degrees, so dividing by 360 gives half of it
  // in radians: 60 degrees yields 1 / tan(30°), about 1.73.
  const float fy = 1.0f / std::tan(fov * kPi / 360.0f);
  Mat4 pr;
  pr.m[0] = fy / std::max(aspect, 0.01f);
  pr.m[5] = fy;
  // Together with m[14] this maps depth near to -1 and far to +1 after the divide by w, the range
  // GL clips to.
  pr.m[10] = (farZ + nearZ) / (farZ - nearZ);
  pr.m[14] = -2 * farZ * nearZ / (farZ - nearZ);
  pr.m[11] = 1;  // camera-space z is the depth
  pr.m[15] = 0;
  view.viewProj = Mul(pr, v);
  view.eye = eye;
  return view;
}

bool Project(const CameraView& cam, Vec3 p, float vx, float vy, float vw, float vh, float& sx, float& sy) {
  const float* m = cam.viewProj.m;
  float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  // At or behind the eye the divide would mirror the point or blow up. The outputs are left
  // untouched then, so callers must check the result.
  if (cw <= 1e-4f) return false;
  sx = vx + (cx / cw * 0.5f + 0.5f) * vw;
  sy = vy + (0.5f - cy / cw * 0.5f) * vh;
  return true;
}

SceneModel SceneModel::Of(Screen& screen) {
  SceneModel scene;
  screen.Root().ForEach([&](Object& o) {
    if (o.Kind() != ObjectKind::Model || o.Removed() || !o.RendererEnabled() || !o.ActiveInHierarchy()) return;
    Vec3 half, center;
    BoxOf(o, half, center);
    const Vec3 s = o.Scale();
    const Vec3 pos = o.WorldPosition();
    const Quat rot = o.WorldRotation();
    const Vec3 scaled{half.x * s.x, half.y * s.y, half.z * s.z};
    SceneItem it;
    it.object = &o;
    // Read from the right: the -1..1 box is scaled to its half extents, shifted to the collider's
    // centre, turned and moved into the world.
    it.model = Mul(Mul(Translate(pos), RotateM(rot)), Mul(Translate(center), ScaleM(scaled)));
    it.pos = pos;
    it.half = scaled;
    it.die = IsDie(o);
    const auto& mats = o.Materials();
    it.body = mats.empty() ? Color{0.8f, 0.8f, 0.8f, 1} : mats[0];
    if (it.die) {
      // Material 1 is the body the colour changer paints; the pips follow it so they always read.
      if (mats.size() >= 2) it.body = mats[1];
      it.pips = PipColorFor(it.body);
      it.faces = DieFaces(o);
    }
    scene.items.push_back(it);
  });

  // A second pass, because a table may come after its die in the tree.
  for (const SceneItem& d : scene.items) {
    if (!d.die) continue;
    float best = -1e9f;
    for (const SceneItem& t : scene.items) {
      if (t.die) continue;
      // Top of the box under the die (axis-aligned tables only).
      const float* m = t.model.m;
      float top = m[13] + std::fabs(m[5]);
      float hx = std::fabs(m[0]), hz = std::fabs(m[10]);
      // The die's centre must lie over the box, and the 0.01 allows for a die resting slightly
      // sunk. Of several boxes below, the highest top wins.
      if (std::fabs(d.pos.x - m[12]) <= hx && std::fabs(d.pos.z - m[14]) <= hz && top <= d.pos.y + 0.01f && top > best) best = top;
    }
    if (best < -1e8f) continue;
    float height = d.pos.y - best;
    // A higher die casts a wider, fainter shadow. With half extent 0.5 and height 10 the radius is
    // 0.5 * 1.7 = 0.85 and the alpha 0.35; from height 35 on the alpha stays at 0.1.
    float r = std::max(d.half.x, d.half.z) * (1.5f + 0.02f * height);
    float alpha = std::clamp(0.45f - 0.01f * height, 0.1f, 0.45f);
    // The lift of 0.05 keeps the shadow from fighting with the table's surface in the depth test.
    scene.shadows.push_back({Mul(Translate({d.pos.x, best + 0.05f, d.pos.z}), ScaleM({r, 0.001f, r})), alpha});
  }
  return scene;
}

bool SceneModel::HasDice() const {
  return std::any_of(items.begin(), items.end(), [](const SceneItem& i) { return i.die; });
}

std::vector<float> SceneModel::StillKey(const CameraView& cam, int vw, int vh, Color background) const {
  std::vector<float> key{float(vw), float(vh), background.r, background.g, background.b};
  key.insert(key.end(), cam.viewProj.m, cam.viewProj.m + 16);
  for (const SceneItem& it : items) {
    if (it.die) continue;
    key.insert(key.end(), it.model.m, it.model.m + 16);
    for (const Color& c : it.object->Materials()) key.insert(key.end(), {c.r, c.g, c.b, c.a});
    // Marks the end of a material list, whose length varies from item to item.
    key.push_back(-1);
  }
  return key;
}

PixelRect SceneModel::DiceRect(const CameraView& cam, int vw, int vh) const {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  bool behind = false, any = false;
  auto cover = [&](const Mat4& model, bool topOnly) {
    any = true;
    for (int i = 0; i < 8; ++i) {
      // The bits of i pick the corner: 5 is +x, -y, +z. For a shadow y is pinned to the top, so
      // its four corners are simply visited twice.
      const float lx = (i & 1) ? 1.f : -1.f, ly = topOnly ? 1.f : ((i & 2) ? 1.f : -1.f), lz = (i & 4) ? 1.f : -1.f;
      const float* m = model.m;
      Vec3 w{m[0] * lx + m[4] * ly + m[8] * lz + m[12], m[1] * lx + m[5] * ly + m[9] * lz + m[13], m[2] * lx + m[6] * ly + m[10] * lz + m[14]};
      const float* v = cam.viewProj.m;
      const float cx = v[0] * w.x + v[4] * w.y + v[8] * w.z + v[12];
      const float cy = v[1] * w.x + v[5] * w.y + v[9] * w.z + v[13];
      const float cw = v[3] * w.x + v[7] * w.y + v[11] * w.z + v[15];
      if (cw <= 1e-3f) {
        behind = true;
        continue;
      }
      // No flip of y here, unlike Project, because the rectangle counts from the bottom.
      const float px = (cx / cw * 0.5f + 0.5f) * vw, py = (cy / cw * 0.5f + 0.5f) * vh;
      x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    }
  };
  for (const SceneItem& it : items)
    if (it.die) cover(it.model, false);
  for (const SceneShadow& s : shadows) cover(s.model, true);
  if (!any) return {};
  if (behind) return {0, 0, vw, vh};
  PixelRect r;
  // Two pixels of margin take in edge samples and rounding. Dice wholly off screen end up empty:
  // an x range of -50 to -20 becomes 0 to -18.
  r.x0 = std::max(0, int(std::floor(x0)) - 2), r.y0 = std::max(0, int(std::floor(y0)) - 2);
  r.x1 = std::min(vw, int(std::ceil(x1)) + 2), r.y1 = std::min(vh, int(std::ceil(y1)) + 2);
  return r;
}

}  // namespace hilo
