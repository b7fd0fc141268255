// The ad wrapper: one kept instance, its initialisation and loads, its routing to the game
// screen, the failed-to-load toast, and the native-ad components.
#include <gtest/gtest.h>

#include <fstream>

#include "dice/ads_fixture.h"
#include "rewards/ads_script.h"

namespace hilo::test {
namespace {

// Drives the ad wrapper through a simulated host, with a fake ad network standing in for the real
// one. Each test writes the small JSON screens it needs before opening them, because the wrapper
// outlives its screen and must be seen across a change. A show uses up the loaded ad and starts
// the next load, so the tests steer fill and load time to decide what the following show finds.
// The native-ad tests build on the same fixture and count shows as game time passes.
class AdsScriptTest : public AdsTest {
 protected:
  static void WriteScreen(const std::string& name, const std::string& objects) {
    std::ofstream(AdsLayoutsDir() / (name + ".json")) << R"({"screen": ")" << name << R"(", "objects": [)" << objects << "]}";
  }
  // Walks the persistent components and counts by cast, so a duplicate that a plain Find would
  // hide still shows up.
  int AdsScripts() {
    int n = 0;
    h.Rt().ForEachPersistent([&](Component& c) { n += dynamic_cast<AdsScript*>(&c) ? 1 : 0; });
    return n;
  }
};

TEST_F(AdsScriptTest, OneInstanceSurvivesScreensAndASecondRemovesItself) {
  WriteScreen("AdsAgainScene", R"({"name": "Ads_Service_Again", "kind": "marker", "components": [{"type": "AdsScript"}]})");
  Boot();
  AdsScript* kept = AdsScript::adsScript;
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(Ads().BannerView());
  EXPECT_TRUE(Ads().Consent());
  h.Rt().OpenScreen("AdsAgainScene");
  // Gives the second wrapper, placed on the new screen, time to start and remove itself before the
  // count.
  h.Frames(2);
  EXPECT_EQ(AdsScript::adsScript, kept);
  EXPECT_EQ(h.Rt().Find<AdsScript>(), kept);
  EXPECT_EQ(AdsScripts(), 1);
  // Initialised once: one success event, and one load of each kind after it.
  int inits = 0;
  for (const std::string& e : Sent()) inits += e == "initialization succeeded";
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(Ads().Loaded(Kind::Interstitial));
  EXPECT_TRUE(Ads().Loaded(Kind::Rewarded));
}

TEST_F(AdsScriptTest, ShowingUsesTheLoadedAdAndLoadsTheNextOneWhenItIsShown) {
  Boot();
  AdsScript& ads = *AdsScript::adsScript;
  ads.ShowInterstitial();
  ASSERT_TRUE(Playing(Kind::Interstitial));
  EXPECT_EQ(Sent().back(), "interstitial shown (Default)");
  WatchToEnd();
  EXPECT_TRUE(Ads().Loading(Kind::Interstitial));
  // Nothing loaded: a show only asks for a load.
  Ads().SetLoadSeconds(10);
  // The first show uses the ad already loaded; its replacement now takes ten seconds, so the
  // second show finds nothing to play.
  ads.ShowRewarded();
  WatchToEnd();
  ads.ShowRewarded();
  EXPECT_FALSE(Ads().Playing());
  EXPECT_TRUE(Ads().Loading(Kind::Rewarded));
}

TEST_F(AdsScriptTest, FailedLoadsLoadAgainAndAFailedVideoToastsWhereverThePlayerIs) {
  WriteScreen("HomeScene", "");
  Boot();
  h.Rt().OpenScreen("HomeScene");
  h.Frames(1);
  h.Device().ClearEvents();
  // Fill goes off only after boot has loaded one ad of each kind: both shows below still play, and
  // the loads that follow them fail.
  Ads().SetFill(Kind::Interstitial, false);
  Ads().SetFill(Kind::Rewarded, false);
  AdsScript::adsScript->ShowRewarded();
  WatchToEnd();
  AdsScript::adsScript->ShowInterstitial();
  WatchToEnd();
  h.Advance(2.1);
  // Both kinds have failed by now, yet there is a single toast: a failed interstitial stays
  // silent.
  EXPECT_EQ(h.Toasts(), std::vector<std::string>{"Sorry, No videos available now.\nPlease try again later."});
  EXPECT_TRUE(Ads().Loading(Kind::Interstitial));
  EXPECT_TRUE(Ads().Loading(Kind::Rewarded));
  // Without limit: every failure loads again, and every failed video toasts again.
  h.Advance(4.1);
  // One toast by 2.1 s and three by 6.2 s: a failing video load comes round about every two
  // seconds.
  EXPECT_EQ(h.Toasts().size(), 3u);
  // Events reach no game screen here, and nothing breaks.
  Ads().SetFill(Kind::Rewarded, true);
  h.Advance(2.1);
  AdsScript::adsScript->ShowRewarded();
  WatchToEnd();
  EXPECT_EQ(h.Screen(), "HomeScene");
}

class NativeAdsTest : public AdsScriptTest {
 protected:
  // Holder starts inactive so that a test picks the moment it becomes visible; Hider names a
  // different holder, so hiding that one leaves Holder alone.
  void OpenNative(int refreshSeconds) {
    WriteScreen("NativeScene",
                R"({"name": "Holder", "kind": "group", "active": false, "components": [{"type": "MyNativeAdsScript", "settings": {"NativeAdRefreshSeconds": )" +
                    std::to_string(refreshSeconds) + R"(}}]},
                   {"name": "Other_Holder", "kind": "group"},
                   {"name": "Hider", "kind": "marker", "components": [{"type": "MyNativeAdsShowingScript", "settings": {"nativeAdHolder": "Other_Holder"}}]})");
    h.Rt().OpenScreen("NativeScene");
    h.Frames(1);
  }
};

TEST_F(NativeAdsTest, AVisibleHolderRefreshesEveryThirtySecondsWhenItsSettingIsZero) {
  Boot();
  OpenNative(0);
  EXPECT_FALSE(h.Shown("Other_Holder"));  // hidden at start, for good
  EXPECT_EQ(Ads().NativeShows(), 0);
  h.Obj("Holder").SetActive(true);
  h.Frames(2);
  EXPECT_EQ(Ads().NativeHolder(), "Holder");
  EXPECT_EQ(Ads().NativeShows(), 1);
  // 29.5 s is just short of the refresh and the further second crosses 30 s.
  h.AdvanceGame(29.5);
  EXPECT_EQ(Ads().NativeShows(), 1);
  h.AdvanceGame(1);
  EXPECT_EQ(Ads().NativeShows(), 2);
  h.Obj("Holder").SetActive(false);
  h.Frames(1);
  EXPECT_EQ(Ads().NativeHolder(), "");
  // Sixty seconds would hold two more refreshes if the hidden holder were still counting.
  h.AdvanceGame(60);
  EXPECT_EQ(Ads().NativeShows(), 2);
}

TEST_F(NativeAdsTest, BeforeTheNetworkIsInitialisedTheHolderWaitsSixSeconds) {
  // Launches without the full boot, which would leave the network already initialised.
  h.Host().Launch();
  h.Frames(1);  // the wrapper asks for initialisation, which takes a moment
  OpenNative(10);
  ASSERT_FALSE(Ads().IsInitialized());
  h.Obj("Holder").SetActive(true);
  // Nothing at 5.5 s, the first show by 6.5 s, and the second once the ten-second setting has run
  // after it.
  h.AdvanceGame(5.5);
  EXPECT_EQ(Ads().NativeShows(), 0);
  h.AdvanceGame(1);
  EXPECT_EQ(Ads().NativeShows(), 1);
  h.AdvanceGame(10);
  EXPECT_EQ(Ads().NativeShows(), 2);
}

}  // namespace
}  // namespace hilo::test
