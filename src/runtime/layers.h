#pragma once
// The layering rule of a screen: what lies over the screen declares its layer (a page, a toast,
// a tooltip, a banner; in the layout, "layer"), and two shown things of one layer must not
// overlap unless one of them
// says it may lie over the other (a dialog over the page it belongs to). Nor may a button or a
// field of a lower level be drawn over a shown banner, tooltip or toast: the player would read
// the one through the other. Nested things are one thing: a page's own dialog is part of it.
#include <string>
#include <vector>

#include "platform/math.h"

namespace hilo {

class Object;
class Screen;

struct LayerConflict {
  std::string layer;
  std::string under, over;  // `over` is drawn after `under`
  bool operator==(const LayerConflict&) const = default;
  std::string Describe() const;
};

// The rectangle on the reference canvas (the object's own, moved by its ancestors').
Rect CanvasRect(const Object& o);

// Every pair of shown objects that breaks the rule, in drawing order.
std::vector<LayerConflict> FindLayerConflicts(Screen& screen);

}  // namespace hilo
