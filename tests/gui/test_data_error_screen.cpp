// A data folder the game cannot use: the window says which file and why, and quits on a key.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fstream>

#include "app/gui/data_error_screen.h"
#include "support/temp_dir.h"
#include "../app/headless_process.h"
#include "window_fixture.h"

namespace hilo::test {
namespace {

TEST(DataErrorScreen, ShowsUntilAKeyIsPressed) {
  HeadlessDrivers drivers;
  hilo::testing::TempDir dir;
  DataErrorScreenOptions o;
  o.hidden = true;
  o.screenshot = dir / "shot.png";
  o.frameLimit = 2000;  // a screen that missed the key would stop here, and the test fail
  int64_t frames = 0;
  o.onFrame = [&](int64_t frame) {
    frames = frame + 1;
    if (frame != 5) return;
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_SPACE;
    SDL_PushEvent(&key);
  };
  const int rc = ShowDataFileError(DataFileError("/data/device.json", "Permission denied", "x"), o);
  if (rc == 1) GTEST_SKIP() << "no display to open a window on";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(frames, 6);
  EXPECT_GT(std::filesystem::file_size(o.screenshot), 0u);
}

// The game in the window on a data folder whose device.json cannot be read: it stops with the
// reason on the terminal and on a screen of its own, and leaves the folder as it was.
TEST(DataErrorScreen, TheGameShowsItInsteadOfStartingOver) {
  hilo::testing::TempDir dir;
  std::filesystem::create_directories(dir / "data" / "device.json");  // reading it is an I/O error
  std::ofstream(dir / "walk.json") << "[]";
  const auto run = RunHilo("--data-dir " + (dir / "data").string() + " --walk " + (dir / "walk.json").string() +
                               " --screenshots " + (dir / "shots").string(),
                           std::getenv("DISPLAY") ? "SDL_AUDIODRIVER=dummy" : "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("device.json"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "shots" / "data-error.png")) << run.output;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "device.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device.json.corrupt"));
}

}  // namespace
}  // namespace hilo::test
