#pragma once
// The statements of the payout receiver and the operator's review. Requests sit in the player's
// shard beside the purchases they are tied to; refused posts in the accounts file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/db.h"

namespace hilo::server::payouts {

struct PurchaseRow {
  int64_t purchaseId = 0;
  std::string itemId, priceList, currencyCode;
  int64_t price = 0, timeMs = 0;
};

struct RequestRow {
  int64_t requestId = 0;
  std::string playerId, method, amount, fullName, account, accountKey, country, payoutDate, gameName;
  std::string fields;  // every posted field in order, as a JSON list of [name, value]
  std::string remoteAddr;
  int64_t timeMs = 0;
  std::optional<int64_t> purchaseId;
  std::string state;  // "requested", "approved", "rejected", "sent"
  int64_t stateMs = 0;
  std::string note;
};

struct RefusalRow {
  int64_t refusalId = 0, timeMs = 0;
  std::string method, reason, sessionPlayer, postedPlayer, fields, remoteAddr;
};

struct TamperRow {
  int64_t reportId = 0, timeMs = 0;
  std::string kind, detail;
};

// ---- player shard ----
std::vector<PurchaseRow> PurchasesOf(Db& db, std::string_view playerId);
// By the player as well: a distributed engine then reads one node.
std::optional<PurchaseRow> Purchase(Db& db, std::string_view playerId, int64_t purchaseId);
bool PurchaseClaimed(Db& db, std::string_view playerId, int64_t purchaseId);
int64_t AddRequest(Db& db, const RequestRow& r);
std::vector<RequestRow> Requests(Db& db);
std::optional<RequestRow> Request(Db& db, int64_t requestId);
// Moves a request from `from` to `to`, `note` replacing its note; false when it is not in `from`.
bool MoveRequest(Db& db, std::string_view playerId, int64_t requestId, std::string_view from, std::string_view to,
                 int64_t nowMs, std::string_view note);
// Gives a rejected request's purchase price back to the player, with its ledger entry; false
// (nothing changed) when the balance would leave 32 bits.
bool GiveBackPurchase(Db& db, std::string_view playerId, const PurchaseRow& purchase, int64_t nowMs);
// The player's balances below zero, by code.
std::vector<std::pair<std::string, int64_t>> NegativeBalances(Db& db, std::string_view playerId);
// Times and sizes of the coins credited by AddCurrency, oldest first.
std::vector<std::pair<int64_t, int64_t>> CoinCredits(Db& db, std::string_view playerId);
// Its statement (?1: the player), whose plan must use the ledger's per-player index.
extern const char* const kCoinCreditsSql;

// The cheat guard's reports of a player, oldest first.
void AddTamperReport(Db& db, std::string_view playerId, std::string_view kind, std::string_view detail, int64_t nowMs);
std::vector<TamperRow> TamperReports(Db& db, std::string_view playerId);

// ---- accounts file ----
void AddRefusal(Db& db, const RefusalRow& r);
std::vector<RefusalRow> Refusals(Db& db);

}  // namespace hilo::server::payouts
