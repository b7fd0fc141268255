#pragma once
// The desktop window: the phone canvas drawn from the current screen's layout, the 3D view of the
// physics world, sounds, and the simulated device panel beside the phone. The app in the window
// is the app on a phone: losing window focus or minimising is going to the background, Escape is
// the back key.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gui/canvas_placement.h"

namespace hilo {

class GameHost;
class Runtime;
class Screen;
class SimulatedDevice;
class RecordingAudioOut;

struct WindowOptions {
  int width = 1000;
  int height = 960;
  bool panel = true;          // the simulated device panel beside the phone
  bool hidden = false;        // no visible window (tests, benchmarks)
  bool pace = true;           // hold frames to 60 a second when vsync does not
  bool audio = true;
  std::filesystem::path screenshotDir;  // relative screenshot names land here
  nlohmann::json walk = nlohmann::json::array();  // a scripted walk (app/gui/walk.h)
  bool quitAfterWalk = true;
  int64_t frameLimit = 0;     // stop after this many frames (0: until quit)
  std::string title = "Hi-Lo Dice";
  // After each screenshot, while its screen still exists (tests check controls against it).
  std::function<void(const std::filesystem::path& png, Screen* screen)> onScreenshot;
};

// What the window drives. `command` runs automation commands: every panel control goes through it.
struct WindowTarget {
  Runtime* runtime = nullptr;
  SimulatedDevice* device = nullptr;      // null: no device panel sections
  RecordingAudioOut* audio = nullptr;     // null: silent
  std::function<void(double realSeconds)> frame;
  std::function<nlohmann::json(const nlohmann::json&)> command;
  bool manualClock = false;               // frames advance a fixed 1/60 s instead of the wall time
};

struct FrameStats {
  std::vector<double> frameSeconds;  // wall time of each frame, game + drawing + present
};

class GameWindow {
 public:
  GameWindow(WindowTarget target, WindowOptions options);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // Creates the window, the GL context and the UI; false (with the reason) when there is no
  // display or no OpenGL 3.3.
  bool Open(std::string* error);
  // One frame: events, the game's frame, drawing, present. False once the app has quit, the
  // window was closed, the walk finished or the frame limit was reached.
  bool Step();
  void Close();

  bool WalkFailed() const;
  const std::string& WalkError() const;
  bool Background() const;
  const FrameStats& Stats() const;
  bool SaveScreenshot(const std::filesystem::path& png);
  // The window's picture as shown (RGBA, rows top first). `whole`: drawn again from nothing
  // first; a picture drawn frame by frame only where it changed must look the same.
  bool Picture(std::vector<unsigned char>& rgba, int& w, int& h, bool whole = false);
  // True when frames are shown a rectangle at a time (the back buffer keeps its picture).
  bool PartialShows() const;
  CanvasPlacement Canvas() const;
  // Sounds the window has synthesised and played, as "source:clip".
  const std::vector<std::string>& PlayedSounds() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The game in a window until it quits. 0 on a clean quit; 1 when the window cannot open or the
// walk failed.
int RunWindow(GameHost& host, const WindowOptions& options);
// A target for the game host (its automation commands, its device and audio).
WindowTarget TargetFor(GameHost& host);

}  // namespace hilo
