/*
 * Switches one screen between a choice page, a worldwide page and an India page by turning layout
 * objects on and off. OnStart shows the choice page, a location handler swaps it for its own page,
 * and both close handlers leave for HomeScene.
 */
#include "payouts/payout_scene_script.h"

#include "runtime/object.h"
#include "runtime/runtime.h"

namespace hilo {

void PayoutSceneScript::OnStart() {
  ShowPaymentLocationButton();
  // All three pages are set here, so the start does not depend on which ones the layout left
  // active.
  Ref("Payout_Page").SetActive(true);
  Ref("Worldwide_Payout_Page").SetActive(false);
  Ref("India_Payout_Page").SetActive(false);
}

void PayoutSceneScript::PublishHandlers(Handlers& h) {
  h.Add("WorldwideButton", [this] { WorldwideButton(); });
  h.Add("IndiaButton", [this] { IndiaButton(); });
  h.Add("ClosePayoutPageButton", [this] { ClosePayoutPageButton(); });
  h.Add("ClosePaytmNoticePageButton", [this] { ClosePaytmNoticePageButton(); });
  h.Add("ShowPaymentLocationButton", [this] { ShowPaymentLocationButton(); });
}

void PayoutSceneScript::WorldwideButton() {
  Ref("Worldwide_Payout_Page").SetActive(true);
  Ref("Payout_Page").SetActive(false);
}

void PayoutSceneScript::IndiaButton() {
  Ref("India_Payout_Page").SetActive(true);
  Ref("Payout_Page").SetActive(false);
}

void PayoutSceneScript::ClosePayoutPageButton() { GetRuntime().OpenScreen("HomeScene"); }
void PayoutSceneScript::ClosePaytmNoticePageButton() { GetRuntime().OpenScreen("HomeScene"); }

// Runs at every start and also as a handler, so it can be repeated without harm.
void PayoutSceneScript::ShowPaymentLocationButton() {
  // Only the worldwide side is offered, whatever the stored tier.
  Ref("Worldwide_Button").SetActive(true);
  Ref("India_Button").SetActive(false);
  Ref("Location_Select_Warning_Page").SetActive(false);
}

}  // namespace hilo
