#pragma once
// The app-install offer page of the game screen: up to four apps to install, slot 1 preset and
// slots 2 to 4 from the operator's offer document for the player's country. An install counts
// when the app is on the device a few seconds after the player is back and the player stayed
// away at least the slot's stay time; the claim pays 100 coins per listed app and closes the
// offer for good through the "SO" counter.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "offers/offer_document.h"
#include "platform/clock.h"
#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

class GameHub;
class Object;
struct Services;

inline constexpr const char* kAppButtonClickCountKeys[4] = {"AppOneButtonClickCountKey", "AppTwoButtonClickCountKey",
                                                             "AppThreeButtonClickCountKey", "AppFourButtonClickCountKey"};
inline constexpr const char* kAppIsSuccessfullyInstalledKeys[4] = {
    "AppOneIsSuccessfullyInstalledKey", "AppTwoIsSuccessfullyInstalledKey", "AppThreeIsSuccessfullyInstalledKey",
    "AppFourIsSuccessfullyInstalledKey"};
inline constexpr const char* kNumberOfAppSuccessfullyInstalledKey = "NumberOfAppSuccessfullyInstalledKey";

class ZavidevaOffersScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnAppPause(bool paused) override;
  void OnAppFocus(bool focused) override;
  void PublishHandlers(Handlers& handlers) override;

  void OpenZavidevaOffersPageButton();
  void CloseZavidevaOfferPageButton();
  void OpenCancelPageButton();
  void HideCancelPageButton();
  void OpenZavidevaAppListPageButton();
  void CloseZavidevaAppListPageButton();
  void AppOneButton() { StartTap(0); }
  void AppTwoButton() { StartTap(1); }
  void AppThreeButton() { StartTap(2); }
  void AppFourButton() { StartTap(3); }
  void ClaimZavidevaCoinRewardButton();
  void HideFailedToCompleteZavidevaBonusStepsButton();

  // Slot records (index 0 is slot 1); `loaded` tells which the document load has filled.
  std::array<OfferSlot, 4> slots;
  std::array<bool, 4> loaded{};

  std::string userCountry;
  int32_t zavidevaCoinsRewardValue = 0;
  int32_t numberOfAppRequiredToInstall = 0;
  int32_t numberOfAppSuccessfullyInstalled = 0;
  std::array<int32_t, 4> appButtonClickCount{};
  std::array<int32_t, 4> appIsSuccessfullyInstalled{};
  std::optional<WallTime> lastMinimize;  // unset until the app leaves during a tap
  double minimizedSeconds = 0;

 private:
  struct SlotObjects {
    Object* button = nullptr;
    Object* notAvailableImage = nullptr;
    Object* doneImage = nullptr;
    Object* icon = nullptr;
    Object* toDoText = nullptr;
  };

  Task CountryAndDocument();
  Task SetUpAfterStart();
  Task TapRoutine(int slot);
  void StartTap(int slot);
  void SetUp();
  void LoadIcon(int slot);
  bool AnyTapPending() const;
  std::string Resolve(const std::string& url) const;
  static void LogFailure(Services& services, std::string_view code, const BackendError& error);

  GameHub* hub_ = nullptr;
  std::array<SlotObjects, 4> objects_;
  Object* Zavideva_Offer_Page = nullptr;
  Object* Offer_Cancel_Page = nullptr;
  Object* Please_Wait_Page = nullptr;
  Object* Failed_To_Complete_Zavideva_Bonus_Steps_Page = nullptr;
  Object* Open_Zavideva_Offers_Page_Button = nullptr;
  Object* Go_To_Zavideva_App_List_Page_Button = nullptr;
  std::array<Object*, 3> rewardTexts_{};
};

}  // namespace hilo
