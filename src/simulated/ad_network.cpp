/*
 * Plays the part of an ad network on a simulated clock that moves only through Advance. An ad of
 * each kind goes from loading to loaded to playing, and one ad at most plays at a time. Outcomes
 * are written to a short log and posted to the main loop queue, which delivers them to the
 * handlers. The full-screen hook is called directly instead.
 */
#include "simulated/ad_network.h"

#include "runtime/main_loop_queue.h"

namespace hilo {

namespace {
constexpr double kInitSeconds = 0.5;
constexpr size_t kEventsKept = 300;
}  // namespace

SimulatedAdNetwork::SimulatedAdNetwork(MainLoopQueue& queue, uint64_t seed) : queue_(queue), rng_(seed) {}

void SimulatedAdNetwork::Initialize(bool userConsent) {
  instancePresent_ = true;
  consent_ = userConsent;
  // A repeated call updates the consent but does not restart the countdown or send a second
  // success event.
  if (initialized_ || initLeft_) return;
  initLeft_ = kInitSeconds;
}

// Loaded ads are kept per kind, not per placement, so the answer is the same for every placement.
bool SimulatedAdNetwork::IsInterstitialAvailable(const std::string& /*placement*/) const {
  return loaded_[Index(Kind::Interstitial)];
}

bool SimulatedAdNetwork::IsRewardedAvailable(const std::string& /*placement*/) const {
  return loaded_[Index(Kind::Rewarded)];
}

void SimulatedAdNetwork::SetFillRate(Kind kind, double rate) {
  // Clamped to 0..1: 1.7 becomes 1 and -0.2 becomes 0.
  fillRate_[Index(kind)] = rate < 0 ? 0 : (rate > 1 ? 1 : rate);
}

void SimulatedAdNetwork::Load(Kind kind) {
  // One ad of a kind at a time: a load while one is loading or loaded changes nothing.
  const int i = Index(kind);
  if (loaded_[i] || loading_[i]) return;
  // Only Advance counts this down, so a load never finishes inside Load, even with a time of zero.
  loading_[i] = loadSeconds_;
}

void SimulatedAdNetwork::FinishLoad(Kind kind) {
  const int i = Index(kind);
  loading_[i].reset();
  // The draw lies in [0, 1) and the test is strict, so rate 0 never fills and rate 1 always does.
  // With fill switched off no random number is used up.
  bool filled = fill_[i] && std::uniform_real_distribution<double>(0, 1)(rng_) < fillRate_[i];
  // Works once, for whichever kind finishes loading next. A successful load sends no event;
  // callers see it through the availability checks.
  if (failNextLoad_) {
    failNextLoad_ = false;
    filled = false;
  }
  if (filled) {
    loaded_[i] = true;
    return;
  }
  if (kind == Kind::Interstitial)
    Send("interstitial failed to load", [this] {
      if (handlers_.onInterstitialFailedToLoad) handlers_.onInterstitialFailedToLoad();
    });
  else
    Send("rewarded failed to load", [this] {
      if (handlers_.onRewardedFailedToLoad) handlers_.onRewardedFailedToLoad();
    });
}

void SimulatedAdNetwork::Show(Kind kind, const std::string& placement) {
  const int i = Index(kind);
  if (!loaded_[i] || playing_) return;
  // The ad is used up when it starts, so the next one can load while it plays.
  loaded_[i] = false;
  playing_ = PlayingAd{kind, placement, adSeconds_, 0};
  if (kind == Kind::Interstitial)
    Send("interstitial shown (" + placement + ")", [this, placement] {
      if (handlers_.onInterstitialShown) handlers_.onInterstitialShown(placement);
    });
  else
    Send("rewarded shown (" + placement + ")", [this, placement] {
      if (handlers_.onRewardedShown) handlers_.onRewardedShown(placement);
    });
  if (onFullScreen) onFullScreen(true);
}

// Needs a playing ad. The kind is copied out because playing_ is emptied before the events and the
// hook. For a rewarded ad, completed is sent ahead of closed.
void SimulatedAdNetwork::End(bool watchedToEnd) {
  const Kind kind = playing_->kind;
  playing_.reset();
  if (kind == Kind::Rewarded) {
    if (watchedToEnd)
      Send("rewarded completed", [this] {
        if (handlers_.onRewardedCompleted) handlers_.onRewardedCompleted();
      });
    Send("rewarded closed", [this] {
      if (handlers_.onRewardedClosed) handlers_.onRewardedClosed();
    });
  } else {
    Send("interstitial closed", [this] {
      if (handlers_.onInterstitialClosed) handlers_.onInterstitialClosed();
    });
  }
  if (onFullScreen) onFullScreen(false);
}

bool SimulatedAdNetwork::FinishNow() {
  if (!playing_) return false;
  End(true);
  return true;
}

bool SimulatedAdNetwork::CloseNow() {
  if (!playing_) return false;
  // Closing a 30 second rewarded ad after 12 seconds sends closed without completed.
  End(playing_->elapsed >= playing_->length);
  return true;
}

void SimulatedAdNetwork::BannerFailedToShow() {
  Send("banner failed to show", [this] {
    if (handlers_.onBannerFailedToShow) handlers_.onBannerFailedToShow();
  });
}

void SimulatedAdNetwork::ShowNativeAd(const std::string& holder, const std::string& /*placement*/) {
  nativeHolder_ = holder;
  ++nativeShows_;
}

void SimulatedAdNetwork::HideNativeAd() { nativeHolder_.clear(); }

void SimulatedAdNetwork::Advance(double seconds) {
  if (initLeft_) {
    *initLeft_ -= seconds;
    if (*initLeft_ <= 0) {
      initLeft_.reset();
      initialized_ = true;
      Send("initialization succeeded", [this] {
        if (handlers_.onInitializationSucceeded) handlers_.onInitializationSucceeded();
      });
    }
  }
  for (Kind kind : {Kind::Interstitial, Kind::Rewarded}) {
    auto& left = loading_[Index(kind)];
    if (!left) continue;
    *left -= seconds;
    if (*left <= 0) FinishLoad(kind);
  }
  if (playing_) {
    playing_->elapsed += seconds;
    if (playing_->elapsed >= playing_->length) End(true);
  }
}

// The log is written at sending, ahead of delivery, and drops its oldest entries. The posted
// callbacks capture this and look up handlers_ when they run, so the network must outlive them,
// and handlers changed in the meantime take effect.
void SimulatedAdNetwork::Send(const std::string& name, std::function<void()> deliver) {
  sent_.push_back(name);
  while (sent_.size() > kEventsKept) sent_.pop_front();
  queue_.Post(std::move(deliver));
}

}  // namespace hilo
