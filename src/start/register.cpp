/*
 * Ties script names to the component classes of these screens, so that a component can be created
 * from its name. Most entries pair one name with one class. The help pages instead share a single
 * class and are registered from a table, differing in the close handler they are given.
 */
#include "start/register.h"

#include "start/authentication_script.h"
#include "start/back_to_home_script.h"
#include "start/enable_required_permissions_script.h"
#include "start/exit_from_game_due_to_no_connection.h"
#include "start/help_page_script.h"
#include "start/help_scene_script.h"
#include "start/home_scene_script.h"
#include "start/instant_help_script.h"
#include "start/internet_connection_check_script.h"
#include "start/ip_address_locater.h"
#include "start/reconnect_script.h"
#include "start/start_scene_script.h"
#include "start/turn_on_location_script.h"
#include "start/user_country_tier_finder_script.h"

namespace hilo {

void RegisterStartComponents(ComponentRegistry& registry) {
  registry.Add<StartSceneScript>("StartSceneScript");
  registry.Add<ReconnectScript>("ReconnectScript");
  registry.Add<ExitFromGameDueToNoConnection>("ExitFromGameDueToNoConnection");
  registry.Add<InternetConnectionCheckScript>("InternetConnectionCheckScript");
  registry.Add<HomeSceneScript>("HomeSceneScript");
  registry.Add<BackToHomeScript>("BackToHomeScript");
  registry.Add<AuthenticationScript>("AuthenticationScript");
  registry.Add<HelpSceneScript>("HelpSceneScript");
  for (const HelpPageKind& page : kHelpPages) {
    // The factory captures its own copy of the text, because it can run long after this loop and
    // must not refer to the loop's variables. Each call builds a separate HelpPageScript with that
    // handler name.
    std::string close = page.closeHandler;
    registry.Add(page.scriptName, [close] { return std::make_unique<HelpPageScript>(close); });
  }
  registry.Add<InstantHelpScript>("InstantHelpScript");
  registry.Add<TurnOnLocationScript>("TurnOnLocationScript");
  registry.Add<EnableRequiredPermissionsScript>("EnableRequiredPermissionsScript");
  registry.Add<UserCountryTierFinderScript>("UserCountryTierFinderScript");
  registry.Add<IpAddressLocater>("IpAddressLocater");
}

}  // namespace hilo
