#pragma once
// The game screen with the ad service running: the ad wrapper starts on a boot screen (as it
// does on the start screen) and is kept when the game screen opens. The simulated network is
// driven by the frames, never by the real clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "dice/dice_controller.h"
#include "dice/round_fixture.h"
#include "simulated/ad_network.h"

namespace hilo::test {

inline const std::filesystem::path& AdsLayoutsDir() {
  static std::once_flag once;
  const std::filesystem::path& dir = RoundLayoutsDir();
  std::call_once(once, [&] {
    std::ofstream(dir / "AdsBootScene.json")
        << R"({"screen": "AdsBootScene", "objects": [{"name": "Ads_Service", "kind": "marker", "components": [{"type": "AdsScript"}]}]})";
  });
  return dir;
}

class AdsTest : public ::testing::Test {
 protected:
  using Kind = SimulatedAdNetwork::Kind;

  explicit AdsTest(uint64_t seed = 91) : h(Options(seed)) {
    player = h.Backend().CreateDeviceAccount("ads-device");
    h.Backend().SignInAs(player);
    h.Backend().SetBalance("ST", 10);
  }

  static GameOptions Options(uint64_t seed) {
    GameOptions o = DoubleOptions(seed);
    o.layoutsDir = AdsLayoutsDir();
    o.startScreen = "AdsBootScene";
    return o;
  }

  SimulatedAdNetwork& Ads() { return h.Host().Ads(); }

  // The wrapper initialises the network, which then loads one ad of each kind.
  void Boot() {
    h.Host().Launch();
    h.Frames(1);
    h.Advance(3.0);
    ASSERT_TRUE(Ads().IsInitialized());
  }
  // Opens the game screen and waits for the first reference face.
  void OpenGame(int firstFace = 3) {
    QueueFaceDraws(h.Rng(), firstFace, AdsLayoutsDir());
    h.Rt().OpenScreen("GameScene");
    h.Frames(1);
    h.AdvanceGame(2.8);
  }
  void BootIntoGame(int firstFace = 3) {
    Boot();
    OpenGame(firstFace);
  }

  DiceController& Dc() {
    auto* dc = h.Rt().Find<DiceController>();
    EXPECT_NE(dc, nullptr);
    return *dc;
  }
  AdRequestFlags& Flags() { return Dc().AdFlags(); }
  Object* Die() { return h.Rt().CurrentScreen()->FindWithTag("Cube"); }

  // Ends the playing ad and runs the frames that deliver its events.
  void WatchToEnd() {
    ASSERT_TRUE(Ads().FinishNow()) << "no ad was playing";
    h.Frames(2);
  }
  void CloseEarly() {
    ASSERT_TRUE(Ads().CloseNow()) << "no ad was playing";
    h.Frames(2);
  }
  bool Playing(Kind kind) { return Ads().Playing() && Ads().Playing()->kind == kind; }
  std::vector<std::string> Sent() { return {Ads().EventsSent().begin(), Ads().EventsSent().end()}; }

  int32_t Balance(const std::string& code) { return h.Backend().Balances(player).at(code); }
  int Count(const std::string& operation, const std::string& code) {
    int n = 0;
    for (auto& c : h.Backend().CallsOf(operation))
      if (c.request.value("currencyCode", "") == code) ++n;
    return n;
  }

  Harness h;
  std::string player;
};

}  // namespace hilo::test
