/*
 * Ties the payout components to the names they are registered under. Six classes get one fixed
 * name each, while ReceivePaymentDetailsScript is added once per row of the member table, since
 * its OnCreated finds the row by that name.
 */
#include "payouts/register.h"

#include "payouts/payment_form_members.h"
#include "payouts/payment_successful_page_script.h"
#include "payouts/payout_amount_screens.h"
#include "payouts/payout_post_outbox.h"
#include "payouts/payout_scene_script.h"
#include "payouts/receive_payment_details_script.h"
#include "payouts/user_location_script.h"

namespace hilo {

// A further payment form needs a new table row, not another line here.
void RegisterPayoutsComponents(ComponentRegistry& registry) {
  registry.Add<PayoutSceneScript>("PayoutSceneScript");
  registry.Add<PaypalPayoutSceneScript>("PaypalPayoutSceneScript");
  registry.Add<PaytmPayoutSceneScript>("PaytmPayoutSceneScript");
  registry.Add<PaymentSuccessfulPageScript>("PaymentSuccessfulPageScript");
  registry.Add<UserLocationScript>("UserLocationScript");
  registry.Add<PayoutPostOutbox>("PayoutPostOutbox");
  // One implementation; each member finds its row by the name it is registered under.
  for (const PaymentFormMember& m : PaymentFormMembers()) registry.Add<ReceivePaymentDetailsScript>(m.className);
}

}  // namespace hilo
