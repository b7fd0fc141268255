#pragma once
// The twelve payment-details forms as data: one implementation (ReceivePaymentDetailsScript)
// registered under each member's class name. Purchase forms buy a payout item with coins on the
// backend before posting; local-balance forms charge the game controller's local coin counter.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hilo {

enum class PayoutMethod { PayPal, Paytm };
enum class PaymentFormKind { Purchase, LocalBalance };
// How the account (e-mail or number) is checked.
enum class AccountCheck { EmailPattern, EmailPlain, TenCharacters };

struct PaymentFormMember {
  const char* className;     // the registered type name
  PaymentFormKind kind;
  PayoutMethod method;
  const char* objectPrefix;  // layout objects of this form are named prefix + "_" + field
  const char* pageField;     // the form's page (its own layout name)
  const char* amountField;
  const char* amount;        // the amount text posted
  const char* submitHandler;
  const char* closeHandler;
  // Purchase forms: the item id "<itemPrefix> For Tier <n> Countries" and prices of tiers 1..4
  // (tier 4 also for any other stored value).
  const char* itemPrefix;
  std::array<int32_t, 4> prices;
  // Local-balance forms: the coins charged, and whether the location is posted.
  int32_t threshold;
  bool postsLocation;
  // The post: path under the base address named by `baseAddressSetting`.
  const char* endpointPath;
  const char* baseAddressSetting;
  // The account fields, their ticks, checks, messages and post field.
  const char* accountInput;
  const char* conformInput;
  const char* accountTick;
  const char* conformTick;
  const char* accountCheckHandler;
  const char* matchCheckHandler;
  AccountCheck accountCheck;
  const char* accountWarning;
  const char* matchWarning;
  const char* accountPostField;
  const char* amountPostField;
};

const std::vector<PaymentFormMember>& PaymentFormMembers();
const PaymentFormMember* FindPaymentFormMember(const std::string& className);

// Tier digit of the item id for a stored tier value: 1, 2, 3, and 4 for every other value.
int PayoutTierDigit(int32_t storedTier);
std::string PayoutItemId(const PaymentFormMember& member, int32_t storedTier);
int32_t PayoutPrice(const PaymentFormMember& member, int32_t storedTier);

const char* PayoutMethodName(PayoutMethod method);  // "PayPal", "Paytm"

// Texts shared by every form.
inline constexpr const char* kNameWarning = "'Full Name' atleast of five characters long.";
inline constexpr const char* kEmailPattern =
    R"(\A(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*@(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)\Z)";

}  // namespace hilo
