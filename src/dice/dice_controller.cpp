// The round: start-up, the throw, the face read, the judgement and its feedback, navigation.
#include "dice/dice_controller.h"

#include "dice/clicky_game_script.h"
#include "dice/dice_color_change_handler_script.h"
#include "dice/dice_visibility_script.h"
#include "dice/die_faces.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "runtime/object.h"
#include "platform/random.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "platform/services.h"

namespace hilo {

namespace {

// Every die starts here; only the spawn marker's rotation is taken.
constexpr Vec3 kThrowPosition{0, 0, 25};

void Show(Object* o) { o->SetActive(true); }
void Hide(Object* o) { o->SetActive(false); }
void Enable(Object* o) { o->SetInteractable(true); }
void Disable(Object* o) { o->SetInteractable(false); }

}  // namespace

void DiceController::OnCreated() {
  Runtime& rt = GetRuntime();
  adsScript = rt.Find<AdWrapper>();
  clickyGameScript = rt.Find<ClickyGameScript>();
  diceColorChangeHandlerScript = rt.Find<DiceColorChangeHandlerScript>();
  ado = Setting<std::string>("ado", GetObject().Name());

  throwSpawn = &Ref("throwSpawn");
  PlayButton_Enable_Disable = &Ref("PlayButton_Enable_Disable");
  Play_Button_Lo = &Ref("Play_Button_Lo");
  Play_Button_Hi = &Ref("Play_Button_Hi");
  Guard_Play_Button = &Ref("Guard_Play_Button");
  Win_Show_Text_Background = &Ref("Win_Show_Text_Background");
  Round_Lose_Popup_Board = &Ref("Round_Lose_Popup_Board");
  // The layout numbers the dots from 1 and the array from 0: Indicator_Dot_Image_1 is element 0.
  for (int i = 0; i < 5; ++i) Indicator_Dot_Image[i] = &Ref("Indicator_Dot_Image_" + std::to_string(i + 1));
  Winning_Clicky_Image = &Ref("Winning_Clicky_Image");
  Confetti_Effect = &Ref("Confetti_Effect");
  Exit_Game_Page = &Ref("Exit_Game_Page");
  Showing_Ads_Page = &Ref("Showing_Ads_Page");
  Stamina_Reward_Page = &Ref("Stamina_Reward_Page");
  Got_Stamina_Reward_Page = &Ref("Got_Stamina_Reward_Page");
  Stamina_Reward_Failed_Page = &Ref("Stamina_Reward_Failed_Page");
  Play_Ads_Button = &Ref("Play_Ads_Button");
  ClaimStaminasButton = &Ref("ClaimStaminasButton");
  Claim_Staminas_Button_Loading_Image = &Ref("Claim_Staminas_Button_Loading_Image");
  Claim_Staminas_Button_Text = &Ref("Claim_Staminas_Button_Text");
  Rate_This_App_Page = &Ref("Rate_This_App_Page");
  Incentivize_Rate_This_App_Page = &Ref("Incentivize_Rate_This_App_Page");
  Failed_To_Get_Incentivize_Rating_Coins_Page = &Ref("Failed_To_Get_Incentivize_Rating_Coins_Page");
  Game_Scene_Loading_Page = &Ref("Game_Scene_Loading_Page");
  IncentivizeRating = Setting<bool>("IncentivizeRating", false);
  Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins =
      Setting<int32_t>("Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins", 0);
  Open_Clicky_Page_Button = &Ref("Open_Clicky_Page_Button");
  Clicky_Game_Page = &Ref("Clicky_Game_Page");
  Instant_Help_Page = &Ref("Instant_Help_Page");
  Earn_More_Coins_Page = &Ref("Earn_More_Coins_Page");
  coinCountText = &Ref("coinCountText");
  staminaCountText = &Ref("staminaCountText");
  clickyPointCountText = &Ref("clickyPointCountText");
  clickyPointsRemainingCountText = &Ref("clickyPointsRemainingCountText");
  GotStaminaRewardPageStaminaCountText = &Ref("GotStaminaRewardPageStaminaCountText");
}

void DiceController::OnStart() {
  Hide(Guard_Play_Button);
  Hide(Round_Lose_Popup_Board);
  Hide(Win_Show_Text_Background);
  Hide(Showing_Ads_Page);
  Hide(Stamina_Reward_Page);
  Hide(Got_Stamina_Reward_Page);
  Hide(Stamina_Reward_Failed_Page);
  Enable(Play_Ads_Button);
  Hide(Rate_This_App_Page);
  Hide(Incentivize_Rate_This_App_Page);
  Hide(Failed_To_Get_Incentivize_Rating_Coins_Page);
  Hide(Exit_Game_Page);
  for (Object* dot : Indicator_Dot_Image) Hide(dot);
  Hide(Winning_Clicky_Image);
  Enable(Play_Button_Lo);
  Enable(Play_Button_Hi);
  Enable(Open_Clicky_Page_Button);
  Hide(Claim_Staminas_Button_Loading_Image);
  Hide(Claim_Staminas_Button_Text);
  Disable(ClaimStaminasButton);

  // Game time runs at 60 fixed steps a second from here on, on every screen.
  GetRuntime().SetTimeScale(60 * GetRuntime().FixedStep());

  // The load has to come before the first OnUpdate, which calls SaveGameData every time it runs.
  LoadGameData();

  playerWinningCountForShowingRatingsPage = Svc().store->GetInt(kPlayerWinningCountForShowingRatingsPageKey);
  adFlags.isPlayAdsButtonClicked = false;
  adFlags.isInterstitialRewardedButtonClicked = false;
  adFlags.isRewardRewardedButtonClicked = false;
  GetInitialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound();

  RetrieveUserGamePointsDataFromPlayDatabaseOnStart();

  StartRoutine("PlayButtonsShowingWaitOnStart", PlayButtonsShowingWaitOnStart());
  StartRoutine("PreviousDiceDotCountFunction", PreviousDiceDotCountFunction());
}

Task DiceController::PlayButtonsShowingWaitOnStart() {
  Hide(PlayButton_Enable_Disable);
  co_await Wait(2.0);
  Show(PlayButton_Enable_Disable);
}

Task DiceController::PreviousDiceDotCountFunction() {
  // The first die of a visit only sets the reference face for the first bet.
  GetScreen().Instantiate("Dice", kThrowPosition, throwSpawn->Rotation());
  // The same 2.7 seconds a bet waits for its judgement, so the die has as long to settle as in a
  // real throw.
  co_await Wait(2.7);
  // No bet is judged here, so no coins, stamina or counters change.
  previousDiceDotCount = DiceDotCount;
}

// The back key hides the die before showing the exit page; CloseGameQuitPageButton brings it back
// when no other page needs it hidden.
void DiceController::OnUpdate() {
  SaveGameData();
  if (GetRuntime().BackKeyDown()) {
    DiceInvisible();
    Show(Exit_Game_Page);
  }
}

// The number drawn picks the clip: 4 gives the setting dice_Drop_Sound_4, or a clip of that name
// when the layout sets none.
void DiceController::OnContact(Object& /*other*/) {
  const int32_t n = Svc().random->Ambient(1, 6);  // queued draws are kept for the next throw
  PlayOnAdo(Clip(("dice_Drop_Sound_" + std::to_string(n)).c_str()));
}

// Tags that are not face markers give 0 and leave DiceDotCount alone. A die touching the markers
// for 2, 5 and then 3 is judged as 3.
void DiceController::OnTriggerEnter(Object& other) {
  // Markers touch one after another while the die tumbles; the last one before the judgement
  // is the face it rests on.
  if (const int32_t face = DiceDotCountForTag(other.Tag())) DiceDotCount = face;
}

// ---- the throw ----

void DiceController::LoButton() { Throw(Bet::Lo); }
void DiceController::HiButton() { Throw(Bet::Hi); }

// Replaces the die and starts the waits that end in a judgement. The bet picks only which wait
// runs; both last 2.7 seconds and end in Judge.
void DiceController::Throw(Bet bet) {
  Screen& screen = GetScreen();
  // The old die goes first, so it is not left on the table to touch markers and change the face of
  // the new throw. On a table without a die nothing is removed.
  if (Object* die = screen.FindWithTag("Cube")) screen.Remove(*die);
  Hide(Win_Show_Text_Background);
  screen.Instantiate("Dice", kThrowPosition, throwSpawn->Rotation());
  // With the buttons hidden until NextThrowWait ends, the player cannot place a second bet while
  // this one is unjudged.
  Hide(PlayButton_Enable_Disable);
  // Started first, so it ends first in the frame both waits run out: buttons, then judgement.
  StartRoutine("NextThrowWait", NextThrowWait());
  if (bet == Bet::Lo)
    StartRoutine("LoBottunPointUpdateWait", LoBottunPointUpdateWait());
  else
    StartRoutine("HiButtonPointUpdateWait", HiButtonPointUpdateWait());
  // Listeners hear of the throw while the die is still rolling, before the result is known.
  for (auto& listener : thrownListeners_) listener();
}

Task DiceController::NextThrowWait() {
  co_await Wait(2.7);
  Show(PlayButton_Enable_Disable);
}

Task DiceController::LoBottunPointUpdateWait() {
  co_await Wait(2.7);
  Judge(Bet::Lo);
}

Task DiceController::HiButtonPointUpdateWait() {
  co_await Wait(2.7);
  Judge(Bet::Hi);
}

// A tie wins either bet.
void DiceController::Judge(Bet bet) {
  // The reference is the face of the round before. After a 3, throwing 5 loses LO (5 > 3) and wins
  // HI; throwing 2 does the reverse; throwing 3 fails both tests and so wins.
  const bool lost = bet == Bet::Lo ? DiceDotCount > previousDiceDotCount : DiceDotCount < previousDiceDotCount;
  // Has to run before LoseRound or WinRound: both overwrite previousDiceDotCount with the new
  // face, and the text would then show every round as a tie.
  ShowRoundDetail(bet, !lost);
  if (lost)
    LoseRound();
  else
    WinRound();
}

// The face thrown and the bet beside the result, where the layout has a text for them, so the
// player sees why the round went as it did.
void DiceController::ShowRoundDetail(Bet bet, bool won) {
  // The text is looked up each round and may be absent, in which case the round goes on without
  // it.
  Object* text = GetScreen().Find(won ? "Win_Show_Detail_Text" : "Round_Lose_Detail_Text");
  if (!text) return;
  const char* betName = bet == Bet::Lo ? "LO" : "HI";
  // Throwing 5 on HI after a 3 reads "You threw 5, bet HI on 3".
  std::string detail = "You threw " + std::to_string(DiceDotCount) + ", bet " + betName + " on " + std::to_string(previousDiceDotCount);
  if (won && DiceDotCount == previousDiceDotCount) detail += " (a tie wins)";
  text->SetText(detail);
}

void DiceController::LoseRound() {
  InterstitialAdShowing();
  // A loss breaks the run toward a clicky point: after four wins the player starts again from
  // none. The dots go dark a little later, in the routine below.
  clickyRoundWinningCount = 0;
  StartRoutine("HideIndicatorDotOnLosingTheRound", HideIndicatorDotOnLosingTheRound());
  totalLoseCount += 1;
  totalPlayedCount += 1;
  DecrementOneStaminaVirtualCurrency();
  // Stays up until the player closes it, across later throws.
  Show(Round_Lose_Popup_Board);
  PlayStaminaLoseSound();
  StartRoutine("DoActionWhenGameIsOver", DoActionWhenGameIsOver());
  // A lost face still becomes the reference for the next bet.
  previousDiceDotCount = DiceDotCount;
  // Writes 0 to the store, so the next die draws a new colour. The die on the table was painted
  // when it started and keeps its own.
  if (diceColorChangeHandlerScript) diceColorChangeHandlerScript->ChangeDiceColorWhenPlayerLooseTheGameCountFunction();
  // Called last, so listeners find the counters and the reference face already updated.
  for (auto& listener : lostListeners_) listener();
}

void DiceController::WinRound() {
  // Raised before the check below, which reads the count with this win included.
  clickyRoundWinningCount += 1;
  CheckClickyRoundWinningCount();
  totalPlayedCount += 1;
  totalWinCount += 1;
  // The feedback does not wait for the backend; the coin text follows its answer.
  IncrementOneCoinVirtualCurrency();
  Show(Win_Show_Text_Background);
  PlayCoinWinSound();
  previousDiceDotCount = DiceDotCount;
  // Raises the stored count above 0, so the next die keeps the present colour.
  if (diceColorChangeHandlerScript) diceColorChangeHandlerScript->DontChangeDiceColorWhenPlayerWinTheGameCountFunction();
}

// Wins one to four light dots 1 to 4. The fifth lights the last dot, earns a clicky point and sets
// the count back to 0, so the sixth win in a row lights dot 1 again.
void DiceController::CheckClickyRoundWinningCount() {
  if (clickyRoundWinningCount >= 1 && clickyRoundWinningCount <= 4) {
    Show(Indicator_Dot_Image[clickyRoundWinningCount - 1]);
  } else if (clickyRoundWinningCount == 5) {
    Show(Indicator_Dot_Image[4]);
    IncrementOneClickyPointsVirtualCurrency();
    StartRoutine("HideWinningClickyImageAfterSomeTime", HideWinningClickyImageAfterSomeTime());
    clickyRoundWinningCount = 0;
    // Shared with the losing path despite its name. The dots clear after 0.7 seconds, well before
    // the next judgement can light one, since a new throw takes 2.7 seconds.
    StartRoutine("HideIndicatorDotOnLosingTheRound", HideIndicatorDotOnLosingTheRound());
    PlayConfetti();
    PlayOnAdo(Clip("Celebration_Sound"));
  }
}

void DiceController::PlayConfetti() {
  // Only objects of the Effect kind are played; others met on the way are passed over.
  Confetti_Effect->ForEach([](Object& o) {
    if (o.Kind() == ObjectKind::Effect) o.Play();
  });
}

// The picture is gone 1.8 seconds after the win, before another round can be judged.
Task DiceController::HideWinningClickyImageAfterSomeTime() {
  co_await Wait(0.3);
  Show(Winning_Clicky_Image);
  co_await Wait(1.5);
  Hide(Winning_Clicky_Image);
}

Task DiceController::HideIndicatorDotOnLosingTheRound() {
  co_await Wait(0.7);
  for (Object* dot : Indicator_Dot_Image) Hide(dot);
}

// Runs after each lost round, not at the end of a whole game. The short delay lets the loss board
// and sound come first.
Task DiceController::DoActionWhenGameIsOver() {
  co_await Wait(0.35);
  Svc().device->Vibrate(50);
}

// ---- pages and navigation ----

void DiceController::DiceInvisible() {
  // Looked up at every hide rather than once in OnCreated, because throws keep replacing the die.
  diceVisibilityScript = GetRuntime().Find<DiceVisibilityScript>();
  if (diceVisibilityScript) diceVisibilityScript->DiceInvisible();
}

void DiceController::DiceVisible() {
  // Uses the script found by the last DiceInvisible, so a hide has to come before a show for this
  // to have an effect.
  if (diceVisibilityScript) diceVisibilityScript->DiceVisible();
}

void DiceController::SetAdPayee(AdPayee payee, std::function<void()> pay) {
  // Each payee has one slot, indexed by its enum value, so registering again replaces the earlier
  // function. ClickyGameScript registers its own in OnCreated.
  adPayees_[static_cast<int>(payee)] = std::move(pay);
}

void DiceController::CloseRoundLosePopupBoard() { Hide(Round_Lose_Popup_Board); }

void DiceController::CloseGameQuitPageButton() {
  // The die stays hidden while another page still covers the table.
  const Object* covering[] = {Clicky_Game_Page,       Instant_Help_Page,       Rate_This_App_Page,
                              Incentivize_Rate_This_App_Page, Stamina_Reward_Page, Got_Stamina_Reward_Page,
                              Stamina_Reward_Failed_Page,     Earn_More_Coins_Page};
  bool anyShown = false;
  // The exit page is not in the list, as it is the one being closed. With the tap game's page open
  // behind it, the die stays hidden until that page closes and calls DiceVisible itself.
  for (const Object* page : covering) anyShown = anyShown || page->ActiveInHierarchy();
  if (!anyShown) DiceVisible();
  Hide(Exit_Game_Page);
}

void DiceController::QuitGameButton() { Svc().device->Quit(); }

void DiceController::GoBackToHomeSceneButton() {
  StartRoutine("GoBackToHomeSceneButtonFunction", GoBackToHomeSceneButtonFunction());
}

Task DiceController::GoBackToHomeSceneButtonFunction() {
  ShowInterstitialAdsOnTransition();
  // The ad is asked for while this screen is still open, and the short pause puts the screen
  // change after it.
  co_await Wait(0.05);
  GetRuntime().OpenScreen("HomeScene");
}

// Unlike the way home, this changes screen at once and asks for no ad.
void DiceController::GoToHelpPageButton() { GetRuntime().OpenScreen("HelpScene"); }

void DiceController::PlayOnAdo(const std::string& clip) { Svc().audio->PlayOneShot(ado, clip); }

// Sound clips are settings named after their fields; the field name is the default clip.
std::string DiceController::Clip(const char* field) const { return Setting<std::string>(field, field); }

// Covers the table, stamina, ads and rating buttons; the tap game's page publishes its own
// handlers in ClickyGameScript.
void DiceController::PublishHandlers(Handlers& h) {
  h.Add("LoButton", [this] { LoButton(); });
  h.Add("HiButton", [this] { HiButton(); });
  h.Add("CloseRoundLosePopupBoard", [this] { CloseRoundLosePopupBoard(); });
  h.Add("CloseGameQuitPageButton", [this] { CloseGameQuitPageButton(); });
  h.Add("QuitGameButton", [this] { QuitGameButton(); });
  h.Add("GoBackToHomeSceneButton", [this] { GoBackToHomeSceneButton(); });
  h.Add("GoToHelpPageButton", [this] { GoToHelpPageButton(); });
  h.Add("OpenStaminaRewardPageButton", [this] { OpenStaminaRewardPageButton(); });
  h.Add("CloseStaminaRewardPageButton", [this] { CloseStaminaRewardPageButton(); });
  h.Add("ClaimStaminaButton", [this] { ClaimStaminaButton(); });
  h.Add("CloseStaminaRewardFailedPageOkButton", [this] { CloseStaminaRewardFailedPageOkButton(); });
  h.Add("DeleteStatisticsButton", [this] { DeleteStatisticsButton(); });
  h.Add("PlayReceivedStaminaSound", [this] { PlayReceivedStaminaSound(); });
  h.Add("PlayAdsButton", [this] { PlayAdsButton(); });
  h.Add("OpenRatingsPageStarButton", [this] { OpenRatingsPageStarButton(); });
  h.Add("RateButton", [this] { RateButton(); });
  h.Add("RateLaterButton", [this] { RateLaterButton(); });
  h.Add("IncentivizeRatingRateButton", [this] { IncentivizeRatingRateButton(); });
  h.Add("IncentivizeRatingLaterButton", [this] { IncentivizeRatingLaterButton(); });
  h.Add("CloseFailedToGetIncentivizedRatingCoinsImageButtonOK",
        [this] { CloseFailedToGetIncentivizedRatingCoinsImageButtonOK(); });
}

}  // namespace hilo
