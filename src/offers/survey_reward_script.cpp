/*
 * Turns finished surveys from three optional providers into coins and drives the pages around
 * them. OnStart subscribes to the providers; a start button then raises the wait page and turns to
 * one of them. The report comes back through that provider's callback, is read under Limits() and
 * ends either in Refuse, which only logs, or in Credit, which shows the claim page and asks the
 * backend for the coins. Survey-wall rewards are also checked against a list of credited
 * transaction ids, which the local store carries from one session to the next.
 */
#include "offers/survey_reward_script.h"

#include "hub/game_hub.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"
#include "wallet/currency_codes.h"

namespace hilo {

namespace {

constexpr const char* kNotAvailableToast = "Survey Not Available, Try Again Later";
constexpr size_t kRememberedTransactions = 64;

}  // namespace

void SurveyRewardScript::OnCreated() {
  hub_ = GetRuntime().Find<GameHub>();
  Survey_Reward_page = &Ref("Survey_Reward_page");
  Claim_Survey_Reward_Coins_Page = &Ref("Claim_Survey_Reward_Coins_Page");
  Survey_Not_Available_Page = &Ref("Survey_Not_Available_Page");
  Survey_Reward_Please_Wait_Page = &Ref("Survey_Reward_Please_Wait_Page");
  Survey_Mode_Page = &Ref("Survey_Mode_Page");
  SurveyRewardCoinsAmountText = &Ref("SurveyRewardCoinsAmountText");
  Services& s = Svc();
  // A provider that Svc() does not offer leaves its adapter null, which the start and clean-up
  // code tests for. The wall adapter keeps only a reference, so its provider has to outlive it.
  if (s.quickSurvey) quick_ = std::make_unique<QuickSurveyAdapter>(*s.quickSurvey);
  if (s.surveyWall) wall_ = std::make_unique<SurveyWallAdapter>(*s.surveyWall);
  if (s.rewardCenter) center_ = std::make_unique<RewardCenterAdapter>(*s.rewardCenter);
}

void SurveyRewardScript::PublishHandlers(Handlers& h) {
  h.Add("ShowSurveyRewardPage", [this] { ShowSurveyRewardPage(); });
  h.Add("CloseSurveyRewardPage", [this] { CloseSurveyRewardPage(); });
  h.Add("ShowSurveyModePageButton", [this] { ShowSurveyModePageButton(); });
  h.Add("HideSurveyModePageButton", [this] { HideSurveyModePageButton(); });
  h.Add("StartQuickSurveyButton", [this] { StartQuickSurveyButton(); });
  h.Add("StartOfferwallSurveyButton", [this] { StartOfferwallSurveyButton(); });
  h.Add("StartSurveyWallButton", [this] { StartSurveyWallButton(); });
  h.Add("StartRewardCenterButton", [this] { StartRewardCenterButton(); });
  h.Add("HideClaimSurveyRewardCoinsPage", [this] { HideClaimSurveyRewardCoinsPage(); });
  h.Add("HideSurveyNotAvailablePage", [this] { HideSurveyNotAvailablePage(); });
}

std::string SurveyRewardScript::PlayerId() const { return Svc().store->GetString("SavePlayfabId"); }

// Only the coin limit can be set from outside, with the struct's 100000 as the default; the limits
// on report and field length keep the struct's values.
SurveyReportLimits SurveyRewardScript::Limits() const {
  SurveyReportLimits l;
  l.maxAmount = Setting<int32_t>("maxSurveyRewardCoins", l.maxAmount);
  return l;
}

void SurveyRewardScript::OnStart() {
  Survey_Reward_page->SetActive(false);
  Claim_Survey_Reward_Coins_Page->SetActive(false);
  Survey_Not_Available_Page->SetActive(false);
  Survey_Reward_Please_Wait_Page->SetActive(false);
  Survey_Mode_Page->SetActive(false);

  if (center_) {
    center_->Initialise(Setting<std::string>("rewardCenterApiKey", ""), PlayerId());
    RewardCenterAdapter::Listener l;
    l.reward = Guard([this](const std::string& q) { OnRewardCenterReward(q); });
    l.rewardCenterOpened = Guard([this] { Svc().log->Info("Reward center opened"); });
    l.rewardCenterClosed = Guard([this] { Svc().log->Info("Reward center closed"); });
    l.surveyAvailable = Guard([this](const std::string& text) { Svc().log->Info("Survey availability: " + text); });
    center_->SetListener(std::move(l));
  }
  requestUUID = PlayerId();
  if (wall_) {
    wall_->Configure(Setting<std::string>("surveyWallApiToken", ""));
    // Both callbacks are in place before a placement is requested, because the request waits for
    // StartSurveyWallButton. The placement arrives already read, the reward as raw text.
    wall_->SetCallbacks(
        Guard([this](const SurveyWallPlacement& p, const std::string& problem) { OnSurveyWallPlacementReady(p, problem); }),
        Guard([this](const std::string& record) { OnSurveyWallReward(record); }));
    wall_->SetUniqueUserIdentifier(PlayerId());
  }
  // The quick-survey events reach this controller while it is on the screen.
  if (quick_) {
    QuickSurveyAdapter::Events e;
    e.surveyCompleted = Guard([this](const std::string& info) { OnQuickSurveyCompleted(info); });
    e.surveyOpened = Guard([this] { QuickEvent("Survey Opened"); });
    e.surveyClosed = Guard([this] {
      quick_->Hide();
      QuickEvent("Survey Closed");
    });
    e.surveyNotAvailable = Guard([this] {
      Survey_Not_Available_Page->SetActive(true);
      QuickEvent(kNotAvailableToast);
    });
    e.userNotEligible = Guard([this] { QuickEvent("You're Not Eligible"); });
    e.userRejectedSurvey = Guard([this] { QuickEvent("You're Rejected The Survey"); });
    quick_->Subscribe(std::move(e));
  }

  // Ids are stored one per line. For "a\nb\n" the loop takes "a" (0 to 1), moves to 2, takes "b"
  // (2 to 3), moves to 4 and stops. Empty lines are skipped, and a last id without its newline is
  // still read, since the end then falls back to the text's size.
  std::string stored = Svc().store->GetString(kSurveyWallCreditedTransactionsKey);
  for (size_t start = 0; start < stored.size();) {
    size_t end = stored.find('\n', start);
    if (end == std::string::npos) end = stored.size();
    if (end > start) creditedTransactions_.push_back(stored.substr(start, end - start));
    start = end + 1;
  }
}

// The adapters are owned here but the providers are not, so each subscription made in OnStart is
// taken back before the adapters go.
void SurveyRewardScript::OnDestroyed() {
  if (quick_) quick_->Unsubscribe();
  if (wall_) wall_->ClearCallbacks();
  if (center_) center_->ClearListener();
}

void SurveyRewardScript::QuickEvent(const char* toast) {
  Survey_Reward_Please_Wait_Page->SetActive(false);
  Svc().device->ShowToast(toast, true);
}

QuickSurveyParameters SurveyRewardScript::QuickParameters() const {
  QuickSurveyParameters p;
  p.offerwallMode = offerwallMode;
  p.indPadding = indPadding;
  p.releaseMode = releaseMode;
  p.rewardMode = rewardMode;
  p.indicatorPosition = kIndicatorPosition;
  p.requestUUID = requestUUID;
  // Fixed values, the same for every player: none comes from the player's data.
  p.userAttributes = {{"gender", "1"},
                      {"year_of_birth", "1974"},
                      {"marital_status", "2"},
                      {"parental", "3"},
                      {"education", "1"},
                      {"employment", "1"},
                      {"career", "2"},
                      {"race", "3"},
                      {"income", "1"},
                      {"email", Setting<std::string>("placeholderEmail", "")},
                      {"google_id", "USER_GOOGLE"},
                      {"linkedin_id", "USER_LINKEDIN"},
                      {"twitter_id", "USER_TWITTER"},
                      {"facebook_id", "USER_FB"},
                      {"phone", "USER_PHONE"},
                      {"name", "USER_NAME"},
                      {"surname", "USER_SURNAME"}};
  return p;
}

void SurveyRewardScript::StartQuickSurvey() {
  Survey_Reward_Please_Wait_Page->SetActive(true);
  if (!quick_) return;
  // Initialised again at every start, because the mode chosen by the button travels in these
  // parameters. The buttons therefore have to set both mode flags before they call this method.
  quick_->Initialise(Setting<std::string>("quickSurveyApiKey", ""), QuickParameters());
  quick_->Show();
}

// Both flags are written on each press because they outlive the survey: setting only rewardMode
// after an offerwall start would leave both true.
void SurveyRewardScript::StartQuickSurveyButton() {
  rewardMode = true;
  offerwallMode = false;
  StartQuickSurvey();
}

void SurveyRewardScript::StartOfferwallSurveyButton() {
  offerwallMode = true;
  rewardMode = false;
  StartQuickSurvey();
}

void SurveyRewardScript::StartSurveyWallButton() {
  Survey_Reward_Please_Wait_Page->SetActive(true);
  // Only asks for the placement; the wall opens later, from OnSurveyWallPlacementReady, which also
  // takes the wait page down.
  if (wall_) wall_->InitialisePlacement(Setting<std::string>("surveyWallPlacementIdentifier", ""));
}

// The answer has three outcomes. Code -1, which also stands for an unreadable record, means no
// placement; a placement whose wall is available is shown; one without it gets the same page and
// toast as no placement. Each path lowers the wait page.
void SurveyRewardScript::OnSurveyWallPlacementReady(const SurveyWallPlacement& placement, const std::string& problem) {
  if (!problem.empty()) Svc().log->Warning("Survey wall placement unreadable: " + problem);
  myPlacement = placement;
  if (placement.placementCode == -1) {
    Survey_Reward_Please_Wait_Page->SetActive(false);
    Survey_Not_Available_Page->SetActive(true);
    Svc().device->ShowToast(kNotAvailableToast, false);
    return;
  }
  if (placement.surveyWallAvailable) {
    wall_->ShowSurveyWall(placement);
  } else {
    Survey_Not_Available_Page->SetActive(true);
    Svc().device->ShowToast(kNotAvailableToast, false);
  }
  Survey_Reward_Please_Wait_Page->SetActive(false);
}

// Availability is answered at once, so both outcomes are settled within this call and no callback
// has to lower the wait page. A missing adapter is treated like a provider without a survey.
void SurveyRewardScript::StartRewardCenterButton() {
  Survey_Reward_Please_Wait_Page->SetActive(true);
  if (center_ && center_->IsSurveyAvailable()) {
    Survey_Reward_Please_Wait_Page->SetActive(false);
    center_->ShowRewardCenter();
  } else {
    Survey_Not_Available_Page->SetActive(true);
    Survey_Reward_Please_Wait_Page->SetActive(false);
    Svc().device->ShowToast(kNotAvailableToast, false);
  }
}

// Reads the fields first and the amount after; either step can refuse the report. With "Coins" in
// field 5 and "50" in field 6 it credits 50 and toasts "You've earned 50 Coins".
void SurveyRewardScript::OnQuickSurveyCompleted(const std::string& info) {
  Survey_Reward_Please_Wait_Page->SetActive(false);
  std::string problem;
  auto c = SplitQuickSurveyCompletion(info, Limits(), &problem);
  if (!c) return Refuse("quick survey", problem);
  Svc().log->Info("CPA: " + c->cpa + ", IR: " + c->ir + ", LOI: " + c->loi + ", Survey Class: " + c->surveyClass +
                  ", Reward Name: " + c->rewardName + ", Reward Value: " + c->rewardValue);
  auto reward = QuickSurveyReward(*c, Limits(), &problem);
  if (!reward) return Refuse("quick survey", problem);
  Credit(reward->amount, "You've earned " + std::to_string(reward->amount) + " " + reward->unit);
}

void SurveyRewardScript::OnSurveyWallReward(const std::string& record) {
  std::string problem;
  auto reward = ParseSurveyWallReward(record, Limits(), &problem);
  if (!reward) return Refuse("survey wall", problem);
  // The id is looked up before it is remembered, or each record would match itself and be refused.
  if (AlreadyCredited(reward->transactionId))
    return Refuse("survey wall", "transaction " + reward->transactionId + " was credited before");
  // Remembered before the backend is asked: a second copy of the record that arrives while the
  // grant is pending already finds its id and is refused.
  RememberCredited(reward->transactionId);
  Credit(reward->amount, "You've earned " + std::to_string(reward->amount) + " " + reward->currencyName);
}

void SurveyRewardScript::OnRewardCenterReward(const std::string& quantity) {
  std::string problem;
  auto amount = ParseRewardCenterQuantity(quantity, Limits(), &problem);
  if (!amount) return Refuse("reward center", problem);
  Credit(*amount, "You've earned " + std::to_string(*amount) + " Coins");
}

void SurveyRewardScript::Refuse(const char* provider, const std::string& problem) const {
  Svc().log->Warning(std::string("Survey reward refused (") + provider + "): " + problem);
}

// Expects an amount that has passed a parser and its limit; nothing is checked again here. The
// claim page, the amount text, the toast and the sound do not wait for the backend, while the hub
// gets the new balance only with its answer.
void SurveyRewardScript::Credit(int32_t amount, const std::string& toast) {
  Claim_Survey_Reward_Coins_Page->SetActive(true);
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), amount}, Guard([this](const ModifyCurrencyResult& r) {
        if (hub_) hub_->ShowCoins(r.balance);
      }),
      Guard([this](const BackendError& e) {
        Svc().log->Warning(e.FailureText("AddCurrency " + std::string(currency::Coins)));
      }));
  SurveyRewardCoinsAmountText->SetText("+ " + std::to_string(amount));
  Svc().device->ShowToast(toast, true);
  if (hub_) hub_->PlayCoinWinSound();
}

bool SurveyRewardScript::AlreadyCredited(const std::string& id) const {
  for (const std::string& t : creditedTransactions_)
    if (t == id) return true;
  return false;
}

// Adds at the back and trims from the front, so the 65th id pushes out the oldest. The whole list
// is written each time, every id followed by the newline that OnStart splits on; writer and reader
// have to change together.
void SurveyRewardScript::RememberCredited(const std::string& id) {
  creditedTransactions_.push_back(id);
  while (creditedTransactions_.size() > kRememberedTransactions) creditedTransactions_.pop_front();
  std::string joined;
  for (const std::string& t : creditedTransactions_) joined += t + "\n";
  Svc().store->SetString(kSurveyWallCreditedTransactionsKey, joined);
}

void SurveyRewardScript::ShowSurveyRewardPage() { Survey_Reward_page->SetActive(true); }
void SurveyRewardScript::CloseSurveyRewardPage() { Survey_Reward_page->SetActive(false); }
void SurveyRewardScript::ShowSurveyModePageButton() {
  Survey_Mode_Page->SetActive(true);
  Survey_Reward_page->SetActive(false);
}
void SurveyRewardScript::HideSurveyModePageButton() {
  Survey_Mode_Page->SetActive(false);
  Survey_Reward_page->SetActive(true);
}
// Grants nothing: Credit already asked for the coins when it raised this page.
void SurveyRewardScript::HideClaimSurveyRewardCoinsPage() { Claim_Survey_Reward_Coins_Page->SetActive(false); }
void SurveyRewardScript::HideSurveyNotAvailablePage() { Survey_Not_Available_Page->SetActive(false); }

}  // namespace hilo
