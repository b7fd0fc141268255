/*
 * Puts the finished back buffer on screen, either by copying rectangles of it or by swapping. Open
 * makes that choice and records it in copy_: null means swap, and Show and ShowAll both branch on
 * it. Open must come first, because it stores the window and, for copies, the display and drawable
 * of the current context.
 */
#include "app/gui/present.h"

#include <GL/glx.h>

#include <cstdlib>
#include <cstring>

#include "app/gui/canvas_layer.h"

namespace hilo {

void Presenter::Open(SDL_Window* window) {
  window_ = window;
  copy_ = nullptr;
  const char* mode = std::getenv("HILO_GUI_PRESENT");
  if (mode && std::strcmp(mode, "swap") == 0) return;
  // Only a GLX context on X (not EGL, not Wayland) has the extension.
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (!display || !drawable || !glXGetCurrentContext()) return;
  const char* ext = glXQueryExtensionsString(display, DefaultScreen(display));
  if (!ext || !std::strstr(ext, "GLX_MESA_copy_sub_buffer")) return;
  auto fn = reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  if (!fn) return;
  copy_ = fn;
  display_ = display;
  drawable_ = drawable;
}

void Presenter::Show(const DamageList& rects, int fbH, float sx, float sy) {
  if (!copy_) {
    SDL_GL_SwapWindow(window_);
    return;
  }
  for (const Damage& r : rects.Rects()) {
    const int x0 = int(r.x0 * sx + 0.5f), x1 = int(r.x1 * sx + 0.5f);
    // GLX counts rows from the bottom, so top and bottom trade places: with fbH 800 and scale 1,
    // window rows 10 to 30 become 770 to 790.
    const int y0 = fbH - int(r.y1 * sy + 0.5f), y1 = fbH - int(r.y0 * sy + 0.5f);
    if (x1 > x0 && y1 > y0) copy_(display_, drawable_, x0, y0, x1 - x0, y1 - y0);
  }
}

void Presenter::ShowAll() {
  if (!copy_) {
    SDL_GL_SwapWindow(window_);
    return;
  }
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  copy_(static_cast<Display*>(display_), drawable_, 0, 0, w, h);
}

}  // namespace hilo
