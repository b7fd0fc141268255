#pragma once
// Shows the window a few rectangles at a time where the driver can (GLX_MESA_copy_sub_buffer,
// which Mesa's software renderer has): the back buffer is then never swapped, keeps the picture
// between frames, and a frame that changed a little costs a little, in the copy into the back
// buffer and in the X server's copy to the screen. Elsewhere every frame is a whole swap.
#include <SDL.h>

namespace hilo {

class DamageList;

class Presenter {
 public:
  // After the window's GL context is made current. HILO_GUI_PRESENT=swap turns partial shows off.
  void Open(SDL_Window* window);
  // True when the back buffer keeps its picture between frames.
  bool Partial() const { return copy_ != nullptr; }
  // Shows `rects` (window coordinates) of the back buffer, or all of it when not partial.
  void Show(const DamageList& rects, int fbH, float scaleX, float scaleY);
  void ShowAll();
  // A whole swap, partial or not: the first show at a new window size, which has the driver
  // take its buffers to that size (a copy from buffers of the old size fails). The back buffer
  // holds nothing afterwards.
  void Swap() { SDL_GL_SwapWindow(window_); }

 private:
  using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int w, int h);
  SDL_Window* window_ = nullptr;
  CopySubBuffer copy_ = nullptr;
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
  int w_ = 0, h_ = 0;
};

}  // namespace hilo
