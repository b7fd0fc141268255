#pragma once
// The game screen's view of the backend clock. The timed rewards must not trust the phone's
// clock, so they ask the backend through this manager whenever they need the time. It has no
// timer of its own: a cooldown script raises its time-check flag and calls GetTimeFromServer;
// every reply sets the arrived flag of each script whose check is active at that moment.
#include <cstdint>
#include <string>

#include "runtime/component.h"

namespace hilo {

struct BackendError;

// A cooldown script's half of the handshake.
class ServerTimeClient {
 public:
  virtual ~ServerTimeClient() = default;
  virtual bool& TimeCheckActive() = 0;    // isCheckTimeActivatedOf...Script
  virtual bool& ServerTimeArrived() = 0;  // getServerTimeFor...Script
};

class ServerTimeManager : public Component {
 public:
  void OnCreated() override;

  void GetTimeFromServer();
  int32_t getCurrentServerDateNow() const;
  const std::string& getCurrentServerTimeNow() const { return currentServerTime; }

  // The four scripts of the screen, in the order a reply serves them (null when absent).
  ServerTimeClient* dailyCheckInScript = nullptr;
  ServerTimeClient* hourlyCheckInScript = nullptr;
  ServerTimeClient* videoOffers1Script = nullptr;
  ServerTimeClient* videoOffers2Script = nullptr;

  // Both from one rendering of the last successful reply; empty until the first.
  std::string currentServerDate;  // MM/dd/yyyy
  std::string currentServerTime;  // HH:mm:ss

 private:
  void OnReply(const std::string& rendered);
  void OnFailure(const BackendError& error);
};

}  // namespace hilo
