#pragma once
// The game screen in the harness with the offers' outside world scripted: the geolocation
// answer, the operator's offer document and its icons, the phone's installed apps and the time
// the player spends away.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/object.h"
#include "runtime/screen.h"
#include "simulated/manual_clock.h"
#include "simulated/simulated_device.h"
#include "support/harness.h"

namespace hilo::test {

inline std::string App(const std::string& package, int stay, bool registration = false) {
  return nlohmann::json{{"appName", package},
                        {"packageId", package},
                        {"PromotionalUrl", "https://play.example/" + package},
                        {"iconUrl", "/icons/" + package + ".png"},
                        {"stayTimeInSec", stay},
                        {"isRegistrationRequired", registration}}
      .dump();
}

// Slot 1's preset package (the layout's setting).
inline const char* kSlotOnePackage = "com.hilodice.luckywheel";

class OffersTest : public ::testing::Test {
 protected:
  OffersTest() : h(Options()) {
    player = h.Backend().CreateDeviceAccount("offers-device");
    h.Backend().SignInAs(player);
    h.Store().SetString("SavePlayfabId", player);
    h.Store().SetInt("instantHelpPageShowingCountKey", 3);  // no quick help over the table
    h.Device().SetNetworkCountryIso("");                    // the address decides
    Geo("US");
    Document(R"({"US": {"app0": )" + App("com.example.a", 60, true) + R"(, "app1": )" + App("com.example.b", 30) +
             R"(}, "IN": {"app0": )" + App("com.example.c", 60) + "}}");
  }

  static GameOptions Options() {
    GameOptions o = DoubleOptions(31);
    o.startScreen = "GameScene";
    return o;
  }

  std::string Url(const std::string& path) { return h.Host().BackendUrl() + path; }
  void Geo(const std::string& code) {
    h.Http().SetResponse(Url("/json"), {200, nlohmann::json{{"country", "Somewhere"}, {"countryCode", code}}.dump(), ""});
  }
  void Document(const std::string& text) { h.Http().SetResponse(Url("/AppDataJsonFile.txt"), {200, text, ""}); }

  void Open() {
    h.Host().Launch();
    h.Frames(1);
  }
  // The game screen after its offers' set-up (3.6 s).
  void OpenSetUp() {
    Open();
    h.AdvanceGame(3.7);
  }
  void Reopen() {
    h.Rt().OpenScreen("GameScene");
    h.Frames(1);
    h.AdvanceGame(3.7);
  }

  // The player leaves the game for `seconds` of wall time (installing `package` meanwhile, when
  // given) and comes back, as the phone reports it: focus goes, the app pauses, and back.
  void Away(double seconds, const std::string& package = "") {
    h.Rt().SetFocused(false);
    h.Rt().SetPaused(true);
    if (!package.empty()) h.Device().InstallPackage(package);
    h.Host().Manual()->Advance(std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6)));
    h.Rt().SetPaused(false);
    h.Rt().SetFocused(true);
  }

  int32_t Balance(const std::string& code) { return h.Backend().Balance(code); }
  bool Shown(const std::string& name) { return h.Shown(name); }

  Harness h;
  std::string player;
};

}  // namespace hilo::test
