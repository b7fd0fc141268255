/*
 * Takes a fetched document only on a 2xx status and when it is a JSON object; otherwise the values
 * delivered before are returned again.
 */
#include "platform/remote_config.h"

namespace hilo {

RemoteConfigResult ReadRemoteConfigAnswer(int status, const nlohmann::json* fetched, nlohmann::json& delivered) {
  RemoteConfigResult result;
  result.serverResponse = status;
  result.updatedFromServer = status >= 200 && status < 300 && fetched && fetched->is_object();
  if (result.updatedFromServer) {
    result.settingsChanged = *fetched != delivered;
    delivered = *fetched;
  }
  result.values = delivered;
  return result;
}

}  // namespace hilo
