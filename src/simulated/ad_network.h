#pragma once
// The ad-mediation service on the desktop: a stand-in that behaves like the real one. Loads take
// a while and then fill or fail; a shown ad plays for a while, covering the app (which loses focus
// and is paused, as on a phone) and then closes; events reach the game on the main loop in the
// order a real service sends them. A person drives it from the device panel, scripts from the
// `ads` automation command, tests directly; all of them through the controls below. Its time is
// the host's frame time, so it moves with the frames and never with the real clock.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "platform/ads.h"

namespace hilo {

class MainLoopQueue;

class SimulatedAdNetwork final : public AdNetwork {
 public:
  enum class Kind { Interstitial = 0, Rewarded = 1 };
  struct PlayingAd {
    Kind kind;
    std::string placement;
    double length = 0;
    double elapsed = 0;
    double Remaining() const { return length > elapsed ? length - elapsed : 0; }
  };

  explicit SimulatedAdNetwork(MainLoopQueue& queue, uint64_t seed = 1);

  // AdNetwork.
  void Initialize(bool userConsent) override;
  bool IsInitialized() const override { return initialized_; }
  bool InstancePresent() const override { return instancePresent_; }
  void CreateBannerView() override { bannerView_ = true; }
  void LoadInterstitial() override { Load(Kind::Interstitial); }
  void LoadRewarded() override { Load(Kind::Rewarded); }
  bool IsInterstitialAvailable(const std::string& placement) const override;
  bool IsRewardedAvailable(const std::string& placement) const override;
  void ShowInterstitial(const std::string& placement) override { Show(Kind::Interstitial, placement); }
  void ShowRewarded(const std::string& placement) override { Show(Kind::Rewarded, placement); }
  void ShowNativeAd(const std::string& holder, const std::string& placement) override;
  void HideNativeAd() override;
  void Subscribe(AdEventHandlers handlers) override { handlers_ = std::move(handlers); }

  // Time: loads finish and ads end as it passes.
  void Advance(double seconds);

  // Controls.
  void SetFill(Kind kind, bool on) { fill_[Index(kind)] = on; }
  bool Fill(Kind kind) const { return fill_[Index(kind)]; }
  // Share of loads that fill while fill is on, 0..1.
  void SetFillRate(Kind kind, double rate);
  double FillRate(Kind kind) const { return fillRate_[Index(kind)]; }
  void SetLoadSeconds(double s) { loadSeconds_ = s < 0 ? 0 : s; }
  double LoadSeconds() const { return loadSeconds_; }
  void SetAdSeconds(double s) { adSeconds_ = s < 0 ? 0 : s; }
  double AdSeconds() const { return adSeconds_; }
  // The next load that finishes fails, whatever the fill.
  void FailNextLoad() { failNextLoad_ = true; }
  bool FailNextLoadArmed() const { return failNextLoad_; }
  // The playing ad plays to its end now (a rewarded video completes), or is closed now (a
  // rewarded video closed before its end gives no completion). False when none plays.
  bool FinishNow();
  bool CloseNow();
  void BannerFailedToShow();

  // What it holds.
  bool Loaded(Kind kind) const { return loaded_[Index(kind)]; }
  bool Loading(Kind kind) const { return loading_[Index(kind)].has_value(); }
  const std::optional<PlayingAd>& Playing() const { return playing_; }
  const std::string& NativeHolder() const { return nativeHolder_; }
  int NativeShows() const { return nativeShows_; }
  bool BannerView() const { return bannerView_; }
  bool Consent() const { return consent_; }
  // Events sent to the game, oldest first (the last few hundred).
  const std::deque<std::string>& EventsSent() const { return sent_; }
  void ClearEvents() { sent_.clear(); }

  // Called as a full-screen ad starts (true) and ends (false): the host takes the app out of
  // focus and pauses it meanwhile, as the phone does.
  std::function<void(bool covering)> onFullScreen;

  static const char* KindName(Kind kind) { return kind == Kind::Interstitial ? "interstitial" : "rewarded"; }

 private:
  static int Index(Kind kind) { return static_cast<int>(kind); }
  void Load(Kind kind);
  void Show(Kind kind, const std::string& placement);
  void FinishLoad(Kind kind);
  void End(bool watchedToEnd);
  // Queues an event for the main loop and writes it into the list of events sent.
  void Send(const std::string& name, std::function<void()> deliver);

  MainLoopQueue& queue_;
  std::mt19937_64 rng_;
  AdEventHandlers handlers_;
  bool instancePresent_ = false;
  bool initialized_ = false;
  bool consent_ = false;
  std::optional<double> initLeft_;
  bool bannerView_ = false;
  bool fill_[2] = {true, true};
  double fillRate_[2] = {1.0, 1.0};
  double loadSeconds_ = 2.0;
  double adSeconds_ = 15.0;
  bool failNextLoad_ = false;
  bool loaded_[2] = {false, false};
  std::optional<double> loading_[2];
  std::optional<PlayingAd> playing_;
  std::string nativeHolder_;
  int nativeShows_ = 0;
  std::deque<std::string> sent_;
};

}  // namespace hilo
