#pragma once
// Payment details on their way to the operator's receiver. Once the purchase succeeded the coins
// are spent, so a post that does not arrive (no network, the receiver down) must not be lost: it
// is kept in the local store until the receiver has it and sent again at the next start of the
// home or payout screen. The receiver takes one post per purchase, so a post sent twice is
// refused the second time (PayoutAlreadyRequested) and nothing is paid twice.
#include <cstdint>
#include <string>

#include "platform/http_client.h"
#include "runtime/component.h"

namespace hilo {

class Runtime;

// Each game (runtime) has its own: the posts in flight and those awaiting their purchase are
// this run's, kept beside the runtime.
namespace payout_outbox {

inline constexpr const char* kPendingPayoutPostsKey = "PendingPayoutPostsKey";

// Keeps the post of `player` and sends it now with the signed-in player's session.
void Send(Runtime& runtime, const std::string& player, const std::string& url, const FormFields& fields);
// Keeps the post of a purchase that is still out, before it is sent: whatever becomes of the
// screen that asked, the purchase's answer sends it (Release) or drops it (Drop). A post kept so
// by a run that ended before the answer is sent at the next resend, and the receiver takes it
// only when the purchase went through.
int64_t KeepUntilBought(Runtime& runtime, const std::string& player, const std::string& url,
                        const FormFields& fields);
// The purchase went through: sends the kept post, with `fields` instead when given. Only the
// first call for an id does anything.
void Release(Runtime& runtime, int64_t id, const FormFields* fields = nullptr);
// The purchase was refused: the kept post is forgotten.
void Drop(Runtime& runtime, int64_t id);
// The purchase got no answer that tells whether it went through (no connection, a timeout, a
// server fault): the kept post waits for the next resend, and the receiver decides.
void Undecided(Runtime& runtime, int64_t id);
// Sends again every kept post of `player` (posts of another account wait for it).
void Resend(Runtime& runtime, const std::string& player);
// How many posts are kept (all accounts).
int Pending(Runtime& runtime);

}  // namespace payout_outbox

// On the home and payout screens: sends the kept posts of the signed-in player when the screen
// starts.
class PayoutPostOutbox : public Component {
 public:
  void OnStart() override;
};

}  // namespace hilo
