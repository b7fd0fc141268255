#pragma once
// The game screen's quick help: a three-page overlay that opens by itself on the first three
// visits (counted in the local store) and from the screen's quick-help button. The die is
// hidden while it covers the table.
#include <cstdint>

#include "runtime/component.h"

namespace hilo {

class GameHub;

inline constexpr const char* kInstantHelpPageShowingCountKey = "instantHelpPageShowingCountKey";

class InstantHelpScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  Task ShowInstantHelpOnFirstVisits();
  void OpenInstantHelpPageButton();
  void InstantHelpContentPage1NextButton();
  void InstantHelpContentPage2NextButton();
  void InstantHelpContentPage3OkButton();
  void CloseInstantHelpPageButton();

  int32_t instantHelpPageShowingCount = 0;
  // The die's visibility, reached through the game screen's hub (looked up when the overlay
  // opens); null on a screen without one.
  GameHub* diceVisibilityScript = nullptr;

 private:
  Object* Instant_Help_Page = nullptr;
  Object* InstantHelpContentPage1 = nullptr;
  Object* InstantHelpContentPage2 = nullptr;
  Object* InstantHelpContentPage3 = nullptr;
};

}  // namespace hilo
