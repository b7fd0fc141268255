// The backend under faults and hostile clients: a restart, a lost reply, oversized chunked
// bodies, slow and idle connections, sign-in floods.
#include <gtest/gtest.h>
// Boost 1.74's asio needs <utility> first under g++ 12 in C++20 mode.
#include <utility>

#include <boost/beast/http.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "drop_proxy.h"
#include "server/db.h"
#include "server/storage.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Opens a plain TCP connection to the local server, so a test can send half a request or several
// at once. Returns -1 on failure; otherwise the caller owns the descriptor and closes it.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// False when the connection is gone or only part was taken. `MSG_NOSIGNAL` makes writing to a
// closed connection an ordinary error; without it SIGPIPE would end the whole test program.
bool SendAll(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads until the peer closes or `limit` passes; what arrived.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (closed) *closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 50 ms so that the deadline is looked at again even when nothing arrives.
    // `poll` ignores a negative descriptor, so a failed `Connect` shows up here as a connection
    // that never closes.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// With retries off, a stalled or refused call reaches the test as an error instead of being hidden
// by a later attempt that succeeds.
HttpBackendOptions NoRetries(std::chrono::milliseconds timeout = 5000ms) {
  HttpBackendOptions o;
  o.timeout = timeout;
  o.retryFor = 0ms;
  return o;
}

// Counts the ledger entries of one operation for one player, straight from the database. An
// operation applied twice would show here as an extra row.
int64_t LedgerRows(const ServerFixture& fx, const std::string& playerId, const char* operation) {
  auto db = fx.OpenDb(playerId);
  auto s = db->Prepare("SELECT COUNT(*) FROM ledger WHERE player_id = ?1 AND operation = ?2");
  s->Bind(1, playerId).Bind(2, std::string_view(operation));
  s->Step();
  return s->Int(0);
}

TEST(Faults, SessionsSurviveAKillNineAndACallRidesOutTheRestart) {
  ScratchDir dir;
  const std::string data = dir.Path("data");
  // Held by pointer so that the restart thread can put a second process in its place. The main
  // thread leaves it alone until that thread is joined.
  auto server = std::make_unique<ServerProcess>(data);
  // The second process must listen on this same port, because the clients already have it in their
  // address.
  const int port = server->Port();
  ASSERT_GT(port, 0);
  std::string ticket;
  {
    httplib::Client raw("127.0.0.1", port);
    ticket = SignIn(raw, "before-the-crash");
    ASSERT_FALSE(ticket.empty());
  }
  Client game("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(game.LoginDevice("playing").value);
  ASSERT_EQ(game.Add("CO", 1).value->balance, 1);

  server->Kill(SIGKILL);
  // A grant sent while the server is down arrives once it is back.
  std::thread restart([&] {
    // Keeps the server away long enough for the grant below to be sent into the gap and to need a
    // retry.
    std::this_thread::sleep_for(700ms);
    server = std::make_unique<ServerProcess>(data, port);
  });
  auto during = game.Add("CO", 1);
  restart.join();
  ASSERT_TRUE(during.value) << during.ErrorName();
  // Two means that the grant acknowledged before the kill survived and that the one sent during
  // the outage was applied once.
  EXPECT_EQ(during.value->balance, 2);

  // The session made before the crash still signs its calls.
  httplib::Client raw("127.0.0.1", port);
  auto res = raw.Post("/api/GetInventory", {{"X-Session-Ticket", ticket}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST(Faults, ALostReplyIsRetriedWithItsKeyAndAppliedOnce) {
  ServerFixture fx;
  // The client talks to the proxy, which can swallow a reply after the server has handled the
  // request. To the client that looks the same as a request that never arrived.
  DropProxy proxy(fx.server->Port());
  Client client(proxy.Url());
  ASSERT_TRUE(client.LoginDevice("three-wins").value);
  for (int win = 1; win <= 3; ++win) {
    if (win == 2) proxy.DropNextReply();
    auto r = client.Add("CO", 1);
    ASSERT_TRUE(r.value) << r.ErrorName();
    // For the second win the retry has to report 2; a 3 would mean that the server applied the
    // grant again.
    EXPECT_EQ(r.value->balance, win);
  }
  // Proves that a reply was really lost; otherwise the test could pass without a retry.
  EXPECT_EQ(proxy.Dropped(), 1);
  std::string player = client.playerId;
  client.backend.reset();
  fx.server->Stop();
  EXPECT_EQ(LedgerRows(fx, player, "AddCurrency"), 3);
}

TEST(Faults, AKeyGetsItsFirstAnswerAgainAndRefusesAnotherRequest) {
  ServerFixture fx;
  auto raw = fx.Raw();
  std::string ticket = SignIn(raw, "keyed");
  // Returns status and parsed body as a pair, so one comparison covers the whole answer. No reply
  // gives status 0 and a null body, and an empty `key` sends no header.
  auto post = [&](const char* op, const std::string& key, const json& body) {
    httplib::Headers h{{"X-Session-Ticket", ticket}};
    if (!key.empty()) h.emplace("Idempotency-Key", key);
    std::string path = "/api/";
    path += op;
    auto res = raw.Post(path.c_str(), h, body.dump(), "application/json");
    return std::make_pair(res ? res->status : 0, res ? json::parse(res->body) : json());
  };
  json five = {{"currencyCode", "CO"}, {"amount", 5}};
  auto first = post("AddCurrency", "grant-1", five);
  EXPECT_EQ(first.first, 200);
  EXPECT_EQ(first.second["balance"], 5);
  // The same answer, balance 5, comes back without a second grant: `grant-2` below reaches 10, not
  // 15.
  EXPECT_EQ(post("AddCurrency", "grant-1", five), first);
  auto other = post("AddCurrency", "grant-1", json{{"currencyCode", "CO"}, {"amount", 6}});
  EXPECT_EQ(other.first, 422);
  EXPECT_EQ(other.second["error"], "IdempotencyKeyReused");
  EXPECT_EQ(post("AddCurrency", "grant-2", five).second["balance"], 10);

  // A refusal is an answer too: the retry of a purchase that was short stays refused.
  json buy = {{"itemId", "1 USD For Tier 1 Countries"}, {"price", 2000}, {"currencyCode", "CO"}};
  // The balance is 10 at this point against a price of 2000.
  EXPECT_EQ(post("PurchaseCatalogItem", "buy-1", buy).second["error"], "InsufficientFunds");
  EXPECT_EQ(post("AddCurrency", "grant-3", json{{"currencyCode", "CO"}, {"amount", 5000}}).second["balance"], 5010);
  // The balance of 5010 would now cover the price, yet the key still gives its first answer. Only
  // the new key `buy-2` is judged afresh and leaves 5010 - 2000 = 3010.
  EXPECT_EQ(post("PurchaseCatalogItem", "buy-1", buy).second["error"], "InsufficientFunds");
  EXPECT_EQ(post("PurchaseCatalogItem", "buy-2", buy).second["balance"], 3010);

  // Kept for more than a day, for the same player under a new session.
  fx.clockMs += 25LL * 3600 * 1000;
  ticket = SignIn(raw, "keyed");
  // Still reports the balance of 5 from the first call although the player now has 3010: the
  // stored answer is replayed, not computed again.
  EXPECT_EQ(post("AddCurrency", "grant-1", five), first);
  // A malformed key is refused rather than ignored; ignoring it would run the grant with no
  // protection against a repeat.
  EXPECT_EQ(post("AddCurrency", "bad key!", five).second["error"], "InvalidRequest");
  EXPECT_EQ(post("AddCurrency", std::string(129, 'k'), five).second["error"], "InvalidRequest");
}

TEST(Faults, AChunkedBodyPastTheLimitIsRefusedBeforeItIsRead) {
  ServerFixture fx;
  int fd = Connect(fx.server->Port());
  ASSERT_GE(fd, 0);
  // A chunked request states no total length in its header, so the limit can only be applied by
  // counting the body as it arrives.
  ASSERT_TRUE(SendAll(fd,
                      "POST /api/AddCurrency HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n"));
  // The chunk size is written in hexadecimal: 1000 is 4096 bytes, the number of spaces that
  // follow. 25600 such chunks make the 100 MB bound.
  std::string chunk = "1000\r\n";
  chunk.append(4096, ' ');
  chunk.append("\r\n");
  size_t sent = 0;
  for (int i = 0; i < 25600 && sent < 100u * 1024 * 1024; ++i) {  // up to 100 MB
    pollfd p{fd, POLLIN, 0};
    // Anything readable ends the sending, be it the refusal or a close.
    if (::poll(&p, 1, 0) > 0) break;  // the server answered
    if (!SendAll(fd, chunk)) break;
    sent += 4096;
  }
  std::string reply = ReadUntilClosed(fd, 5000ms);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
  // Strictly less, so the test fails if the server swallowed all 100 MB before it answered.
  EXPECT_LT(sent, 100u * 1024 * 1024);
}

// An answer to HEAD carries the header alone; a body after it would be taken for the start of the
// next answer on the connection.
TEST(Faults, AHeadAnswerHasNoBodyAndTheNextAnswerFollowsIt) {
  ServerFixture fx;
  // The body of a normal GET supplies the length that HEAD has to announce.
  const std::string probe = fx.Raw().Get("/probe")->body;
  struct Case {
    const char* path;
    const char* status;
    size_t length;  // 0: not checked
  } cases[] = {
      {"/probe", "HTTP/1.1 200", probe.size()},
      {"/icons/none.png", "HTTP/1.1 404", 0},
      {"/api/AddCurrency", "HTTP/1.1 404", 0},
  };
  for (const auto& c : cases) {
    int fd = Connect(fx.server->Port());
    ASSERT_GE(fd, 0);
    // Both requests go out in one write, so the second answer has to start right behind the first
    // header. `Connection: close` on the GET ends the reading without waiting for the limit.
    ASSERT_TRUE(SendAll(fd, std::string("HEAD ") + c.path +
                                " HTTP/1.1\r\nHost: x\r\n\r\nGET /geo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string got = ReadUntilClosed(fd, 3000ms);
    ::close(fd);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.path << ": " << got.substr(0, 200);
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.path;
    if (c.length) {
      EXPECT_NE(got.substr(0, end).find("Content-Length: " + std::to_string(c.length)), std::string::npos)
          << c.path << ": " << got.substr(0, end);
    }
    // The four bytes skipped are the blank line that ends the header. A stray body would sit here
    // in front of the next status line.
    const std::string next = got.substr(end + 4);
    EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << c.path << ": " << next.substr(0, 200);
    EXPECT_NE(next.find("\"countryCode\""), std::string::npos) << c.path;
  }
}

// Every answer's head is byte for byte what Beast writes for that status, version, content type,
// length and keep-alive: the status line, the fields in order, "Connection" only where HTTP/1.0 or
// 1.1 needs it, and the next answer on the connection right after the body (none after HEAD's).
TEST(Faults, AnswerHeadsAreWrittenAsBeastWritesThem) {
  namespace http = boost::beast::http;
  ServerFixture fx;
  const std::string probe = fx.Raw().Get("/probe")->body;
  struct Answer {
    unsigned status;
    const char* contentType;
    bool keepAlive;
    bool head;  // a HEAD request: the length of GET's body, and no body
  };
  // One connection's worth of requests and the answers due, in order. `version` is written the way
  // Beast does, 11 for HTTP/1.1 and 10 for HTTP/1.0.
  struct Case {
    const char* name;
    std::string requests;
    unsigned version;
    std::vector<Answer> answers;
  } cases[] = {
      {"keep-alive then close", "GET /geo HTTP/1.1\r\nHost: x\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       11, {{200, "application/json", true, false}, {404, "application/json", false, false}}},
      {"head then get", "HEAD /probe HTTP/1.1\r\nHost: x\r\n\r\nGET /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       11, {{200, "text/html", true, true}, {200, "text/html", false, false}}},
      {"an API refusal", "POST /api/AddCurrency HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       11, {{401, "application/json", false, false}}},
      {"HTTP/1.0 closes by default", "GET /geo HTTP/1.0\r\n\r\n", 10, {{200, "application/json", false, false}}},
      {"HTTP/1.0 kept alive", "GET /geo HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /geo HTTP/1.0\r\n\r\n",
       10, {{200, "application/json", true, false}, {200, "application/json", false, false}}},
      {"a malformed request", "GET /geo HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n", 11,
       {{400, "application/json", false, false}}},
  };
  for (const auto& c : cases) {
    int fd = Connect(fx.server->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.requests));
    bool closed = false;
    const std::string got = ReadUntilClosed(fd, 3000ms, &closed);
    ::close(fd);
    // The last answer in each case is marked as not kept alive, so the server has to close after
    // it.
    EXPECT_TRUE(closed) << c.name;
    // Position of the next answer in `got`. It moves on by header and body, so a wrong length
    // makes the next header, or the final size check, fail.
    size_t at = 0;
    for (const Answer& a : c.answers) {
      const size_t end = got.find("\r\n\r\n", at);
      ASSERT_NE(end, std::string::npos) << c.name << ": " << got.substr(at, 300);
      const std::string head = got.substr(at, end + 4 - at);
      const size_t lengthAt = head.find("Content-Length: ");
      ASSERT_NE(lengthAt, std::string::npos) << c.name << ": " << head;
      // 16 is the length of the text "Content-Length: ", so parsing starts at the digits.
      const size_t length = std::stoul(head.substr(lengthAt + 16));
      if (a.head) {
        EXPECT_EQ(length, probe.size()) << c.name;
      }
      // The expected header takes its length from the answer itself, so this comparison covers the
      // form of the header. Whether the length is true is left to the walk through `at`, and for
      // HEAD to the comparison with the probe page.
      http::response<http::empty_body> expected(static_cast<http::status>(a.status), c.version);
      expected.set(http::field::server, "hilo-server");
      expected.set(http::field::content_type, a.contentType);
      expected.keep_alive(a.keepAlive);
      expected.content_length(length);
      std::ostringstream beast;
      beast << expected.base();
      EXPECT_EQ(head, beast.str()) << c.name;
      at = end + 4 + (a.head ? 0 : length);
    }
    // Nothing may be left over after the last answer. `std::min` keeps `substr` from throwing when
    // a length that is too large carried `at` past the end.
    EXPECT_EQ(at, got.size()) << c.name << ": " << got.substr(std::min(at, got.size()), 200);
  }
}

// A client that sends "Expect: 100-continue" waits for leave before it sends the body: it gets
// leave at once, or the refusal at once when the body would not fit.
TEST(Faults, AClientThatAsksBeforeItsBodyIsAnsweredAtOnce) {
  ServerFixture fx;
  // 7 is the length of the body `{"a":1}` sent below; 1u << 20 is 1 MiB, of which no byte is ever
  // sent.
  struct Case {
    size_t length;
    const char* first;  // what the client must see before sending its body
  } cases[] = {
      {7, "HTTP/1.1 100 Continue"},
      {1u << 20, "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    int fd = Connect(fx.server->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /noop HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                            "Content-Length: " + std::to_string(c.length) + "\r\n\r\n"));
    std::string got = ReadUntilClosed(fd, 500ms);  // well before a client gives up waiting (1 s)
    EXPECT_EQ(got.rfind(c.first, 0), 0u) << c.length << ": " << got.substr(0, 200);
    if (c.length == 7) {
      ASSERT_TRUE(SendAll(fd, "{\"a\":1}"));
      // Appended to the interim answer, which is why the final status is searched for anywhere in
      // the text and not just at its start.
      got += ReadUntilClosed(fd, 500ms);
      EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
      EXPECT_NE(got.find("{\"ok\":true}"), std::string::npos) << got;
    }
    ::close(fd);
  }
}

TEST(Faults, SlowAndIdleConnectionsStallNobodyAndAreDropped) {
  // Room for all 300 from this one address: each is to be dropped by its own deadline or idle
  // time, not made room for (the front door's tests hold the bound).
  ServerFixture fx([](server::ServerOptions& o) {
    o.requestDeadline = 1500ms;
    o.maxConnectionsPerAddress = 512;
  });
  const int port = fx.server->Port();
  std::vector<int> slow, idle;
  for (int i = 0; i < 100; ++i) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendAll(fd, "POST /api/GetServerTime HTTP/1.1\r\n");
    slow.push_back(fd);
  }
  for (int i = 0; i < 200; ++i) idle.push_back(Connect(port));
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (int fd : slow) SendAll(fd, "X-Slow: 1\r\n");
      std::this_thread::sleep_for(500ms);
    }
  });
  struct Stop {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Stop() {
      flag = false;
      if (t.joinable()) t.join();
    }
  } stopTrickle{trickling, trickle};  // a failed ASSERT below reports rather than terminates

  // Another player is served meanwhile, well inside a client's patience.
  Client player(fx.Url(), NoRetries(3000ms));
  auto login = player.LoginDevice("patient");
  ASSERT_TRUE(login.value) << login.ErrorName();
  auto grant = player.Add("CO", 1);
  ASSERT_TRUE(grant.value) << grant.ErrorName();

  // The slow requests never finish in time: each connection is dropped, as is every idle one.
  size_t dropped = 0;
  for (int fd : slow) {
    bool closed = false;
    ReadUntilClosed(fd, 4000ms, &closed);
    dropped += closed;
  }
  trickling = false;
  if (trickle.joinable()) trickle.join();
  size_t idleDropped = 0;
  for (int fd : idle) {
    bool closed = false;
    ReadUntilClosed(fd, 4000ms, &closed);
    idleDropped += closed;
  }
  EXPECT_EQ(dropped, slow.size());
  EXPECT_EQ(idleDropped, idle.size());
  for (int fd : slow) ::close(fd);
  for (int fd : idle) ::close(fd);
}

// Started under a low soft limit of open files (Debian's default is below the connection bound),
// the server raises it: idle connections past the old limit do not hold back another client.
TEST(Faults, ALowOpenFileLimitDoesNotStallClientsBelowTheConnectionBound) {
  ScratchDir dir;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 1024) GTEST_SKIP() << "hard limit too low to try";
  rlimit low = before;
  // 200 is below the 300 connections opened further down, so the server cannot hold them all
  // unless it raises its own limit.
  low.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerProcess server(dir.Path("data"));  // inherits the low limit
  // Restored at once, because the test process needs more than 200 descriptors itself.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(server.Port(), 0);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(Connect(server.Port()));
  std::this_thread::sleep_for(200ms);
  httplib::Client c("127.0.0.1", server.Port());
  c.set_read_timeout(10, 0);
  c.set_connection_timeout(10, 0);
  const auto start = std::chrono::steady_clock::now();
  auto res = c.Get("/geo");
  const auto waited = std::chrono::steady_clock::now() - start;
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The client would wait up to 10 seconds, so a stalled server appears as a long wait here and
  // not just as a missing reply.
  EXPECT_LT(waited, 1s);
}

TEST(Faults, ASignInFloodIsTurnedAwayWithoutStallingOtherCalls) {
  ScratchDir cfg;
  std::string title = WriteTitleConfig(cfg, [](json& c) {
    // Two hashes at a time and four waiting are far too few for 100 sign-ins at once, so some have
    // to be turned away.
    c["passwordHashing"]["maxConcurrent"] = 2;
    c["passwordHashing"]["maxQueued"] = 4;
  });
  ServerFixture fx([&](server::ServerOptions& o) { o.titleConfigPath = title; });
  Client owner(fx.Url());
  auto reg = Await<LoginResult>(owner.queue, [&](auto ok, auto fail) {
    owner.backend->RegisterAccount({kTitle, "Owner", "owner@example.com", "right password", false}, ok, fail);
  });
  ASSERT_TRUE(reg.value) << reg.ErrorName();
  Client player(fx.Url(), NoRetries(3000ms));
  ASSERT_TRUE(player.LoginDevice("bystander").value);

  std::mutex mutex;
  std::map<std::string, int> answers;
  std::vector<std::thread> flood;
  // Holds each thread until all 100 are ready, so that the sign-ins arrive together.
  std::latch start(100);
  for (int i = 0; i < 100; ++i) {
    flood.emplace_back([&] {
      httplib::Client c("127.0.0.1", fx.server->Port());
      c.set_read_timeout(60, 0);
      start.arrive_and_wait();
      auto res = c.Post("/api/LoginWithEmail",
                        json{{"titleId", kTitle}, {"email", "owner@example.com"}, {"password", "guess"}}.dump(),
                        "application/json");
      // A success or a missing reply gets a name of its own, which would leave the sum of the
      // three refusals below short of 100.
      std::string name = res ? json::parse(res->body).value("error", "(success)") : "(no answer)";
      std::lock_guard lock(mutex);
      answers[name]++;
    });
  }
  auto grant = player.Add("CO", 1);
  for (auto& t : flood) t.join();
  ASSERT_TRUE(grant.value) << grant.ErrorName();

  EXPECT_GT(answers["ServiceUnavailable"], 0);
  EXPECT_GT(answers["InvalidUsernameOrPassword"], 0);
  EXPECT_EQ(answers["ServiceUnavailable"] + answers["InvalidUsernameOrPassword"] + answers["RateLimitExceeded"], 100);
  // Failures count against the account: once its share is used up, even the right password waits.
  auto login = [&](const char* password) {
    return Await<LoginResult>(owner.queue, [&](auto ok, auto fail) {
      owner.backend->LoginWithEmail({kTitle, "owner@example.com", password}, ok, fail);
    }).ErrorName();
  };
  // Tries again until the limit answers. Ten tries without it leave `more` at 10 and fail the
  // check that follows.
  int more = 0;
  while (more < 10 && login("guess") != "RateLimitExceeded") ++more;
  EXPECT_LT(more, 10);
  EXPECT_EQ(login("right password"), "RateLimitExceeded");
}

// Stop drains: the requests already read are answered before the connections close, so a rolling
// restart cuts no call off in the middle. Sign-ins hashed one at a time are still in progress.
TEST(Faults, StopAnswersTheRequestsAlreadyRead) {
  ScratchDir cfg;
  std::string title = WriteTitleConfig(cfg, [](json& c) {
    c["passwordHashing"]["maxConcurrent"] = 1;
    c["passwordHashing"]["maxQueued"] = 32;
    c["passwordHashing"]["maxQueuedPerAddress"] = 32;
  });
  ServerFixture fx([&](server::ServerOptions& o) { o.titleConfigPath = title; });
  {
    Client owner(fx.Url());
    auto reg = Await<LoginResult>(owner.queue, [&](auto ok, auto fail) {
      owner.backend->RegisterAccount({kTitle, "Owner", "owner@example.com", "right password", false}, ok, fail);
    });
    ASSERT_TRUE(reg.value) << reg.ErrorName();
  }
  // The server's open connections, the scrape's own among them.
  auto open = [&] {
    httplib::Client c("127.0.0.1", fx.server->Port());
    auto res = c.Get("/metrics");
    if (!res) return -1;
    std::istringstream lines(res->body);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("hilo_open_connections ", 0) == 0) return std::stoi(line.substr(line.find(' ') + 1));
    return -1;
  };
  auto waitForOpen = [&](auto done) {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    int n = open();
    while (!done(n) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(20ms);
      n = open();
    }
    return n;
  };
  ASSERT_EQ(waitForOpen([](int n) { return n == 1; }), 1) << "the owner's connection lingers";

  constexpr int kCalls = 8;
  const std::string body =
      json{{"titleId", kTitle}, {"email", "owner@example.com"}, {"password", "right password"}}.dump();
  const std::string request = "POST /api/LoginWithEmail HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::mutex mutex;
  std::map<std::string, int> outcomes;
  std::vector<std::thread> calls;
  std::latch sent(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&] {
      int fd = Connect(fx.server->Port());
      const bool wrote = fd >= 0 && SendAll(fd, request);
      sent.count_down();
      // Far past the hashing of every call in turn, even under a sanitizer on a busy machine.
      // The answer whole: the server's socket may outlive its loops until the server goes.
      std::string got;
      const auto giveUp = std::chrono::steady_clock::now() + 60s;
      while (wrote && std::chrono::steady_clock::now() < giveUp) {
        bool closed = false;
        got += ReadUntilClosed(fd, 100ms, &closed);
        const size_t head = got.find("\r\n\r\n");
        const size_t length = got.find("Content-Length: ");
        if (closed || (head != std::string::npos && length != std::string::npos && length < head &&
                       got.size() >= head + 4 + std::stoul(got.substr(length + 16))))
          break;
      }
      if (fd >= 0) ::close(fd);
      std::string outcome = !wrote ? "not sent" : got.empty() ? "no answer" : got.substr(0, got.find("\r\n"));
      std::lock_guard lock(mutex);
      outcomes[outcome]++;
    });
  }
  // Every call sent and its connection taken by the server (however slowly this machine schedules
  // the callers), then a moment for the loops to read what is already there; a few are hashed.
  sent.wait();
  EXPECT_EQ(waitForOpen([](int n) { return n >= kCalls + 1; }), kCalls + 1);
  std::this_thread::sleep_for(150ms);
  fx.server->Stop();
  for (auto& t : calls) t.join();
  std::string all;
  for (const auto& [outcome, n] : outcomes) all += outcome + " x" + std::to_string(n) + "; ";
  EXPECT_EQ(outcomes["HTTP/1.1 200 OK"], kCalls) << all;
}

TEST(Faults, SignInsPerAddressAreLimited) {
  ScratchDir cfg;
  std::string title = WriteTitleConfig(cfg, [](json& c) {
    // Three sign-ins at once, then 0.001 per second, which is one in 1000 seconds: the fourth is
    // refused however slowly the test runs. Each uses another device, so the limit cannot be one
    // per account.
    c["limits"]["signInBurstPerAddress"] = 3;
    c["limits"]["signInsPerSecondPerAddress"] = 0.001;
  });
  ServerFixture fx([&](server::ServerOptions& o) { o.titleConfigPath = title; });
  Client client(fx.Url(), NoRetries());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.LoginDevice(std::string("d").append(std::to_string(i))).value);
  EXPECT_EQ(client.LoginDevice("d3").ErrorName(), "RateLimitExceeded");
}

TEST(Faults, SessionsAreBoundedPerPlayerAndKeptOnlyAsHashes) {
  ServerFixture fx;
  auto raw = fx.Raw();
  std::vector<std::string> tickets;
  for (int i = 0; i < 20; ++i) tickets.push_back(SignIn(raw, "one-phone"));
  auto status = [&](const std::string& t) {
    return raw.Post("/api/GetInventory", {{"X-Session-Ticket", t}}, "{}", "application/json")->status;
  };
  for (size_t i = 0; i < tickets.size(); ++i) EXPECT_EQ(status(tickets[i]), i < 4 ? 401 : 200) << "ticket " << i;
  fx.server->Stop();
  auto db = OnPostgres() ? fx.OpenDb() : std::make_unique<server::SqliteDb>(server::SessionsDatabasePath(fx.DataDir()), true);
  auto count = db->Prepare("SELECT COUNT(*) FROM sessions");
  count->Step();
  EXPECT_EQ(count->Int(0), 16);
  for (const auto& t : tickets) {
    auto stored = db->Prepare("SELECT COUNT(*) FROM sessions WHERE ticket_hash = ?1");
    stored->Bind(1, t).Step();
    EXPECT_EQ(stored->Int(0), 0);
  }
  if (OnPostgres()) return;
  std::ifstream in(server::SessionsDatabasePath(fx.DataDir()), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  for (const auto& t : tickets) EXPECT_EQ(bytes.str().find(t), std::string::npos);
}

}  // namespace
}  // namespace hilo::servertest
