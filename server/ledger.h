#pragma once
// Every statement the server runs against its files, in one place. The functions run inside a
// Store's Read or Write (server/store.h) on the connection given; they bind every value as a
// parameter. The accounts file holds players, device and e-mail sign-ins and payout forms; a
// player shard holds that player's balances, ledger entries and purchases.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/db.h"

namespace hilo::server::ledger {

// Table definitions, created when missing.
const char* AccountsSchema();
const char* ShardSchema();
const char* SessionsSchema();
// Every table of the three above on PostgreSQL, in its dialect, keyed for sharding by player.
const char* PostgresSchema();

// ---- accounts file ----
std::optional<size_t> ShardCount(Db& db);
void RecordShardCount(Db& db, size_t shards);  // keeps a count already recorded

bool PlayerExists(Db& db, std::string_view playerId);
void AddPlayer(Db& db, std::string_view playerId, std::string_view displayName, int64_t nowMs);
std::optional<std::string> DevicePlayer(Db& db, std::string_view deviceId);
void AddDevice(Db& db, std::string_view deviceId, std::string_view playerId);

struct EmailAccount {
  std::string playerId;
  std::string passwordHash;
};
std::optional<EmailAccount> FindEmail(Db& db, std::string_view email);
void AddEmail(Db& db, std::string_view email, std::string_view playerId, std::string_view passwordHash);

struct Profile {
  std::string displayName;
  int64_t createdMs = 0;
  std::optional<std::string> email;
};
// An unknown player reads as an empty profile.
Profile PlayerProfile(Db& db, std::string_view playerId);

struct PayoutRecord {
  std::string method, fullName, account, amount, playerId, country, payoutDate, gameName, fields, remoteAddr;
  int64_t timeMs = 0;
};
void AddPayout(Db& db, const PayoutRecord& p);

// ---- sessions file ----
// Sessions live in a file, so a restart or another instance keeps them. Only a hash of each
// ticket is stored.
void AddSession(Db& db, std::string_view ticketHash, std::string_view playerId, int64_t createdMs, int64_t expiresMs);
// Deletes all but the player's `keep` newest sessions (by creation, then by insertion order: the
// rowid, which PostgreSQL's table carries as its row_id column); answers the hashes deleted.
std::vector<std::string> DropOldestSessions(Db& db, std::string_view playerId, size_t keep);
struct SessionRow {
  std::string playerId;
  int64_t expiresMs = 0;
};
// `playerId`: the player the ticket names, when it names one ("" for tickets made before they
// did): the lookup then reads that player's rows only.
std::optional<SessionRow> FindSession(Db& db, std::string_view ticketHash, std::string_view playerId);
// Sweeps (deleting by key, at most `limit` rows): each in a transaction of its own, never inside
// a player's change.
void PurgeSessions(Db& db, int64_t nowMs, int64_t limit);

// ---- answers kept for retries (both kinds of file; `scope` is the player, "" before one exists) ----
struct StoredReply {
  std::string requestHash;
  int status = 0;
  std::string body;
};
std::optional<StoredReply> FindReply(Db& db, std::string_view scope, std::string_view key);
void AddReply(Db& db, std::string_view scope, std::string_view key, std::string_view requestHash, int status,
              std::string_view reply, int64_t nowMs);
void PurgeReplies(Db& db, int64_t beforeMs, int64_t limit);

// ---- player shard ----
std::optional<int64_t> Balance(Db& db, std::string_view playerId, std::string_view code);
// Every stored balance of the player, by code.
std::map<std::string, int64_t> Balances(Db& db, std::string_view playerId);
void AddBalance(Db& db, std::string_view playerId, std::string_view code, int64_t amount);
void SetBalance(Db& db, std::string_view playerId, std::string_view code, int64_t amount);
// Adds `delta` when the result stays within [floor, INT32_MAX]; the new balance, or nothing when
// the row is missing or the change is refused.
std::optional<int64_t> ChangeWithin(Db& db, std::string_view playerId, std::string_view code, int64_t delta,
                                    int64_t floor);
void AppendEntry(Db& db, std::string_view playerId, std::string_view code, int64_t delta, int64_t balanceAfter,
                 std::string_view operation, int64_t nowMs);
// PostgreSQL only: takes a payout post's token from the address's bucket (`burst` at once, then
// `perHour`), shared by every instance; false when the bucket is empty. The sweep deletes buckets
// untouched since `beforeMs` (full again by then).
bool TakePostToken(Db& db, std::string_view address, int64_t burst, int64_t perHour, int64_t nowMs);
void PurgePostBuckets(Db& db, int64_t beforeMs, int64_t limit);

// How many AddCurrency grants of `code` the player's ledger holds after `sinceMs`.
int64_t AddsSince(Db& db, std::string_view playerId, std::string_view code, int64_t sinceMs);

// PostgreSQL only: a keyed change of one balance as one statement (hilo_change_balance in
// PostgresSchema), run outside any transaction of ours; the answer stored under the key is
// replyHead, the new balance, replyTail.
struct OneTripChange {
  std::string_view playerId, code;
  int64_t delta = 0, floor = 0;
  std::string_view operation;
  int64_t nowMs = 0;
  std::optional<std::string_view> key;
  std::string_view requestHash, replyHead, replyTail;
  std::optional<int64_t> addsPerMinute;
};
struct OneTripOutcome {
  enum Kind { Changed, Prior, Limited, Other } kind = Other;
  int64_t balance = 0;  // Changed
  StoredReply prior;    // Prior
};
OneTripOutcome ChangeInOneTrip(Db& db, const OneTripChange& change);

void AddPurchase(Db& db, std::string_view playerId, std::string_view itemId, int64_t price, std::string_view priceList,
                 std::string_view currencyCode, int64_t nowMs);

}  // namespace hilo::server::ledger
