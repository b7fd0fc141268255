/*
 * Visibility, polled once a frame, drives a chain of two routines: the first waits for the ad
 * network and then starts the second, which shows the native ad again at an interval. Losing
 * visibility stops both and hides the ad, and destruction hides it too if the holder was last seen
 * visible. The other component only switches its configured holder off at start.
 */
#include "rewards/my_native_ads_script.h"

#include "platform/ads.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"

namespace hilo {

namespace {
constexpr double kWaitForInitialisationSeconds = 6;
constexpr double kDefaultRefreshSeconds = 30;
}  // namespace

void MyNativeAdsScript::OnCreated() {
  NativeAdRefreshSeconds = Setting<int32_t>("NativeAdRefreshSeconds", 0);
}

// The runtime has no visibility hooks: the holder's visibility is watched every frame.
void MyNativeAdsScript::OnUpdate() {
  const bool visible = GetObject().ActiveInHierarchy();
  if (visible == shown_) return;
  shown_ = visible;
  if (visible)
    OnHolderShown();
  else
    OnHolderHidden();
}

void MyNativeAdsScript::OnHolderShown() { StartRoutine("StartRefreshing", StartRefreshing()); }

Task MyNativeAdsScript::StartRefreshing() {
  AdNetwork* ads = Svc().ads;
  // The wait is chosen once: nothing if the network is ready, else a flat 6 seconds, after which
  // the loop starts whether or not initialisation has finished.
  co_await Wait(ads && ads->IsInitialized() ? 0 : kWaitForInitialisationSeconds);
  refreshLoop = true;
  StartRoutine("NativeAdRefresh", NativeAdRefresh());
}

Task MyNativeAdsScript::NativeAdRefresh() {
  while (refreshLoop) {
    AdNetwork* ads = Svc().ads;
    if (ads && ads->InstancePresent()) ads->ShowNativeAd(GetObject().Name(), kDefaultAdPlacement);
    // 0, which is also the value when the setting is absent, means 30 seconds.
    co_await Wait(NativeAdRefreshSeconds == 0 ? kDefaultRefreshSeconds : NativeAdRefreshSeconds);
  }
}

void MyNativeAdsScript::OnHolderHidden() {
  refreshLoop = false;
  // Hiding may come during the first wait or during the loop, so both names are stopped.
  StopRoutine("StartRefreshing");
  StopRoutine("NativeAdRefresh");
  AdNetwork* ads = Svc().ads;
  if (ads && ads->InstancePresent()) ads->HideNativeAd();
}

void MyNativeAdsScript::OnDestroyed() {
  // A screen that ends with the ad showing takes its holder away with it.
  AdNetwork* ads = Svc().ads;
  if (shown_ && ads && ads->InstancePresent()) ads->HideNativeAd();
}

void MyNativeAdsShowingScript::OnStart() {
  const std::string holder = Setting<std::string>("nativeAdHolder", "");
  if (!holder.empty()) nativeAdHolder = &Ref(holder);
  if (nativeAdHolder) nativeAdHolder->SetActive(false);
}

}  // namespace hilo
