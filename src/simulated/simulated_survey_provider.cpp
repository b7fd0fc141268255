/*
 * Plays one survey provider whose format, fixed at construction, decides which events it sends and
 * how the reward is written. The controls set the availability and the next reward, then Show
 * opens a card, Answer fills it in, and Finish or Abandon closes it. Outcomes reach the listener
 * through Emit, which posts them to the main loop queue instead of calling the listener from
 * inside the control. SendMalformedReport uses the same route to send bad reward texts without
 * needing a card.
 */
#include "simulated/simulated_survey_provider.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "runtime/main_loop_queue.h"

namespace hilo {

using json = nlohmann::json;

namespace {
// The quick provider's figures for a survey: cost per action, incidence rate, length in minutes.
constexpr const char* kQuickInfoPrefix = "0.85,35,12,standard,";
constexpr int32_t kPlacementCode = 7;
}  // namespace

// ParseSurveyAvailability compares against these words, so changing one here also changes what it
// accepts. The return after the switch is reached only by a value outside the enum.
const char* SurveyAvailabilityName(SurveyAvailability a) {
  switch (a) {
    case SurveyAvailability::Ready: return "ready";
    case SurveyAvailability::NoSurvey: return "none";
    case SurveyAvailability::NetworkError: return "error";
  }
  return "ready";
}

// The match is exact: "none" gives NoSurvey, while "None" returns false and leaves `out` as it
// was. A new enum value has to be added to this list too, or its name will not parse.
bool ParseSurveyAvailability(const std::string& name, SurveyAvailability& out) {
  for (auto a : {SurveyAvailability::Ready, SurveyAvailability::NoSurvey, SurveyAvailability::NetworkError})
    if (name == SurveyAvailabilityName(a)) {
      out = a;
      return true;
    }
  return false;
}

SimulatedSurveyProvider::SimulatedSurveyProvider(Format format, MainLoopQueue& queue, Log& log)
    : format_(format), queue_(queue), log_(log) {}

std::string SimulatedSurveyProvider::Name() const {
  switch (format_) {
    case Format::QuickSurvey: return "QuickSurveyProvider";
    case Format::SurveyWall: return "SurveyWallProvider";
    case Format::RewardCenter: return "RewardCenterProvider";
  }
  return "";
}

void SimulatedSurveyProvider::Emit(SurveyEvent::Kind kind, std::string text) {
  // The event holds only a weak pointer, so one still queued when the provider is destroyed fails
  // lock() before `this` is used. The listener is read when the event runs, not when it is posted.
  std::weak_ptr<bool> alive = alive_;
  queue_.Post([this, alive, event = SurveyEvent{kind, std::move(text)}] {
    if (alive.lock() && listener_) listener_(event);
  });
}

void SimulatedSurveyProvider::Configure(const SurveyParameters& parameters) {
  configurations_.push_back(parameters);
  // Only the reward centre announces its availability on being configured. SetAvailability sends
  // nothing itself, so a later change is not announced until the next Configure.
  if (format_ == Format::RewardCenter) {
    const char* notice = availability_ == SurveyAvailability::Ready      ? "survey available"
                         : availability_ == SurveyAvailability::NoSurvey ? "no survey available"
                                                                         : "network error";
    Emit(SurveyEvent::Kind::Availability, notice);
  }
}

// For example, {a=1, b=2} followed by {a=3} gives a=3, b=2: the later value replaces the earlier
// one in place.
SurveyParameters SimulatedSurveyProvider::Parameters() const {
  SurveyParameters out;
  for (const SurveyParameters& c : configurations_)
    for (const auto& [key, value] : c) {
      bool replaced = false;
      for (auto& kv : out)
        if (kv.first == key) {
          kv.second = value;
          replaced = true;
        }
      if (!replaced) out.emplace_back(key, value);
    }
  return out;
}

std::string SimulatedSurveyProvider::Parameter(const std::string& key) const {
  for (const auto& [k, v] : Parameters())
    if (k == key) return v;
  return "";
}

void SimulatedSurveyProvider::Request(const std::string& placement) {
  // The other two formats have no placement step, so for them a request leaves no event and no log
  // line.
  if (format_ != Format::SurveyWall) return;
  json record = {{"placementCode", kPlacementCode}, {"surveyWallAvailable", false}};
  if (availability_ == SurveyAvailability::Ready) record["surveyWallAvailable"] = true;
  // NoSurvey keeps the normal code with surveyWallAvailable false; a network error differs from it
  // only by the code -1.
  if (availability_ == SurveyAvailability::NetworkError) record["placementCode"] = -1;
  log_.Info(Name() + ": placement " + placement + " " + SurveyAvailabilityName(availability_));
  Emit(SurveyEvent::Kind::PlacementReady, record.dump());
}

void SimulatedSurveyProvider::Show(const std::string& placement) {
  (void)placement;
  // Counts every call, including those that open no card because no survey is ready.
  ++shows_;
  if (availability_ != SurveyAvailability::Ready) {
    // Only the quick provider says why nothing opened; the other formats return without an event.
    if (format_ == Format::QuickSurvey)
      Emit(availability_ == SurveyAvailability::NoSurvey ? SurveyEvent::Kind::NotEligible : SurveyEvent::Kind::NotAvailable);
    return;
  }
  card_.open = true;
  // The reward is fixed as the card opens, so a later SetNextReward does not alter it.
  card_.reward = nextReward_;
  switch (format_) {
    case Format::QuickSurvey: card_.mode = Parameter("offerwallMode") == "true" ? "offerwall" : "survey"; break;
    case Format::SurveyWall: card_.mode = "wall"; break;
    case Format::RewardCenter: card_.mode = "centre"; break;
  }
  Emit(SurveyEvent::Kind::Opened);
}

// Drops the card with its answers and reward but sends no event, unlike Abandon.
void SimulatedSurveyProvider::Hide() { card_ = Card{}; }

// For 150 the quick survey gives "0.85,35,12,standard,Coins,150" and the reward centre "150". The
// wall's JSON takes a new transaction id on each call (sw-1, sw-2), so call this once per reward.
std::string SimulatedSurveyProvider::RewardReport(int32_t amount) {
  switch (format_) {
    case Format::QuickSurvey: return kQuickInfoPrefix + std::string("Coins,") + std::to_string(amount);
    case Format::SurveyWall:
      return json{{"amount", amount}, {"currencyName", "Coins"}, {"transactionId", "sw-" + std::to_string(++transactions_)}}
          .dump();
    case Format::RewardCenter: return std::to_string(amount);
  }
  return "";
}

const std::vector<SimulatedSurveyProvider::Question>& SimulatedSurveyProvider::Questions() {
  static const std::vector<Question> questions = {
      {"How often do you play games on your phone?", {"Every day", "A few times a week", "Now and then", "Hardly ever"}},
      {"Which games do you like best?", {"Puzzles", "Cards and dice", "Action", "Word games"}},
      {"How long is a usual game session?", {"Under 5 minutes", "5 to 15 minutes", "15 to 60 minutes", "Over an hour"}},
  };
  return questions;
}

int SimulatedSurveyProvider::Card::Current() const {
  const int n = static_cast<int>(Questions().size());
  // With three questions, 0, 1, 2 and 3 answers give 0, 1, 2 and 2. The list must not be empty, or
  // this returns -1.
  return std::min(static_cast<int>(chosen.size()), n - 1);
}

bool SimulatedSurveyProvider::Answer(int choice) {
  // Complete has to be tested here because Current stays on the last question once all are
  // answered; without it a fourth answer would be added to a three-question card.
  if (!card_.open || card_.Complete()) return false;
  const Question& q = Questions()[static_cast<size_t>(card_.Current())];
  if (choice < 0 || choice >= static_cast<int>(q.answers.size())) return false;
  card_.chosen.push_back(choice);
  return true;
}

bool SimulatedSurveyProvider::Finish() {
  if (!card_.open) return false;
  // Copied first, since resetting the card sets its reward back to 0.
  const int32_t reward = card_.reward;
  card_ = Card{};
  lastReport_ = RewardReport(reward);
  Emit(SurveyEvent::Kind::Completed, lastReport_);
  Emit(SurveyEvent::Kind::Closed);
  return true;
}

bool SimulatedSurveyProvider::Abandon() {
  if (!card_.open) return false;
  card_ = Card{};
  if (format_ == Format::QuickSurvey) Emit(SurveyEvent::Kind::Rejected);
  Emit(SurveyEvent::Kind::Closed);
  return true;
}

// Keep this list in step with the branches of SendMalformedReport, which returns false for a kind
// it does not handle.
std::vector<std::string> SimulatedSurveyProvider::MalformedKinds(Format format) {
  std::vector<std::string> kinds = {"negative", "huge", "nonnumeric", "overlong", "missing"};
  if (format == Format::SurveyWall) kinds.push_back("replay");
  return kinds;
}

// Leaves the card and lastReport_ alone, so "replay" still sends the last record Finish made. An
// unknown kind returns before anything is logged or sent.
bool SimulatedSurveyProvider::SendMalformedReport(const std::string& kind) {
  std::string report;
  const std::string longText(10000, 'C');
  switch (format_) {
    case Format::QuickSurvey:
      // The "huge" amount is above the int32_t limit of 2147483647, so RewardReport could not
      // produce it. "missing" has five fields instead of six, and "overlong" keeps a valid amount
      // behind a 10000-character name.
      if (kind == "negative") report = std::string(kQuickInfoPrefix) + "Coins,-50";
      else if (kind == "huge") report = std::string(kQuickInfoPrefix) + "Coins,99999999999";
      else if (kind == "nonnumeric") report = std::string(kQuickInfoPrefix) + "Coins,lots";
      else if (kind == "overlong") report = std::string(kQuickInfoPrefix) + longText + ",150";
      else if (kind == "missing") report = "0.85,35,12,standard,Coins";
      else return false;
      break;
    case Format::SurveyWall:
      if (kind == "negative") report = R"({"amount":-50,"currencyName":"Coins","transactionId":"sw-neg"})";
      else if (kind == "huge") report = R"({"amount":99999999999,"currencyName":"Coins","transactionId":"sw-huge"})";
      else if (kind == "nonnumeric") report = R"({"amount":"lots","currencyName":"Coins","transactionId":"sw-nan"})";
      else if (kind == "overlong") report = json{{"amount", 150}, {"currencyName", longText}, {"transactionId", "sw-long"}}.dump();
      else if (kind == "missing") report = R"({"currencyName":"Coins","transactionId":"sw-missing"})";
      else if (kind == "replay") {
        // Nothing can be replayed until Finish has run once. The record goes out unchanged, so its
        // transactionId, say "sw-1", arrives a second time.
        if (lastReport_.empty()) return false;
        report = lastReport_;
      } else return false;
      break;
    case Format::RewardCenter:
      if (kind == "negative") report = "-50";
      else if (kind == "huge") report = "99999999999";
      else if (kind == "nonnumeric") report = "lots";
      else if (kind == "overlong") report = std::string(10000, '7');
      else if (kind == "missing") report = "";
      else return false;
      break;
  }
  log_.Info(Name() + ": sending a " + kind + " report");
  Emit(SurveyEvent::Kind::Completed, report);
  return true;
}

}  // namespace hilo
