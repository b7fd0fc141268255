#pragma once
// The operator's side of payouts as title configuration: the two form receivers with their field
// names and the payout items each amount is bought as, the review thresholds, and per-currency
// limits on what one grant may add.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hilo::server {

// How a method's payment account is compared across players.
enum class AccountKind { Email, Phone };

struct PayoutMethodConfig {
  std::string method;  // "PayPal", "Paytm"
  std::string path;    // "/PaypalPayout.php"
  AccountKind accountKind = AccountKind::Email;
  // Form field names.
  std::string fullNameField, amountField, playerIdField, countryField, payoutDateField, gameNameField;
  std::vector<std::string> accountFields;  // the first one present is the account
  // Amount text -> the catalog items one of which must have been bought for it. An amount not
  // listed is recorded as a request without a purchase.
  std::map<std::string, std::vector<std::string>> items;
};

struct PayoutReviewConfig {
  // More coins credited within any hour than play can earn flags the player.
  int64_t maxCoinsEarnedPerHour = 6000;
};

struct PayoutConfig {
  std::vector<PayoutMethodConfig> methods;
  PayoutReviewConfig review;
  const PayoutMethodConfig* Find(const std::string& method) const;
};

struct CurrencyLimit {
  std::optional<int32_t> maxAdd;          // largest amount one AddCurrency may add
  std::optional<int32_t> maxAddsPerMinute; // adds of this currency per player per minute
};

// Throws std::runtime_error naming the bad entry.
PayoutConfig ParsePayoutConfig(const nlohmann::json& titleDocument);
std::map<std::string, CurrencyLimit> ParseCurrencyLimits(const nlohmann::json& titleDocument);

}  // namespace hilo::server
