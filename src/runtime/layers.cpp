#include "runtime/layers.h"

#include <algorithm>

#include "runtime/object.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool Within(const Object* o, const Object* ancestor) {
  for (const Object* p = o; p; p = p->Parent())
    if (p == ancestor) return true;
  return false;
}

// `o` or one of its ancestors names `other` or one of other's ancestors, or "*" (a modal over
// whatever is open, such as a please-wait or the exit page): the overlap is meant.
bool Declared(const Object* o, const Object* other) {
  for (const Object* p = o; p; p = p->Parent())
    for (const std::string& name : p->Overlaps()) {
      if (name == "*") return true;
      for (const Object* q = other; q; q = q->Parent())
        if (q->Name() == name) return true;
    }
  return false;
}

struct Shown {
  Object* object;
  Rect rect;
  const std::string* layer;  // nullptr: a control of the screen's own level
};

}  // namespace

std::string LayerConflict::Describe() const { return "'" + over + "' lies over '" + under + "' (" + layer + ")"; }

Rect CanvasRect(const Object& o) {
  Rect r = o.GetRect();
  for (const Object* p = o.Parent(); p; p = p->Parent()) {
    r.x += p->GetRect().x;
    r.y += p->GetRect().y;
  }
  return r;
}

std::vector<LayerConflict> FindLayerConflicts(Screen& screen) {
  // In drawing order; a hidden object hides what lies in it.
  std::vector<Shown> shown;
  std::vector<const Object*> layeredAbove;  // the layered ancestors of the object being visited
  auto visit = [&](auto&& self, Object& o) -> void {
    if (!o.ActiveSelf() || o.Removed()) return;
    const Rect r = CanvasRect(o);
    const bool sized = r.w > 0 && r.h > 0;
    if (sized && !o.Layer().empty()) shown.push_back({&o, r, &o.Layer()});
    else if (sized && (o.Kind() == ObjectKind::Button || o.Kind() == ObjectKind::InputField) && o.Interactable())
      shown.push_back({&o, r, nullptr});
    for (auto& c : o.Children()) self(self, *c);
  };
  for (auto& c : screen.Root().Children()) visit(visit, *c);

  std::vector<LayerConflict> out;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& a = shown[i];
    if (!a.layer) continue;
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const Shown& b = shown[j];
      if (Within(b.object, a.object) || !Overlap(a.rect, b.rect)) continue;
      if (Declared(b.object, a.object) || Declared(a.object, b.object)) continue;
      if (b.layer) {
        // Two things of one layer; another layer over it is its own business.
        if (*b.layer == *a.layer) out.push_back({*a.layer, a.object->Name(), b.object->Name()});
      } else if (*a.layer != "page") {
        // A control drawn over a banner, a tooltip or a toast, but for one of a page or layered
        // thing that covers it in turn (a dialog's own buttons).
        bool ofACover = false;
        for (const Object* p = b.object->Parent(); p && !ofACover; p = p->Parent())
          ofACover = (p->Kind() == ObjectKind::Page || !p->Layer().empty()) && !Within(a.object, p);
        if (!ofACover) out.push_back({*a.layer, a.object->Name(), b.object->Name()});
      }
    }
  }
  return out;
}

}  // namespace hilo
