/*
 * Keeps the phone canvas as a picture in its own framebuffer and redraws just the rectangles that
 * changed. Prepare reduces the frame's drawing to hashes and boxes in a CanvasFrame and compares
 * it with the previous one; Update draws the resulting damage into the picture; Compose copies the
 * picture into the target and draws the rest of the UI around it. They rely on that order, because
 * the later calls use the canvas rectangle and damage list left by the earlier ones. Both the
 * canvas and the surrounding UI are compared with the same DamageBetween.
 */
#include "app/gui/canvas_layer.h"

// Must come before the GL headers, or glext.h leaves out the prototypes of the framebuffer
// functions used below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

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
    // Copied instead of read through a cast pointer, since the data need not be aligned to 8
    // bytes.
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  // The last up to seven bytes go in one at a time. Passing an earlier result as h chains several
  // pieces into one hash.
  for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool SameVec(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The hash covers vertices, clip and texture; the box is compared too, as a cheap extra guard
// against equal hashes.
bool SameTri(const CanvasFrame::Seen& a, const CanvasFrame::Seen& b) {
  return a.hash == b.hash && a.box.x0 == b.box.x0 && a.box.y0 == b.box.y0 && a.box.x1 == b.box.x1 && a.box.y1 == b.box.y1;
}

bool SameGl(const CanvasFrame::Gl& a, const CanvasFrame::Gl& b) {
  return a.scene == b.scene && SameVec(a.rect, b.rect) && SameVec(a.clip, b.clip) && std::memcmp(a.color, b.color, sizeof a.color) == 0 &&
         a.stillKey == b.stillKey && a.diceKey == b.diceKey;
}

void AddTri(Damage& d, const CanvasFrame::Seen& t) { d.Add(t.box); }

// The two rectangles are laid out differently: rect is x, y, width, height, while clip holds two
// corners. A rect of (10, 10, 100, 50) in a clip of (0, 0, 60, 40) adds the corners (10, 10) to
// (60, 40); one wholly outside its clip adds nothing.
void AddGl(Damage& d, const CanvasFrame::Gl& g) {
  const float x0 = std::max(g.rect.x, g.clip.x), y0 = std::max(g.rect.y, g.clip.y);
  const float x1 = std::min(g.rect.x + g.rect.z, g.clip.z), y1 = std::min(g.rect.y + g.rect.w, g.clip.w);
  if (x1 > x0 && y1 > y0) d.Add(x0, y0, x1, y1);
}

}  // namespace

// Grows this rectangle to enclose the given one. An input without area is ignored, and the first
// real one is taken as it is, so the corners of an empty rectangle never stretch the result.
void Damage::Add(float ax0, float ay0, float ax1, float ay1) {
  if (ax1 <= ax0 || ay1 <= ay0) return;
  if (Empty()) {
    *this = {ax0, ay0, ax1, ay1};
    return;
  }
  x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
}

namespace {

Damage Union(const Damage& a, const Damage& b) {
  Damage u = a;
  u.Add(b);
  return u;
}

}  // namespace

// Keeps a short list of rectangles, each of which costs one redraw pass. Two become one when their
// union is at most kPassArea larger than their areas together: 10 by 10 squares with a gap of 5
// between them have a union of 250 against 200, so they join if kPassArea is at least 50.
void DamageList::Add(const Damage& in) {
  if (in.Empty()) return;
  Damage d = in;
  // Merged with every rectangle it overlaps or lies close to, until none is left.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects_.size(); ++i) {
      const Damage u = Union(rects_[i], d);
      if (u.Area() <= rects_[i].Area() + d.Area() + kPassArea) {
        // The merged rectangle is larger and may now reach ones already passed over, so the search
        // starts again. Each merge removes an entry, which ends the loop.
        d = u;
        rects_.erase(rects_.begin() + long(i));
        merged = true;
        break;
      }
    }
  }
  rects_.push_back(d);
  while (rects_.size() > kMaxRects) {
    // Too many passes: the two whose union grows least become one.
    size_t bi = 0, bj = 1;
    float best = FLT_MAX;
    for (size_t i = 0; i < rects_.size(); ++i)
      for (size_t j = i + 1; j < rects_.size(); ++j) {
        const float grow = Union(rects_[i], rects_[j]).Area() - rects_[i].Area() - rects_[j].Area();
        if (grow < best) best = grow, bi = i, bj = j;
      }
    const Damage u = Union(rects_[bi], rects_[bj]);
    // The later index goes first; erasing bi before it would move the entry at bj.
    rects_.erase(rects_.begin() + long(bj));
    rects_.erase(rects_.begin() + long(bi));
    // Two entries are gone and one comes back, so the list shrinks by at least one each time
    // round.
    Add(u);
  }
}

// Encloses all rectangles, including undamaged space between them.
Damage DamageList::Bounds() const {
  Damage b;
  for (const Damage& d : rects_) b.Add(d);
  return b;
}

// Where rectangles overlap, the shared part counts once for each, just as it is drawn once in each
// pass.
float DamageList::Area() const {
  float a = 0;
  for (const Damage& d : rects_) a += d.Area();
  return a;
}

// Rounds outwards to whole units before cutting, so a partly touched pixel is included: 10.3 to
// 20.2 becomes 10 to 21. The results are added afresh, because rounded rectangles may now be close
// enough to merge and those outside have no area left.
void DamageList::ClipTo(const Damage& all) {
  std::vector<Damage> in;
  in.swap(rects_);
  for (const Damage& d : in)
    Add({std::max(all.x0, std::floor(d.x0)), std::max(all.y0, std::floor(d.y0)), std::min(all.x1, std::ceil(d.x1)),
         std::min(all.y1, std::ceil(d.y1))});
}

namespace {

// The list's triangles into `f`, its room made at once (growing by doubling kept up to twice
// the frame's triangles, and both copies while it moved).
void FlattenTris(const ImDrawList& dl, CanvasFrame& f) {
  // Starts from what the frame already holds, as OfUi flattens several lists into one frame.
  size_t n = f.tris.size();
  for (const ImDrawCmd& cmd : dl.CmdBuffer)
    if (!cmd.UserCallback) n += cmd.ElemCount / 3;
  f.tris.reserve(n);
  for (const ImDrawCmd& cmd : dl.CmdBuffer) {
    // A callback command carries no triangles to compare.
    if (cmd.UserCallback) continue;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      CanvasFrame::Tri t;
      // Indices count from the command's own vertex offset, not from the start of the vertex
      // buffer.
      for (int k = 0; k < 3; ++k) t.v[k] = dl.VtxBuffer[int(cmd.VtxOffset + dl.IdxBuffer[int(cmd.IdxOffset + i + k)])];
      t.clip = cmd.ClipRect;
      t.texture = cmd.TextureId;
      f.Add(t);
    }
  }
}

// Hashes the triangles' hashes in drawing order over [first, end), so the same triangles in
// another order give another value.
uint64_t HashTris(const std::vector<CanvasFrame::Seen>& tris, size_t first, size_t end) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = first; i < end; ++i) h = Hash(&tris[i].hash, sizeof tris[i].hash, h);
  return h;
}

// Triangles one by one when the count holds, else around what lies between the common
// beginning and the common end.
void DiffSequence(const std::vector<CanvasFrame::Seen>& a, const std::vector<CanvasFrame::Seen>& b, DamageList& out) {
  Damage d;
  // With equal counts the triangles are paired by position, and each changed pair damages its old
  // and new place together.
  if (a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (!SameTri(a[i], b[i])) {
        Damage t;
        AddTri(t, a[i]);
        AddTri(t, b[i]);
        out.Add(t);
      }
    return;
  }
  size_t head = 0;
  const size_t n = std::min(a.size(), b.size());
  while (head < n && SameTri(a[head], b[head])) ++head;
  // The tail may not run into the head in the shorter list. From A B C to A X B C the head is 1
  // and the tail 2, which leaves nothing of the old list and just X of the new one.
  size_t tail = 0;
  while (tail < n - head && SameTri(a[a.size() - 1 - tail], b[b.size() - 1 - tail])) ++tail;
  for (size_t i = head; i < a.size() - tail; ++i) AddTri(d, a[i]);
  for (size_t i = head; i < b.size() - tail; ++i) AddTri(d, b[i]);
  out.Add(d);
}

// Segment by segment: one whose triangles changed damages where it was and where it is; one that
// came or went, where it is or was; one drawn in another order against the others, both.
void DiffSegments(const CanvasFrame& a, const CanvasFrame& b, DamageList& out) {
  std::unordered_map<uint64_t, size_t> before;
  before.reserve(a.segments.size());
  // emplace keeps the first index if a key should occur twice; the other one stays unmatched and
  // is damaged as gone.
  for (size_t i = 0; i < a.segments.size(); ++i) before.emplace(a.segments[i].key, i);
  std::vector<char> matched(a.segments.size(), 0);
  size_t lastBefore = 0;
  bool any = false;
  for (const CanvasFrame::Segment& s : b.segments) {
    auto it = before.find(s.key);
    if (it == before.end() || matched[it->second]) {
      out.Add(s.rect);
      continue;
    }
    const size_t i = it->second;
    const CanvasFrame::Segment& o = a.segments[i];
    matched[i] = 1;
    // A segment counts as reordered when it lay before one already passed in order. From A B C to
    // A C B, C moves lastBefore to 2, then B with index 1 is reordered. Redrawing B's rectangles
    // repaints all that lies there in the new order, so C needs no damage of its own.
    const bool reordered = any && i < lastBefore;
    if (reordered || o.hash != s.hash || o.count != s.count) {
      out.Add(o.rect);
      out.Add(s.rect);
    }
    // A reordered segment does not move the mark, or the ones after it would be judged against the
    // wrong place.
    if (!reordered) lastBefore = i, any = true;
  }
  for (size_t i = 0; i < a.segments.size(); ++i)
    if (!matched[i]) out.Add(a.segments[i].rect);
}

}  // namespace

// Stores a hash and a box, not the vertices, which is all a comparison needs. The texture enters
// by its id, not by its pixels.
void CanvasFrame::Add(const Tri& t) {
  // What it can touch: its vertices' box inside its clip rectangle.
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  for (const ImDrawVert& v : t.v) {
    x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
    x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
  }
  Seen s;
  // One unit of margin on each side takes in pixels at the triangle's edges; the clip then bounds
  // it. A triangle outside its clip gets a box without area, which adds no damage.
  s.box = {std::max(x0 - 1, t.clip.x), std::max(y0 - 1, t.clip.y), std::min(x1 + 1, t.clip.z), std::min(y1 + 1, t.clip.w)};
  // Field by field: the struct has padding.
  s.hash = Hash(t.v, sizeof t.v);
  s.hash = Hash(&t.clip, sizeof t.clip, s.hash);
  s.hash = Hash(&t.texture, sizeof t.texture, s.hash);
  tris.push_back(s);
}

// Each mark is a key and the index of its first triangle. Segments let a moved or inserted object
// be matched by key, where a plain sequence would see every later triangle shifted.
CanvasFrame CanvasFrame::Of(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas, const Marks& marks) {
  CanvasFrame f;
  f.bounds = canvas;
  FlattenTris(dl, f);
  if (!marks.empty()) {
    // Each mark's triangles run to the next mark; a key seen again in a frame gets another key.
    std::unordered_map<uint64_t, int> seen;
    for (size_t m = 0; m < marks.size(); ++m) {
      // Mark positions are held within the triangles really collected, so a mark past the end
      // yields an empty range and is skipped.
      const size_t first = std::min(marks[m].second, f.tris.size());
      const size_t end = m + 1 < marks.size() ? std::min(marks[m + 1].second, f.tris.size()) : f.tris.size();
      if (end <= first) continue;
      uint64_t key = marks[m].first;
      // The first use keeps its key and the next ones hash in their number, so repeated keys match
      // between frames by order of appearance.
      if (int n = seen[key]++; n > 0) key = Hash(&n, sizeof n, key);
      Segment s{key, first, end - first, HashTris(f.tris, first, end), {}};
      for (size_t i = first; i < end; ++i) AddTri(s.rect, f.tris[i]);
      f.segments.push_back(s);
    }
    // Without any segment the list stays empty, and DamageBetween falls back to comparing
    // triangles in sequence.
    if (!f.segments.empty() && f.segments.front().first > 0) {
      // What was drawn before the first mark is a segment of its own.
      const size_t n = f.segments.front().first;
      Segment s{0, 0, n, HashTris(f.tris, 0, n), {}};
      for (size_t i = 0; i < n; ++i) AddTri(s.rect, f.tris[i]);
      f.segments.insert(f.segments.begin(), s);
    }
  }
  for (const GlBatch::Work& w : batch.AllWork(dl)) {
    Gl g{};
    // Zeroed, so a plain fill has no scene keys and an empty dice rectangle.
    g.rect = w.rect;
    g.clip = w.clip;
    g.color[0] = w.color.r, g.color[1] = w.color.g, g.color[2] = w.color.b, g.color[3] = w.color.a;
    g.scene = w.screen != nullptr;
    if (w.screen) {
      const int vw = int(w.rect.z + 0.5f), vh = int(w.rect.w + 0.5f);
      // The height is held to at least 1, which keeps the aspect ratio finite for a view without
      // height.
      const CameraView cam = CameraFor(*w.screen, w.rect.z / std::max(1.0f, w.rect.w));
      const SceneModel scene = SceneModel::Of(*w.screen);
      const std::vector<float> still = scene.StillKey(cam, vw, vh, w.color);
      // The still part of the scene and the dice get separate keys, so a rolling die can be told
      // from a change that needs the whole view redrawn.
      g.stillKey = Hash(still.data(), still.size() * sizeof(float));
      uint64_t h = 1469598103934665603ull;
      for (const SceneItem& it : scene.items)
        if (it.die) {
          h = Hash(it.model.m, sizeof it.model.m, h);
          h = Hash(&it.body, sizeof it.body, h);
          h = Hash(it.faces.data(), sizeof(int) * 6, h);
        }
      // The shadows belong to the dice key, since they change as the dice move.
      for (const SceneShadow& s : scene.shadows) h = Hash(s.model.m, sizeof s.model.m, h);
      g.diceKey = h;
      const PixelRect d = scene.DiceRect(cam, vw, vh);  // GL's y up inside the view
      // Flips the box to the window's y down: in a view at y = 100 with height 200, GL rows 20 to
      // 50 become 250 to 280.
      if (!d.Empty()) g.dice = {w.rect.x + d.x0, w.rect.y + (vh - d.y1), w.rect.x + d.x1, w.rect.y + (vh - d.y0)};
    }
    f.gl.push_back(g);
  }
  return f;
}

// The UI has neither marks nor GL work here, so two such frames are compared triangle by triangle.
CanvasFrame CanvasFrame::OfUi(const ImDrawData& data) {
  CanvasFrame f;
  f.bounds = {data.DisplayPos.x, data.DisplayPos.y, data.DisplaySize.x, data.DisplaySize.y};
  f.tris.reserve(size_t(data.TotalIdxCount / 3));
  for (int i = 0; i < data.CmdListsCount; ++i) FlattenTris(*data.CmdLists[i], f);
  return f;
}

// The pixels a rectangle touches, whole.
Damage Pixels(ImVec4 r) { return {std::floor(r.x), std::floor(r.y), std::ceil(r.x + r.z), std::ceil(r.y + r.w)}; }

DamageList DamageBetween(const CanvasFrame& a, const CanvasFrame& b) {
  DamageList out;
  const Damage all = Pixels(b.bounds);
  // With another position or size nothing of the old picture can be reused, so the new canvas is
  // damaged whole.
  if (!SameVec(a.bounds, b.bounds)) {
    out.Add(all);
    return out;
  }
  // GL work: a 3D view whose dice moved damages where they were and where they are; a fill that
  // came or went (a page shown or hidden) damages its rectangle.
  auto sameButDice = [](const CanvasFrame::Gl& x, const CanvasFrame::Gl& y) {
    return x.scene && y.scene && SameVec(x.rect, y.rect) && SameVec(x.clip, y.clip) && x.stillKey == y.stillKey;
  };
  size_t gh = 0;
  const size_t gn = std::min(a.gl.size(), b.gl.size());
  // The common beginning also accepts views that differ in their dice alone; those damage the dice
  // boxes and the walk goes on.
  while (gh < gn && (SameGl(a.gl[gh], b.gl[gh]) || sameButDice(a.gl[gh], b.gl[gh]))) {
    if (!SameGl(a.gl[gh], b.gl[gh])) {
      out.Add(a.gl[gh].dice);
      out.Add(b.gl[gh].dice);
    }
    ++gh;
  }
  size_t gt = 0;
  while (gt < gn - gh && SameGl(a.gl[a.gl.size() - 1 - gt], b.gl[b.gl.size() - 1 - gt])) ++gt;
  // What lies between the common beginning and end is damaged at its full visible rectangle, in
  // the old frame and the new.
  for (size_t i = gh; i < a.gl.size() - gt; ++i) {
    Damage d;
    AddGl(d, a.gl[i]);
    out.Add(d);
  }
  for (size_t i = gh; i < b.gl.size() - gt; ++i) {
    Damage d;
    AddGl(d, b.gl[i]);
    out.Add(d);
  }
  // Segments are compared when both frames have them; otherwise the triangles are compared as one
  // sequence.
  if (!a.segments.empty() && !b.segments.empty()) DiffSegments(a, b, out);
  else DiffSequence(a.tris, b.tris, out);
  out.ClipTo(all);
  return out;
}

// Wraps a single list as a full set of draw data for the ImGui backend. The display size is in
// window units: 1600 framebuffer pixels at scale 2 give 800, so the list's coordinates cover the
// whole framebuffer.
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

// Hashes the drawing in order into one number, so a caller can tell whether the UI changed without
// keeping a copy of it.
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

// Deleting GL objects needs their context to be current, so the layer has to go before the context
// does.
CanvasLayer::~CanvasLayer() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (color_) glDeleteRenderbuffers(1, &color_);
}

// Makes the framebuffer fit the given pixel size and does nothing when it already does. New
// storage has no defined content, so the old picture is given up: valid_ makes Update redraw the
// canvas and aroundValid_ makes Compose redraw the window.
bool CanvasLayer::Ensure(int w, int h) {
  if (fbo_ && w == w_ && h == h_) return true;
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  if (!color_) glGenRenderbuffers(1, &color_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (ok) {
    // The canvas's edge pixels are partly drawn: what lies under them is the window's colour.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.13f, 0.15f, 0.23f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) return false;
  w_ = w;
  h_ = h;
  valid_ = aroundValid_ = false;
  return true;
}

// Draws nothing: it records this frame and works out the damage for Update. Without a valid
// picture to compare against, the whole canvas is damaged.
const DamageList& CanvasLayer::Prepare(const ImDrawList& dl, const GlBatch& batch, ImVec4 canvas, const CanvasFrame::Marks& marks) {
  canvas_ = canvas;
  now_ = CanvasFrame::Of(dl, batch, canvas, marks);
  last_.Clear();
  if (valid_) last_ = DamageBetween(previous_, now_);
  else last_.Add(Pixels(canvas));
  prepared_ = true;
  // The environment variable is read once, at the first call.
  static const bool debug = std::getenv("HILO_GUI_DAMAGE") != nullptr;
  if (debug && valid_) {
    size_t t = 0;
    while (t < std::min(previous_.tris.size(), now_.tris.size()) && SameTri(previous_.tris[t], now_.tris[t])) ++t;
    size_t g = 0;
    while (g < std::min(previous_.gl.size(), now_.gl.size()) && SameGl(previous_.gl[g], now_.gl[g])) ++g;
    std::fprintf(stderr, "canvas: tris %zu -> %zu (first change %zu), gl %zu -> %zu (first change %zu), %zu rects, %.0f px\n",
                 previous_.tris.size(), now_.tris.size(), t, previous_.gl.size(), now_.gl.size(), g, last_.Rects().size(), last_.Area());
  }
  return last_;
}

namespace {

// Each command's clip rectangle inside `r`; the commands' own rectangles are kept in `saved`.
void ClipCommands(ImDrawList& dl, const std::vector<ImVec4>& saved, const Damage& r) {
  // Starts from the saved rectangles, so one pass does not narrow the next. A command outside r
  // ends up with an inverted clip, which the ImGui backend skips.
  for (int i = 0; i < dl.CmdBuffer.Size; ++i) {
    ImDrawCmd& cmd = dl.CmdBuffer[i];
    const ImVec4& c = saved[size_t(i)];
    cmd.ClipRect = {std::max(c.x, r.x0), std::max(c.y, r.y0), std::min(c.z, r.x1), std::min(c.w, r.y1)};
  }
}

std::vector<ImVec4> ClipsOf(const ImDrawList& dl) {
  std::vector<ImVec4> out;
  out.reserve(size_t(dl.CmdBuffer.Size));
  for (const ImDrawCmd& cmd : dl.CmdBuffer) out.push_back(cmd.ClipRect);
  return out;
}

// The list must still have the commands it had when the clips were saved, since they are matched
// by index.
void RestoreClips(ImDrawList& dl, const std::vector<ImVec4>& saved) {
  for (int i = 0; i < dl.CmdBuffer.Size; ++i) dl.CmdBuffer[i].ClipRect = saved[size_t(i)];
}

// A window rectangle in GL pixels (x, y, w, h; y up).
void ToGl(const Damage& d, int fbH, ImVec2 scale, int out[4]) {
  // Rounds the edges instead of the size, so neighbouring rectangles meet without a gap. With
  // height 800 and scale 2, corners (10, 20) and (30, 50) become x 20, y 700, width 40, height 60.
  const int x0 = int(d.x0 * scale.x + 0.5f), x1 = int(d.x1 * scale.x + 0.5f);
  const int y0 = fbH - int(d.y1 * scale.y + 0.5f), y1 = fbH - int(d.y0 * scale.y + 0.5f);
  out[0] = x0, out[1] = y0, out[2] = x1 - x0, out[3] = y1 - y0;
}

}  // namespace

// Brings the stored picture up to date with the frame Prepare recorded. False means no framebuffer
// could be made and nothing was drawn.
bool CanvasLayer::Update(ImDrawList& dl, GlBatch& batch, int fbW, int fbH, ImVec2 scale) {
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  const Damage all = Pixels(canvas_);
  // The picture shares the window's lower-left origin and reaches only as far right and up as
  // the canvas: the panel beside it and the margin above hold nothing of it (half the window).
  const int layerW = std::clamp(int(std::ceil(all.x1 * scale.x)) + 1, 1, fbW);
  // GL counts rows from the bottom, so the height runs from the window's bottom to the canvas's
  // top: 800 rows with the canvas starting at 100 need 701, the one extra being a margin.
  const int layerH = std::clamp(fbH - int(std::floor(all.y0 * scale.y)) + 1, 1, fbH);
  if (!Ensure(layerW, layerH)) return false;
  // Ensure may just have replaced the storage; damage worked out against the lost picture would
  // leave the rest blank, so the whole canvas takes its place.
  if (!valid_) {
    last_.Clear();
    last_.Add(all);
  }
  if (prepared_ && !last_.Empty()) {
    const Damage b = last_.Bounds();
    const bool full = b.x0 <= all.x0 && b.y0 <= all.y0 && b.x1 >= all.x1 && b.y1 >= all.y1 && last_.Rects().size() == 1;
    ++(full ? fullRedraws_ : partialRedraws_);
    // Everything the canvas draws, clipped to each damaged rectangle in turn.
    const std::vector<ImVec4> saved = ClipsOf(dl);
    // The canvas's edge pixels are partly covered by its drawing, which blends: they are
    // cleared first, or each redraw would blend over the last.
    const Damage inner{std::ceil(canvas_.x), std::ceil(canvas_.y), std::floor(canvas_.x + canvas_.z), std::floor(canvas_.y + canvas_.w)};
    // The strips lie between the whole pixels the canvas touches and those it fills. With its left
    // edge at 10.4 the left strip runs from 10 to 11; an edge on a whole pixel gives an empty
    // strip.
    const Damage edges[4] = {{all.x0, all.y0, all.x1, inner.y0},
                             {all.x0, inner.y1, all.x1, all.y1},
                             {all.x0, all.y0, inner.x0, all.y1},
                             {inner.x1, all.y0, all.x1, all.y1}};
    for (const Damage& r : last_.Rects()) {
      ClipCommands(dl, saved, r);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      // The viewport is the window's size although the storage is smaller, so window coordinates
      // fit unchanged and whatever falls beyond the storage is dropped.
      glViewport(0, 0, fbW, fbH);
      glEnable(GL_SCISSOR_TEST);
      glClearColor(0.13f, 0.15f, 0.23f, 1);
      for (const Damage& e : edges) {
        const Damage cut{std::max(e.x0, r.x0), std::max(e.y0, r.y0), std::min(e.x1, r.x1), std::min(e.y1, r.y1)};
        int g[4];
        ToGl(cut, fbH, scale, g);
        if (cut.Empty() || g[2] <= 0 || g[3] <= 0) continue;
        glScissor(g[0], g[1], g[2], g[3]);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glDisable(GL_SCISSOR_TEST);
      // The GL work lies beneath the draw list, so it runs first, held to the same rectangle.
      batch.Limit({r.x0, r.y0, r.x1, r.y1});
      batch.RunUnder();
      glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      RenderDrawList(dl, fbW, fbH, scale);
    }
    // The caller's list gets its own clips back, and the batch loses its limit, so neither carries
    // this pass into later drawing.
    RestoreClips(dl, saved);
    batch.NoLimit();
    valid_ = true;
  }
  // Becomes the basis of the next comparison, also when nothing was damaged.
  if (prepared_) previous_ = std::move(now_);
  prepared_ = false;
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
  return true;
}

// Brings the target up to date and returns the window rectangles it redrew. The rest is not
// touched, so the target must still hold the last composed image unless whole is set. The shift
// moves the shown canvas sideways without redrawing the stored picture.
const DamageList& CanvasLayer::Compose(unsigned target, bool whole, bool uiChanged, int shift, ImDrawData& ui, int fbW, int fbH,
                                       ImVec2 scale, const std::function<void(const int* glRect)>& fill) {
  composed_.Clear();
  if (!fbo_) return composed_;
  const Damage window{0, 0, fbW / scale.x, fbH / scale.y};
  // Every pixel the canvas touches comes from the layer, edges included.
  const Damage drawn = Pixels(canvas_);
  const float dx = float(shift);
  const Damage c{drawn.x0 + dx, drawn.y0, drawn.x1 + dx, drawn.y1};  // where the canvas is shown
  if (whole || !aroundValid_ || !SameVec(aroundCanvas_, canvas_)) {
    composed_.Add(window);
    // Recorded even though everything is redrawn, because the next call compares the UI with it.
    aroundShown_ = CanvasFrame::OfUi(ui);
  } else {
    // Layer damage is in canvas coordinates and moves along with the shown canvas.
    for (const Damage& d : last_.Rects()) composed_.Add({d.x0 + dx, d.y0, d.x1 + dx, d.y1});
    if (shift != shownShift_) {
      // Shaken: where the canvas was shown and where it is now.
      composed_.Add({drawn.x0 + float(std::min(shift, shownShift_)), drawn.y0, drawn.x1 + float(std::max(shift, shownShift_)), drawn.y1});
    }
    if (uiChanged) {
      // When the caller reports no UI change the earlier record stays valid and the comparison is
      // spared.
      CanvasFrame now = CanvasFrame::OfUi(ui);
      composed_.Add(DamageBetween(aroundShown_, now));
      aroundShown_ = std::move(now);
    }
    composed_.ClipTo(window);
  }
  aroundCanvas_ = canvas_;
  shownShift_ = shift;
  aroundValid_ = true;
  // Above, below, left and right of the shown canvas: together they cover the window around it
  // without overlapping.
  const Damage strips[4] = {{window.x0, window.y0, window.x1, c.y0},
                            {window.x0, c.y1, window.x1, window.y1},
                            {window.x0, c.y0, c.x0, c.y1},
                            {c.x1, c.y0, window.x1, c.y1}};
  auto cut = [](const Damage& a, const Damage& b) {
    return Damage{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  };
  std::vector<std::vector<ImVec4>> saved;
  for (int i = 0; i < ui.CmdListsCount; ++i) saved.push_back(ClipsOf(*ui.CmdLists[i]));
  glClearColor(0.13f, 0.15f, 0.23f, 1);
  for (const Damage& r : composed_.Rects()) {
    // The canvas from the layer, what is around it cleared, then the UI over both.
    int g[4];
    if (const Damage in = cut(r, c); !in.Empty()) {
      ToGl(in, fbH, scale, g);
      const int sx = int(dx * scale.x + 0.5f);
      // The scissor test also applies to blits and would cut the copy.
      glDisable(GL_SCISSOR_TEST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
      if (g[2] > 0 && g[3] > 0)
        glBlitFramebuffer(g[0] - sx, g[1], g[0] - sx + g[2], g[1] + g[3], g[0], g[1], g[0] + g[2], g[1] + g[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, fbW, fbH);
    glEnable(GL_SCISSOR_TEST);
    for (const Damage& s : strips) {
      const Damage out = cut(s, r);
      if (out.Empty()) continue;
      ToGl(out, fbH, scale, g);
      if (g[2] <= 0 || g[3] <= 0) continue;
      glScissor(g[0], g[1], g[2], g[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    ToGl(r, fbH, scale, g);
    // Called once per rectangle, after the background and before the UI, with the area in GL
    // pixels. The target and viewport are set again afterwards, so the callback may change them.
    fill(g);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, fbW, fbH);
    // The whole UI is submitted for each rectangle, with its clips narrowed so that pixels outside
    // stay as they are and blended parts are not drawn over themselves.
    for (int i = 0; i < ui.CmdListsCount; ++i) ClipCommands(*ui.CmdLists[i], saved[size_t(i)], r);
    ImGui_ImplOpenGL3_RenderDrawData(&ui);
  }
  for (int i = 0; i < ui.CmdListsCount; ++i) RestoreClips(*ui.CmdLists[i], saved[size_t(i)]);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  return composed_;
}

}  // namespace hilo
