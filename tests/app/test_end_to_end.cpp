// The whole game as a player meets it: `hilo --headless` with its embedded hilo-server signs in,
// opens home and the game, plays rounds with faces forced through the physics, and goes home.
// Every balance on screen must be the one the server's ledger holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "app/headless_process.h"
#include "server/storage.h"

namespace hilo::test {
namespace {

class Ledger {
 public:
  explicit Ledger(const std::filesystem::path& db) {
    if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + db.string());
    sqlite3_busy_timeout(db_, 2000);
  }
  ~Ledger() { sqlite3_close(db_); }

  // The balance after the last ledger entry of a code, or the stored balance when none.
  int Balance(const std::string& player, const std::string& code) {
    int v = Query("SELECT balance_after FROM ledger WHERE player_id = ?1 AND code = ?2 ORDER BY entry_id DESC LIMIT 1",
                  player, code);
    if (v != kNone) return v;
    return Query("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2", player, code);
  }
  int Entries(const std::string& player, const std::string& code) {
    return Query("SELECT count(*) FROM ledger WHERE player_id = ?1 AND code = ?2 AND operation != 'Create'", player,
                 code);
  }
  // Replaying the ledger (the account's creation included) lands on the stored balance.
  bool Replays(const std::string& player, const std::string& code) {
    int sum = Query("SELECT coalesce(sum(delta), 0) FROM ledger WHERE player_id = ?1 AND code = ?2", player, code);
    return sum == Query("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2", player, code);
  }

 private:
  static constexpr int kNone = -999999;
  int Query(const char* sql, const std::string& a, const std::string& b) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    int v = kNone;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* db_ = nullptr;
};

std::string TextOf(HeadlessProcess& game, const std::string& object) {
  auto r = game.Send({{"cmd", "object"}, {"name", object}});
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  return r.value("text", "");
}

// Until the home screen's balance refresh has landed (it shares the server with the visit's
// rating-point grant).
void UntilHomeBalancesShown(HeadlessProcess& game) {
  ASSERT_TRUE(AdvanceUntil(game, [&] { return !TextOf(game, "nameTextValue").empty(); }));
}

TEST(EndToEnd, ThirtyRoundsOnTheEmbeddedServerShowTheLedgersBalances) {
  auto dir = std::filesystem::temp_directory_path() / ("hilo-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    HeadlessProcess game({"--headless", "--data-dir", dir.string(), "--seed", "7"});
    ASSERT_TRUE(game.Send({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}})["ok"].get<bool>());
    UntilHomeBalancesShown(game);
    const std::string player = game.Send({{"cmd", "store"}, {"key", "SavePlayfabId"}})["string"];
    ASSERT_FALSE(player.empty());
    // The player's balances and ledger live in the shard file that holds the player.
    Ledger ledger(server::PlayerDatabasePath((dir / "server").string(), player));
    EXPECT_EQ(TextOf(game, "nameTextValue"), player);
    EXPECT_EQ(TextOf(game, "coinsTextValue"), std::to_string(ledger.Balance(player, "CO")));
    EXPECT_EQ(TextOf(game, "staminasTextValue"), std::to_string(ledger.Balance(player, "ST")));

    ASSERT_TRUE(game.Send({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}})["ok"].get<bool>());
    ASSERT_TRUE(game.Send({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}})["ok"].get<bool>());
    ASSERT_TRUE(game.Send({{"cmd", "until"}, {"screen", "GameScene"}})["ok"].get<bool>());
    ASSERT_TRUE(game.Send({{"cmd", "advance"}, {"game", 3.0}})["ok"].get<bool>());

    // Faces are forced through the physics; bets are chosen so that one round in six is
    // lost (so streaks of five wins pay clicky points), which keeps stamina above zero for all thirty throws.
    std::mt19937 faces(11);
    int reference = 6;  // the first die's face is not forced: bet Lo on a 1, which always wins
    int expectedWins = 0, expectedLosses = 0;
    for (int round = 0; round < 30; ++round) {
      int face = round == 0 ? 1 : std::uniform_int_distribution<int>(1, 6)(faces);
      const bool wantLoss = round % 6 == 5;
      if (wantLoss && face == reference) face = reference == 6 ? 1 : reference + 1;
      bool hi = face >= reference;
      if (wantLoss) hi = face < reference;
      const bool wins = hi ? face >= reference : face <= reference;
      (wins ? expectedWins : expectedLosses)++;
      ASSERT_TRUE(game.Send({{"cmd", "face"}, {"face", face}})["ok"].get<bool>());
      auto pressed = game.Send({{"cmd", "press"}, {"object", hi ? "Play_Button_Hi" : "Play_Button_Lo"}});
      ASSERT_TRUE(pressed["ok"].get<bool>()) << "round " << round << ": " << pressed.dump();
      ASSERT_TRUE(game.Send({{"cmd", "advance"}, {"game", 3.0}})["ok"].get<bool>());
      // A lost round may show an interstitial, which pauses the game until it ends.
      if (!game.Send({{"cmd", "ads"}})["playing"].is_null()) {
        ASSERT_TRUE(game.Send({{"cmd", "ads"}, {"finish", true}})["ok"].get<bool>());
        ASSERT_TRUE(game.Send({{"cmd", "advance"}, {"game", 3.0}})["ok"].get<bool>());
      }
      EXPECT_EQ(TextOf(game, "coinCountText"), std::to_string(ledger.Balance(player, "CO"))) << "round " << round;
      EXPECT_EQ(TextOf(game, "staminaCountText"), std::to_string(ledger.Balance(player, "ST"))) << "round " << round;
      reference = face;
    }
    EXPECT_EQ(ledger.Entries(player, "CO"), expectedWins);
    EXPECT_EQ(ledger.Entries(player, "ST"), expectedLosses);
    EXPECT_EQ(ledger.Entries(player, "CP"), expectedWins / 5);  // each run of five wins of six

    ASSERT_TRUE(game.Send({{"cmd", "call"}, {"handler", "GoBackToHomeSceneButton"}})["ok"].get<bool>());
    ASSERT_TRUE(game.Send({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
    UntilHomeBalancesShown(game);
    EXPECT_EQ(TextOf(game, "coinsTextValue"), std::to_string(ledger.Balance(player, "CO")));
    EXPECT_EQ(TextOf(game, "staminasTextValue"), std::to_string(ledger.Balance(player, "ST")));
    EXPECT_EQ(TextOf(game, "clickyPointsTextValue"), std::to_string(ledger.Balance(player, "CP")));
    for (const char* code : {"CO", "ST", "CP"}) EXPECT_TRUE(ledger.Replays(player, code)) << code;
    game.Send({{"cmd", "quit"}});
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// A layout object with a key the loader does not know stops the game at start, naming the file
// and the object, whichever screen the file belongs to and whether a screen includes it.
TEST(Launch, AnUnknownLayoutKeyStopsTheGameNamingFileAndObject) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(HILO_SOURCE_LAYOUTS);
  for (const char* file : {"GameScene.json", "GameScene.rewards.json", "PayoutScene.forms.json", "HelpScene.json"}) {
    SCOPED_TRACE(file);
    const fs::path dir = fs::temp_directory_path() / ("hilo-badkey-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "layouts");
    for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), dir / "layouts" / e.path().filename(), fs::copy_options::recursive);
    nlohmann::json doc = nlohmann::json::parse(std::ifstream(source / file));
    nlohmann::json* object = nullptr;
    for (auto& o : doc["objects"])
      if (o.contains("children") && !o["children"].empty()) {
        object = &o["children"][0];  // one inside another: the loader reads it too
        break;
      }
    ASSERT_NE(object, nullptr);
    (*object)["comment"] = "a note";
    std::ofstream(dir / "layouts" / file) << doc.dump(1);

    const auto [status, out] =
        RunHilo("--headless --backend double --layouts " + (dir / "layouts").string() + " --data-dir " + (dir / "data").string());
    EXPECT_EQ(status, 3) << out;
    const std::string want = (dir / "layouts" / file).string() + ": object '" + (*object)["name"].get<std::string>() +
                             "': unknown key 'comment'";
    EXPECT_NE(out.find(want), std::string::npos) << out;
    fs::remove_all(dir);
  }
}

// The command line as a tester scripting the game meets it: a scenario file runs its commands
// (before, without --headless the demo ran instead), and what cannot be read or cannot go
// together is refused with the reason rather than run as nothing.
TEST(EndToEnd, TheCommandLineRunsAScenarioOrSaysWhyNot) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("hilo-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  std::ofstream(dir / "steps.jsonl") << R"({"cmd":"until","screen":"HomeScene"})" "\n" R"({"cmd":"quit"})" "\n";
  struct Case {
    std::string args;
    int status;
    std::string output;  // part of what it prints
  } cases[] = {
      {"--scenario " + (dir / "steps.jsonl").string(), 0, R"({"ok":true,"screen":"HomeScene"})"},
      {"--headless --scenario " + dir.string(), 2, "cannot read " + dir.string()},
      {"--headless --walk " + (dir / "steps.jsonl").string(), 2, "--walk runs in the window"},
  };
  for (const Case& c : cases) {
    const auto [status, out] = RunHilo("--backend double --data-dir " + (dir / "data").string() + " " + c.args,
                                       "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << c.args << "\n" << out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hilo::test
