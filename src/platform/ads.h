#pragma once
// The ad-mediation service as the game uses it: initialisation, a banner view, one interstitial
// and one rewarded video loaded at a time, native ads inside a holder object, and the service's
// events. Events are delivered on the main loop, in the order the service sends them; for a
// rewarded video watched to its end the completed event comes before the closed event, and a
// video closed early sends the closed event alone.
#include <functional>
#include <string>

namespace hilo {

inline constexpr const char* kDefaultAdPlacement = "Default";

// The service's events. Handlers left empty are not called.
struct AdEventHandlers {
  std::function<void()> onInitializationSucceeded;
  std::function<void()> onBannerFailedToShow;
  std::function<void(const std::string& placement)> onInterstitialShown;
  std::function<void()> onInterstitialClosed;
  std::function<void()> onInterstitialFailedToLoad;
  std::function<void(const std::string& placement)> onRewardedShown;
  std::function<void()> onRewardedCompleted;
  std::function<void()> onRewardedClosed;
  std::function<void()> onRewardedFailedToLoad;
};

class AdNetwork {
 public:
  virtual ~AdNetwork() = default;

  virtual void Initialize(bool userConsent) = 0;
  virtual bool IsInitialized() const = 0;
  virtual bool InstancePresent() const = 0;
  virtual void CreateBannerView() = 0;

  virtual void LoadInterstitial() = 0;
  virtual void LoadRewarded() = 0;
  virtual bool IsInterstitialAvailable(const std::string& placement) const = 0;
  virtual bool IsRewardedAvailable(const std::string& placement) const = 0;
  virtual void ShowInterstitial(const std::string& placement) = 0;
  virtual void ShowRewarded(const std::string& placement) = 0;

  // A native ad drawn inside the screen object named `holder`.
  virtual void ShowNativeAd(const std::string& holder, const std::string& placement) = 0;
  virtual void HideNativeAd() = 0;

  // One subscriber: the game's ad wrapper. A later call replaces the handlers.
  virtual void Subscribe(AdEventHandlers handlers) = 0;
};

}  // namespace hilo
