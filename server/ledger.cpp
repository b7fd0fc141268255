/*
 * Holds the SQL of accounts, sessions, balances and stored answers: schema scripts for SQLite and
 * PostgreSQL, and small functions that run prepared statements on the Db they are given. None of
 * them begins or commits a transaction, so steps that must take effect together need one from the
 * caller. A keyed balance change goes FindReply, AddsSince for a limited grant, ChangeWithin,
 * AppendEntry, AddReply; ChangeInOneTrip runs the same order inside a function stored in
 * PostgreSQL. Lookups report a missing row as nullopt or false, and the plain inserts rely on
 * primary keys to refuse duplicates.
 */
#include "server/ledger.h"

namespace hilo::server::ledger {

// Each statement is IF NOT EXISTS, so the script can run on every open. That also means a column
// added here reaches new files only: a table that exists is left as it is. WITHOUT ROWID keeps a
// row inside its primary key's tree, so a lookup by key is one search. The INTEGER PRIMARY KEY of
// the payout tables is SQLite's own row id, filled in when an insert leaves it out.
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

// This table must keep its implicit rowid: DropOldestSessions uses it to order sessions made in
// the same millisecond. sessions_by_player serves that query, and sessions_by_expiry lets
// PurgeSessions find expired rows without a scan.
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

// Row ids here count up within one database, so they are unique only there. The idempotency table
// is repeated from the accounts schema so that an answer can be stored in the same transaction as
// the balance change it reports. SQLite uses the partial index ledger_adds only for a query that
// spells out operation = 'AddCurrency', as AddsSince does. The UNIQUE purchase_id still admits
// many NULLs, for requests tied to no purchase.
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
    -- A player's grants by time: the per-minute limit and the payout review's coin velocity.
    CREATE INDEX IF NOT EXISTS ledger_adds ON ledger(player_id, code, time_ms) WHERE operation = 'AddCurrency';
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

// In hilo_change_balance the order matters. The advisory lock lasts until the transaction ends, so
// two changes of one player cannot pass the checks together. The stored answer is looked up before
// the limit, so a repeated grant gets its first answer even when the minute is full. The update
// carries its own range check: balance 50, delta -80, floor 0 gives -30, no row matches, and the
// outcome is 'other'. CREATE OR REPLACE renews the body on each run, but PostgreSQL refuses it
// when the OUT columns change; the old function must be dropped first.
const char* PostgresSchema() {
  // One database holds every table. Each key of a per-player table leads with player_id, so a
  // distributed engine shards them by player and a player's change stays on one node; the row
  // ids that SQLite keys by are identity columns after it (docs/scaling.md). A database made by
  // an older server keeps its keys; only sessions need a column more.
  return R"SQL(
    CREATE TABLE IF NOT EXISTS layout(name TEXT PRIMARY KEY, value BIGINT NOT NULL);
    CREATE TABLE IF NOT EXISTS players(
      player_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, created_ms BIGINT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS devices(device_id TEXT PRIMARY KEY, player_id TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS emails(email TEXT PRIMARY KEY, player_id TEXT NOT NULL, password_hash TEXT NOT NULL);
    CREATE INDEX IF NOT EXISTS emails_by_player ON emails(player_id);
    CREATE TABLE IF NOT EXISTS payouts(
      payout_id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, method TEXT NOT NULL, full_name TEXT NOT NULL,
      account TEXT NOT NULL, amount TEXT NOT NULL, player_id TEXT NOT NULL,
      country TEXT NOT NULL, payout_date TEXT NOT NULL, game_name TEXT NOT NULL,
      fields TEXT NOT NULL, remote_addr TEXT NOT NULL, time_ms BIGINT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS payout_refusals(
      refusal_id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, time_ms BIGINT NOT NULL, method TEXT NOT NULL,
      reason TEXT NOT NULL, session_player TEXT NOT NULL, posted_player TEXT NOT NULL, fields TEXT NOT NULL,
      remote_addr TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS idempotency(
      player_id TEXT NOT NULL, key TEXT NOT NULL, request_hash TEXT NOT NULL,
      status BIGINT NOT NULL, reply TEXT NOT NULL, time_ms BIGINT NOT NULL,
      PRIMARY KEY(player_id, key)
    );
    CREATE INDEX IF NOT EXISTS idempotency_by_time ON idempotency(time_ms);
    CREATE TABLE IF NOT EXISTS sessions(
      player_id TEXT NOT NULL, ticket_hash TEXT NOT NULL, created_ms BIGINT NOT NULL, expires_ms BIGINT NOT NULL,
      row_id BIGINT GENERATED ALWAYS AS IDENTITY,
      PRIMARY KEY(player_id, ticket_hash)
    );
    DO $$ BEGIN
      IF NOT EXISTS (SELECT 1 FROM information_schema.columns
                     WHERE table_schema = current_schema() AND table_name = 'sessions' AND column_name = 'row_id') THEN
        ALTER TABLE sessions ADD COLUMN row_id BIGINT GENERATED ALWAYS AS IDENTITY;
      END IF;
    END $$;
    CREATE INDEX IF NOT EXISTS sessions_by_ticket ON sessions(ticket_hash);
    CREATE INDEX IF NOT EXISTS sessions_by_player ON sessions(player_id, created_ms);
    CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires_ms);
    CREATE TABLE IF NOT EXISTS balances(
      player_id TEXT NOT NULL, code TEXT NOT NULL, amount BIGINT NOT NULL,
      PRIMARY KEY(player_id, code)
    );
    CREATE TABLE IF NOT EXISTS ledger(
      entry_id BIGINT GENERATED BY DEFAULT AS IDENTITY, player_id TEXT NOT NULL, code TEXT NOT NULL,
      delta BIGINT NOT NULL, balance_after BIGINT NOT NULL, operation TEXT NOT NULL,
      time_ms BIGINT NOT NULL,
      PRIMARY KEY(player_id, entry_id)
    );
    CREATE TABLE IF NOT EXISTS purchases(
      purchase_id BIGINT GENERATED BY DEFAULT AS IDENTITY, player_id TEXT NOT NULL, item_id TEXT NOT NULL,
      price BIGINT NOT NULL, price_list TEXT NOT NULL, currency_code TEXT NOT NULL,
      time_ms BIGINT NOT NULL,
      PRIMARY KEY(player_id, purchase_id)
    );
    CREATE TABLE IF NOT EXISTS payout_requests(
      request_id BIGINT GENERATED BY DEFAULT AS IDENTITY, player_id TEXT NOT NULL, method TEXT NOT NULL,
      amount TEXT NOT NULL, full_name TEXT NOT NULL, account TEXT NOT NULL, account_key TEXT NOT NULL,
      country TEXT NOT NULL, payout_date TEXT NOT NULL, game_name TEXT NOT NULL, fields TEXT NOT NULL,
      remote_addr TEXT NOT NULL, time_ms BIGINT NOT NULL, purchase_id BIGINT, state TEXT NOT NULL,
      state_ms BIGINT NOT NULL, note TEXT NOT NULL DEFAULT '',
      PRIMARY KEY(player_id, request_id),
      UNIQUE(player_id, purchase_id)
    );
    -- The cheat guard's reports of the player (server/payout_records.h).
    CREATE TABLE IF NOT EXISTS tamper_reports(
      report_id BIGINT GENERATED BY DEFAULT AS IDENTITY, player_id TEXT NOT NULL, kind TEXT NOT NULL,
      detail TEXT NOT NULL, time_ms BIGINT NOT NULL,
      PRIMARY KEY(player_id, report_id)
    );
    -- The payout posts' token buckets by remote address, shared by every instance.
    CREATE TABLE IF NOT EXISTS post_buckets(address TEXT PRIMARY KEY, tokens DOUBLE PRECISION NOT NULL, at_ms BIGINT NOT NULL);
    -- The grants of the last minute, which the per-currency limit counts.
    CREATE INDEX IF NOT EXISTS ledger_adds ON ledger(player_id, code, time_ms) WHERE operation = 'AddCurrency';
    -- A keyed change of one balance in one round trip: the player's lock, the stored answer, the
    -- per-minute limit, the change within its range, its ledger entry and its answer. Each
    -- statement reads after the lock is held (read committed takes a snapshot per statement), so
    -- the checks see every change made before. Anything else (no row yet, a refusal) answers
    -- 'other' having written nothing, and the caller runs its general unit.
    CREATE OR REPLACE FUNCTION hilo_change_balance(
        p_player TEXT, p_code TEXT, p_delta BIGINT, p_floor BIGINT, p_operation TEXT, p_now BIGINT,
        p_key TEXT, p_request_hash TEXT, p_reply_head TEXT, p_reply_tail TEXT, p_adds_per_minute BIGINT,
        OUT o_outcome TEXT, OUT o_balance BIGINT, OUT o_status BIGINT, OUT o_reply TEXT, OUT o_request_hash TEXT)
    LANGUAGE plpgsql AS $$
    BEGIN
      PERFORM pg_advisory_xact_lock(hashtextextended(p_player, 7402519));
      IF p_key IS NOT NULL THEN
        SELECT i.status, i.reply, i.request_hash INTO o_status, o_reply, o_request_hash
          FROM idempotency i WHERE i.player_id = p_player AND i.key = p_key;
        IF FOUND THEN o_outcome := 'prior'; RETURN; END IF;
      END IF;
      IF p_adds_per_minute IS NOT NULL AND (SELECT count(*) FROM ledger l WHERE l.player_id = p_player
          AND l.code = p_code AND l.operation = 'AddCurrency' AND l.time_ms > p_now - 60000) >= p_adds_per_minute THEN
        o_outcome := 'limited'; RETURN;
      END IF;
      UPDATE balances b SET amount = b.amount + p_delta
        WHERE b.player_id = p_player AND b.code = p_code AND b.amount + p_delta BETWEEN p_floor AND 2147483647
        RETURNING b.amount INTO o_balance;
      IF NOT FOUND THEN o_outcome := 'other'; RETURN; END IF;
      INSERT INTO ledger(player_id, code, delta, balance_after, operation, time_ms)
        VALUES(p_player, p_code, p_delta, o_balance, p_operation, p_now);
      IF p_key IS NOT NULL THEN
        INSERT INTO idempotency(player_id, key, request_hash, status, reply, time_ms)
          VALUES(p_player, p_key, p_request_hash, 200, p_reply_head || o_balance || p_reply_tail, p_now);
      END IF;
      o_outcome := 'changed';
    END $$;
  )SQL";
}

// A recorded value below 1 counts as not recorded, so a caller never receives a count of zero.
std::optional<size_t> ShardCount(Db& db) {
  auto s = db.Prepare("SELECT value FROM layout WHERE name = 'shards'");
  if (!s->Step() || s->Int(0) < 1) return std::nullopt;
  return static_cast<size_t>(s->Int(0));
}

// The first count recorded stays: after 8, a call with 16 changes nothing and raises no error.
// Read ShardCount afterwards to learn which count holds.
void RecordShardCount(Db& db, size_t shards) {
  auto s = db.Prepare("INSERT OR IGNORE INTO layout(name, value) VALUES('shards', ?1)");
  s->Bind(1, static_cast<int64_t>(shards)).Run();
}

// The row's presence is the whole answer, so no column is read.
bool PlayerExists(Db& db, std::string_view playerId) {
  auto s = db.Prepare("SELECT 1 FROM players WHERE player_id = ?1");
  s->Bind(1, playerId);
  return s->Step();
}

// A plain insert: an id already taken fails on the primary key instead of overwriting that
// player's name and creation time.
void AddPlayer(Db& db, std::string_view playerId, std::string_view displayName, int64_t nowMs) {
  auto s = db.Prepare("INSERT INTO players(player_id, display_name, created_ms) VALUES(?1, ?2, ?3)");
  s->Bind(1, playerId).Bind(2, displayName).Bind(3, nowMs).Run();
}

// A device belongs to one player, as device_id is the key, while a player may have several
// devices.
std::optional<std::string> DevicePlayer(Db& db, std::string_view deviceId) {
  auto s = db.Prepare("SELECT player_id FROM devices WHERE device_id = ?1");
  s->Bind(1, deviceId);
  if (!s->Step()) return std::nullopt;
  return s->Text(0);
}

// A device that is already linked is not moved to another player; the insert fails on its key. The
// table has no foreign key, so the caller must see to it that the player exists.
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

// Stores the hash exactly as given, so hashing comes before this call. The key allows one account
// per address, but nothing here keeps a player from having several addresses.
void AddEmail(Db& db, std::string_view email, std::string_view playerId, std::string_view passwordHash) {
  auto s = db.Prepare("INSERT INTO emails(email, player_id, password_hash) VALUES(?1, ?2, ?3)");
  s->Bind(1, email).Bind(2, playerId).Bind(3, passwordHash).Run();
}

// A player without a row yields a Profile with its default values, not an error; PlayerExists
// tells the two apart. The address is looked up separately because a player may have none.
Profile PlayerProfile(Db& db, std::string_view playerId) {
  Profile p;
  {
    // The block ends this statement's handle before the next query is prepared.
    auto s = db.Prepare("SELECT display_name, created_ms FROM players WHERE player_id = ?1");
    s->Bind(1, playerId);
    if (s->Step()) {
      p.displayName = s->Text(0);
      p.createdMs = s->Int(1);
    }
  }
  auto s = db.Prepare("SELECT email FROM emails WHERE player_id = ?1");
  s->Bind(1, playerId);
  // No ORDER BY: for a player with several addresses, which one is shown is up to the database.
  if (s->Step()) p.email = s->Text(0);
  return p;
}

// payout_id is left out so that the database assigns it. The amount is kept as text, just as the
// record holds it, and no balance is touched. The binds follow the column list by position, so a
// new column has to be added in both places.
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

// nullopt means the player has no row for this currency, which differs from a balance of 0: a row
// must be made with AddBalance before SetBalance or ChangeWithin can act on it.
std::optional<int64_t> Balance(Db& db, std::string_view playerId, std::string_view code) {
  auto s = db.Prepare("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2");
  s->Bind(1, playerId).Bind(2, code);
  if (!s->Step()) return std::nullopt;
  return s->Int(0);
}

// The primary key (player_id, code) gives each code at most one row, so no entry of the map
// overwrites another. A player without balances gets an empty map.
std::map<std::string, int64_t> Balances(Db& db, std::string_view playerId) {
  std::map<std::string, int64_t> out;
  auto s = db.Prepare("SELECT code, amount FROM balances WHERE player_id = ?1");
  s->Bind(1, playerId);
  while (s->Step()) out[s->Text(0)] = s->Int(1);
  return out;
}

// Creates the row and fails when it exists. Neither the range is checked nor a ledger entry
// written; both are up to the caller.
void AddBalance(Db& db, std::string_view playerId, std::string_view code, int64_t amount) {
  auto s = db.Prepare("INSERT INTO balances(player_id, code, amount) VALUES(?1, ?2, ?3)");
  s->Bind(1, playerId).Bind(2, code).Bind(3, amount).Run();
}

// Writes an absolute amount, so the balance it was computed from must have been read in the same
// transaction, or a change made in between is lost. Without a row it updates nothing and says
// nothing.
void SetBalance(Db& db, std::string_view playerId, std::string_view code, int64_t amount) {
  auto s = db.Prepare("UPDATE balances SET amount = ?3 WHERE player_id = ?1 AND code = ?2");
  s->Bind(1, playerId).Bind(2, code).Bind(3, amount).Run();
}

// Returns the new balance, or nullopt with nothing written. With a balance of 50 and floor 0, a
// delta of -20 returns 30 and a delta of -80 is refused; a balance of 2147483647 refuses +1.
// nullopt does not say whether the row is missing or the result is out of range; Balance tells
// which. The floor applies to the result of a positive delta too.
std::optional<int64_t> ChangeWithin(Db& db, std::string_view playerId, std::string_view code, int64_t delta,
                                    int64_t floor) {
  // The common case in one statement: the range checks ride along in the WHERE clause.
  auto s = db.Prepare(
      "UPDATE balances SET amount = amount + ?3 WHERE player_id = ?1 AND code = ?2 "
      "AND amount + ?3 BETWEEN ?4 AND 2147483647 RETURNING amount");
  s->Bind(1, playerId).Bind(2, code).Bind(3, delta).Bind(4, floor);
  // RETURNING yields a row only when the update matched, and the primary key allows one at most,
  // so a single step suffices.
  if (!s->Step()) return std::nullopt;
  return s->Int(0);
}

// balanceAfter is the amount after the change, as ChangeWithin returns it, and belongs in the same
// transaction so that ledger and balance agree. The operation text matters: exactly 'AddCurrency'
// makes the entry count towards the limit in AddsSince.
void AppendEntry(Db& db, std::string_view playerId, std::string_view code, int64_t delta, int64_t balanceAfter,
                 std::string_view operation, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO ledger(player_id, code, delta, balance_after, operation, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, playerId).Bind(2, code).Bind(3, delta).Bind(4, balanceAfter).Bind(5, operation).Bind(6, nowMs).Run();
}

// With burst 5 and perHour 60, a new address is stored with 4 tokens, four more posts at once
// bring it to 0, and the sixth returns false. A minute later 60000 * 60 / 3600000.0 adds one
// token. A refused post leaves the row alone, so the time since the last accepted one keeps
// counting. The first post of an address skips the WHERE, so burst must be at least 1. The table
// exists only in PostgresSchema.
bool TakePostToken(Db& db, std::string_view address, int64_t burst, int64_t perHour, int64_t nowMs) {
  // One statement: the bucket refilled for the time since its last post (never for a clock that
  // went back), and a token taken when one is there; no row when none is.
  auto s = db.Prepare(
      "INSERT INTO post_buckets AS b(address, tokens, at_ms) VALUES(?1, ?2 - 1, ?4) "
      "ON CONFLICT(address) DO UPDATE SET "
      "tokens = LEAST(?2, b.tokens + GREATEST(0, ?4 - b.at_ms) * ?3 / 3600000.0) - 1, at_ms = GREATEST(b.at_ms, ?4) "
      "WHERE LEAST(?2, b.tokens + GREATEST(0, ?4 - b.at_ms) * ?3 / 3600000.0) >= 1 RETURNING tokens");
  s->Bind(1, address).Bind(2, burst).Bind(3, perHour).Bind(4, nowMs);
  return s->Step();
}

// An address without a row starts again with a full bucket, so beforeMs must lie far enough back
// for any bucket to have refilled: with burst 5 and 60 an hour, five minutes. The limit bounds the
// work of one call; a larger backlog takes several.
void PurgePostBuckets(Db& db, int64_t beforeMs, int64_t limit) {
  auto s = db.Prepare(
      "DELETE FROM post_buckets WHERE address IN (SELECT address FROM post_buckets WHERE at_ms < ?1 LIMIT ?2)");
  s->Bind(1, beforeMs).Bind(2, limit).Run();
}

// The bound is exclusive: passing now - 60000 counts the same window as hilo_change_balance. The
// operation is a literal, not a parameter, so that the partial index ledger_adds can serve the
// count.
int64_t AddsSince(Db& db, std::string_view playerId, std::string_view code, int64_t sinceMs) {
  auto s = db.Prepare(
      "SELECT count(*) FROM ledger WHERE player_id = ?1 AND code = ?2 AND operation = 'AddCurrency' AND time_ms > ?3");
  s->Bind(1, playerId).Bind(2, code).Bind(3, sinceMs);
  return s->Step() ? s->Int(0) : 0;
}

// PostgreSQL only, as it calls the function PostgresSchema creates. Changed means balance, ledger
// entry and any keyed answer are all written; the other outcomes have written nothing. On Other
// the caller must go on with the separate steps, since a missing row and a result out of range
// both end there.
OneTripOutcome ChangeInOneTrip(Db& db, const OneTripChange& c) {
  auto s = db.Prepare("SELECT o_outcome, o_balance, o_status, o_reply, o_request_hash FROM "
                      "hilo_change_balance(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  s->Bind(1, c.playerId).Bind(2, c.code).Bind(3, c.delta).Bind(4, c.floor).Bind(5, c.operation).Bind(6, c.nowMs);
  // Without a key the function neither looks for a stored answer nor stores one, so a repeat of
  // such a call changes the balance again.
  if (c.key) s->Bind(7, *c.key).Bind(8, c.requestHash); else s->BindNull(7).BindNull(8);
  // The stored answer is head, new balance and tail joined, because the balance is known only
  // inside the function: a head of {"balance": and a tail of } with 120 give {"balance":120}.
  s->Bind(9, c.replyHead).Bind(10, c.replyTail);
  // NULL switches the limit off. A bound 0 would not: count(*) >= 0 holds for every call, so each
  // would be limited.
  if (c.addsPerMinute) s->Bind(11, *c.addsPerMinute); else s->BindNull(11);
  // A function with OUT columns answers one row whatever its outcome, so an empty result is an
  // error and not a refusal.
  if (!s->Step()) throw DbError("hilo_change_balance answered no row");
  OneTripOutcome out;
  const std::string outcome = s->Text(0);
  // A text not known here falls to Other, the outcome that sends the caller to the general path.
  out.kind = outcome == "changed" ? OneTripOutcome::Changed
             : outcome == "prior" ? OneTripOutcome::Prior
             : outcome == "limited" ? OneTripOutcome::Limited
                                    : OneTripOutcome::Other;
  // Meaningful for Changed only; the function leaves the column NULL in the other cases.
  out.balance = s->Int(1);
  // Filled whatever the outcome, but only Prior gives it content. The columns are not in
  // StoredReply's order: the request hash is column 4, the status 2, the reply 3.
  out.prior = StoredReply{s->Text(4), static_cast<int>(s->Int(2)), s->Text(3)};
  return out;
}

// Records the sale only. Taking the price from the balance is a separate change, which belongs in
// the same transaction.
void AddPurchase(Db& db, std::string_view playerId, std::string_view itemId, int64_t price, std::string_view priceList,
                 std::string_view currencyCode, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO purchases(player_id, item_id, price, price_list, currency_code, time_ms) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, playerId).Bind(2, itemId).Bind(3, price).Bind(4, priceList).Bind(5, currencyCode).Bind(6, nowMs).Run();
}

// Only the ticket's hash is stored, so FindSession must be given a hash made the same way.
void AddSession(Db& db, std::string_view ticketHash, std::string_view playerId, int64_t createdMs, int64_t expiresMs) {
  auto s = db.Prepare("INSERT INTO sessions(ticket_hash, player_id, created_ms, expires_ms) VALUES(?1, ?2, ?3, ?4)");
  s->Bind(1, ticketHash).Bind(2, playerId).Bind(3, createdMs).Bind(4, expiresMs).Run();
}

// Keeps the newest `keep` sessions and returns the hashes of those deleted, so the caller can drop
// whatever else it holds for them. With five sessions and keep 3 the two oldest go; with three or
// fewer the result is empty; keep 0 ends them all.
std::vector<std::string> DropOldestSessions(Db& db, std::string_view playerId, size_t keep) {
  std::vector<std::string> dropped;
  {
    // The hashes are read to the end before any delete, so the query is not walking a table that
    // changes under it. In SQLite an OFFSET needs a LIMIT, and -1 means none.
    auto s = db.Prepare(
        "SELECT ticket_hash FROM sessions WHERE player_id = ?1 ORDER BY created_ms DESC, rowid DESC LIMIT -1 OFFSET ?2");
    s->Bind(1, playerId).Bind(2, static_cast<int64_t>(keep));
    while (s->Step()) dropped.push_back(s->Text(0));
  }
  for (const auto& hash : dropped) {
    // Naming the player as well as the hash matches the whole PostgreSQL key, so the delete stays
    // on that player's shard.
    auto d = db.Prepare("DELETE FROM sessions WHERE player_id = ?1 AND ticket_hash = ?2");
    d->Bind(1, playerId).Bind(2, hash).Run();
  }
  return dropped;
}

// An empty playerId means the player is not known, and the ticket alone is searched. With a player
// given, a ticket of somebody else is not found. Expiry is not checked: a row past its time is
// returned until PurgeSessions removes it, so the caller must compare the expiry with the clock.
std::optional<SessionRow> FindSession(Db& db, std::string_view ticketHash, std::string_view playerId) {
  if (!playerId.empty()) {
    // The player's shard only, where sessions are distributed by player.
    auto s = db.Prepare("SELECT player_id, expires_ms FROM sessions WHERE player_id = ?1 AND ticket_hash = ?2");
    s->Bind(1, playerId).Bind(2, ticketHash);
    if (!s->Step()) return std::nullopt;
    return SessionRow{s->Text(0), s->Int(1)};
  }
  auto s = db.Prepare("SELECT player_id, expires_ms FROM sessions WHERE ticket_hash = ?1");
  s->Bind(1, ticketHash);
  if (!s->Step()) return std::nullopt;
  return SessionRow{s->Text(0), s->Int(1)};
}

// A session expires at its expires_ms, not after it: one set to 1000 goes when nowMs is 1000. At
// most `limit` rows go per call, which keeps the transaction short. The time filter stands in both
// the outer and the inner query for the reason given in PurgeReplies.
void PurgeSessions(Db& db, int64_t nowMs, int64_t limit) {
  auto s = db.Prepare(
      "DELETE FROM sessions WHERE expires_ms <= ?1 AND (player_id, ticket_hash) IN "
      "(SELECT player_id, ticket_hash FROM sessions WHERE expires_ms <= ?1 LIMIT ?2)");
  s->Bind(1, nowMs).Bind(2, limit).Run();
}

// The scope is matched against the player_id column. The request hash comes back with the answer
// so that the caller can tell a true repeat from a key used again for a different request.
std::optional<StoredReply> FindReply(Db& db, std::string_view scope, std::string_view key) {
  auto s = db.Prepare("SELECT request_hash, status, reply FROM idempotency WHERE player_id = ?1 AND key = ?2");
  s->Bind(1, scope).Bind(2, key);
  if (!s->Step()) return std::nullopt;
  return StoredReply{s->Text(0), static_cast<int>(s->Int(1)), s->Text(2)};
}

// Belongs in the transaction of the change it answers for: stored separately, a crash in between
// would let a repeat apply the change twice. A second answer for the same scope and key fails on
// the primary key instead of replacing the first.
void AddReply(Db& db, std::string_view scope, std::string_view key, std::string_view requestHash, int status,
              std::string_view reply, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO idempotency(player_id, key, request_hash, status, reply, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, scope).Bind(2, key).Bind(3, requestHash).Bind(4, status).Bind(5, reply).Bind(6, nowMs).Run();
}

// Once its answer is deleted a key counts as new, so beforeMs decides how long a repeated request
// is still recognised. An answer stored exactly at beforeMs stays.
void PurgeReplies(Db& db, int64_t beforeMs, int64_t limit) {
  // PostgreSQL runs a prepared statement on a generic plan after a few calls, which knows neither
  // the time nor the batch size: without the outer time filter it matched the batch against a
  // scan of the whole table, every sweep (10 ms at 200,000 answers), even with nothing to delete.
  auto s = db.Prepare(
      "DELETE FROM idempotency WHERE time_ms < ?1 AND (player_id, key) IN "
      "(SELECT player_id, key FROM idempotency WHERE time_ms < ?1 LIMIT ?2)");
  s->Bind(1, beforeMs).Bind(2, limit).Run();
}

}  // namespace hilo::server::ledger
