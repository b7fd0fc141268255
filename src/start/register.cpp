#include "start/register.h"

#include "start/back_to_home_script.h"
#include "start/exit_from_game_due_to_no_connection.h"
#include "start/home_scene_script.h"
#include "start/internet_connection_check_script.h"
#include "start/ip_address_locater.h"
#include "start/reconnect_script.h"
#include "start/start_scene_script.h"
#include "start/user_country_tier_finder_script.h"

namespace hilo {

void RegisterStartComponents(ComponentRegistry& registry) {
  registry.Add<StartSceneScript>("StartSceneScript");
  registry.Add<ReconnectScript>("ReconnectScript");
  registry.Add<ExitFromGameDueToNoConnection>("ExitFromGameDueToNoConnection");
  registry.Add<InternetConnectionCheckScript>("InternetConnectionCheckScript");
  registry.Add<HomeSceneScript>("HomeSceneScript");
  registry.Add<BackToHomeScript>("BackToHomeScript");
  registry.Add<UserCountryTierFinderScript>("UserCountryTierFinderScript");
  registry.Add<IpAddressLocater>("IpAddressLocater");
}

}  // namespace hilo
