#pragma once
// The game screen in the harness, with the die landing on chosen faces through the real physics.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/game_host.h"
#include "dice/dice_controller.h"
#include "app/core/face_draws.h"
#include "runtime/object.h"
#include "runtime/screen.h"
#include "support/harness.h"

namespace hilo::test {

// The game screen's layouts, with the round's controller on the table and stand-ins for the
// screens it leaves for, in one folder per test process (the face draws are cached by folder).
inline const std::filesystem::path& RoundLayoutsDir() {
  // Removed when the test process ends: every test runs in a process of its own.
  static struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } folder;
  static std::once_flag once;
  std::call_once(once, [] {
    auto& dir = folder.path;
    const std::filesystem::path source = DefaultLayoutsDir();
    dir = std::filesystem::temp_directory_path() / ("hilo-round-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (auto& entry : std::filesystem::directory_iterator(source))
      if (entry.path().extension() == ".json")
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    // The controller belongs on the table; add it when the world file does not carry it yet.
    auto worldFile = dir / "GameScene.world.json";
    nlohmann::json world = nlohmann::json::parse(std::ifstream(worldFile));
    for (auto& o : world["objects"]) {
      if (o.value("tag", "") != "VarnixTable") continue;
      bool has = false;
      for (auto& c : o["components"]) has = has || c.value("type", "") == "DiceController";
      if (!has) o["components"].push_back({{"type", "DiceController"}});
    }
    std::ofstream(worldFile) << world.dump(1);
    for (const char* screen : {"HomeScene", "HelpScene", "NoConnectionScene"})
      if (!std::filesystem::exists(dir / (std::string(screen) + ".json")))
        std::ofstream(dir / (std::string(screen) + ".json")) << R"({"screen": ")" << screen << R"(", "objects": []})";
  });
  return folder.path;
}

enum class Bet { Lo, Hi };

class RoundTest : public ::testing::Test {
 protected:
  RoundTest() : h(Options()) {
    player = h.Backend().CreateDeviceAccount("round-device");
    h.Backend().SignInAs(player);
    h.Backend().SetBalance("ST", 10);
  }

  static GameOptions Options() {
    GameOptions o = DoubleOptions(77);
    o.layoutsDir = RoundLayoutsDir();
    o.startScreen = "GameScene";
    return o;
  }

  // Opens the game screen; the first die lands on `firstFace` (0: wherever it falls).
  void Open(int firstFace = 0) {
    h.Store().SetInt("instantHelpPageShowingCountKey", 3);  // a returning player: no quick help over the table
    if (firstFace) QueueFaceDraws(h.Rng(), firstFace, RoundLayoutsDir());
    h.Host().Launch();
    h.Frames(1);
  }
  // Opens the game screen and waits until the first reference face is set.
  void OpenReady(int firstFace) {
    Open(firstFace);
    h.AdvanceGame(2.7);
    ASSERT_EQ(Dc().previousDiceDotCount, firstFace);
  }

  DiceController& Dc() {
    auto* dc = h.Rt().Find<DiceController>();
    EXPECT_NE(dc, nullptr);
    return *dc;
  }

  // Throws with the die landing on `face` (0: wherever it falls); returns in the frame of the press.
  void Throw(Bet bet, int face) {
    if (face) QueueFaceDraws(h.Rng(), face, RoundLayoutsDir());
    h.Press(bet == Bet::Lo ? "Play_Button_Lo" : "Play_Button_Hi");
  }
  // Runs frames until the throw's judgement has run (the frame it runs in included).
  void UntilJudged() {
    ASSERT_TRUE(h.RunUntil([&] {
      return !Dc().IsRoutineRunning("LoBottunPointUpdateWait") && !Dc().IsRoutineRunning("HiButtonPointUpdateWait");
    }));
  }
  void Round(Bet bet, int face) {
    Throw(bet, face);
    UntilJudged();
  }

  Object* Die() { return h.Rt().CurrentScreen()->FindWithTag("Cube"); }
  int Count(const std::string& operation, const std::string& code) {
    int n = 0;
    for (auto& c : h.Backend().CallsOf(operation))
      if (c.request.value("currencyCode", "") == code) ++n;
    return n;
  }
  int SoundCount(const std::string& clip) {
    int n = 0;
    for (const std::string& s : h.Host().Sounds())
      if (s == "Table:" + clip) ++n;
    return n;
  }

  Harness h;
  std::string player;
};

}  // namespace hilo::test
