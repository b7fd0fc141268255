#pragma once
// Stand-ins for the three survey providers. Each behaves as its provider does: whether it has a
// survey (ready, none for this player, or no network), a survey the player takes on a card over
// the game and finishes or abandons, and the reward reported in that provider's own format:
//   quick survey   completion info "CPA,IR,LOI,class,reward name,reward value"
//   survey wall    placement {"placementCode", "surveyWallAvailable"}, reward
//                  {"amount", "currencyName", "transactionId"}
//   reward centre  the quantity as text
// The device panel, the automation `surveys` command and the tests drive them through the same
// controls. Events go through the main loop, as a provider's callbacks would.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/survey_provider.h"

namespace hilo {

class Log;
class MainLoopQueue;

enum class SurveyAvailability { Ready, NoSurvey, NetworkError };
const char* SurveyAvailabilityName(SurveyAvailability a);
bool ParseSurveyAvailability(const std::string& name, SurveyAvailability& out);

class SimulatedSurveyProvider final : public SurveyProvider {
 public:
  enum class Format { QuickSurvey, SurveyWall, RewardCenter };

  SimulatedSurveyProvider(Format format, MainLoopQueue& queue, Log& log);

  std::string Name() const override;
  void Configure(const SurveyParameters& parameters) override;
  void SetListener(Listener listener) override { listener_ = std::move(listener); }
  void Request(const std::string& placement) override;
  bool IsSurveyAvailable() const override { return availability_ == SurveyAvailability::Ready; }
  void Show(const std::string& placement) override;
  void Hide() override;

  // Controls.
  void SetAvailability(SurveyAvailability a) { availability_ = a; }
  SurveyAvailability Availability() const { return availability_; }
  void SetNextReward(int32_t coins) { nextReward_ = coins; }
  int32_t NextReward() const { return nextReward_; }
  // The player picks answer `choice` (0-based) of the question shown; the card moves on to the
  // next question. False with no card, an answered survey or a choice the question lacks.
  bool Answer(int choice);
  // The player finishes the survey on the open card: the reward is reported. False with no card.
  // The card's own Finish unlocks once every question is answered; this is also the panel's and
  // the automation's shortcut, which answers what is left as it stands.
  bool Finish();
  // The player leaves the survey on the open card, at any question: no reward (the quick
  // provider reports it as rejected). False with no card.
  bool Abandon();
  // A report no honest survey sends: "negative", "huge", "nonnumeric", "overlong", "missing",
  // and for the survey wall "replay" (the last reward record again). False for an unknown kind.
  bool SendMalformedReport(const std::string& kind);
  static std::vector<std::string> MalformedKinds(Format format);
  // A reward record has been reported that "replay" can send again.
  bool HasReportToReplay() const { return !lastReport_.empty(); }

  // The short survey every provider shows: a few questions, each with answers to pick.
  struct Question {
    std::string text;
    std::vector<std::string> answers;
  };
  static const std::vector<Question>& Questions();

  struct Card {
    bool open = false;
    std::string mode;   // "survey", "offerwall", "wall", "centre"
    int32_t reward = 0;
    std::vector<int> chosen;  // the answers picked so far, one per question answered
    // The question shown (0-based): the first unanswered one, the last one once all are.
    int Current() const;
    bool Complete() const { return chosen.size() >= Questions().size(); }
  };
  const Card& OpenCard() const { return card_; }
  Format GetFormat() const { return format_; }
  // Every Configure call's parameters, oldest first.
  const std::vector<SurveyParameters>& Configurations() const { return configurations_; }
  // The parameters in force: each key's last value, in first-set order.
  SurveyParameters Parameters() const;
  int Shows() const { return shows_; }

 private:
  void Emit(SurveyEvent::Kind kind, std::string text = "");
  std::string Parameter(const std::string& key) const;
  std::string RewardReport(int32_t amount);

  Format format_;
  MainLoopQueue& queue_;
  Log& log_;
  Listener listener_;
  SurveyAvailability availability_ = SurveyAvailability::Ready;
  int32_t nextReward_ = 150;
  Card card_;
  std::vector<SurveyParameters> configurations_;
  std::string lastReport_;
  int transactions_ = 0;
  int shows_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // queued events of a gone provider drop
};

}  // namespace hilo
