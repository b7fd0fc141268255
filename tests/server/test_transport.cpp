// The adapter's transport: failures mapped to error names, requests in parallel, verified HTTPS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>

#include "server_fixture.h"

namespace hilo::servertest {
namespace {

// Asks the kernel for a free loopback port by binding with sin_port left at zero, reads the choice
// back and closes the socket without ever listening. A connection to it is then refused, provided
// nothing else takes the port in the meantime.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A stand-in server whose answers the test scripts.
struct ScriptedServer {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  // Routes are registered and the port is bound before the thread starts, so Url() is usable as
  // soon as the constructor returns. The thread captures this, so the object has to stay where it
  // was built.
  explicit ScriptedServer(std::function<void(httplib::Server&)> routes) {
    routes(svr);
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
  }
  // The stop has to come first: listen_after_bind returns only once the server is stopped, and
  // join would otherwise wait forever.
  ~ScriptedServer() {
    svr.stop();
    thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST(BackendTransport, FailuresWithoutAnAnswerBecomeConnectionErrorOrTimeout) {
  HttpBackendOptions once;
  // With no time to retry in, the first failure is the call's outcome.
  once.retryFor = std::chrono::milliseconds(0);
  Client closed("http://127.0.0.1:" + std::to_string(ClosedPort()), once);
  auto refused = closed.Add("CO", 1);
  EXPECT_EQ(refused.ErrorName(), "ConnectionError");
  EXPECT_TRUE(refused.onMainThread);

  ScriptedServer slow([](httplib::Server& s) {
    s.Post("/api/GetServerTime", [](const httplib::Request&, httplib::Response& res) {
      // Far longer than the client's 200 ms timeout, so the client gives up before this answer
      // exists.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("{}", "application/json");
    });
    s.Post("/api/GetInventory", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      // The body is not JSON, so the name ServiceUnavailable can only come from the status.
      res.set_content("down for maintenance", "text/plain");
    });
    s.Post("/api/AddCurrency", [](const httplib::Request&, httplib::Response& res) {
      // No status is set, so this goes out as a 200: a success status with an unreadable body must
      // still end as a failure.
      res.set_content("not json", "text/plain");
    });
  });
  HttpBackendOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  quick.retryFor = std::chrono::milliseconds(0);
  Client client(slow.Url(), quick);
  auto t = Await<ServerTimeResult>(client.queue, [&](auto ok, auto fail) { client.backend->GetServerTime(ok, fail); });
  EXPECT_EQ(t.ErrorName(), "Timeout");
  auto unavailable = client.Inventory();
  EXPECT_EQ(unavailable.ErrorName(), "ServiceUnavailable");
  EXPECT_EQ(unavailable.error->httpStatus, 503);
  EXPECT_EQ(client.Add("CO", 1).ErrorName(), "Unknown");  // an answer the adapter cannot read
}

// A server that cannot commit for a while answers 503 ServiceUnavailable with Retry-After: the
// call is sent again with its key, no sooner than asked, and its result arrives once, never lost.
// A server that stays busy past the retry time gets the call its one failure.
TEST(BackendTransport, BusyAnswersAreRetriedWithTheirKeyUntilTheResultComes) {
  // The handler runs on the server's threads, hence the lock. These three are declared before the
  // server so that they outlive its handlers.
  std::mutex m;
  std::vector<std::string> keys;
  std::vector<std::chrono::steady_clock::time_point> times;
  ScriptedServer busy([&](httplib::Server& s) {
    s.Post("/api/AddCurrency", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      keys.push_back(req.get_header_value(wire::kIdempotencyKeyHeader));
      times.push_back(std::chrono::steady_clock::now());
      // The size already counts the current request: sends 1 and 2 get 503 and send 3 succeeds.
      // Only the first answer names a wait, of one second.
      if (keys.size() < 3) {
        res.status = 503;
        if (keys.size() == 1) res.set_header("Retry-After", "1");
        res.set_content(R"({"error":"ServiceUnavailable","errorCode":4,"status":503,"message":"cannot commit"})",
                        "application/json");
        return;
      }
      res.set_content(R"({"currencyCode":"CO","balance":7,"changedBy":5})", "application/json");
    });
    s.Post("/api/GetInventory", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(R"({"error":"ServiceUnavailable","errorCode":4,"status":503,"message":"cannot commit"})",
                      "application/json");
    });
  });
  HttpBackendOptions options;
  // Must cover the one-second wait plus the pause before the third send.
  options.retryFor = std::chrono::milliseconds(4000);
  Client client(busy.Url(), options);
  // Counted in both callbacks, so a second result, or a failure after the success, would show as
  // 2.
  int answers = 0;
  auto grant = Await<ModifyCurrencyResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->AddCurrency(
        {"CO", 5},
        [&, ok](const ModifyCurrencyResult& r) {
          ++answers;
          ok(r);
        },
        [&, fail](const BackendError& e) {
          ++answers;
          fail(e);
        });
  });
  ASSERT_TRUE(grant.value) << grant.ErrorName();
  EXPECT_EQ(grant.value->balance, 7);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_FALSE(keys[0].empty());
  EXPECT_EQ(keys[1], keys[0]);
  EXPECT_EQ(keys[2], keys[0]);
  // Both times are taken on arrival at the server; 950 instead of 1000 leaves 50 ms of slack.
  EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(950)) << "came back before Retry-After";
  // Runs whatever is still queued, so that a duplicate callback is counted before the check.
  client.queue.Drain();
  EXPECT_EQ(answers, 1);

  HttpBackendOptions brief;
  // GetInventory never stops answering 503, so the retry time runs out and the last failure must
  // keep the server's status.
  brief.retryFor = std::chrono::milliseconds(600);
  Client patient(busy.Url(), brief);
  auto inventory = patient.Inventory();
  EXPECT_EQ(inventory.ErrorName(), "ServiceUnavailable");
  EXPECT_EQ(inventory.error->httpStatus, 503);
}

TEST(BackendTransport, SeveralRequestsAreInFlightAtOnce) {
  // Each answer waits until four requests are inside the server together: a serialising
  // adapter would time out here.
  std::mutex m;
  std::condition_variable cv;
  // Never decremented: once the fourth request arrives the condition stays true for all, even as
  // the first ones leave.
  int inside = 0;
  ScriptedServer gate([&](httplib::Server& s) {
    // Each waiting handler holds a thread, so the pool needs at least four; the server takes
    // ownership of the pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(8); };
    s.Post("/api/GetServerTime", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(m);
      ++inside;
      cv.notify_all();
      // The wait releases the lock, which lets the other requests in, and returns false if fewer
      // than four came within 5 seconds.
      bool all = cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= 4; });
      res.set_content(all ? R"({"utcMs":1000})" : R"({"error":"ServiceUnavailable"})", "application/json");
      if (!all) res.status = 503;
    });
  });
  HttpBackendOptions four;
  // Fewer workers than the four calls below would leave the gate shut.
  four.workers = 4;
  Client client(gate.Url(), four);
  int answered = 0, succeeded = 0;
  for (int i = 0; i < 4; ++i)
    client.backend->GetServerTime(
        [&](const ServerTimeResult&) {
          ++answered;
          ++succeeded;
        },
        [&](const BackendError&) { ++answered; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answered < 4 && std::chrono::steady_clock::now() < deadline) {
    // The callbacks run from this drain, on the test's own thread, so the counters need no lock.
    client.queue.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(succeeded, 4);
}

TEST(BackendTransport, HttpsIsVerifiedAgainstTheGivenAuthority) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool to make a certificate";
  ScratchDir certs;
  std::string cert = certs.Path("cert.pem"), key = certs.Path("key.pem");
  // The certificate is self-signed, so it can serve as its own authority below. It names the
  // address as well as localhost because a client checks the host it connects to against these
  // names, and -nodes leaves the key without a passphrase.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                    "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                    key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ServerFixture fx([&](server::ServerOptions& o) {
    o.tlsCertPath = cert;
    o.tlsKeyPath = key;
  });
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(fx.Url().rfind("https://", 0), 0u);

  HttpBackendOptions trusted;
  trusted.caFile = cert;
  Client good(fx.Url(), trusted);
  auto ok = good.LoginDevice("tls-device");
  ASSERT_TRUE(ok.value) << ok.ErrorName() << " " << (ok.error ? ok.error->message : "");
  EXPECT_EQ(good.Add("CO", 4).value->balance, 4);

  // Same server and device as above; only the missing caFile differs, so the failure comes from
  // verification.
  Client untrusting(fx.Url());  // the system's authorities do not know this certificate
  EXPECT_EQ(untrusting.LoginDevice("tls-device").ErrorName(), "ConnectionError");
}

}  // namespace
}  // namespace hilo::servertest
