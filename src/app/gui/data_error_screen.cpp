/*
 * Puts up a small SDL and OpenGL window with its own ImGui context and redraws one page of text
 * until a key press, a close request, the Quit button or the frame limit ends the loop.
 * ShowDataFileError owns the set-up, the loop and the teardown; each pass feeds events to ImGui,
 * has Draw lay the page out, and renders it. SavePicture reads the back buffer, so it has to run
 * between the rendering and the buffer swap.
 */
#include "app/gui/data_error_screen.h"

#include <SDL.h>
#include <GL/gl.h>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hilo {

namespace {

// False for a drawable of no size or a PNG that could not be written. The GL context must be
// current.
bool SavePicture(SDL_Window* window, const std::filesystem::path& png) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  if (w <= 0 || h <= 0) return false;
  std::vector<unsigned char> pixels(size_t(w) * h * 4), rows(pixels.size());
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  const size_t row = size_t(w) * 4;
  // GL hands rows over bottom first and PNG wants them top first: with h = 400, output row 0 comes
  // from row 399.
  for (int y = 0; y < h; ++y) std::copy_n(&pixels[size_t(h - 1 - y) * row], row, &rows[size_t(y) * row]);
  // Blending can leave any alpha in the back buffer; bytes 3, 7, 11 and so on are set opaque so
  // the picture shows what the window shows.
  for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
  std::error_code ec;
  // The error_code form does not throw; a folder that could not be made shows up as a failed write
  // below.
  if (png.has_parent_path()) std::filesystem::create_directories(png.parent_path(), ec);
  return stbi_write_png(png.c_str(), w, h, 4, rows.data(), w * 4) != 0;
}

// `quit` is set here but never cleared, so a key taken earlier in the same frame still counts.
void Draw(const DataFileError& error, bool& quit) {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(view->Pos);
  ImGui::SetNextWindowSize(view->Size);
  ImGui::Begin("data error", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  // Measured from the window's left edge: a 720 wide view wraps at 696, matching the 24 of padding
  // on the left.
  ImGui::PushTextWrapPos(view->Size.x - 24);
  ImGui::SetWindowFontScale(1.4f);
  ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1), "Hi-Lo Dice cannot use its data");
  ImGui::SetWindowFontScale(1.0f);
  ImGui::Spacing();
  ImGui::TextWrapped("The game stopped before it started, so nothing in the data folder was changed, "
                     "moved or replaced.");
  ImGui::Spacing();
  ImGui::TextDisabled("File");
  ImGui::TextWrapped("%s", error.file.c_str());
  ImGui::Spacing();
  ImGui::TextDisabled("Why");
  ImGui::TextWrapped("%s", error.why.c_str());
  ImGui::Spacing();
  ImGui::TextWrapped("Make the file readable again (its permissions, its disk), then start the game again.");
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextUnformatted("Press any key to quit.");
  ImGui::SameLine();
  if (ImGui::Button("Quit")) quit = true;
  ImGui::PopTextWrapPos();
  ImGui::End();
}

}  // namespace

int ShowDataFileError(const DataFileError& error, const DataErrorScreenOptions& options) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
  // SDL reads these attributes when it creates the window and context, so they must come first;
  // 3.3 core also matches the shader version given to ImGui below.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | (options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  SDL_Window* window =
      SDL_CreateWindow("Hi-Lo Dice", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 720, 400, flags);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  // A failed window leaves `gl` null too, so one test covers both failures.
  if (!gl) {
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return 1;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui::GetStyle().WindowPadding = {24, 20};
  ImGui::GetStyle().ItemSpacing = {8, 6};
  for (const char* font : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/local/share/fonts/DejaVuSans.ttf"})
    if (std::filesystem::exists(font) && io.Fonts->AddFontFromFileTTF(font, 17.0f)) break;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  // Starts true when no picture is wanted, and turns true after one attempt, whether or not the
  // file could be written.
  bool quit = false, shot = options.screenshot.empty();
  for (int64_t frame = 0; !quit; ++frame) {
    if (options.onFrame) options.onFrame(frame);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      // A key, not the modifier or the focus change that comes with switching to the window.
      if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && !e.key.repeat)) quit = true;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    Draw(error, quit);
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    // The drawable is measured in pixels, which can outnumber the window's units on a high-density
    // display.
    glViewport(0, 0, w, h);
    glClearColor(0.08f, 0.08f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The second frame: the first lays the text out, the second draws it where it belongs.
    if (!shot && frame >= 1) shot = SavePicture(window, options.screenshot) || true;
    SDL_GL_SwapWindow(window);
    // Tested after the swap, so the last frame is shown whole: a limit of 3 stops after frame 2. A
    // picture needs a limit of at least 2.
    if (options.frameLimit > 0 && frame + 1 >= options.frameLimit) break;
    if (options.hidden) SDL_Delay(1);
  }

  // Reverse order of the set-up: the renderer frees its GL objects while the context still exists.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  return 0;
}

}  // namespace hilo
