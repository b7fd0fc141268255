#include "server/ledger.h"

namespace hilo::server::ledger {

const char* AccountsSchema() {
  return R"SQL(
    CREATE TABLE IF NOT EXISTS layout(
      name TEXT PRIMARY KEY, value INTEGER NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS players(
      player_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, created_ms INTEGER NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS devices(
      device_id TEXT PRIMARY KEY, player_id TEXT NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS emails(
      email TEXT PRIMARY KEY, player_id TEXT NOT NULL, password_hash TEXT NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS payouts(
      payout_id INTEGER PRIMARY KEY, method TEXT NOT NULL, full_name TEXT NOT NULL,
      account TEXT NOT NULL, amount TEXT NOT NULL, player_id TEXT NOT NULL,
      country TEXT NOT NULL, payout_date TEXT NOT NULL, game_name TEXT NOT NULL,
      fields TEXT NOT NULL, remote_addr TEXT NOT NULL, time_ms INTEGER NOT NULL
    );
    -- Payout posts the receiver refused (server/payout_records.h).
    CREATE TABLE IF NOT EXISTS payout_refusals(
      refusal_id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, method TEXT NOT NULL, reason TEXT NOT NULL,
      session_player TEXT NOT NULL, posted_player TEXT NOT NULL, fields TEXT NOT NULL, remote_addr TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS idempotency(
      player_id TEXT NOT NULL, key TEXT NOT NULL, request_hash TEXT NOT NULL,
      status INTEGER NOT NULL, reply TEXT NOT NULL, time_ms INTEGER NOT NULL,
      PRIMARY KEY(player_id, key)
    );
    CREATE INDEX IF NOT EXISTS idempotency_by_time ON idempotency(time_ms);
  )SQL";
}

const char* SessionsSchema() {
  return R"SQL(
    CREATE TABLE IF NOT EXISTS sessions(
      ticket_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL, created_ms INTEGER NOT NULL,
      expires_ms INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS sessions_by_player ON sessions(player_id, created_ms);
    CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires_ms);
  )SQL";
}

const char* ShardSchema() {
  return R"SQL(
    CREATE TABLE IF NOT EXISTS balances(
      player_id TEXT NOT NULL, code TEXT NOT NULL, amount INTEGER NOT NULL,
      PRIMARY KEY(player_id, code)
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS ledger(
      entry_id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, code TEXT NOT NULL,
      delta INTEGER NOT NULL, balance_after INTEGER NOT NULL, operation TEXT NOT NULL,
      time_ms INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS purchases(
      purchase_id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, item_id TEXT NOT NULL,
      price INTEGER NOT NULL, price_list TEXT NOT NULL, currency_code TEXT NOT NULL,
      time_ms INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS purchases_by_player ON purchases(player_id, purchase_id);
    CREATE TABLE IF NOT EXISTS idempotency(
      player_id TEXT NOT NULL, key TEXT NOT NULL, request_hash TEXT NOT NULL,
      status INTEGER NOT NULL, reply TEXT NOT NULL, time_ms INTEGER NOT NULL,
      PRIMARY KEY(player_id, key)
    );
    CREATE INDEX IF NOT EXISTS idempotency_by_time ON idempotency(time_ms);
    -- Payout requests live beside the purchase each one is tied to (one per purchase), so that
    -- claiming a purchase and giving its coins back are single transactions (server/payout_records.h).
    CREATE TABLE IF NOT EXISTS payout_requests(
      request_id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, method TEXT NOT NULL, amount TEXT NOT NULL,
      full_name TEXT NOT NULL, account TEXT NOT NULL, account_key TEXT NOT NULL, country TEXT NOT NULL,
      payout_date TEXT NOT NULL, game_name TEXT NOT NULL, fields TEXT NOT NULL, remote_addr TEXT NOT NULL,
      time_ms INTEGER NOT NULL, purchase_id INTEGER UNIQUE, state TEXT NOT NULL, state_ms INTEGER NOT NULL,
      note TEXT NOT NULL DEFAULT ''
    );
    -- What the game's cheat guard reported of the player (a rooted phone, a clock set or sped up),
    -- for the payout review's tamper flag.
    CREATE TABLE IF NOT EXISTS tamper_reports(
      report_id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, kind TEXT NOT NULL, detail TEXT NOT NULL,
      time_ms INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS tamper_reports_by_player ON tamper_reports(player_id, report_id);
  )SQL";
}

std::optional<size_t> ShardCount(Db& db) {
  auto s = db.Prepare("SELECT value FROM layout WHERE name = 'shards'");
  if (!s->Step() || s->Int(0) < 1) return std::nullopt;
  return static_cast<size_t>(s->Int(0));
}

void RecordShardCount(Db& db, size_t shards) {
  auto s = db.Prepare("INSERT OR IGNORE INTO layout(name, value) VALUES('shards', ?1)");
  s->Bind(1, static_cast<int64_t>(shards)).Run();
}

bool PlayerExists(Db& db, std::string_view playerId) {
  auto s = db.Prepare("SELECT 1 FROM players WHERE player_id = ?1");
  s->Bind(1, playerId);
  return s->Step();
}

void AddPlayer(Db& db, std::string_view playerId, std::string_view displayName, int64_t nowMs) {
  auto s = db.Prepare("INSERT INTO players(player_id, display_name, created_ms) VALUES(?1, ?2, ?3)");
  s->Bind(1, playerId).Bind(2, displayName).Bind(3, nowMs).Run();
}

std::optional<std::string> DevicePlayer(Db& db, std::string_view deviceId) {
  auto s = db.Prepare("SELECT player_id FROM devices WHERE device_id = ?1");
  s->Bind(1, deviceId);
  if (!s->Step()) return std::nullopt;
  return s->Text(0);
}

void AddDevice(Db& db, std::string_view deviceId, std::string_view playerId) {
  auto s = db.Prepare("INSERT INTO devices(device_id, player_id) VALUES(?1, ?2)");
  s->Bind(1, deviceId).Bind(2, playerId).Run();
}

std::optional<EmailAccount> FindEmail(Db& db, std::string_view email) {
  auto s = db.Prepare("SELECT player_id, password_hash FROM emails WHERE email = ?1");
  s->Bind(1, email);
  if (!s->Step()) return std::nullopt;
  return EmailAccount{s->Text(0), s->Text(1)};
}

void AddEmail(Db& db, std::string_view email, std::string_view playerId, std::string_view passwordHash) {
  auto s = db.Prepare("INSERT INTO emails(email, player_id, password_hash) VALUES(?1, ?2, ?3)");
  s->Bind(1, email).Bind(2, playerId).Bind(3, passwordHash).Run();
}

Profile PlayerProfile(Db& db, std::string_view playerId) {
  Profile p;
  {
    auto s = db.Prepare("SELECT display_name, created_ms FROM players WHERE player_id = ?1");
    s->Bind(1, playerId);
    if (s->Step()) {
      p.displayName = s->Text(0);
      p.createdMs = s->Int(1);
    }
  }
  auto s = db.Prepare("SELECT email FROM emails WHERE player_id = ?1");
  s->Bind(1, playerId);
  if (s->Step()) p.email = s->Text(0);
  return p;
}

void AddPayout(Db& db, const PayoutRecord& p) {
  auto s = db.Prepare(
      "INSERT INTO payouts(method, full_name, account, amount, player_id, country, payout_date, game_name, fields, "
      "remote_addr, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  s->Bind(1, p.method)
      .Bind(2, p.fullName)
      .Bind(3, p.account)
      .Bind(4, p.amount)
      .Bind(5, p.playerId)
      .Bind(6, p.country)
      .Bind(7, p.payoutDate)
      .Bind(8, p.gameName)
      .Bind(9, p.fields)
      .Bind(10, p.remoteAddr)
      .Bind(11, p.timeMs)
      .Run();
}

std::optional<int64_t> Balance(Db& db, std::string_view playerId, std::string_view code) {
  auto s = db.Prepare("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2");
  s->Bind(1, playerId).Bind(2, code);
  if (!s->Step()) return std::nullopt;
  return s->Int(0);
}

std::map<std::string, int64_t> Balances(Db& db, std::string_view playerId) {
  std::map<std::string, int64_t> out;
  auto s = db.Prepare("SELECT code, amount FROM balances WHERE player_id = ?1");
  s->Bind(1, playerId);
  while (s->Step()) out[s->Text(0)] = s->Int(1);
  return out;
}

void AddBalance(Db& db, std::string_view playerId, std::string_view code, int64_t amount) {
  auto s = db.Prepare("INSERT INTO balances(player_id, code, amount) VALUES(?1, ?2, ?3)");
  s->Bind(1, playerId).Bind(2, code).Bind(3, amount).Run();
}

void SetBalance(Db& db, std::string_view playerId, std::string_view code, int64_t amount) {
  auto s = db.Prepare("UPDATE balances SET amount = ?3 WHERE player_id = ?1 AND code = ?2");
  s->Bind(1, playerId).Bind(2, code).Bind(3, amount).Run();
}

std::optional<int64_t> ChangeWithin(Db& db, std::string_view playerId, std::string_view code, int64_t delta,
                                    int64_t floor) {
  // The common case in one statement: the range checks ride along in the WHERE clause.
  auto s = db.Prepare(
      "UPDATE balances SET amount = amount + ?3 WHERE player_id = ?1 AND code = ?2 "
      "AND amount + ?3 BETWEEN ?4 AND 2147483647 RETURNING amount");
  s->Bind(1, playerId).Bind(2, code).Bind(3, delta).Bind(4, floor);
  if (!s->Step()) return std::nullopt;
  return s->Int(0);
}

void AppendEntry(Db& db, std::string_view playerId, std::string_view code, int64_t delta, int64_t balanceAfter,
                 std::string_view operation, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO ledger(player_id, code, delta, balance_after, operation, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, playerId).Bind(2, code).Bind(3, delta).Bind(4, balanceAfter).Bind(5, operation).Bind(6, nowMs).Run();
}

void AddPurchase(Db& db, std::string_view playerId, std::string_view itemId, int64_t price, std::string_view priceList,
                 std::string_view currencyCode, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO purchases(player_id, item_id, price, price_list, currency_code, time_ms) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, playerId).Bind(2, itemId).Bind(3, price).Bind(4, priceList).Bind(5, currencyCode).Bind(6, nowMs).Run();
}

void AddSession(Db& db, std::string_view ticketHash, std::string_view playerId, int64_t createdMs, int64_t expiresMs) {
  auto s = db.Prepare("INSERT INTO sessions(ticket_hash, player_id, created_ms, expires_ms) VALUES(?1, ?2, ?3, ?4)");
  s->Bind(1, ticketHash).Bind(2, playerId).Bind(3, createdMs).Bind(4, expiresMs).Run();
}

std::vector<std::string> DropOldestSessions(Db& db, std::string_view playerId, size_t keep) {
  std::vector<std::string> dropped;
  {
    auto s = db.Prepare(
        "SELECT ticket_hash FROM sessions WHERE player_id = ?1 ORDER BY created_ms DESC, rowid DESC LIMIT -1 OFFSET ?2");
    s->Bind(1, playerId).Bind(2, static_cast<int64_t>(keep));
    while (s->Step()) dropped.push_back(s->Text(0));
  }
  for (const auto& hash : dropped) {
    auto d = db.Prepare("DELETE FROM sessions WHERE ticket_hash = ?1");
    d->Bind(1, hash).Run();
  }
  return dropped;
}

std::optional<SessionRow> FindSession(Db& db, std::string_view ticketHash) {
  auto s = db.Prepare("SELECT player_id, expires_ms FROM sessions WHERE ticket_hash = ?1");
  s->Bind(1, ticketHash);
  if (!s->Step()) return std::nullopt;
  return SessionRow{s->Text(0), s->Int(1)};
}

void PurgeSessions(Db& db, int64_t nowMs, int64_t limit) {
  auto s = db.Prepare(
      "DELETE FROM sessions WHERE rowid IN (SELECT rowid FROM sessions WHERE expires_ms <= ?1 LIMIT ?2)");
  s->Bind(1, nowMs).Bind(2, limit).Run();
}

std::optional<StoredReply> FindReply(Db& db, std::string_view scope, std::string_view key) {
  auto s = db.Prepare("SELECT request_hash, status, reply FROM idempotency WHERE player_id = ?1 AND key = ?2");
  s->Bind(1, scope).Bind(2, key);
  if (!s->Step()) return std::nullopt;
  return StoredReply{s->Text(0), static_cast<int>(s->Int(1)), s->Text(2)};
}

void AddReply(Db& db, std::string_view scope, std::string_view key, std::string_view requestHash, int status,
              std::string_view reply, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO idempotency(player_id, key, request_hash, status, reply, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, scope).Bind(2, key).Bind(3, requestHash).Bind(4, status).Bind(5, reply).Bind(6, nowMs).Run();
}

void PurgeReplies(Db& db, int64_t beforeMs, int64_t limit) {
  auto s = db.Prepare(
      "DELETE FROM idempotency WHERE rowid IN (SELECT rowid FROM idempotency WHERE time_ms < ?1 LIMIT ?2)");
  s->Bind(1, beforeMs).Bind(2, limit).Run();
}

}  // namespace hilo::server::ledger
