#pragma once
// The app's wrapper over the ad-mediation service: one instance that outlives every screen,
// initialises the service once, keeps one interstitial and one rewarded video loading, shows them
// at the default placement and hands every ad event to the game screen's hub.
#include "hub/game_hub.h"
#include "runtime/component.h"

namespace hilo {

class AdNetwork;

class AdsScript : public Component, public AdWrapper {
 public:
  // The one kept instance; empty until the first instance registers.
  static AdsScript* adsScript;

  void OnCreated() override;
  void OnStart() override;
  void OnDestroyed() override;

  void MakeThisTheOnlyAdsScript();
  void Initialize();

  void LoadInterstitial() override;
  void LoadRewarded() override;
  void ShowInterstitial() override;
  void ShowRewarded() override;
  // Nothing shows or hides a banner with the banner view; the tap game calls these as its page
  // closes and opens.
  void ShowBanner() override {}
  void HideBanner() override {}

  // The service's events.
  void OnInitializationSucceeded();
  void OnBannerFailedToShow() {}
  void OnInterstitialShown();
  void OnInterstitialClosed();
  void OnInterstitialFailedToLoad();
  void OnRewardedShown();
  void OnRewardedCompleted();
  void OnRewardedClosed();
  void OnRewardedFailedToLoad();

  bool Kept() const { return adsScript == this; }

 private:
  AdNetwork* Network() const;
  // The game screen's hub at the moment of the event; null when no game screen is open.
  GameHub* Hub() const;
};

}  // namespace hilo
