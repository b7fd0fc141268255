// Ads and what they pay, as a player meets them: `hilo --headless` with its embedded hilo-server.
// Stamina runs out, eleven refills are free ("IR" 0 -> 11 on the server), later ones need an ad:
// a rewarded video watched to its end grants 4 to 6, an interstitial 2 to 3, a video closed early
// nothing; a clicky point admits to the tap game, which pays exactly one coin per tap.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/headless_process.h"
#include "server/db.h"
#include "server/storage.h"

namespace hilo::test {
namespace {

class ServerBooks {
 public:
  ServerBooks(const std::filesystem::path& serverDir, std::string player)
      : db_(server::PlayerDatabasePath(serverDir.string(), player), true), player_(std::move(player)) {}
  int64_t Balance(const std::string& code) { return One("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2", code); }
  int64_t Entries(const std::string& code) {
    return One("SELECT count(*) FROM ledger WHERE player_id = ?1 AND code = ?2 AND operation != 'Create'", code);
  }
  int64_t LastDelta(const std::string& code) {
    return One("SELECT delta FROM ledger WHERE player_id = ?1 AND code = ?2 ORDER BY entry_id DESC LIMIT 1", code);
  }

 private:
  int64_t One(const char* sql, const std::string& code) {
    auto s = db_.Prepare(sql);
    s->Bind(1, std::string_view(player_)).Bind(2, std::string_view(code));
    return s->Step() ? s->Int(0) : -1;
  }
  server::SqliteDb db_;
  std::string player_;
};

class AdsEndToEnd : public ::testing::Test {
 protected:
  AdsEndToEnd()
      : dir(std::filesystem::temp_directory_path() / ("hilo-e2e-ads-" + std::to_string(::getpid()))),
        game(Args(dir)) {}
  ~AdsEndToEnd() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::vector<std::string> Args(const std::filesystem::path& d) {
    std::filesystem::remove_all(d);
    return {"--headless", "--data-dir", d.string(), "--seed", "5"};
  }

  nlohmann::json Do(const nlohmann::json& cmd) {
    auto r = game.Send(cmd);
    EXPECT_TRUE(r.value("ok", false)) << cmd.dump() << " -> " << r.dump();
    return r;
  }
  std::string Text(const std::string& object) { return Do({{"cmd", "object"}, {"name", object}}).value("text", ""); }
  bool Shown(const std::string& object) { return Do({{"cmd", "object"}, {"name", object}}).value("active", false); }
  // A round with the die forced onto `face`; an interstitial that a lost round shows is watched.
  void Round(bool hi, int face) {
    Do({{"cmd", "face"}, {"face", face}});
    Do({{"cmd", "press"}, {"object", hi ? "Play_Button_Hi" : "Play_Button_Lo"}});
    Do({{"cmd", "advance"}, {"game", 3.0}});
    if (!Do({{"cmd", "ads"}})["playing"].is_null()) {
      Do({{"cmd", "ads"}, {"finish", true}});
      Do({{"cmd", "advance"}, {"game", 1.0}});
    }
  }
  std::filesystem::path dir;
  HeadlessProcess game;
};

TEST_F(AdsEndToEnd, RefillsFreeElevenTimesThenByAdsAndTheTapGamePaysPerTap) {
  ASSERT_TRUE(Do({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}})["ok"].get<bool>());
  Do({{"cmd", "advance"}, {"seconds", 0.5}});
  const std::string player = Do({{"cmd", "store"}, {"key", "SavePlayfabId"}})["string"];
  ASSERT_FALSE(player.empty());
  ServerBooks books(dir / "server", player);
  ASSERT_EQ(books.Balance("IR"), 0);
  Do({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
  Do({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}});
  Do({{"cmd", "until"}, {"screen", "GameScene"}});
  Do({{"cmd", "advance"}, {"game", 3.0}});
  Do({{"cmd", "call"}, {"handler", "CloseInstantHelpPageButton"}});

  // Stamina to 0: each round bets against the face the die is forced onto.
  int reference = 0;
  for (int i = 0; i < 40 && books.Balance("ST") > 0; ++i) {
    const bool lo = reference == 0 || reference <= 3;
    reference = lo ? 6 : 1;
    Round(!lo, reference);
  }
  ASSERT_EQ(books.Balance("ST"), 0);
  ASSERT_TRUE(Shown("Guard_Play_Button"));
  EXPECT_EQ(Text("staminaCountText"), "0");

  Do({{"cmd", "press"}, {"object", "Guard_Play_Button"}});
  for (int refill = 1; refill <= 11; ++refill) {
    const int64_t st = books.Balance("ST");
    Do({{"cmd", "press"}, {"object", "Play_Ads_Button"}});
    EXPECT_TRUE(Do({{"cmd", "ads"}})["playing"].is_null()) << "free refill " << refill;
    Do({{"cmd", "until"}, {"shown", "Claim_Staminas_Button_Text"}, {"seconds", 5}});
    const int64_t got = books.Balance("ST") - st;
    EXPECT_GE(got, 2) << "free refill " << refill;
    EXPECT_LE(got, 3) << "free refill " << refill;
    Do({{"cmd", "press"}, {"object", "ClaimStaminasButton"}});
    EXPECT_EQ(books.Balance("IR"), refill);
  }
  EXPECT_EQ(Text("staminaCountText"), std::to_string(books.Balance("ST")));

  struct AdCase {
    const char* name;
    int draw;
    bool toTheEnd;
    int lo, hi;
  };
  for (const AdCase& c : {AdCase{"rewarded to the end", 1, true, 4, 6}, AdCase{"interstitial", 0, false, 2, 3},
                          AdCase{"rewarded closed early", 1, false, 0, 0}}) {
    SCOPED_TRACE(c.name);
    const int64_t st = books.Balance("ST"), entries = books.Entries("ST");
    Do({{"cmd", "random"}, {"queue", {c.draw}}});
    Do({{"cmd", "press"}, {"object", "Play_Ads_Button"}});
    auto playing = Do({{"cmd", "ads"}})["playing"];
    ASSERT_FALSE(playing.is_null());
    EXPECT_EQ(playing["kind"], c.draw ? "rewarded" : "interstitial");
    EXPECT_TRUE(Do({{"cmd", "state"}})["paused"].get<bool>());
    // The game under the ad takes no press (before, it was answered ok and pressed after the
    // ad); the refusal names the ad as what is in the way.
    auto behind = game.Send({{"cmd", "press"}, {"object", "Play_Ads_Button"}});
    EXPECT_FALSE(behind.value("ok", true)) << behind.dump();
    EXPECT_NE(behind.value("error", "").find("an ad is playing"), std::string::npos) << behind.dump();
    Do({{"cmd", "advance"}, {"seconds", 3}});
    Do({{"cmd", "ads"}, {c.toTheEnd ? "finish" : "close", true}});
    Do({{"cmd", "advance"}, {"seconds", 1}});
    if (c.hi) {
      Do({{"cmd", "until"}, {"shown", "Claim_Staminas_Button_Text"}, {"seconds", 5}});
      EXPECT_GE(books.Balance("ST") - st, c.lo);
      EXPECT_LE(books.Balance("ST") - st, c.hi);
      Do({{"cmd", "press"}, {"object", "ClaimStaminasButton"}});
      EXPECT_FALSE(Shown("Stamina_Reward_Failed_Page"));
    } else {
      EXPECT_EQ(books.Entries("ST"), entries);
      EXPECT_TRUE(Shown("Stamina_Reward_Failed_Page"));
      Do({{"cmd", "press"}, {"object", "Stamina_Reward_Failed_Page_Ok_Button"}});
    }
    EXPECT_EQ(books.Balance("IR"), 11);
    Do({{"cmd", "advance"}, {"seconds", 2.5}});  // the next ad loads
  }
  Do({{"cmd", "press"}, {"object", "Close_Stamina_Reward_Page_Button"}});

  // Five wins in a row pay a clicky point: Lo on a 1 always wins.
  for (int i = 0; i < 5; ++i) Round(false, 1);
  Do({{"cmd", "advance"}, {"game", 2.0}});
  ASSERT_EQ(books.Balance("CP"), 1);
  const int64_t coins = books.Balance("CO");
  ASSERT_LT(coins, 100);  // below the rationing threshold: no video first

  Do({{"cmd", "press"}, {"object", "Open_Clicky_Page_Button"}});
  Do({{"cmd", "press"}, {"object", "Start_Playing_Clicky_Game_Button"}});
  Do({{"cmd", "advance"}, {"frames", 3}});
  EXPECT_EQ(books.Balance("CP"), 0);
  for (int tap = 0; tap < 6; ++tap) {
    Do({{"cmd", "press"}, {"object", "Clicky_Button"}});
    Do({{"cmd", "advance"}, {"game", 0.25}});
  }
  Do({{"cmd", "until"}, {"shown", "Clicky_Game_Collectable_Coin_Image"}, {"seconds", 5}});
  Do({{"cmd", "advance"}, {"frames", 3}});
  EXPECT_EQ(Text("clickyGameCollectableCoinText"), "6");
  EXPECT_EQ(books.Balance("CO"), coins + 6);
  EXPECT_EQ(books.LastDelta("CO"), 6);
  Do({{"cmd", "press"}, {"object", "Clicky_Game_Coin_Claim_Button"}});
  EXPECT_EQ(Text("coinCountText"), std::to_string(coins + 6));
}

}  // namespace
}  // namespace hilo::test
