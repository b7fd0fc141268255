// A disk that stops taking writes (here: the server's file-size limit lowered to nothing, which
// fails every write as a full disk does): changes are answered 503 and change nothing, reads show
// exactly what was acknowledged, /health names the file, and once the disk takes writes again the
// store commits again by itself.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/ledger.h"
#include "server/storage.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Client {
  httplib::Client http;
  std::string ticket;
  std::string retryAfter;  // of the last call's answer
  explicit Client(int port) : http("127.0.0.1", port) { http.set_read_timeout(10, 0); }
  // Status and body of one call.
  std::pair<int, json> Call(const std::string& operation, const json& body, const std::string& key = "") {
    httplib::Headers headers{{"X-Session-Ticket", ticket}};
    if (!key.empty()) headers.emplace("Idempotency-Key", key);
    auto res = http.Post(("/api/" + operation).c_str(), headers, body.dump(), "application/json");
    if (!res) return {0, json()};
    retryAfter = res->get_header_value("Retry-After");
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  int Coins() {
    auto [status, body] = Call("GetInventory", json::object());
    return status == 200 ? body["balances"].value("CO", -1) : -status;
  }
  std::pair<int, json> Health() {
    auto res = http.Get("/health");
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
};

void LimitFileSize(pid_t pid, rlim_t bytes) {
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &old), 0);
  rlimit next{bytes, old.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &next, nullptr), 0);
}

TEST(StorageFaults, AFullDiskAnswers503ReadsTheAcknowledgedAndHealsWithoutARestart) {
  if (OnPostgres()) GTEST_SKIP() << "the embedded engine's files";
  ScratchDir dir;
  const std::string data = dir.Path("data");
  int acknowledged = 0;
  {
    ServerProcess server(data);
    ASSERT_GT(server.Port(), 0);
    Client c(server.Port());
    c.ticket = SignIn(c.http, "full-disk");
    ASSERT_FALSE(c.ticket.empty());
    const json grant = {{"currencyCode", "CO"}, {"amount", 1}};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(c.Call("AddCurrency", grant).first, 200);
      ++acknowledged;
    }
    EXPECT_EQ(c.Health().first, 200);

    LimitFileSize(server.Pid(), 1);
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
      auto [status, body] = c.Call("AddCurrency", grant, "full-" + std::to_string(i));
      if (status == 200) {
        ++acknowledged;  // a commit the disk still took
      } else {
        EXPECT_EQ(status, 503) << body;
        EXPECT_EQ(body.value("error", ""), "ServiceUnavailable") << body;
        EXPECT_EQ(c.retryAfter, "1");
        ++refused;
      }
      EXPECT_EQ(c.Coins(), acknowledged) << "after call " << i;
    }
    EXPECT_GT(refused, 15);
    auto [down, why] = c.Health();
    EXPECT_EQ(down, 503) << why;
    EXPECT_NE(why.value("file", "").find("players-"), std::string::npos) << why;
    EXPECT_FALSE(why.value("cause", "").empty()) << why;

    // The disk takes writes again: the store finds out by itself, with nobody writing.
    LimitFileSize(server.Pid(), RLIM_INFINITY);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (c.Health().first != 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.Health().first, 200);
    // A retry of a refused change under its key is applied now, once.
    auto [status, body] = c.Call("AddCurrency", grant, "full-0");
    ASSERT_EQ(status, 200) << body;
    ++acknowledged;
    EXPECT_EQ(body.value("balance", -1), acknowledged) << body;
    EXPECT_EQ(c.Call("AddCurrency", grant, "full-0").second, body);
    EXPECT_EQ(c.Coins(), acknowledged);
  }
  ServerProcess again(data);
  ASSERT_GT(again.Port(), 0);
  Client c(again.Port());
  c.ticket = SignIn(c.http, "full-disk");
  EXPECT_EQ(c.Coins(), acknowledged);
}

// PostgreSQL gone (its connections cut and no new ones let in): changes are answered 503, the
// store names the database, and once PostgreSQL lets connections in again the fault clears by
// itself and changes commit.
TEST(StorageFaults, APostgreSQLOutageAnswers503AndHeals) {
  if (!OnPostgres()) GTEST_SKIP() << "needs PostgreSQL";
  if (!CitusDir().empty()) GTEST_SKIP() << "a database of its own to shut (a Citus test shares the coordinator's)";
  const std::string url = FreshPostgresDatabase();
  const std::string name = url.substr(url.rfind('/') + 1);
  auto admin = server::Db::ConnectPostgres(PostgresAdminUrl());
  server::StorageOptions options;
  options.database = url;
  options.databaseConnections = 4;
  server::Storage storage("", options);
  auto grant = [&] {
    return storage.ForPlayer("p1").Write([](server::Db& db) -> server::WorkResult {
      server::ledger::AppendEntry(db, "p1", "CO", 1, 1, "AddCurrency", 1);
      return std::nullopt;
    });
  };
  ASSERT_FALSE(grant());
  EXPECT_FALSE(storage.FirstFault());

  admin->Exec(("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false").c_str());
  admin->Exec(("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'").c_str());
  auto refused = grant();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, server::ErrorCode::ServiceUnavailable) << refused->message;
  auto fault = storage.FirstFault();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->file, "postgresql");

  admin->Exec(("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true").c_str());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (storage.FirstFault() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(storage.FirstFault());
  EXPECT_FALSE(grant());
}

}  // namespace
}  // namespace hilo::servertest
