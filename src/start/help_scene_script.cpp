/*
 * Shows and hides six explanation pages on one screen and leads back to the home screen. OnCreated
 * finds the pages, OnStart hides them, and each open handler activates one. The active flags of
 * the pages are the only state, and the back key reads them to choose between closing and leaving.
 */
#include "start/help_scene_script.h"

#include "runtime/object.h"
#include "runtime/runtime.h"

namespace hilo {

void HelpSceneScript::OnCreated() {
  // The lookups come before OnStart, which uses all six pointers at once. A further page must also
  // be added to the lists in OnStart and OnUpdate.
  Game_Overview_Page = &Ref("Game_Overview_Page");
  How_To_Play_Page = &Ref("How_To_Play_Page");
  How_To_Get_More_Stamina_Page = &Ref("How_To_Get_More_Stamina_Page");
  When_Will_I_Get_Paid_Page = &Ref("When_Will_I_Get_Paid_Page");
  How_Do_I_Get_Paid_Page = &Ref("How_Do_I_Get_Paid_Page");
  Why_Submit_Button_Is_Locked_Page = &Ref("Why_Submit_Button_Is_Locked_Page");
}

void HelpSceneScript::OnStart() {
  for (Object* page : {Game_Overview_Page, How_To_Play_Page, How_To_Get_More_Stamina_Page, When_Will_I_Get_Paid_Page,
                       How_Do_I_Get_Paid_Page, Why_Submit_Button_Is_Locked_Page})
    page->SetActive(false);
}

// The back key closes the page that is open, else goes home as the back button does.
void HelpSceneScript::OnUpdate() {
  if (!GetRuntime().BackKeyDown()) return;
  // Remembers whether this key press was used up by a page, so that closing a page does not also
  // leave the screen.
  bool closed = false;
  for (Object* page : {Game_Overview_Page, How_To_Play_Page, How_To_Get_More_Stamina_Page, When_Will_I_Get_Paid_Page,
                       How_Do_I_Get_Paid_Page, Why_Submit_Button_Is_Locked_Page})
    if (page->ActiveSelf()) {
      // The loop goes on after a hit, so one press closes every page that is active.
      page->SetActive(false);
      closed = true;
    }
  if (!closed) GoBackToHomeScene();
}

void HelpSceneScript::PublishHandlers(Handlers& h) {
  h.Add("OpenGameOverviewPageButton", [this] { OpenGameOverviewPageButton(); });
  h.Add("OpenHowToPlayPageButton", [this] { OpenHowToPlayPageButton(); });
  h.Add("OpenHowToGetMoreStaminaPageButton", [this] { OpenHowToGetMoreStaminaPageButton(); });
  h.Add("OpenWhenWillIGetPaidPageButton", [this] { OpenWhenWillIGetPaidPageButton(); });
  h.Add("OpenHowDoIGetPaidPageButton", [this] { OpenHowDoIGetPaidPageButton(); });
  h.Add("OpenWhySubmitButtonIsLockedPage", [this] { OpenWhySubmitButtonIsLockedPage(); });
  h.Add("GoBackToHomeScene", [this] { GoBackToHomeScene(); });
}

// The open handlers only activate their own page and leave the others as they are.
void HelpSceneScript::OpenGameOverviewPageButton() { Game_Overview_Page->SetActive(true); }
void HelpSceneScript::OpenHowToPlayPageButton() { How_To_Play_Page->SetActive(true); }
void HelpSceneScript::OpenHowToGetMoreStaminaPageButton() { How_To_Get_More_Stamina_Page->SetActive(true); }
void HelpSceneScript::OpenWhenWillIGetPaidPageButton() { When_Will_I_Get_Paid_Page->SetActive(true); }
void HelpSceneScript::OpenHowDoIGetPaidPageButton() { How_Do_I_Get_Paid_Page->SetActive(true); }
void HelpSceneScript::OpenWhySubmitButtonIsLockedPage() { Why_Submit_Button_Is_Locked_Page->SetActive(true); }
// Shared by the back button and by the back key when no page is open.
void HelpSceneScript::GoBackToHomeScene() { GetRuntime().OpenScreen("HomeScene"); }

}  // namespace hilo
