#pragma once
// The game screen's hub. The features of the game screen (ads, tap game, timed rewards, bonus
// page, earn-more page, offers, surveys, quick help) talk to the screen's controller only through
// this header: the controller implements GameHub, the ad wrapper implements AdWrapper, and each
// feature finds them by type when its object is created. Features include this folder, never
// dice/ or each other.
#include <cstdint>
#include <functional>

namespace hilo {

class Object;

// What the controller's balance read put on screen once per visit.
struct BalanceSnapshot {
  int32_t coins = 0;
  int32_t zavidevaOffersCompletedCount = 0;    // "SO"
  int32_t affiliateOffersCompletedCount = 0;   // "AO"
  int32_t isNewUserCount = 0;                  // "NU"
  int32_t ratingsPageCount = 0;                // "RP"
  int32_t interstitialRewardedButtonClickedCount = 0;  // "IR"
};

// The one home of the ad request flags. A feature sets its own flag before asking for an ad;
// the controller's ad handlers read and clear them (one dispatch, in the controller).
struct AdRequestFlags {
  bool isPlayAdsButtonClicked = false;
  bool isRewardRewardedButtonClicked = false;
  bool isInterstitialRewardedButtonClicked = false;
  bool isVideoOffers1ButtonClicked = false;
  bool isVideoOffers2ButtonClicked = false;
  bool isWatchAdForStartClickyGameButtonClicked = false;
  bool isBonusRewardedVideoAdButtonClicked = false;
  bool isBonusInterstitialAdButtonClicked = false;
  bool isPlayerWatchingBonusRewardedVideoAd = false;
  bool isPlayerWatchingBonusInterstitialAd = false;
  bool isHourlyCheckInButtonClicked = false;
  bool isDailyCheckInButtonClicked = false;
};

// The buttons that ask for an ad, each with its row of the set/clear table (AskFor).
enum class AdAsker {
  StaminaRefill,      // PlayAdsButton
  HourlyCheckIn,      // the hourly claim (sets nothing)
  DailyCheckIn,       // the daily claim (sets nothing)
  VideoOffer1,
  VideoOffer2,
  BonusRewarded,      // the bonus watch button on a rewarded turn
  BonusInterstitial,  // the bonus watch button on an interstitial turn
  ClickyGame,         // the tap game's watch-ad button
};

// Sets the asker's own flag and clears the other features' pending flags, so that one
// completion pays one feature.
inline void AskFor(AdRequestFlags& f, AdAsker asker) {
  auto clearCheckIns = [&] { f.isHourlyCheckInButtonClicked = f.isDailyCheckInButtonClicked = false; };
  switch (asker) {
    case AdAsker::StaminaRefill:
      f.isPlayAdsButtonClicked = true;
      clearCheckIns();
      f.isVideoOffers1ButtonClicked = f.isVideoOffers2ButtonClicked = false;
      f.isBonusRewardedVideoAdButtonClicked = false;
      f.isWatchAdForStartClickyGameButtonClicked = false;
      break;
    case AdAsker::HourlyCheckIn:
    case AdAsker::DailyCheckIn:
      f.isPlayAdsButtonClicked = false;
      (asker == AdAsker::HourlyCheckIn ? f.isDailyCheckInButtonClicked : f.isHourlyCheckInButtonClicked) = false;
      f.isVideoOffers1ButtonClicked = f.isVideoOffers2ButtonClicked = false;
      f.isBonusRewardedVideoAdButtonClicked = false;
      f.isWatchAdForStartClickyGameButtonClicked = false;
      break;
    case AdAsker::VideoOffer1:
    case AdAsker::VideoOffer2:
      f.isPlayAdsButtonClicked = false;
      clearCheckIns();
      f.isVideoOffers1ButtonClicked = asker == AdAsker::VideoOffer1;
      f.isVideoOffers2ButtonClicked = asker == AdAsker::VideoOffer2;
      f.isBonusRewardedVideoAdButtonClicked = false;
      f.isWatchAdForStartClickyGameButtonClicked = false;
      break;
    case AdAsker::BonusRewarded:
    case AdAsker::BonusInterstitial:
      (asker == AdAsker::BonusRewarded ? f.isBonusRewardedVideoAdButtonClicked : f.isBonusInterstitialAdButtonClicked) = true;
      f.isPlayAdsButtonClicked = false;
      clearCheckIns();
      f.isVideoOffers1ButtonClicked = f.isVideoOffers2ButtonClicked = false;
      f.isWatchAdForStartClickyGameButtonClicked = false;
      break;
    case AdAsker::ClickyGame:
      f.isWatchAdForStartClickyGameButtonClicked = true;
      f.isBonusRewardedVideoAdButtonClicked = false;
      f.isPlayAdsButtonClicked = false;
      clearCheckIns();
      f.isVideoOffers1ButtonClicked = f.isVideoOffers2ButtonClicked = false;
      break;
  }
}

// Features paid from the rewarded-completed dispatch, in the dispatch's order after the refill.
enum class AdPayee { VideoOffer1, VideoOffer2, ClickyGame };

class GameHub {
 public:
  virtual ~GameHub() = default;

  // Shows a coin balance the backend returned: the one way a feature puts coins on screen. The
  // round's own grant also tells its listeners (OnCoinBalanceReturned); a feature's grant does not.
  virtual void ShowCoins(int32_t coins) = 0;
  // The coin sound.
  virtual void PlayCoinWinSound() = 0;
  // The balance snapshot of this visit's balance read.
  virtual const BalanceSnapshot& Balances() const = 0;
  // The die on the table (hidden while a page covers the table).
  virtual void DiceVisible() = 0;
  virtual void DiceInvisible() = 0;

  // Ad request flags and the features the rewarded-completed dispatch pays.
  virtual AdRequestFlags& AdFlags() = 0;
  virtual void SetAdPayee(AdPayee payee, std::function<void()> pay) = 0;

  // Ad events, forwarded by the ad wrapper while the game screen is open.
  virtual void OnInterstitialAdShownFunction() = 0;
  virtual void OnInterstitialAdClosedFunction() = 0;
  virtual void OnRewardedVideoAdShownFunction() = 0;
  virtual void OnRewardedVideoAdCompletedFunction() = 0;
  virtual void OnRewardedVideoAdClosedFunction() = 0;

  // Events the controller publishes. Listeners live on the same screen and end with it.
  virtual void OnThrown(std::function<void()> listener) = 0;
  virtual void OnCoinBalanceReturned(std::function<void(int32_t coins)> listener) = 0;
  virtual void OnRoundLost(std::function<void()> listener) = 0;
};

// The ad wrapper as the features see it (the one kept instance, found by type).
class AdWrapper {
 public:
  virtual ~AdWrapper() = default;
  virtual void LoadInterstitial() = 0;
  virtual void LoadRewarded() = 0;
  virtual void ShowInterstitial() = 0;
  virtual void ShowRewarded() = 0;
  virtual void ShowBanner() = 0;
  virtual void HideBanner() = 0;
};

}  // namespace hilo
