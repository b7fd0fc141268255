#pragma once
// The four cooldown rewards of the game screen (hourly and daily check-in, two video offers) are
// one script driven by a member table: keys, amounts, texts and whether a rewarded video pays.
// The cooldown runs on the backend clock (ServerTimeManager) and is cut short at UTC midnight;
// between checks the remaining time counts down on screen, and a countdown that reaches zero
// asks the backend again, so a frame clock that runs fast gains nothing.
#include <array>
#include <cstdint>
#include <string>

#include "hub/game_hub.h"
#include "runtime/component.h"
#include "rewards/server_time_manager.h"

namespace hilo {

class Object;

struct CooldownMember {
  const char* className;       // the name it is registered under
  const char* stem;            // HourlyCheckIn: HourlyCheckInButton, HourlyCheckInTimeText, handlers
  const char* objectStem;      // Hourly_Check_In: _Time_Text, _Big_Text, _Small_Text
  const char* timerKey;        // "" never claimed, "Standby", else the start "HH:mm:ss" (UTC)
  const char* dateKey;         // date number of the start
  const char* countdownToast;  // the countdown's own button
  int32_t coins;
  bool paidByVideo;            // coins and cooldown start when a rewarded video completes
  AdAsker asker;
  bool AdRequestFlags::*ownFlag;
  AdPayee payee;               // paidByVideo only
};

extern const std::array<CooldownMember, 4> kCooldownMembers;

inline constexpr const char* kIsFreshGameStartCountKey = "IsFreshGameStartCountKey";
inline constexpr const char* kStandby = "Standby";

class CooldownRewardScript : public Component, public ServerTimeClient {
 public:
  explicit CooldownRewardScript(const CooldownMember& member) : member_(member) {}

  void OnCreated() override;
  void OnStart() override;
  void OnUpdate() override;
  void OnAppFocus(bool focused) override;
  void OnDestroyed() override;
  void PublishHandlers(Handlers& handlers) override;

  bool& TimeCheckActive() override { return isCheckTimeActivated; }
  bool& ServerTimeArrived() override { return getServerTime; }

  // Handlers (named after the member: HourlyCheckInButtonClicked, ...TimeTextButtonClicked).
  void ButtonClicked();
  void TimeTextButtonClicked();

  void IncrementIsNewUserCountVirtualCurrency();
  void IncrementCoinVirtualCurrency();
  // Starts the routine "CheckTime"; several may wait at once, one reply serves the first.
  void StartCheckTime();
  void updateTime();
  void configTimerSettings();
  void validateTime();
  void startCountdown();
  static std::string GetRemainingTime(double milliseconds);
  void enableButton();
  void disableButton();

  const CooldownMember& Member() const { return member_; }

  // Partners on the screen, found when the object is created (null when absent).
  GameHub* diceController = nullptr;
  ServerTimeManager* serverTimeManager = nullptr;
  AdWrapper* adsScript = nullptr;

  // Cooldown duration, settings of the layout.
  int32_t hours = 0, minutes = 0, seconds = 0;

  bool timerComplete = false;  // _<Member>TimerComplete
  bool timerIsReady = false;   // _<Member>TimerIsReady
  int32_t _startTime = 0, _endTime = 0, _remainingTime = 0;  // seconds
  double tcounter = 0;  // remaining milliseconds of the countdown
  bool countIsReady = false;
  std::string Timeformat;
  int32_t isFreshGameStartCount = 0;
  bool isCheckTimeActivated = false;  // isCheckTimeActivatedOf<Member>Script
  bool getServerTime = false;         // getServerTimeFor<Member>Script

 private:
  void AvailabilityCheck();
  void ShowReady();  // button open, countdown hidden, ready texts shown
  void CountFocusOrEnd();
  Task CheckTime();
  Task AvailabilityCheckOnStart();

  const CooldownMember& member_;
  Object* button_ = nullptr;          // <Stem>Button
  Object* timeText_ = nullptr;        // <Stem>TimeText
  Object* timeTextObject_ = nullptr;  // <ObjectStem>_Time_Text
  Object* bigText_ = nullptr;
  Object* smallText_ = nullptr;
};

}  // namespace hilo
