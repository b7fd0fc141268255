/*
 * Publishes one button handler, "ExitFromGame", which asks the device layer to quit the app.
 */
#include "start/exit_from_game_due_to_no_connection.h"

#include "platform/device.h"
#include "platform/services.h"

namespace hilo {

void ExitFromGameDueToNoConnection::PublishHandlers(Handlers& handlers) {
  handlers.Add("ExitFromGame", [this] { ExitFromGame(); });
}

void ExitFromGameDueToNoConnection::ExitFromGame() { Svc().device->Quit(); }

}  // namespace hilo
