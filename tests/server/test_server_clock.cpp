// The server's clock is its own: no request moves it (a tester moves only the embedded server's,
// through the game process).
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace hilo::servertest {
namespace {

TEST(ServerClock, NoRequestMovesIt) {
  ServerFixture fx;
  auto raw = fx.Raw();
  auto login = raw.Post("/api/LoginWithDeviceId", R"({"titleId":"HILO7D","androidDeviceId":"clock-mover","createAccount":true})",
                        "application/json");
  ASSERT_TRUE(login);
  const std::string ticket = nlohmann::json::parse(login->body)["sessionTicket"];
  const httplib::Headers session = {{"X-Session-Ticket", ticket}};
  for (const char* op : {"SetServerTime", "SetClock", "MoveClock", "SetTime"}) {
    auto res = raw.Post((std::string("/api/") + op).c_str(), session, R"({"offset":86400,"time":"2030-01-01T00:00:00Z"})",
                        "application/json");
    ASSERT_TRUE(res) << op;
    EXPECT_EQ(nlohmann::json::parse(res->body).value("error", ""), "UnknownOperation") << op;
  }
  auto res = raw.Post("/api/GetServerTime", session, R"({"offset":86400,"time":"2030-01-01T00:00:00Z"})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body)["time"], "2027-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace hilo::servertest
