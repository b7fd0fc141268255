#pragma once
// The outside services a component may use. The app wires real adapters; tests wire doubles.
#include <nlohmann/json.hpp>

namespace hilo {

class Log;
class LocalStore;
class CredentialStore;
class Backend;
class HttpClient;
class Device;
class Clock;
class Random;
class AudioOut;
class RemoteConfig;
class RegexEngine;
class MainLoopQueue;
class SurveyProvider;
class AdNetwork;
class TamperVerdict;

struct Services {
  Log* log = nullptr;
  LocalStore* store = nullptr;
  CredentialStore* credentials = nullptr;
  Backend* backend = nullptr;
  HttpClient* http = nullptr;
  Device* device = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  AudioOut* audio = nullptr;
  RemoteConfig* remoteConfig = nullptr;
  RegexEngine* regex = nullptr;
  MainLoopQueue* queue = nullptr;
  // The three survey providers: quick surveys with an offerwall mode, a placement-based survey
  // wall, a reward centre.
  SurveyProvider* quickSurvey = nullptr;
  SurveyProvider* surveyWall = nullptr;
  SurveyProvider* rewardCenter = nullptr;
  AdNetwork* ads = nullptr;
  // What the cheat guard has seen (platform/tamper.h); null where no guard runs.
  TamperVerdict* tamper = nullptr;
  // App-wide settings (addresses, title id); a component setting absent from its layout is
  // looked up here.
  nlohmann::json config = nlohmann::json::object();
};

}  // namespace hilo
