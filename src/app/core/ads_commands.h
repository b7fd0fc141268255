#pragma once
// The simulated ad network's controls as automation commands, and its part of `state`. The
// device panel's "Ads" section runs these same commands.
#include <nlohmann/json.hpp>

namespace hilo {

class Automation;
class GameHost;

void InstallAdCommands(Automation& automation, GameHost& host);
nlohmann::json AdsState(GameHost& host);

}  // namespace hilo
