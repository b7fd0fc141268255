// The cheat and tamper guard, driven as a player and a tester drive the game: automation
// commands on game time. A clock set while the game is away, a speed tool and a rooted phone are
// shut out on the guard's screens and paid nothing; an honest player, whatever the phone's clock
// says, is paid as before and never sees them.
#include <functional>
#include <string>
#include <vector>

#include "app/core/automation.h"
#include "offers/offers_fixture.h"
#include "platform/tamper.h"

namespace hilo::test {
namespace {

using json = nlohmann::json;

class GuardTest : public OffersTest {
 protected:
  GuardTest() : a(h.Host()) {}

  json Do(const json& cmd) {
    json r = a.Execute(cmd);
    EXPECT_TRUE(r.value("ok", false)) << cmd.dump() << " -> " << r.dump();
    return r;
  }
  // The game screen with the affiliate offer shown and the backend's clock heard once (the
  // cooldown rewards ask for it 5 s after the screen opens).
  void OpenGame() {
    h.Http().SetResponse(h.Host().Svc().config.value("geolocationUrl", ""), {200, R"({"country":"US","countryCode":"US"})", ""});
    Open();
    Do({{"cmd", "advance"}, {"game", 6.0}});
  }
  // A trip out of the app as a phone reports it, with `away` run while the app is in the background.
  void Trip(const std::vector<json>& away, const std::function<void()>& meanwhile = {}) {
    Do({{"cmd", "focus"}, {"focused", false}});
    Do({{"cmd", "pause"}});
    for (const json& c : away) Do(c);
    if (meanwhile) meanwhile();
    Do({{"cmd", "resume"}});
    Do({{"cmd", "focus"}, {"focused", true}});
  }
  std::string Screen() { return a.Execute({{"cmd", "state"}})["screen"]; }
  std::vector<std::string> Reports() { return h.Backend().TamperReports(player); }

  Automation a;
};

json Advance(int seconds) { return {{"cmd", "clock"}, {"advance", seconds}}; }
json Shift(int seconds) { return {{"cmd", "clock"}, {"shift", seconds}}; }
// `clock advance` is the phone's time alone; a long trip in which the backend's time passes too.
json Server(int seconds) { return {{"cmd", "clock"}, {"server", seconds}}; }

struct AbsenceCase {
  const char* name;
  std::vector<json> before;  // in front of the game, before the link is opened
  std::vector<json> away;    // while the app is in the background
  bool tampered;
  std::function<void(Harness&)> meanwhile = {};
};

void PrintTo(const AbsenceCase& c, std::ostream* os) { *os << c.name; }

class AffiliateAbsence : public GuardTest, public ::testing::WithParamInterface<AbsenceCase> {};

// The affiliate offer pays 250 coins for 30 s away; what the guard makes of each trip.
TEST_P(AffiliateAbsence, OnlyTamperingAcrossTheAbsenceIsShutOutAndUnpaid) {
  const AbsenceCase& c = GetParam();
  OpenGame();
  for (const json& cmd : c.before) Do(cmd);
  Do({{"cmd", "press"}, {"object", "Open_Affiliate_Offers_Page_Button"}});
  Do({{"cmd", "press"}, {"object", "Go_To_Affiliate_Offer_Link_Button"}});
  Trip(c.away, c.meanwhile ? std::function<void()>([&] { c.meanwhile(h); }) : std::function<void()>{});
  Do({{"cmd", "advance"}, {"game", 4.5}});
  if (c.tampered) {
    EXPECT_EQ(Screen(), "CheatingDetectedScene");
    EXPECT_EQ(Balance("CO"), 0);
    EXPECT_EQ(Balance("AO"), 0);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("clock-jump: The phone's clock was set ", 0), 0u) << Reports()[0];
  } else {
    EXPECT_EQ(Screen(), "GameScene");
    EXPECT_EQ(Balance("CO"), 250);
    EXPECT_TRUE(Reports().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trips, AffiliateAbsence,
    ::testing::Values(
        AbsenceCase{"HonestThirtySeconds", {}, {Advance(30)}, false},
        AbsenceCase{"ASecondWithTheClockThirtySecondsAhead", {}, {Advance(1), Shift(30)}, true},
        AbsenceCase{"AnHourWithTheClockSetTenMinutesBack", {}, {Advance(3600), Server(3600), Shift(-600)}, true},
        AbsenceCase{"ADayAheadAllAlongIsAConstantOffset", {Shift(86400)}, {Advance(30)}, false},
        AbsenceCase{"SmallCorrectionsAhead", {}, {Advance(30), Shift(3), Shift(2)}, false},
        AbsenceCase{"SmallCorrectionBack", {}, {Advance(34), Shift(-4)}, false},
        AbsenceCase{"ALongHonestAbsence", {}, {Advance(86400)}, false},
        AbsenceCase{"TheBackendUnreachableForTheTime",
                    {{{"cmd", "backend"}, {"fail", "GetServerTime"}, {"always", true}}}, {Advance(30)}, false},
        AbsenceCase{"TheBackendsClockMovingAhead", {}, {Advance(30), Server(3600)}, false},
        AbsenceCase{"AWrongClockSetRight", {Shift(-600)}, {Advance(1), Shift(600)}, false},
        AbsenceCase{"ATimeZoneChange", {}, {Advance(1)}, false,
                    [](Harness& h) { h.Host().Manual()->SetUtcOffset(std::chrono::hours(3)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuardTest, AnInstallWithThePhonesClockSetAheadIsNotDone) {
  OpenGame();
  h.Press("Open_Zavideva_Offers_Page_Button");
  h.Press("Close_Zavideva_App_List_Intro_Button");
  h.Press("App_One_Button");
  Trip({Advance(2), Shift(60), {{"cmd", "device"}, {"install", kSlotOnePackage}}});
  Do({{"cmd", "advance"}, {"game", 3.5}});
  EXPECT_EQ(Screen(), "CheatingDetectedScene");
  EXPECT_EQ(h.Store().GetInt("AppOneIsSuccessfullyInstalledKey"), 0);
  EXPECT_EQ(h.Store().GetInt("NumberOfAppSuccessfullyInstalledKey"), 0);
}

TEST_F(GuardTest, TheClockSetRightLetsThePlayerBackInAndTheNextTripPays) {
  OpenGame();
  Trip({Advance(1), Shift(3600)});
  Do({{"cmd", "advance"}, {"frames", 2}});
  ASSERT_EQ(Screen(), "CheatingDetectedScene");
  EXPECT_NE(h.Text("Cheating_Detected_Reason_Text").find("1 h 0 min ahead"), std::string::npos) << h.Text("Cheating_Detected_Reason_Text");
  EXPECT_NE(a.Execute({{"cmd", "press"}, {"object", "Play_Again_Button"}})["error"].get<std::string>().find("not interactable"),
            std::string::npos);
  // A screen opened by other means gives way to the guard's at once.
  Do({{"cmd", "open"}, {"screen", "HomeScene"}});
  Do({{"cmd", "advance"}, {"frames", 2}});
  EXPECT_EQ(Screen(), "CheatingDetectedScene");

  Do(Shift(-3600));
  Do({{"cmd", "advance"}, {"frames", 2}});
  EXPECT_EQ(h.Text("Cheating_Detected_Status_Text"), "All is well again: you can play on.");
  Do({{"cmd", "press"}, {"object", "Play_Again_Button"}});
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}})["ok"].get<bool>());
  EXPECT_FALSE(h.Host().Tamper().ShutOut());
  h.Rt().OpenScreen("GameScene");
  Do({{"cmd", "advance"}, {"game", 6.0}});
  Do({{"cmd", "press"}, {"object", "Open_Affiliate_Offers_Page_Button"}});
  Do({{"cmd", "press"}, {"object", "Go_To_Affiliate_Offer_Link_Button"}});
  Trip({Advance(31)});
  Do({{"cmd", "advance"}, {"game", 4.5}});
  EXPECT_EQ(Balance("CO"), 250);
}

TEST_F(GuardTest, ASpeedToolIsSeenWithinOneWindowAndLetGoOnceClosed) {
  h.Backend().SetBalance("NU", 1);  // a player with a claim on record: the cooldowns ask the backend's time
  OpenGame();
  Do({{"cmd", "clock"}, {"speed", 2}});
  // The phone's clocks gain a window's length on the backend's; the cooldown rewards ask the
  // backend's time when focus comes back.
  Do({{"cmd", "advance"}, {"seconds", 35}});
  Do({{"cmd", "focus"}, {"focused", false}});
  Do({{"cmd", "focus"}, {"focused", true}});
  Do({{"cmd", "advance"}, {"game", 1.0}});
  ASSERT_EQ(Screen(), "CheatingDetectedScene");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].rfind("clock-rate: The game's clocks ran 2.", 0), 0u) << Reports()[0];

  // Closed: the next window at an honest rate (the screen asks the backend's time itself) lets go.
  Do({{"cmd", "clock"}, {"speed", 1}});
  Do({{"cmd", "advance"}, {"seconds", 70}});
  EXPECT_EQ(h.Text("Cheating_Detected_Status_Text"), "All is well again: you can play on.");
  Do({{"cmd", "press"}, {"object", "Play_Again_Button"}});
  EXPECT_FALSE(h.Host().Tamper().ShutOut());
}

TEST_F(GuardTest, AnHonestSessionAsksTheBackendNothingMore) {
  OpenGame();
  const size_t asked = h.Backend().CallCount("GetServerTime");
  Trip({Advance(3600)});
  Do({{"cmd", "advance"}, {"game", 4.0}});
  EXPECT_EQ(Screen(), "GameScene");
  EXPECT_EQ(h.Backend().CallCount("ReportTamper"), 0u);
  // Only the cooldown rewards' own checks on the return.
  EXPECT_LE(h.Backend().CallCount("GetServerTime"), asked + 4);
}

// A rooted phone: the guard's screen at launch, and whenever focus comes back; it stays there.
class RootedTest : public ::testing::Test {
 protected:
  RootedTest() : a(h.Host()) {}
  std::string Screen() { return a.Execute({{"cmd", "state"}})["screen"]; }
  Harness h;
  Automation a;
};

TEST_F(RootedTest, ARootedPhoneIsShutOutAtLaunch) {
  ASSERT_TRUE(a.Execute({{"cmd", "device"}, {"rooted", true}})["rooted"].get<bool>());
  h.Host().Launch();
  EXPECT_EQ(Screen(), "RootedDeviceScene");
  a.Execute({{"cmd", "advance"}, {"seconds", 2}});
  EXPECT_EQ(Screen(), "RootedDeviceScene");
  // The device's own account is signed in to tell the backend.
  const std::string player = h.Backend().PlayerForDevice(h.Device().AndroidId());
  ASSERT_FALSE(player.empty());
  ASSERT_EQ(h.Backend().TamperReports(player).size(), 1u);
  EXPECT_EQ(h.Backend().TamperReports(player)[0].rfind("rooted: ", 0), 0u);
  EXPECT_TRUE(a.Execute({{"cmd", "press"}, {"object", "Quit_Game_Button"}})["ok"].get<bool>());
  EXPECT_TRUE(h.Host().Quit());
}

TEST_F(RootedTest, RootingWhileAwayIsSeenWhenFocusReturnsAndStays) {
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  a.Execute({{"cmd", "focus"}, {"focused", false}});
  a.Execute({{"cmd", "device"}, {"rooted", true}});
  a.Execute({{"cmd", "focus"}, {"focused", true}});
  a.Execute({{"cmd", "advance"}, {"frames", 2}});
  EXPECT_EQ(Screen(), "RootedDeviceScene");
  // Unrooted again: a phone once seen rooted stays shut out.
  a.Execute({{"cmd", "device"}, {"rooted", false}});
  a.Execute({{"cmd", "focus"}, {"focused", false}});
  a.Execute({{"cmd", "focus"}, {"focused", true}});
  a.Execute({{"cmd", "advance"}, {"frames", 2}});
  EXPECT_EQ(Screen(), "RootedDeviceScene");
  EXPECT_EQ(h.Backend().CallCount("ReportTamper"), 1u);
}

}  // namespace
}  // namespace hilo::test
