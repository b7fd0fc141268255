#include "app/gui/canvas_view.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "app/gui/scene_view.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

using json = nlohmann::json;
constexpr float kPi = 3.14159265358979323846f;

bool JsonColor(const json& props, const char* key, Color& out) {
  auto it = props.find(key);
  if (it == props.end() || !it->is_array() || it->size() < 3) return false;
  const json& a = *it;
  out = {a[0].get<float>(), a[1].get<float>(), a[2].get<float>(), a.size() > 3 ? a[3].get<float>() : 1.0f};
  return true;
}

float JsonNumber(const json& props, const char* key, float fallback) {
  auto it = props.find(key);
  return it != props.end() && it->is_number() ? it->get<float>() : fallback;
}

std::string JsonString(const json& props, const char* key) {
  auto it = props.find(key);
  return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ImU32 Col(Color c, float alphaScale = 1) {
  auto b = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return IM_COL32(b(c.r), b(c.g), b(c.b), b(c.a * alphaScale));
}

Color Shade(Color c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }
Color Lighten(Color c, float f) { return {c.r + (1 - c.r) * f, c.g + (1 - c.g) * f, c.b + (1 - c.b) * f, c.a}; }

int AlignOf(const json& props) {
  std::string a = JsonString(props, "align");
  if (a == "left") return -1;
  if (a == "right") return 1;
  return 0;
}

bool Inside(ImVec2 p, ImVec4 r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.z && p.y < r.y + r.w; }

void PopUtf8(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

void AppendUtf8(std::string& s, unsigned int c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Work done with GL in the middle of the UI's drawing: the 3D view, and opaque rectangles, which
// a flat untextured unblended quad fills far faster than the UI's blended textured triangles (or
// a scissored clear) on a software renderer.
struct GlCall {
  SceneRenderer* renderer;  // null: a flat fill by `filler`
  SceneRenderer* filler;
  Screen* screen;
  ImVec4 r;  // window pixels
  Color color;
};
std::vector<std::unique_ptr<GlCall>> gGlCalls;
SceneRenderer* gFiller = nullptr;  // the flat fills of the canvas being drawn

// GL work whose rectangle no UI triangle drawn before it touches runs before the UI is drawn at
// all ("under" it): a callback in the middle of the UI costs a reset of the UI's GL state, which
// measured far dearer on a software renderer than the work itself.
struct Hoisting {
  ImDrawList* dl = nullptr;
  bool on = false;
  int scanned = 0;  // vertices of `dl` looked at so far
  ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};  // what the UI has drawn so far
  std::vector<std::pair<GlCall*, ImVec4>> under;          // call and clip rectangle
} gHoist;

void RunGl(const GlCall& c, const ImVec4& clip) {
  ImGuiIO& io = ImGui::GetIO();
  const float sx = io.DisplayFramebufferScale.x, sy = io.DisplayFramebufferScale.y;
  const int fbH = int(io.DisplaySize.y * sy);
  // The clip rectangle keeps the work inside the canvas.
  float x0 = std::max(c.r.x, clip.x), y0 = std::max(c.r.y, clip.y);
  float x1 = std::min(c.r.x + c.r.z, clip.z), y1 = std::min(c.r.y + c.r.w, clip.w);
  if (c.renderer) {
    x0 = c.r.x, y0 = c.r.y, x1 = c.r.x + c.r.z, y1 = c.r.y + c.r.w;
  }
  if (x1 <= x0 || y1 <= y0) return;
  int vx = int(x0 * sx + 0.5f), vw = int(x1 * sx + 0.5f) - vx;
  int vy = fbH - int(y1 * sy + 0.5f), vh = int(y1 * sy + 0.5f) - int(y0 * sy + 0.5f);
  if (c.renderer)
    c.renderer->Draw(*c.screen, vx, vy, vw, vh, c.color);
  else
    c.filler->Fill(vx, vy, vw, vh, c.color);
}

void GlCallback(const ImDrawList*, const ImDrawCmd* cmd) { RunGl(*static_cast<GlCall*>(cmd->UserCallbackData), cmd->ClipRect); }

void AddGl(ImDrawList* dl, GlCall call) {
  gGlCalls.push_back(std::make_unique<GlCall>(call));
  GlCall* c = gGlCalls.back().get();
  if (gHoist.on && gHoist.dl == dl) {
    for (; gHoist.scanned < dl->VtxBuffer.Size; ++gHoist.scanned) {
      const ImVec2 p = dl->VtxBuffer[gHoist.scanned].pos;
      gHoist.min = {std::min(gHoist.min.x, p.x), std::min(gHoist.min.y, p.y)};
      gHoist.max = {std::max(gHoist.max.x, p.x), std::max(gHoist.max.y, p.y)};
    }
    const bool touches = c->r.x < gHoist.max.x && c->r.y < gHoist.max.y && c->r.x + c->r.z > gHoist.min.x && c->r.y + c->r.w > gHoist.min.y;
    if (!touches) {
      const ImVec2 cmin = dl->GetClipRectMin(), cmax = dl->GetClipRectMax();
      gHoist.under.push_back({c, ImVec4(cmin.x, cmin.y, cmax.x, cmax.y)});
      return;
    }
    gHoist.on = false;  // from here on, in order with the UI
  }
  dl->AddCallback(GlCallback, c);
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void AddScene(ImDrawList* dl, SceneRenderer& renderer, Screen& screen, ImVec4 r, Color background) {
  AddGl(dl, {&renderer, &renderer, &screen, r, background});
}

void FillRect(ImDrawList* dl, ImVec2 a, ImVec2 b, Color c, float radius) {
  if (c.a >= 0.999f && radius <= 0.5f)
    AddGl(dl, {nullptr, gFiller, nullptr, {a.x, a.y, b.x - a.x, b.y - a.y}, c});
  else
    dl->AddRectFilled(a, b, Col(c), radius);
}

// A five-pointed star as a fan of triangles.
void Star(ImDrawList* dl, ImVec2 c, float ro, float ri, ImU32 col, float rot = -kPi / 2) {
  ImVec2 pts[10];
  for (int i = 0; i < 10; ++i) {
    float a = rot + i * kPi / 5;
    float r = (i % 2) ? ri : ro;
    pts[i] = {c.x + std::cos(a) * r, c.y + std::sin(a) * r};
  }
  for (int i = 0; i < 10; ++i) dl->AddTriangleFilled(c, pts[i], pts[(i + 1) % 10], col);
}

void Heart(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  // Parametric heart outline, filled as a fan from its centre.
  const int n = 48;
  ImVec2 prev{};
  for (int i = 0; i <= n; ++i) {
    float t = 2 * kPi * i / n;
    float x = 16 * std::pow(std::sin(t), 3.0f);
    float y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    ImVec2 p{c.x + x * s / 17, c.y - y * s / 17 - s * 0.05f};
    if (i) dl->AddTriangleFilled(c, prev, p, col);
    prev = p;
  }
}

const ImU32 kConfettiColors[] = {IM_COL32(255, 82, 82, 255),  IM_COL32(255, 196, 0, 255), IM_COL32(64, 196, 255, 255),
                                 IM_COL32(105, 240, 174, 255), IM_COL32(224, 64, 251, 255), IM_COL32(255, 255, 255, 255)};

}  // namespace

void CanvasView::DrawUnderUi() {
  for (auto& [call, clip] : gHoist.under) RunGl(*call, clip);
}

ImFont* FontSet::Pick(float px) const {
  for (auto& [size, font] : sizes)
    if (size >= px * 0.95f) return font;
  return sizes.empty() ? ImGui::GetFont() : sizes.back().second;
}

bool CanvasView::LastRect(const std::string& name, ImVec4& out) const {
  auto it = rects_.find(name);
  if (it == rects_.end()) return false;
  out = it->second;
  return true;
}

void CanvasView::ShowToast(const std::string& text, bool longDuration) {
  toasts_.push_back({text, longDuration ? 3.5f : 2.0f});
}

void CanvasView::Vibrate(int milliseconds) { shakeRemaining_ = std::max(shakeRemaining_, milliseconds / 1000.0f); }

float CanvasView::ShakeOffset() const {
  if (shakeRemaining_ <= 0) return 0;
  return std::sin(time_ * 90.0f) * 5.0f;
}

void CanvasView::Draw(Screen* screen, Runtime& rt, CanvasPlacement place, ImDrawList* dl, float dt, bool inputEnabled) {
  time_ += dt;
  sprites_.Collect();
  shakeRemaining_ = std::max(0.0f, shakeRemaining_ - dt);
  place.x += ShakeOffset();
  place_ = place;
  gGlCalls.clear();
  gFiller = &scene_;
  gHoist = Hoisting{};
  gHoist.dl = dl;
  gHoist.on = true;
  gHoist.scanned = dl->VtxBuffer.Size;  // what was drawn before the canvas lies outside it
  hits_.clear();
  rects_.clear();

  if (screen != lastScreen_ || (screen && screen->Name() != lastScreenName_)) {
    lastScreen_ = screen;
    lastScreenName_ = screen ? screen->Name() : "";
    playCounts_.clear();
    focusField_.clear();
    pressed_.clear();
  }

  const ImVec2 tl{place.x, place.y}, br{place.x + place.w, place.y + place.h};
  dl->PushClipRect(tl, br, true);
  // Every pixel costs on a software renderer: no canvas colour under a screen that paints all
  // of the canvas itself.
  bool painted = false;
  if (screen)
    for (auto& c : screen->Root().Children()) {
      if (!c->ActiveSelf() || c->Removed() || (c->Kind() != ObjectKind::Group && c->Kind() != ObjectKind::Page)) continue;
      const Rect cr = c->GetRect();
      Color cbg;
      if (cr.x <= 0 && cr.y <= 0 && cr.x + cr.w >= 1080 && cr.y + cr.h >= 1920 && JsonColor(c->Props(), "background", cbg) &&
          cbg.a >= 0.999f && JsonNumber(c->Props(), "radius", 0) <= 0 && !c->Props().contains("view3d"))
        painted = true;
    }
  if (!painted) FillRect(dl, tl, br, {0.1f, 0.12f, 0.2f, 1}, 0);
  if (screen) {
    // A screen with models and no view3d rectangle shows its scene under the whole canvas.
    bool hasView = false, hasModels = false;
    screen->Root().ForEach([&](Object& o) {
      if (o.Removed()) return;
      if (o.Kind() == ObjectKind::Model) hasModels = true;
      if (o.Props().contains("view3d") && o.ActiveInHierarchy()) hasView = true;
    });
    if (hasModels && !hasView) AddScene(dl, scene_, *screen, {place.x, place.y, place.w, place.h}, {0.55f, 0.75f, 0.92f, 1});
    for (auto& c : screen->Root().Children()) DrawObject(*c, tl, dl, *screen, rt);
  }
  UpdateConfetti(screen, dt);
  for (const Particle& p : particles_) {
    float a = std::clamp((p.life - p.age) / 0.6f, 0.0f, 1.0f);
    ImVec2 c{tl.x + S(p.x), tl.y + S(p.y)};
    float ca = std::cos(p.angle), sa = std::sin(p.angle);
    float wx = S(p.w) * 0.5f, hy = S(p.h) * 0.5f * std::fabs(std::cos(p.angle * 1.7f));
    ImVec2 q[4];
    const float dx[4] = {-1, 1, 1, -1}, dy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) q[i] = {c.x + dx[i] * wx * ca - dy[i] * hy * sa, c.y + dx[i] * wx * sa + dy[i] * hy * ca};
    ImU32 col = (p.color & 0x00FFFFFF) | (ImU32(a * 255) << 24);
    dl->AddQuadFilled(q[0], q[1], q[2], q[3], col);
  }

  // Toasts: one at a time, at the bottom, as the phone shows them.
  if (!toasts_.empty()) {
    Toast& t = toasts_.front();
    t.remaining -= dt;
    float a = std::clamp(t.remaining / 0.3f, 0.0f, 1.0f);
    ImFont* f = fonts_.Pick(S(40));
    float fs = S(40);
    ImVec2 ts = f->CalcTextSizeA(fs, S(860), S(860), t.text.c_str());
    ImVec2 c{tl.x + place.w * 0.5f, tl.y + S(1660)};
    ImVec2 a0{c.x - ts.x * 0.5f - S(44), c.y - ts.y * 0.5f - S(26)}, a1{c.x + ts.x * 0.5f + S(44), c.y + ts.y * 0.5f + S(26)};
    dl->AddRectFilled(a0, a1, IM_COL32(40, 40, 40, int(225 * a)), S(60));
    dl->AddText(f, fs, {c.x - ts.x * 0.5f, c.y - ts.y * 0.5f}, IM_COL32(255, 255, 255, int(255 * a)), t.text.c_str(), nullptr,
                S(860));
    if (t.remaining <= 0) toasts_.erase(toasts_.begin());
  }
  dl->PopClipRect();

  if (inputEnabled && screen) {
    HandleInput(rt, screen);
  } else {
    pressed_.clear();
    hovered_.clear();
  }
}

void CanvasView::DrawObject(Object& o, ImVec2 origin, ImDrawList* dl, Screen& screen, Runtime& rt) {
  if (!o.ActiveSelf() || o.Removed()) return;
  const ObjectKind kind = o.Kind();
  if (kind == ObjectKind::Model || kind == ObjectKind::Camera || kind == ObjectKind::Marker) return;
  const Rect rr = o.GetRect();
  const ImVec4 r{origin.x + S(rr.x), origin.y + S(rr.y), S(rr.w), S(rr.h)};
  const ImVec2 a{r.x, r.y}, b{r.x + r.z, r.y + r.w};
  const json& p = o.Props();
  const float radius = S(JsonNumber(p, "radius", 0));
  const bool sized = rr.w > 0 && rr.h > 0;
  if (sized) rects_[o.Name()] = r;

  Color bg;
  const bool hasBg = JsonColor(p, "background", bg);
  const bool interactable = o.Interactable();

  switch (kind) {
    case ObjectKind::Group:
    case ObjectKind::Page:
      if (p.contains("view3d") && sized) {
        AddScene(dl, scene_, screen, r, hasBg ? bg : Color{0.55f, 0.75f, 0.92f, 1});
      } else if (hasBg && sized) {
        FillRect(dl, a, b, bg, radius);
        hits_.push_back({o.Name(), r, false});
      }
      break;
    case ObjectKind::Button: {
      Color face = hasBg ? bg : Color{1.0f, 0.56f, 0.18f, 1};
      const bool bound = !o.OnClick().empty() && rt.CanClick(o.Name());
      const bool down = pressed_ == o.Name() && hovered_ == o.Name() && ImGui::GetIO().MouseDown[0];
      if (!interactable) face = {face.r * 0.55f + 0.25f, face.g * 0.55f + 0.25f, face.b * 0.55f + 0.25f, face.a * 0.6f};
      else if (down) face = Shade(face, 0.85f);
      else if (hovered_ == o.Name() && bound) face = Lighten(face, 0.12f);
      const float lift = (interactable && !down && face.a > 0.5f) ? S(8) : S(2);
      if (sized && face.a > 0) {
        // A raised face over a darker base: the look of a casual mobile game's buttons.
        dl->AddRectFilled({a.x, a.y + lift}, {b.x, b.y + lift}, Col(Shade(face, 0.62f), 0.9f), radius);
        dl->AddRectFilled(a, b, Col(face), radius);
        dl->AddRectFilled({a.x + S(6), a.y + S(4)}, {b.x - S(6), a.y + r.w * 0.45f}, IM_COL32(255, 255, 255, 34),
                          std::max(0.0f, radius - S(4)));
      }
      Color tc{1, 1, 1, 1};
      JsonColor(p, "color", tc);
      if (!interactable) tc.a *= 0.6f;
      if (!o.Text().empty())
        DrawText(dl, o.Text(), {r.x + S(16), r.y + (down ? S(3) : 0), r.z - S(32), r.w}, JsonNumber(p, "fontSize", 48), Col(tc),
                 AlignOf(p), true);
      if (sized) hits_.push_back({o.Name(), r, true});
      break;
    }
    case ObjectKind::Text: {
      Color tc{1, 1, 1, 1};
      JsonColor(p, "color", tc);
      if (hasBg && sized) dl->AddRectFilled(a, b, Col(bg), radius);
      if (!o.Text().empty()) {
        ImVec4 box = sized ? r : ImVec4{r.x, r.y, S(1080) - S(rr.x), S(JsonNumber(p, "fontSize", 48) * 1.4f)};
        DrawText(dl, o.Text(), box, JsonNumber(p, "fontSize", 48), Col(tc), AlignOf(p), true);
      }
      break;
    }
    case ObjectKind::Image: {
      if (hasBg && sized) FillRect(dl, a, b, bg, radius);
      std::string picture = JsonString(p, "picture");
      if (picture.empty()) picture = o.Image();
      if (o.Sprite() && sized) {
        const Color t = o.Tint();
        dl->AddImageRounded(sprites_.For(o.Sprite()), a, b, {0, 0}, {1, 1}, Col(t), radius);
      } else if (!picture.empty() && sized) {
        DrawPicture(dl, picture, r, o.Tint());
      }
      if (sized && hasBg) hits_.push_back({o.Name(), r, false});
      break;
    }
    case ObjectKind::InputField: {
      const bool focused = focusField_ == o.Name();
      Color face = hasBg ? bg : Color{1, 1, 1, 1};
      if (!interactable) face = Shade(face, 0.8f);
      const float rad = p.contains("radius") ? radius : S(18);
      dl->AddRectFilled(a, b, Col(face), rad);
      dl->AddRect(a, b, focused ? IM_COL32(255, 170, 40, 255) : IM_COL32(0, 0, 0, 40), rad, 0, focused ? S(6) : S(3));
      Color tc{0.13f, 0.13f, 0.16f, 1};
      JsonColor(p, "color", tc);
      std::string shown = focused ? fieldText_ : o.Text();
      bool placeholder = false;
      if (p.value("password", false)) shown = std::string(Utf8Length(shown), '*');
      if (shown.empty() && !focused) {
        shown = JsonString(p, "placeholder");
        placeholder = true;
      }
      const float fsRef = JsonNumber(p, "fontSize", 48);
      ImFont* f = fonts_.Pick(S(fsRef));
      const float fs = S(fsRef);
      const float pad = S(28);
      ImVec2 ts = f->CalcTextSizeA(fs, FLT_MAX, 0, shown.c_str());
      float tx = r.x + pad;
      if (ts.x > r.z - 2 * pad) tx = r.x + r.z - pad - ts.x;  // keep the end of a long entry in view
      dl->PushClipRect({a.x + pad * 0.5f, a.y}, {b.x - pad * 0.5f, b.y}, true);
      dl->AddText(f, fs, {tx, r.y + (r.w - ts.y) * 0.5f}, placeholder ? Col(tc, 0.45f) : Col(tc), shown.c_str());
      if (focused && std::fmod(time_, 1.0f) < 0.55f) {
        float cx = tx + ts.x + S(3);
        dl->AddLine({cx, r.y + r.w * 0.25f}, {cx, r.y + r.w * 0.75f}, Col(tc), S(4));
      }
      dl->PopClipRect();
      if (sized) hits_.push_back({o.Name(), r, true});
      break;
    }
    case ObjectKind::FillBar: {
      Color track = hasBg ? bg : Color{0, 0, 0, 0.35f};
      Color fill{0.30f, 0.85f, 0.40f, 1};
      JsonColor(p, "fillColor", fill);
      const float rad = p.contains("radius") ? radius : r.w * 0.5f;
      dl->AddRectFilled(a, b, Col(track), rad);
      const float f = std::clamp(o.Fill(), 0.0f, 1.0f);
      if (f > 0) {
        float w = std::max(r.z * f, std::min(r.z, rad * 2));
        dl->AddRectFilled(a, {a.x + w, b.y}, Col(fill), rad);
        dl->AddRectFilled({a.x + S(6), a.y + S(4)}, {a.x + w - S(6), a.y + r.w * 0.4f}, IM_COL32(255, 255, 255, 50), rad);
      }
      break;
    }
    case ObjectKind::Effect:
    default:
      break;
  }
  const ImVec2 childOrigin{r.x, r.y};
  for (auto& c : o.Children()) DrawObject(*c, childOrigin, dl, screen, rt);
}

void CanvasView::DrawText(ImDrawList* dl, const std::string& text, ImVec4 r, float refSize, ImU32 color, int align, bool wrap) {
  // Shrinks a text that does not fit its rectangle rather than letting it spill over others.
  float fs = S(refSize);
  std::vector<std::string> lines;
  ImFont* f = nullptr;
  for (int attempt = 0; attempt < 8; ++attempt) {
    f = fonts_.Pick(fs);
    lines.clear();
    size_t start = 0;
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!wrap || r.z <= 0) {
        lines.push_back(para);
      } else {
        std::string line;
        size_t i = 0;
        while (i <= para.size()) {
          size_t sp = para.find(' ', i);
          std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
          std::string tryLine = line.empty() ? word : line + " " + word;
          if (!line.empty() && f->CalcTextSizeA(fs, FLT_MAX, 0, tryLine.c_str()).x > r.z) {
            lines.push_back(line);
            line = word;
          } else {
            line = tryLine;
          }
          if (sp == std::string::npos) break;
          i = sp + 1;
        }
        lines.push_back(line);
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    float widest = 0;
    for (auto& l : lines) widest = std::max(widest, f->CalcTextSizeA(fs, FLT_MAX, 0, l.c_str()).x);
    const float height = lines.size() * fs * 1.15f;
    if ((r.w <= 0 || height <= r.w * 1.02f) && (r.z <= 0 || widest <= r.z * 1.02f)) break;
    fs *= 0.88f;
  }
  const float lineH = fs * 1.15f;
  float y = r.y + (r.w - lines.size() * lineH) * 0.5f + (lineH - fs) * 0.5f;
  for (auto& l : lines) {
    float w = f->CalcTextSizeA(fs, FLT_MAX, 0, l.c_str()).x;
    float x = align < 0 ? r.x : align > 0 ? r.x + r.z - w : r.x + (r.z - w) * 0.5f;
    dl->AddText(f, fs, {x, y}, color, l.c_str());
    y += lineH;
  }
}

void CanvasView::DrawPicture(ImDrawList* dl, const std::string& picture, ImVec4 r, Color tint) {
  const ImVec2 c{r.x + r.z * 0.5f, r.y + r.w * 0.5f};
  const float s = std::min(r.z, r.w) * 0.5f;
  auto tinted = [&](Color base) { return Col({base.r * tint.r, base.g * tint.g, base.b * tint.b, base.a * tint.a}); };
  if (picture == "dot") {
    dl->AddCircleFilled(c, s * 0.9f, tinted({1, 1, 1, 1}), 40);
    dl->AddCircleFilled({c.x - s * 0.25f, c.y - s * 0.25f}, s * 0.25f, IM_COL32(255, 255, 255, 70), 24);
  } else if (picture == "coin") {
    dl->AddCircleFilled({c.x, c.y + s * 0.08f}, s * 0.92f, tinted({0.72f, 0.45f, 0.05f, 1}), 48);
    dl->AddCircleFilled(c, s * 0.92f, tinted({1.0f, 0.78f, 0.16f, 1}), 48);
    dl->AddCircle(c, s * 0.68f, tinted({0.86f, 0.58f, 0.06f, 1}), 48, s * 0.1f);
    Star(dl, c, s * 0.42f, s * 0.18f, tinted({1.0f, 0.93f, 0.55f, 1}));
  } else if (picture == "heart") {
    Heart(dl, {c.x, c.y + s * 0.06f}, s * 0.95f, tinted({0.60f, 0.06f, 0.14f, 1}));
    Heart(dl, c, s * 0.88f, tinted({1.0f, 0.25f, 0.35f, 1}));
    dl->AddCircleFilled({c.x - s * 0.38f, c.y - s * 0.3f}, s * 0.14f, IM_COL32(255, 255, 255, 110), 16);
  } else if (picture == "star") {
    Star(dl, {c.x, c.y + s * 0.06f}, s * 0.98f, s * 0.45f, tinted({0.8f, 0.5f, 0.0f, 1}));
    Star(dl, c, s * 0.95f, s * 0.43f, tinted({1.0f, 0.84f, 0.1f, 1}));
  } else if (picture == "clicky") {
    // A cheering face on a starburst: the winner's picture.
    for (int i = 0; i < 12; ++i) {
      float ang = time_ * 0.8f + i * kPi / 6;
      ImVec2 p1{c.x + std::cos(ang - 0.12f) * s * 0.6f, c.y + std::sin(ang - 0.12f) * s * 0.6f};
      ImVec2 p2{c.x + std::cos(ang) * s, c.y + std::sin(ang) * s};
      ImVec2 p3{c.x + std::cos(ang + 0.12f) * s * 0.6f, c.y + std::sin(ang + 0.12f) * s * 0.6f};
      dl->AddTriangleFilled(p1, p2, p3, tinted({1.0f, 0.85f, 0.3f, 0.9f}));
    }
    dl->AddCircleFilled(c, s * 0.62f, tinted({1.0f, 0.8f, 0.15f, 1}), 48);
    dl->AddCircleFilled({c.x - s * 0.22f, c.y - s * 0.14f}, s * 0.08f, IM_COL32(60, 40, 20, 255), 16);
    dl->AddCircleFilled({c.x + s * 0.22f, c.y - s * 0.14f}, s * 0.08f, IM_COL32(60, 40, 20, 255), 16);
    dl->PathArcTo({c.x, c.y + s * 0.05f}, s * 0.34f, 0.15f * kPi, 0.85f * kPi, 20);
    dl->PathStroke(IM_COL32(60, 40, 20, 255), 0, s * 0.08f);
  } else if (picture == "logo") {
    // The game's die showing five; the layout writes the name where it wants it.
    const float d = s * 0.8f;
    dl->AddRectFilled({c.x - d, c.y - d + s * 0.08f}, {c.x + d, c.y + d + s * 0.08f}, tinted({0.7f, 0.2f, 0.1f, 1}), d * 0.3f);
    dl->AddRectFilled({c.x - d, c.y - d}, {c.x + d, c.y + d}, tinted({1.0f, 0.35f, 0.2f, 1}), d * 0.3f);
    dl->AddRectFilled({c.x - d * 0.86f, c.y - d * 0.9f}, {c.x + d * 0.86f, c.y - d * 0.35f}, IM_COL32(255, 255, 255, 40), d * 0.25f);
    const float o = d * 0.5f;
    for (ImVec2 q : {ImVec2{-o, -o}, ImVec2{o, -o}, ImVec2{0, 0}, ImVec2{-o, o}, ImVec2{o, o}})
      dl->AddCircleFilled({c.x + q.x, c.y + q.y}, d * 0.16f, IM_COL32(255, 255, 255, 255), 24);
  } else if (picture == "confetti") {
    std::mt19937 local(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < 40; ++i) {
      ImVec2 q{r.x + u(local) * r.z, r.y + u(local) * r.w};
      float w = s * 0.06f;
      dl->AddRectFilled({q.x - w, q.y - w * 0.5f}, {q.x + w, q.y + w * 0.5f}, kConfettiColors[i % 6]);
    }
  } else {
    dl->AddRectFilled({r.x, r.y}, {r.x + r.z, r.y + r.w}, tinted({1, 1, 1, 1}), S(8));
  }
}

void CanvasView::UpdateConfetti(Screen* screen, float dt) {
  if (screen) {
    CameraView cam;
    bool camReady = false;
    screen->Root().ForEach([&](Object& o) {
      if (o.Kind() != ObjectKind::Effect || o.Removed()) return;
      int& seen = playCounts_[o.Name()];
      if (o.PlayCount() == seen) return;
      seen = o.PlayCount();
      if (!o.ActiveInHierarchy()) return;
      // From the effect's rectangle, else its place in the 3D scene, else the top of the phone.
      float ox = 540, oy = 760;
      const Rect rr = o.GetRect();
      if (rr.w > 0) {
        ox = rr.x + rr.w * 0.5f;
        oy = rr.y + rr.h * 0.5f;
      } else {
        if (!camReady) {
          cam = CameraFor(*screen, 1080.0f / 1920.0f);
          camReady = true;
        }
        float sx, sy;
        if (cam.found && Project(cam, o.WorldPosition(), 0, 0, 1080, 1920, sx, sy) && sx > 0 && sx < 1080 && sy > 0 && sy < 1920) {
          ox = sx;
          oy = sy;
        }
      }
      ++confettiBursts_;
      std::uniform_real_distribution<float> u(0, 1);
      for (int i = 0; i < 160; ++i) {
        float ang = -kPi / 2 + (u(rng_) - 0.5f) * 2.2f;
        float speed = 900 + u(rng_) * 1700;
        particles_.push_back({ox, oy, std::cos(ang) * speed, std::sin(ang) * speed, u(rng_) * 6.28f, (u(rng_) - 0.5f) * 14,
                              16 + u(rng_) * 16, 9 + u(rng_) * 8, 2.2f + u(rng_) * 1.2f, 0, kConfettiColors[i % 6]});
      }
    });
  }
  for (Particle& p : particles_) {
    p.age += dt;
    p.vy += 2400 * dt;
    p.vx *= std::pow(0.35f, dt);
    p.vy *= std::pow(0.6f, dt);
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.angle += p.spin * dt;
  }
  particles_.erase(std::remove_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.age >= p.life; }),
                   particles_.end());
}

void CanvasView::HandleInput(Runtime& rt, Screen* screen) {
  ImGuiIO& io = ImGui::GetIO();
  hovered_.clear();
  const Hit* top = nullptr;
  const bool overCanvas = Inside(io.MousePos, {place_.x, place_.y, place_.w, place_.h});
  if (overCanvas && !io.WantCaptureMouse) {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
      if (Inside(io.MousePos, it->r)) {
        top = &*it;
        break;
      }
  }
  if (top && top->control) hovered_ = top->name;
  if (io.MouseClicked[0]) {
    pressed_ = hovered_;
    if (!overCanvas || !top || top->name != focusField_) {
      if (!focusField_.empty()) focusField_.clear();
    }
  }
  if (io.MouseReleased[0]) {
    if (!pressed_.empty() && pressed_ == hovered_) {
      Object* o = screen->Find(pressed_);
      if (o && o->Kind() == ObjectKind::InputField) {
        if (o->ActiveInHierarchy() && o->Interactable()) {
          focusField_ = o->Name();
          fieldText_ = o->Text();
        }
      } else if (o && rt.CanClick(o->Name())) {
        rt.Click(o->Name());
      }
    }
    pressed_.clear();
  }

  // Typing into the focused field; every change is an edit of the field.
  if (focusField_.empty()) return;
  Object* field = screen->Find(focusField_);
  if (!field || !field->ActiveInHierarchy() || !field->Interactable()) {
    focusField_.clear();
    return;
  }
  if (io.WantTextInput) return;  // a panel field has the keyboard
  std::string text = fieldText_;
  for (ImWchar c : io.InputQueueCharacters)
    if (c >= 32 && c != 127) AppendUtf8(text, c);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace))) PopUtf8(text);
  if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V))) {
    if (char* clip = SDL_GetClipboardText()) {
      for (char* q = clip; *q; ++q)
        if (*q != '\n' && *q != '\r') text += *q;
      SDL_free(clip);
    }
  }
  if (text != fieldText_) {
    fieldText_ = text;
    rt.Edit(focusField_, text);
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))
    focusField_.clear();
}

}  // namespace hilo
