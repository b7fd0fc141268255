/*
 * Publishes a close handler under the name given at construction; it deactivates the component's
 * own object.
 */
#include "start/help_page_script.h"

#include "runtime/object.h"

namespace hilo {

void HelpPageScript::PublishHandlers(Handlers& h) { h.Add(closeHandler_, [this] { Close(); }); }

void HelpPageScript::Close() { GetObject().SetActive(false); }

}  // namespace hilo
