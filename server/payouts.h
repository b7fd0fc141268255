#pragma once
// The operator's view of received payout forms: each with whether the same player bought a
// matching payout item beforehand (one purchase backs at most one form).
#include <cstdint>
#include <string>
#include <vector>

namespace hilo::server {

struct PayoutListing {
  int64_t payoutId = 0;
  int64_t timeMs = 0;
  std::string method;  // "PayPal" or "Paytm"
  std::string amount;
  std::string playerId;
  std::string fullName;
  std::string account;
  std::string country;
  std::string payoutDate;
  std::string gameName;
  bool matched = false;
  int64_t purchaseId = 0;  // the purchase that backs it, when matched
  std::string itemId;
};

// Reads the files of a data folder (read-only): the forms from the accounts file, each player's
// purchases from that player's shard. Throws on a missing or unreadable file.
std::vector<PayoutListing> ListPayouts(const std::string& dataDir);

// The item id prefix ("1 USD") bought for a payout amount of a method; "" when none is sold.
std::string PayoutItemPrefix(const std::string& method, const std::string& amount);

}  // namespace hilo::server
