#pragma once
// The earn-more-coins page: a link to the app's store page and a timer button that locks for a
// cooldown on the backend clock. It pays nothing and shows no ad; it asks the backend clock
// itself rather than through ServerTimeManager, and shows the clock's state in its text.
#include <cstdint>
#include <string>

#include "runtime/component.h"

namespace hilo {

class GameHub;
class Object;

class EarnMoreCoinsScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void OpenEarnMoreCoinsPageButton();
  void CloseEarnMoreCoinsPageButton();
  void RateUsNowButton();
  void VideoOfferTimerButtonClicked();
  void GetTimeFromServer();
  int32_t getCurrentServerDateNow() const;
  const std::string& getCurrentServerTimeNow() const { return currentServerTime; }
  void EnableVideoOfferTimerButton();
  void DisableVideoOfferTimerButton();

  GameHub* diceVisibilityScript = nullptr;  // the die's visibility, through the screen's hub
  std::string VarnixAppPackageId;
  std::string currentServerDate, currentServerTime;  // this page's last reply
  std::string serverTime1;                           // the whole rendered reply
  int32_t _startTime = 0, _endTime = 0, _remainingTime = 0;  // seconds
  int32_t hours1 = 0, minutes1 = 0;

 private:
  void GetTimeSuccess(const std::string& rendered);
  void StartCheckTime();
  Task CheckTime();
  void updateTime();
  void configTimerSettings();

  Object* Earn_More_Coins_Page = nullptr;
  Object* VideoOfferTimerButton = nullptr;
  Object* TimeText = nullptr;
  uint64_t replies_ = 0;  // successful replies so far
};

}  // namespace hilo
