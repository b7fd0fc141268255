// hilo: the game. A window when a display is present; headless automation or a demo otherwise.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/core/game_host.h"
#include "app/core/headless.h"
#include "install/version.h"
#include "runtime/component.h"
#include "runtime/layout.h"
#include "runtime/runtime.h"
#include "platform/log.h"

#ifdef HILO_HAVE_GUI
#include "app/gui/data_error_screen.h"
#include "app/gui/window.h"
#endif
#include "platform/data_file_error.h"
#include "server/hilo_server.h"
#include "simulated/http_double.h"

int main(int argc, char** argv) {
  CLI::App app{"Hi-Lo Dice"};
  app.set_version_flag("--version", hilo::install::VersionLine("hilo"), "print the version and the commit, then quit");
  bool headless = false;
  bool demo = false;
  std::string backend = "embedded";
  std::string dataDir;
  std::string caFile;
  std::string layouts;
  std::string scenario;
  uint64_t seed = 0;
  std::string walk;
  std::string screenshots;
  app.add_flag("--headless", headless, "JSON-line automation on stdin (see README)");
  app.add_flag("--demo", demo, "run a short scripted session and print what happens");
  app.add_option("--backend", backend, "embedded (default), double, or the URL of a hilo-server");
  app.add_option("--ca-file", caFile, "PEM certificates that verify an https:// backend (default: the system's)")
      ->check(CLI::ExistingFile);
  app.add_option("--data-dir", dataDir, "data folder (default $XDG_DATA_HOME/hilo; a walk keeps its data in memory)");
  app.add_option("--layouts", layouts, "folder of screen layout files");
  app.add_option("--scenario", scenario, "headless: read commands from this file instead of stdin");
  app.add_option("--seed", seed, "seed of the random source (0: random; a walk draws from 1)");
  app.add_option("--walk", walk, "window: run the scripted walk in this JSON file, then quit");
  app.add_option("--screenshots", screenshots, "window: folder for the walk's screenshots");
  CLI11_PARSE(app, argc, argv);
  // Commands from a file are headless commands; a walk is the window's. Asked for together with
  // another mode, one of them would be dropped without a word.
  if (!scenario.empty()) headless = true;
  if (!walk.empty() && (headless || demo)) {
    std::cerr << "hilo: --walk runs in the window; it does not go with --headless, --scenario or --demo\n";
    return 2;
  }

  hilo::GameOptions options;
  if (backend == "double") {
    options.backend = hilo::GameOptions::BackendKind::Double;
  } else if (backend.rfind("http://", 0) == 0 || backend.rfind("https://", 0) == 0) {
    options.backend = hilo::GameOptions::BackendKind::Url;
    options.backendUrl = backend;
    options.caFile = caFile;
  } else if (backend != "embedded") {
    std::cerr << "hilo: --backend is embedded, double, or the http:// or https:// address of a hilo-server; not '" << backend
              << "'\n";
    return 2;
  }
  if (!caFile.empty() && options.backend != hilo::GameOptions::BackendKind::Url) {
    std::cerr << "hilo: --ca-file verifies a separate hilo-server: it goes with --backend https://…\n";
    return 2;
  }
#ifdef HILO_HAVE_GUI
  // No display to open a window on: the headless demo, as the README says.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  const bool display = set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
  if (!headless && !demo && !display && walk.empty()) {
    std::cerr << "hilo: no display (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER are unset): running the headless demo.\n"
              << "      For the window, run it under Xvfb: scripts/xvfb-run-gui.sh build/release/hilo\n";
    demo = true;
  }
#endif
  // A walk is a script: like the headless runs it steps 1/60 s a frame on the manual clock and,
  // unless told otherwise, draws from one seed and starts from nothing stored (an empty data
  // folder in memory: what earlier games left, such as the first visits' quick help already
  // seen, would change its way), so that it plays the same way every time.
  const bool walking = !walk.empty() && !headless && !demo;
  // A demo is a try-out: unless told where, it plays on a fresh folder of its own, removed when
  // it ends, and leaves the player's own data folder (and account) alone.
  struct DemoFolder {
    std::filesystem::path path;
    ~DemoFolder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } demoFolder;
  if (demo && dataDir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "hilo-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data())) demoFolder.path = dataDir = pattern;
  }
  if (!dataDir.empty()) options.dataDir = dataDir;
  else if (!walking) options.dataDir = hilo::DefaultDataDir();
  options.layoutsDir = layouts;
  options.seed = seed == 0 && walking ? 1 : seed;
  options.manualClock = headless || demo || walking;

  try {
    hilo::GameHost host(options);
    // Every screen is built once before the game starts: a layout that cannot be read stops the
    // game here, naming its file and object, rather than when a player first opens that screen.
    for (const std::string& screen : hilo::ScreenLayoutNames(host.GetRuntime().Config().layoutsDir))
      host.GetRuntime().CheckLayout(screen);
    // With the backend double, the offers' address lookup and the operator's offer document are
    // answered as the reference server answers them, so that "Apps" can be tried without one.
    if (hilo::ScriptedHttpClient* http = host.HttpDouble()) {
      const std::string base = host.BackendUrl();
      http->SetResponse(base + "/json", {200, R"({"country":"United States","countryCode":"US"})", ""});
      std::ifstream doc(hilo::server::DefaultConfigDir() + "/AppDataJsonFile.txt", std::ios::binary);
      if (doc) http->SetResponse(base + "/AppDataJsonFile.txt", {200, std::string(std::istreambuf_iterator<char>(doc), {}), ""});
    }
    if (headless) {
      host.GetLog().SetSink([](const hilo::LogLine& l) {
        std::cerr << (l.level == hilo::LogLevel::Info ? "" : "warning: ") << l.text << '\n';
      });
      if (!scenario.empty()) {
        std::ifstream in(scenario);
        if (!in || std::filesystem::is_directory(scenario)) {
          std::cerr << "cannot read " << scenario << '\n';
          return 2;
        }
        return hilo::RunHeadless(host, in, std::cout);
      }
      return hilo::RunHeadless(host, std::cin, std::cout);
    }
    if (demo) return hilo::RunDemo(host, std::cout);
#ifdef HILO_HAVE_GUI
    hilo::WindowOptions window;
    if (!walk.empty()) {
      std::ifstream in(walk);
      if (!in) {
        std::cerr << "cannot read " << walk << '\n';
        return 2;
      }
      window.walk = nlohmann::json::parse(in);
    }
    window.screenshotDir = screenshots;
    return hilo::RunWindow(host, window);
#else
    std::cerr << "this build has no window; running the demo\n";
    return hilo::RunDemo(host, std::cout);
#endif
  } catch (const hilo::DataFileError& e) {
    std::cerr << "error: " << e.what() << '\n';
#ifdef HILO_HAVE_GUI
    // A player in the window would see nothing of that line: the window says it too, until a key.
    if (!headless && !demo) {
      hilo::DataErrorScreenOptions screen;
      if (!screenshots.empty()) screen.screenshot = std::filesystem::path(screenshots) / "data-error.png";
      if (walking) screen.frameLimit = 3;  // a script has nobody to press a key
      hilo::ShowDataFileError(e, screen);
    }
#endif
    return 1;
  } catch (const hilo::LayoutError& e) {
    std::cerr << "layout error: " << e.what() << '\n';
    return 3;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
