/*
 * Fits the canvas into the window and draws what surrounds or covers it. PlaceCanvas turns the
 * window and canvas sizes into one scale and rectangle, and the draw functions take such a
 * placement, so bezel, error bar and veil follow the canvas when the window changes. They only
 * append to the given draw list, where later calls lie on top.
 */
#include "app/gui/phone_frame.h"

#include <algorithm>

#include "app/gui/canvas_view.h"

namespace hilo {

CanvasPlacement PlaceCanvas(int windowWidth, int windowHeight, bool panel, float canvasWidth, float canvasHeight) {
  const float areaW = std::max(1.0f, float(windowWidth) - (panel ? kPanelWidth : 0.0f) - 2 * kWindowMargin);
  const float areaH = std::max(1.0f, float(windowHeight) - 2 * kWindowMargin);
  CanvasPlacement p;
  // The tighter direction sets the scale and the other is centred. A 1000x832 window with the
  // panel leaves 568x800, so a 1080x1920 canvas gets min(0.526, 0.417) = 0.417, measures 450x800
  // and starts at x = 16 + 59 = 75.
  p.scale = std::min(areaW / canvasWidth, areaH / canvasHeight);
  p.w = canvasWidth * p.scale;
  p.h = canvasHeight * p.scale;
  p.x = kWindowMargin + (areaW - p.w) * 0.5f;
  p.y = kWindowMargin + (areaH - p.h) * 0.5f;
  return p;
}

void DrawPhoneFrame(ImDrawList* dl, CanvasPlacement place, float W, float H) {
  const float bezel = std::max(6.0f, 24 * place.scale);
  const float cx0 = place.x, cy0 = place.y, cx1 = place.x + place.w, cy1 = place.y + place.h;
  // Clipped to outside the canvas: the canvas's own fills are drawn under all of the UI.
  const ImVec4 outside[4] = {{0, 0, W, cy0}, {0, cy1, W, H}, {0, cy0, cx0, cy1}, {cx1, cy0, W, cy1}};
  for (const ImVec4& o : outside) {
    dl->PushClipRect({o.x, o.y}, {o.z, o.w});
    // The path runs half a bezel outside the canvas, so the stroke's inner edge meets the canvas
    // edge. The shadow goes first, to lie under the bezel.
    dl->AddRect({cx0 - bezel * 0.5f + 4, cy0 - bezel * 0.5f + 8}, {cx1 + bezel * 0.5f + 4, cy1 + bezel * 0.5f + 8}, IM_COL32(0, 0, 0, 90),
                bezel * 1.2f, 0, bezel);
    dl->AddRect({cx0 - bezel * 0.5f, cy0 - bezel * 0.5f}, {cx1 + bezel * 0.5f, cy1 + bezel * 0.5f}, IM_COL32(12, 12, 16, 255), bezel * 1.2f, 0,
                bezel);
    dl->PopClipRect();
  }
}

void DrawFrameError(ImDrawList* dl, CanvasPlacement place, const std::string& error) {
  if (error.empty()) return;
  dl->AddRectFilled({place.x, place.y + place.h - 120}, {place.x + place.w, place.y + place.h}, IM_COL32(150, 20, 20, 230));
  dl->AddText(nullptr, 0, {place.x + 10, place.y + place.h - 110}, IM_COL32(255, 255, 255, 255), error.c_str(), nullptr, place.w - 20);
}

void DrawBackgroundVeil(ImDrawList* dl, CanvasPlacement place, const FontSet& fonts) {
  dl->AddRectFilled({place.x, place.y}, {place.x + place.w, place.y + place.h}, IM_COL32(0, 0, 0, 150));
  ImFont* f = fonts.Pick(44 * place.scale);
  const char* msg = "In the background";
  ImVec2 ts = f->CalcTextSizeA(44 * place.scale, FLT_MAX, 0, msg);
  dl->AddText(f, 44 * place.scale, {place.x + (place.w - ts.x) * 0.5f, place.y + place.h * 0.5f}, IM_COL32(255, 255, 255, 230), msg);
}

}  // namespace hilo
