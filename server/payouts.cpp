/*
 * Gives the operator the review side of payouts: it gathers requests from the shards and refusals
 * from the accounts file, flags requests that need a closer look, prints them, and moves single
 * requests on. LoadPayoutReview builds a snapshot in memory that FindPayoutRequest and the Format
 * functions read without touching the database again. ReviewPayout changes one request in one
 * transaction, from requested to approved or rejected and from approved to sent, and ReviewHistory
 * reads the log it leaves. An id joins shard number and request number, as in "2-15", and ParseId
 * takes it apart to find the shard.
 */
#include "server/payouts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server/db.h"
#include "server/storage.h"

namespace hilo::server {

namespace {

constexpr int64_t kHourMs = 3600 * 1000;

}  // namespace

// Slides a window over the credits: each new one is added, then those an hour or more older are
// taken off. Needs ascending times, as CoinCredits returns them; no credits give 0. Credits of
// 4000 at 0, 3000 at 1800000 and 2000 at 3600000 ms give sums of 4000, 7000 and, with the first
// dropped, 5000, so the result is 7000.
int64_t MostCoinsInAnHour(const std::vector<std::pair<int64_t, int64_t>>& credits) {
  int64_t best = 0, sum = 0;
  size_t first = 0;
  for (size_t i = 0; i < credits.size(); ++i) {
    sum += credits[i].second;
    while (credits[i].first - credits[first].first >= kHourMs) sum -= credits[first++].second;
    best = std::max(best, sum);
  }
  return best;
}

namespace {

struct ParsedId {
  size_t shard;
  int64_t request;
};

ParsedId ParseId(std::string_view id, size_t shards) {
  size_t dash = id.find('-');
  auto number = [&](std::string_view s) -> int64_t {
    // Eighteen digits at most stay below the int64_t limit of about 9.2e18, so stoll cannot
    // overflow. Allowing digits only also refuses a sign and a second dash, as in "1-2-3".
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw std::runtime_error("not a payout request id: " + std::string(id));
    return std::stoll(std::string(s));
  };
  if (dash == std::string_view::npos) throw std::runtime_error("not a payout request id: " + std::string(id));
  int64_t shard = number(id.substr(0, dash));
  int64_t request = number(id.substr(dash + 1));
  if (static_cast<size_t>(shard) >= shards) throw std::runtime_error("no such payout request: " + std::string(id));
  return {static_cast<size_t>(shard), request};
}

size_t DisplayWidth(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that start a character, skipping UTF-8 continuation bytes (10xxxxxx): "é" is
  // two bytes and counts 1. Plain size() would misalign the columns after such names.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<std::string> PayoutFlags::Names() const {
  std::vector<std::string> out;
  if (sharedAccount) out.push_back("shared-account");
  if (velocity) out.push_back("velocity");
  if (negativeBalance) out.push_back("negative-balance");
  if (noPurchase) out.push_back("no-purchase");
  if (tamper) out.push_back("tamper");
  return out;
}

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char buf[8];
    // Backslash is doubled so that a typed "\n" and an escaped line break look different in the
    // output.
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Keep well-formed multi-byte characters except the C1 controls (a terminal acts on them).
      int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
      bool ok = len > 0 && i + static_cast<size_t>(len) <= text.size();
      for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
      if (ok && len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ok = false;
      // Only the lead byte is escaped and the scan goes on at the next one. C2 9B therefore comes
      // out as "\xc2\x9b", the second byte being no lead byte.
      if (!ok) {
        std::snprintf(buf, sizeof buf, "\\x%02x", b);
        out += buf;
      } else {
        out.append(text.substr(i, static_cast<size_t>(len)));
        i += static_cast<size_t>(len);
        continue;
      }
    }
    ++i;
  }
  return out;
}

std::string CsvCell(std::string_view text) {
  // Escaping turns line breaks into visible text, so only commas and quotes are left that call for
  // quoting.
  std::string s = EscapeForTerminal(text);
  // A spreadsheet would take a cell starting this way as a formula; the apostrophe makes it text.
  // The "-" for an absent value becomes "'-" as well.
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) s = std::string(1, '\'') + s;
  if (s.find_first_of(",\"") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

PayoutReview LoadPayoutReview(const std::string& dataDir, const PayoutReviewConfig& config) {
  PayoutReview review;
  {
    auto accounts = OpenAccountsDb(dataDir, true);
    review.refusals = payouts::Refusals(*accounts);
  }
  const size_t shards = RecordedShardCount(dataDir);
  std::map<std::string, std::set<std::string>> playersByAccount;  // method + key -> players
  for (size_t shard = 0; shard < shards; ++shard) {
    auto owned = OpenShardDb(dataDir, shard, true);
    Db& db = *owned;
    // Keeps the hourly sum and negative balances once per player, however many requests that
    // player has. It can start afresh per shard, as a player's records are read from the request's
    // own shard.
    std::map<std::string, std::pair<int64_t, std::vector<std::pair<std::string, int64_t>>>> perPlayer;
    for (auto& r : payouts::Requests(db)) {
      PayoutRequestView v;
      v.id = std::to_string(shard) + "-" + std::to_string(r.requestId);
      if (r.purchaseId) v.purchase = payouts::Purchase(db, r.playerId, *r.purchaseId);
      auto found = perPlayer.find(r.playerId);
      if (found == perPlayer.end())
        found = perPlayer
                    .emplace(r.playerId, std::make_pair(MostCoinsInAnHour(payouts::CoinCredits(db, r.playerId)),
                                                        payouts::NegativeBalances(db, r.playerId)))
                    .first;
      v.mostCoinsInAnHour = found->second.first;
      v.negativeBalances = found->second.second;
      // Strictly more: with the default of 6000 an hour of exactly 6000 is not flagged.
      v.flags.velocity = v.mostCoinsInAnHour > config.maxCoinsEarnedPerHour;
      v.flags.negativeBalance = !v.negativeBalances.empty();
      v.flags.noPurchase = !r.purchaseId;
      v.tamperReports = payouts::TamperReports(db, r.playerId);
      v.flags.tamper = !v.tamperReports.empty();
      // An empty account is left out, or all players without one would appear to share it. The
      // 0x1F separator keeps method and key apart and must stay the same as in the second pass.
      // This has to run before r is moved from below.
      if (!r.accountKey.empty()) playersByAccount[r.method + '\x1f' + r.accountKey].insert(r.playerId);
      v.request = std::move(r);
      review.requests.push_back(std::move(v));
    }
  }
  // Second pass, possible only now that the accounts of the last shard are known. A player's own
  // repeat requests do not count as sharing.
  for (auto& v : review.requests) {
    if (v.request.accountKey.empty()) continue;
    for (const auto& other : playersByAccount[v.request.method + '\x1f' + v.request.accountKey])
      if (other != v.request.playerId) v.sharedWith.push_back(other);
    v.flags.sharedAccount = !v.sharedWith.empty();
  }
  // Merges the shards' requests by time. Equal times are ordered by the id's text, which puts
  // "0-10" before "0-9"; it serves to make the order definite.
  std::sort(review.requests.begin(), review.requests.end(),
            [](const auto& a, const auto& b) { return a.request.timeMs != b.request.timeMs ? a.request.timeMs < b.request.timeMs : a.id < b.id; });
  return review;
}

// The pointer leads into review.requests and is good only while review lives and that list is
// unchanged.
const PayoutRequestView* FindPayoutRequest(const PayoutReview& review, std::string_view id) {
  for (const auto& v : review.requests)
    if (v.id == id) return &v;
  return nullptr;
}

namespace {

// Must keep the order and number of Cells, since header and rows are lined up by index alone.
std::vector<std::string> Columns() {
  return {"id", "state", "time", "method", "amount", "player", "purchase", "flags", "name", "account", "country"};
}

std::vector<std::string> Cells(const PayoutRequestView& v) {
  std::string flags;
  for (const auto& f : v.flags.Names()) flags += (flags.empty() ? "" : ",") + f;
  return {v.id,
          v.request.state,
          TimeText(v.request.timeMs),
          v.request.method,
          v.request.amount,
          v.request.playerId,
          v.purchase ? v.purchase->itemId + " (" + std::to_string(v.purchase->price) + ")" : "-",
          flags.empty() ? "-" : flags,
          v.request.fullName,
          v.request.account,
          v.request.country};
}

nlohmann::json RequestJson(const PayoutRequestView& v) {
  nlohmann::json j = {{"id", v.id},
                      {"state", v.request.state},
                      {"timeMs", v.request.timeMs},
                      {"method", v.request.method},
                      {"amount", v.request.amount},
                      {"playerId", v.request.playerId},
                      {"fullName", v.request.fullName},
                      {"account", v.request.account},
                      {"country", v.request.country},
                      {"payoutDate", v.request.payoutDate},
                      {"gameName", v.request.gameName},
                      {"flags", v.flags.Names()},
                      {"sharedWith", v.sharedWith},
                      {"mostCoinsInAnHour", v.mostCoinsInAnHour},
                      {"note", v.request.note}};
  if (v.purchase)
    j["purchase"] = {{"purchaseId", v.purchase->purchaseId}, {"itemId", v.purchase->itemId}, {"price", v.purchase->price},
                     {"priceList", v.purchase->priceList}, {"timeMs", v.purchase->timeMs}};
  else
    j["purchase"] = nullptr;
  return j;
}

}  // namespace

std::string FormatPayoutList(const PayoutReview& review, ListFormat format, bool withRefusals) {
  if (format == ListFormat::Json) {
    nlohmann::json out = {{"requests", nlohmann::json::array()}};
    for (const auto& v : review.requests) out["requests"].push_back(RequestJson(v));
    if (withRefusals) {
      out["refused"] = nlohmann::json::array();
      for (const auto& r : review.refusals)
        out["refused"].push_back({{"id", r.refusalId}, {"timeMs", r.timeMs}, {"method", r.method}, {"reason", r.reason},
                                  {"sessionPlayer", r.sessionPlayer}, {"postedPlayer", r.postedPlayer},
                                  {"fields", nlohmann::json::parse(r.fields, nullptr, false)},
                                  {"remoteAddr", r.remoteAddr}});
    }
    // Replaces bytes that are not valid UTF-8 instead of throwing, so one bad stored text does not
    // stop the whole listing.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::vector<std::vector<std::string>> rows;
  rows.push_back(Columns());
  for (const auto& v : review.requests) rows.push_back(Cells(v));
  std::string out;
  if (format == ListFormat::Csv) {
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) out += ',';
        out += CsvCell(row[i]);
      }
      out += "\r\n";
    }
    return out;
  }
  // Comes before the widths are measured, since escaping lengthens text: a tab becomes two
  // characters.
  for (auto& row : rows)
    for (auto& cell : row) cell = EscapeForTerminal(cell);
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column width plus two blanks: in a column 8 wide a cell of 5 gets 8 - 5 + 2 =
      // 5. The last column gets no padding.
      if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  if (withRefusals && !review.refusals.empty()) {
    out += "\nrefused posts:\n";
    for (const auto& r : review.refusals)
      out += std::to_string(r.refusalId) + "  " + TimeText(r.timeMs) + "  " + EscapeForTerminal(r.method) + "  " +
             EscapeForTerminal(r.reason) + "  session=" + EscapeForTerminal(r.sessionPlayer.empty() ? "-" : r.sessionPlayer) +
             "  posted=" + EscapeForTerminal(r.postedPlayer.empty() ? "-" : r.postedPlayer) + "\n";
  }
  return out;
}

std::string FormatPayoutRequest(const PayoutRequestView& v) {
  std::string out;
  // Values are escaped here, so posted text cannot break out of its line; callers pass raw text.
  auto line = [&](const std::string& name, const std::string& value) { out += name + ": " + EscapeForTerminal(value) + "\n"; };
  line("id", v.id);
  line("state", v.request.state + " since " + TimeText(v.request.stateMs));
  if (!v.request.note.empty()) line("note", v.request.note);
  line("received", TimeText(v.request.timeMs) + " from " + v.request.remoteAddr);
  line("player", v.request.playerId);
  line("method", v.request.method);
  line("amount", v.request.amount);
  line("full name", v.request.fullName);
  line("account", v.request.account + " (compared as " + v.request.accountKey + ")");
  line("country", v.request.country);
  line("payout date", v.request.payoutDate);
  line("game", v.request.gameName);
  if (v.purchase)
    line("purchase", std::to_string(v.purchase->purchaseId) + ": " + v.purchase->itemId + " for " +
                         std::to_string(v.purchase->price) + " " + v.purchase->currencyCode + " (" + v.purchase->priceList +
                         ") at " + TimeText(v.purchase->timeMs));
  else
    line("purchase", "none");
  std::string flags;
  for (const auto& f : v.flags.Names()) flags += (flags.empty() ? "" : ", ") + f;
  line("flags", flags.empty() ? "none" : flags);
  for (const auto& other : v.sharedWith) line("  account also used by", other);
  line("  most coins credited in an hour", std::to_string(v.mostCoinsInAnHour));
  for (const auto& [code, amount] : v.negativeBalances) line("  negative balance", code + " " + std::to_string(amount));
  for (const auto& t : v.tamperReports) line("  tamper", TimeText(t.timeMs) + " " + t.kind + ": " + t.detail);
  out += "posted fields:\n";
  // Parsed without exceptions: text that is no JSON fails is_array() and just prints no fields.
  // The checks on each entry keep get<std::string>() from throwing.
  nlohmann::json fields = nlohmann::json::parse(v.request.fields, nullptr, false);
  if (fields.is_array())
    for (const auto& f : fields)
      if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string())
        out += "  " + EscapeForTerminal(f[0].get<std::string>()) + " = " + EscapeForTerminal(f[1].get<std::string>()) + "\n";
  return out;
}

namespace {

// Run inside each move's transaction, so a shard gets the table with its first move at the latest.
constexpr const char* kReviewsSchema =
    "CREATE TABLE IF NOT EXISTS payout_reviews(player_id TEXT NOT NULL, request_id BIGINT NOT NULL, "
    "time_ms BIGINT NOT NULL, operator TEXT NOT NULL, from_state TEXT NOT NULL, to_state TEXT NOT NULL, "
    "note TEXT NOT NULL)";

void ThrowUnlessDone(const ReviewOutcome& outcome) {
  if (!outcome.done) throw std::runtime_error(outcome.refusal);
}

}  // namespace

std::string_view ReviewMoveName(ReviewMove move) {
  switch (move) {
    case ReviewMove::Approve: return "approve";
    case ReviewMove::Reject: return "reject";
    case ReviewMove::MarkSent: return "sent";
  }
  return "";
}

std::optional<ReviewMove> ReviewMoveNamed(std::string_view name) {
  for (ReviewMove m : {ReviewMove::Approve, ReviewMove::Reject, ReviewMove::MarkSent})
    if (ReviewMoveName(m) == name) return m;
  return std::nullopt;
}

// A request that is not in the needed state, or was changed since it was shown, comes back as a
// refusal with its current row; an unknown id or a failed refund throws, and then nothing is kept.
// Rejecting a request whose purchase cost 500 sets it to rejected, adds 500 to the balance, logs
// both and sets refunded to 500.
ReviewOutcome ReviewPayout(const std::string& dataDir, const ReviewAction& action, int64_t nowMs) {
  const char* from = action.move == ReviewMove::MarkSent ? "approved" : "requested";
  const char* to = action.move == ReviewMove::Approve ? "approved" : action.move == ReviewMove::Reject ? "rejected" : "sent";
  ReviewOutcome outcome;
  ParsedId p = ParseId(action.id, RecordedShardCount(dataDir));
  auto owned = OpenShardDb(dataDir, p.shard, false);
  Db& db = *owned;
  // In SQLite IMMEDIATE takes the write lock at once, so the state read below cannot be changed by
  // another writer before the update.
  db.Exec("BEGIN IMMEDIATE");
  try {
    // This first read is needed just to learn which player to lock.
    auto request = payouts::Request(db, p.request);
    if (!request) throw std::runtime_error("no such payout request: " + action.id);
    LockPlayer(db, request->playerId);  // a rejection gives coins back beside the live servers
    // Read again under the lock: another reviewer's move may have committed while this waited
    // (PostgreSQL reads each statement afresh).
    request = payouts::Request(db, p.request);
    if (!request) throw std::runtime_error("no such payout request: " + action.id);
    // seenStateMs is the state time the caller last saw; when it is not given, only the state is
    // compared.
    const bool movedSince = action.seenStateMs && *action.seenStateMs != request->stateMs;
    if (request->state != from || movedSince) {
      db.Exec("ROLLBACK");
      outcome.refusal = request->state != from
                            ? "payout request is " + request->state + ", not " + from
                            : "payout request changed since it was shown (now " + request->state + ")";
      outcome.current = std::move(request);
      return outcome;
    }
    // A move without a note of its own keeps the one an earlier move left.
    const std::string& note = action.note.empty() ? request->note : action.note;
    if (!payouts::MoveRequest(db, request->playerId, request->requestId, from, to, nowMs, note))
      throw std::runtime_error("payout request is " + request->state + ", not " + from);
    // Done in the same transaction as the state change: a throw here undoes the move, so no
    // request ends as rejected with its coins still gone. A request without a purchase has no
    // price to return.
    if (action.move == ReviewMove::Reject && request->purchaseId) {
      auto purchase = payouts::Purchase(db, request->playerId, *request->purchaseId);
      if (!purchase) throw std::runtime_error("the request's purchase is missing");
      if (!payouts::GiveBackPurchase(db, request->playerId, *purchase, nowMs))
        throw std::runtime_error("the coins cannot be given back: the balance would leave 32 bits");
      outcome.refunded = purchase->price;
    }
    db.Exec(kReviewsSchema);
    auto record = db.Prepare(
        "INSERT INTO payout_reviews(player_id, request_id, time_ms, operator, from_state, to_state, note) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    record->Bind(1, request->playerId).Bind(2, request->requestId).Bind(3, nowMs).Bind(4, action.operatorName);
    // Logs the note given with this move, not the kept older one, so the history shows which move
    // wrote what.
    record->Bind(5, std::string_view(from)).Bind(6, std::string_view(to)).Bind(7, action.note).Run();
    db.Exec("COMMIT");
  } catch (...) {
    db.Exec("ROLLBACK");
    throw;
  }
  outcome.done = true;
  // Read after the commit, so current shows the stored row with its new stateMs, usable as the
  // next seenStateMs.
  auto after = OpenShardDb(dataDir, p.shard, true);
  outcome.current = payouts::Request(*after, p.request);
  return outcome;
}

std::vector<ReviewRecord> ReviewHistory(const std::string& dataDir, std::string_view id) {
  ParsedId p = ParseId(id, RecordedShardCount(dataDir));
  auto db = OpenShardDb(dataDir, p.shard, true);
  std::vector<ReviewRecord> out;
  // A PostgreSQL store is told by its connection string; there the table is created if absent, so
  // the query below does not fail for lack of it.
  if (dataDir.rfind("postgres", 0) == 0) {
    db->Exec(kReviewsSchema);
  } else {  // SQLite: a folder no move has been recorded in has no table yet
    auto has = db->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'payout_reviews'");
    if (!has->Step()) return out;
  }
  auto s = db->Prepare(
      "SELECT time_ms, operator, from_state, to_state, note FROM payout_reviews WHERE request_id = ?1 "
      "ORDER BY time_ms");
  s->Bind(1, p.request);
  while (s->Step()) out.push_back({s->Int(0), s->Text(1), s->Text(2), s->Text(3), s->Text(4)});
  return out;
}

void ApprovePayout(const std::string& dataDir, std::string_view id, int64_t nowMs, std::string_view note) {
  // No operator name and no seen time are given, so the log has a blank operator and only the
  // state decides. The same holds for the two functions below.
  ThrowUnlessDone(ReviewPayout(dataDir, {std::string(id), ReviewMove::Approve, std::string(note), "", {}}, nowMs));
}

void MarkPayoutSent(const std::string& dataDir, std::string_view id, int64_t nowMs, std::string_view note) {
  ThrowUnlessDone(ReviewPayout(dataDir, {std::string(id), ReviewMove::MarkSent, std::string(note), "", {}}, nowMs));
}

void RejectPayout(const std::string& dataDir, std::string_view id, int64_t nowMs, std::string_view note) {
  ThrowUnlessDone(ReviewPayout(dataDir, {std::string(id), ReviewMove::Reject, std::string(note), "", {}}, nowMs));
}

std::string TimeText(int64_t ms) {
  // Whole seconds in UTC, the milliseconds dropped: 1500 gives "1970-01-01 00:00:01Z".
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
  return buf;
}

}  // namespace hilo::server
