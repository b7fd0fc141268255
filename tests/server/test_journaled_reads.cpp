// The reads that run on the network threads, over journaled shards that SQLite commits rarely:
// the look-up before a limited add does not make the writer commit, and the balance map waits
// for its commit without holding the calling thread, yet shows every acknowledged change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "server/api.h"
#include "server/hilo_server.h"
#include "server/store.h"
#include "server/title_config.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One call's answer, handed over from whichever thread gives it.
class Answer {
 public:
  server::ReplyTo To() {
    return [this](server::ApiReply reply) {
      std::lock_guard lock(mutex_);
      status_ = reply.status;
      body_ = json::parse(std::move(reply).Text());
      cv_.notify_all();
    };
  }
  // The answer's body, or null when none came in time.
  json Wait(int* status = nullptr) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return status_.has_value(); })) {
      ADD_FAILURE() << "no answer";
      return nullptr;
    }
    if (status) *status = *status_;
    return body_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<int> status_;
  json body_;
};

// An API over one journaled shard that SQLite commits only when a read asks (or at stop).
struct JournaledApi {
  ScratchDir dir;
  std::unique_ptr<server::Storage> storage;
  std::unique_ptr<server::Api> api;

  explicit JournaledApi(server::TitleConfig title) {
    server::StorageOptions options;
    options.shards = 1;
    options.store.commitEvery = std::chrono::hours(1);
    options.store.idleCommit = std::chrono::hours(1);
    storage = std::make_unique<server::Storage>(dir.Path(), options);
    api = std::make_unique<server::Api>(std::move(title), *storage, nullptr);
  }
  ~JournaledApi() {
    api.reset();
    storage.reset();
  }

  json Call(const char* operation, const json& body, std::string_view ticket = "", std::string_view key = "",
            int* status = nullptr) {
    Answer answer;
    const std::string text = body.dump();
    api->Handle(operation, text, server::CallMeta{ticket, key, "10.0.0.1"}, answer.To());
    return answer.Wait(status);
  }
  std::string SignIn(const std::string& device) {
    return Call("LoginWithDeviceId", {{"titleId", kTitle}, {"androidDeviceId", device}, {"createAccount", true}})
        .value("sessionTicket", "");
  }
  // What SQLite has committed to the shard's file, read past the store.
  int64_t CommittedRows(const char* table) {
    server::Db db(server::ShardDatabasePath(dir.Path(), 0), true);
    auto s = db.Prepare((std::string("SELECT COUNT(*) FROM ") + table).c_str());
    return s->Step() ? s->Int(0) : -1;
  }
};

// The shipped title limits adds per minute for every currency, so every keyed add first looks
// for a stored answer. That look-up reads what is committed: nothing here makes the writer
// commit, and a retry still gets its first answer from the change itself.
TEST(JournaledReads, ALimitedKeyedAddNeitherWaitsForACommitNorLosesItsStoredAnswer) {
  if (OnPostgres()) GTEST_SKIP() << "the journal is the embedded engine's";
  server::TitleConfig title = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
  ASSERT_TRUE(title.currencyLimits.at("CO").maxAddsPerMinute);
  JournaledApi api(std::move(title));
  const std::string ticket = api.SignIn("limited");
  ASSERT_FALSE(ticket.empty());

  const json add = {{"currencyCode", "CO"}, {"amount", 100}};
  const json first = api.Call("AddCurrency", add, ticket, "grant-1");
  EXPECT_EQ(first.value("balance", -1), 100) << first;
  EXPECT_EQ(api.CommittedRows("balances"), 0) << "the add made the writer commit";

  EXPECT_EQ(api.Call("AddCurrency", add, ticket, "grant-1"), first);
  int status = 0;
  const json reused = api.Call("AddCurrency", {{"currencyCode", "CO"}, {"amount", 7}}, ticket, "grant-1", &status);
  EXPECT_EQ(reused.value("error", ""), "IdempotencyKeyReused") << reused;
  EXPECT_EQ(status, 422);
  EXPECT_EQ(api.CommittedRows("idempotency"), 0) << "a retry made the writer commit";

  // The balance map has the writer commit. The grant was made once, and the same retry is now
  // answered from the look-up.
  const json inventory = api.Call("GetInventory", json::object(), ticket);
  EXPECT_EQ(inventory["balances"].value("CO", -1), 100) << inventory;
  EXPECT_EQ(api.CommittedRows("idempotency"), 1);
  EXPECT_EQ(api.Call("AddCurrency", add, ticket, "grant-1"), first);
}

// GetInventory under a steady stream of changes (another player's, on the same shard): each
// answer shows the add answered just before it, which SQLite has not committed on its own.
TEST(JournaledReads, TheBalanceMapShowsEveryAcknowledgedAddUnderLoad) {
  if (OnPostgres()) GTEST_SKIP() << "the journal is the embedded engine's";
  server::TitleConfig title = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
  title.currencyLimits.clear();
  JournaledApi api(std::move(title));
  const std::string ticket = api.SignIn("busy");
  const std::string other = api.SignIn("busy-neighbour");

  std::atomic<bool> stop{false};
  std::thread load([&] {
    while (!stop) api.Call("AddCurrency", {{"currencyCode", "ST"}, {"amount", 1}}, other);
  });
  for (int i = 1; i <= 200; ++i) {
    const json added = api.Call("AddCurrency", {{"currencyCode", "CO"}, {"amount", 1}}, ticket);
    ASSERT_EQ(added.value("balance", -1), i) << added;
    const json inventory = api.Call("GetInventory", json::object(), ticket);
    ASSERT_EQ(inventory["balances"].value("CO", -1), i) << inventory;
  }
  stop = true;
  load.join();
}

}  // namespace
}  // namespace hilo::servertest
