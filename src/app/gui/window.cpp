#include "app/gui/window.h"

#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <thread>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "app/gui/canvas_layer.h"
#include "app/gui/canvas_view.h"
#include "app/gui/ads_panel.h"
#include "app/gui/device_panel.h"
#include "app/gui/phone_frame.h"
#include "app/gui/present.h"
#include "app/gui/surveys_panel.h"
#include "app/gui/tamper_panel.h"
#include "app/gui/scene_renderer.h"
#include "app/gui/sprite_textures.h"
#include "app/gui/sound.h"
#include "app/gui/walk.h"
#include "simulated/recording_audio_out.h"
#include "simulated/simulated_device.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char* kFontDirs[] = {"/usr/share/fonts/truetype/dejavu/", "/usr/local/share/fonts/"};

std::string FindFont(const char* file) {
  for (const char* dir : kFontDirs) {
    std::string path = std::string(dir) + file;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

void StyleUi() {
  ImGui::StyleColorsDark();
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = 10;
  s.FrameRounding = 6;
  s.GrabRounding = 6;
  s.WindowPadding = {14, 12};
  s.FramePadding = {8, 5};
  s.ItemSpacing = {8, 7};
  s.WindowBorderSize = 0;
  ImVec4* c = s.Colors;
  c[ImGuiCol_WindowBg] = {0.11f, 0.13f, 0.19f, 1};
  c[ImGuiCol_FrameBg] = {0.18f, 0.21f, 0.30f, 1};
  c[ImGuiCol_FrameBgHovered] = {0.24f, 0.28f, 0.40f, 1};
  c[ImGuiCol_Button] = {0.95f, 0.50f, 0.16f, 1};
  c[ImGuiCol_ButtonHovered] = {1.0f, 0.60f, 0.26f, 1};
  c[ImGuiCol_ButtonActive] = {0.85f, 0.42f, 0.10f, 1};
  c[ImGuiCol_CheckMark] = {1.0f, 0.62f, 0.25f, 1};
  c[ImGuiCol_HeaderHovered] = {0.26f, 0.31f, 0.45f, 1};
  c[ImGuiCol_HeaderActive] = {0.30f, 0.36f, 0.52f, 1};
  c[ImGuiCol_Text] = {0.93f, 0.94f, 0.97f, 1};
}

}  // namespace

struct GameWindow::Impl {
  WindowTarget target;
  WindowOptions options;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool sdlVideo = false, imgui = false, imguiSdl = false, imguiGl = false;
  FontSet fonts;
  std::unique_ptr<SceneRenderer> scene;
  std::unique_ptr<CanvasView> canvas;
  // The canvas draws into a list of its own, kept as a picture between frames (CanvasLayer).
  std::unique_ptr<ImDrawList> canvasList;
  CanvasLayer layer;
  bool layerWorks = true;
  Presenter presenter;
  // The back buffer holds the whole window as last composed (partial shows only: a swap leaves
  // it undefined).
  bool backHoldsPicture = false;
  int backW = 0, backH = 0;
  bool resized = false;  // the frame composed is the first at a new drawable size
  DamageList toShow;  // what the frame drew into the back buffer, to show
  bool showAll = true;
  CanvasPlacement place;
  uint64_t shownUi = 0;     // fingerprint of the UI last presented
  bool mustPresent = true;  // the window's picture is gone (exposed, resized) or never drawn
  bool mustPresentNow = false;
  int64_t unchangedFrames = 0;
  std::unique_ptr<DevicePanel> panel;
  SoundPlayer sound;
  std::vector<std::string> played;
  WindowWalk walk;

  bool background = false, focusLost = false, minimized = false;
  // The store page or a link the app opened is in front: the app is in the background until
  // the player comes back, as on a phone (absence rules measure that time).
  bool awayInStore = false;
  bool quit = false;
  bool overlayCovered = false;
  int64_t frames = 0;
  int64_t trimAt = -1;  // the frame at which to hand the heap's freed pages back
  SteadyClock::time_point last;
  std::string frameError;
  FrameStats stats;

  // Hooks on the game's device and audio, put back on close.
  std::function<void(const DeviceEvent&)> prevDeviceEvent;
  std::function<void(const std::string&, const std::string&)> prevPlay;
  std::mutex eventsMutex;
  std::vector<DeviceEvent> deviceEvents;

  bool Open(std::string* error);
  void Close();
  bool Step();
  void HandleEvents();
  void HandleDeviceEvents();
  void SetBackground(bool on);
  void BuildUi(double dt);
  void RenderFrame(bool uiChanged);
  void UploadFontAtlas();
  unsigned fontTexture = 0;
  // The canvas's shake in whole window pixels: the picture is moved, not drawn again.
  int Shift() const { return canvas ? int(std::lround(canvas->ShakeOffset())) : 0; }
  bool ReadPixels(const std::filesystem::path& png);
  bool ReadBack(std::vector<unsigned char>& rgba, int& w, int& h);
  json Command(const json& cmd) {
    if (target.command) return target.command(cmd);
    return {{"ok", false}, {"error", "no automation"}};
  }
};

bool GameWindow::Impl::Open(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Close();
    return false;
  };
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail(std::string("no display: ") + SDL_GetError());
  sdlVideo = true;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Nothing drawn in the window itself needs depth: the 3D view has its own buffers.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
  if (!window) return fail(std::string("no window: ") + SDL_GetError());
  gl = SDL_GL_CreateContext(window);
  if (!gl) return fail(std::string("no OpenGL 3.3 core context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(options.pace ? 1 : 0);

  // Large blocks (pictures, textures, the driver's buffers) straight from the system and back
  // to it when freed: glibc's moving threshold otherwise puts them on the heap after the first
  // large free, where a screen's worth of them stays after it closes.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  StyleUi();
  imguiSdl = ImGui_ImplSDL2_InitForOpenGL(window, gl);
  imguiGl = ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!imguiSdl || !imguiGl) return fail("the UI backends did not start");
  // The backend's GL objects come with its RGBA font texture: made here from the small default
  // atlas and dropped, so that the game's atlas is never held as RGBA (twice, 20 MB at start).
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return fail("the UI's GL objects did not build");
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  io.Fonts->Clear();
  // The atlas as tall as its glyphs need, not the next power of two (a quarter of it was empty).
  io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const std::string regular = FindFont("DejaVuSans.ttf"), bold = FindFont("DejaVuSans-Bold.ttf");
  // Each glyph is rasterised at a few horizontal offsets (three by default) so that small type
  // lands between pixels smoothly; large type does not need it, and its copies were most of the
  // atlas.
  auto config = [](float px) {
    ImFontConfig c;
    c.OversampleH = px < 30.0f ? 2 : 1;
    return c;
  };
  const ImFontConfig small = config(16.0f);
  if (!regular.empty()) io.Fonts->AddFontFromFileTTF(regular.c_str(), 16.0f, &small);
  else io.Fonts->AddFontDefault();
  // The canvas type in a few sizes; each text uses the nearest and scales a little.
  for (float px : {16.0f, 22.0f, 30.0f, 40.0f, 54.0f, 72.0f}) {
    const ImFontConfig c = config(px);
    ImFont* f = bold.empty() ? nullptr : io.Fonts->AddFontFromFileTTF(bold.c_str(), px, &c);
    if (f) fonts.sizes.push_back({px, f});
  }
  if (fonts.sizes.empty()) fonts.sizes.push_back({13.0f, io.Fonts->Fonts[0]});
  UploadFontAtlas();

  scene = std::make_unique<SceneRenderer>();
  if (!scene->Init()) return fail("the 3D view's shaders did not build");
  // Every shader the window uses is built: the GLSL compiler's tables (Mesa's built-in
  // functions, 6.5 MB) can go, and the heap's freed pages with them. A later compile would
  // make them again.
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 4 || (major == 4 && minor >= 1)) glReleaseShaderCompiler();
  malloc_trim(0);
  canvas = std::make_unique<CanvasView>(*scene, fonts);
  canvasList = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
  PanelContext ctx;
  ctx.command = target.command;
  ctx.device = target.device;
  ctx.runtime = target.runtime;
  ctx.fonts = &fonts;
  panel = std::make_unique<DevicePanel>(std::move(ctx));
  panel->AddSection(MakeAdsPanelSection());
  panel->AddSection(SurveysPanelSection());
  panel->AddSection(TamperPanelSection());
  walk = WindowWalk(options.walk, options.screenshotDir);

  if (options.audio) sound.Open();
  if (target.device) {
    prevDeviceEvent = target.device->onEvent;
    target.device->onEvent = [this](const DeviceEvent& e) {
      if (prevDeviceEvent) prevDeviceEvent(e);
      std::lock_guard<std::mutex> lock(eventsMutex);
      deviceEvents.push_back(e);
    };
  }
  if (target.audio) {
    prevPlay = target.audio->onPlay;
    target.audio->onPlay = [this](const std::string& source, const std::string& clip) {
      if (prevPlay) prevPlay(source, clip);
      played.push_back(source + ":" + clip);
      sound.Play(source, clip);
    };
  }
  if (const char* env = std::getenv("HILO_GUI_SAMPLES")) scene->SetSamples(std::atoi(env));
  presenter.Open(window);
  last = SteadyClock::now();
  return true;
}

void GameWindow::Impl::UploadFontAtlas() {
  // The UI's backend keeps the atlas as RGBA, white with the glyphs in alpha: the same texels
  // come from one channel read as alpha, a quarter of the memory. The CPU copies go too.
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
  if (!alpha) return;
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  const GLuint tex = MakeTexture(GL_R8, w, h, GL_RED, alpha);
  const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glBindTexture(GL_TEXTURE_2D, GLuint(last));
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  fontTexture = tex;
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)));
  io.Fonts->ClearTexData();
  // And the font files, loaded once for each size (5 MB): the glyphs are built.
  io.Fonts->ClearInputData();
}

void GameWindow::Impl::Close() {
  if (target.device && imgui) target.device->onEvent = prevDeviceEvent;
  if (target.audio && imgui) target.audio->onPlay = prevPlay;
  canvas.reset();
  canvasList.reset();
  panel.reset();
  if (gl) SDL_GL_MakeCurrent(window, gl);
  scene.reset();
  if (fontTexture) glDeleteTextures(1, &fontTexture);
  fontTexture = 0;
  if (imguiGl) ImGui_ImplOpenGL3_Shutdown();
  if (imguiSdl) ImGui_ImplSDL2_Shutdown();
  if (imgui) ImGui::DestroyContext();
  imgui = imguiSdl = imguiGl = false;
  if (gl) SDL_GL_DeleteContext(gl);
  gl = nullptr;
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  if (sdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  sdlVideo = false;
}

void GameWindow::Impl::RenderFrame(bool uiChanged) {
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  ImDrawData* ui = ImGui::GetDrawData();
  // The panel's background as one flat fill (its UI window draws none): far cheaper per pixel
  // than the UI's blended triangles on a software renderer. `r`: the GL rectangle to stay in.
  auto panelFill = [&](const int* r) {
    if (!options.panel || !scene) return;
    const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const int px = std::max(r[0], int((ImGui::GetIO().DisplaySize.x - kPanelWidth) * scale.x + 0.5f));
    scene->Fill(px, r[1], r[0] + r[2] - px, r[3], {c.x, c.y, c.z, 1});
  };
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (layerWorks) layerWorks = layer.Update(*canvasList, canvas->Batch(), dw, dh, scale);
  if (layerWorks) {
    // Only what changed (the canvas's damage, the UI's) is composed into the back buffer and
    // shown, where the back buffer keeps its picture; else all of it, every frame.
    const bool whole = !backHoldsPicture || dw != backW || dh != backH;
    resized = dw != backW || dh != backH;
    toShow = layer.Compose(0, whole, uiChanged, Shift(), *ui, dw, dh, scale, panelFill);
    showAll = whole;
    backHoldsPicture = presenter.Partial();
    backW = dw, backH = dh;
    return;
  }
  // No framebuffer of our own: the canvas straight into the window, all of it every frame.
  backHoldsPicture = false;
  showAll = true;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, dw, dh);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.13f, 0.15f, 0.23f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  canvas->DrawUnderUi();
  RenderDrawList(*canvasList, dw, dh, scale);
  const int all[4] = {0, 0, dw, dh};
  panelFill(all);
  ImGui_ImplOpenGL3_RenderDrawData(ui);
}

bool GameWindow::Impl::ReadBack(std::vector<unsigned char>& rgba, int& w, int& h) {
  if (!window) return false;
  SDL_GL_GetDrawableSize(window, &w, &h);
  if (w <= 0 || h <= 0) return false;
  // The back buffer holds the frame just drawn (the window has no multisampling of its own).
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  std::vector<unsigned char> pixels(size_t(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL rows go bottom-up; pictures' rows top-down. Alpha is opaque on screen.
  rgba.resize(pixels.size());
  const size_t row = size_t(w) * 4;
  for (int y = 0; y < h; ++y) std::copy_n(&pixels[size_t(h - 1 - y) * row], row, &rgba[size_t(y) * row]);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return true;
}

bool GameWindow::Impl::ReadPixels(const std::filesystem::path& png) {
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  if (!ReadBack(rgba, w, h)) return false;
  std::error_code ec;
  if (png.has_parent_path()) std::filesystem::create_directories(png.parent_path(), ec);
  return stbi_write_png(png.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

void GameWindow::Impl::SetBackground(bool on) {
  if (on == background) return;
  background = on;
  // The order a phone uses: focus goes before the pause, and comes back after the resume.
  if (on) {
    Command({{"cmd", "focus"}, {"focused", false}});
    Command({{"cmd", "pause"}});
  } else {
    Command({{"cmd", "resume"}});
    Command({{"cmd", "focus"}, {"focused", true}});
    last = SteadyClock::now();  // time away is not a frame
  }
  if (!target.command && target.runtime) {
    if (on) {
      target.runtime->SetFocused(false);
      target.runtime->SetPaused(true);
    } else {
      target.runtime->SetPaused(false);
      target.runtime->SetFocused(true);
    }
  }
  sound.Pause(on);
}

void GameWindow::Impl::HandleEvents() {
  SDL_Event e;
  ImGuiIO& io = ImGui::GetIO();
  while (SDL_PollEvent(&e)) {
    ImGui_ImplSDL2_ProcessEvent(&e);
    // The phone's field takes keys in their order, quick taps within one frame too (ImGui sees
    // only the state at the frame's end). Escape is not among them: it closes the keyboard.
    if (canvas && !io.WantTextInput) canvas->TakeKeyboardEvent(e);
    switch (e.type) {
      case SDL_QUIT:
        quit = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.windowID != SDL_GetWindowID(window)) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: quit = true; break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_SHOWN: mustPresent = true; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: focusLost = true; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            focusLost = false;
            // Back in the app from wherever it was: the store page it opened closes.
            if (awayInStore) panel->CloseStore();
            awayInStore = false;
            break;
          case SDL_WINDOWEVENT_MINIMIZED: minimized = true; break;
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED: minimized = false; break;
          default: break;
        }
        break;
      case SDL_KEYDOWN:
        if ((e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_AC_BACK) && !e.key.repeat) {
          if (canvas->EditingField()) {
            canvas->StopEditing();  // the keyboard goes first, as on a phone
          } else if (io.WantTextInput) {
          } else if (panel->BackFromPage()) {
            awayInStore = false;  // then the phone's own page over the app
          } else if (!background && target.runtime) {
            target.runtime->PressBack();
          }
        }
        break;
      default:
        break;
    }
  }
  SetBackground(focusLost || minimized || awayInStore);
  HandleDeviceEvents();
}

void GameWindow::Impl::HandleDeviceEvents() {
  std::vector<DeviceEvent> events;
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.swap(deviceEvents);
  }
  for (const DeviceEvent& d : events) {
    switch (d.kind) {
      case DeviceEvent::Kind::Toast:
        canvas->ShowToast(d.text, d.number != 0);
        panel->Record("Toast: " + d.text);
        break;
      case DeviceEvent::Kind::Vibrate:
        canvas->Vibrate(int(d.number));
        panel->Record("Vibration " + std::to_string(d.number) + " ms");
        break;
      case DeviceEvent::Kind::OpenStorePage:
      case DeviceEvent::Kind::OpenUrl: {
        const bool url = d.kind == DeviceEvent::Kind::OpenUrl;
        panel->Record(std::string(url ? "Opened link: " : "Opened store page: ") + d.text);
        panel->OpenStore(d.text, url);
        awayInStore = true;
        break;
      }
      case DeviceEvent::Kind::ComposeEmail:
        panel->Record("E-mail to " + d.text + ": " + d.subject);
        panel->OpenEmail(d.text, d.subject, d.body);
        break;
      case DeviceEvent::Kind::OpenSettings:
        panel->Record("Opened settings: " + d.text);
        break;
      case DeviceEvent::Kind::Quit:
        panel->Record("Quit");
        break;
    }
  }
}

void GameWindow::Impl::BuildUi(double dt) {
  Runtime* rt = target.runtime;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  if (walk.Injecting()) {
    io.MousePos = walk.MousePos();
    io.MouseDown[0] = walk.MouseDown();
  }
  if (const std::string text = walk.TakeText(); !text.empty()) canvas->QueueText(text);
  ImGui::NewFrame();

  place = PlaceCanvas(w, h, options.panel);
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  DrawPhoneFrame(bg, place, float(w), float(h));
  canvasList->_ResetForNewFrame();
  canvasList->Flags = bg->Flags;
  canvasList->PushTextureID(io.Fonts->TexID);
  canvasList->PushClipRectFullScreen();
  canvas->Draw(rt ? rt->CurrentScreen() : nullptr, *rt, place, canvasList.get(), float(dt), !background && !overlayCovered);
  DrawFrameError(bg, place, frameError);
  overlayCovered = panel->DrawOverlays(place, [this] {
    panel->Record("Back to the game");
    awayInStore = false;
  });
  if (background && !awayInStore) DrawBackgroundVeil(ImGui::GetForegroundDrawList(), place, fonts);
  if (options.panel) {
    const double ms = stats.frameSeconds.empty() ? 0 : stats.frameSeconds.back() * 1000;
    // A walk runs many frames a second: its pictures show the figures of their own frame.
    if (walk.ScreenshotDue()) panel->ShowFiguresNow();
    panel->Draw({float(w) - kPanelWidth, 0}, {kPanelWidth, float(h)}, background, [this](bool on) {
      // The panel's own switch: the same as the window losing and regaining focus.
      focusLost = on;
      SetBackground(on);
    }, ms);
  }
  ImGui::Render();
}

bool GameWindow::Impl::Step() {
  if (!window || quit) return false;
  const auto start = SteadyClock::now();
  double dt = std::chrono::duration<double>(start - last).count();
  last = start;
  if (target.manualClock || dt <= 0) dt = 1.0 / 60;
  dt = std::min(dt, 0.1);

  Runtime* rt = target.runtime;
  WalkContext wc;
  wc.runtime = rt;
  wc.windowId = SDL_GetWindowID(window);
  wc.drawnRect = [this](const std::string& name, ImVec4& r) { return canvas->LastRect(name, r) || panel->LastRect(name, r); };
  wc.windowControl = [this](const std::string& name) {
    ImVec4 r;
    return !canvas->LastRect(name, r) && panel->LastRect(name, r);
  };
  wc.pressBlocker = [this, rt](const std::string& name, ImVec2 at) -> std::string {
    if (background) return "the app is in the background";
    if (overlayCovered) return "a card of the device panel covers the phone";
    return canvas->WhatCovers(rt ? rt->CurrentScreen() : nullptr, name, at);
  };
  wc.pressesReached = [this] { return std::make_pair(canvas->PressesReached(), canvas->LastPressReached()); };
  wc.command = target.command;
  walk.Step(wc, dt);
  if (walk.Failed()) quit = true;
  HandleEvents();

  if (!background && !quit && rt) {
    const void* screenBefore = rt->CurrentScreen();
    try {
      if (target.frame) target.frame(dt);
      frameError.clear();
    } catch (const std::exception& ex) {
      if (frameError.empty()) std::fprintf(stderr, "window: the frame failed: %s\n", ex.what());
      frameError = ex.what();
    }
    // A screen's layout and objects are freed when it closes; hand the pages back.
    if (rt->CurrentScreen() != screenBefore) {
      malloc_trim(0);
      trimAt = frames + 10;
    }
    // And again once its first frames are drawn: the renderer's work to set up what they draw
    // is done.
    if (frames == trimAt) malloc_trim(0);
  }

  // Asked for by the app or by the panel's Quit, in front or away (no frames run away).
  if (rt && rt->QuitRequested()) quit = true;

  BuildUi(dt);
  // A frame that shows what the window shows already is neither drawn nor presented.
  const Damage damage = layer.Prepare(*canvasList, canvas->Batch(), {place.x, place.y, place.w, place.h}, canvas->Marks()).Bounds();
  const uint64_t ui = Fingerprint(*ImGui::GetDrawData());
  std::filesystem::path shot = walk.TakeScreenshot();
  const bool unchanged = layerWorks && damage.Empty() && ui == shownUi && !mustPresent && shot.empty() && Shift() == layer.ShownShift();
  static const bool debugDamage = std::getenv("HILO_GUI_DAMAGE") != nullptr;
  if (debugDamage)
    std::fprintf(stderr, "frame %lld damage %.0f,%.0f-%.0f,%.0f ui %s\n", (long long)frames, damage.x0, damage.y0, damage.x1, damage.y1,
                 ui == shownUi ? "same" : "changed");
  if (unchanged) {
    ++unchangedFrames;
  } else {
    const auto r0 = SteadyClock::now();
    mustPresentNow = mustPresent;
    RenderFrame(ui != shownUi || mustPresent);
    if (debugDamage) {
      glFinish();
      std::fprintf(stderr, "render %.2f ms\n", std::chrono::duration<double>(SteadyClock::now() - r0).count() * 1e3);
    }
    shownUi = ui;
    mustPresent = false;
  }
  if (!shot.empty()) {
    if (!ReadPixels(shot)) {
      walk.Fail("cannot write " + shot.string());
      quit = true;
    } else if (options.onScreenshot) {
      options.onScreenshot(shot, rt ? rt->CurrentScreen() : nullptr);
    }
  }
  if (!unchanged) {
    const auto s0 = SteadyClock::now();
    if (resized) {
      presenter.Swap();
      backHoldsPicture = false;
      resized = false;
    } else if (showAll || mustPresentNow) presenter.ShowAll();
    else presenter.Show(toShow, backH, ImGui::GetIO().DisplayFramebufferScale.x, ImGui::GetIO().DisplayFramebufferScale.y);
    if (debugDamage) std::fprintf(stderr, "swap %.2f ms build+prepare %.2f ms\n", std::chrono::duration<double>(SteadyClock::now() - s0).count() * 1e3,
                                  std::chrono::duration<double>(s0 - start).count() * 1e3);
  }

  const auto end = SteadyClock::now();
  stats.frameSeconds.push_back(std::chrono::duration<double>(end - start).count());
  ++frames;
  if (options.pace) {
    // Vsync may not hold frames back (no compositor, a virtual display): hold them here.
    const auto due = start + std::chrono::microseconds(16667);
    if (end < due) std::this_thread::sleep_until(due);
  }
  if (options.frameLimit > 0 && frames >= options.frameLimit) return false;
  if (!walk.Empty() && walk.Done() && options.quitAfterWalk) return false;
  return !quit;
}

GameWindow::GameWindow(WindowTarget target, WindowOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->target = std::move(target);
  impl_->options = std::move(options);
}

GameWindow::~GameWindow() { Close(); }

bool GameWindow::Open(std::string* error) { return impl_->Open(error); }
bool GameWindow::Step() { return impl_->Step(); }
void GameWindow::Close() { impl_->Close(); }
bool GameWindow::WalkFailed() const { return impl_->walk.Failed(); }
const std::string& GameWindow::WalkError() const { return impl_->walk.Error(); }
bool GameWindow::Background() const { return impl_->background; }
const FrameStats& GameWindow::Stats() const { return impl_->stats; }
bool GameWindow::SaveScreenshot(const std::filesystem::path& png) {
  if (!impl_->window || !ImGui::GetCurrentContext() || !ImGui::GetDrawData()) return false;
  impl_->RenderFrame(false);  // the last frame again: the back buffer is undefined after a swap
  return impl_->ReadPixels(png);
}
bool GameWindow::Picture(std::vector<unsigned char>& rgba, int& w, int& h, bool whole) {
  if (!impl_->window || !ImGui::GetCurrentContext() || !ImGui::GetDrawData()) return false;
  Impl& m = *impl_;
  if (whole) {
    // The last frame's drawing once more, into a layer and a back buffer holding nothing.
    m.layer.Invalidate();
    m.backHoldsPicture = false;
    m.layer.Prepare(*m.canvasList, m.canvas->Batch(), {m.place.x, m.place.y, m.place.w, m.place.h}, m.canvas->Marks());
  }
  m.RenderFrame(whole);
  return m.ReadBack(rgba, w, h);
}
bool GameWindow::PartialShows() const { return impl_->presenter.Partial(); }
CanvasPlacement GameWindow::Canvas() const {
  int w = 0, h = 0;
  if (impl_->window) SDL_GetWindowSize(impl_->window, &w, &h);
  return PlaceCanvas(w, h, impl_->options.panel);
}
const std::vector<std::string>& GameWindow::PlayedSounds() const { return impl_->played; }

WindowTarget TargetFor(GameHost& host) {
  WindowTarget t;
  t.runtime = &host.GetRuntime();
  t.device = &host.Device();
  t.audio = &host.Audio();
  t.manualClock = host.Manual() != nullptr;
  auto automation = std::make_shared<Automation>(host);
  t.command = [automation](const json& cmd) { return automation->Execute(cmd); };
  GameHost* h = &host;
  if (t.manualClock)
    t.frame = [h](double) { h->Frame(); };
  else
    t.frame = [h](double dt) { h->Step(dt); };
  return t;
}

int RunWindow(GameHost& host, const WindowOptions& options) {
  GameWindow window(TargetFor(host), options);
  std::string error;
  if (!window.Open(&error)) {
    std::fprintf(stderr, "hilo: %s\n", error.c_str());
    return 1;
  }
  if (!host.GetRuntime().CurrentScreen()) host.Launch();
  while (window.Step()) {
  }
  const bool failed = window.WalkFailed();
  window.Close();
  return failed ? 1 : 0;
}

}  // namespace hilo
