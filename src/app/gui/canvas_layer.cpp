#include "app/gui/canvas_layer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/gui/gl_batch.h"
#include "runtime/object.h"

namespace hilo {

namespace {

// FNV-1a over 8-byte words: a frame's UI is a few hundred kilobytes.
uint64_t Hash(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool SameVert(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameVec(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

bool SameTri(const CanvasFrame::Tri& a, const CanvasFrame::Tri& b) {
  return a.texture == b.texture && SameVec(a.clip, b.clip) && SameVert(a.v[0], b.v[0]) && SameVert(a.v[1], b.v[1]) &&
         SameVert(a.v[2], b.v[2]);
}

bool SameGl(const CanvasFrame::Gl& a, const CanvasFrame::Gl& b) {
  return a.scene == b.scene && SameVec(a.rect, b.rect) && SameVec(a.clip, b.clip) && std::memcmp(a.color, b.color, sizeof a.color) == 0 &&
         a.stillKey == b.stillKey && a.diceKey == b.diceKey;
}

// What a triangle can touch: its vertices' box inside its clip rectangle.
void AddTri(Damage& d, const CanvasFrame::Tri& t) {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  for (const ImDrawVert& v : t.v) {
    x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
    x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
  }
  x0 = std::max(x0 - 1, t.clip.x), y0 = std::max(y0 - 1, t.clip.y);
  x1 = std::min(x1 + 1, t.clip.z), y1 = std::min(y1 + 1, t.clip.w);
  if (x1 > x0 && y1 > y0) d.Add(x0, y0, x1, y1);
}

void AddGl(Damage& d, const CanvasFrame::Gl& g) {
  const float x0 = std::max(g.rect.x, g.clip.x), y0 = std::max(g.rect.y, g.clip.y);
  const float x1 = std::min(g.rect.x + g.rect.z, g.clip.z), y1 = std::min(g.rect.y + g.rect.w, g.clip.w);
  if (x1 > x0 && y1 > y0) d.Add(x0, y0, x1, y1);
}

}  // namespace

void Damage::Add(float ax0, float ay0, float ax1, float ay1) {
  if (ax1 <= ax0 || ay1 <= ay0) return;
  if (Empty()) {
    *this = {ax0, ay0, ax1, ay1};
    return;
  }
  x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
}

CanvasFrame CanvasFrame::Of(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas) {
  CanvasFrame f;
  f.bounds = canvas;
  for (const ImDrawCmd& cmd : dl.CmdBuffer) {
    if (cmd.UserCallback) continue;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      Tri t;
      for (int k = 0; k < 3; ++k) t.v[k] = dl.VtxBuffer[int(cmd.VtxOffset + dl.IdxBuffer[int(cmd.IdxOffset + i + k)])];
      t.clip = cmd.ClipRect;
      t.texture = cmd.TextureId;
      f.tris.push_back(t);
    }
  }
  for (const GlBatch::Work& w : batch.AllWork(dl)) {
    Gl g{};
    g.rect = w.rect;
    g.clip = w.clip;
    g.color[0] = w.color.r, g.color[1] = w.color.g, g.color[2] = w.color.b, g.color[3] = w.color.a;
    g.scene = w.screen != nullptr;
    if (w.screen) {
      const int vw = int(w.rect.z + 0.5f), vh = int(w.rect.w + 0.5f);
      const CameraView cam = CameraFor(*w.screen, w.rect.z / std::max(1.0f, w.rect.w));
      const SceneModel scene = SceneModel::Of(*w.screen);
      const std::vector<float> still = scene.StillKey(cam, vw, vh, w.color);
      g.stillKey = Hash(still.data(), still.size() * sizeof(float));
      uint64_t h = 1469598103934665603ull;
      for (const SceneItem& it : scene.items)
        if (it.die) {
          h = Hash(it.model.m, sizeof it.model.m, h);
          h = Hash(&it.body, sizeof it.body, h);
          h = Hash(it.faces.data(), sizeof(int) * 6, h);
        }
      for (const SceneShadow& s : scene.shadows) h = Hash(s.model.m, sizeof s.model.m, h);
      g.diceKey = h;
      const PixelRect d = scene.DiceRect(cam, vw, vh);  // GL's y up inside the view
      if (!d.Empty()) g.dice = {w.rect.x + d.x0, w.rect.y + (vh - d.y1), w.rect.x + d.x1, w.rect.y + (vh - d.y0)};
    }
    f.gl.push_back(g);
  }
  return f;
}

Damage DamageBetween(const CanvasFrame& a, const CanvasFrame& b) {
  Damage d;
  const Damage all{b.bounds.x, b.bounds.y, b.bounds.x + b.bounds.z, b.bounds.y + b.bounds.w};
  if (!SameVec(a.bounds, b.bounds)) return all;
  // GL work: a 3D view whose dice moved damages where they were and where they are; a fill that
  // came or went (a page shown or hidden) damages its rectangle.
  auto sameButDice = [](const CanvasFrame::Gl& x, const CanvasFrame::Gl& y) {
    return x.scene && y.scene && SameVec(x.rect, y.rect) && SameVec(x.clip, y.clip) && x.stillKey == y.stillKey;
  };
  size_t gh = 0;
  const size_t gn = std::min(a.gl.size(), b.gl.size());
  while (gh < gn && (SameGl(a.gl[gh], b.gl[gh]) || sameButDice(a.gl[gh], b.gl[gh]))) {
    if (!SameGl(a.gl[gh], b.gl[gh])) {
      d.Add(a.gl[gh].dice);
      d.Add(b.gl[gh].dice);
    }
    ++gh;
  }
  size_t gt = 0;
  while (gt < gn - gh && SameGl(a.gl[a.gl.size() - 1 - gt], b.gl[b.gl.size() - 1 - gt])) ++gt;
  for (size_t i = gh; i < a.gl.size() - gt; ++i) AddGl(d, a.gl[i]);
  for (size_t i = gh; i < b.gl.size() - gt; ++i) AddGl(d, b.gl[i]);
  // Triangles: one by one when the count holds, else around what lies between the common
  // beginning and the common end.
  if (a.tris.size() == b.tris.size()) {
    for (size_t i = 0; i < a.tris.size(); ++i)
      if (!SameTri(a.tris[i], b.tris[i])) {
        AddTri(d, a.tris[i]);
        AddTri(d, b.tris[i]);
      }
  } else {
    size_t head = 0;
    const size_t n = std::min(a.tris.size(), b.tris.size());
    while (head < n && SameTri(a.tris[head], b.tris[head])) ++head;
    size_t tail = 0;
    while (tail < n - head && SameTri(a.tris[a.tris.size() - 1 - tail], b.tris[b.tris.size() - 1 - tail])) ++tail;
    for (size_t i = head; i < a.tris.size() - tail; ++i) AddTri(d, a.tris[i]);
    for (size_t i = head; i < b.tris.size() - tail; ++i) AddTri(d, b.tris[i]);
  }
  if (d.Empty()) return d;
  // Whole pixels, inside the canvas.
  d = {std::max(all.x0, std::floor(d.x0)), std::max(all.y0, std::floor(d.y0)), std::min(all.x1, std::ceil(d.x1)),
       std::min(all.y1, std::ceil(d.y1))};
  return d;
}

void RenderDrawList(ImDrawList& dl, int fbW, int fbH, ImVec2 scale) {
  ImDrawList* lists[] = {&dl};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.TotalVtxCount = dl.VtxBuffer.Size;
  data.TotalIdxCount = dl.IdxBuffer.Size;
  data.DisplayPos = {0, 0};
  data.DisplaySize = {fbW / scale.x, fbH / scale.y};
  data.FramebufferScale = scale;
  ImGui_ImplOpenGL3_RenderDrawData(&data);
}

uint64_t Fingerprint(const ImDrawData& data) {
  uint64_t h = Hash(&data.DisplaySize, sizeof data.DisplaySize);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& dl = *data.CmdLists[i];
    h = Hash(dl.VtxBuffer.Data, size_t(dl.VtxBuffer.Size) * sizeof(ImDrawVert), h);
    h = Hash(dl.IdxBuffer.Data, size_t(dl.IdxBuffer.Size) * sizeof(ImDrawIdx), h);
    for (const ImDrawCmd& c : dl.CmdBuffer) {
      h = Hash(&c.ClipRect, sizeof c.ClipRect, h);
      h = Hash(&c.TextureId, sizeof c.TextureId, h);
      h = Hash(&c.ElemCount, sizeof c.ElemCount, h);
      h = Hash(&c.IdxOffset, sizeof c.IdxOffset, h);
    }
  }
  return h;
}

CanvasLayer::~CanvasLayer() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (color_) glDeleteRenderbuffers(1, &color_);
}

bool CanvasLayer::Ensure(int w, int h) {
  if (fbo_ && w == w_ && h == h_) return true;
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  if (!color_) glGenRenderbuffers(1, &color_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) return false;
  w_ = w;
  h_ = h;
  valid_ = false;
  return true;
}

const Damage& CanvasLayer::Prepare(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas) {
  canvas_ = canvas;
  now_ = CanvasFrame::Of(dl, batch, canvas);
  const Damage all{canvas.x, canvas.y, canvas.x + canvas.z, canvas.y + canvas.w};
  last_ = valid_ ? DamageBetween(previous_, now_) : all;
  prepared_ = true;
  static const bool debug = std::getenv("HILO_GUI_DAMAGE") != nullptr;
  if (debug && valid_) {
    size_t t = 0;
    while (t < std::min(previous_.tris.size(), now_.tris.size()) && SameTri(previous_.tris[t], now_.tris[t])) ++t;
    size_t g = 0;
    while (g < std::min(previous_.gl.size(), now_.gl.size()) && SameGl(previous_.gl[g], now_.gl[g])) ++g;
    std::fprintf(stderr, "canvas: tris %zu -> %zu (first change %zu), gl %zu -> %zu (first change %zu)\n", previous_.tris.size(),
                 now_.tris.size(), t, previous_.gl.size(), now_.gl.size(), g);
  }
  return last_;
}

bool CanvasLayer::Update(ImDrawList& dl, GlBatch& batch, int fbW, int fbH, ImVec2 scale) {
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  if (!Ensure(fbW, fbH)) return false;
  const ImVec4 canvas = canvas_;
  const Damage all{canvas.x, canvas.y, canvas.x + canvas.z, canvas.y + canvas.w};
  if (!valid_) last_ = all;
  if (prepared_ && !last_.Empty()) {
    const bool full = last_.x0 <= all.x0 && last_.y0 <= all.y0 && last_.x1 >= all.x1 && last_.y1 >= all.y1;
    ++(full ? fullRedraws_ : partialRedraws_);
    // Everything the canvas draws, clipped to the damage.
    for (ImDrawCmd& cmd : dl.CmdBuffer) {
      cmd.ClipRect.x = std::max(cmd.ClipRect.x, last_.x0), cmd.ClipRect.y = std::max(cmd.ClipRect.y, last_.y0);
      cmd.ClipRect.z = std::min(cmd.ClipRect.z, last_.x1), cmd.ClipRect.w = std::min(cmd.ClipRect.w, last_.y1);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, fbW, fbH);
    batch.Limit({last_.x0, last_.y0, last_.x1, last_.y1});
    batch.RunUnder();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    RenderDrawList(dl, fbW, fbH, scale);
    batch.NoLimit();
    valid_ = true;
  }
  if (prepared_) previous_ = std::move(now_);
  prepared_ = false;
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
  return true;
}

void CanvasLayer::UpdateAround(bool force, int fbW, int fbH, ImVec2 scale, const std::function<void()>& draw) {
  if (!fbo_ || (aroundValid_ && !force)) return;
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, fbW, fbH);
  // Cleared around the canvas only: the canvas keeps its picture.
  const int x0 = int(canvas_.x * scale.x + 0.5f), x1 = int((canvas_.x + canvas_.z) * scale.x + 0.5f);
  const int y0 = fbH - int((canvas_.y + canvas_.w) * scale.y + 0.5f), y1 = fbH - int(canvas_.y * scale.y + 0.5f);
  glEnable(GL_SCISSOR_TEST);
  glClearColor(0.13f, 0.15f, 0.23f, 1);
  const int strips[4][4] = {{0, 0, fbW, y0}, {0, y1, fbW, fbH - y1}, {0, y0, x0, y1 - y0}, {x1, y0, fbW - x1, y1 - y0}};
  for (const auto& r : strips)
    if (r[2] > 0 && r[3] > 0) {
      glScissor(r[0], r[1], r[2], r[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  glDisable(GL_SCISSOR_TEST);
  draw();
  aroundValid_ = true;
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
}

void CanvasLayer::CopyCanvas(unsigned target, int fbW, int, ImVec2 scale) const {
  (void)fbW;
  GLint h = 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  h = h_;
  const int x0 = int(canvas_.x * scale.x + 0.5f), x1 = int((canvas_.x + canvas_.z) * scale.x + 0.5f);
  const int y0 = h - int((canvas_.y + canvas_.w) * scale.y + 0.5f), y1 = h - int(canvas_.y * scale.y + 0.5f);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
}

void CanvasLayer::CopyWindow(unsigned target, int fbW, int fbH) const {
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glBlitFramebuffer(0, 0, fbW, fbH, 0, 0, fbW, fbH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
}

}  // namespace hilo
