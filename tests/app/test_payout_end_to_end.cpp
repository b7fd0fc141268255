// A cash-out from end to end against the embedded hilo-server, over real HTTP: coins earned, the
// PayPal 1 USD form at tier 1 buys its item for 2000 and posts the details with the player's
// session; the operator sees the request with its purchase and approves it; a replayed post and
// a post without the session are refused; a rejected request gives the coins back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/services.h"
#include "runtime/main_loop_queue.h"
#include "server/hilo_server.h"
#include "server/payouts.h"
#include "server/title_config.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "wallet/backend.h"

namespace hilo::test {
namespace {

class PayoutEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    GameOptions o;
    o.backend = GameOptions::BackendKind::Embedded;
    o.manualClock = true;
    o.dataDir = dir.path() / "game";
    o.seed = 5;
    h = std::make_unique<Harness>(o);
  }

  std::string ServerDir() const { return (dir.path() / "game" / "server").string(); }
  Services& Svc() { return h->Host().Svc(); }

  // The game's own kind of grant, as the bonus page makes it.
  void Earn(int32_t coins) {
    for (int32_t given = 0; given < coins; given += 200) {
      bool done = false;
      Svc().backend->AddCurrency({"CO", 200}, [&](const ModifyCurrencyResult&) { done = true; },
                                 [&](const BackendError& e) { ADD_FAILURE() << e.Name(); done = true; });
      ASSERT_TRUE(h->RunUntil([&] { return done; }, 10));
    }
  }
  int32_t Coins() {
    int32_t coins = -1;
    Svc().backend->GetInventory([&](const InventoryResult& r) { coins = r.balances.at("CO"); },
                                [&](const BackendError& e) { ADD_FAILURE() << e.Name(); coins = -2; });
    EXPECT_TRUE(h->RunUntil([&] { return coins != -1; }, 10));
    return coins;
  }
  HttpResponse Post(const std::string& url, const FormFields& fields, const HttpHeaders& headers) {
    std::optional<HttpResponse> answer;
    Svc().http->PostForm(url, fields, [&](const HttpResponse& r) { answer = r; }, headers);
    EXPECT_TRUE(h->RunUntil([&] { return answer.has_value(); }, 10));
    return answer.value_or(HttpResponse{});
  }
  server::PayoutReview Review() {
    auto title = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
    return server::LoadPayoutReview(ServerDir(), title.payouts.review);
  }

  // From home: the PayPal 1 USD form, filled and submitted, until its success page shows.
  void CashOutOneDollar() {
    h->Press("GoToPayoutSceneButton");
    ASSERT_TRUE(h->RunUntil([&] { return h->Screen() == "PayoutScene"; }));
    ASSERT_TRUE(h->RunUntil([&] { return h->Text("RemainingCoinsValueText") != "0"; }, 10));
    EXPECT_EQ(h->Text("CoinRequiredForOneDollarPaypalPayoutText"), "2000");
    h->Press("Worldwide_Button");
    h->Press("OneDollarPayoutButton");
    for (auto [field, text] : {std::pair{"OneDollar_fullNameInputField", "Asha Rao"},
                               {"OneDollar_paypalEmailInputField", "Asha.Rao@Example.com"},
                               {"OneDollar_conformInputField", "Asha.Rao@Example.com"}}) {
      h->Rt().Edit(field, text);
      h->Frames(1);
    }
    h->Frames(1);
    h->Press("OneDollar_SubmitButton");
    ASSERT_TRUE(h->RunUntil([&] { return h->Shown("OneDollar_Payment_Successful_Page"); }, 10));
    ASSERT_TRUE(h->RunUntil([&] { return !h->Shown("OneDollar_Please_Wait_Page"); }, 10));
    h->Frames(5);  // the form post's answer
  }

  // `hilo-server payouts --data-dir DIR ARGS` as the operator types it: its output and status.
  std::pair<std::string, int> Operator(const std::string& args) {
    const auto exe = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "hilo-server";
    FILE* p = popen((exe.string() + " payouts --data-dir " + ServerDir() + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = p ? pclose(p) : -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  hilo::testing::TempDir dir;
  std::unique_ptr<Harness> h;
};

TEST_F(PayoutEndToEnd, CashOutReviewReplayForgeryAndRejection) {
  h->Store().SetInt("PolicyPageCountKey", 1);
  h->Device().SetNetworkCountryIso("us");
  h->Host().Launch();
  ASSERT_TRUE(h->ReachScreen("HomeScene"));
  ASSERT_TRUE(h->RunUntil([&] { return h->Store().GetInt("UserCountryTierKey") == 1; }, 10));
  const std::string player = h->Store().GetString("SavePlayfabId");

  Earn(2000);
  CashOutOneDollar();
  EXPECT_EQ(Coins(), 0);  // the purchase took 2000

  auto review = Review();
  ASSERT_EQ(review.requests.size(), 1u);
  const auto& request = review.requests[0];
  EXPECT_EQ(request.request.playerId, player);
  EXPECT_EQ(request.request.state, "requested");
  EXPECT_EQ(request.request.account, "asha.rao@example.com");
  EXPECT_EQ(request.request.country, "United States");
  ASSERT_TRUE(request.purchase);
  EXPECT_EQ(request.purchase->itemId, "1 USD For Tier 1 Countries");
  EXPECT_EQ(request.purchase->price, 2000);
  EXPECT_TRUE(request.flags.Names().empty());
  server::ApprovePayout(ServerDir(), request.id, 0);
  EXPECT_EQ(Review().requests[0].request.state, "approved");

  // The same post again, with the player's session: its purchase is claimed already.
  FormFields fields;
  for (const auto& f : nlohmann::json::parse(request.request.fields)) fields.emplace_back(f[0], f[1]);
  const std::string url = Svc().config["payoutBaseUrl"].get<std::string>() + "/PaypalPayout.php";
  auto session = Svc().backend->SessionHeader();
  ASSERT_FALSE(session.first.empty());
  auto replay = Post(url, fields, {session});
  EXPECT_EQ(replay.status, 409);
  EXPECT_EQ(replay.body, "PayoutAlreadyRequested");
  // A post without the session, though it names the player.
  auto forged = Post(url, fields, {});
  EXPECT_EQ(forged.status, 401);
  review = Review();
  EXPECT_EQ(review.requests.size(), 1u);
  ASSERT_EQ(review.refusals.size(), 2u);
  EXPECT_EQ(review.refusals[0].reason, "PayoutAlreadyRequested");
  EXPECT_EQ(review.refusals[1].reason, "NotAuthenticated");

  // A second cash-out, rejected: the coins come back.
  h->Press("OneDollar_Success_OkButton");
  ASSERT_TRUE(h->ReachScreen("HomeScene"));
  Earn(2000);
  CashOutOneDollar();
  EXPECT_EQ(Coins(), 0);
  review = Review();
  ASSERT_EQ(review.requests.size(), 2u);
  server::RejectPayout(ServerDir(), review.requests[1].id, 0, "test");
  EXPECT_EQ(Coins(), 2000);
  EXPECT_EQ(Review().requests[1].request.state, "rejected");

  // The operator's commands as the README writes them, options after the command too.
  for (const char* args : {"list --format csv", "--format csv list", "list --format csv --refused"}) {
    SCOPED_TRACE(args);
    auto [out, status] = Operator(args);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("id,state,", 0), 0u) << out;
    EXPECT_NE(out.find(review.requests[1].id + ",rejected,"), std::string::npos) << out;
  }
  auto [shown, status] = Operator("show " + review.requests[0].id);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("state: approved"), std::string::npos) << shown;
}

}  // namespace
}  // namespace hilo::test
