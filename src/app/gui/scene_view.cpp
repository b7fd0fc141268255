/*
 * Turns a screen's object tree into a picture. The active camera gives a view-projection, visible
 * models become scaled and turned unit boxes, and one shader draws tables, dice with pips and blob
 * shadows. The still boxes are drawn into a multisampled buffer, resolved into a cached picture
 * and reused until a key built from view, camera and boxes changes. A frame copies that picture
 * into the caller's framebuffer, then redraws and resolves just the rectangle around the dice and
 * their shadows. Init has to succeed on a current GL context first, and Draw binds the caller's
 * framebuffer again when it is done.
 */
#include "app/gui/scene_view.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/object.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

using json = nlohmann::json;

constexpr float kPi = 3.14159265358979323846f;

float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Column-major product a * b: element (row, c) sits at m[c * 4 + row], which puts a translation in
// m[12..14]. Applied to a point, b acts first and a second.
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

// The columns of a rotation matrix are the images of the three axes, so turning the unit vectors
// yields it directly.
Mat4 RotateM(Quat q) {
  Mat4 r;
  Vec3 cx = q.Rotate({1, 0, 0}), cy = q.Rotate({0, 1, 0}), cz = q.Rotate({0, 0, 1});
  r.m[0] = cx.x, r.m[1] = cx.y, r.m[2] = cx.z;
  r.m[4] = cy.x, r.m[5] = cy.y, r.m[6] = cy.z;
  r.m[8] = cz.x, r.m[9] = cz.y, r.m[10] = cz.z;
  return r;
}

// A lone number stands for all three axes: 2 becomes (2, 2, 2).
Vec3 JsonVec3(const json& j, Vec3 fallback) {
  if (j.is_array() && j.size() == 3 && j[0].is_number()) return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
  if (j.is_number()) {
    float v = j.get<float>();
    return {v, v, v};
  }
  return fallback;
}

// Half extents and centre of a model's box: its collider, else its "size" prop.
bool BoxOf(const Object& o, Vec3& half, Vec3& center) {
  const json& p = o.Props();
  center = {0, 0, 0};
  // The collider wins over "size", and inside it halfExtents wins over radius. The centre is read
  // before either, so it still counts when the extents then come from "size".
  if (auto ph = p.find("physics"); ph != p.end() && ph->is_object()) {
    if (auto c = ph->find("center"); c != ph->end()) center = JsonVec3(*c, center);
    if (auto h = ph->find("halfExtents"); h != ph->end()) {
      half = JsonVec3(*h, {1, 1, 1});
      return true;
    }
    if (auto r = ph->find("radius"); r != ph->end() && r->is_number()) {
      float v = r->get<float>();
      half = {v, v, v};
      return true;
    }
  }
  // "size" is a full edge length, hence the half: a size of 3 gives half extents of 1.5. A model
  // with no shape at all becomes a box one unit wide.
  if (auto s = p.find("size"); s != p.end()) {
    half = JsonVec3(*s, {2, 2, 2}) * 0.5f;
    return true;
  }
  half = {0.5f, 0.5f, 0.5f};
  return true;
}

// Besides pips and a shadow, this decides what stays out of the cached picture. A moving model
// that fails the test makes the still part redraw on each move.
bool IsDie(const Object& o) {
  if (o.Tag() == "Cube") return true;
  const json& p = o.Props();
  auto m = p.find("mesh");
  return m != p.end() && m->is_string() && m->get<std::string>() == "die";
}

// Attribute locations 0 to 3 must match the pointers Init sets up. The face number arrives as a
// float, so 0.5 is added before the cast to keep it from rounding down; flat stops interpolation,
// since the value indexes uFaces.
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in float aFace;
uniform mat4 uViewProj;
uniform mat4 uModel;
out vec3 vNormal;
out vec2 vUv;
out vec3 vLocal;
flat out int vFace;
void main() {
  vec4 w = uModel * vec4(aPos, 1.0);
  // Boxes are scaled along their own axes, so the inverse scale keeps normals right.
  vNormal = normalize(mat3(uModel) * (aNormal / vec3(dot(uModel[0].xyz, uModel[0].xyz),
                                                     dot(uModel[1].xyz, uModel[1].xyz),
                                                     dot(uModel[2].xyz, uModel[2].xyz))));
  vUv = aUv;
  vLocal = aPos;
  vFace = int(aFace + 0.5);
  gl_Position = uViewProj * w;
}
)";

// The uMode values must agree with DrawItems. Mode 2 skips lighting and writes black whose alpha
// falls to zero at the middle of each side, so the square's corners never show. Pip patterns build
// on each other: 5 is the centre plus four corners, 6 is four corners plus two side pips, and 0
// leaves the face blank. fwidth ties the softness of a pip's edge to the pixel size, so it stays
// smooth at any distance.
const char* kFragment = R"(#version 330 core
in vec3 vNormal;
in vec2 vUv;
in vec3 vLocal;
flat in int vFace;
uniform vec4 uColor;
uniform vec4 uPipColor;
uniform int uFaces[6];
uniform int uMode;      // 0 box, 1 die, 2 soft shadow
uniform vec3 uLight;
out vec4 fragColor;

float pip(vec2 uv, vec2 c, float r) {
  float d = length(uv - c);
  float aa = fwidth(d) * 1.2;
  return 1.0 - smoothstep(r - aa, r + aa, d);
}

float pips(vec2 uv, int n) {
  float r = 0.095;
  float a = 0.0;
  if (n == 1 || n == 3 || n == 5) a = max(a, pip(uv, vec2(0.5), n == 1 ? 0.13 : r));
  if (n >= 2) { a = max(a, pip(uv, vec2(0.26, 0.26), r)); a = max(a, pip(uv, vec2(0.74, 0.74), r)); }
  if (n >= 4) { a = max(a, pip(uv, vec2(0.74, 0.26), r)); a = max(a, pip(uv, vec2(0.26, 0.74), r)); }
  if (n == 6) { a = max(a, pip(uv, vec2(0.26, 0.5), r)); a = max(a, pip(uv, vec2(0.74, 0.5), r)); }
  return a;
}

void main() {
  if (uMode == 2) {
    float d = length(vUv - vec2(0.5)) * 2.0;
    fragColor = vec4(0.0, 0.0, 0.0, uColor.a * (1.0 - smoothstep(0.2, 1.0, d)));
    return;
  }
  vec3 n = normalize(vNormal);
  float diff = max(dot(n, normalize(uLight)), 0.0);
  float light = 0.48 + 0.62 * diff;
  vec3 base = uColor.rgb;
  vec2 e = min(vUv, 1.0 - vUv);
  float edge = min(e.x, e.y);
  if (uMode == 1) {
    float p = pips(vUv, uFaces[vFace]);
    base = mix(base, uPipColor.rgb, p);
    // A rounded edge: darker towards the rim.
    light *= mix(0.72, 1.0, smoothstep(0.0, 0.07, edge));
    // A soft highlight near the top of the die.
    light += 0.12 * smoothstep(0.3, 1.0, dot(n, vec3(0.0, 1.0, 0.0)));
  } else {
    // Table: a felt grain and a darker rim.
    float grain = fract(sin(dot(floor(vUv * 180.0), vec2(12.9898, 78.233))) * 43758.5453);
    base *= 0.96 + 0.05 * grain;
    light *= mix(0.8, 1.0, smoothstep(0.0, 0.03, edge));
  }
  fragColor = vec4(base * light, uColor.a);
}
)";

// Needs no vertex data: gl_VertexID 0 to 3 gives (-1, -1), (1, -1), (-1, 1) and (1, 1), so
// glViewport alone decides which pixels are covered.
const char* kFlatVertex = R"(#version 330 core
void main() {
  // A strip of two triangles over the whole viewport.
  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char* kFlatFragment = R"(#version 330 core
uniform vec4 uColor;
out vec4 fragColor;
void main() { fragColor = uColor; }
)";

// Returns 0 on failure, which is never a valid shader name, after printing the driver's log.
unsigned Compile(GLenum type, const char* src) {
  unsigned s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  int ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "window: shader does not compile: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

// Each child tagged DiceSide1 to DiceSide6 gives the value of the face opposite to it. DiceSide1
// at (0, -0.5, 0) lies on face 3 (-y), so faces[2] (+y) gets kTop[1] = 2. One marker is enough for
// the props to be ignored, and a face left without a value stays 0 and is drawn blank.
std::array<int, 6> DieFaces(const Object& die) {
  // Face table: marker tag -> value on top.
  static const int kTop[7] = {0, 2, 1, 5, 6, 3, 4};
  std::array<int, 6> faces{0, 0, 0, 0, 0, 0};
  bool any = false;
  for (const auto& c : die.Children()) {
    const std::string& tag = c->Tag();
    if (tag.size() != 9 || tag.compare(0, 8, "DiceSide") != 0 || tag[8] < '1' || tag[8] > '6') continue;
    Vec3 p = c->Position();
    float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
    int face;  // the marker's own face
    // The axis along which the marker lies farthest out decides; a tie goes to x before y before
    // z.
    if (ax >= ay && ax >= az)
      face = p.x >= 0 ? 0 : 1;
    else if (ay >= az)
      face = p.y >= 0 ? 2 : 3;
    else
      face = p.z >= 0 ? 4 : 5;
    // Faces are numbered in pairs, so flipping the lowest bit gives the opposite one: 2 (+y) and 3
    // (-y).
    faces[face ^ 1] = kTop[tag[8] - '0'];  // pips on the opposite face
    any = true;
  }
  if (!any) {
    const json& p = die.Props();
    if (auto f = p.find("faces"); f != p.end() && f->is_object()) {
      static const char* kAxes[6] = {"+x", "-x", "+y", "-y", "+z", "-z"};
      for (int i = 0; i < 6; ++i)
        if (auto v = f->find(kAxes[i]); v != f->end() && v->is_number_integer()) faces[i] = v->get<int>();
    } else {
      // Neither markers nor a "faces" object: a fixed die whose opposite sides add up to 7.
      faces = {2, 5, 1, 6, 3, 4};
    }
  }
  return faces;
}

// Takes the first active camera the tree walk meets. Without one, the default eye, angle and lens
// below are used and found stays false.
CameraView CameraFor(Screen& screen, float aspect) {
  CameraView view;
  Object* cam = nullptr;
  screen.Root().ForEach([&](Object& o) {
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
    // "fov" wins over "fieldOfView"; 60 applies when neither is a number.
    fov = num("fov", num("fieldOfView", 60));
    nearZ = num("near", 0.3f);
    farZ = num("far", 1000);
  }
  Vec3 r = rot.Rotate({1, 0, 0}), u = rot.Rotate({0, 1, 0}), f = rot.Rotate({0, 0, 1});
  // The inverse of the camera's pose: its axes become the rows, because a rotation's transpose is
  // its inverse, and the last column moves the eye to the origin. Forward is not negated, so z
  // grows away from the camera.
  Mat4 v;
  v.m[0] = r.x, v.m[4] = r.y, v.m[8] = r.z, v.m[12] = -Dot(r, eye);
  v.m[1] = u.x, v.m[5] = u.y, v.m[9] = u.z, v.m[13] = -Dot(u, eye);
  v.m[2] = f.x, v.m[6] = f.y, v.m[10] = f.z, v.m[14] = -Dot(f, eye);
  v.m[3] = 0, v.m[7] = 0, v.m[11] = 0, v.m[15] = 1;
  // Dividing by 360 turns the full vertical angle into half of it in radians: 60 degrees gives tan
  // 30 = 0.577 and fy = 1.73.
  const float fy = 1.0f / std::tan(fov * kPi / 360.0f);
  Mat4 pr;
  pr.m[0] = fy / std::max(aspect, 0.01f);
  pr.m[5] = fy;
  // Once divided by w, which is the camera-space z, depth comes out as -1 at the near plane and 1
  // at the far plane, the range GL clips to. The two distances must differ.
  pr.m[10] = (farZ + nearZ) / (farZ - nearZ);
  pr.m[14] = -2 * farZ * nearZ / (farZ - nearZ);
  pr.m[11] = 1;  // camera-space z is the depth
  pr.m[15] = 0;
  view.viewProj = Mul(pr, v);
  view.eye = eye;
  return view;
}

// Here y grows downwards from the top of the viewport. With cx / cw = cy / cw = 0.5 in an 800 x
// 600 viewport at (0, 0), the point lands at (600, 150). Points beyond the viewport's edges still
// return true, and on false sx and sy are left untouched.
bool Project(const CameraView& cam, Vec3 p, float vx, float vy, float vw, float vh, float& sx, float& sy) {
  const float* m = cam.viewProj.m;
  float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  if (cw <= 1e-4f) return false;
  sx = vx + (cx / cw * 0.5f + 0.5f) * vw;
  sy = vy + (0.5f - cy / cw * 0.5f) * vh;
  return true;
}

// One model for the length of a single Draw; the object pointer is borrowed. model takes the unit
// box to the world, pos is the object's own origin without the collider's centre, and half already
// includes the scale.
struct SceneRenderer::Item {
  Object* o;
  Mat4 model;
  Vec3 pos, half;
  bool die;
};

struct SceneRenderer::Shadow {
  Mat4 model;
  float alpha;
};

SceneRenderer::SceneRenderer() = default;

// The GL context that holds these objects must still be current. Names stay zero until created, so
// a renderer that was never fully set up deletes only what it has.
SceneRenderer::~SceneRenderer() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (colorRb_) glDeleteRenderbuffers(1, &colorRb_);
  if (depthRb_) glDeleteRenderbuffers(1, &depthRb_);
  if (cacheFbo_) glDeleteFramebuffers(1, &cacheFbo_);
  if (cacheRb_) glDeleteRenderbuffers(1, &cacheRb_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (program_) glDeleteProgram(program_);
  if (flatProgram_) glDeleteProgram(flatProgram_);
}

// Call with a current GL context before drawing; Draw and Fill do nothing while their programs are
// zero. Returns false at the first shader that does not compile or program that does not link.
bool SceneRenderer::Init() {
  unsigned vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
  if (!vs || !fs) return false;
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // A shader deleted while attached lives until its program is deleted, so no handle needs to be
  // kept.
  glDeleteShader(vs);
  glDeleteShader(fs);
  int ok = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) return false;
  uViewProj_ = glGetUniformLocation(program_, "uViewProj");
  uModel_ = glGetUniformLocation(program_, "uModel");
  uColor_ = glGetUniformLocation(program_, "uColor");
  uPipColor_ = glGetUniformLocation(program_, "uPipColor");
  uFaces_ = glGetUniformLocation(program_, "uFaces");
  uMode_ = glGetUniformLocation(program_, "uMode");
  uLight_ = glGetUniformLocation(program_, "uLight");

  unsigned fvs = Compile(GL_VERTEX_SHADER, kFlatVertex), ffs = Compile(GL_FRAGMENT_SHADER, kFlatFragment);
  if (!fvs || !ffs) return false;
  flatProgram_ = glCreateProgram();
  glAttachShader(flatProgram_, fvs);
  glAttachShader(flatProgram_, ffs);
  glLinkProgram(flatProgram_);
  glDeleteShader(fvs);
  glDeleteShader(ffs);
  glGetProgramiv(flatProgram_, GL_LINK_STATUS, &ok);
  if (!ok) return false;
  uFlatColor_ = glGetUniformLocation(flatProgram_, "uColor");

  // A unit box (-1..1), faces in the order +x, -x, +y, -y, +z, -z, each with its own 0..1 square.
  std::vector<float> v;
  // The corners are n plus or minus a and b, split into two triangles. For +x the first is n - a -
  // b = (1, -1, -1) with uv (0, 0).
  auto face = [&](int id, Vec3 n, Vec3 a, Vec3 b) {  // a, b: the face's in-plane axes
    Vec3 c[4] = {n - a - b, n + a - b, n + a + b, n - a + b};
    float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int idx[6] = {0, 1, 2, 0, 2, 3};
    for (int i : idx) {
      v.insert(v.end(), {c[i].x, c[i].y, c[i].z, n.x, n.y, n.z, uv[i][0], uv[i][1], float(id)});
    }
  };
  // Each face adds six vertices, so face id starts at vertex 6 * id. DrawItems relies on this
  // order to find the +y face at vertex 12, and the ids index the values from DieFaces.
  face(0, {1, 0, 0}, {0, 0, 1}, {0, 1, 0});
  face(1, {-1, 0, 0}, {0, 0, -1}, {0, 1, 0});
  face(2, {0, 1, 0}, {1, 0, 0}, {0, 0, 1});
  face(3, {0, -1, 0}, {1, 0, 0}, {0, 0, -1});
  face(4, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0});
  face(5, {0, 0, -1}, {1, 0, 0}, {0, 1, 0});
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
  // Nine floats per vertex: position at 0, normal at 3, uv at 6, face at 8. The vertex array
  // remembers the pointers and their buffer, so drawing only has to bind it.
  const GLsizei stride = 9 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
  glBindVertexArray(0);
  return true;
}

// Keeps the buffers while the size is unchanged; SetSamples zeroes the stored size to force new
// ones. Making them leaves fbo_ bound, so the caller must note its own framebuffer beforehand.
bool SceneRenderer::EnsureTarget(int w, int h) {
  if (fbo_ && w == fbW_ && h == fbH_) return true;
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  if (!colorRb_) glGenRenderbuffers(1, &colorRb_);
  if (!depthRb_) glGenRenderbuffers(1, &depthRb_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      fbW_ = w;
      fbH_ = h;
      return true;
    }
    // The second attempt does without multisampling, in case the driver refuses the sample count.
    // The 0 stays, so later sizes start from it.
    samples_ = 0;
  }
  return false;
}

// The viewport itself is the rectangle, so no scissor is needed. The colour's alpha is ignored.
// The viewport and the disabled tests stay that way for whatever is drawn next.
void SceneRenderer::Fill(int x, int y, int w, int h, Color color) {
  if (!flatProgram_ || w <= 0 || h <= 0) return;
  glViewport(x, y, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(flatProgram_);
  glUniform4f(uFlatColor_, color.r, color.g, color.b, 1);
  // A core profile needs some vertex array bound to draw, even though this shader reads no
  // attributes.
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
}

bool SceneRenderer::EnsureCache(int w, int h) {
  if (cacheFbo_ && w == cacheW_ && h == cacheH_) return true;
  if (!cacheFbo_) glGenFramebuffers(1, &cacheFbo_);
  if (!cacheRb_) glGenRenderbuffers(1, &cacheRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, cacheRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, cacheFbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, cacheRb_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  cacheW_ = w;
  cacheH_ = h;
  // New storage has undefined content, so the old key must not match. A key built in Draw holds at
  // least 21 floats and cannot equal an empty one.
  cacheKey_.clear();
  return true;
}

// Draws into the framebuffer, viewport and scissor the caller has set and cleared. With dice false
// only the still boxes are drawn, for the cache; with true the boxes come along too, so that the
// depth test can hide dice behind them.
void SceneRenderer::DrawItems(const CameraView& cam, const std::vector<Item>& items, const std::vector<Shadow>& shadows, bool dice) {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glUniformMatrix4fv(uViewProj_, 1, GL_FALSE, cam.viewProj.m);
  glUniform3f(uLight_, 0.35f, 1.0f, -0.55f);
  for (const Item& it : items) {
    if (it.die && !dice) continue;
    const auto& mats = it.o->Materials();
    Color body = mats.empty() ? Color{0.8f, 0.8f, 0.8f, 1} : mats[0];
    Color pipColor{0.08f, 0.08f, 0.08f, 1};
    // With two or more materials the first colours the pips and the second the body. A single one
    // is the body, with near-black pips.
    if (it.die && mats.size() >= 2) {
      body = mats[1];
      pipColor = mats[0];
    }
    int faces[6] = {0, 0, 0, 0, 0, 0};
    if (it.die) {
      auto f = DieFaces(*it.o);
      std::copy(f.begin(), f.end(), faces);
    }
    glUniformMatrix4fv(uModel_, 1, GL_FALSE, it.model.m);
    glUniform4f(uColor_, body.r, body.g, body.b, 1);
    glUniform4f(uPipColor_, pipColor.r, pipColor.g, pipColor.b, 1);
    glUniform1iv(uFaces_, 6, faces);
    glUniform1i(uMode_, it.die ? 1 : 0);
    glDrawArrays(GL_TRIANGLES, 0, 36);
  }
  if (dice && !shadows.empty()) {
    // Soft shadows of the dice on whatever box lies below them.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Shadows are tested against depth but do not write it, so overlapping ones blend instead of
    // cutting each other off.
    glDepthMask(GL_FALSE);
    glUniform1i(uMode_, 2);
    for (const Shadow& s : shadows) {
      glUniformMatrix4fv(uModel_, 1, GL_FALSE, s.model.m);
      glUniform4f(uColor_, 0, 0, 0, s.alpha);
      glDrawArrays(GL_TRIANGLES, 12, 6);  // the +y face
    }
    // glClear obeys the depth mask too; left off, it would keep the next depth clear from working.
    glDepthMask(GL_TRUE);
  }
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
}

void SceneRenderer::Draw(Screen& screen, int vx, int vy, int vw, int vh, Color background) {
  modelsDrawn_ = 0;
  if (!program_ || vw <= 0 || vh <= 0) return;
  CameraView cam = CameraFor(screen, float(vw) / float(vh));
  // Read first, because EnsureTarget and EnsureCache may bind framebuffers of their own.
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);

  std::vector<Item> items;
  screen.Root().ForEach([&](Object& o) {
    if (o.Kind() != ObjectKind::Model || o.Removed() || !o.RendererEnabled() || !o.ActiveInHierarchy()) return;
    Vec3 half, center;
    BoxOf(o, half, center);
    Vec3 s = o.Scale();
    Vec3 pos = o.WorldPosition();
    Quat rot = o.WorldRotation();
    // Read from right to left: the unit box is scaled to its half extents, shifted to the
    // collider's centre, turned, then placed in the world.
    Mat4 m = Mul(Mul(Translate(pos), RotateM(rot)), Mul(Translate(center), ScaleM({half.x * s.x, half.y * s.y, half.z * s.z})));
    items.push_back({&o, m, pos, {half.x * s.x, half.y * s.y, half.z * s.z}, IsDie(o)});
  });
  modelsDrawn_ = int(items.size());

  std::vector<Shadow> shadows;
  for (const Item& d : items) {
    if (!d.die) continue;
    float best = -1e9f;
    for (const Item& t : items) {
      if (t.die) continue;
      // Top of the box under the die (axis-aligned tables only).
      const float* m = t.model.m;
      // For an unturned box m[12..14] is the centre and m[0], m[5], m[10] the half extents: centre
      // y 0 and half height 0.5 give a top at 0.5. Of the boxes that span the die's x and z, the
      // highest one not above its origin wins, with 0.01 to absorb rounding.
      float top = m[13] + std::fabs(m[5]);
      float hx = std::fabs(m[0]), hz = std::fabs(m[10]);
      if (std::fabs(d.pos.x - m[12]) <= hx && std::fabs(d.pos.z - m[14]) <= hz && top <= d.pos.y + 0.01f && top > best) best = top;
    }
    // Still at the start value: no box lies below, so this die casts no shadow.
    if (best < -1e8f) continue;
    float height = d.pos.y - best;
    // A higher die casts a wider, fainter shadow. At height 10 the radius is 1.7 times the half
    // extent and alpha is 0.35; from height 35 on alpha stays at 0.1.
    float r = std::max(d.half.x, d.half.z) * (1.5f + 0.02f * height);
    float alpha = std::clamp(0.45f - 0.01f * height, 0.1f, 0.45f);
    // Lifted by 0.05 so that the shadow and the table top do not compete for the same depth.
    shadows.push_back({Mul(Translate({d.pos.x, best + 0.05f, d.pos.z}), ScaleM({r, 0.001f, r})), alpha});
  }

  const bool own = EnsureTarget(vw, vh) && EnsureCache(vw, vh);
  if (!own) {
    // No framebuffer of our own: everything straight into the target, every frame.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    glViewport(vx, vy, vw, vh);
    glEnable(GL_SCISSOR_TEST);
    glScissor(vx, vy, vw, vh);
    glClearColor(background.r, background.g, background.b, 1);
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    DrawItems(cam, items, shadows, true);
    return;
  }

  // The still part, redrawn only when the view, the camera or a box other than a die changes.
  std::vector<float> key{float(vw), float(vh), background.r, background.g, background.b};
  // Whatever the still picture depends on has to be in the key, or a change to it would not show.
  // Dice stay out, since a rolling die would otherwise force a redraw each frame.
  key.insert(key.end(), cam.viewProj.m, cam.viewProj.m + 16);
  for (const Item& it : items) {
    if (it.die) continue;
    key.insert(key.end(), it.model.m, it.model.m + 16);
    for (const Color& c : it.o->Materials()) key.insert(key.end(), {c.r, c.g, c.b, c.a});
    // Marks where one box's colours end, as the lists can differ in length.
    key.push_back(-1);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, vw, vh);
  glEnable(GL_SCISSOR_TEST);
  glClearColor(background.r, background.g, background.b, 1);
  if (key != cacheKey_) {
    glScissor(0, 0, vw, vh);
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    DrawItems(cam, items, shadows, false);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, cacheFbo_);
    // This blit resolves the samples into one colour per pixel. Such a resolve cannot stretch, so
    // both rectangles have the same size.
    glBlitFramebuffer(0, 0, vw, vh, 0, 0, vw, vh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    cacheKey_ = std::move(key);
    ++staticRedraws_;
  }
  // The scissor test clips blits as well, and with an unchanged key it is still on here with
  // whatever rectangle was set last.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, cacheFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(target));
  glBlitFramebuffer(0, 0, vw, vh, vx, vy, vx + vw, vy + vh, GL_COLOR_BUFFER_BIT, GL_NEAREST);

  // The rectangle the dice and their shadows cover, from the corners of their boxes.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  bool behind = false;
  // Grows the rectangle by a box's projected corners; a box is convex, so its picture lies within
  // them. Unlike in Project, y grows upwards, as scissor and blit expect. topOnly pins ly to 1
  // because only a shadow's +y face is drawn.
  auto cover = [&](const Mat4& model, bool topOnly) {
    for (int i = 0; i < 8; ++i) {
      const float lx = (i & 1) ? 1.f : -1.f, ly = topOnly ? 1.f : ((i & 2) ? 1.f : -1.f), lz = (i & 4) ? 1.f : -1.f;
      const float* m = model.m;
      Vec3 w{m[0] * lx + m[4] * ly + m[8] * lz + m[12], m[1] * lx + m[5] * ly + m[9] * lz + m[13], m[2] * lx + m[6] * ly + m[10] * lz + m[14]};
      const float* v = cam.viewProj.m;
      const float cx = v[0] * w.x + v[4] * w.y + v[8] * w.z + v[12];
      const float cy = v[1] * w.x + v[5] * w.y + v[9] * w.z + v[13];
      const float cw = v[3] * w.x + v[7] * w.y + v[11] * w.z + v[15];
      // A corner at or behind the camera has no usable projection, and one of them is enough to
      // redraw the whole view.
      if (cw <= 1e-3f) {
        behind = true;
        continue;
      }
      const float px = (cx / cw * 0.5f + 0.5f) * vw, py = (cy / cw * 0.5f + 0.5f) * vh;
      x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    }
  };
  for (const Item& it : items)
    if (it.die) cover(it.model, false);
  for (const Shadow& s : shadows) cover(s.model, true);
  int bx0 = 0, by0 = 0, bx1 = vw, by1 = vh;
  if (!behind) {
    // Rounded outwards with 2 pixels to spare: x from 100.4 to 180.2 gives 98 to 183. Without dice
    // the start values survive, bx1 ends up below bx0, and the redraw is skipped.
    bx0 = std::max(0, int(std::floor(x0)) - 2), by0 = std::max(0, int(std::floor(y0)) - 2);
    bx1 = std::min(vw, int(std::ceil(x1)) + 2), by1 = std::min(vh, int(std::ceil(y1)) + 2);
  }
  if (bx1 > bx0 && by1 > by0) {
    const int bw = bx1 - bx0, bh = by1 - by0;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    // The viewport stays full size so that the patch lines up with the cached picture; the scissor
    // alone limits the clear and the drawing to the rectangle.
    glViewport(0, 0, vw, vh);
    glEnable(GL_SCISSOR_TEST);
    glScissor(bx0, by0, bw, bh);
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    DrawItems(cam, items, shadows, true);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(target));
    glBlitFramebuffer(bx0, by0, bx1, by1, vx + bx0, vy + by0, vx + bx1, vy + by1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
}

}  // namespace hilo
