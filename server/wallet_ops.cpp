#include "server/wallet_ops.h"

#include <limits>
#include <stdexcept>

#include "server/ledger.h"

namespace hilo::server {
namespace {
ApiError TooManyAdds(const std::string& code) {
  return ApiError{ErrorCode::RateLimitExceeded, "too many " + code + " adds this minute"};
}
}  // namespace
}  // namespace hilo::server

namespace hilo::server {

BalanceMap TitleBalances(Db& db, const TitleConfig& config, const std::string& playerId) {
  BalanceMap out;
  for (const auto& [code, amount] : ledger::Balances(db, playerId))
    if (config.FindCurrency(code)) out[code] = static_cast<int32_t>(amount);
  for (const auto& c : config.currencies) out.emplace(c.code, c.startingBalance);
  return out;
}

void CreateMissingBalances(Db& db, const TitleConfig& config, const std::string& playerId, int64_t nowMs) {
  for (const auto& c : config.currencies) {
    if (ledger::Balance(db, playerId, c.code)) continue;
    ledger::AddBalance(db, playerId, c.code, c.startingBalance);
    ledger::AppendEntry(db, playerId, c.code, c.startingBalance, c.startingBalance, "Create", nowMs);
  }
}

void WalletOps::ModifyCurrency(const std::string& playerId, const ModifyCurrencyRequest& r, bool add,
                               const IdempotencyKey* key, ReplyTo& done) {
  const auto& config = context_.config;
  if (r.amount < 0) throw ApiError{ErrorCode::InvalidAmount, "amount must not be negative"};
  if (!config.FindCurrency(r.currencyCode)) throw ApiError{ErrorCode::CurrencyNotFound, "unknown currency"};
  Store& shard = context_.storage.ForPlayer(playerId);
  int64_t now = context_.NowMs();
  const int64_t delta = add ? r.amount : -static_cast<int64_t>(r.amount);
  const int64_t floor =
      (add || config.limits.allowNegativeBalances) ? std::numeric_limits<int32_t>::min() : 0;
  // A limit on adds a minute protects money, so where several instances share the database it is
  // counted there, from the ledger, under the player's lock: every instance sees every grant.
  // One instance alone (the embedded engine) counts in memory.
  const std::optional<int64_t> perMinute = add ? limiter_.AddsPerMinute(r.currencyCode) : std::nullopt;
  const bool shared = !shard.WritesInBackground();
  if (add) {
    if (auto refused = limiter_.CheckSize(r.currencyCode, r.amount)) throw *refused;
    if (!shared) {
      // A retry must not count against a per-minute limit again, so where one applies the stored
      // answer is looked up first. Otherwise the change finds it itself, in one read fewer.
      if (limiter_.CountsAdds(r.currencyCode) && AnswerFromPriorReply(shard, playerId, key, done)) return;
      if (auto refused = limiter_.Admit(playerId, r.currencyCode, r.amount, now)) throw *refused;
    }
  }
  const char* operation = add ? "AddCurrency" : "SubtractCurrency";
  if (shared && ChangeInOneTrip(shard, playerId, r, delta, floor, operation, perMinute, key, done)) return;
  // The general unit, under the player's lock (the statement above took its own).
  Store& general = context_.storage.ForPlayer(playerId);
  std::function<WorkResult(Db&)> admit;
  if (shared && perMinute)
    admit = [playerId, code = r.currencyCode, now, limit = *perMinute](Db& db) -> WorkResult {
      if (ledger::AddsSince(db, playerId, code, now - 60'000) < limit) return std::nullopt;
      return TooManyAdds(code);
    };

  // The change runs after this returns: it keeps copies of what it reads.
  KeyedWriteThen(context_, general, playerId, key, [&config, playerId, r, add, now, delta, floor](Db& db) -> ApiReply {
    int64_t balance = 0;
    if (auto changed = ledger::ChangeWithin(db, playerId, r.currencyCode, delta, floor)) {
      balance = *changed;
    } else {
      // Refused or no row yet: find out which.
      auto current = ledger::Balance(db, playerId, r.currencyCode);
      if (!current) {
        CreateMissingBalances(db, config, playerId, now);
        current = ledger::Balance(db, playerId, r.currencyCode);
        if (!current) throw std::runtime_error("balance missing after creation");
      }
      int64_t next = *current + delta;
      if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min())
        return ErrorReply(ApiError{ErrorCode::BalanceOutOfRange, "balance would leave the 32-bit range"});
      if (next < floor) return ErrorReply(ApiError{ErrorCode::InsufficientFunds, "balance too low"});
      ledger::SetBalance(db, playerId, r.currencyCode, next);
      balance = next;
    }
    ledger::AppendEntry(db, playerId, r.currencyCode, delta, balance, add ? "AddCurrency" : "SubtractCurrency", now);
    // Only ever sent (or stored) as text: written out here, without a JSON document.
    return ApiReply{200, nullptr, wire::EncodeText(ModifyCurrencyResult{r.currencyCode, static_cast<int32_t>(balance),
                                                                        static_cast<int32_t>(delta)})};
  }, std::move(done), std::move(admit));
}

bool WalletOps::ChangeInOneTrip(Store& shard, const std::string& playerId, const ModifyCurrencyRequest& r,
                                int64_t delta, int64_t floor, const char* operation, std::optional<int64_t> perMinute,
                                const IdempotencyKey* key, ReplyTo& done) {
  // The answer's text around the new balance, which only the database knows: a balance no
  // change can reach marks where it goes.
  constexpr int32_t kMark = std::numeric_limits<int32_t>::min();
  const std::string whole =
      wire::EncodeText(ModifyCurrencyResult{r.currencyCode, kMark, static_cast<int32_t>(delta)});
  const size_t at = whole.find(std::to_string(kMark));
  if (at == std::string::npos) return false;
  const std::string head = whole.substr(0, at), tail = whole.substr(at + std::to_string(kMark).size());
  ledger::OneTripChange c;
  c.playerId = playerId;
  c.code = r.currencyCode;
  c.delta = delta;
  c.floor = floor;
  c.operation = operation;
  c.nowMs = context_.NowMs();
  if (key) {
    c.key = key->key;
    c.requestHash = key->requestHash;
  }
  c.replyHead = head;
  c.replyTail = tail;
  c.addsPerMinute = perMinute;
  ledger::OneTripOutcome out;
  ThrowIf(shard.WriteOneStatement([&](Db& db) -> WorkResult {
    out = ledger::ChangeInOneTrip(db, c);
    return std::nullopt;
  }));
  if (out.kind != ledger::OneTripOutcome::Other) SweepRepliesNow(context_, shard, key);
  switch (out.kind) {
    case ledger::OneTripOutcome::Changed:
      done(ApiReply{200, nullptr, head + std::to_string(out.balance) + tail});
      return true;
    case ledger::OneTripOutcome::Prior:
      if (out.prior.requestHash != key->requestHash)
        throw ApiError{ErrorCode::IdempotencyKeyReused, "this key was used for another request"};
      done(ApiReply{out.prior.status, nlohmann::json::parse(out.prior.body), out.prior.body});
      return true;
    case ledger::OneTripOutcome::Limited:
      throw TooManyAdds(r.currencyCode);
    case ledger::OneTripOutcome::Other:
      break;
  }
  return false;
}

void WalletOps::GetInventory(const std::string& playerId, ReplyTo& done) {
  // Answered once what the read saw is durable (Store::ReadThen), maybe on a store's thread.
  context_.storage.ForPlayer(playerId).ReadThen(
      [&config = context_.config, &playerId](Db& db) { return TitleBalances(db, config, playerId); },
      [done](BalanceMap balances) { done(ApiReply{200, wire::Encode(InventoryResult{std::move(balances)})}); },
      [done](const ApiError& error) { done(ErrorReply(error)); });
}

ServerTimeResult WalletOps::GetServerTime() { return ServerTimeResult{context_.clock()}; }

}  // namespace hilo::server
