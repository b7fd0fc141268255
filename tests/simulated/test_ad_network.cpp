// The simulated ad network on its own: loads, fill, shows, the order of its events, and the app
// covered while a full-screen ad plays. Time is whatever the test advances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/main_loop_queue.h"
#include "simulated/ad_network.h"

namespace hilo {
namespace {

using Kind = SimulatedAdNetwork::Kind;

// The list got has two sources: the handlers given to Subscribe, which run when the queue is
// drained, and onFullScreen, which the network calls directly. A test that compares got must know
// when it last drained, because a direct entry can land ahead of an event that was sent before it.
class AdNetworkTest : public ::testing::Test {
 protected:
  AdNetworkTest() : ads(queue, 5) {
    AdEventHandlers h;
    h.onInitializationSucceeded = [this] { got.push_back("init"); };
    h.onInterstitialShown = [this](const std::string& p) { got.push_back("i shown " + p); };
    h.onInterstitialClosed = [this] { got.push_back("i closed"); };
    h.onInterstitialFailedToLoad = [this] { got.push_back("i failed"); };
    h.onRewardedShown = [this](const std::string& p) { got.push_back("r shown " + p); };
    h.onRewardedCompleted = [this] { got.push_back("r completed"); };
    h.onRewardedClosed = [this] { got.push_back("r closed"); };
    h.onRewardedFailedToLoad = [this] { got.push_back("r failed"); };
    ads.Subscribe(h);
    ads.onFullScreen = [this](bool covering) { got.push_back(covering ? "covered" : "uncovered"); };
    ads.SetLoadSeconds(2);
    ads.SetAdSeconds(10);
  }

  // Time passes, then the main loop delivers what was sent.
  void Pass(double seconds) {
    // Adding 0.1 repeatedly drifts: ten additions give slightly less than 1. The margin of 1e-9
    // keeps such drift from adding one step too many, so Pass(0.6) makes six steps.
    for (double t = 0; t < seconds - 1e-9; t += 0.1) ads.Advance(0.1);
    queue.Drain();
  }
  // Leaves both kinds of ad loaded and got empty. The first wait gets past initialization, the
  // second past the two-second load time, and the clear drops "init" so that a test sees only its
  // own events.
  void Ready() {
    ads.Initialize(true);
    Pass(0.6);
    ads.LoadInterstitial();
    ads.LoadRewarded();
    Pass(2.1);
    got.clear();
  }

  // The network is built on the queue, so the queue has to be declared first; it is then also
  // destroyed after the network.
  MainLoopQueue queue;
  SimulatedAdNetwork ads;
  std::vector<std::string> got;
};

TEST_F(AdNetworkTest, InitialisesOnceAndLoadsTakeTheirTime) {
  EXPECT_FALSE(ads.InstancePresent());
  ads.Initialize(true);
  EXPECT_TRUE(ads.InstancePresent());
  EXPECT_FALSE(ads.IsInitialized());
  Pass(0.6);
  // The second call and its full wait must add nothing: got still holds a single "init" below.
  ads.Initialize(true);
  Pass(0.6);
  EXPECT_EQ(got, std::vector<std::string>{"init"});
  EXPECT_TRUE(ads.Consent());

  ads.LoadRewarded();
  Pass(1.9);
  EXPECT_FALSE(ads.IsRewardedAvailable(kDefaultAdPlacement));
  EXPECT_TRUE(ads.Loading(Kind::Rewarded));
  // The load was 1.9 seconds old and still running; at 2.1 seconds it has passed the two it needs.
  Pass(0.2);
  EXPECT_TRUE(ads.IsRewardedAvailable(kDefaultAdPlacement));
  EXPECT_FALSE(ads.IsInterstitialAvailable(kDefaultAdPlacement));
}

TEST_F(AdNetworkTest, EventsComeInTheOrderARealNetworkSendsThem) {
  struct Case {
    const char* name;
    Kind kind;
    bool toTheEnd;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"rewarded watched to the end", Kind::Rewarded, true, {"r shown Default", "covered", "r completed", "r closed", "uncovered"}},
      {"rewarded closed early", Kind::Rewarded, false, {"r shown Default", "covered", "r closed", "uncovered"}},
      {"interstitial to the end", Kind::Interstitial, true, {"i shown Default", "covered", "i closed", "uncovered"}},
      {"interstitial closed early", Kind::Interstitial, false, {"i shown Default", "covered", "i closed", "uncovered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh queue and network, so no loaded ad or queued event carries over from
    // the case before.
    MainLoopQueue q;
    SimulatedAdNetwork n(q, 1);
    std::vector<std::string> seen;
    AdEventHandlers h;
    h.onInterstitialShown = [&](const std::string& p) { seen.push_back("i shown " + p); };
    h.onInterstitialClosed = [&] { seen.push_back("i closed"); };
    h.onRewardedShown = [&](const std::string& p) { seen.push_back("r shown " + p); };
    h.onRewardedCompleted = [&] { seen.push_back("r completed"); };
    h.onRewardedClosed = [&] { seen.push_back("r closed"); };
    n.Subscribe(h);
    // The cover comes at once; the events wait for the main loop, as on a phone.
    n.onFullScreen = [&](bool covering) {
      // Draining first puts the events already sent ahead of the cover change. Without it
      // "covered" would be listed before "r shown Default", and the list would show when events
      // were delivered, not the order in which they were sent.
      q.Drain();
      seen.push_back(covering ? "covered" : "uncovered");
    };
    n.SetAdSeconds(10);
    n.SetLoadSeconds(0);
    n.Initialize(true);
    n.Advance(1);
    c.kind == Kind::Rewarded ? n.LoadRewarded() : n.LoadInterstitial();
    n.Advance(0.1);
    c.kind == Kind::Rewarded ? n.ShowRewarded(kDefaultAdPlacement) : n.ShowInterstitial(kDefaultAdPlacement);
    // An assertion that stops the test, because Playing() is dereferenced two lines further on.
    ASSERT_TRUE(n.Playing());
    n.Advance(4);
    // Four of the ten seconds are gone. Six more end the ad by itself, while CloseNow cuts it off
    // here, and for a rewarded ad that means no "r completed".
    EXPECT_DOUBLE_EQ(n.Playing()->Remaining(), 6);
    if (c.toTheEnd)
      n.Advance(6);
    else
      n.CloseNow();
    q.Drain();
    EXPECT_FALSE(n.Playing());
    EXPECT_EQ(seen, c.events);
  }
}

TEST_F(AdNetworkTest, NoFillFillRateAndAFailedNextLoadSendFailedToLoad) {
  ads.Initialize(true);
  Pass(0.6);
  got.clear();
  ads.SetFill(Kind::Rewarded, false);
  ads.LoadRewarded();
  ads.LoadInterstitial();
  Pass(2.1);
  EXPECT_EQ(got, std::vector<std::string>{"r failed"});
  EXPECT_TRUE(ads.IsInterstitialAvailable(kDefaultAdPlacement));

  got.clear();
  ads.SetFill(Kind::Rewarded, true);
  // Fill is on again, so only this one-time failure can explain the "r failed". It is used up by
  // that load, and the next one fills.
  ads.FailNextLoad();
  ads.LoadRewarded();
  Pass(2.1);
  EXPECT_EQ(got, std::vector<std::string>{"r failed"});
  ads.LoadRewarded();
  Pass(2.1);
  EXPECT_TRUE(ads.IsRewardedAvailable(kDefaultAdPlacement));

  // A fill rate of one half fills about half of many loads.
  ads.SetFillRate(Kind::Interstitial, 0.5);
  // Uses up the interstitial loaded earlier, which would otherwise be counted as the first fill of
  // the loop.
  ads.ShowInterstitial(kDefaultAdPlacement);
  ads.CloseNow();
  int filled = 0;
  for (int i = 0; i < 200; ++i) {
    ads.LoadInterstitial();
    Pass(2.1);
    if (ads.IsInterstitialAvailable(kDefaultAdPlacement)) {
      ++filled;
      ads.ShowInterstitial(kDefaultAdPlacement);
      ads.CloseNow();
    }
  }
  // Of 200 loads at one half, 100 fills are expected with a standard deviation of about 7. The
  // bounds lie 40 away on either side, more than five deviations, so chance alone hardly reaches
  // them.
  EXPECT_GT(filled, 60);
  EXPECT_LT(filled, 140);
}

TEST_F(AdNetworkTest, ShowsOnlyWhatIsLoadedAndOneAdAtATime) {
  ads.Initialize(true);
  Pass(0.6);
  got.clear();
  ads.ShowRewarded(kDefaultAdPlacement);  // nothing loaded: nothing happens
  EXPECT_FALSE(ads.Playing());
  EXPECT_TRUE(got.empty());

  ads.LoadRewarded();
  ads.LoadInterstitial();
  Pass(2.1);
  ads.ShowRewarded(kDefaultAdPlacement);
  // The refused show must not cost the loaded interstitial: it is still available below.
  ads.ShowInterstitial(kDefaultAdPlacement);  // the video still plays
  EXPECT_EQ(ads.Playing()->kind, Kind::Rewarded);
  EXPECT_TRUE(ads.IsInterstitialAvailable(kDefaultAdPlacement));
  EXPECT_FALSE(ads.IsRewardedAvailable(kDefaultAdPlacement));  // shown ads are used up
  EXPECT_TRUE(ads.FinishNow());
  // With no ad left playing, FinishNow and CloseNow report false and do nothing to the next ad.
  EXPECT_FALSE(ads.FinishNow());
  EXPECT_FALSE(ads.CloseNow());
}

TEST_F(AdNetworkTest, EventsReachTheGameOnlyOnTheMainLoop) {
  Ready();
  ads.ShowRewarded(kDefaultAdPlacement);
  ads.FinishNow();
  // Nothing was drained since the show, so only the direct calls of onFullScreen have arrived.
  EXPECT_EQ(got, (std::vector<std::string>{"covered", "uncovered"}));
  // EventsSent records at sending time, ahead of delivery. Only its last three entries are
  // compared, since Ready has already made the network send others.
  EXPECT_EQ(std::vector<std::string>(ads.EventsSent().end() - 3, ads.EventsSent().end()),
            (std::vector<std::string>{"rewarded shown (Default)", "rewarded completed", "rewarded closed"}));
  queue.Drain();
  EXPECT_EQ(got, (std::vector<std::string>{"covered", "uncovered", "r shown Default", "r completed", "r closed"}));
}

TEST_F(AdNetworkTest, NativeAdsShowInAHolderUntilHidden) {
  Ready();
  ads.ShowNativeAd("Holder", kDefaultAdPlacement);
  EXPECT_EQ(ads.NativeHolder(), "Holder");
  ads.HideNativeAd();
  EXPECT_EQ(ads.NativeHolder(), "");
  EXPECT_EQ(ads.NativeShows(), 1);
}

}  // namespace
}  // namespace hilo
