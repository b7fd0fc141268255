// A separate hilo-server over HTTPS: the game reaches it when told which certificates verify it
// (--ca-file), and not otherwise, for its probe as for its backend calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/automation.h"
#include "server/hilo_server.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace hilo::test {
namespace {

using json = nlohmann::json;

TEST(HttpsBackend, TheGivenCertificatesLetTheGameInAndTheSystemsAloneDoNot) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool to make a certificate";
  testing::TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  server::ServerOptions so;
  so.dataDir = (dir / "server").string();
  so.tlsCertPath = cert;
  so.tlsKeyPath = key;
  auto server = server::HiloServer::Start(so);
  // rfind from position 0 tests only the prefix. Over plain HTTP the first case could pass without
  // any certificate being checked.
  ASSERT_EQ(server->BaseUrl().rfind("https://", 0), 0u);

  const struct {
    std::string caFile;
    const char* screen;
  } cases[] = {{cert, "HomeScene"}, {"", "NoConnectionScene"}};
  // Both rounds use the same running server and differ only in caFile, so the screen reached
  // depends on the certificates given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caFile.empty() ? "the system's authorities" : "--ca-file");
    GameOptions o = DoubleOptions(3);
    o.backend = GameOptions::BackendKind::Url;
    o.backendUrl = server->BaseUrl();
    o.caFile = c.caFile;
    o.scriptedHttp = false;
    Harness h(o);
    Automation a(h.Host());
    h.Host().Launch();
    json r = a.Execute({{"cmd", "until"}, {"screen", c.screen}, {"seconds", 20}});
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  }
  // Each round's Harness is destroyed at the end of its loop body, so both games are gone before
  // the server stops.
  server->Stop();
}

}  // namespace
}  // namespace hilo::test
