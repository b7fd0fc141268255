/*
 * Switches a help overlay and its three content pages on and off through object pointers.
 * OnCreated has to fill these pointers before OnStart or a button handler runs, as they are used
 * without a null check. OnStart hides everything and starts a delayed routine that opens the
 * overlay while a stored count is still low. The next buttons then swap one content page for the
 * following one, and the last button closes the overlay.
 */
#include "start/instant_help_script.h"

#include "hub/game_hub.h"
#include "platform/local_store.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"

namespace hilo {

void InstantHelpScript::OnCreated() {
  Instant_Help_Page = &Ref("Instant_Help_Page");
  InstantHelpContentPage1 = &Ref("InstantHelpContentPage1");
  InstantHelpContentPage2 = &Ref("InstantHelpContentPage2");
  InstantHelpContentPage3 = &Ref("InstantHelpContentPage3");
}

void InstantHelpScript::OnStart() {
  for (Object* page : {Instant_Help_Page, InstantHelpContentPage1, InstantHelpContentPage2, InstantHelpContentPage3})
    page->SetActive(false);
  StartRoutine("ShowInstantHelpOnFirstVisits", ShowInstantHelpOnFirstVisits());
}

void InstantHelpScript::PublishHandlers(Handlers& h) {
  h.Add("OpenInstantHelpPageButton", [this] { OpenInstantHelpPageButton(); });
  h.Add("InstantHelpContentPage1NextButton", [this] { InstantHelpContentPage1NextButton(); });
  h.Add("InstantHelpContentPage2NextButton", [this] { InstantHelpContentPage2NextButton(); });
  h.Add("InstantHelpContentPage3OkButton", [this] { InstantHelpContentPage3OkButton(); });
  h.Add("CloseInstantHelpPageButton", [this] { CloseInstantHelpPageButton(); });
}

// Counted when the overlay opens, read or not; leaving within the wait counts nothing.
Task InstantHelpScript::ShowInstantHelpOnFirstVisits() {
  co_await Wait(2.0);
  instantHelpPageShowingCount = Svc().store->GetInt(kInstantHelpPageShowingCountKey, 0);
  // The test comes before the increment: stored values 0, 1 and 2 open the overlay and become 1, 2
  // and 3, and a stored 3 no longer opens it.
  if (instantHelpPageShowingCount <= 2) {
    ++instantHelpPageShowingCount;
    Svc().store->SetInt(kInstantHelpPageShowingCountKey, instantHelpPageShowingCount);
    OpenInstantHelpPageButton();
  }
}

// Closing keeps the content pages as they were; a page left open then would cover page 1, so
// opening starts at page 1 alone.
void InstantHelpScript::OpenInstantHelpPageButton() {
  Instant_Help_Page->SetActive(true);
  InstantHelpContentPage1->SetActive(true);
  InstantHelpContentPage2->SetActive(false);
  InstantHelpContentPage3->SetActive(false);
  // Looked up at each opening and kept, so that closing shows the die through the same hub that
  // hid it.
  diceVisibilityScript = GetRuntime().Find<GameHub>();
  if (diceVisibilityScript) diceVisibilityScript->DiceInvisible();
}

void InstantHelpScript::InstantHelpContentPage1NextButton() {
  InstantHelpContentPage1->SetActive(false);
  InstantHelpContentPage2->SetActive(true);
}

void InstantHelpScript::InstantHelpContentPage2NextButton() {
  InstantHelpContentPage2->SetActive(false);
  InstantHelpContentPage3->SetActive(true);
}

void InstantHelpScript::InstantHelpContentPage3OkButton() {
  // Closing hides only the outer page, so the third content page is switched off here first.
  InstantHelpContentPage3->SetActive(false);
  CloseInstantHelpPageButton();
}

void InstantHelpScript::CloseInstantHelpPageButton() {
  Instant_Help_Page->SetActive(false);
  // The pointer is still null if nothing has opened the overlay yet, or if the last lookup found
  // no hub; then there is no die to show.
  if (diceVisibilityScript) diceVisibilityScript->DiceVisible();
}

}  // namespace hilo
