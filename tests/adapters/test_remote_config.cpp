// Remote configuration: what a refresh reports for each kind of answer, over HTTP and scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "platform/http_client.h"
#include "adapters/http_curl.h"
#include "adapters/local_http_server.h"
#include "runtime/main_loop_queue.h"
#include "adapters/remote_config_http.h"
#include "simulated/scripted_remote_config.h"

namespace hilo {
namespace {

using nlohmann::json;
using testing::DrainUntil;

struct Step {
  const char* name;
  int status;         // what the server answers (0: the server is down)
  std::string body;
  bool updated;
  bool changed;
  json values;        // what the completion carries
};

// One sequence for both adapters: each step depends on what was delivered before it.
const std::vector<Step>& Steps() {
  // Failed answers expect the last good values, not their own. Changes are judged by content: the
  // second step only reorders the keys, so it is updated but not changed. A good answer replaces
  // the whole set, which is why "{}" leaves nothing of the earlier values.
  static const std::vector<Step> steps = {
      {"first values", 200, R"({"MinCoins":2000,"Link":"x"})", true, true, json{{"MinCoins", 2000}, {"Link", "x"}}},
      {"same values again", 200, R"({"Link":"x","MinCoins":2000})", true, false, json{{"MinCoins", 2000}, {"Link", "x"}}},
      {"server error keeps the last values", 500, R"({"MinCoins":1})", false, false, json{{"MinCoins", 2000}, {"Link", "x"}}},
      {"not an object", 200, R"([1,2])", false, false, json{{"MinCoins", 2000}, {"Link", "x"}}},
      {"not JSON", 200, "<html>", false, false, json{{"MinCoins", 2000}, {"Link", "x"}}},
      {"a value changes", 200, R"({"MinCoins":2500,"Link":"x"})", true, true, json{{"MinCoins", 2500}, {"Link", "x"}}},
      {"empty object", 201, "{}", true, true, json::object()},
  };
  return steps;
}

TEST(HttpRemoteConfig, ReportsEachKindOfAnswer) {
  // Guards status and body, which this thread sets and the handler reads on a server thread.
  std::mutex m;
  int status = 200;
  std::string body;
  testing::LocalHttpServer srv;
  srv.server.Get("/config", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m);
    res.status = status;
    res.set_content(body, "application/json");
  });
  srv.Start();
  MainLoopQueue queue;
  auto http = MakeCurlHttpClient(queue);
  // The configuration works through *http, and the client through the queue. Declared in this
  // order, they are destroyed in reverse, each before what it was given.
  auto config = MakeHttpRemoteConfig(*http, srv.Url("/config"));
  for (const auto& step : Steps()) {
    SCOPED_TRACE(step.name);
    {
      // The lock ends with this block. If it were held during the drain, the handler would wait
      // for m and the answer could not come.
      std::lock_guard lock(m);
      status = step.status;
      body = step.body;
    }
    std::optional<RemoteConfigResult> got;
    config->Refresh([&](const RemoteConfigResult& r) { got = r; });
    ASSERT_TRUE(DrainUntil(queue, [&] { return got.has_value(); }));
    EXPECT_EQ(got->serverResponse, step.status);
    EXPECT_EQ(got->updatedFromServer, step.updated);
    EXPECT_EQ(got->settingsChanged, step.changed);
    EXPECT_EQ(got->values, step.values);
  }

  srv.Stop();
  std::optional<RemoteConfigResult> got;
  config->Refresh([&](const RemoteConfigResult& r) { got = r; });
  ASSERT_TRUE(DrainUntil(queue, [&] { return got.has_value(); }));
  EXPECT_EQ(got->serverResponse, 0);
  EXPECT_FALSE(got->updatedFromServer);
  // The last step delivered an empty object, so these are again the last good values, kept
  // although the server is down.
  EXPECT_EQ(got->values, json::object());
}

TEST(ScriptedRemoteConfig, DeliversAtTheNextDrainAndReportsLikeTheServer) {
  MainLoopQueue queue;
  ScriptedRemoteConfig config(queue);
  for (const auto& step : Steps()) {
    // Leaving this step out does not disturb the sequence, because it expects the values to stay
    // as they were.
    if (step.body == "<html>") continue;  // a scripted value is always JSON
    SCOPED_TRACE(step.name);
    config.SetValues(json::parse(step.body));
    config.SetResponseCode(step.status);
    std::optional<RemoteConfigResult> got;
    config.Refresh([&](const RemoteConfigResult& r) { got = r; });
    // Refresh must not call back from inside itself: the result waits in the queue, and a single
    // drain delivers it.
    EXPECT_FALSE(got);
    queue.Drain();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->serverResponse, step.status);
    EXPECT_EQ(got->updatedFromServer, step.updated);
    EXPECT_EQ(got->settingsChanged, step.changed);
    EXPECT_EQ(got->values, step.values);
  }
  // Seven steps less the one skipped; refreshes answered with an error or a non-object count too.
  EXPECT_EQ(config.RefreshCount(), 6);
}

}  // namespace
}  // namespace hilo
