#pragma once
// The `surveys` automation command: the controls of the three simulated survey providers (the
// device panel's "Surveys" section runs the same command).
//   {"cmd": "surveys"}                                       the state of all three
//   {"cmd": "surveys", "provider": "quick" | "wall" | "centre",
//    "available": bool | "availability": "ready" | "none" | "error",
//    "reward": coins of the next survey,
//    "answer": 1..n,                                        picks an answer of the question shown
//    "finish": true | "abandon": true,                       the survey on the open card
//    "malformed": "negative" | "huge" | "nonnumeric" | "overlong" | "missing" | "replay"}
#include <nlohmann/json.hpp>

namespace hilo {

class GameHost;

nlohmann::json SurveysCommand(GameHost& host, const nlohmann::json& command);

}  // namespace hilo
