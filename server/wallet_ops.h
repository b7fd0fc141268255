#pragma once
// The currency operations: add, subtract, the balance map and the server clock.
#include <map>
#include <optional>
#include <string>

#include "server/context.h"
#include "server/currency_limits.h"
#include "wallet/backend.h"

namespace hilo::server {

// The title's balances of a player: stored codes the title still has, and every code the title
// gained since the player's last sign-in at its starting balance.
BalanceMap TitleBalances(Db& db, const TitleConfig& config, const std::string& playerId);
// Inserts the starting balance (with its ledger entry) of every code the player lacks.
void CreateMissingBalances(Db& db, const TitleConfig& config, const std::string& playerId, int64_t nowMs);

class WalletOps {
 public:
  explicit WalletOps(const ServiceContext& context) : context_(context), limiter_(context.config.currencyLimits) {}
  // Answers through `done` with the new balance or the refusal, once the change is committed; a
  // request refused before any change is thrown (ApiError), and `done` is then left as it was.
  // With a key, a retry gets the first answer.
  void ModifyCurrency(const std::string& playerId, const ModifyCurrencyRequest& r, bool add,
                      const IdempotencyKey* key, ReplyTo& done);
  // Answers through `done` with the player's balances, once they are on the disk.
  void GetInventory(const std::string& playerId, ReplyTo& done);
  ServerTimeResult GetServerTime();

 private:
  // PostgreSQL: the change as one statement when it is a plain one (the balance exists and the
  // change stays in range); false when the general unit must run instead (nothing was written).
  bool ChangeInOneTrip(Store& shard, const std::string& playerId, const ModifyCurrencyRequest& r, int64_t delta,
                       int64_t floor, const char* operation, std::optional<int64_t> perMinute,
                       const IdempotencyKey* key, ReplyTo& done);

  const ServiceContext& context_;
  AddLimiter limiter_;  // the title's per-currency limits on adds
};

}  // namespace hilo::server
