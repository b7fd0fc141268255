// Offers and surveys as a player meets them: `hilo --headless` with its embedded hilo-server and
// real HTTP (the server's offer document, icons and geolocation answer). Every coin paid must be
// in the server's ledger, once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/headless_process.h"
#include "server/storage.h"

namespace hilo::test {
namespace {

// The last balance of a code in the player's shard, and the number of changes that led there.
class Ledger {
 public:
  explicit Ledger(const std::filesystem::path& db) { sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
  ~Ledger() { sqlite3_close(db_); }
  int Balance(const std::string& player, const std::string& code) {
    return Query("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2", player, code);
  }
  int Changes(const std::string& player, const std::string& code) {
    return Query("SELECT count(*) FROM ledger WHERE player_id = ?1 AND code = ?2 AND operation != 'Create'", player, code);
  }

 private:
  int Query(const char* sql, const std::string& a, const std::string& b) {
    sqlite3_stmt* st = nullptr;
    sqlite3_busy_timeout(db_, 2000);
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    int v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* db_ = nullptr;
};

class OffersEndToEnd : public ::testing::Test {
 protected:
  OffersEndToEnd()
      : dir(std::filesystem::temp_directory_path() / ("hilo-offers-e2e-" + std::to_string(::getpid()))),
        game((std::filesystem::remove_all(dir), std::vector<std::string>{"--headless", "--data-dir", dir.string(), "--seed", "3"})) {}
  ~OffersEndToEnd() override {
    game.Send({{"cmd", "quit"}});
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  nlohmann::json Do(nlohmann::json cmd) {
    auto r = game.Send(cmd);
    EXPECT_TRUE(r.value("ok", false)) << cmd.dump() << " -> " << r.dump();
    return r;
  }
  std::string Text(const std::string& object) { return Do({{"cmd", "object"}, {"name", object}}).value("text", ""); }
  bool Active(const std::string& object) { return Do({{"cmd", "object"}, {"name", object}}).value("active", false); }
  void Game(double seconds) { Do({{"cmd", "advance"}, {"game", seconds}}); }
  // The player is away from the game for `seconds` of wall time.
  void Away(int seconds, const std::string& install = "") {
    Do({{"cmd", "focus"}, {"focused", false}});
    Do({{"cmd", "pause"}});
    if (!install.empty()) Do({{"cmd", "device"}, {"install", install}});
    Do({{"cmd", "clock"}, {"advance", seconds}});
    Do({{"cmd", "resume"}});
    Do({{"cmd", "focus"}, {"focused", true}});
  }
  void OpenGameScreen() {
    Do({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}});
    Do({{"cmd", "until"}, {"screen", "GameScene"}});
    Game(4.0);
  }

  std::filesystem::path dir;
  HeadlessProcess game;
};

TEST_F(OffersEndToEnd, InstallOfferAffiliateVisitAndOneSurveyOfEachProviderPayOnce) {
  Do({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}});
  Do({{"cmd", "advance"}, {"seconds", 0.5}});
  const std::string player = Do({{"cmd", "store"}, {"key", "SavePlayfabId"}})["string"];
  ASSERT_FALSE(player.empty());
  Ledger ledger(server::PlayerDatabasePath((dir / "server").string(), player));
  Do({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
  OpenGameScreen();
  const int start = std::stoi(Text("coinCountText"));

  // The install offer: the preset app and the three the server lists for the United States.
  ASSERT_TRUE(Active("Open_Zavideva_Offers_Page_Button"));
  EXPECT_EQ(Text("zavidevaCoinsRewardValueText1"), "+400");
  Do({{"cmd", "press"}, {"object", "Open_Zavideva_Offers_Page_Button"}});
  Do({{"cmd", "press"}, {"object", "Close_Zavideva_App_List_Intro_Button"}});
  struct Slot {
    const char* button;
    const char* package;
    int stay;
  };
  for (const Slot& s : {Slot{"App_One_Button", "com.hilodice.luckywheel", 50}, Slot{"App_Two_Button", "com.example.wordgarden", 60},
                        Slot{"App_Three_Button", "com.example.coinquest", 90}, Slot{"App_Four_Button", "com.example.pocketfarm", 45}}) {
    Do({{"cmd", "press"}, {"object", s.button}});
    Away(s.stay, s.package);
    Game(3.2);
    EXPECT_FALSE(Active("Failed_To_Complete_Zavideva_Bonus_Steps_Page")) << s.button;
  }
  Do({{"cmd", "press"}, {"object", "Claim_Zavideva_Coin_Reward_Button"}});
  Do({{"cmd", "advance"}, {"frames", 10}});
  EXPECT_EQ(Text("coinCountText"), std::to_string(start + 400));
  EXPECT_EQ(ledger.Balance(player, "SO"), 1);
  EXPECT_FALSE(Active("Open_Zavideva_Offers_Page_Button"));

  // The affiliate visit of the required 30 seconds.
  ASSERT_TRUE(Active("Open_Affiliate_Offers_Page_Button"));
  Do({{"cmd", "press"}, {"object", "Open_Affiliate_Offers_Page_Button"}});
  Do({{"cmd", "press"}, {"object", "Go_To_Affiliate_Offer_Link_Button"}});
  Away(30);
  Game(4.2);
  Do({{"cmd", "advance"}, {"frames", 10}});
  EXPECT_EQ(Text("coinCountText"), std::to_string(start + 650));
  EXPECT_EQ(ledger.Balance(player, "AO"), 1);

  // One survey of each provider, and a replayed or malformed report after each.
  struct Survey {
    const char* provider;
    const char* handler;
    int reward;
    const char* bad;
  };
  int coins = start + 650;
  for (const Survey& s : {Survey{"quick", "StartQuickSurveyButton", 150, "negative"}, Survey{"wall", "StartSurveyWallButton", 90, "replay"},
                          Survey{"centre", "StartRewardCenterButton", 60, "huge"}}) {
    SCOPED_TRACE(s.provider);
    Do({{"cmd", "surveys"}, {"provider", s.provider}, {"reward", s.reward}});
    Do({{"cmd", "call"}, {"handler", s.handler}});
    Do({{"cmd", "advance"}, {"frames", 2}});
    Do({{"cmd", "surveys"}, {"provider", s.provider}, {"finish", true}});
    Do({{"cmd", "advance"}, {"frames", 10}});
    coins += s.reward;
    EXPECT_EQ(Text("SurveyRewardCoinsAmountText"), "+ " + std::to_string(s.reward));
    EXPECT_EQ(Text("coinCountText"), std::to_string(coins));
    Do({{"cmd", "surveys"}, {"provider", s.provider}, {"malformed", s.bad}});
    Do({{"cmd", "advance"}, {"frames", 10}});
    EXPECT_EQ(Text("coinCountText"), std::to_string(coins));
    Do({{"cmd", "call"}, {"handler", "HideClaimSurveyRewardCoinsPage"}});
  }
  EXPECT_EQ(ledger.Balance(player, "CO"), coins);
  // The coins of this visit: one grant for the offer, one for the visit, one per survey.
  EXPECT_EQ(ledger.Changes(player, "CO"), 5);

  // The next visit of the game screen: the install offer stays closed.
  Do({{"cmd", "call"}, {"handler", "GoBackToHomeSceneButton"}});
  Do({{"cmd", "until"}, {"screen", "HomeScene"}});
  OpenGameScreen();
  EXPECT_FALSE(Active("Open_Zavideva_Offers_Page_Button"));
  EXPECT_TRUE(Active("Open_Affiliate_Offers_Page_Button"));
}

}  // namespace
}  // namespace hilo::test
