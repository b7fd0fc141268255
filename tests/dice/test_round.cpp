// The dice round on the game screen: start-up, throws landing through the physics, the
// judgement and its feedback, the streak, the back key and navigation.
#include "dice/round_fixture.h"

#include "dice/dice_color_change_handler_script.h"
#include "platform/device.h"
#include "runtime/runtime.h"

namespace hilo::test {
namespace {

TEST_F(RoundTest, StartUpHidesPagesScalesTimeAndShowsButtonsAfterTwoSeconds) {
  Open(3);
  EXPECT_DOUBLE_EQ(h.Rt().TimeScale(), 1.2);
  for (const char* hidden : {"Guard_Play_Button", "Round_Lose_Popup_Board", "Win_Show_Text_Background",
                             "Showing_Ads_Page", "Stamina_Reward_Page", "Got_Stamina_Reward_Page",
                             "Stamina_Reward_Failed_Page", "Rate_This_App_Page", "Incentivize_Rate_This_App_Page",
                             "Failed_To_Get_Incentivize_Rating_Coins_Page", "Exit_Game_Page", "Indicator_Dot_Image_1",
                             "Indicator_Dot_Image_5", "Winning_Clicky_Image", "Claim_Staminas_Button_Loading_Image",
                             "Claim_Staminas_Button_Text", "PlayButton_Enable_Disable"})
    EXPECT_FALSE(h.Obj(hidden).ActiveSelf()) << hidden;
  EXPECT_FALSE(h.Obj("ClaimStaminasButton").Interactable());
  EXPECT_TRUE(h.Obj("Play_Ads_Button").Interactable());
  ASSERT_NE(Die(), nullptr) << "the first die gives the first reference";
  h.AdvanceGame(1.96);
  EXPECT_FALSE(h.Shown("Play_Button_Lo"));
  h.AdvanceGame(0.06);
  EXPECT_TRUE(h.Shown("Play_Button_Lo"));
  EXPECT_EQ(Dc().previousDiceDotCount, 0) << "the reference waits for 2.7 s";
  h.AdvanceGame(0.7);
  EXPECT_EQ(Dc().previousDiceDotCount, 3);
}

TEST_F(RoundTest, StatisticsAndRatingCounterAreReadAtStart) {
  h.Store().SetInt("TotalWinCountSave", 7);
  h.Store().SetInt("TotalLoseCountSave", 2);
  h.Store().SetInt("TotalPlayedCountSave", 9);
  h.Store().SetInt("PlayerWinningCountForShowingRatingsPageKey", 4);
  Open();
  EXPECT_EQ(Dc().totalWinCount, 7);
  EXPECT_EQ(Dc().totalLoseCount, 2);
  EXPECT_EQ(Dc().totalPlayedCount, 9);
  EXPECT_EQ(Dc().playerWinningCountForShowingRatingsPage, 4);
}

// Each case: the reference face, the bet, the face the new die lands on, and whether it wins.
struct JudgementCase {
  int reference;
  Bet bet;
  int face;
  bool won;
};

void PrintTo(const JudgementCase& c, std::ostream* os) {
  *os << "reference " << c.reference << (c.bet == Bet::Lo ? ", Lo on " : ", Hi on ") << c.face;
}

class JudgementTest : public RoundTest, public ::testing::WithParamInterface<JudgementCase> {};

TEST_P(JudgementTest, ComparesTheNewFaceWithTheReference) {
  const JudgementCase c = GetParam();
  OpenReady(c.reference);
  Round(c.bet, c.face);
  EXPECT_EQ(Dc().DiceDotCount, c.face);
  EXPECT_EQ(h.Shown("Win_Show_Text_Background"), c.won);
  EXPECT_EQ(h.Shown("Round_Lose_Popup_Board"), !c.won);
  EXPECT_EQ(Count("AddCurrency", "CO"), c.won ? 1 : 0);
  EXPECT_EQ(Count("SubtractCurrency", "ST"), c.won ? 0 : 1);
  EXPECT_EQ(Dc().previousDiceDotCount, c.face) << "the new face is the next reference, won or lost";
  EXPECT_EQ(Dc().totalPlayedCount, 1);
  EXPECT_EQ(Dc().totalWinCount, c.won ? 1 : 0);
  EXPECT_EQ(Dc().totalLoseCount, c.won ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, JudgementTest,
                         ::testing::Values(JudgementCase{4, Bet::Lo, 4, true},   // a tie wins Lo
                                           JudgementCase{4, Bet::Hi, 4, true},   // and Hi
                                           JudgementCase{4, Bet::Lo, 2, true},
                                           JudgementCase{4, Bet::Lo, 5, false},
                                           JudgementCase{4, Bet::Hi, 6, true},
                                           JudgementCase{4, Bet::Hi, 3, false},
                                           JudgementCase{1, Bet::Hi, 2, true},   // from 1, Hi always wins
                                           JudgementCase{1, Bet::Lo, 2, false},  // and Lo only on a 1
                                           JudgementCase{1, Bet::Lo, 1, true},
                                           JudgementCase{6, Bet::Lo, 5, true},   // from 6, Lo always wins
                                           JudgementCase{6, Bet::Hi, 5, false},  // and Hi only on a 6
                                           JudgementCase{6, Bet::Hi, 6, true}),
                         [](const ::testing::TestParamInfo<JudgementCase>& i) {
                           const JudgementCase& c = i.param;
                           return "Ref" + std::to_string(c.reference) + (c.bet == Bet::Lo ? "Lo" : "Hi") +
                                  std::to_string(c.face);
                         });

TEST_F(RoundTest, FaceTableMapsMarkerTagsAndIgnoresOthers) {
  Open();
  h.AdvanceGame(3);  // the first die has landed
  const std::pair<const char*, int> table[] = {{"DiceSide1", 2}, {"DiceSide2", 1}, {"DiceSide3", 5},
                                               {"DiceSide4", 6}, {"DiceSide5", 3}, {"DiceSide6", 4}};
  for (auto [tag, face] : table) {
    Object marker(nullptr, "marker", ObjectKind::Marker);
    marker.SetTag(tag);
    Dc().OnTriggerEnter(marker);
    EXPECT_EQ(Dc().DiceDotCount, face) << tag;
  }
  Object other(nullptr, "other", ObjectKind::Model);
  other.SetTag("Cube");
  Dc().OnTriggerEnter(other);
  EXPECT_EQ(Dc().DiceDotCount, 4);
}

TEST_F(RoundTest, WonRoundFeedbackAndCoinText) {
  h.Backend().SetBalance("CO", 41);
  OpenReady(2);
  h.Host().ClearSounds();
  Round(Bet::Hi, 5);
  EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
  EXPECT_EQ(SoundCount("Coin_Win_Sound"), 1);
  EXPECT_EQ(Dc().clickyRoundWinningCount, 1);
  EXPECT_TRUE(h.Shown("Indicator_Dot_Image_1"));
  EXPECT_EQ(h.Rt().Find<DiceColorChangeHandlerScript>()->changeDiceColorCount, 2) << "kept colour: one more win";
  h.Frames(2);
  EXPECT_EQ(h.Text("coinCountText"), "42");
  EXPECT_EQ(Dc().coinsHolder, 42);
  // The win background stays until the next throw hides it.
  h.AdvanceGame(1);
  EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
  Throw(Bet::Hi, 5);
  EXPECT_FALSE(h.Shown("Win_Show_Text_Background"));
}

TEST_F(RoundTest, LostRoundFeedbackVibratesAfterAShortWait) {
  OpenReady(5);
  h.Host().ClearSounds();
  Round(Bet::Hi, 2);
  EXPECT_TRUE(h.Shown("Round_Lose_Popup_Board"));
  EXPECT_EQ(SoundCount("Stamina_Lose_Sound"), 1);
  EXPECT_EQ(h.Rt().Find<DiceColorChangeHandlerScript>()->changeDiceColorCount, 0) << "the next die gets a new colour";
  auto vibrations = [&] {
    int n = 0;
    for (const DeviceEvent& e : h.Device().Events())
      if (e.kind == DeviceEvent::Kind::Vibrate && e.number == 50) ++n;
    return n;
  };
  h.AdvanceGame(0.32);
  EXPECT_EQ(vibrations(), 0);
  h.AdvanceGame(0.04);
  EXPECT_EQ(vibrations(), 1);
  EXPECT_EQ(h.Text("staminaCountText"), "9");
}

TEST_F(RoundTest, LosePopupOutlivesTheNextThrowUntilClosed) {
  OpenReady(5);
  Round(Bet::Hi, 2);
  ASSERT_TRUE(h.Shown("Round_Lose_Popup_Board"));
  Round(Bet::Lo, 1);  // a win
  EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
  EXPECT_TRUE(h.Shown("Round_Lose_Popup_Board"));
  h.Press("Close_Round_Lose_Popup_Board_Button");
  EXPECT_FALSE(h.Shown("Round_Lose_Popup_Board"));
}

TEST_F(RoundTest, ThrowReplacesTheDieAndHidesTheButtonsUntilTheJudgement) {
  OpenReady(3);
  Object* first = Die();
  Throw(Bet::Lo, 3);
  ASSERT_NE(Die(), nullptr);
  EXPECT_NE(Die(), first);
  EXPECT_EQ(h.Rt().CurrentScreen()->FindAllWithTag("Cube").size(), 1u);
  EXPECT_FALSE(h.Shown("Play_Button_Lo"));
  EXPECT_FALSE(h.Shown("Play_Button_Hi"));
  h.AdvanceGame(2.66);
  EXPECT_FALSE(h.Shown("Play_Button_Lo"));
  EXPECT_FALSE(h.Shown("Win_Show_Text_Background"));
  UntilJudged();
  // Both waits end in one frame: the buttons are back when the round is judged.
  EXPECT_TRUE(h.Shown("Play_Button_Lo"));
  EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
}

TEST_F(RoundTest, ContactsPlayADropSoundOnTheTable) {
  Open();
  h.AdvanceGame(2.7);
  int drops = 0;
  for (const std::string& s : h.Host().Sounds())
    if (s.rfind("Table:dice_Drop_Sound_", 0) == 0) {
      ++drops;
      const int n = s.back() - '0';
      EXPECT_TRUE(n >= 1 && n <= 6) << s;
    }
  EXPECT_GT(drops, 0);
}

// A window press takes several frames, and a face may be queued while the last die still
// tumbles: the draws wait for the throw they were queued for, whatever is drawn meanwhile.
TEST_F(RoundTest, QueuedFaceDrawsReachTheNextThrowAcrossFramesAndContacts) {
  OpenReady(1);
  QueueFaceDraws(h.Rng(), 5, RoundLayoutsDir());
  h.Frames(4);
  h.Press("Play_Button_Hi");
  QueueFaceDraws(h.Rng(), 2, RoundLayoutsDir());  // while the die tumbles and hits the table
  UntilJudged();
  EXPECT_EQ(Dc().DiceDotCount, 5);
  h.Frames(4);
  h.Press("Play_Button_Lo");
  UntilJudged();
  EXPECT_EQ(Dc().DiceDotCount, 2);
  EXPECT_EQ(h.Rng().QueuedCount(), 0u);
}

TEST_F(RoundTest, ThrowBetweenTwoAndTwoPointSevenSecondsSetsTheReferenceFromItsOwnDie) {
  Open(1);
  ASSERT_TRUE(h.RunUntil([&] { return h.Shown("Play_Button_Lo"); }));  // 2 s after opening
  Throw(Bet::Lo, 3);
  // The reference is taken at 2.7 s from whatever was read last: the new die has landed by then.
  ASSERT_TRUE(h.RunUntil([&] { return !Dc().IsRoutineRunning("PreviousDiceDotCountFunction"); }));
  EXPECT_EQ(Dc().previousDiceDotCount, 3);
  UntilJudged();
  // Against the first die's 1 a Lo on 3 would lose; against its own reading it ties and wins.
  EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
  EXPECT_FALSE(h.Shown("Round_Lose_Popup_Board"));
}

TEST_F(RoundTest, NoMarkerWithinTheWaitLeavesTheLastReadingAndTheRoundIsWon) {
  OpenReady(2);
  for (Bet bet : {Bet::Lo, Bet::Hi}) {
    Throw(bet, 0);
    h.Rt().CurrentScreen()->Remove(*Die());  // nothing reaches the table
    UntilJudged();
    EXPECT_EQ(Dc().DiceDotCount, 2);
    EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
    EXPECT_FALSE(h.Shown("Round_Lose_Popup_Board"));
  }
}

TEST_F(RoundTest, FiveWinsPayAClickyPointWithTheCelebration) {
  h.Backend().SetBalance("CP", 3);
  OpenReady(6);
  Object& confetti = h.Obj("Confetti_Effect");
  for (int win = 1; win <= 4; ++win) {
    Round(Bet::Hi, 6);  // a tie with 6: won
    for (int dot = 1; dot <= 5; ++dot)
      EXPECT_EQ(h.Shown("Indicator_Dot_Image_" + std::to_string(dot)), dot <= win) << "win " << win << " dot " << dot;
  }
  EXPECT_EQ(Count("AddCurrency", "CP"), 0);
  h.Host().ClearSounds();
  Round(Bet::Hi, 6);
  EXPECT_TRUE(h.Shown("Indicator_Dot_Image_5"));
  EXPECT_EQ(Dc().clickyRoundWinningCount, 0);
  EXPECT_EQ(Count("AddCurrency", "CP"), 1);
  EXPECT_EQ(confetti.PlayCount(), 1);
  EXPECT_EQ(h.Obj("Confetti_Effect_Left").PlayCount(), 1) << "its child effects play too";
  EXPECT_EQ(SoundCount("Celebration_Sound"), 1);
  EXPECT_EQ(SoundCount("Coin_Win_Sound"), 1);
  EXPECT_FALSE(h.Shown("Winning_Clicky_Image"));

  h.AdvanceGame(0.32);
  EXPECT_TRUE(h.Shown("Winning_Clicky_Image"));
  EXPECT_TRUE(h.Shown("Indicator_Dot_Image_1"));
  h.AdvanceGame(0.4);  // 0.72 s: the dots are gone
  for (int dot = 1; dot <= 5; ++dot) EXPECT_FALSE(h.Shown("Indicator_Dot_Image_" + std::to_string(dot)));
  EXPECT_EQ(h.Text("clickyPointCountText"), "3") << "the new balance waits 1.8 s after the answer";
  h.AdvanceGame(1.12);  // 1.84 s
  EXPECT_FALSE(h.Shown("Winning_Clicky_Image"));
  EXPECT_EQ(h.Text("clickyPointCountText"), "4");
  EXPECT_EQ(h.Text("clickyPointsRemainingCountText"), "4");
  EXPECT_EQ(Dc().clickyPointsHolder, 0);

  Round(Bet::Hi, 6);
  EXPECT_TRUE(h.Shown("Indicator_Dot_Image_1"));
  EXPECT_FALSE(h.Shown("Indicator_Dot_Image_2"));
  EXPECT_EQ(confetti.PlayCount(), 1);
}

TEST_F(RoundTest, ALossAfterFourWinsHidesTheDotsAndRestartsTheStreak) {
  OpenReady(6);
  for (int win = 1; win <= 4; ++win) Round(Bet::Hi, 6);
  ASSERT_TRUE(h.Shown("Indicator_Dot_Image_4"));
  Round(Bet::Hi, 5);
  ASSERT_TRUE(h.Shown("Round_Lose_Popup_Board"));
  EXPECT_EQ(Dc().clickyRoundWinningCount, 0);
  h.AdvanceGame(0.66);
  EXPECT_TRUE(h.Shown("Indicator_Dot_Image_4"));
  h.AdvanceGame(0.06);
  for (int dot = 1; dot <= 5; ++dot) EXPECT_FALSE(h.Shown("Indicator_Dot_Image_" + std::to_string(dot)));
  Round(Bet::Lo, 5);
  EXPECT_TRUE(h.Shown("Indicator_Dot_Image_1"));
  EXPECT_FALSE(h.Shown("Indicator_Dot_Image_2"));
  EXPECT_EQ(Count("AddCurrency", "CP"), 0);
}

TEST_F(RoundTest, BackKeyOpensTheExitPageAndClosingItShowsTheDieOnlyWhenNoPageCoversIt) {
  OpenReady(4);
  h.Back();
  EXPECT_TRUE(h.Shown("Exit_Game_Page"));
  EXPECT_FALSE(Die()->RendererEnabled());
  h.Press("Close_Game_Quit_Page_Button");
  EXPECT_FALSE(h.Shown("Exit_Game_Page"));
  EXPECT_TRUE(Die()->RendererEnabled());

  // With a stamina reward page open the die stays hidden behind it.
  h.Press("Open_Stamina_Reward_Page_Button");
  ASSERT_TRUE(h.Shown("Stamina_Reward_Page"));
  h.Back();
  EXPECT_TRUE(h.Shown("Exit_Game_Page"));
  h.Press("Close_Game_Quit_Page_Button");
  EXPECT_FALSE(h.Shown("Exit_Game_Page"));
  EXPECT_FALSE(Die()->RendererEnabled());
  h.Press("Close_Stamina_Reward_Page_Button");
  EXPECT_TRUE(Die()->RendererEnabled());
}

// The back key's page is drawn over every other page of the game screen (offers, surveys, the
// bonus page and the reward pages come from files of their own), or a back key pressed over
// one of them would seem to do nothing. Only the loading page at the start lies above it.
TEST_F(RoundTest, TheExitPageIsDrawnOverEveryOtherPage) {
  Open();
  const auto& pages = h.Obj("Game_Canvas").Children();
  size_t exit = pages.size();
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i]->Name() == "Exit_Game_Page") exit = i;
  ASSERT_LT(exit, pages.size());
  for (size_t i = exit + 1; i < pages.size(); ++i)
    EXPECT_EQ(pages[i]->Name(), "Game_Scene_Loading_Page") << pages[i]->Name() << " is drawn over the exit page";
}

TEST_F(RoundTest, BackKeyDuringAThrowLetsTheRoundComplete) {
  OpenReady(4);
  Throw(Bet::Hi, 5);
  h.Back();
  EXPECT_TRUE(h.Shown("Exit_Game_Page"));
  UntilJudged();
  EXPECT_EQ(Dc().DiceDotCount, 5) << "a hidden die still lands and is read";
  EXPECT_TRUE(h.Obj("Win_Show_Text_Background").ActiveSelf());
}

TEST_F(RoundTest, QuitButtonQuitsTheApp) {
  OpenReady(4);
  h.Back();
  h.Press("Quit_Game_Button");
  EXPECT_TRUE(h.Device().QuitRequested());
  EXPECT_TRUE(h.Host().Quit());
}

TEST_F(RoundTest, HomeOpensAfterAShortWait) {
  OpenReady(4);
  h.Press("Go_Back_To_Home_Scene_Button");
  EXPECT_EQ(h.Screen(), "GameScene");
  h.AdvanceGame(0.06);
  EXPECT_EQ(h.Screen(), "HomeScene");
}

TEST_F(RoundTest, HelpOpensAtOnce) {
  OpenReady(4);
  h.Press("Go_To_Help_Page_Button");
  EXPECT_EQ(h.Screen(), "HelpScene");
}

}  // namespace
}  // namespace hilo::test
