// The payout form receivers and the operator's review: who may post, one post per purchase,
// what is recorded when refused, the flags, the review moves and the CLI's escaping.
#include <cstdio>
#include <map>

#include "ledger_check.h"
#include "server/payout_receiver.h"
#include "server/payouts.h"
#include "server/title_config.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;

// The limits are set tight so that single rows can reach them. The accepted body has exactly four
// fields, the most allowed, and the refusals further down go one field or one character past a
// limit.
TEST(PayoutFormDecoder, KeepsFieldsInOrderAndRefusesWhatIsNotACleanForm) {
  server::FormDecodeLimits limits;
  limits.maxFields = 4;
  limits.maxValueLength = 12;
  auto ok = server::DecodePayoutForm("b=2&a=1+2%2B3&c=&d", limits);
  ASSERT_TRUE(ok);
  // A plus sign is turned into a space before the escapes are decoded, so "1+2%2B3" becomes "1
  // 2+3"; the other order would lose the escaped plus. "c=" and a bare "d" both give an empty
  // value.
  EXPECT_EQ(*ok, (server::PostedFields{{"b", "2"}, {"a", "1 2+3"}, {"c", ""}, {"d", ""}}));
  EXPECT_EQ(server::DecodePayoutForm("FullNameFieldValue=Zo%C3%AB", {})->at(0).second, "Zoë");
  // An empty body decodes to an empty list, which is different from the empty optional that stands
  // for a refusal.
  EXPECT_TRUE(server::DecodePayoutForm("", limits)->empty());
  // The reason is compared word for word, so rewording a message in the decoder means changing
  // this table too. The last two rows depend on the limits above: 13 characters against 12, and
  // five fields against four.
  struct Case {
    const char* body;
    const char* why;
  } refused[] = {
      {"a=%zz", "bad escape in a value"},
      {"a=%4", "bad escape in a value"},
      {"a%=1", "bad escape in a field name"},
      {"=x", "a field without a name"},
      {"a=1&&b=2", "a field without a name"},
      {"a=1&a=2", "a field named twice"},
      {"a=Jo%0AForged", "text that is not clean UTF-8"},  // a newline cannot forge a listing row
      {"a=%1B%5B2J", "text that is not clean UTF-8"},     // nor a terminal escape
      {"a=%C2%9B", "text that is not clean UTF-8"},       // C1 control
      {"a=%FF", "text that is not clean UTF-8"},
      {"a=%C0%AF", "text that is not clean UTF-8"},       // overlong
      {"a=%ED%A0%80", "text that is not clean UTF-8"},    // surrogate
      {"a=1234567890123", "a field too long"},
      {"a=1&b=2&c=3&d=4&e=5", "too many fields"},
  };
  for (const auto& c : refused) {
    std::string why;
    EXPECT_FALSE(server::DecodePayoutForm(c.body, limits, &why)) << c.body;
    EXPECT_EQ(why, c.why) << c.body;
  }
}

// The key decides when two payouts count as going to the same account. Dots are dropped for
// googlemail.com, which becomes gmail.com, but kept for example.com. Phone numbers reduce to their
// last ten digits, so the +91 and leading 0 forms meet, while text that fits neither kind comes
// through unchanged.
TEST(PayoutFormDecoder, AccountsAreComparedNormalised) {
  using server::AccountKind;
  struct Case {
    AccountKind kind;
    const char* account;
    const char* key;
  } cases[] = {
      {AccountKind::Email, " Asha.Rao+payouts@Example.COM ", "asha.rao@example.com"},
      {AccountKind::Email, "a.s.h.a@googlemail.com", "asha@gmail.com"},
      {AccountKind::Email, "no-at-sign", "no-at-sign"},
      {AccountKind::Phone, "+91 98765-43210", "9876543210"},
      {AccountKind::Phone, "09876543210", "9876543210"},
      {AccountKind::Phone, "9876543210", "9876543210"},
      {AccountKind::Phone, "abcdefghij", "abcdefghij"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::NormalisedAccount(c.kind, c.account), c.key) << c.account;
}

// A signed-in buyer with coins, and posts as the game's forms send them.
class PayoutReceiverTest : public ::testing::Test {
 protected:
  // The four adds give 20000 coins within moments, and the tests below build on that figure, both
  // for balances and for the velocity flag. A failed assertion here makes gtest skip the test
  // body.
  void SetUp() override {
    ASSERT_TRUE(buyer.LoginDevice("buyer").value);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(buyer.Add("CO", 5000).value);
  }

  // The player id is a posted field and so only a claim; the receiver compares it with the
  // session's player. Params is a multimap: emplacing a name that is already there adds a second
  // field and does not replace the first.
  static httplib::Params Paypal(const std::string& amount, const std::string& player,
                                const std::string& email = "asha@example.com") {
    return {{"FullNameFieldValue", "Asha Rao"}, {"PaypalEmailFieldValue", email}, {"DollarAmountValue", amount},
            {"PlayfabIdValue", player},         {"UserCountryValue", "United States"},
            {"UserPayoutDateValue", "3/7/2024 9:05:41 PM"}, {"GameNameValue", "Hi-Lo Dice"}};
  }
  static httplib::Params Paytm(const std::string& amount, const std::string& player) {
    return {{"FullNameFieldValue", "Ravi K"}, {"PaytmNumberFieldValue", "9876543210"}, {"RupeesAmountValue", amount},
            {"PlayfabIdValue", player},       {"UserCountryValue", "India"},
            {"UserPayoutDateValue", "3/7/2024 9:05:41 PM"}, {"GameNameValue", "Hi-Lo Dice"}};
  }
  // Posts with `session`'s ticket (none when null) and answers the status and body.
  std::pair<int, std::string> Post(const char* path, const httplib::Params& fields, Client* session) {
    // The ticket goes on by hand, so a caller can post with another player's session or with none.
    auto raw = fx.Raw();
    httplib::Headers headers;
    if (session) {
      auto h = session->backend->SessionHeader();
      headers.emplace(h.first, h.second);
    }
    auto res = raw.Post(path, headers, httplib::detail::params_to_query_str(fields), "application/x-www-form-urlencoded");
    // No response at all gives status 0, which equals no status the tests expect, so a broken
    // connection shows up as a failed comparison.
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  // Each call loads the requests and refusals afresh, with the flag thresholds of the shipped
  // title. A result already held does not follow later posts or review moves, so load again after
  // a change.
  server::PayoutReview Review() {
    return server::LoadPayoutReview(fx.Storage(), server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json").payouts.review);
  }

  // The server must be declared before the buyer: members are built in this order and the buyer
  // needs its address. They are destroyed in reverse, so the client goes before the server.
  ServerFixture fx;
  Client buyer{fx.Url()};
};

TEST_F(PayoutReceiverTest, EachPostNeedsTheSessionOfItsPlayerAndAPurchaseOfItsOwn) {
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);  // both lists' price
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 2 Countries", 3000).value);  // PayPal's price
  ASSERT_TRUE(buyer.Purchase("3 USD For Tier 3 Countries", 8500).value);  // Paytm's price
  const std::string me = buyer.playerId;
  Client other(fx.Url());
  ASSERT_TRUE(other.LoginDevice("other").value);

  // The rows depend on their order. The first three posts are identical, and each accepted one
  // uses up a purchase: two 1 USD purchases match PayPal's form, so the third post finds both
  // claimed and gets 409. An amount that matches no purchase gets 404 instead.
  struct Step {
    const char* path;
    httplib::Params fields;
    Client* session;
    int status;
    const char* body;
  } steps[] = {
      {"/PaypalPayout.php", Paypal("1", me), &buyer, 200, "OK"},                      // the tier-1 purchase
      {"/PaypalPayout.php", Paypal("1", me), &buyer, 200, "OK"},                      // the tier-2 one
      {"/PaypalPayout.php", Paypal("1", me), &buyer, 409, "PayoutAlreadyRequested"},  // none left
      {"/PaytmPayout.php", Paytm("150", me), &buyer, 200, "OK"},                      // 3 USD at the Paytm price
      {"/PaytmPayout.php", Paytm("250", me), &buyer, 404, "PayoutPurchaseNotFound"},  // never bought
      {"/PaypalPayout.php", Paypal("1", me), nullptr, 401, "NotAuthenticated"},       // forged: no session
      {"/PaypalPayout.php", Paypal("1", me), &other, 403, "AccessDenied"},            // someone else's session
      {"/PaypalPayout.php", Paypal("3", "SOMEONEELSE"), &buyer, 403, "AccessDenied"},
      // A local-balance form: no player field, no purchase; recorded and flagged.
      {"/PaytmPayout.php",
       {{"FullNameFieldValue", "Local Form"}, {"PaytmMobileNumberFieldValue", "1234567890"},
        {"RupeesAmountValue", "10"}, {"LocationCoordinateValue", "0 , 0"}},
       &buyer, 200, "OK"},
  };
  for (const auto& s : steps) {
    auto [status, body] = Post(s.path, s.fields, s.session);
    EXPECT_EQ(status, s.status) << s.path << " " << s.body;
    EXPECT_EQ(body, s.body);
  }
  // Not a form at all.
  auto raw = fx.Raw();
  // The session is valid, so the 400 can only come from the body.
  auto h = buyer.backend->SessionHeader();
  auto res = raw.Post("/PaypalPayout.php", httplib::Headers{{h.first, h.second}}, R"({"DollarAmountValue":"1"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);

  auto review = Review();
  // Ten posts were made: four accepted, counting the local-balance form, and six refused.
  ASSERT_EQ(review.requests.size(), 4u);
  EXPECT_EQ(review.requests[0].purchase->itemId, "1 USD For Tier 1 Countries");
  EXPECT_EQ(review.requests[1].purchase->itemId, "1 USD For Tier 2 Countries");
  EXPECT_EQ(review.requests[2].purchase->itemId, "3 USD For Tier 3 Countries");
  EXPECT_FALSE(review.requests[3].purchase);
  EXPECT_EQ(review.requests[3].flags.Names(), std::vector<std::string>({"velocity", "no-purchase"}));
  for (const auto& r : review.requests) {
    // This holds for the local-balance form too, which posted no player id, so the recorded player
    // comes from the session.
    EXPECT_EQ(r.request.playerId, me);
    EXPECT_EQ(r.request.state, "requested");
  }
  EXPECT_EQ(review.requests[0].request.account, "asha@example.com");
  EXPECT_EQ(review.requests[0].request.country, "United States");
  // The local form names its phone field differently from the other Paytm form, and both names end
  // up in the same account field.
  EXPECT_EQ(review.requests[3].request.account, "1234567890");
  std::vector<std::string> reasons;
  for (const auto& r : review.refusals) reasons.push_back(r.reason);
  // Refusals come back in the order they were posted, and the body that was no form is recorded as
  // well.
  EXPECT_EQ(reasons, (std::vector<std::string>{"PayoutAlreadyRequested", "PayoutPurchaseNotFound", "NotAuthenticated",
                                               "AccessDenied", "AccessDenied", "InvalidRequest"}));
  // A refusal keeps both ids, so a reviewer can see whose session was used to post for whom.
  EXPECT_EQ(review.refusals[3].sessionPlayer, other.playerId);
  EXPECT_EQ(review.refusals[3].postedPlayer, me);
}

// A post needs no session to be recorded as refused: a flood from one address, with or without a
// session, is turned away unrecorded past a small burst, instead of filling the data folder.
TEST_F(PayoutReceiverTest, AFloodFromOneAddressIsTurnedAwayWithoutBeingRecorded) {
  // Each body carries about 5000 bytes of values, so recording all 300 posts would take real
  // space.
  httplib::Params big;
  for (int i = 0; i < 20; ++i) big.emplace("Field" + std::to_string(i), std::string(250, 'x'));
  std::map<std::string, int> answers;
  // Odd posts carry the buyer's session and even ones carry none, yet both draw on the same
  // allowance.
  for (int i = 0; i < 300; ++i) answers[Post("/PaypalPayout.php", big, i % 2 ? &buyer : nullptr).second]++;
  const int turnedAway = answers["RateLimitExceeded"];
  // At least this many must be refused by the limit; the 5 leaves room for a few posts let through
  // beyond the burst while the loop runs.
  EXPECT_GE(turnedAway, 300 - static_cast<int>(server::PayoutReceiver::kPostBurst) - 5);
  auto review = Review();
  // What got past the burst is all there is to review; the rest is nowhere.
  EXPECT_EQ(review.refusals.size() + review.requests.size(), static_cast<size_t>(300 - turnedAway));
  // A fixed ceiling beside the one derived from kPostBurst, so raising that constant far enough
  // fails here.
  EXPECT_LE(review.refusals.size() + review.requests.size(), 30u);
  // The bound is the address's: the limit answers 429, which the game's forms send again later.
  auto raw = fx.Raw();
  // This post has no session, which alone would get 401, so the 429 shows that the limit is
  // applied first.
  auto res = raw.Post("/PaypalPayout.php", httplib::detail::params_to_query_str(big), "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
}

TEST_F(PayoutReceiverTest, FlagsSharedAccountsNegativeBalancesAndCoinVelocity) {
  Client second(fx.Url());
  ASSERT_TRUE(second.LoginDevice("second").value);
  ASSERT_TRUE(second.Add("CO", 2000).value);
  ASSERT_TRUE(second.Purchase("1 USD For Tier 1 Countries", 2000).value);
  ASSERT_TRUE(second.Subtract("ST", 50).value);  // below zero: the title allows it
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);
  EXPECT_EQ(Post("/PaypalPayout.php", Paypal("1", buyer.playerId), &buyer).first, 200);
  EXPECT_EQ(Post("/PaypalPayout.php", Paypal("1", second.playerId, "Asha+Second@Example.com"), &second).first, 200);

  auto review = Review();
  ASSERT_EQ(review.requests.size(), 2u);
  // The two requests belong to different players, so the test finds each by its player and does
  // not count on their order.
  const auto& first = review.requests[0].request.playerId == buyer.playerId ? review.requests[0] : review.requests[1];
  const auto& next = &first == &review.requests[0] ? review.requests[1] : review.requests[0];
  EXPECT_EQ(first.flags.Names(), std::vector<std::string>({"shared-account", "velocity"}));  // 20000 coins in an hour
  EXPECT_EQ(first.mostCoinsInAnHour, 20000);
  EXPECT_EQ(first.sharedWith, std::vector<std::string>{second.playerId});
  // The whole list is compared, so this also shows that 2000 coins in an hour do not raise the
  // velocity flag.
  EXPECT_EQ(next.flags.Names(), std::vector<std::string>({"shared-account", "negative-balance"}));
  // A balance of -40 after taking 50 means the new account began with 10 ST.
  EXPECT_EQ(next.negativeBalances, (std::vector<std::pair<std::string, int64_t>>{{"ST", -40}}));
}

TEST_F(PayoutReceiverTest, ReviewMovesAndRejectionGivesTheCoinsBack) {
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);
  ASSERT_TRUE(buyer.Purchase("5 USD For Tier 2 Countries", 14500).value);
  ASSERT_EQ(Post("/PaypalPayout.php", Paypal("1", buyer.playerId), &buyer).first, 200);
  ASSERT_EQ(Post("/PaypalPayout.php", Paypal("5", buyer.playerId), &buyer).first, 200);
  auto review = Review();
  ASSERT_EQ(review.requests.size(), 2u);
  const std::string one = review.requests[0].id, five = review.requests[1].id;
  // 20000 less 2000 and 14500 leaves 3500. Coins are taken at purchase, so posting the forms
  // changes nothing here.
  ASSERT_EQ(buyer.Inventory().value->balances.at("CO"), 3500);

  const int64_t now = 1798761700000;
  server::ApprovePayout(fx.Storage(), one, now, "looks fine");
  EXPECT_THROW(server::ApprovePayout(fx.Storage(), one, now), std::runtime_error);  // not requested any more
  EXPECT_THROW(server::RejectPayout(fx.Storage(), one, now), std::runtime_error);   // an approved one stays
  EXPECT_THROW(server::MarkPayoutSent(fx.Storage(), five, now), std::runtime_error);  // not approved
  server::MarkPayoutSent(fx.Storage(), one, now);
  // The refused attempt to mark this request sent left it in the requested state, so it can still
  // be rejected.
  server::RejectPayout(fx.Storage(), five, now, "shared account");
  EXPECT_THROW(server::RejectPayout(fx.Storage(), five, now), std::runtime_error);  // the coins go back once
  // An id that names no request and text that is no id at all both throw.
  EXPECT_THROW(server::ApprovePayout(fx.Storage(), "0-999", now), std::runtime_error);
  EXPECT_THROW(server::ApprovePayout(fx.Storage(), "x; DROP TABLE", now), std::runtime_error);

  // Only the rejected request's 14500 comes back; the 2000 behind the sent one stays spent.
  EXPECT_EQ(buyer.Inventory().value->balances.at("CO"), 3500 + 14500);
  review = Review();
  EXPECT_EQ(review.requests[0].request.state, "sent");
  EXPECT_EQ(review.requests[0].request.note, "looks fine");  // sent without a note of its own
  EXPECT_EQ(review.requests[1].request.state, "rejected");
  EXPECT_EQ(review.requests[1].request.note, "shared account");
  // The purchase stays claimed: a rejected request cannot be posted again.
  EXPECT_EQ(Post("/PaypalPayout.php", Paypal("5", buyer.playerId), &buyer).second, "PayoutAlreadyRequested");
  // The client goes first and then the server, so nothing is writing while the ledger is replayed
  // against the balances.
  buyer.backend.reset();
  fx.server->Stop();
  ExpectLedgerReplaysToBalances(fx.Storage());
}

TEST(PayoutListing, FieldsAreEscapedInEveryFormat) {
  // Backslashes are doubled so that an escape written by the function cannot be confused with the
  // same characters in the input. Valid letters such as ë pass through, and a byte that is not
  // UTF-8 is shown in hex.
  EXPECT_EQ(server::EscapeForTerminal("Jo\nid\t\x1b[2J\\ Zoë \xff"), "Jo\\nid\\t\\x1b[2J\\\\ Zoë \\xff");
  // These two bytes are valid UTF-8 but encode a control character, so being valid is not enough
  // to be printed as is.
  EXPECT_EQ(server::EscapeForTerminal("\xc2\x9b"), "\\xc2\\x9b");
  EXPECT_EQ(server::CsvCell("plain"), "plain");
  EXPECT_EQ(server::CsvCell("a,b"), "\"a,b\"");
  EXPECT_EQ(server::CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
  // A leading "=" gets an apostrophe so that a spreadsheet reads the cell as text; quoting
  // follows, wrapping the cell and doubling the quotes inside it. "-1+1" gets the apostrophe but
  // needs no quotes.
  EXPECT_EQ(server::CsvCell("=HYPERLINK(\"x\")"), "\"'=HYPERLINK(\"\"x\"\")\"");
  EXPECT_EQ(server::CsvCell("-1+1"), "'-1+1");
  // A newline is escaped, not quoted, which keeps each record on one line.
  EXPECT_EQ(server::CsvCell("line\nbreak"), "line\\nbreak");
}

// The command goes through the shell, so arguments need shell quoting. Only standard output is
// captured. The status is the raw one from pclose, not an exit code: compare it with zero and
// nothing finer.
std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

TEST_F(PayoutReceiverTest, ATamperReportFlagsThePlayersRequestsAndOnlyTheirs) {
  Client honest(fx.Url());
  ASSERT_TRUE(honest.LoginDevice("honest").value);
  ASSERT_TRUE(honest.Add("CO", 2000).value);
  ASSERT_TRUE(honest.Purchase("1 USD For Tier 1 Countries", 2000).value);
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);
  auto report = [&](Client& c, ReportTamperRequest r) {
    return Await<ReportTamperResult>(c.queue, [&](auto ok, auto fail) { c.backend->ReportTamper(r, ok, fail); });
  };
  ASSERT_TRUE(report(buyer, {"clock-jump", "The phone's clock was set 30 s ahead while the game was away."}).value);
  // Only the guard's own kinds are taken.
  auto refused = report(buyer, {"made-up", "x"});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, BackendErrorCode::InvalidRequest);
  EXPECT_EQ(Post("/PaypalPayout.php", Paypal("1", buyer.playerId), &buyer).first, 200);
  // The separate address keeps the two players from being linked by a shared account.
  EXPECT_EQ(Post("/PaypalPayout.php", Paypal("1", honest.playerId, "other@example.com"), &honest).first, 200);

  auto review = Review();
  ASSERT_EQ(review.requests.size(), 2u);
  for (const auto& v : review.requests) {
    const bool flagged = v.request.playerId == buyer.playerId;
    const auto names = v.flags.Names();
    // Only the tamper flag is counted, since the buyer also carries others, such as velocity from
    // the coins added in SetUp.
    EXPECT_EQ(std::count(names.begin(), names.end(), "tamper"), flagged ? 1 : 0) << v.request.playerId;
    if (flagged) {
      ASSERT_EQ(v.tamperReports.size(), 1u);
      EXPECT_EQ(v.tamperReports[0].kind, "clock-jump");
      EXPECT_NE(server::FormatPayoutRequest(v).find("tamper"), std::string::npos);
    }
  }
}

TEST_F(PayoutReceiverTest, TheCommandListsShowsAndMovesRequests) {
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);
  auto fields = Paypal("1", buyer.playerId);
  // Erase first: emplacing alone would send the name twice, and the decoder refuses a repeated
  // field.
  fields.erase("FullNameFieldValue");
  fields.emplace("FullNameFieldValue", "=cmd|' /C calc'!A0, \"Rao\"");
  ASSERT_EQ(Post("/PaypalPayout.php", fields, &buyer).first, 200);
  ASSERT_EQ(Post("/PaypalPayout.php", Paypal("1", buyer.playerId), nullptr).first, 401);
  // The command is a separate process working on the storage of the server that is still running.
  const std::string base = HiloServerBinary() + " payouts " + (OnPostgres() ? "--database " : "--data-dir ") + fx.Storage();
  const std::string id = Review().requests.at(0).id;

  std::string table = RunCommand(base + " --refused");
  EXPECT_NE(table.find(id + "  requested"), std::string::npos) << table;
  EXPECT_NE(table.find("1 USD For Tier 1 Countries (2000)"), std::string::npos) << table;
  EXPECT_NE(table.find("NotAuthenticated"), std::string::npos) << table;

  std::string csv = RunCommand(base + " --format csv");
  // The name begins with "=" and contains a comma and quotes, so it gets the apostrophe, the outer
  // quotes and the doubled inner ones together.
  EXPECT_NE(csv.find("\"'=cmd|' /C calc'!A0, \"\"Rao\"\"\""), std::string::npos) << csv;
  // One header line and one request make two newlines; a raw line break in a field would raise the
  // count.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;

  json list = json::parse(RunCommand(base + " --format json --refused"));
  ASSERT_EQ(list["requests"].size(), 1u);
  // JSON gives the name exactly as posted, because the apostrophe belongs to the CSV format alone.
  EXPECT_EQ(list["requests"][0]["fullName"], "=cmd|' /C calc'!A0, \"Rao\"");
  EXPECT_EQ(list["requests"][0]["purchase"]["price"], 2000);
  EXPECT_EQ(list["refused"][0]["reason"], "NotAuthenticated");

  std::string shown = RunCommand(base + " show " + id);
  EXPECT_NE(shown.find("PaypalEmailFieldValue = asha@example.com"), std::string::npos) << shown;
  int status = 0;
  EXPECT_NE(RunCommand(base + " reject " + id + " --note 'no'", &status).find("rejected, coins given back"), std::string::npos);
  EXPECT_EQ(status, 0);
  RunCommand(base + " approve " + id + " 2>/dev/null", &status);
  EXPECT_NE(status, 0);  // a rejected request stays rejected
  // 20000 less 2000 plus 2000: the running server sees the refund made by the other process, and
  // the failed approval took nothing.
  EXPECT_EQ(buyer.Inventory().value->balances.at("CO"), 20000);
}

}  // namespace
}  // namespace hilo::servertest
