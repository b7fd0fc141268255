#include "rewards/server_time_manager.h"

#include "platform/log.h"
#include "platform/services.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"
#include "rewards/server_time.h"

namespace hilo {

void ServerTimeManager::OnCreated() {
  Runtime& rt = GetRuntime();
  dailyCheckInScript = rt.Find<ServerTimeClient>("DailyCheckInScript");
  hourlyCheckInScript = rt.Find<ServerTimeClient>("HourlyCheckInScript");
  videoOffers1Script = rt.Find<ServerTimeClient>("VideoOffers1Script");
  videoOffers2Script = rt.Find<ServerTimeClient>("VideoOffers2Script");
}

void ServerTimeManager::GetTimeFromServer() {
  Svc().backend->GetServerTime(
      Guard([this](const ServerTimeResult& r) { OnReply(servertime::Render(r.utc)); }),
      Guard([this](const BackendError& e) { OnFailure(e); }));
}

int32_t ServerTimeManager::getCurrentServerDateNow() const { return servertime::DateNumber(currentServerDate); }

void ServerTimeManager::OnReply(const std::string& rendered) {
  // Date and time always come from the same reply, so they agree across midnight.
  servertime::Texts t = servertime::Split(rendered);
  currentServerDate = std::move(t.date);
  currentServerTime = std::move(t.time);
  for (ServerTimeClient* s : {dailyCheckInScript, hourlyCheckInScript, videoOffers1Script, videoOffers2Script})
    if (s && s->TimeCheckActive()) s->ServerTimeArrived() = true;
}

// Nothing changes and nothing is retried: a waiting script keeps looking until a later request
// succeeds.
void ServerTimeManager::OnFailure(const BackendError& error) { Svc().log->Warning(error.Name()); }

}  // namespace hilo
