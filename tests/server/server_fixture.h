#pragma once
// A real hilo-server on a free loopback port with a fresh database, and the game's HTTP adapter
// pointed at it. Answers are awaited by draining a MainLoopQueue, as the game's main loop does.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wallet/backend.h"
#include "adapters/backend_http.h"
#include "runtime/main_loop_queue.h"
#include "server/db.h"
#include "server/hilo_server.h"
#include "server/ledger.h"
#include "server/pg_db.h"
#include "server/storage.h"
#include "server/pg_store.h"
#include "support/temp_dir.h"

namespace hilo::servertest {

// HILO_TEST_POSTGRES names a PostgreSQL server (a URL to its maintenance database) that the
// backend suite then runs against instead of SQLite; ctest sets it for the second run of the
// suite (tests/server/postgres_fixture.sh starts a throwaway server).
// (HILO_TEST_POSTGRES_FILE names a file holding that URL, as the fixture writes it.)
// HILO_TEST_CITUS_DIR names a cluster that scripts/citus_cluster.sh started (its url and script
// files): the suite then runs on its coordinator, every test's tables distributed.
inline std::string FirstLineOf(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}
inline std::string CitusDir() {
  const char* dir = std::getenv("HILO_TEST_CITUS_DIR");
  return dir ? dir : "";
}
inline std::string CitusScript() { return CitusDir().empty() ? "" : FirstLineOf(CitusDir() + "/script"); }
inline std::string PostgresAdminUrl() {
  if (const char* url = std::getenv("HILO_TEST_POSTGRES"); url && *url) return url;
  if (!CitusDir().empty()) return FirstLineOf(CitusDir() + "/url");
  const char* file = std::getenv("HILO_TEST_POSTGRES_FILE");
  if (!file || !*file) return "";
  return FirstLineOf(file);
}
inline bool OnPostgres() { return !PostgresAdminUrl().empty(); }

// On a Citus cluster each test gets a
// schema of its own in the coordinator's database instead, whose tables are made as the server
// makes them and then distributed by the statements of docs/scaling.md, as the script runs them.
inline std::string FreshCitusSchema(const std::string& admin, const std::string& name) {
  auto db = server::Db::ConnectPostgres(admin);
  db->Exec(("CREATE SCHEMA " + name).c_str());
  const std::string url = admin + "?options=-csearch_path%3D" + name;
  server::PgPool(url, 1).CreateSchema(server::ledger::PostgresSchema());
  const std::string distribute = CitusScript() + " distribute '" + url + "'";
  if (std::system(distribute.c_str()) != 0) throw std::runtime_error("distributing the tables failed: " + distribute);
  return url;
}

// A new, empty database on that server; answers its URL.
inline std::string FreshPostgresDatabase() {
  static std::atomic<int> counter{0};
  std::string name = "hilo_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  std::string admin = PostgresAdminUrl();
  if (!CitusDir().empty()) return FreshCitusSchema(admin, name);
  auto db = server::Db::ConnectPostgres(admin);
  db->Exec(("DROP DATABASE IF EXISTS " + name).c_str());
  db->Exec(("CREATE DATABASE " + name).c_str());
  auto slash = admin.rfind('/');
  return admin.substr(0, slash + 1) + name;
}

// A fresh folder per test, removed afterwards; paths come as strings, as the server takes them.
class ScratchDir : public hilo::testing::TempDir {
 public:
  std::string Path(const std::string& name = "") const { return (path() / name).string(); }
};

// The source tree's title configuration with some values changed.
inline std::string WriteTitleConfig(const ScratchDir& dir, const std::function<void(nlohmann::json&)>& edit) {
  std::ifstream in(server::DefaultConfigDir() + "/title.json");
  nlohmann::json cfg = nlohmann::json::parse(in);
  edit(cfg);
  std::string path = dir.Path("title.json");
  std::ofstream(path) << cfg.dump(2);
  return path;
}

// The title with no limit on grants a minute: loads that must reach a count of acknowledged
// grants would meet it long before.
inline std::string WriteUnlimitedGrantsTitle(const ScratchDir& dir) {
  return WriteTitleConfig(dir, [](nlohmann::json& cfg) {
    for (auto& c : cfg["currencies"]) c.erase("maxAddsPerMinute");
  });
}

template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<BackendError> error;
  bool onMainThread = true;
  std::string ErrorName() const { return error ? std::string(error->Name()) : std::string("(success)"); }
};

// Sends one request through `call(onSuccess, onFailure)` and drains `queue` until it answers.
template <class T, class Call>
Outcome<T> Await(MainLoopQueue& queue, Call call) {
  Outcome<T> out;
  bool done = false;
  auto self = std::this_thread::get_id();
  call(
      [&](const T& v) {
        out.value = v;
        out.onMainThread = std::this_thread::get_id() == self;
        done = true;
      },
      [&](const BackendError& e) {
        out.error = e;
        out.onMainThread = std::this_thread::get_id() == self;
        done = true;
      });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    queue.Drain();
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done) ADD_FAILURE() << "no answer within 60 s";
  return out;
}

// The hilo-server executable: ctest says where the build is; otherwise it sits one folder above
// the test binary.
inline std::string HiloServerBinary() {
  const char* build = std::getenv("HILO_BUILD_DIR");
  if (build && *build) return std::string(build) + "/hilo-server";
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "hilo-server").string();
}

inline const std::string kTitle = "HILO7D";

// A player signed in through the adapter.
struct Client {
  MainLoopQueue queue;
  std::unique_ptr<Backend> backend;
  std::string playerId;

  explicit Client(const std::string& baseUrl, HttpBackendOptions options = {}) {
    if (options.titleId.empty()) options.titleId = kTitle;
    backend = MakeHttpBackend(baseUrl, queue, options);
  }

  Outcome<LoginResult> LoginDevice(const std::string& deviceId, bool create = true) {
    auto r = Await<LoginResult>(queue, [&](auto ok, auto fail) {
      backend->LoginWithDeviceId({kTitle, deviceId, create}, ok, fail);
    });
    if (r.value) playerId = r.value->playerId;
    return r;
  }
  Outcome<ModifyCurrencyResult> Add(const std::string& code, int32_t amount) {
    return Await<ModifyCurrencyResult>(queue, [&](auto ok, auto fail) { backend->AddCurrency({code, amount}, ok, fail); });
  }
  Outcome<ModifyCurrencyResult> Subtract(const std::string& code, int32_t amount) {
    return Await<ModifyCurrencyResult>(queue,
                                       [&](auto ok, auto fail) { backend->SubtractCurrency({code, amount}, ok, fail); });
  }
  Outcome<InventoryResult> Inventory() {
    return Await<InventoryResult>(queue, [&](auto ok, auto fail) { backend->GetInventory(ok, fail); });
  }
  Outcome<PurchaseResult> Purchase(const std::string& item, int32_t price, const std::string& code = "CO") {
    return Await<PurchaseResult>(queue,
                                 [&](auto ok, auto fail) { backend->PurchaseCatalogItem({item, price, code}, ok, fail); });
  }
};

// Signs in devices `prefix`0, `prefix`1, ... until there are at least `atLeast` and their players
// cover every shard of the data folder; answers the device names.
inline std::vector<std::string> DevicesOnEveryShard(int port, const std::string& dataDir, const std::string& prefix,
                                                    size_t atLeast) {
  httplib::Client http("127.0.0.1", port);
  http.set_tcp_nodelay(true);
  const size_t shards = server::PgPool::IsUrl(dataDir) ? 1 : server::RecordedShardCount(dataDir);
  std::set<size_t> covered;
  std::vector<std::string> devices;
  while ((devices.size() < atLeast || covered.size() < shards) && devices.size() < 256) {
    std::string device = prefix + std::to_string(devices.size());
    auto res = http.Post("/api/LoginWithDeviceId",
                         nlohmann::json{{"titleId", kTitle}, {"androidDeviceId", device}, {"createAccount", true}}.dump(),
                         "application/json");
    if (!res || res->status != 200) break;
    covered.insert(server::Storage::ShardOf(nlohmann::json::parse(res->body)["playerId"].get<std::string>(), shards));
    devices.push_back(device);
  }
  EXPECT_EQ(covered.size(), shards) << "players do not reach every shard";
  return devices;
}

struct ServerFixture {
  ScratchDir dir;
  std::string database;  // the PostgreSQL database when the suite runs on PostgreSQL
  std::unique_ptr<server::HiloServer> server;
  std::atomic<int64_t> clockMs{1798761600000};  // 2027-01-01T00:00:00Z

  explicit ServerFixture(std::function<void(server::ServerOptions&)> adjust = {}) {
    server::ServerOptions o;
    o.dataDir = dir.Path("data");
    if (OnPostgres()) {
      database = FreshPostgresDatabase();
      o.database = database;
      o.dataDir.clear();
      o.databaseConnections = 16;
    }
    o.threads = 96;
    o.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(clockMs.load())); };
    // The operations are tested at the edges of their ranges: the title's limits on grants are
    // left out unless a test gives its own title (test_currency_limits.cpp tests them).
    o.titleConfigPath = WriteTitleConfig(dir, [](nlohmann::json& cfg) {
      for (auto& c : cfg["currencies"]) {
        c.erase("maxAdd");
        c.erase("maxAddsPerMinute");
      }
    });
    if (adjust) adjust(o);
    server = server::HiloServer::Start(o);
  }
  std::string Url() const { return server->BaseUrl(); }
  std::string DataDir() const { return dir.Path("data"); }
  // Where the ledgers are: the data folder, or the PostgreSQL database.
  std::string Storage() const { return database.empty() ? DataDir() : database; }
  // A connection to the file (or database) that holds the player's rows; the accounts' when empty.
  std::unique_ptr<server::Db> OpenDb(const std::string& playerId = "") const {
    if (!database.empty()) return server::Db::ConnectPostgres(database);
    return std::make_unique<server::SqliteDb>(playerId.empty() ? server::AccountsDatabasePath(DataDir())
                                                         : server::PlayerDatabasePath(DataDir(), playerId),
                                        true);
  }
  httplib::Client Raw() const {
    httplib::Client c("127.0.0.1", server->Port());
    c.set_read_timeout(10, 0);
    c.set_tcp_nodelay(true);
    return c;
  }
};

}  // namespace hilo::servertest
