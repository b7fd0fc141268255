#pragma once
// The title's configuration: identifier, currencies with starting balances, catalog and limits.
// Read from a JSON file so an operator can change prices without a rebuild.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/payout_config.h"
#include "wallet/title_document.h"

namespace hilo::server {

// The currencies and the catalog: the backend contract's part of the document (wallet/title_document.h).
using CurrencyConfig = title::Currency;
using CatalogPrice = title::Price;
using CatalogItem = title::Item;

struct TitleLimits {
  bool allowNegativeBalances = true;
  size_t maxBodyBytes = 16 * 1024;
  size_t maxStringLength = 256;
  size_t minPasswordLength = 6;
  size_t maxPasswordLength = 128;
  int64_t sessionHours = 24;  // a session ticket's lifetime
  size_t maxSessionsPerPlayer = 16;  // the oldest go first
  int64_t idempotencyHours = 48;     // how long a call's answer is kept for its retries
  // Sign-ins per remote address: a burst, then this many a second.
  double signInBurstPerAddress = 600;
  double signInsPerSecondPerAddress = 20;
  // Failed e-mail sign-ins per account: a burst, then one per this many seconds.
  double failedSignInBurstPerAccount = 10;
  double secondsPerFailedSignInPerAccount = 30;
};

struct PasswordHashing {
  // libsodium Argon2id limits; the interactive pair costs ~64 MiB and tens of milliseconds.
  unsigned long long opsLimit = 2;
  size_t memLimitBytes = 64u * 1024 * 1024;
  unsigned maxConcurrent = 4;
  unsigned maxQueued = 16;  // waiting beyond those running; more answer ServiceUnavailable
};

// The title id, currencies and catalog (with FindCurrency, FindItem) from the contract's reader.
struct TitleConfig : title::Document {
  TitleLimits limits;
  PasswordHashing passwordHashing;
  PayoutConfig payouts;                                 // form receivers, payout items, review
  std::map<std::string, CurrencyLimit> currencyLimits;  // by currency code
};

// Throws std::runtime_error with a readable reason when the file is missing or malformed.
TitleConfig LoadTitleConfig(const std::string& path);
TitleConfig ParseTitleConfig(const std::string& jsonText);

}  // namespace hilo::server
