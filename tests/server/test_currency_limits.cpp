// The title's limits on grants: the largest add per call and the adds per minute per player.
#include "server/title_config.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

TEST(CurrencyLimits, TheTitleHoldsGrantsToWhatTheGameGrants) {
  auto title = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
  // The largest grant the game makes of each code stays within its limit.
  const std::pair<const char*, int32_t> largestGrants[] = {{"CO", 400}, {"ST", 6}, {"CP", 1}, {"RP", 100}, {"NU", 1},
                                                           {"IR", 1},   {"SO", 1}, {"AO", 1}, {"CT", 4}};
  for (auto [code, grant] : largestGrants) {
    ASSERT_TRUE(title.currencyLimits.count(code)) << code;
    EXPECT_GE(*title.currencyLimits.at(code).maxAdd, grant) << code;
    EXPECT_GE(*title.currencyLimits.at(code).maxAddsPerMinute, 60) << code;
  }
}

TEST(CurrencyLimits, AddsBeyondThemAreRefusedByName) {
  ServerFixture fx([](server::ServerOptions& o) { o.titleConfigPath = server::DefaultConfigDir() + "/title.json"; });
  Client client(fx.Url());
  ASSERT_TRUE(client.LoginDevice("limited").value);
  EXPECT_EQ(client.Add("CO", 5000).value->balance, 5000);
  EXPECT_EQ(client.Add("CO", 5001).ErrorName(), "AmountAboveLimit");
  EXPECT_EQ(client.Add("ST", 7).ErrorName(), "AmountAboveLimit");
  EXPECT_EQ(client.Add("CT", 4).value->balance, 4);
  EXPECT_EQ(client.Subtract("CO", 100000).value->balance, -95000);  // spending is not a grant

  // 60 "SO" adds a minute; the window moves with the server clock.
  for (int i = 1; i < 60; ++i) ASSERT_TRUE(client.Add("SO", 1).value) << i;
  EXPECT_EQ(client.Add("SO", 1).value->balance, 60);
  auto refused = client.Add("SO", 1);
  EXPECT_EQ(refused.ErrorName(), "RateLimitExceeded");
  EXPECT_EQ(refused.error->httpStatus, 429);
  EXPECT_TRUE(client.Add("AO", 1).value);  // each code counts on its own
  Client other(fx.Url());
  ASSERT_TRUE(other.LoginDevice("someone-else").value);
  EXPECT_TRUE(other.Add("SO", 1).value);  // and each player
  fx.clockMs += 60 * 1000;
  EXPECT_EQ(client.Add("SO", 1).value->balance, 61);
  EXPECT_EQ(client.Inventory().value->balances.at("SO"), 61);
}

}  // namespace
}  // namespace hilo::servertest
