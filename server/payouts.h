#pragma once
// The operator's review of payout requests: listing (table, CSV, JSON) with the flags that call
// for a closer look, and the moves requested -> approved | rejected, approved -> sent. Rejecting
// gives the purchase's coins back through the ledger in the same transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/payout_config.h"
#include "server/payout_records.h"

namespace hilo::server {

struct PayoutFlags {
  bool sharedAccount = false;    // the payment account was given by another player too
  bool velocity = false;         // more coins credited in an hour than play earns
  bool negativeBalance = false;  // a balance below zero
  bool noPurchase = false;       // no purchase backs the request
  bool tamper = false;           // the game's cheat guard reported the player
  std::vector<std::string> Names() const;
};

struct PayoutRequestView {
  std::string id;  // "<shard>-<request>", what the review commands take
  payouts::RequestRow request;
  std::optional<payouts::PurchaseRow> purchase;
  PayoutFlags flags;
  std::vector<std::string> sharedWith;  // the other players with the same account
  int64_t mostCoinsInAnHour = 0;
  std::vector<std::pair<std::string, int64_t>> negativeBalances;
  std::vector<payouts::TamperRow> tamperReports;
};

struct PayoutReview {
  std::vector<PayoutRequestView> requests;
  std::vector<payouts::RefusalRow> refusals;
};

// Reads a data folder (read-only; the server may be running). Throws on a missing or unreadable file.
PayoutReview LoadPayoutReview(const std::string& dataDir, const PayoutReviewConfig& config);

// The most coins credited within any one hour, from (time, amount) credits oldest first.
int64_t MostCoinsInAnHour(const std::vector<std::pair<int64_t, int64_t>>& credits);

enum class ListFormat { Table, Csv, Json };
std::string FormatPayoutList(const PayoutReview& review, ListFormat format, bool withRefusals);
std::string FormatPayoutRequest(const PayoutRequestView& request);
const PayoutRequestView* FindPayoutRequest(const PayoutReview& review, std::string_view id);

// The review operation: the command line and the web console both move requests through it.
enum class ReviewMove { Approve, Reject, MarkSent };
std::string_view ReviewMoveName(ReviewMove move);  // "approve", "reject", "sent"
std::optional<ReviewMove> ReviewMoveNamed(std::string_view name);

struct ReviewAction {
  std::string id;
  ReviewMove move = ReviewMove::Approve;
  std::string note;
  std::string operatorName;  // recorded with the move
  // The request's state time as the operator saw it: when set, a request that moved since is
  // left alone (the operator decided on what is no longer there).
  std::optional<int64_t> seenStateMs;
};

struct ReviewOutcome {
  bool done = false;
  std::string refusal;                         // why not, when not done
  std::optional<payouts::RequestRow> current;  // the request as it stands now
  int64_t refunded = 0;                        // coins a rejection gave back
};

// One transaction in the player's file: the move, its record with the operator's name and, for
// a rejection, the coins back through the ledger. A request not in the state the move starts
// from (or moved since `seenStateMs`) is refused with its current state; an unknown id throws
// std::runtime_error.
ReviewOutcome ReviewPayout(const std::string& dataDir, const ReviewAction& action, int64_t nowMs);

struct ReviewRecord {
  int64_t timeMs = 0;
  std::string operatorName, from, to, note;
};
// The moves of one request, oldest first.
std::vector<ReviewRecord> ReviewHistory(const std::string& dataDir, std::string_view id);

// The review moves as the command line had them: ReviewPayout, throwing std::runtime_error
// saying why when the request is unknown or not in the state the move starts from.
void ApprovePayout(const std::string& dataDir, std::string_view id, int64_t nowMs, std::string_view note = "");
void RejectPayout(const std::string& dataDir, std::string_view id, int64_t nowMs, std::string_view note = "");
void MarkPayoutSent(const std::string& dataDir, std::string_view id, int64_t nowMs, std::string_view note = "");

// A posted text made safe for one line of a terminal: control characters, backslashes and
// invalid bytes as escapes.
std::string EscapeForTerminal(std::string_view text);
// A CSV cell: quoted when needed, and a leading = + - @ made inert for spreadsheets.
std::string CsvCell(std::string_view text);

// A ledger or review time (milliseconds since the epoch) as the review shows it: UTC to the second.
std::string TimeText(int64_t ms);

}  // namespace hilo::server
