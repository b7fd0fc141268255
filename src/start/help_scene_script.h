#pragma once
// The help screen: six explanation pages opened one at a time, and the way back home.
#include "runtime/component.h"

namespace hilo {

class HelpSceneScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnUpdate() override;
  void PublishHandlers(Handlers& handlers) override;

  void OpenGameOverviewPageButton();
  void OpenHowToPlayPageButton();
  void OpenHowToGetMoreStaminaPageButton();
  void OpenWhenWillIGetPaidPageButton();
  void OpenHowDoIGetPaidPageButton();
  void OpenWhySubmitButtonIsLockedPage();
  void GoBackToHomeScene();

 private:
  Object* Game_Overview_Page = nullptr;
  Object* How_To_Play_Page = nullptr;
  Object* How_To_Get_More_Stamina_Page = nullptr;
  Object* When_Will_I_Get_Paid_Page = nullptr;
  Object* How_Do_I_Get_Paid_Page = nullptr;
  Object* Why_Submit_Button_Is_Locked_Page = nullptr;
};

}  // namespace hilo
