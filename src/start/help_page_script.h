#pragma once
// A help page's own controller: its close button hides the page it sits on. The six pages are
// one implementation registered under six names, each with its close handler's name.
#include <string>
#include <utility>

#include "runtime/component.h"

namespace hilo {

class HelpPageScript : public Component {
 public:
  explicit HelpPageScript(std::string closeHandler) : closeHandler_(std::move(closeHandler)) {}
  void PublishHandlers(Handlers& handlers) override;
  void Close();

 private:
  std::string closeHandler_;
};

// The six pages' script names and close handlers.
struct HelpPageKind {
  const char* scriptName;
  const char* closeHandler;
};
inline constexpr HelpPageKind kHelpPages[] = {
    {"GameOverviewPageScript", "CloseGameOverviewPageButton"},
    {"HowToPlayPageScript", "CloseHowToPlayPageButton"},
    {"HowToGetMoreStaminaScript", "CloseHowToGetMoreStaminaPageButton"},
    {"WhenWillIGetPaidScript", "CloseWhenWillIGetPaidPageButton"},
    {"HowDoIGetPaidScript", "CloseHowDoIGetPaidPageButton"},
    {"WhySubmitButtonIsLockedScript", "CloseWhySubmitButtonIsLockedPage"},
};

}  // namespace hilo
