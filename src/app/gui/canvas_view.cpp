/*
 * Draws one frame of a screen into an ImGui draw list and records what pointer input and the frame
 * comparison need. Draw empties the per-frame records (rectangles, marks), then walks the object
 * tree, parents before children; DrawObject draws one object by its kind and fills those records
 * on the way. Input is handled last, against the layout just drawn. Counting numbers and field
 * scroll live across frames under the object's name, so two objects of one name share them.
 */
#include "app/gui/canvas_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "runtime/layout.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

using json = nlohmann::json;

// Leaves `out` alone when the colour is missing, so callers set their default first and may ignore
// the result.
bool JsonColor(const json& props, const char* key, Color& out) {
  std::optional<Color> c = PropColor(props, key);
  if (c) out = *c;
  return c.has_value();
}

Color Shade(Color c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }
Color Lighten(Color c, float f) { return {c.r + (1 - c.r) * f, c.g + (1 - c.g) * f, c.b + (1 - c.b) * f, c.a}; }

// Any other value, and none at all, means centred.
int AlignOf(const json& props) {
  std::string a = PropString(props, "align");
  if (a == "left") return -1;
  if (a == "right") return 1;
  return 0;
}

}  // namespace

// Takes an optional minus and digits only: "-5" passes, "1,250" and "+5" do not. The limit of 12
// characters keeps std::stoll within range, and `v` is left alone on failure.
bool CountUps::Parse(const std::string& s, long long& v) {
  if (s.empty() || s.size() > 12) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  v = std::stoll(s);
  return true;
}

std::string CountUps::Shown(const std::string& name, const std::string& text, float dt) {
  long long now = 0;
  if (!Parse(text, now)) {
    // Forgetting the count here means the next number under this name appears at once, not counted
    // up from an old one.
    counts_.erase(name);
    return text;
  }
  auto [it, fresh] = counts_.try_emplace(name, Count{double(now), now, 0, 0});
  Count& c = it->second;
  if (fresh) return text;
  if (now != c.target) {
    // A balance that grows counts up from what is on show; one that shrinks is shown at once.
    const double shownNow = c.from + (double(c.target) - c.from) * Ease(c.duration > 0 ? c.elapsed / c.duration : 1);
    if (now > c.target) {
      c.from = shownNow;
      // Larger gains take longer, up to a cap: 2 more gives 0.3 + 0.1 = 0.4 s, 100 more is cut to
      // 0.8 s.
      c.duration = std::min(0.8f, 0.3f + 0.05f * float(now - shownNow));
    } else {
      c.from = double(now);
      // A duration of zero makes the test below return the text itself in this same call.
      c.duration = 0;
    }
    c.target = now;
    c.elapsed = 0;
  }
  c.elapsed += dt;
  if (c.duration <= 0 || c.elapsed >= c.duration) return text;
  const double v = c.from + (double(c.target) - c.from) * Ease(c.elapsed / c.duration);
  return std::to_string((long long)std::floor(v));
}

// The first size that is large enough wins and the last serves anything bigger, so `sizes` must be
// in ascending order. The 5% slack lets a 96 pixel font serve a request for 100.
ImFont* FontSet::Pick(float px) const {
  for (auto& [size, font] : sizes)
    if (size >= px * 0.95f) return font;
  return sizes.empty() ? ImGui::GetFont() : sizes.back().second;
}

// Knows only objects drawn with a positive size in the latest Draw; for others it returns false
// and leaves `out` alone.
bool CanvasView::LastRect(const std::string& name, ImVec4& out) const {
  auto it = rects_.find(name);
  if (it == rects_.end()) return false;
  out = it->second;
  return true;
}

// An empty result means the object itself is on top at that point.
std::string CanvasView::WhatCovers(Screen* screen, const std::string& name, ImVec2 at) const {
  const std::string top = input_.TopAt(at);
  if (top == name) return {};
  if (top.empty()) return "nothing takes a press where '" + name + "' is drawn";
  // Name the page the covering object belongs to, which is what a walk's author opened.
  const Object* o = screen ? screen->Find(top) : nullptr;
  // The climb starts at the covering object, so a page that covers by itself gives page == o and
  // is not named twice.
  const Object* page = o;
  while (page && page->Kind() != ObjectKind::Page) page = page->Parent();
  std::string what = "'" + name + "' is covered by '" + top + "'";
  if (page && page != o) what += " of page '" + page->Name() + "'";
  return what;
}

void CanvasView::Draw(Screen* screen, Runtime& rt, CanvasPlacement place, ImDrawList* dl, float dt, bool inputEnabled) {
  time_ += dt;
  sprites_.Collect();
  // The name is compared too, because a new screen can be allocated at the address of a freed one.
  if (screen != lastScreen_ || (screen && screen->Name() != lastScreenName_)) {
    lastScreen_ = screen;
    lastScreenName_ = screen ? screen->Name() : "";
    effects_.Reset();
    input_.Reset();
    cutTold_.clear();
    // Without this, a text of the same name on the new screen would count up from the old screen's
    // number.
    counts_ = CountUps{};
  }
  effects_.Update(screen, dt);
  dt_ = dt;
  // The shake moves the picture as a whole when it is shown (the window's business): drawn here
  // it would make every frame of it a full redraw.
  place_ = place;
  batch_.Begin(dl);
  input_.BeginFrame();
  rects_.clear();
  marks_.clear();

  const ImVec2 tl{place.x, place.y}, br{place.x + place.w, place.y + place.h};
  dl->PushClipRect(tl, br, true);
  // Every pixel costs on a software renderer: no canvas colour under a screen that paints all
  // of the canvas itself.
  bool painted = false;
  if (screen)
    for (auto& c : screen->Root().Children()) {
      // Only direct children of the root are looked at, and only kinds that fill their rectangle
      // with `background`.
      if (!c->ActiveSelf() || c->Removed() || (c->Kind() != ObjectKind::Group && c->Kind() != ObjectKind::Page)) continue;
      const Rect cr = c->GetRect();
      Color cbg;
      // Rounded corners, a 3D view or a background at alpha 0.9 would leave pixels unpainted or
      // blended, so each of them keeps the canvas colour underneath.
      if (cr.x <= 0 && cr.y <= 0 && cr.x + cr.w >= 1080 && cr.y + cr.h >= 1920 && JsonColor(c->Props(), "background", cbg) &&
          cbg.a >= 0.999f && PropNumber(c->Props(), "radius", 0) <= 0 && !c->Props().contains("view3d"))
        painted = true;
    }
  if (!painted) batch_.Fill(dl, tl, br, {0.1f, 0.12f, 0.2f, 1}, 0);
  if (screen) {
    // A screen with models and no view3d rectangle shows its scene under the whole canvas.
    bool hasView = false, hasModels = false;
    // A model counts even while inactive, but a view3d only while it is active in the hierarchy:
    // one on a hidden page does not suppress the full-canvas scene.
    screen->Root().ForEach([&](Object& o) {
      if (o.Removed()) return;
      if (o.Kind() == ObjectKind::Model) hasModels = true;
      if (o.Props().contains("view3d") && o.ActiveInHierarchy()) hasView = true;
    });
    if (hasModels && !hasView) batch_.Scene(dl, *screen, {place.x, place.y, place.w, place.h}, {0.55f, 0.75f, 0.92f, 1});
    for (auto& c : screen->Root().Children()) DrawObject(*c, tl, dl, *screen, rt);
  }
  // Ends the last object's run of triangles, so effects are not compared as part of it. Key 1
  // cannot be an object's aligned address.
  marks_.push_back({1, size_t(dl->IdxBuffer.Size / 3)});
  effects_.Draw(dl, place, fonts_, dt);
  dl->PopClipRect();

  // Runs after the walk because the hit areas it needs were added there.
  input_.Handle(rt, screen, place, inputEnabled);
}

// Returning early skips the children as well, so hiding an object hides its whole subtree.
void CanvasView::DrawObject(Object& o, ImVec2 origin, ImDrawList* dl, Screen& screen, Runtime& rt) {
  if (!o.ActiveSelf() || o.Removed()) return;
  const ObjectKind kind = o.Kind();
  if (kind == ObjectKind::Model || kind == ObjectKind::Camera || kind == ObjectKind::Marker) return;
  // Pushed before anything is drawn: the object's triangles run from here to the next mark, which
  // is its first child's if it has one. Three indices make a triangle.
  marks_.push_back({uint64_t(reinterpret_cast<uintptr_t>(&o)), size_t(dl->IdxBuffer.Size / 3)});
  const Rect rr = o.GetRect();
  // In this vector z is the width and w the height. GetRect is relative to the parent, whose
  // corner is `origin`.
  const ImVec4 r{origin.x + S(rr.x), origin.y + S(rr.y), S(rr.w), S(rr.h)};
  const ImVec2 a{r.x, r.y}, b{r.x + r.z, r.y + r.w};
  // DrawText reads both to name the object in its warning, so they must be set before any text is
  // drawn.
  drawing_ = &o;
  log_ = rt.Svc().log;
  const json& p = o.Props();
  const float radius = S(PropNumber(p, "radius", 0));
  const bool sized = rr.w > 0 && rr.h > 0;
  if (sized) rects_[o.Name()] = r;

  Color bg;
  const bool hasBg = JsonColor(p, "background", bg);
  const bool interactable = o.Interactable();

  switch (kind) {
    case ObjectKind::Group:
    case ObjectKind::Page:
      if (p.contains("view3d") && sized) {
        batch_.Scene(dl, screen, r, hasBg ? bg : Color{0.55f, 0.75f, 0.92f, 1});
      } else if (hasBg && sized) {
        batch_.Fill(dl, a, b, bg, radius);
        // A group without a background, or without a size, adds no hit area.
        input_.AddHit(o.Name(), r, false);
      }
      break;
    case ObjectKind::Button: {
      Color face = hasBg ? bg : Color{1.0f, 0.56f, 0.18f, 1};
      const bool bound = !o.OnClick().empty() && rt.CanClick(o.Name());
      const bool down = input_.Down(o.Name());
      // Squeezes each channel into 0.25 to 0.8, so both black and white faces turn greyish.
      if (!interactable) face = {face.r * 0.55f + 0.25f, face.g * 0.55f + 0.25f, face.b * 0.55f + 0.25f, face.a * 0.6f};
      else if (down) face = Shade(face, 0.85f);
      else if (input_.Hovered(o.Name()) && bound) face = Lighten(face, 0.12f);
      // A pressed button shows less of its base, and its label moves down by 3 below, so the face
      // seems to sink.
      const float lift = (interactable && !down && face.a > 0.5f) ? S(8) : S(2);
      // A fully transparent button draws no face but still gets its label and its hit area.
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
        DrawText(dl, o.Text(), {r.x + S(16), r.y + (down ? S(3) : 0), r.z - S(32), r.w}, PropNumber(p, "fontSize", 48), Col(tc),
                 AlignOf(p), true);
      if (sized) input_.AddHit(o.Name(), r, true);
      break;
    }
    case ObjectKind::Text: {
      Color tc{1, 1, 1, 1};
      JsonColor(p, "color", tc);
      if (hasBg && sized) dl->AddRectFilled(a, b, Col(bg), radius);
      if (!o.Text().empty()) {
        // An unsized text gets a box from its x to 1080, 1.4 font sizes high: x 80 and size 48
        // give 1000 by 67.2 reference units.
        ImVec4 box = sized ? r : ImVec4{r.x, r.y, S(1080) - S(rr.x), S(PropNumber(p, "fontSize", 48) * 1.4f)};
        DrawText(dl, counts_.Shown(o.Name(), o.Text(), dt_), box, PropNumber(p, "fontSize", 48), Col(tc), AlignOf(p), true);
      }
      break;
    }
    case ObjectKind::Image: {
      if (hasBg && sized) batch_.Fill(dl, a, b, bg, radius);
      std::string picture = PropString(p, "picture");
      if (picture.empty()) picture = o.Image();
      // A sprite goes before any picture, and the `picture` property before the object's own
      // image.
      if (o.Sprite() && sized) {
        dl->AddImageRounded(sprites_.For(o.Sprite()), a, b, {0, 0}, {1, 1}, Col(o.Tint()), radius);
      } else if (!picture.empty() && sized) {
        DrawPicture(dl, picture, r, o.Tint());
      }
      if (sized && hasBg) input_.AddHit(o.Name(), r, false);
      break;
    }
    case ObjectKind::InputField: {
      const bool focused = input_.Editing(o.Name());
      Color face = hasBg ? bg : Color{1, 1, 1, 1};
      if (!interactable) face = Shade(face, 0.8f);
      // Tests for the property, not its value, so an explicit radius of 0 gives square corners.
      const float rad = p.contains("radius") ? radius : S(18);
      dl->AddRectFilled(a, b, Col(face), rad);
      dl->AddRect(a, b, focused ? IM_COL32(255, 170, 40, 255) : IM_COL32(0, 0, 0, 40), rad, 0, focused ? S(6) : S(3));
      Color tc{0.13f, 0.13f, 0.16f, 1};
      JsonColor(p, "color", tc);
      std::string shown = focused ? input_.FieldText() : o.Text();
      bool placeholder = false;
      const bool password = p.value("password", false);
      // One star per character, not per byte, so a two-byte "é" gives one. Masking comes before
      // the placeholder is chosen, which therefore stays readable.
      if (password) shown = std::string(Utf8Length(shown), '*');
      if (shown.empty() && !focused) {
        shown = PropString(p, "placeholder");
        placeholder = true;
      }
      const float fsRef = PropNumber(p, "fontSize", 48);
      ImFont* f = fonts_.Pick(S(fsRef));
      const float fs = S(fsRef);
      const float pad = S(28);
      ImVec2 ts = f->CalcTextSizeA(fs, FLT_MAX, 0, shown.c_str());
      // Where a character boundary of the shown text lies, counted in characters.
      auto offsetOf = [&](size_t chars) {
        size_t at = 0;
        // Steps over one lead byte and its continuation bytes (10xxxxxx) per round: two characters
        // of "aé" end at byte 3. Stops at the end of the text if `chars` is too large.
        for (size_t i = 0; i < chars && at < shown.size(); ++i) {
          ++at;
          while (at < shown.size() && (static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) ++at;
        }
        return f->CalcTextSizeA(fs, FLT_MAX, 0, shown.c_str(), shown.c_str() + at).x;
      };
      float tx = r.x + pad;
      float cursorX = 0, selA = 0, selB = 0;
      if (focused) {
        // Keep the cursor in view: a long entry scrolls as the cursor moves through it.
        const TextEdit& edit = input_.Field();
        // The selection is in bytes of the edited text, but a password is shown as stars, so it
        // goes through characters to reach a pixel offset.
        auto charsAt = [&](size_t byte) {
          size_t n = 0;
          for (size_t i = 0; i < byte && i < edit.Text().size(); ++i) n += (static_cast<unsigned char>(edit.Text()[i]) & 0xC0) != 0x80;
          return n;
        };
        cursorX = offsetOf(edit.CursorChars());
        const auto [sb, se] = edit.Selection();
        selA = offsetOf(charsAt(sb));
        selB = offsetOf(charsAt(se));
        float& scroll = fieldScroll_[o.Name()];
        const float visible = r.z - 2 * pad;
        // With 300 visible, a cursor at 350 scrolls to 50; moved back to 20, it scrolls to 20. In
        // between, the scroll stays put.
        if (cursorX - scroll > visible) scroll = cursorX - visible;
        if (cursorX - scroll < 0) scroll = cursorX;
        // After deletions this pulls the scroll back, to 0 once the text fits.
        scroll = std::clamp(scroll, 0.0f, std::max(0.0f, ts.x - visible));
        tx -= scroll;
      } else if (ts.x > r.z - 2 * pad) {
        tx = r.x + r.z - pad - ts.x;  // keep the end of a long entry in view
      }
      dl->PushClipRect({a.x + pad * 0.5f, a.y}, {b.x - pad * 0.5f, b.y}, true);
      const float ty = r.y + (r.w - ts.y) * 0.5f;
      if (focused && selB > selA)
        dl->AddRectFilled({tx + selA, r.y + r.w * 0.2f}, {tx + selB, r.y + r.w * 0.8f}, IM_COL32(80, 150, 255, 110), S(4));
      dl->AddText(f, fs, {tx, ty}, placeholder ? Col(tc, 0.45f) : Col(tc), shown.c_str());
      if (focused && std::fmod(time_, 1.0f) < 0.55f) {
        const float cx = tx + cursorX + S(1);
        dl->AddLine({cx, r.y + r.w * 0.22f}, {cx, r.y + r.w * 0.78f}, Col(tc), S(4));
      }
      dl->PopClipRect();
      // The layout gets the text as shown, stars included; a placeholder is passed as empty
      // because it is not the field's content.
      if (!placeholder) input_.SetFieldLayout(o.Name(), tx, f, fs, shown);
      else input_.SetFieldLayout(o.Name(), tx, f, fs, "");
      if (sized) input_.AddHit(o.Name(), r, true);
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
        // At least two radii wide so the ends stay round, but no wider than the bar: at 200 by 40
        // with radius 20, a 5% fill is drawn 40 wide, not 10.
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
  // Children come after their parent and so lie on top of it; they are not clipped to its
  // rectangle.
  const ImVec2 childOrigin{r.x, r.y};
  for (auto& c : o.Children()) DrawObject(*c, childOrigin, dl, screen, rt);
}

// Tries up to eight sizes, each 0.88 of the one before, and breaks the lines anew for each: 48
// goes down to about 19.6. A width or height of zero or less sets no limit.
void CanvasView::DrawText(ImDrawList* dl, const std::string& text, ImVec4 r, float refSize, ImU32 color, int align, bool wrap) {
  // Shrinks a text that does not fit its rectangle rather than letting it spill over others.
  float fs = S(refSize);
  std::vector<std::string> lines;
  ImFont* f = nullptr;
  bool fits = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    f = fonts_.Pick(fs);
    lines.clear();
    size_t start = 0;
    // The <= keeps an empty last line: "a\n" gives two lines.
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
          // A line breaks only at spaces. A single word wider than the rectangle stays whole and
          // is left to the shrinking.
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
    // The 2% slack spares a text a whole step down for a rounding difference.
    if ((r.w <= 0 || height <= r.w * 1.02f) && (r.z <= 0 || widest <= r.z * 1.02f)) {
      fits = true;
      break;
    }
    fs *= 0.88f;
  }
  // Even the smallest size spills out of the rectangle: told once, for the layout to mend.
  if (!fits && drawing_ && log_ && cutTold_.insert(drawing_->Name()).second)
    log_->Warning("Text cut off: '" + drawing_->Name() + "' on " + lastScreenName_);
  const float lineH = fs * 1.15f;
  // Centres the block, then the glyphs within their line: height 100 and size 40 give (100 - 46) /
  // 2 + 3 = 30. A block too tall spills evenly above and below.
  float y = r.y + (r.w - lines.size() * lineH) * 0.5f + (lineH - fs) * 0.5f;
  for (auto& l : lines) {
    float w = f->CalcTextSizeA(fs, FLT_MAX, 0, l.c_str()).x;
    float x = align < 0 ? r.x : align > 0 ? r.x + r.z - w : r.x + (r.z - w) * 0.5f;
    dl->AddText(f, fs, {x, y}, color, l.c_str());
    y += lineH;
  }
}

}  // namespace hilo
