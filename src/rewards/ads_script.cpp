/*
 * Runs the app's ads through one kept component. OnCreated either registers the instance in the
 * static adsScript or removes a duplicate's object, and OnStart then initialises the network and
 * subscribes the handlers. Successful initialisation requests the first interstitial and rewarded
 * video, and each shown event requests the next. Shown, completed and closed events also go to
 * whatever GameHub the runtime finds at that moment. Without a network, the load and show calls do
 * nothing.
 */
#include "rewards/ads_script.h"

#include "platform/ads.h"
#include "platform/device.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

AdsScript* AdsScript::adsScript = nullptr;

void AdsScript::OnCreated() { MakeThisTheOnlyAdsScript(); }

void AdsScript::MakeThisTheOnlyAdsScript() {
  // A kept instance of another game (tests run several in one process) does not count.
  if (adsScript && &adsScript->GetRuntime() == &GetRuntime()) {
    // The newcomer gives way, not the kept instance; without a screen it stays in place but
    // unregistered.
    if (Screen* screen = GetObject().ScreenPtr()) screen->Remove(GetObject());
    return;
  }
  MakePersistent();
  adsScript = this;
}

void AdsScript::OnStart() {
  // A duplicate that still gets this far must not set up the network.
  if (Kept()) Initialize();
}

void AdsScript::OnDestroyed() {
  // A removed duplicate must leave the pointer alone, or the next instance would register beside
  // the one still kept.
  if (adsScript == this) adsScript = nullptr;
}

AdNetwork* AdsScript::Network() const { return Svc().ads; }

GameHub* AdsScript::Hub() const { return GetRuntime().Find<GameHub>(); }

void AdsScript::Initialize() {
  AdNetwork* ads = Network();
  if (!ads || ads->IsInitialized()) return;
  ads->Initialize(true);
  ads->CreateBannerView();
  AdEventHandlers h;
  h.onInitializationSucceeded = Guard([this] { OnInitializationSucceeded(); });
  h.onBannerFailedToShow = Guard([this] { OnBannerFailedToShow(); });
  h.onInterstitialShown = Guard([this](const std::string&) { OnInterstitialShown(); });
  h.onInterstitialClosed = Guard([this] { OnInterstitialClosed(); });
  h.onInterstitialFailedToLoad = Guard([this] { OnInterstitialFailedToLoad(); });
  h.onRewardedShown = Guard([this](const std::string&) { OnRewardedShown(); });
  h.onRewardedCompleted = Guard([this] { OnRewardedCompleted(); });
  h.onRewardedClosed = Guard([this] { OnRewardedClosed(); });
  h.onRewardedFailedToLoad = Guard([this] { OnRewardedFailedToLoad(); });
  ads->Subscribe(std::move(h));
}

void AdsScript::LoadInterstitial() {
  if (AdNetwork* ads = Network()) ads->LoadInterstitial();
}

void AdsScript::LoadRewarded() {
  if (AdNetwork* ads = Network()) ads->LoadRewarded();
}

void AdsScript::ShowInterstitial() {
  AdNetwork* ads = Network();
  if (!ads) return;
  // With no ad ready, this call shows nothing and only asks for a load; the caller has to try
  // again later.
  if (ads->IsInterstitialAvailable(kDefaultAdPlacement))
    ads->ShowInterstitial(kDefaultAdPlacement);
  else
    LoadInterstitial();
}

void AdsScript::ShowRewarded() {
  AdNetwork* ads = Network();
  if (!ads) return;
  if (ads->IsRewardedAvailable(kDefaultAdPlacement))
    ads->ShowRewarded(kDefaultAdPlacement);
  else
    LoadRewarded();
}

// ---- events: forwarded to the game screen when one is open; the reloads happen anyway ----

void AdsScript::OnInitializationSucceeded() {
  LoadInterstitial();
  LoadRewarded();
}

void AdsScript::OnInterstitialShown() {
  if (GameHub* hub = Hub()) hub->OnInterstitialAdShownFunction();
  LoadInterstitial();
}

void AdsScript::OnInterstitialClosed() {
  // No load here, since the shown event has already requested the next interstitial.
  if (GameHub* hub = Hub()) hub->OnInterstitialAdClosedFunction();
}

void AdsScript::OnInterstitialFailedToLoad() { LoadInterstitial(); }

void AdsScript::OnRewardedShown() {
  if (GameHub* hub = Hub()) hub->OnRewardedVideoAdShownFunction();
  LoadRewarded();
}

void AdsScript::OnRewardedCompleted() {
  if (GameHub* hub = Hub()) hub->OnRewardedVideoAdCompletedFunction();
}

void AdsScript::OnRewardedClosed() {
  if (GameHub* hub = Hub()) hub->OnRewardedVideoAdClosedFunction();
}

void AdsScript::OnRewardedFailedToLoad() {
  LoadRewarded();
  Device& device = *Svc().device;
  device.ShowToast("Sorry, No videos available now." + device.LineBreak() + "Please try again later.");
}

}  // namespace hilo
