// The home screen: opening, balances, policy, maintenance and forced update, remote values,
// links, contact us, logout and navigation.
#include "platform/credential_store.h"
#include "start/home_scene_script.h"
#include "start_fixture.h"

namespace hilo::test {
namespace {

using HomeSceneTest = StartFlowTest;

// The pages that must all be hidden when the home screen opens with nothing to report.
const char* const kPages[] = {"Rate_This_App_Page",      "Incentivize_Rate_This_App_Page",
                              "Failed_To_Get_Incentivize_Rating_Coins_Page",
                              "App_Update_Page",         "Policy_Page",
                              "Logout_Page",             "Server_Maintenance_Page",
                              "Home_Scene_Loading_Page"};

TEST_F(HomeSceneTest, OpeningShowsBalancesOfTheSignedInPlayer) {
  // Created before the launch, so the device sign-in lands on this account and its id can be
  // compared with the name on the screen.
  const std::string id = H().Backend().CreateDeviceAccount(H().Device().AndroidId());
  H().Backend().SetBalanceOf(id, "CO", 1234);
  H().Backend().SetBalanceOf(id, "ST", 7);
  H().Backend().SetBalanceOf(id, "CP", 3);
  LaunchToHome();
  for (const char* page : kPages) EXPECT_FALSE(H().Shown(page)) << page;
  EXPECT_EQ(H().Text("nameTextValue"), id);
  EXPECT_EQ(H().Text("coinsTextValue"), "1234");
  EXPECT_EQ(H().Text("staminasTextValue"), "7");
  EXPECT_EQ(H().Text("clickyPointsTextValue"), "3");
  // The script keeps the coins as a number besides the text it shows, and both have to come from
  // the same answer.
  EXPECT_EQ(H().Rt().Find<HomeSceneScript>()->userCoins, 1234);
  EXPECT_TRUE(H().Logged("Get Player Combined Info Request Success"));
  EXPECT_EQ(H().Store().GetString("VarnixAppPackageIdKey"), "com.hilodice.reward");
  EXPECT_EQ(Remote().RefreshCount(), 1);

  auto reads = H().Backend().CallsOf("GetCombinedInfo");
  // One opening makes one combined read. The name and the balances come from that single request,
  // so it has to ask for the currencies, the profile and the account info together.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].request["playerId"], id);
  EXPECT_EQ(reads[0].request["getUserVirtualCurrency"], true);
  EXPECT_EQ(reads[0].request["getPlayerProfile"], true);
  EXPECT_EQ(reads[0].request["getUserAccountInfo"], true);
  EXPECT_EQ(H().Backend().ClientTitleId(), "HILO7D");
}

TEST_F(HomeSceneTest, FailedBalanceRefreshKeepsTheTexts) {
  LaunchToHome();
  const std::string id = H().Store().GetString("SavePlayfabId");
  H().Backend().SetBalanceOf(id, "CO", 50);
  auto* home = H().Rt().Find<HomeSceneScript>();
  // Changing a balance on the backend does not reach the screen by itself; the refresh has to be
  // asked for, and its answer needs a frame.
  home->GetPlayerCombinedInfo();
  H().Frames(1);
  ASSERT_EQ(H().Text("coinsTextValue"), "50");

  // 999 is a value the screen has never had, so it would give away a failed refresh that still
  // wrote something.
  H().Backend().SetBalanceOf(id, "CO", 999);
  H().Backend().FailNext("GetCombinedInfo", BackendErrorCode::ServiceUnavailable);
  home->GetPlayerCombinedInfo();
  H().Frames(1);
  EXPECT_EQ(H().Text("coinsTextValue"), "50");
  // No test step sets the stamina, so 10 is what the new account starts with, and it has to
  // survive the failure too.
  EXPECT_EQ(H().Text("staminasTextValue"), "10");
  EXPECT_EQ(H().Text("nameTextValue"), id);
  EXPECT_EQ(home->userCoins, 50);
  EXPECT_TRUE(H().Logged("Get Player Combined Info Request Failed"));
  EXPECT_TRUE(H().Logged("ServiceUnavailable"));
}

TEST_F(HomeSceneTest, PolicyShowsUntilAcceptedAndDeclineQuits) {
  LaunchToHome(/*acceptPolicy=*/false);
  ASSERT_TRUE(H().Shown("Policy_Page"));
  H().Press("DeclinePolicyPageButton");
  EXPECT_TRUE(H().Device().QuitRequested());
  // Declining stores nothing, so the player has not been counted as having answered the policy.
  EXPECT_FALSE(H().Store().HasKey("PolicyPageCountKey"));

  Make();
  LaunchToHome(false);
  ASSERT_TRUE(H().Shown("Policy_Page"));
  H().Press("AcceptPolicyPageButton");
  EXPECT_FALSE(H().Shown("Policy_Page"));
  EXPECT_EQ(H().Store().GetInt("PolicyPageCountKey"), 1);
  // Goes through the start screen again with the same store, so the home screen opens a second
  // time and now finds the count of 1.
  H().Rt().OpenScreen("StartScene");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  H().Frames(1);
  EXPECT_FALSE(H().Shown("Policy_Page"));
}

// The first three values after the name go in as settings, and the last two say which pages must
// show. Maintenance and update are separate answers, so a case can expect both.
struct VersionCase {
  const char* name;
  nlohmann::json latest;   // null: absent
  nlohmann::json package;  // null: absent
  bool force;
  bool maintenance;
  bool update;
};
// GoogleTest finds this overload by its name and argument type and uses it in failure messages,
// which would otherwise show the struct as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class HomeVersionTest : public StartFlowTest, public ::testing::WithParamInterface<VersionCase> {};

// The app's version is "1.0".
TEST_P(HomeVersionTest, MaintenanceAndForcedUpdatePages) {
  const VersionCase& c = GetParam();
  // The settings are handed to Make because the opening reads them; changed after the launch they
  // would come too late for its checks.
  Make({{"LatestVersion", c.latest}, {"VarnixAppPackageId", c.package}, {"AppForceUpdate", c.force}});
  LaunchToHome();
  EXPECT_EQ(H().Shown("Server_Maintenance_Page"), c.maintenance);
  EXPECT_EQ(H().Shown("App_Update_Page"), c.update);
}

const nlohmann::json kAbsent = nullptr;
// Maintenance shows for an empty latest version, or for an absent one when the package is empty or
// absent too. The update page needs the force flag and a latest version that is not exactly the
// text "1.0": "1.0.0" and the older "0.9" both count as different, and so do an empty and an
// absent one. With "" and force on, both pages show.
INSTANTIATE_TEST_SUITE_P(
    Versions, HomeVersionTest,
    ::testing::Values(VersionCase{"sameVersion", "1.0", "com.x", true, false, false},
                      VersionCase{"sameVersionOtherForm", "1.0.0", "com.x", true, false, true},
                      VersionCase{"olderVersion", "0.9", "com.x", true, false, true},
                      VersionCase{"otherFormWithoutForce", "1.0.0", "com.x", false, false, false},
                      VersionCase{"emptyLatestWithForce", "", "com.x", true, true, true},
                      VersionCase{"emptyLatestWithoutForce", "", "com.x", false, true, false},
                      VersionCase{"absentLatestWithPackage", kAbsent, "com.x", false, false, false},
                      VersionCase{"absentLatestWithPackageAndForce", kAbsent, "com.x", true, false, true},
                      VersionCase{"absentLatestEmptyPackageAndForce", kAbsent, "", true, true, true},
                      VersionCase{"absentLatestAbsentPackage", kAbsent, kAbsent, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeSceneTest, RemoteValuesOverrideSettingsAndRecheckTheUpdateOnlyOn200) {
  // The refused answer carries values that would open both pages, so seeing neither proves that it
  // was dropped. The same values are then taken on the second opening, when the code is 200.
  Remote().SetResponseCode(500);
  Remote().SetValues({{"LatestVersion", ""}, {"AppForceUpdate", true}});
  LaunchToHome();
  EXPECT_FALSE(H().Shown("App_Update_Page"));  // a refused refresh changes nothing

  H().Rt().OpenScreen("HelpScene");
  H().Frames(1);
  Remote().SetResponseCode(200);
  H().Press("BackToHomeButton");
  H().Frames(2);  // opening, then the refresh's answer
  ASSERT_EQ(H().Screen(), "HomeScene");
  // Opening saw the layout's values; the refresh re-checks the update, not the maintenance.
  EXPECT_FALSE(H().Shown("Server_Maintenance_Page"));
  EXPECT_TRUE(H().Shown("App_Update_Page"));

  // The next opening sees the operator's empty version from the start.
  H().Rt().OpenScreen("HelpScene");
  H().Frames(1);
  H().Press("BackToHomeButton");
  H().Frames(1);
  EXPECT_TRUE(H().Shown("Server_Maintenance_Page"));
}

// An answer other than 200 changes nothing, not even with a document of values in it (a 2xx
// of another kind): neither this opening nor the next sees them.
TEST_F(HomeSceneTest, RemoteRefreshOtherThan200ChangesNothing) {
  // 204 and 206 are success codes as well, so a test for the whole 2xx range would wrongly let
  // them through.
  for (int code : {204, 206, 304}) {
    SCOPED_TRACE(code);
    Make();
    Remote().SetResponseCode(code);
    Remote().SetValues({{"LatestVersion", ""}, {"AppForceUpdate", true}, {"AppFeedbackEmail", "other@op.example"}});
    LaunchToHome();
    EXPECT_FALSE(H().Shown("App_Update_Page"));
    H().Call("GoToHelpSceneButton");
    // The second opening is where kept values would show: an empty version held from the first
    // refresh would bring up the maintenance page at once.
    H().Press("BackToHomeButton");
    H().Frames(2);
    EXPECT_FALSE(H().Shown("Server_Maintenance_Page"));
    EXPECT_FALSE(H().Shown("App_Update_Page"));
    H().Press("ContactUsButton");
    ASSERT_FALSE(H().Device().Events().empty());
    // The mail address is one more of the refused values, and it must still be the app's usual
    // one.
    EXPECT_EQ(H().Device().Events().back().text, "support@hilodice.example");
  }
}

TEST_F(HomeSceneTest, UpdateButtonOpensTheConfiguredPackageElseTheAppsOwn) {
  for (const char* configured : {"com.other.app", ""}) {
    SCOPED_TRACE(configured);
    Make();
    H().Rt().SetSettingOverride("VarnixAppPackageId", configured);
    LaunchToHome();
    // Runs the handler directly, so no forced update is needed to bring up its page first.
    H().Call("UpdateButton");
    auto events = H().Device().Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, DeviceEvent::Kind::OpenStorePage);
    // The dereference looks at the first character, which is the terminator for the empty string,
    // so that case expects the app's own package.
    EXPECT_EQ(events.back().text, *configured ? configured : H().Device().AppPackageId());
    // The store gets the setting as configured, without the fallback. The default "none" tells a
    // stored empty string from a key that was never written.
    EXPECT_EQ(H().Store().GetString("VarnixAppPackageIdKey", "none"), configured);
  }
}

// handler is the button to press, setting the link it reads, configured the value given to that
// setting, and opens the address expected in the end.
struct LinkCase {
  const char* handler;
  const char* setting;
  const char* configured;
  const char* opens;
};
// The quotes make an empty configured link visible in the message, as ''.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.handler << " '" << c.configured << "'"; }

class HomeLinkTest : public StartFlowTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(HomeLinkTest, EmptyLinkFallsBackToTheDefault) {
  const LinkCase& c = GetParam();
  H().Rt().SetSettingOverride(c.setting, c.configured);
  // Started without an accepted policy, because the link buttons are pressed on the policy page.
  LaunchToHome(false);
  H().Press(c.handler);  // from the policy page
  auto events = H().Device().Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, DeviceEvent::Kind::OpenUrl);
  EXPECT_EQ(events.back().text, c.opens);
}

// Each link comes twice, once configured and opened unchanged, once empty and replaced by its
// default.
INSTANTIATE_TEST_SUITE_P(
    Links, HomeLinkTest,
    ::testing::Values(
        LinkCase{"ViewPrivacyPolicyButton", "AppPrivacyPolicyLink", "https://op.example/p", "https://op.example/p"},
        LinkCase{"ViewPrivacyPolicyButton", "AppPrivacyPolicyLink", "", "https://hilodice.example/privacy-policy.html"},
        LinkCase{"ViewTermsOfServiceButton", "AppTermsOfServiceLink", "https://op.example/t", "https://op.example/t"},
        LinkCase{"ViewTermsOfServiceButton", "AppTermsOfServiceLink", "",
                 "https://hilodice.example/terms-of-service.html"}));

TEST_F(HomeSceneTest, ContactUsCarriesTheStoredPlayerId) {
  // The fixed text that follows the player id. The body is compared as a whole, so line breaks and
  // spaces count.
  const std::string lines = "\n\nPlease don't delete the important info above! ^^^\n\nMy problem / suggestion is: \nWrite Here";
  LaunchToHome();
  const std::string id = H().Store().GetString("SavePlayfabId");
  ASSERT_FALSE(id.empty());
  H().Press("ContactUsButton");
  auto events = H().Device().Events();
  ASSERT_FALSE(events.empty());
  const DeviceEvent& mail = events.back();
  EXPECT_EQ(mail.kind, DeviceEvent::Kind::ComposeEmail);
  EXPECT_EQ(mail.text, "support@hilodice.example");
  EXPECT_EQ(mail.subject, "Need Support, Hi-Lo Dice  Ver. 1.0");
  EXPECT_EQ(mail.body, "User ID: " + id + lines);

  // No stored player: nothing after the label.
  Make();
  // The policy count is written by hand and the home screen opened directly. Skipping the start
  // screen skips the sign-in, so no player id gets stored.
  H().Store().SetInt("PolicyPageCountKey", 1);
  H().Rt().OpenScreen("HomeScene");
  H().Frames(2);
  H().Press("ContactUsButton");
  EXPECT_EQ(H().Device().Events().back().body, "User ID: " + lines);
}

TEST_F(HomeSceneTest, LogoutClearsTheAccountAndTheNextLaunchSignsInByDevice) {
  LaunchToHome();
  const std::string id = H().Store().GetString("SavePlayfabId");
  // An email and a password are planted so that there is something to clear. The password lives in
  // the credential store, apart from the ordinary one, and logout has to reach both.
  H().Store().SetString("SaveUserEmail", "a@b.example");
  H().Host().Svc().credentials->Set("SaveUserPassword", "secret");

  H().Press("LogoutButton");
  EXPECT_TRUE(H().Shown("Logout_Page"));
  H().Press("CancelUserLogoutButton");
  EXPECT_FALSE(H().Shown("Logout_Page"));
  // Cancelling must leave the account as it was; the second press then goes through with it.
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), id);

  H().Press("LogoutButton");
  H().Press("ProceedUserLogoutButton");
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
  // Reading back "" instead of the default "none" shows that logout blanks the key and does not
  // remove it.
  EXPECT_EQ(H().Store().GetString("SaveUserEmail", "none"), "");
  EXPECT_EQ(H().Store().GetString("SavePlayfabId", "none"), "");
  EXPECT_EQ(H().Host().Svc().credentials->Get("SaveUserPassword"), "");
  EXPECT_EQ(H().Store().GetInt("PolicyPageCountKey"), 1);  // nothing else is touched

  H().Rt().OpenScreen("StartScene");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  // The backend still knows this device, so signing in again brings back the same player and not a
  // new one.
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), id);
}

TEST_F(HomeSceneTest, NavigationAndRatingPageButtons) {
  LaunchToHome();
  // The star button opens the rating page on request, whatever the visit's rating point decided.
  H().Press("OpenRatingsPageStarButton");
  EXPECT_TRUE(H().Shown("Rate_This_App_Page"));
  H().Press("LaterButton");
  EXPECT_FALSE(H().Shown("Rate_This_App_Page"));

  struct Way {
    const char *button, *screen, *back;
  };
  for (auto [button, screen, back] : {Way{"GoToPayoutSceneButton", "PayoutScene", "ClosePayoutPageButton"},
                                      Way{"GoToHelpSceneButton", "HelpScene", "BackToHomeButton"}}) {
    H().Press(button);
    EXPECT_EQ(H().Screen(), screen);
    // Gives the new screen a frame to start before its own button is pressed; the frame after the
    // way back does the same for the home screen.
    H().Frames(1);
    H().Press(back);
    EXPECT_EQ(H().Screen(), "HomeScene");
    H().Frames(1);
  }
}

TEST_F(HomeSceneTest, ServerMaintenanceExitQuits) {
  // An empty latest version is what brings up the maintenance page at opening.
  H().Rt().SetSettingOverride("LatestVersion", "");
  LaunchToHome();
  ASSERT_TRUE(H().Shown("Server_Maintenance_Page"));
  H().Press("ExitFromGameDueToServerMaintenanceButton");
  EXPECT_TRUE(H().Device().QuitRequested());
}

// The opening's steps are handlers of the screen too: run again, each tests the values held now.
TEST_F(HomeSceneTest, TheOpeningStepsRunAsHandlers) {
  LaunchToHome();
  for (const char* page : {"Policy_Page", "Server_Maintenance_Page", "App_Update_Page"}) ASSERT_FALSE(H().Shown(page)) << page;
  // The stored count is put back to 0 behind the screen's back. The handler goes by the count it
  // read at opening, so the policy page must stay closed.
  H().Store().SetInt("PolicyPageCountKey", 0);
  H().Call("ShowPrivacyPolicyPage");
  EXPECT_FALSE(H().Shown("Policy_Page")) << "the count read at opening decides";
  H().Rt().SetSettingOverride("AppForceUpdate", true);
  // Unlike the policy count, the settings are read when the handler runs: "2.0" differs from the
  // app's "1.0", and with the force flag on the update page opens at once.
  H().Rt().SetSettingOverride("LatestVersion", "2.0");
  H().Call("CheckAppUpdate");
  EXPECT_TRUE(H().Shown("App_Update_Page"));
  H().Rt().SetSettingOverride("LatestVersion", "");
  H().Call("ShowServerMaintenancePage");
  EXPECT_TRUE(H().Shown("Server_Maintenance_Page"));
  // The maintenance handler closes the update page that was opened just before. At an opening with
  // these same values both pages end up shown, as the emptyLatestWithForce case has it.
  EXPECT_FALSE(H().Shown("App_Update_Page"));
}

TEST_F(HomeSceneTest, LayoutsOfTheseScreensBuild) {
  for (const char* screen : {"StartScene", "NoConnectionScene", "HomeScene", "AuthenticationScene", "PayoutScene",
                             "HelpScene"}) {
    SCOPED_TRACE(screen);
    // CheckLayout reports a broken layout by throwing, so each screen can be checked without
    // launching the app or going there.
    EXPECT_NO_THROW(H().Rt().CheckLayout(screen));
  }
}

}  // namespace
}  // namespace hilo::test
