// App-install offers on the game screen: the set-up from the document, the install check after
// the player's return, the claim and the counter that closes the offer.
#include <string>

#include "offers/zavideva_offers_script.h"
#include "offers_fixture.h"
#include "platform/image.h"

namespace hilo::test {
namespace {

const char* kButtons[4] = {"App_One_Button", "App_Two_Button", "App_Three_Button", "App_Four_Button"};
const char* kNotAvailable[4] = {"App_One_Not_Available_Image", "App_Two_Not_Available_Image",
                                "App_Three_Not_Available_Image", "App_Four_Not_Available_Image"};
const char* kDone[4] = {"App_One_Done_Image", "App_Two_Done_Image", "App_Three_Done_Image", "App_Four_Done_Image"};

class InstallOffers : public OffersTest {
 protected:
  ZavidevaOffersScript& Offers() { return *h.Rt().Find<ZavidevaOffersScript>(); }
  void OpenPage() {
    h.Press("Open_Zavideva_Offers_Page_Button");
    h.Press("Close_Zavideva_App_List_Intro_Button");
  }
  // Taps a slot, stays away, comes back; the check runs 3 s (game time) later.
  void Install(int slot, const std::string& package, double away) {
    h.Press(kButtons[slot]);
    Away(away, package);
    h.AdvanceGame(3.1);
  }
  // Every app the set-up lists, each installed and stayed away from long enough.
  void InstallEveryListedApp() {
    Install(0, kSlotOnePackage, 50);
    Install(1, "com.example.a", 60);
    Install(2, "com.example.b", 30);
  }
  std::vector<std::string> Availability() {
    std::vector<std::string> out;
    for (int i = 0; i < 4; ++i)
      out.push_back(h.Obj(kDone[i]).ActiveSelf() ? "done"
                    : h.Obj(kNotAvailable[i]).ActiveSelf() ? "n/a"
                    : h.Obj(kButtons[i]).Interactable()    ? "offered"
                                                           : "locked");
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(InstallOffers, SetUpOffersThePresetAppAndTheCountrysList) {
  OpenSetUp();
  EXPECT_EQ(Availability(), (V{"offered", "offered", "offered", "n/a"}));
  EXPECT_EQ(h.Text("zavidevaCoinsRewardValueText1"), "+300");
  EXPECT_EQ(h.Text("zavidevaCoinsRewardValueText2"), "+300");
  EXPECT_EQ(h.Text("zavidevaCoinsRewardValueText3"), "+300");
  EXPECT_EQ(Offers().numberOfAppRequiredToInstall, 3);
  EXPECT_EQ(h.Text("ToDoListOfSlot2Text"), "> Install\n> Open for 30 Sec.\n> Register");
  EXPECT_EQ(h.Text("ToDoListOfSlot3Text"), "> Install\n> Open for 30 Sec.");
  EXPECT_TRUE(Shown("Open_Zavideva_Offers_Page_Button"));
  // Each listed app shows its name; a slot with no app shows none.
  h.Frames(1);
  EXPECT_EQ(h.Text("AppNameOfSlot1Text"), Offers().slots[0].appName);
  EXPECT_FALSE(h.Text("AppNameOfSlot2Text").empty());
  EXPECT_EQ(h.Text("AppNameOfSlot2Text"), Offers().slots[1].appName);
  EXPECT_EQ(h.Text("AppNameOfSlot4Text"), "");
}

TEST_F(InstallOffers, NothingIsOfferedBeforeTheSetUp) {
  Open();
  h.AdvanceGame(3.4);
  EXPECT_FALSE(Shown("Open_Zavideva_Offers_Page_Button"));
  EXPECT_EQ(Availability(), (V{"locked", "locked", "locked", "locked"}));
}

TEST_F(InstallOffers, TheMobileNetworksCountryWinsOverTheAddresss) {
  h.Device().SetNetworkCountryIso("in");
  OpenSetUp();
  EXPECT_EQ(Offers().userCountry, "IN");
  EXPECT_EQ(Availability(), (V{"offered", "offered", "n/a", "n/a"}));
  EXPECT_EQ(h.Text("zavidevaCoinsRewardValueText1"), "+200");
}

TEST_F(InstallOffers, ABrokenOrMissingDocumentOffersNothing) {
  struct Case {
    const char* what;
    HttpResponse answer;
    V expected;
  };
  const Case cases[] = {
      {"unreachable", {0, "", "Couldn't connect to server"}, {"n/a", "n/a", "n/a", "n/a"}},
      {"server error", {500, "oops", ""}, {"n/a", "n/a", "n/a", "n/a"}},
      {"not JSON", {200, "<html>", ""}, {"n/a", "n/a", "n/a", "n/a"}},
      {"country missing", {200, R"({"DE": {}})", ""}, {"offered", "n/a", "n/a", "n/a"}},
      {"apps of the wrong shape", {200, R"({"US": {"app0": [], "app1": {"PromotionalUrl": 3}}})", ""},
       {"offered", "n/a", "n/a", "n/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.Http().SetResponse(Url("/AppDataJsonFile.txt"), c.answer);
    h.Rt().OpenScreen("GameScene");
    h.Frames(1);
    h.AdvanceGame(3.7);
    EXPECT_EQ(Availability(), c.expected);
  }
}

TEST_F(InstallOffers, AnAnswerAfterTheSetUpOffersNothingUntilTheNextVisit) {
  h.Http().Hold(true);
  Open();
  h.AdvanceGame(3.7);
  h.Http().Release();
  h.Frames(3);
  EXPECT_EQ(Availability(), (V{"n/a", "n/a", "n/a", "n/a"}));
  Reopen();
  EXPECT_EQ(Availability(), (V{"offered", "offered", "offered", "n/a"}));
}

TEST_F(InstallOffers, WithoutAnAddressAnswerOrANetworkOnlyThePresetApp) {
  h.Http().SetResponse(Url("/json"), ScriptedHttpClient::Unreachable());
  OpenSetUp();
  EXPECT_EQ(Offers().userCountry, "");
  EXPECT_EQ(Availability(), (V{"offered", "n/a", "n/a", "n/a"}));
}

TEST_F(InstallOffers, TheIconIsTheLowerLeftCornerOfTheDownloadedPicture) {
  ImageData picture;
  picture.width = 200;
  picture.height = 300;
  picture.rgba.assign(size_t(200) * 300 * 4, 0);
  // Mark the pixel at the lower-left corner and the one just outside the 180 x 180 piece.
  auto set = [&](int x, int y, uint8_t v) { picture.rgba[(size_t(y) * 200 + x) * 4] = v; };
  set(0, 299, 11);
  set(0, 119, 22);
  set(179, 120, 33);
  h.Http().SetImage(Url("/icons/com.example.a.png"), picture);
  OpenSetUp();
  const auto& sprite = h.Obj("AppIconOfSlot2").Sprite();
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->width, 180);
  EXPECT_EQ(sprite->height, 180);
  EXPECT_EQ(sprite->Pixel(0, 179)[0], 11);
  EXPECT_EQ(sprite->Pixel(179, 0)[0], 33);
  EXPECT_EQ(h.Obj("AppIconOfSlot2").Tint(), (Color{1, 1, 1, 1}));
  // The others failed to load: logged, and their slots are offered all the same.
  EXPECT_FALSE(h.Obj("AppIconOfSlot3").Sprite());
  EXPECT_TRUE(h.Logged("Couldn't connect to server"));
  EXPECT_TRUE(h.Obj(kButtons[2]).Interactable());
}

TEST_F(InstallOffers, AnInstallCountsWhenThePlayerStayedAwayTheStayTime) {
  struct Case {
    const char* what;
    double away;
    bool install;
    bool done;
  };
  const Case cases[] = {
      {"49.5 s away fails a 50 s stay", 49.5, true, false},
      {"50.0 s away passes", 50.0, true, true},
      {"long enough but not installed", 120, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.Device().RemovePackage(kSlotOnePackage);
    h.Store().SetInt(kAppIsSuccessfullyInstalledKeys[0], 0);
    h.Store().SetInt(kNumberOfAppSuccessfullyInstalledKey, 0);
    Reopen();
    OpenPage();
    Install(0, c.install ? kSlotOnePackage : "", c.away);
    EXPECT_FALSE(Shown("Please_Wait_Page"));
    EXPECT_EQ(Shown("App_One_Done_Image"), c.done);
    EXPECT_EQ(Shown("Failed_To_Complete_Zavideva_Bonus_Steps_Page"), !c.done);
    EXPECT_EQ(h.Obj("App_One_Button").Interactable(), !c.done);
    EXPECT_EQ(h.Store().GetInt(kAppIsSuccessfullyInstalledKeys[0]), c.done ? 1 : 0);
    EXPECT_EQ(h.Store().GetInt(kNumberOfAppSuccessfullyInstalledKey), c.done ? 1 : 0);
    EXPECT_EQ(h.Store().GetInt(kAppButtonClickCountKeys[0]), 0);
    if (!c.done) h.Press("Hide_Failed_To_Complete_Zavideva_Bonus_Steps_Button");
  }
  ASSERT_FALSE(h.Host().Device().Events().empty());
  EXPECT_EQ(h.Host().Device().Events().back().kind, DeviceEvent::Kind::OpenUrl);
}

TEST_F(InstallOffers, AnAbsenceBeforeTheTapDoesNotCountForIt) {
  OpenSetUp();
  OpenPage();
  Install(1, "", 120);  // away long enough, but the app was not installed
  h.Press("Hide_Failed_To_Complete_Zavideva_Bonus_Steps_Button");
  // Installed now, and back at once: the earlier 120 s must not pass this tap.
  h.Device().InstallPackage("com.example.a");
  h.Press(kButtons[1]);
  h.AdvanceGame(3.1);
  EXPECT_FALSE(Shown("App_Two_Done_Image"));
  EXPECT_TRUE(Shown("Failed_To_Complete_Zavideva_Bonus_Steps_Page"));
}

TEST_F(InstallOffers, TheClaimPaysOnceEveryListedAppIsInstalledAndClosesTheOfferForGood) {
  OpenSetUp();
  OpenPage();
  Install(0, kSlotOnePackage, 50);
  Install(1, "com.example.a", 60);
  h.Press("Claim_Zavideva_Coin_Reward_Button");
  EXPECT_TRUE(Shown("Failed_To_Complete_Zavideva_Bonus_Steps_Page"));  // two of three
  EXPECT_EQ(h.Backend().CallCount("AddCurrency"), 0u);
  h.Press("Hide_Failed_To_Complete_Zavideva_Bonus_Steps_Button");
  Install(2, "com.example.b", 31);
  h.Host().ClearSounds();
  h.Press("Claim_Zavideva_Coin_Reward_Button");
  h.Frames(3);
  EXPECT_EQ(Balance("CO"), 300);
  EXPECT_EQ(Balance("SO"), 1);
  EXPECT_EQ(h.Text("coinCountText"), "300");
  EXPECT_EQ(h.Toasts().back(), "Successfully Credited 300 Coins");
  EXPECT_FALSE(h.Host().Sounds().empty());
  EXPECT_FALSE(Shown("Zavideva_Offer_Page"));
  EXPECT_FALSE(Shown("Open_Zavideva_Offers_Page_Button"));

  Reopen();
  EXPECT_FALSE(Shown("Open_Zavideva_Offers_Page_Button"));
  EXPECT_EQ(Availability(), (V{"locked", "locked", "locked", "locked"}));
}

TEST_F(InstallOffers, ADoneSlotStaysDoneAcrossVisitsAndTheCountCarriesOver) {
  OpenSetUp();
  OpenPage();
  Install(1, "com.example.a", 60);
  Reopen();
  EXPECT_EQ(Availability(), (V{"offered", "done", "offered", "n/a"}));
  EXPECT_EQ(h.Text("zavidevaCoinsRewardValueText1"), "+300");
  EXPECT_EQ(Offers().numberOfAppRequiredToInstall, 2);
  EXPECT_EQ(Offers().numberOfAppSuccessfullyInstalled, 1);
  OpenPage();
  Install(0, kSlotOnePackage, 50);
  h.Press("Claim_Zavideva_Coin_Reward_Button");
  h.Frames(3);
  EXPECT_EQ(Balance("CO"), 300);
  // Uninstalled again: offered again at the next set-up.
  h.Backend().SetBalance("SO", 0);
  h.Device().RemovePackage("com.example.a");
  Reopen();
  EXPECT_EQ(Availability()[1], "offered");
}

// A link on the operator's own server is given without its host, like the icons: the store page
// opened is the one on that server, not a bare path.
TEST_F(InstallOffers, ALinkWithoutAHostOpensOnTheOperatorsServer) {
  Document(R"({"US": {"app0": {"packageId": "com.example.a", "PromotionalUrl": "/apps/com.example.a"}}})");
  OpenSetUp();
  h.Press("Open_Zavideva_Offers_Page_Button");
  h.Press("Close_Zavideva_App_List_Intro_Button");
  h.Press(kButtons[1]);
  ASSERT_FALSE(h.Host().Device().Events().empty());
  EXPECT_EQ(h.Host().Device().Events().back().kind, DeviceEvent::Kind::OpenUrl);
  EXPECT_EQ(h.Host().Device().Events().back().text, Url("/apps/com.example.a"));
}

TEST_F(InstallOffers, AnAppOnThePhoneBeforeTheOfferIsNotOffered) {
  h.Device().InstallPackage("com.example.b");
  OpenSetUp();
  EXPECT_EQ(Availability(), (V{"offered", "offered", "n/a", "n/a"}));
  EXPECT_EQ(h.Text("zavidevaCoinsRewardValueText1"), "+200");
}

TEST_F(InstallOffers, ATapInterruptedByAClosedAppKeepsItsSlotOffered) {
  h.Device().InstallPackage("com.example.b");
  h.Store().SetInt(kAppButtonClickCountKeys[2], 1);
  OpenSetUp();
  EXPECT_EQ(Availability()[2], "offered");
}

// A claim that would pay nothing, before the set-up or when the document did not load, is
// refused: it must not close the offer for good.
TEST_F(InstallOffers, AClaimThatWouldPayNothingIsRefusedAndTheOfferStaysOpen) {
  auto expectRefused = [&] {
    h.Frames(3);
    EXPECT_TRUE(Shown("Failed_To_Complete_Zavideva_Bonus_Steps_Page"));
    EXPECT_EQ(h.Backend().CallCount("AddCurrency"), 0u);
    EXPECT_EQ(Balance("SO"), 0);
    EXPECT_TRUE(h.Toasts().empty());
  };
  Open();
  h.Frames(5);
  h.Call("ClaimZavidevaCoinRewardButton");  // before the set-up
  expectRefused();
  h.Http().SetResponse(Url("/AppDataJsonFile.txt"), {500, "oops", ""});
  Reopen();
  ASSERT_EQ(Availability(), (V{"n/a", "n/a", "n/a", "n/a"}));
  OpenPage();
  h.Press("Claim_Zavideva_Coin_Reward_Button");  // nothing listed
  expectRefused();
}

// A coin grant that fails leaves the offer open: the counter is raised only after the coins.
TEST_F(InstallOffers, ACoinGrantThatFailsIsLoggedAndTheOfferCanBeClaimedAgain) {
  OpenSetUp();
  OpenPage();
  InstallEveryListedApp();
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable);
  h.Press("Claim_Zavideva_Coin_Reward_Button");
  h.Frames(3);
  EXPECT_EQ(Balance("CO"), 0);
  EXPECT_EQ(Balance("SO"), 0);
  EXPECT_TRUE(h.Logged("AddCurrency CO failed: ServiceUnavailable (4)"));
  EXPECT_TRUE(h.Toasts().empty());
  h.Press("Open_Zavideva_Offers_Page_Button");
  h.Press("Claim_Zavideva_Coin_Reward_Button");
  h.Frames(3);
  EXPECT_EQ(Balance("CO"), 300);
  EXPECT_EQ(Balance("SO"), 1);
}

// The coins of a claim answered after the player left the game screen are paid all the same, so
// the offer must close all the same: otherwise the next visit offers the same installs again.
TEST_F(InstallOffers, AClaimAnsweredAfterTheScreenWasLeftStillClosesTheOffer) {
  OpenSetUp();
  OpenPage();
  InstallEveryListedApp();
  h.Backend().Hold("AddCurrency");
  h.Press("Claim_Zavideva_Coin_Reward_Button");
  h.Rt().OpenScreen("HomeScene");
  h.Frames(2);
  h.Backend().Release("AddCurrency");
  h.Frames(3);
  EXPECT_EQ(Balance("CO"), 300);
  EXPECT_EQ(Balance("SO"), 1);
  Reopen();
  EXPECT_FALSE(Shown("Open_Zavideva_Offers_Page_Button"));
}

}  // namespace
}  // namespace hilo::test
