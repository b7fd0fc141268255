// The survey page with its three providers: what each is started with, how each reports, what
// is credited, and the reports that are refused.
#include <string>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "offers/survey_reward_script.h"
#include "offers_fixture.h"
#include "simulated/simulated_survey_provider.h"

namespace hilo::test {
namespace {

using json = nlohmann::json;

// Plays the survey page against simulated providers: a test opens the screen, starts a survey
// through its button or handler, lets the provider finish, abandon or send a bad report, and then
// looks at pages, toasts, log, balance and the number of grants. Events cross over on frames, so
// frames must be run between a provider's action and the checks on its effect. Within a test the
// game, its backend and the providers keep their state, so balances and call counts add up from
// step to step.
class SurveyRewards : public OffersTest {
 protected:
  // The result is dereferenced at once, so the name has to be one the host knows; these tests use
  // "quick", "wall" and "centre".
  SimulatedSurveyProvider& P(const char* name) { return *h.Host().SurveyProvider(name); }
  // Counts requests, not coins: a survey worth 0 coins still adds one.
  size_t Grants() { return h.Backend().CallCount("AddCurrency"); }
  void OpenSurveys() {
    OpenSetUp();
    h.Press("Open_Survey_Reward_Page_Button");
  }
  // The provider's event reaches the game at the next frame; the grant's answer at the one after.
  void Deliver() { h.Frames(3); }
};

TEST_F(SurveyRewards, StartSetsUpTheSurveyWallAndTheRewardCentreWithThePlayer) {
  Open();
  ASSERT_EQ(P("wall").Configurations().size(), 2u);
  EXPECT_EQ(P("wall").Configurations()[0], (SurveyParameters{{"apiToken", "9c4e1a7f2b6d83e05f1a9c7b2d4e6f80"}}));
  EXPECT_EQ(P("wall").Configurations()[1], (SurveyParameters{{"uniqueUserIdentifier", player}}));
  ASSERT_EQ(P("centre").Configurations().size(), 1u);
  EXPECT_EQ(P("centre").Configurations()[0],
            (SurveyParameters{{"apiKey", "3fa92c4be17d05a6c8e21b9f4d70"}, {"userId", player}}));
  EXPECT_EQ(h.Rt().Find<SurveyRewardScript>()->requestUUID, player);
  h.Frames(2);
  EXPECT_TRUE(h.Logged("Survey availability: survey available"));
  for (const char* page : {"Survey_Reward_page", "Claim_Survey_Reward_Coins_Page", "Survey_Not_Available_Page",
                           "Survey_Reward_Please_Wait_Page", "Survey_Mode_Page"})
    EXPECT_FALSE(h.Shown(page)) << page;
}

TEST_F(SurveyRewards, TheQuickSurveyIsStartedWithItsParametersInOrderEveryTime) {
  OpenSurveys();
  h.Press("Show_Survey_Mode_Page_Button");
  EXPECT_TRUE(h.Shown("Survey_Mode_Page"));
  EXPECT_FALSE(h.Shown("Survey_Reward_page"));
  ASSERT_TRUE(h.Rt().InvokeHandler("StartQuickSurveyButton"));  // no frame yet: the provider has not answered
  EXPECT_TRUE(h.Shown("Survey_Reward_Please_Wait_Page"));
  // The list is compared as ordered pairs, so moving a parameter fails the test just as changing
  // its value does.
  const SurveyParameters expected = {
      {"apiKey", "6f1c2b7e-3d4a-4e8f-9b21-5a7c0d3e9f14"},
      {"offerwallMode", "false"}, {"indPadding", "-100"}, {"releaseMode", "true"}, {"rewardMode", "true"},
      {"indicatorPosition", "5"}, {"requestUUID", player},
      {"gender", "1"}, {"year_of_birth", "1974"}, {"marital_status", "2"}, {"parental", "3"}, {"education", "1"},
      {"employment", "1"}, {"career", "2"}, {"race", "3"}, {"income", "1"}, {"email", "player@hilodice.example"},
      {"google_id", "USER_GOOGLE"}, {"linkedin_id", "USER_LINKEDIN"}, {"twitter_id", "USER_TWITTER"},
      {"facebook_id", "USER_FB"}, {"phone", "USER_PHONE"}, {"name", "USER_NAME"}, {"surname", "USER_SURNAME"}};
  ASSERT_EQ(P("quick").Configurations().size(), 1u);
  EXPECT_EQ(P("quick").Configurations()[0], expected);
  EXPECT_EQ(P("quick").Shows(), 1);
  h.Frames(2);
  EXPECT_FALSE(h.Shown("Survey_Reward_Please_Wait_Page"));  // the provider opened
  EXPECT_EQ(h.Toasts().back(), "Survey Opened");
  EXPECT_EQ(P("quick").OpenCard().mode, "survey");

  // Again: the same parameters once more, and in offerwall mode the two modes swap.
  ASSERT_TRUE(P("quick").Abandon());
  h.Frames(2);
  h.Call("StartQuickSurveyButton");
  ASSERT_EQ(P("quick").Configurations().size(), 2u);
  EXPECT_EQ(P("quick").Configurations()[1], expected);
  h.Call("StartOfferwallSurveyButton");
  SurveyParameters offerwall = expected;
  // Positions 1 and 4 are offerwallMode and rewardMode; everything else stays as in the survey
  // list.
  offerwall[1].second = "true";
  offerwall[4].second = "false";
  EXPECT_EQ(P("quick").Configurations()[2], offerwall);
}

TEST_F(SurveyRewards, AFinishedSurveyOfEachProviderPaysItsRewardOnce) {
  struct Case {
    const char* provider;
    const char* start;  // the button that starts it
    int32_t reward;
    const char* toast;
  };
  // All three run in one session, so the balance goes 150, 240, 240. The 0 of the reward centre is
  // deliberate input: it must still lead to a grant, a claim page and a toast.
  const Case cases[] = {
      {"quick", "Start_Quick_Survey_Button", 150, "You've earned 150 Coins"},
      {"wall", "Start_Survey_Wall_Button", 90, "You've earned 90 Coins"},
      {"centre", "Start_Reward_Center_Button", 0, "You've earned 0 Coins"},
  };
  OpenSetUp();
  int32_t coins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    h.Call("ShowSurveyRewardPage");
    // The quick survey's start button is reached through the mode page, the other two directly
    // from the reward page.
    if (std::string(c.provider) == "quick") h.Press("Show_Survey_Mode_Page_Button");
    P(c.provider).SetNextReward(c.reward);
    h.Press(c.start);
    h.Frames(2);
    ASSERT_TRUE(P(c.provider).OpenCard().open);
    EXPECT_FALSE(h.Shown("Survey_Reward_Please_Wait_Page"));
    // Taken just before the finish, so the difference counts only what this survey caused.
    const size_t before = Grants();
    // Emptied here so that a sound found later comes from the reward and not from the button
    // presses.
    h.Host().ClearSounds();
    ASSERT_TRUE(P(c.provider).Finish());
    Deliver();
    coins += c.reward;
    EXPECT_EQ(Grants(), before + 1);
    EXPECT_EQ(Balance("CO"), coins);
    EXPECT_TRUE(h.Shown("Claim_Survey_Reward_Coins_Page"));
    EXPECT_EQ(h.Text("SurveyRewardCoinsAmountText"), "+ " + std::to_string(c.reward));
    EXPECT_EQ(h.Text("coinCountText"), std::to_string(coins));
    bool toasted = false;
    // The whole event list is searched because the reward toast need not be the last one; the
    // quick survey's "Survey Closed" follows it. A number of 1 marks a long toast.
    for (const auto& e : h.Host().Device().Events())
      if (e.kind == DeviceEvent::Kind::Toast && e.text == c.toast) toasted = e.number == 1;
    EXPECT_TRUE(toasted) << c.toast;
    EXPECT_FALSE(h.Host().Sounds().empty());
    h.Press("Hide_Claim_Survey_Reward_Coins_Page_Button");
    // Extra frames give a late or repeated grant the chance to show up before the count is
    // compared again.
    h.Frames(5);
    EXPECT_EQ(Grants(), before + 1);  // nothing more arrives
  }
}

TEST_F(SurveyRewards, TheQuickSurveyLogsTheSixFieldsAndItsRewardName) {
  OpenSurveys();
  h.Press("Show_Survey_Mode_Page_Button");
  h.Press("Start_Quick_Survey_Button");
  h.Frames(2);
  P("quick").Finish();
  Deliver();
  // No reward was set, so these are the simulated provider's own defaults, 150 coins among them.
  EXPECT_TRUE(h.Logged("CPA: 0.85, IR: 35, LOI: 12, Survey Class: standard, Reward Name: Coins, Reward Value: 150"));
  EXPECT_TRUE(h.Logged("Survey Closed") || !h.Toasts().empty());
  EXPECT_EQ(h.Toasts().back(), "Survey Closed");  // the provider closes after the completion
}

TEST_F(SurveyRewards, NoSurveyShowsTheNotAvailablePage) {
  struct Case {
    const char* provider;
    SurveyAvailability availability;
    const char* start;
    const char* toast;
    bool longToast;
    bool notAvailablePage;
  };
  // The wall and the centre answer with a short toast and the page, and the wall does so for both
  // causes. Only the quick survey tells them apart: a network error shows the page, while having
  // no survey gives "You're Not Eligible" and no page.
  const Case cases[] = {
      {"wall", SurveyAvailability::NetworkError, "StartSurveyWallButton", "Survey Not Available, Try Again Later", false, true},
      {"wall", SurveyAvailability::NoSurvey, "StartSurveyWallButton", "Survey Not Available, Try Again Later", false, true},
      {"centre", SurveyAvailability::NoSurvey, "StartRewardCenterButton", "Survey Not Available, Try Again Later", false, true},
      {"quick", SurveyAvailability::NetworkError, "StartQuickSurveyButton", "Survey Not Available, Try Again Later", true, true},
      {"quick", SurveyAvailability::NoSurvey, "StartQuickSurveyButton", "You're Not Eligible", true, false},
  };
  OpenSetUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + SurveyAvailabilityName(c.availability));
    P(c.provider).SetAvailability(c.availability);
    // Cleared so that the last event examined below belongs to this row.
    h.Host().Device().ClearEvents();
    h.Call(c.start);
    h.Frames(2);
    EXPECT_FALSE(h.Shown("Survey_Reward_Please_Wait_Page"));
    EXPECT_EQ(h.Shown("Survey_Not_Available_Page"), c.notAvailablePage);
    ASSERT_FALSE(h.Host().Device().Events().empty());
    EXPECT_EQ(h.Host().Device().Events().back().text, c.toast);
    EXPECT_EQ(h.Host().Device().Events().back().number, c.longToast ? 1 : 0);
    EXPECT_FALSE(P(c.provider).OpenCard().open);
    // The page has to be closed between rows; left open by the fourth, it would fail the fifth,
    // which expects it hidden.
    h.Call("HideSurveyNotAvailablePage");
  }
  // A placement of -1 does not ask whether the wall is there: nothing was shown.
  EXPECT_EQ(P("wall").Shows(), 0);
  EXPECT_EQ(Grants(), 0u);
}

TEST_F(SurveyRewards, AnAbandonedSurveyPaysNothing) {
  OpenSetUp();
  h.Call("StartQuickSurveyButton");
  h.Frames(2);
  P("quick").Abandon();
  Deliver();
  // Abandoning gives two toasts. The closing one comes last, so the rejection has to be looked for
  // in the list.
  EXPECT_EQ(h.Toasts().back(), "Survey Closed");
  EXPECT_TRUE(std::find(h.Toasts().begin(), h.Toasts().end(), "You're Rejected The Survey") != h.Toasts().end());
  EXPECT_FALSE(P("quick").OpenCard().open);
  h.Call("StartRewardCenterButton");
  P("centre").Abandon();
  Deliver();
  // The reward centre's closing is checked in the log, not as a toast.
  EXPECT_TRUE(h.Logged("Reward center closed"));
  EXPECT_EQ(Grants(), 0u);
  EXPECT_FALSE(h.Shown("Claim_Survey_Reward_Coins_Page"));
}

// The card is a short survey, driven here as the card's controls and the panel drive it (the
// automation's `surveys` command): each answer moves the progress on, the card's Finish is
// unlocked only after the last one, and leaving at any question is the provider's abandon.
TEST_F(SurveyRewards, ASurveyIsAnsweredQuestionByQuestionAndLeftMidwayPaysNothing) {
  OpenSetUp();
  Automation a(h.Host());
  auto card = [&](const char* provider) { return a.Execute({{"cmd", "surveys"}})["providers"][provider]["card"]; };
  auto survey = [&](json fields) {
    fields["cmd"] = "surveys";
    return a.Execute(fields);
  };
  const size_t questions = SimulatedSurveyProvider::Questions().size();
  ASSERT_GE(questions, 2u);

  h.Call("StartRewardCenterButton");
  h.Frames(2);
  ASSERT_FALSE(card("centre").is_null());
  EXPECT_EQ(card("centre")["question"], 1);
  EXPECT_EQ(card("centre")["questions"], questions);
  EXPECT_EQ(card("centre")["complete"], false);
  EXPECT_EQ(card("centre")["answers"].size(), SimulatedSurveyProvider::Questions()[0].answers.size());
  // A pick the question does not offer changes nothing.
  for (int bad : {0, 5})
    EXPECT_FALSE(survey({{"provider", "centre"}, {"answer", bad}})["ok"].get<bool>()) << bad;
  EXPECT_EQ(card("centre")["question"], 1);
  for (size_t q = 1; q <= questions; ++q) {
    EXPECT_EQ(card("centre")["text"], SimulatedSurveyProvider::Questions()[q - 1].text);
    ASSERT_TRUE(survey({{"provider", "centre"}, {"answer", 2}})["ok"].get<bool>()) << q;
    EXPECT_EQ(card("centre")["question"], std::min(q + 1, questions));
    EXPECT_EQ(card("centre")["complete"], q == questions);
  }
  EXPECT_EQ(card("centre")["chosen"], json(std::vector<int>(questions, 2)));
  const json extra = survey({{"provider", "centre"}, {"answer", 1}});
  EXPECT_NE(extra.value("error", "").find("every question"), std::string::npos) << extra.dump();
  ASSERT_TRUE(survey({{"provider", "centre"}, {"finish", true}})["ok"].get<bool>());
  Deliver();
  EXPECT_EQ(Grants(), 1u);
  EXPECT_TRUE(card("centre").is_null());

  // Left at the second question: the quick provider reports the abandon as a rejection.
  h.Call("StartQuickSurveyButton");
  h.Frames(2);
  ASSERT_TRUE(survey({{"provider", "quick"}, {"answer", 1}})["ok"].get<bool>());
  EXPECT_EQ(card("quick")["question"], 2);
  ASSERT_TRUE(survey({{"provider", "quick"}, {"abandon", true}})["ok"].get<bool>());
  Deliver();
  EXPECT_TRUE(std::find(h.Toasts().begin(), h.Toasts().end(), "You're Rejected The Survey") != h.Toasts().end());
  EXPECT_EQ(Grants(), 1u);
  EXPECT_FALSE(survey({{"provider", "quick"}, {"answer", 1}})["ok"].get<bool>()) << "no card is open";
}

TEST_F(SurveyRewards, MalformedReportsAreRefusedWithAWarningAndPayNothing) {
  OpenSetUp();
  for (const char* provider : {"quick", "wall", "centre"}) {
    for (const std::string& kind : SimulatedSurveyProvider::MalformedKinds(P(provider).GetFormat())) {
      // A replay makes sense only after a reward has been credited, which
      // AReplayedSurveyWallRewardPaysOnceEvenAfterARestart sets up; here nothing is ever credited.
      if (kind == "replay") continue;
      SCOPED_TRACE(std::string(provider) + " " + kind);
      const size_t warnings = [&] {
        size_t n = 0;
        for (const auto& l : h.Host().GetLog().Lines()) n += l.level == LogLevel::Warning;
        return n;
      }();
      // This test starts no survey, so the report arrives unasked, and it must be refused with a
      // warning all the same.
      ASSERT_TRUE(P(provider).SendMalformedReport(kind));
      Deliver();
      size_t now = 0;
      for (const auto& l : h.Host().GetLog().Lines()) now += l.level == LogLevel::Warning;
      // Exactly one more: a refusal may neither pass silently nor be logged twice.
      EXPECT_EQ(now, warnings + 1);
      // Finding the text at position 0 means the line starts with it. Being the last line, it also
      // shows that nothing was logged after the refusal.
      EXPECT_EQ(h.Host().GetLog().Lines().back().text.rfind("Survey reward refused", 0), 0u)
          << h.Host().GetLog().Lines().back().text;
      EXPECT_FALSE(h.Shown("Claim_Survey_Reward_Coins_Page"));
    }
  }
  EXPECT_EQ(Grants(), 0u);
  EXPECT_TRUE(h.Toasts().empty());
}

TEST_F(SurveyRewards, AReplayedSurveyWallRewardPaysOnceEvenAfterARestart) {
  OpenSetUp();
  h.Call("StartSurveyWallButton");
  h.Frames(2);
  P("wall").Finish();
  Deliver();
  EXPECT_EQ(Balance("CO"), 150);
  ASSERT_TRUE(P("wall").SendMalformedReport("replay"));
  Deliver();
  EXPECT_EQ(Balance("CO"), 150);
  // The refusal goes by transaction: the repeated report carries sw-1, the id of the reward that
  // was just credited.
  EXPECT_TRUE(h.Logged("Survey reward refused (survey wall): transaction sw-1 was credited before"));
  // After reopening, the replay must still be recognised, so the credited id has to outlive the
  // running game. The single grant at the end covers both sessions.
  Reopen();
  P("wall").SendMalformedReport("replay");
  Deliver();
  EXPECT_EQ(Balance("CO"), 150);
  EXPECT_EQ(Grants(), 1u);
}

TEST_F(SurveyRewards, AFailedGrantLeavesTheCoinTextAndIsLogged) {
  OpenSetUp();
  // The failure waits for the next AddCurrency call. The refused report that follows makes no such
  // call, so the failure is still pending when the real survey finishes.
  h.Backend().FailNext("AddCurrency", BackendErrorCode::Timeout);
  P("centre").SendMalformedReport("missing");  // refused: no grant asked for
  h.Call("StartRewardCenterButton");
  P("centre").Finish();
  Deliver();
  EXPECT_TRUE(h.Shown("Claim_Survey_Reward_Coins_Page"));
  // The claim page shows what the provider reported, while the coin text changes only with a
  // successful grant. That is why "+ 150" stands beside a coin count of 0.
  EXPECT_EQ(h.Text("SurveyRewardCoinsAmountText"), "+ 150");
  EXPECT_EQ(h.Text("coinCountText"), "0");
  EXPECT_TRUE(h.Logged("AddCurrency CO failed: Timeout (3)"));
}

TEST_F(SurveyRewards, EventsOfAScreenThatWasLeftReachNobody) {
  OpenSetUp();
  h.Call("StartQuickSurveyButton");
  h.Frames(2);
  // The screen is left while the survey is still open, so its completion comes when the page that
  // started it is gone. The reward is then not credited, and the balance stays at 0.
  h.Rt().OpenScreen("HomeScene");
  h.Frames(1);
  P("quick").Finish();
  Deliver();
  EXPECT_EQ(Balance("CO"), 0);
}

}  // namespace
}  // namespace hilo::test
