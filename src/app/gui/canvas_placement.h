#pragma once
// Where the phone canvas sits in the window: what every part of the window that draws on the
// phone or maps a mouse to it needs, without the window itself.

namespace hilo {

// The canvas's place in the window (pixels) and the reference-to-pixel scale.
struct CanvasPlacement {
  float x = 0, y = 0, w = 0, h = 0;
  float scale = 1;
};
CanvasPlacement PlaceCanvas(int windowWidth, int windowHeight, bool panel, float canvasWidth = 1080,
                            float canvasHeight = 1920);

}  // namespace hilo
