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
  // Failed e-mail sign-ins on one account from one address: a burst, then one per this many
  // seconds. Per address, not per account alone: another address with the right password is
  // never kept out by someone else's guesses.
  double failedSignInBurstPerAccount = 10;
  double secondsPerFailedSignInPerAccount = 30;
  // Failed e-mail sign-ins from one address on any accounts: a burst, then one per this many
  // seconds.
  double failedSignInBurstPerAddress = 20;
  double secondsPerFailedSignInPerAddress = 6;
};

struct PasswordHashing {
  // libsodium Argon2id limits; the interactive pair costs ~64 MiB and tens of milliseconds.
  unsigned long long opsLimit = 2;
  size_t memLimitBytes = 64u * 1024 * 1024;
  unsigned maxConcurrent = 4;
  unsigned maxQueued = 16;  // waiting beyond those running; more answer ServiceUnavailable
  // Waiting from one client address; more answer ServiceUnavailable. The waiting are served an
  // address at a time in turn, so one address's flood delays another's sign-in by a hash or so.
  unsigned maxQueuedPerAddress = 4;
  // Hashed at once for one address (at most maxConcurrent): the rest of the threads stay free for
  // the others, so a flood's hashes never make another's wait for a thread, only share the cores.
  unsigned maxConcurrentPerAddress = 2;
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
