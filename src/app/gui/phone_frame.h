#pragma once
// The phone around the canvas, and what lies over the whole phone: the veil while the app is in
// the background and the bar that reports a failed frame.
#include <string>

#include <imgui.h>

#include "app/gui/canvas_placement.h"

namespace hilo {

struct FontSet;

constexpr float kPanelWidth = 400;  // the device panel beside the phone
constexpr float kWindowMargin = 16;

// The bezel and its shadow, drawn only outside the canvas so no canvas pixel is filled for it.
void DrawPhoneFrame(ImDrawList* dl, CanvasPlacement place, float windowWidth, float windowHeight);
// A failed frame's reason along the bottom of the phone.
void DrawFrameError(ImDrawList* dl, CanvasPlacement place, const std::string& error);
// The phone dimmed with "In the background".
void DrawBackgroundVeil(ImDrawList* dl, CanvasPlacement place, const FontSet& fonts);

}  // namespace hilo
