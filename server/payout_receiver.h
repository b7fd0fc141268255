#pragma once
// The payout form receivers. A post must carry the session of the player it names; it is tied to
// exactly one purchase of that player's payout item for its method and amount that no earlier
// post claimed. Whatever is refused is recorded for the operator.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/context.h"
#include "server/payout_config.h"
#include "server/rate_limit.h"
#include "server/sessions.h"

namespace hilo::server {

using PostedFields = std::vector<std::pair<std::string, std::string>>;

struct FormDecodeLimits {
  size_t maxFields = 32;
  size_t maxNameLength = 64;
  size_t maxValueLength = 256;
};

// Decodes an application/x-www-form-urlencoded body into its fields, in order ("+" is a blank,
// %XX a byte). Nothing when the body is not a clean form: a bad escape, text that is not UTF-8,
// a control character, an empty or repeated name, too many or too long fields. `why` says which.
std::optional<PostedFields> DecodePayoutForm(std::string_view body, const FormDecodeLimits& limits,
                                             std::string* why = nullptr);

// The payment account as compared across players: an e-mail lower-cased without "+tags" (and
// without the dots Gmail ignores), a phone number as its digits without the Indian prefix.
std::string NormalisedAccount(AccountKind kind, std::string_view account);

struct PayoutAnswer {
  int status = 200;
  std::string body = "OK";
  std::optional<ErrorCode> refused;
};

class PayoutReceiver {
 public:
  // A player posts a form or two a day; a burst of 20, then one every 10 seconds, lets a
  // shared address through and holds a flood to a few kilobytes a second.
  static constexpr double kPostBurst = 20;
  static constexpr double kPostsPerSecond = 0.1;

  PayoutReceiver(const ServiceContext& context, const Sessions& sessions) : context_(context), sessions_(sessions) {}

  PayoutAnswer Receive(const PayoutMethodConfig& method, std::string_view contentType, std::string_view body,
                       std::string_view ticket, const std::string& remoteAddr);

 private:
  bool TakePostToken(const std::string& remoteAddr);
  PayoutAnswer Refuse(const PayoutMethodConfig& method, ErrorCode code, const std::string& sessionPlayer,
                      const std::string& postedPlayer, std::string_view fields, const std::string& remoteAddr);

  const ServiceContext& context_;
  const Sessions& sessions_;
  RateLimiter postsByAddress_{kPostBurst, kPostsPerSecond};
};

}  // namespace hilo::server
