// The front door under abuse: what one address does to its connections leaves another's service
// alone, a balancer's forwarded address is believed only from a trusted proxy, and wrong
// passwords slow the one who sends them, never the owner of the account.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <mutex>

#include "attack.h"
#include "server/client_address.h"
#include "server/connection_table.h"
#include "server/password_hashing.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One hostile address, or several, against small bounds; the honest client on 127.0.0.1 must
// get every request on a new connection served while it lasts.
TEST(FrontDoor, AttacksFromOtherAddressesLeaveAnHonestClientServed) {
  if (OnPostgres()) GTEST_SKIP() << "the connections are the same on either engine";
  struct Case {
    AttackKind kind;
    int sources;  // 127.0.0.2 and up
    size_t socketsEach;
    std::chrono::milliseconds idleTimeout;
  } cases[] = {
      {AttackKind::Idle, 1, 80, 300ms},
      {AttackKind::Slowloris, 1, 80, 300ms},
      {AttackKind::SlowBody, 1, 80, 300ms},
      {AttackKind::SlowRead, 1, 80, 300ms},
      // Together past the server's bound, each within its own: idle ones make room, though none
      // has idled long enough to be closed for it.
      {AttackKind::Idle, 6, 12, 30000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.kind)) + " from " + std::to_string(c.sources) + " address(es)");
    ServerFixture fx([&](server::ServerOptions& o) {
      o.maxConnections = 48;
      o.maxConnectionsPerAddress = 12;
      o.idleTimeout = c.idleTimeout;
      o.requestDeadline = 30000ms;  // longer than the test: only the bounds and idle times act
    });
    std::vector<std::unique_ptr<Attacker>> attackers;
    for (int i = 0; i < c.sources; ++i)
      attackers.push_back(std::make_unique<Attacker>(c.kind, ("127.0.0." + std::to_string(2 + i)).c_str(),
                                                     fx.server->Port(), c.socketsEach, 200ms, 100ms));
    std::this_thread::sleep_for(500ms);  // every socket tried, the bounds reached
    HonestFigures honest = HonestRun(fx.server->Port(), 20, 10ms, 1500ms);
    // Without the bounds none of the twenty is served; with them every one, but for one in a
    // sanitized run on two busy cores now and then (a slow-read case: a refusal within 170 ms,
    // not a wait), which the full-size abuse run counts among its 1 % (test_abuse).
    EXPECT_GE(honest.served + 1, honest.tried) << "p50 " << honest.p50 << " ms, max " << honest.max << " ms";
    size_t reopened = 0;
    for (auto& a : attackers) reopened += a->Reopened();
    EXPECT_GT(reopened, 0u) << "the attack never reached a bound";
  }
}

// A kept-alive connection with nothing to say is closed after the idle time, long before the
// request deadline; a request under way is given the whole deadline, however slowly it comes.
TEST(FrontDoor, IdleConnectionsCloseSoonAndASlowRequestKeepsItsDeadline) {
  if (OnPostgres()) GTEST_SKIP() << "the connections are the same on either engine";
  ServerFixture fx([](server::ServerOptions& o) {
    o.idleTimeout = 300ms;
    o.requestDeadline = 5000ms;
  });
  auto closedAfter = [&](const std::string& first) {
    int fd = ConnectFrom("127.0.0.1", fx.server->Port());
    if (!first.empty()) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    const auto start = std::chrono::steady_clock::now();
    char buf[4096];
    std::string got;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 6000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(closedAfter(""), 1500ms) << "a new connection that says nothing";
  EXPECT_LT(closedAfter("GET /geo HTTP/1.1\r\nHost: h\r\n\r\n"), 1500ms) << "kept alive after its answer";

  int fd = ConnectFrom("127.0.0.1", fx.server->Port());
  ::send(fd, "GET /geo HTTP/1.1\r\n", 19, MSG_NOSIGNAL);
  std::this_thread::sleep_for(900ms);  // three idle times, well inside the deadline
  ::send(fd, "Host: h\r\nConnection: close\r\n\r\n", 31, MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
}

// The address the server acts on (/geo answers it as "query"), as a balancer forwards it.
TEST(FrontDoor, ForwardedAddressesAreBelievedOnlyFromTrustedProxies) {
  if (OnPostgres()) GTEST_SKIP() << "the connections are the same on either engine";
  struct Case {
    std::vector<std::string> trusted;
    std::vector<std::string> forwardedFor;  // one header each
    const char* seen;
  } cases[] = {
      {{}, {"203.0.113.5"}, "127.0.0.1"},
      {{"10.0.0.0/8"}, {"203.0.113.5"}, "127.0.0.1"},
      {{"127.0.0.0/8"}, {"203.0.113.5"}, "203.0.113.5"},
      {{"127.0.0.1"}, {}, "127.0.0.1"},
      {{"127.0.0.1"}, {"198.51.100.1, 203.0.113.5"}, "203.0.113.5"},  // what the client wrote comes first
      {{"127.0.0.1"}, {"198.51.100.1", "203.0.113.5"}, "203.0.113.5"},
      {{"127.0.0.1", "10.0.0.0/8"}, {"203.0.113.5, 10.9.8.7"}, "203.0.113.5"},  // a chain of proxies
      {{"127.0.0.1"}, {"203.0.113.5, not-an-address"}, "127.0.0.1"},
      {{"127.0.0.1", "::1"}, {"2001:db8::7"}, "2001:db8::7"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& h : c.forwardedFor) trace += "[" + h + "] ";
    SCOPED_TRACE(trace);
    ServerFixture fx([&](server::ServerOptions& o) { o.trustedProxies = c.trusted; });
    auto raw = fx.Raw();
    httplib::Headers headers;
    for (const auto& h : c.forwardedFor) headers.emplace("X-Forwarded-For", h);
    auto res = raw.Get("/geo", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body).value("query", ""), c.seen);
  }
  server::TrustedProxies proxies({"10.1.2.3/8", "2001:db8::/32"});
  EXPECT_TRUE(proxies.Contains("10.200.0.1"));
  EXPECT_FALSE(proxies.Contains("11.0.0.1"));
  EXPECT_TRUE(proxies.Contains("2001:db8:ffff::1"));
  EXPECT_FALSE(proxies.Contains("2001:db9::1"));
  EXPECT_THROW(server::TrustedProxies({"10.0.0.0/33"}), std::invalid_argument);
  EXPECT_THROW(server::TrustedProxies({"balancer"}), std::invalid_argument);
}

// A balancer's connections carry many clients: they are not held to one address's bound.
TEST(FrontDoor, ATrustedProxyIsNotHeldToOneAddresssConnections) {
  if (OnPostgres()) GTEST_SKIP() << "the connections are the same on either engine";
  ServerFixture fx([](server::ServerOptions& o) {
    o.maxConnectionsPerAddress = 4;
    o.trustedProxies = {"127.0.0.1"};
    o.requestDeadline = 30000ms;
  });
  Attacker busy(AttackKind::Slowloris, "127.0.0.1", fx.server->Port(), 12);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(busy.Reopened(), 0u);
  HonestFigures honest = HonestRun(fx.server->Port(), 5);
  EXPECT_EQ(honest.served, honest.tried);
  EXPECT_EQ(server::ConnectionKey("2001:db8:1:2:3:4:5:6"), server::ConnectionKey("2001:db8:1:2:ffff::1"));
  EXPECT_NE(server::ConnectionKey("2001:db8:1:2::1"), server::ConnectionKey("2001:db8:1:3::1"));
  EXPECT_EQ(server::ConnectionKey("::ffff:10.0.0.1"), "10.0.0.1");
}

std::string EmailSignIn(const std::string& email, const std::string& password) {
  return json{{"titleId", kTitle}, {"email", email}, {"password", password}}.dump();
}

// Counts of each answer's error name.
std::map<std::string, int> Tally(const std::vector<PostAnswer>& answers) {
  std::map<std::string, int> out;
  for (const auto& a : answers) out[a.error]++;
  return out;
}

struct SignInFixture : ServerFixture {
  SignInFixture()
      : ServerFixture([this](server::ServerOptions& o) {
          // Hashes cheap enough for a test's guesses.
          o.titleConfigPath = WriteTitleConfig(dir, [](json& c) {
            c["passwordHashing"]["opsLimit"] = 1;
            c["passwordHashing"]["memLimitBytes"] = 8 * 1024 * 1024;
          });
        }) {
    PostAnswer reg = PostFrom("127.0.0.1", server->Port(), "/api/RegisterAccount",
                              json{{"titleId", kTitle}, {"displayName", "Owner"}, {"email", "owner@example.com"},
                                   {"password", "right password"}}
                                  .dump());
    EXPECT_EQ(reg.error, "(success)");
  }
  PostAnswer SignInFrom(const char* source, const std::string& email, const std::string& password) {
    return PostFrom(source, server->Port(), "/api/LoginWithEmail", EmailSignIn(email, password));
  }
};

// Someone guessing a known e-mail address's password is slowed; the owner, from an address that
// has guessed nothing, signs in at once, however long the guessing goes on.
TEST(FrontDoor, GuessesFromOneAddressNeverKeepTheRightPasswordOut) {
  SignInFixture fx;
  std::vector<PostAnswer> guesses;
  for (int i = 0; i < 30; ++i) guesses.push_back(fx.SignInFrom("127.0.0.2", "owner@example.com", "guess"));
  auto tally = Tally(guesses);
  EXPECT_EQ(tally["InvalidUsernameOrPassword"], 10);
  EXPECT_EQ(tally["RateLimitExceeded"], 20);

  EXPECT_EQ(fx.SignInFrom("127.0.0.1", "owner@example.com", "right password").error, "(success)");
  // The guesser's own address stays slowed for this account, right password or not.
  EXPECT_EQ(fx.SignInFrom("127.0.0.2", "owner@example.com", "right password").error, "RateLimitExceeded");
  // A few wrong tries of the owner's own do not lock the owner out either.
  for (int i = 0; i < 3; ++i) fx.SignInFrom("127.0.0.1", "owner@example.com", "typo");
  EXPECT_EQ(fx.SignInFrom("127.0.0.1", "owner@example.com", "right password").error, "(success)");
}

// Guessing across many e-mail addresses is limited by the guesser's address as a whole.
TEST(FrontDoor, GuessesOnManyAccountsSlowTheirAddressOnly) {
  SignInFixture fx;
  std::vector<PostAnswer> guesses;
  for (int i = 0; i < 40; ++i)
    guesses.push_back(fx.SignInFrom("127.0.0.2", "someone" + std::to_string(i) + "@example.com", "guess"));
  auto tally = Tally(guesses);
  EXPECT_EQ(tally["InvalidUsernameOrPassword"], 20);
  EXPECT_EQ(tally["RateLimitExceeded"], 20);
  EXPECT_EQ(fx.SignInFrom("127.0.0.1", "owner@example.com", "right password").error, "(success)");
  EXPECT_EQ(fx.SignInFrom("127.0.0.3", "nobody@example.com", "guess").error, "InvalidUsernameOrPassword");
}

// One address's flood waits behind its own share of the hashing queue and hashes on its own
// share of the threads: another address's sign-in is hashed after about one of the flood's, or
// at once when a thread is free, never after all of them.
TEST(FrontDoor, HashingTakesAddressesInTurn) {
  if (OnPostgres()) GTEST_SKIP() << "the hashing is the same on either engine";
  struct Case {
    unsigned threads, threadsPerAddress;
    long honestFinishesAtMost;  // its place among the seven that finish, from 0
  } cases[] = {
      {1, 1, 2},  // one thread: the flood's running hash, one more of its turn, then the honest one
      {2, 1, 1},  // a thread left free for others: it starts at once
  };
  // Checked against a costly hash, so that the flood is still waiting when the honest one comes
  // even on a busy machine.
  server::PasswordHashing costly;
  costly.opsLimit = 4;
  costly.memLimitBytes = 64u * 1024 * 1024;
  const std::string hash = server::PasswordHasher(costly).Hash("pw", "setup");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " thread(s), " + std::to_string(c.threadsPerAddress) + " per address");
    server::PasswordHashing settings;
    settings.maxConcurrent = c.threads;
    settings.maxConcurrentPerAddress = c.threadsPerAddress;
    settings.maxQueued = 16;
    settings.maxQueuedPerAddress = 4;
    server::PasswordHasher hasher(settings);
    std::mutex mutex;
    std::vector<std::string> finished;
    std::map<std::string, int> refused;
    auto verify = [&](std::string address) {
      try {
        hasher.Verify(hash, "wrong", address);
        std::lock_guard lock(mutex);
        finished.push_back(address);
      } catch (const server::ApiError& e) {
        std::lock_guard lock(mutex);
        refused[address + " " + std::string(BackendErrorName(e.code))]++;
      }
    };
    std::vector<std::thread> flood;
    const unsigned floodSize = c.threadsPerAddress + 4;  // its share hashing, four waiting
    for (unsigned i = 0; i < floodSize; ++i) {
      // One at a time, so that the first are hashing before the rest wait.
      flood.emplace_back(verify, "flooder");
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (hasher.Waiting() + hasher.Hashing() < i + 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(hasher.Waiting(), 4u);
    ASSERT_EQ(hasher.Hashing(), c.threadsPerAddress);
    verify("flooder");  // past the address's share of the queue: turned away at once
    // Counted from the moment it asks: on a busy machine its thread may start late.
    size_t finishedBefore = 0;
    std::thread honest([&] {
      {
        std::lock_guard lock(mutex);
        finishedBefore = finished.size();
      }
      verify("honest");
    });
    for (auto& t : flood) t.join();
    honest.join();
    EXPECT_EQ(refused["flooder ServiceUnavailable"], 1);
    ASSERT_EQ(finished.size(), floodSize + 1);
    const auto at = std::find(finished.begin(), finished.end(), "honest") - finished.begin() -
                    static_cast<long>(finishedBefore);
    EXPECT_LE(at, c.honestFinishesAtMost) << "hashed after " << at << " of the flood's";
  }
}

}  // namespace
}  // namespace hilo::servertest
