// The operator's console and the figures: the metrics text, the review operation both faces
// share, and the console's guards (sessions, roles, CSRF, a player's ticket, a request that
// changed meanwhile), driven through the console's own request handler beside a live server.
#include <future>

#include "server/console.h"
#include "server/metrics.h"
#include "server/operators.h"
#include "server/password_hashing.h"
#include "server/payouts.h"
#include "server/title_config.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using server::HttpRequest;
using server::HttpResponse;

// Checks the metrics text first, then drives the operators' console by handing requests straight
// to its handler while a live server works on the same data. The fixture plays the game's side,
// buying an item and filing the payout form, and the tests then act as operators who sign in and
// try to move that request. Cookies and form tokens are carried from answer to request by hand, as
// a browser would do it. Results are read back from storage as well as from the pages, and the
// last test covers the operator accounts alone.
TEST(Metrics, RenderTheTextFormatWithEscapedLabelsAndCumulativeBuckets) {
  server::MetricsRegistry m;
  using Kind = server::MetricsRegistry::Kind;
  m.Describe("t_requests_total", Kind::Counter, "Requests, by path.\nSecond line \\ here.");
  m.Describe("t_open", Kind::Gauge, "Open things.");
  // Only the finite bounds are given; the +Inf bucket appears in the output by itself.
  m.Describe("t_seconds", Kind::Histogram, "Durations.", {0.01, 0.1, 1});
  m.Add("t_requests_total", {{"path", "a\"b\\c\nd"}, {"status", "200"}}, 2);
  m.Add("t_requests_total", {{"path", "x"}, {"status", "503"}});
  m.Set("t_open", {}, 7);
  // Buckets are cumulative: 0.005 and 0.01 give 2 at the first bound, 0.05 makes 3, 0.5 makes 4,
  // and 3.0 is past the last bound and is counted only under +Inf, making 5. The values add up to
  // 3.565.
  for (double v : {0.005, 0.01, 0.05, 0.5, 3.0}) m.Observe("t_seconds", {{"op", "Add"}}, v);
  m.AddCollector([](server::MetricsRegistry& r) { r.Set("t_open", {}, 9); });
  // A metric has to be described before it is used; an unknown name throws and does not start a
  // new series.
  EXPECT_THROW(m.Add("t_unknown", {}), std::logic_error);
  EXPECT_THROW(m.Set("t_requests_total", {}, 1), std::logic_error);  // a counter is never set

  const std::string text = m.Render();
  for (const char* line : {
           "# HELP t_requests_total Requests, by path.\\nSecond line \\\\ here.\n",
           "# TYPE t_requests_total counter\n",
           "t_requests_total{path=\"a\\\"b\\\\c\\nd\",status=\"200\"} 2\n",
           "t_requests_total{path=\"x\",status=\"503\"} 1\n",
           "# TYPE t_open gauge\nt_open 9\n",  // the collector ran before the rendering
           "# TYPE t_seconds histogram\n",
           "t_seconds_bucket{op=\"Add\",le=\"0.01\"} 2\n",  // upper bounds are inclusive
           "t_seconds_bucket{op=\"Add\",le=\"0.1\"} 3\n",
           "t_seconds_bucket{op=\"Add\",le=\"1\"} 4\n",
           "t_seconds_bucket{op=\"Add\",le=\"+Inf\"} 5\n",
           "t_seconds_sum{op=\"Add\"} 3.565\n",
           "t_seconds_count{op=\"Add\"} 5\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  // Adds up the series whose labels match those given: status 503 fits one series with 1, and with
  // no labels both count, 2 + 1 = 3.
  EXPECT_EQ(m.Sum("t_requests_total", {{"status", "503"}}), 1);
  EXPECT_EQ(m.Sum("t_requests_total"), 3);
}

// A live server with one paid PayPal request, two operators, and the console's handler over the
// same data (as the server runs it).
class ConsoleTest : public ::testing::Test {
 protected:
  // The order is needed: the coins pay for the purchase, the purchase comes before the payout
  // form, and the request must be stored before its id can be read. The operators go into the same
  // storage that the console is then opened on.
  void SetUp() override {
    ASSERT_TRUE(buyer.LoginDevice("buyer").value);
    // Exactly the price of the item, so the balance is 0 after the purchase. Later checks rely on
    // it: 0 means nothing was given back, 2000 that one refund was made.
    ASSERT_TRUE(buyer.Add("CO", 2000).value);
    ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);
    auto raw = fx.Raw();
    // The name and value of the client's session header, so that the raw form post is made as the
    // signed-in buyer.
    auto h = buyer.backend->SessionHeader();
    httplib::Params form{{"FullNameFieldValue", "Asha Rao"}, {"PaypalEmailFieldValue", "asha@example.com"},
                         {"DollarAmountValue", "1"},         {"PlayfabIdValue", buyer.playerId},
                         {"UserCountryValue", "United States"}, {"UserPayoutDateValue", "3/7/2024 9:05:41 PM"},
                         {"GameNameValue", "Hi-Lo Dice"}};
    auto res = raw.Post("/PaypalPayout.php", httplib::Headers{{h.first, h.second}},
                        httplib::detail::params_to_query_str(form), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res && res->status == 200);
    // Runs before the title file is loaded, so this one read uses default review settings; all it
    // needs is the request's id.
    id = Review().requests.at(0).id;

    title = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
    // 8 << 20 is 8 MiB. Set before the hasher and the console are made, as both get their hashing
    // settings from title.
    title.passwordHashing.memLimitBytes = 8 << 20;  // the tests' hashes need not be costly
    title.passwordHashing.opsLimit = 1;
    server::PasswordHasher hasher(title.passwordHashing);
    server::Operators ops(fx.Storage());
    ops.Add("alice", "reviewer", hasher.Hash(kPassword, "test"), 0);
    ops.Add("victor", "viewer", hasher.Hash(kPassword, "test"), 0);
    console = MakeConsole();
  }

  // Takes its settings from title, so title has to be loaded first. The clock is read through fx,
  // which keeps the console on the same time as the server. A test can put another console in
  // place of the fixture's to get a different session lifetime.
  std::unique_ptr<server::Console> MakeConsole(std::chrono::seconds lifetime = std::chrono::seconds(3600)) {
    server::ConsoleOptions o;
    o.dataDir = fx.Storage();
    o.review = title.payouts.review;
    o.hashing = title.passwordHashing;
    o.sessionLifetime = lifetime;
    o.nowMs = [this] { return fx.clockMs.load(); };
    return std::make_unique<server::Console>(std::move(o), metrics);
  }

  // Loads the requests from storage on every call, so a check sees what is stored now and not what
  // a page claimed.
  server::PayoutReview Review() { return server::LoadPayoutReview(fx.Storage(), title.payouts.review); }

  // The headers are one string of "Name: value" lines ending in \r\n. Takes the first match, minds
  // capitals, and answers an empty string when the name is absent; the 2 added to the position
  // skips the colon and the space.
  static std::string Header(const HttpResponse& r, const std::string& name) {
    size_t at = r.headers.find(name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return r.headers.substr(at, r.headers.find("\r\n", at) - at);
  }
  // The value of `name`'s cookie set by `r`.
  static std::string SetCookie(const HttpResponse& r, const std::string& name) {
    // The = is part of what is searched for, so that asking for hilo_console does not find
    // hilo_console_pre.
    for (size_t at = 0; (at = r.headers.find("Set-Cookie: " + name + "=", at)) != std::string::npos; ++at) {
      // 13 is the 12 characters of "Set-Cookie: " plus the = after the name. The value ends at the
      // first semicolon, where the cookie's attributes begin.
      size_t from = at + 13 + name.size();
      return r.headers.substr(from, r.headers.find(';', from) - from);
    }
    return "";
  }

  // Builds the request in memory and calls the handler directly, with no socket between. The
  // cookie, if there is one, is added to the headers the caller gave.
  HttpResponse Call(const std::string& method, const std::string& path, const std::string& cookie = "",
                    const std::string& body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest req;
    req.method = method;
    req.path = path;
    req.body = body;
    // The same address for every call, so all sign-ins of a test count together, which the
    // throttling test depends on.
    req.remoteAddr = "127.0.0.9";
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    req.headers = std::move(headers);
    return console->Handle(req);
  }

  // Signs in; answers the session cookie ("hilo_console=…") and the page's CSRF token.
  std::pair<std::string, std::string> SignIn(const std::string& name) {
    // The form has to be fetched first: its token must come back both as the cookie and as the
    // field `pre`, or the sign-in is refused.
    HttpResponse form = Call("GET", "/console/sign-in");
    const std::string pre = SetCookie(form, "hilo_console_pre");
    HttpResponse r = Call("POST", "/console/sign-in", "hilo_console_pre=" + pre,
                          "pre=" + pre + "&name=" + name + "&password=" + kPassword);
    EXPECT_EQ(r.status, 303) << r.body;
    const std::string cookie = "hilo_console=" + SetCookie(r, "hilo_console");
    // The token is cut out of a hidden field on the payout's page. It belongs to the session and
    // not to that page, since the tests also sign out with it.
    HttpResponse home = Call("GET", "/console/payouts/" + id, cookie);
    const std::string marker = "name=\"csrf\" value=\"";
    size_t at = home.body.find(marker);
    EXPECT_NE(at, std::string::npos) << home.body;
    // The token is 64 characters long, counted from just after the marker.
    return {cookie, home.body.substr(at + marker.size(), 64)};
  }

  // The stamp stored with the request's present state. Posted back as `seen`, it tells the console
  // which state the operator was looking at.
  int64_t StateMs() { return Review().requests.at(0).request.stateMs; }

  // Only letters and hyphens, so it can go into a form body without percent-encoding.
  static constexpr const char* kPassword = "correct-horse-battery";
  ServerFixture fx;
  Client buyer{fx.Url()};
  server::TitleConfig title;
  // Declared before the console, and so destroyed after it, because the console is built on it.
  // The tests read the console's counts from here.
  server::MetricsRegistry metrics;
  std::unique_ptr<server::Console> console;
  std::string id;
};

// Three bad sign-ins come before the good one, so the counts at the end can tell them apart.
TEST_F(ConsoleTest, SignInSetsAStrictHttpOnlyCookieAndEveryPageAPolicyWithoutInlineScript) {
  HttpResponse form = Call("GET", "/console/sign-in");
  EXPECT_NE(Header(form, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(Header(form, "Content-Security-Policy").find("unsafe-inline"), std::string::npos);
  const std::string pre = SetCookie(form, "hilo_console_pre");
  // Without the form's own token (a sign-in forged by another site), or with a wrong password.
  EXPECT_EQ(Call("POST", "/console/sign-in", "", "pre=" + pre + "&name=alice&password=" + kPassword).status, 403);
  EXPECT_EQ(Call("POST", "/console/sign-in", "hilo_console_pre=" + pre, "pre=" + pre + "&name=alice&password=nope").status, 401);
  // An unknown name gets the same 401 as a wrong password, so the status does not show which
  // operators exist.
  EXPECT_EQ(Call("POST", "/console/sign-in", "hilo_console_pre=" + pre, "pre=" + pre + "&name=nobody&password=nope").status, 401);
  HttpResponse ok = Call("POST", "/console/sign-in", "hilo_console_pre=" + pre,
                         "pre=" + pre + "&name=alice&password=" + kPassword);
  ASSERT_EQ(ok.status, 303);
  EXPECT_EQ(Header(ok, "Location"), "/console");
  EXPECT_NE(ok.headers.find("; HttpOnly; SameSite=Strict"), std::string::npos) << ok.headers;
  HttpResponse home = Call("GET", "/console", "hilo_console=" + SetCookie(ok, "hilo_console"));
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("alice (reviewer)"), std::string::npos);
  EXPECT_EQ(home.body.find("<script>"), std::string::npos);  // scripts only by src, from this server
  // 2 and not 3: the post without the cookie was turned away with 403 before it counted as a
  // sign-in attempt.
  EXPECT_EQ(metrics.Value("hilo_console_sign_ins_total", {{"result", "refused"}}), 2);
  EXPECT_EQ(metrics.Value("hilo_console_sign_ins_total", {{"result", "ok"}}), 1);
}

// Tries each side's credentials on the other: the buyer's ticket as a console cookie and as a
// header, then the operator's session and CSRF token as tickets for the game's API.
TEST_F(ConsoleTest, APlayersTicketIsNoOperatorSessionAndAnOperatorsIsNoPlayers) {
  const std::string ticket = buyer.backend->SessionHeader().second;
  ASSERT_FALSE(ticket.empty());
  // The empty cookie is tried as well, since an empty value must not match a session either.
  for (const auto& cookie : {"hilo_console=" + ticket, std::string("hilo_console=")}) {
    HttpResponse r = Call("GET", "/console/payouts", cookie, "", {{"X-Session-Ticket", ticket}});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(Header(r, "Location"), "/console/sign-in");
    // A page asked for without a session leads to the sign-in form, but a move is refused outright
    // with 403.
    EXPECT_EQ(Call("POST", "/console/payouts/" + id + "/approve", cookie, "csrf=x").status, 403);
  }
  auto [cookie, csrf] = SignIn("alice");
  auto raw = fx.Raw();
  // "hilo_console=" is 13 characters, so this leaves the bare session value.
  for (const std::string& forged : {cookie.substr(13), csrf}) {
    auto res = raw.Post("/api/GetInventory", httplib::Headers{{"X-Session-Ticket", forged}}, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << res->body;
  }
  EXPECT_EQ(Review().requests.at(0).request.state, "requested");
}

// Goes through the guards one by one on a request that is still open, approves it once, and then
// checks that a later move, a removed operator and a signed-out session get nowhere.
TEST_F(ConsoleTest, MovesNeedTheSessionsTokenAReviewerAndTheStateTheOperatorSaw) {
  auto [viewer, viewerCsrf] = SignIn("victor");
  auto [reviewer, csrf] = SignIn("alice");
  const std::string approve = "/console/payouts/" + id + "/approve";
  // Read once, before any move, so it stands for the page that the operators have open.
  const std::string seen = "&seen=" + std::to_string(StateMs());
  // Each row breaks a different guard. The viewer sends a valid token of their own, so only the
  // role refuses them, and the last row has everything right but the stamp, which is a conflict
  // (409) and not a lack of permission (403).
  struct Case {
    std::string cookie, body;
    int status;
    const char* why;
  } refused[] = {
      {reviewer, "note=x" + seen, 403, "no CSRF token"},
      {reviewer, "csrf=" + std::string(64, '0') + seen, 403, "another token"},
      {reviewer, "csrf=" + viewerCsrf + seen, 403, "another session's token"},
      {viewer, "csrf=" + viewerCsrf + seen, 403, "a viewer"},
      {reviewer, "csrf=" + csrf + "&seen=1", 409, "the request moved since the page was made"},
  };
  for (const auto& c : refused) {
    HttpResponse r = Call("POST", approve, c.cookie, c.body);
    EXPECT_EQ(r.status, c.status) << c.why;
    // Read after each row, because the status alone would not show a move that was made and then
    // reported as refused.
    EXPECT_EQ(Review().requests.at(0).request.state, "requested") << c.why;
  }
  // The encoded note decodes to <b>ok</b>. It must be stored as typed and escaped only when a page
  // shows it, which the checks below look at from both sides.
  HttpResponse ok = Call("POST", approve, reviewer, "csrf=" + csrf + "&note=%3Cb%3Eok%3C%2Fb%3E" + seen);
  ASSERT_EQ(ok.status, 303) << ok.body;
  // Rejecting now is refused with the request as it stands (approved), and nothing is given back.
  HttpResponse late = Call("POST", "/console/payouts/" + id + "/reject", reviewer, "csrf=" + csrf + seen);
  EXPECT_EQ(late.status, 409);
  EXPECT_NE(late.body.find("<span id=\"state\">approved</span>"), std::string::npos) << late.body;
  EXPECT_NE(late.body.find("&lt;b&gt;ok&lt;/b&gt;"), std::string::npos);  // the note, as text
  EXPECT_EQ(late.body.find("<b>ok</b>"), std::string::npos);
  // The 2000 coins stay spent; a rejection that went through would have put them back.
  EXPECT_EQ(buyer.Inventory().value->balances.at("CO"), 0);
  auto history = server::ReviewHistory(fx.Storage(), id);
  // One entry, for the approval: refused moves leave no trace in the history.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].operatorName, "alice");
  EXPECT_EQ(history[0].note, "<b>ok</b>");
  EXPECT_EQ(metrics.Value("hilo_payout_reviews_total", {{"move", "reject"}, {"result", "refused"}}), 1);

  // Removed since signing in: the session ends at once.
  server::Operators(fx.Storage()).Remove("alice");
  // The operator was removed through a separate Operators object, so the console has to look the
  // account up again and not go by what it knew at sign-in.
  EXPECT_EQ(Call("POST", "/console/payouts/" + id + "/sent", reviewer, "csrf=" + csrf).status, 403);
  EXPECT_EQ(Call("GET", "/console", reviewer).status, 303);
  EXPECT_EQ(Review().requests.at(0).request.state, "approved");
  // Signing out ends the session at once.
  EXPECT_EQ(Call("POST", "/console/sign-out", viewer, "csrf=" + viewerCsrf).status, 303);
  EXPECT_EQ(Call("GET", "/console", viewer).status, 303);
}

TEST_F(ConsoleTest, SessionsExpire) {
  // A lifetime of 0 seconds: the sign-in itself still succeeds, but its session must be of no use
  // afterwards. The operators are in storage, so the new console knows them too.
  console = MakeConsole(std::chrono::seconds(0));
  HttpResponse form = Call("GET", "/console/sign-in");
  const std::string pre = SetCookie(form, "hilo_console_pre");
  HttpResponse r = Call("POST", "/console/sign-in", "hilo_console_pre=" + pre,
                        "pre=" + pre + "&name=alice&password=" + kPassword);
  ASSERT_EQ(r.status, 303);
  const std::string cookie = "hilo_console=" + SetCookie(r, "hilo_console");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Call("GET", "/console", cookie).status, 303);
  EXPECT_EQ(Review().requests.at(0).request.state, "requested");
}

// All attempts come from the one address that Call sets. The first five guesses are judged and get
// 401; from the sixth on the answer is 429 without regard to the password.
TEST_F(ConsoleTest, SignInIsThrottledPerAddress) {
  HttpResponse form = Call("GET", "/console/sign-in");
  const std::string pre = SetCookie(form, "hilo_console_pre");
  std::vector<int> statuses;
  for (int i = 0; i < 7; ++i)
    statuses.push_back(Call("POST", "/console/sign-in", "hilo_console_pre=" + pre,
                            "pre=" + pre + "&name=alice&password=guess" + std::to_string(i)).status);
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 401, 401, 429, 429}));
  // The right password does not get past the throttle either.
  EXPECT_EQ(Call("POST", "/console/sign-in", "hilo_console_pre=" + pre, "pre=" + pre + "&name=alice&password=" + kPassword)
                .status,
            429);
  // Two of the seven guesses and the try with the right password make 3.
  EXPECT_EQ(metrics.Value("hilo_sign_ins_throttled_total", {{"who", "operator"}}), 3);
}

// Four operators reject the same request at once. One must win and refund the 2000; the others
// must be told that it is already rejected.
TEST_F(ConsoleTest, TheReviewOperationMovesOnceUnderRacingOperators) {
  std::vector<std::future<server::ReviewOutcome>> racing;
  // launch::async gives each call a thread of its own, where the default could run them one after
  // another inside get(). The counter is captured by value because the loop goes on changing it.
  for (int i = 0; i < 4; ++i)
    racing.push_back(std::async(std::launch::async, [&, i] {
      server::ReviewAction a{id, server::ReviewMove::Reject, "race", "op" + std::to_string(i), {}};
      return server::ReviewPayout(fx.Storage(), a, fx.clockMs.load());
    }));
  int done = 0;
  for (auto& f : racing) {
    auto outcome = f.get();
    // Losers get the request as it now stands as well, not just a refusal.
    ASSERT_TRUE(outcome.current);
    EXPECT_EQ(outcome.current->state, "rejected");
    if (outcome.done) {
      ++done;
      EXPECT_EQ(outcome.refunded, 2000);
    } else {
      EXPECT_EQ(outcome.refusal, "payout request is rejected, not requested");
    }
  }
  EXPECT_EQ(done, 1);
  // 2000 is one refund on a balance of 0; a second one would show as 4000.
  EXPECT_EQ(buyer.Inventory().value->balances.at("CO"), 2000);
  EXPECT_EQ(server::ReviewHistory(fx.Storage(), id).size(), 1u);
  // An id that belongs to no request throws, unlike a move that comes too late, which is answered
  // with a refusal.
  EXPECT_THROW(server::ReviewPayout(fx.Storage(), {"0-999", server::ReviewMove::Approve, "", "x", {}}, 0),
               std::runtime_error);
}

TEST(OperatorAccounts, NamesRolesAndDuplicatesAreChecked) {
  ScratchDir dir;
  server::Operators ops(dir.Path());
  EXPECT_TRUE(ops.List().empty());  // a folder without any yet
  ops.Add("alice", "reviewer", "hash-a", 1);
  // The same name with another role and hash. The list further down still shows hash-a, so the
  // first entry was not overwritten.
  EXPECT_THROW(ops.Add("alice", "viewer", "hash-b", 2), std::runtime_error);
  EXPECT_THROW(ops.Add("bad name<", "viewer", "h", 2), std::runtime_error);
  // The role is wrong here, not the name: bob is added right after as a viewer, which also shows
  // that the refused attempt left nothing behind.
  EXPECT_THROW(ops.Add("bob", "admin", "h", 2), std::runtime_error);
  ops.Add("bob", "viewer", "hash-b", 2);
  auto list = ops.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "alice");
  EXPECT_EQ(list[0].passwordHash, "hash-a");
  EXPECT_EQ(list[1].role, "viewer");
  // Remove answers whether there was such an operator, so the second call for the same name gives
  // false.
  EXPECT_TRUE(ops.Remove("bob"));
  EXPECT_FALSE(ops.Remove("bob"));
  EXPECT_FALSE(ops.Find("bob"));
}

}  // namespace
}  // namespace hilo::servertest
