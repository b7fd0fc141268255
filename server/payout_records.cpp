/*
 * Holds the SQL for payout requests, the purchases and balances behind them, tamper reports and
 * refused posts. The functions work on a Db the caller opened and begin no transaction of their
 * own, so steps that must stand or fall together rely on the caller's: the receiver pairs
 * PurchaseClaimed with AddRequest, and the review pairs MoveRequest with GiveBackPurchase. Rows
 * are filled by column position, so a SELECT list and the code reading it must change together.
 */
#include "server/payout_records.h"

namespace hilo::server::payouts {

namespace {

// Positions follow HILO_REQUEST_COLUMNS. Column 13 is tested for null first, because a request
// without a purchase must stay distinct from one tied to purchase 0.
RequestRow ReadRequest(Stmt& s) {
  RequestRow r;
  r.requestId = s.Int(0);
  r.playerId = s.Text(1);
  r.method = s.Text(2);
  r.amount = s.Text(3);
  r.fullName = s.Text(4);
  r.account = s.Text(5);
  r.accountKey = s.Text(6);
  r.country = s.Text(7);
  r.payoutDate = s.Text(8);
  r.gameName = s.Text(9);
  r.fields = s.Text(10);
  r.remoteAddr = s.Text(11);
  r.timeMs = s.Int(12);
  if (!s.IsNull(13)) r.purchaseId = s.Int(13);
  r.state = s.Text(14);
  r.stateMs = s.Int(15);
  r.note = s.Text(16);
  return r;
}

// A macro because the pieces are joined with string literals at compile time. A column added in
// the middle shifts the indexes in ReadRequest.
#define HILO_REQUEST_COLUMNS                                                                                    \
  "request_id, player_id, method, amount, full_name, account, account_key, country, payout_date, game_name, " \
  "fields, remote_addr, time_ms, purchase_id, state, state_ms, note"

}  // namespace

std::vector<PurchaseRow> PurchasesOf(Db& db, std::string_view playerId) {
  std::vector<PurchaseRow> out;
  // The receiver takes the first match, so this order makes it claim the lowest free purchase id.
  auto s = db.Prepare(
      "SELECT purchase_id, item_id, price_list, currency_code, price, time_ms FROM purchases WHERE player_id = ?1 "
      "ORDER BY purchase_id");
  s->Bind(1, playerId);
  while (s->Step()) out.push_back({s->Int(0), s->Text(1), s->Text(2), s->Text(3), s->Int(4), s->Int(5)});
  return out;
}

std::optional<PurchaseRow> Purchase(Db& db, std::string_view playerId, int64_t purchaseId) {
  auto s = db.Prepare(
      "SELECT purchase_id, item_id, price_list, currency_code, price, time_ms FROM purchases "
      "WHERE player_id = ?1 AND purchase_id = ?2");
  s->Bind(1, playerId).Bind(2, purchaseId);
  if (!s->Step()) return std::nullopt;
  return PurchaseRow{s->Int(0), s->Text(1), s->Text(2), s->Text(3), s->Int(4), s->Int(5)};
}

bool PurchaseClaimed(Db& db, std::string_view playerId, int64_t purchaseId) {
  // The state is not looked at: a rejected request still holds its purchase, whose price has been
  // given back and which must not back a second payout.
  auto s = db.Prepare("SELECT 1 FROM payout_requests WHERE player_id = ?1 AND purchase_id = ?2");
  s->Bind(1, playerId).Bind(2, purchaseId);
  return s->Step();
}

int64_t AddRequest(Db& db, const RequestRow& r) {
  // request_id is left to the database and returned; r.requestId is ignored.
  auto s = db.Prepare(
      "INSERT INTO payout_requests(player_id, method, amount, full_name, account, account_key, country, payout_date, "
      "game_name, fields, remote_addr, time_ms, purchase_id, state, state_ms, note) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) RETURNING request_id");
  s->Bind(1, r.playerId).Bind(2, r.method).Bind(3, r.amount).Bind(4, r.fullName).Bind(5, r.account);
  s->Bind(6, r.accountKey).Bind(7, r.country).Bind(8, r.payoutDate).Bind(9, r.gameName).Bind(10, r.fields);
  s->Bind(11, r.remoteAddr).Bind(12, r.timeMs);
  if (r.purchaseId)
    s->Bind(13, *r.purchaseId);
  else
    s->BindNull(13);
  s->Bind(14, r.state).Bind(15, r.stateMs).Bind(16, r.note);
  if (!s->Step()) throw DbError("payout request not stored");
  return s->Int(0);
}

std::vector<RequestRow> Requests(Db& db) {
  std::vector<RequestRow> out;
  auto s = db.Prepare("SELECT " HILO_REQUEST_COLUMNS " FROM payout_requests ORDER BY request_id");
  while (s->Step()) out.push_back(ReadRequest(*s));
  return out;
}

std::optional<RequestRow> Request(Db& db, int64_t requestId) {
  auto s = db.Prepare("SELECT " HILO_REQUEST_COLUMNS " FROM payout_requests WHERE request_id = ?1");
  s->Bind(1, requestId);
  if (!s->Step()) return std::nullopt;
  return ReadRequest(*s);
}

bool MoveRequest(Db& db, std::string_view playerId, int64_t requestId, std::string_view from, std::string_view to,
                 int64_t nowMs, std::string_view note) {
  // The old state in the WHERE clause makes this a compare-and-set: of two moves from the same
  // state only the first finds a row. state_ms changes too, which lets a caller notice a move made
  // since it last looked.
  auto s = db.Prepare(
      "UPDATE payout_requests SET state = ?3, state_ms = ?4, note = ?5 WHERE request_id = ?1 AND state = ?2 "
      "AND player_id = ?6 RETURNING request_id");
  s->Bind(1, requestId).Bind(2, from).Bind(3, to).Bind(4, nowMs).Bind(5, note).Bind(6, playerId);
  return s->Step();
}

bool GiveBackPurchase(Db& db, std::string_view playerId, const PurchaseRow& purchase, int64_t nowMs) {
  // The limit is tested inside the update, on the value being changed. With a balance of
  // 2147483000 and a price of 1000 the sum 2147484000 is above the limit, no row comes back and
  // nothing is changed. A missing balance row also ends as false.
  auto s = db.Prepare(
      "UPDATE balances SET amount = amount + ?3 WHERE player_id = ?1 AND code = ?2 AND amount + ?3 <= 2147483647 "
      "RETURNING amount");
  s->Bind(1, playerId).Bind(2, purchase.currencyCode).Bind(3, purchase.price);
  if (!s->Step()) return false;
  const int64_t after = s->Int(0);
  s->Reset();
  // balance_after is the value the update returned, so entry and balance agree. The operation name
  // keeps a refund out of CoinCredits, which counts only AddCurrency, so it cannot raise the
  // hourly sum.
  auto e = db.Prepare(
      "INSERT INTO ledger(player_id, code, delta, balance_after, operation, time_ms) VALUES(?1, ?2, ?3, ?4, "
      "'PayoutRejected', ?5)");
  e->Bind(1, playerId).Bind(2, purchase.currencyCode).Bind(3, purchase.price).Bind(4, after).Bind(5, nowMs).Run();
  return true;
}

std::vector<std::pair<std::string, int64_t>> NegativeBalances(Db& db, std::string_view playerId) {
  std::vector<std::pair<std::string, int64_t>> out;
  auto s = db.Prepare("SELECT code, amount FROM balances WHERE player_id = ?1 AND amount < 0 ORDER BY code");
  s->Bind(1, playerId);
  while (s->Step()) out.emplace_back(s->Text(0), s->Int(1));
  return out;
}

// Ordered by time because MostCoinsInAnHour needs ascending times; entry_id settles equal times.
const char* const kCoinCreditsSql =
    "SELECT time_ms, delta FROM ledger WHERE player_id = ?1 AND code = 'CO' AND operation = 'AddCurrency' "
    "AND delta > 0 ORDER BY time_ms, entry_id";

std::vector<std::pair<int64_t, int64_t>> CoinCredits(Db& db, std::string_view playerId) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto s = db.Prepare(kCoinCreditsSql);
  s->Bind(1, playerId);
  while (s->Step()) out.emplace_back(s->Int(0), s->Int(1));
  return out;
}

void AddTamperReport(Db& db, std::string_view playerId, std::string_view kind, std::string_view detail, int64_t nowMs) {
  auto s = db.Prepare("INSERT INTO tamper_reports(player_id, kind, detail, time_ms) VALUES(?1, ?2, ?3, ?4)");
  s->Bind(1, playerId).Bind(2, kind).Bind(3, detail).Bind(4, nowMs).Run();
}

std::vector<TamperRow> TamperReports(Db& db, std::string_view playerId) {
  std::vector<TamperRow> out;
  auto s = db.Prepare("SELECT report_id, time_ms, kind, detail FROM tamper_reports WHERE player_id = ?1 ORDER BY report_id");
  s->Bind(1, playerId);
  while (s->Step()) out.push_back({s->Int(0), s->Int(1), s->Text(2), s->Text(3)});
  return out;
}

void AddRefusal(Db& db, const RefusalRow& r) {
  auto s = db.Prepare(
      "INSERT INTO payout_refusals(time_ms, method, reason, session_player, posted_player, fields, remote_addr) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  s->Bind(1, r.timeMs).Bind(2, r.method).Bind(3, r.reason).Bind(4, r.sessionPlayer).Bind(5, r.postedPlayer);
  s->Bind(6, r.fields).Bind(7, r.remoteAddr).Run();
}

std::vector<RefusalRow> Refusals(Db& db) {
  std::vector<RefusalRow> out;
  auto s = db.Prepare(
      "SELECT refusal_id, time_ms, method, reason, session_player, posted_player, fields, remote_addr "
      "FROM payout_refusals ORDER BY refusal_id");
  while (s->Step())
    out.push_back({s->Int(0), s->Int(1), s->Text(2), s->Text(3), s->Text(4), s->Text(5), s->Text(6), s->Text(7)});
  return out;
}

}  // namespace hilo::server::payouts
