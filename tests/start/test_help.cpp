// The help screen's pages and ways back, the game screen's quick help on the first visits, and
// the two settings prompts.
#include "platform/device.h"
#include "start/help_page_script.h"
#include "start/instant_help_script.h"
#include "start_fixture.h"

namespace hilo::test {
namespace {

using HelpTest = StartFlowTest;

// The order matters: entry i here, entry i of kOpenButtons and entry i of the script's kHelpPages
// must belong to the same page, since the first test walks all three with one index. It also
// builds the names of a page's text and close button by adding "_Text" and "_Close_Button" to
// these names, so a renamed page needs both of those renamed too.
const char* const kHelpPageNames[] = {"Game_Overview_Page",         "How_To_Play_Page",
                                      "How_To_Get_More_Stamina_Page", "When_Will_I_Get_Paid_Page",
                                      "How_Do_I_Get_Paid_Page",     "Why_Submit_Button_Is_Locked_Page"};
const char* const kOpenButtons[] = {"OpenGameOverviewPage_Button",         "OpenHowToPlayPage_Button",
                                    "OpenHowToGetMoreStaminaPage_Button",  "OpenWhenWillIGetPaidPage_Button",
                                    "OpenHowDoIGetPaidPage_Button",        "OpenWhySubmitButtonIsLockedPage_Button"};

TEST_F(HelpTest, EachButtonOpensItsPageAndThePagesCloseButtonHidesIt) {
  LaunchToHome();
  H().Press("GoToHelpSceneButton");
  H().Frames(1);
  ASSERT_EQ(H().Screen(), "HelpScene");
  for (const char* page : kHelpPageNames) EXPECT_FALSE(H().Shown(page)) << page;
  EXPECT_FALSE(H().Shown("Turn_On_Location_Page"));
  EXPECT_FALSE(H().Shown("Enable_Required_Permissions_Page"));

  // Each round ends with its page closed again, so the next one starts with none open. The inner
  // loop compares with i == j, which checks that page i is shown and that the other five are not.
  for (size_t i = 0; i < std::size(kHelpPageNames); ++i) {
    SCOPED_TRACE(kHelpPageNames[i]);
    H().Press(kOpenButtons[i]);
    for (size_t j = 0; j < std::size(kHelpPageNames); ++j) EXPECT_EQ(H().Shown(kHelpPageNames[j]), i == j);
    EXPECT_NE(H().Text(std::string(kHelpPageNames[i]) + "_Text"), "");
    // The page's own script closes it, under its own handler name.
    EXPECT_EQ(H().Obj(std::string(kHelpPageNames[i]) + "_Close_Button").OnClick(), kHelpPages[i].closeHandler);
    H().Press(std::string(kHelpPageNames[i]) + "_Close_Button");
    EXPECT_FALSE(H().Shown(kHelpPageNames[i]));
  }
  H().Press("BackToHomeButton");
  EXPECT_EQ(H().Screen(), "HomeScene");
}

TEST_F(HelpTest, BackKeyClosesTheOpenPageThenGoesHome) {
  LaunchToHome();
  H().Press("GoToHelpSceneButton");
  H().Frames(1);
  H().Press("OpenHowToPlayPage_Button");
  // The first back key is used up by the open page and the second one leaves the screen. Checking
  // the screen in between is what tells the two apart.
  H().Back();
  EXPECT_FALSE(H().Shown("How_To_Play_Page"));
  EXPECT_EQ(H().Screen(), "HelpScene");
  H().Back();
  EXPECT_EQ(H().Screen(), "HomeScene");
}

TEST_F(HelpTest, GameScreensHelpButtonOpensTheHelpScreen) {
  // A stored count of 3 means the automatic quick help has been used up, so it plays no part in
  // this visit.
  H().Store().SetInt(kInstantHelpPageShowingCountKey, 3);
  LaunchToHome();
  H().Press("GoToGameSceneButton");
  H().Frames(1);
  ASSERT_EQ(H().Screen(), "GameScene");
  H().Press("Go_To_Help_Page_Button");
  EXPECT_EQ(H().Screen(), "HelpScene");
}

class QuickHelpTest : public StartFlowTest {
 protected:
  // Opens the home screen directly first, so a test can call this again while it is still on the
  // game screen, as the visit loop does. A failed ASSERT_EQ in here returns from this helper and
  // not from the test that called it.
  void ToGame() {
    H().Rt().OpenScreen("HomeScene");
    H().Frames(2);
    H().Press("GoToGameSceneButton");
    H().Frames(1);
    ASSERT_EQ(H().Screen(), "GameScene");
  }
  // False both when no object is tagged "Cube" and when its renderer is off. A test that means
  // "hidden" therefore also needs a later true result to show that the die was there.
  bool DieDrawn() {
    Object* die = H().Rt().CurrentScreen()->FindWithTag("Cube");
    return die && die->RendererEnabled();
  }
  int Count() { return H().Store().GetInt(kInstantHelpPageShowingCountKey); }
};

TEST_F(QuickHelpTest, OpensTwoSecondsIntoTheFirstThreeVisitsOnly) {
  LaunchToHome();
  for (int visit = 1; visit <= 4; ++visit) {
    SCOPED_TRACE(visit);
    ToGame();
    EXPECT_FALSE(H().Shown("Instant_Help_Page"));
    // 1.9 and then 0.2 seconds put the two checks on either side of the two-second mark, at 1.9
    // and 2.1. On visit 4 the page stays closed and the count stays at min(4, 3) = 3.
    H().AdvanceGame(1.9);
    EXPECT_FALSE(H().Shown("Instant_Help_Page"));
    H().AdvanceGame(0.2);
    EXPECT_EQ(H().Shown("Instant_Help_Page"), visit <= 3);
    EXPECT_EQ(Count(), std::min(visit, 3));
    if (visit <= 3) {
      EXPECT_TRUE(H().Shown("InstantHelpContentPage1"));
      EXPECT_FALSE(H().Shown("InstantHelpContentPage2"));
    }
  }
  // Leaving within the wait counts nothing.
  Make();
  LaunchToHome();
  ToGame();
  // 1.5 seconds is short of the two-second wait, so the page has not opened and the count must
  // still be 0 once home is reached.
  H().AdvanceGame(1.5);
  H().Press("Go_Back_To_Home_Scene_Button");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  EXPECT_EQ(Count(), 0);
}

TEST_F(QuickHelpTest, StepsThroughThreePagesWithTheDieHiddenWhileOpen) {
  LaunchToHome();
  ToGame();
  H().AdvanceGame(2.8);  // the quick help and the first die
  ASSERT_TRUE(H().Shown("Instant_Help_Page"));
  EXPECT_FALSE(DieDrawn());
  H().Press("InstantHelpContentPage1_Button");
  EXPECT_FALSE(H().Shown("InstantHelpContentPage1"));
  EXPECT_TRUE(H().Shown("InstantHelpContentPage2"));
  H().Press("InstantHelpContentPage2_Button");
  EXPECT_TRUE(H().Shown("InstantHelpContentPage3"));
  EXPECT_FALSE(DieDrawn());
  H().Press("InstantHelpContentPage3_Button");
  EXPECT_FALSE(H().Shown("Instant_Help_Page"));
  // ActiveSelf asks for page 3's own flag, because the closed help page around it could hide it
  // without its being switched off.
  EXPECT_FALSE(H().Obj("InstantHelpContentPage3").ActiveSelf());
  EXPECT_TRUE(DieDrawn());

  // The quick-help button opens it again at page 1, also after it was closed at page 2.
  H().Press("Open_Instant_Help_Page_Button");
  EXPECT_TRUE(H().Shown("InstantHelpContentPage1"));
  EXPECT_FALSE(DieDrawn());
  H().Press("InstantHelpContentPage1_Button");
  // Closing at page 2 leaves the help part-way through, so the next opening has to reset it to
  // page 1 and hide page 2.
  H().Press("Close_Instant_Help_Page_Button");
  EXPECT_FALSE(H().Shown("Instant_Help_Page"));
  EXPECT_TRUE(DieDrawn());
  H().Press("Open_Instant_Help_Page_Button");
  EXPECT_TRUE(H().Shown("InstantHelpContentPage1"));
  EXPECT_FALSE(H().Shown("InstantHelpContentPage2"));
  EXPECT_EQ(Count(), 1);  // only the automatic openings count
}

TEST_F(HelpTest, PromptsOpenTheDevicesSettings) {
  LaunchToHome();
  H().Press("GoToHelpSceneButton");
  H().Frames(1);
  // Nothing shows the prompts by itself; the screen's set-up can.
  H().Obj("Turn_On_Location_Page").SetActive(true);
  H().Press("Turn_On_Location_Ok_Button");
  auto events = H().Device().Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, DeviceEvent::Kind::OpenSettings);
  EXPECT_EQ(events.back().text, "android.settings.LOCATION_SOURCE_SETTINGS");

  H().Obj("Enable_Required_Permissions_Page").SetActive(true);
  H().Press("Go_To_Settings_Button");
  // events is a copy of the list, so it has to be fetched again to see what the second button did.
  events = H().Device().Events();
  EXPECT_EQ(events.back().kind, DeviceEvent::Kind::OpenSettings);
  EXPECT_EQ(events.back().text, "android.settings.APPLICATION_DETAILS_SETTINGS package:com.hilodice.reward");

  // Cancel goes back to the home screen instead of just closing the prompt.
  H().Press("Turn_On_Location_Cancel_Button");
  EXPECT_EQ(H().Screen(), "HomeScene");
}

}  // namespace
}  // namespace hilo::test
