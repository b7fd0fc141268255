// The reads that run on the network threads: the balance map is answered without holding the
// calling thread, yet shows every change acknowledged before it.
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
#include "server/storage.h"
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

// An API over one shard, called in-process.
struct OneShardApi {
  ScratchDir dir;
  std::unique_ptr<server::Storage> storage;
  std::unique_ptr<server::Api> api;

  explicit OneShardApi(server::TitleConfig title) {
    server::StorageOptions options;
    options.shards = 1;
    storage = std::make_unique<server::Storage>(dir.Path(), options);
    api = std::make_unique<server::Api>(std::move(title), *storage, nullptr);
  }
  ~OneShardApi() {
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
};

// GetInventory under a steady stream of changes (another player's, on the same shard): each
// answer shows the add answered just before it.
TEST(Reads, TheBalanceMapShowsEveryAcknowledgedAddUnderLoad) {
  if (OnPostgres()) GTEST_SKIP() << "the embedded engine's reads";
  server::TitleConfig title = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
  title.currencyLimits.clear();
  OneShardApi api(std::move(title));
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
