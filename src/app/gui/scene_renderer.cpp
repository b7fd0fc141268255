/*
 * Draws a screen's 3D scene into whichever framebuffer is bound, redrawing as little as it can.
 * Init builds the shaders and one unit box that serves for boxes, dice and shadows alike. Draw
 * keeps the picture without dice in a cache framebuffer, blits it to the target, and then draws
 * again only the rectangle that the dice and shadows cover. DrawRegion does the drawing for both,
 * tile by tile through a small multisampled buffer. If those buffers cannot be made, Draw renders
 * straight into the target. A current GL context is needed throughout, including for the
 * destructor.
 */
#include "app/gui/scene_renderer.h"

// Must come before the GL headers, or glext.h leaves out the prototypes of the newer functions
// called here.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/object.h"

namespace hilo {

namespace {

// The position doubles as the corner sign, since the box spans -1..1. The face number travels as a
// float attribute and is rounded back to an integer, flat so that it is not interpolated across
// the face.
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

// One program covers all three looks, chosen by uMode. Pips are built up from groups: odd counts
// add the centre, 2 and up one diagonal, 4 and up the other, and 6 the two middle ones, so 5 is 1
// + 2 + 2. Their soft edge follows the screen derivative, which keeps it about a pixel wide at any
// distance. A shadow is solid out to a fifth of its radius and gone at the rim, so the corners of
// its square do not show.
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

// Needs no vertex data: ids 0 to 3 give (-1,-1), (1,-1), (-1,1) and (1,1), a strip that fills the
// viewport.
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

// Returns 0 on failure, a name GL never gives to a shader, after writing the log to stderr. The
// caller owns the shader otherwise.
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

SceneRenderer::SceneRenderer() = default;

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

// Call once with the context current, before Draw or Fill; both return early while their program
// is 0.
bool SceneRenderer::Init() {
  unsigned vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
  if (!vs || !fs) return false;
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // The shaders are still attached, so GL only marks them here and frees them along with the
  // program.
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
  // Adds two triangles for one face. The corners run around the square from n - a - b, and the uv
  // pairs follow the same order, so a and b also set which way the pips lie.
  auto face = [&](int id, Vec3 n, Vec3 a, Vec3 b) {  // a, b: the face's in-plane axes
    Vec3 c[4] = {n - a - b, n + a - b, n + a + b, n - a + b};
    float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int idx[6] = {0, 1, 2, 0, 2, 3};
    for (int i : idx) {
      v.insert(v.end(), {c[i].x, c[i].y, c[i].z, n.x, n.y, n.z, uv[i][0], uv[i][1], float(id)});
    }
  };
  // The ids must match the order of SceneItem::faces, because the fragment shader indexes uFaces
  // with them. DrawItems also relies on face 2 being third in the buffer.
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
  // Nine floats for each vertex: position 3, normal 3, uv 2, face 1. The offsets below follow that
  // layout.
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

bool SceneRenderer::EnsureTarget(int w, int h) {
  // One multisampled tile, whatever the view's size: a view is drawn a tile at a time.
  w = std::min(w, tile_), h = std::min(h, tile_);
  if (fbo_ && w <= fbW_ && h <= fbH_) return true;
  // The buffer only grows, and in each direction separately, so views of different shapes do not
  // make it reallocate by turns. If it holds 200x100 and 100x200 is asked for, within the tile
  // limit, it becomes 200x200.
  w = std::max(w, fbW_), h = std::max(h, fbH_);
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
    // Multisampling may be what the driver refuses, so the second attempt goes without it. The 0
    // is kept, and later calls do not try samples again.
    samples_ = 0;
  }
  return false;
}

// Overwrites the rectangle with an opaque colour: blending is off and the colour's alpha is
// ignored. The viewport stays changed afterwards.
void SceneRenderer::Fill(int x, int y, int w, int h, Color color) {
  if (!flatProgram_ || w <= 0 || h <= 0) return;
  glViewport(x, y, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(flatProgram_);
  glUniform4f(uFlatColor_, color.r, color.g, color.b, 1);
  // The flat shader reads no attributes, but a core profile refuses to draw without a vertex array
  // bound.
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
  // New storage has undefined contents. StillKey returns at least 21 numbers, so an empty key
  // cannot match it and Draw fills the cache before using it.
  cacheKey_.clear();
  return true;
}

// Draws into the bound framebuffer with the caller's viewport and scissor. Without dice, both the
// dice and their shadows are left out, which is what the cache needs.
void SceneRenderer::DrawItems(const CameraView& cam, const SceneModel& scene, bool dice) {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  // Both sides of a triangle are drawn, so the winding of the box's corners does not matter.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glUniformMatrix4fv(uViewProj_, 1, GL_FALSE, cam.viewProj.m);
  glUniform3f(uLight_, 0.35f, 1.0f, -0.55f);
  for (const SceneItem& it : scene.items) {
    if (it.die && !dice) continue;
    glUniformMatrix4fv(uModel_, 1, GL_FALSE, it.model.m);
    glUniform4f(uColor_, it.body.r, it.body.g, it.body.b, 1);
    glUniform4f(uPipColor_, it.pips.r, it.pips.g, it.pips.b, 1);
    glUniform1iv(uFaces_, 6, it.faces.data());
    glUniform1i(uMode_, it.die ? 1 : 0);
    glDrawArrays(GL_TRIANGLES, 0, 36);
  }
  // Shadows come last because they blend with what is already there. They are still depth tested,
  // so a die or box in front hides them, but they write no depth, so one shadow cannot cut into
  // another.
  if (dice && !scene.shadows.empty()) {
    // Soft shadows of the dice on whatever box lies below them.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glUniform1i(uMode_, 2);
    for (const SceneShadow& s : scene.shadows) {
      glUniformMatrix4fv(uModel_, 1, GL_FALSE, s.model.m);
      glUniform4f(uColor_, 0, 0, 0, s.alpha);
      // Faces 0 and 1 take the vertices 0 to 11, so the third face starts at 12.
      glDrawArrays(GL_TRIANGLES, 12, 6);  // the +y face
    }
    glDepthMask(GL_TRUE);
  }
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
}

// The view and the clip are in the target's pixels from its bottom left, and the clip is x, y,
// width, height; null means no clip.
void SceneRenderer::Draw(Screen& screen, int vx, int vy, int vw, int vh, Color background, const int* clip) {
  modelsDrawn_ = 0;
  if (!program_ || vw <= 0 || vh <= 0) return;
  const CameraView cam = CameraFor(screen, float(vw) / float(vh));
  GLint target = 0;
  // Read before EnsureTarget and EnsureCache, which may bind framebuffers of their own.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  const SceneModel scene = SceneModel::Of(screen);
  modelsDrawn_ = int(scene.items.size());

  const bool own = EnsureTarget(vw, vh) && EnsureCache(vw, vh);
  if (!own) {
    // No framebuffer of our own: everything straight into the target, every frame.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    glViewport(vx, vy, vw, vh);
    glEnable(GL_SCISSOR_TEST);
    if (clip) {
      // glClear ignores the viewport, so the scissor must hold both the view and the clip. Where
      // they do not meet, the size is held at 0, since glScissor rejects negative sizes and would
      // keep the previous box.
      const int x0 = std::max(vx, clip[0]), y0 = std::max(vy, clip[1]);
      const int x1 = std::min(vx + vw, clip[0] + clip[2]), y1 = std::min(vy + vh, clip[1] + clip[3]);
      glScissor(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    } else {
      glScissor(vx, vy, vw, vh);
    }
    glClearColor(background.r, background.g, background.b, 1);
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    DrawItems(cam, scene, true);
    glDisable(GL_SCISSOR_TEST);
    return;
  }

  // The still part, redrawn only when the view, the camera or a box other than a die changes.
  std::vector<float> key = scene.StillKey(cam, vw, vh, background);
  if (key != cacheKey_) {
    // Drawn whole and without the clip, because later frames may show other parts of the same
    // cache. The key is stored only afterwards.
    DrawRegion(cam, scene, false, {0, 0, vw, vh}, vw, vh, background, cacheFbo_, 0, 0, nullptr);
    cacheKey_ = std::move(key);
    ++staticRedraws_;
  }
  // Blits into the target honour the scissor: the clip keeps them inside it.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, cacheFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(target));
  if (clip) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip[0], clip[1], clip[2], clip[3]);
  }
  glBlitFramebuffer(0, 0, vw, vh, vx, vy, vx + vw, vy + vh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glDisable(GL_SCISSOR_TEST);

  // The dice, and what lies under them, where the clip lets them show.
  PixelRect d = scene.DiceRect(cam, vw, vh);
  if (clip) {
    // Moves the clip into view coordinates first: with vx 75, a clip starting at 100 starts at 25
    // in the view.
    d.x0 = std::max(d.x0, clip[0] - vx), d.y0 = std::max(d.y0, clip[1] - vy);
    d.x1 = std::min(d.x1, clip[0] + clip[2] - vx), d.y1 = std::min(d.y1, clip[1] + clip[3] - vy);
  }
  // The boxes are drawn again along with the dice. The cache keeps colour but no depth, so it
  // could not tell which parts of a die a box hides.
  if (!d.Empty()) DrawRegion(cam, scene, true, d, vw, vh, background, GLuint(target), vx, vy, clip);
  // DrawRegion and the blit leave separate read and draw bindings behind; this points both at the
  // caller's target again.
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
}

// r is in view pixels, and dx, dy place the view's corner in dst. The buffer must exist already,
// as its size is the tile step. With 256 wide tiles and r from 300 to 600, the columns start at
// 256 and 512 and cover 300..512 and 512..600.
void SceneRenderer::DrawRegion(const CameraView& cam, const SceneModel& scene, bool dice, PixelRect r, int vw, int vh, Color background,
                               unsigned dst, int dx, int dy, const int* clip) {
  // The tiles lie on a grid fixed to the view's corner, whatever part of the view is drawn: a
  // pixel is always drawn with the view at the same place in the buffer. The rasteriser's
  // rounding and the 2x2 blocks its derivatives (the pips' soft edges) come from depend on that
  // place, so the rectangle around the dice, drawn again over the cached picture or cut by a
  // clip, has the very pixels of the view drawn whole. The first tile is the picture a buffer
  // the size of the view takes; in the others an edge may take a sample more or less.
  for (int ty = r.y0 / fbH_ * fbH_; ty < r.y1; ty += fbH_)
    for (int tx = r.x0 / fbW_ * fbW_; tx < r.x1; tx += fbW_) {
      const int x0 = std::max(r.x0, tx), y0 = std::max(r.y0, ty);
      const int x1 = std::min(r.x1, tx + fbW_), y1 = std::min(r.y1, ty + fbH_);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      // The viewport keeps the full view's size and is only shifted, so the projection is the same
      // in each tile. The parts outside the buffer are cut off.
      glViewport(-tx, -ty, vw, vh);
      glEnable(GL_SCISSOR_TEST);
      // Limits both the clear and the drawing to the part that is copied out below, which saves
      // shading pixels nobody will see.
      glScissor(x0 - tx, y0 - ty, x1 - x0, y1 - y0);
      glClearColor(background.r, background.g, background.b, 1);
      glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
      DrawItems(cam, scene, dice);
      glDisable(GL_SCISSOR_TEST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
      if (clip) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(clip[0], clip[1], clip[2], clip[3]);
      }
      // This blit also resolves the samples, which requires both rectangles to have the same size.
      // The clip's scissor is set only now, as it is in the target's coordinates and not the
      // tile's.
      glBlitFramebuffer(x0 - tx, y0 - ty, x1 - tx, y1 - ty, dx + x0, dy + y0, dx + x1, dy + y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glDisable(GL_SCISSOR_TEST);
    }
}

}  // namespace hilo
