// A data folder belongs to one server: a second one on it is refused at once, naming the first,
// which serves on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "server/ledger.h"
#include "server/payout_records.h"
#include "server/sqlite_db.h"
#include "server/storage.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

// Runs a shell command; its output with stderr, and its exit status.
std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(DataFolder, ASecondServerIsRefusedAtOnceAndTheFirstServesOn) {
  if (OnPostgres()) GTEST_SKIP() << "a data folder is the embedded engine's";
  ScratchDir dir;
  const std::string data = dir.Path("data");
  ServerProcess first(data);
  ASSERT_GT(first.Port(), 0);
  httplib::Client http("127.0.0.1", first.Port());
  const std::string ticket = SignIn(http, "folder-owner");
  ASSERT_FALSE(ticket.empty());

  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::string said = Shell("timeout 20 " + HiloServerBinary() + " serve --port 0 --data-dir " + data, &status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "refused only after a wait";
  EXPECT_NE(status, 0) << said;
  EXPECT_NE(status, 124) << "the second server ran: " << said;
  EXPECT_NE(said.find("in use"), std::string::npos) << said;
  EXPECT_NE(said.find("pid " + std::to_string(first.Pid())), std::string::npos) << said;

  auto res = http.Post("/api/AddCurrency", {{"X-Session-Ticket", ticket}}, R"({"currencyCode":"CO","amount":5})",
                       "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(nlohmann::json::parse(res->body).value("balance", -1), 5) << res->body;

  // The review of payouts goes through SQLite's own locking beside the live server.
  const std::string listed = Shell(HiloServerBinary() + " payouts --data-dir " + data + " list", &status);
  EXPECT_EQ(status, 0) << listed;

  // Once the first has stopped, the folder is free again.
  first.Kill(SIGTERM);
  ServerProcess next(data);
  EXPECT_GT(next.Port(), 0);
}

// The files hold balances and password hashes: the server's user alone reads them, whatever the
// umask, also the WAL and shared-memory files SQLite makes beside each one, and the payout
// review's per-player look-up goes through the ledger's index.
TEST(DataFolder, IsTheServersAloneAndItsLedgerIsIndexedByPlayer) {
  if (OnPostgres()) GTEST_SKIP() << "a data folder is the embedded engine's";
  ScratchDir dir;
  const std::string data = dir.Path("data");
  const mode_t umask = ::umask(022);
  {
    server::Storage storage(data, server::StorageOptions{});
    auto err = storage.ForPlayer("p1").Write([](server::Db& db) -> server::WorkResult {
      server::ledger::AppendEntry(db, "p1", "CO", 5, 5, "AddCurrency", 1);
      return std::nullopt;
    });
    ASSERT_FALSE(err) << err->message;
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
      ++files;
    }
    EXPECT_GE(files, 1 + 3 * 4) << "the lock, and each of the four files with its WAL and shared memory";
  }
  ::umask(umask);

  server::SqliteDb db(server::PlayerDatabasePath(data, "p1"), true);
  auto plan = db.Prepare((std::string("EXPLAIN QUERY PLAN ") + server::payouts::kCoinCreditsSql).c_str());
  std::string details;
  while (plan->Step()) details += plan->Text(3) + "\n";
  EXPECT_NE(details.find("USING INDEX ledger_adds"), std::string::npos) << details;
  EXPECT_EQ(details.find("SCAN ledger\n"), std::string::npos) << details;
}

}  // namespace
}  // namespace hilo::servertest
