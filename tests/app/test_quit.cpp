// Quitting with answers on their way: the real backend client and HTTP client answer on their own
// threads, so an answer can land in the main-loop queue after the last frame. At quit it is
// dropped, never delivered, and dropped while what its handler holds is still alive (the
// sanitizer builds report any touch of freed memory here).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/http_client.h"
#include "runtime/main_loop_queue.h"
#include "support/harness.h"
#include "wallet/backend.h"

namespace hilo::test {
namespace {

// Sets its flag when the last handler holding it is destroyed.
struct Sentinel {
  explicit Sentinel(bool& f) : destroyed(f) {}
  ~Sentinel() { destroyed = true; }
  bool& destroyed;
};

struct LateAnswer {
  const char* name;
  // Sends one request whose handlers hold `sentinel` and set `delivered`.
  std::function<void(GameHost&, std::shared_ptr<Sentinel> sentinel, bool& delivered)> send;
};

void PrintTo(const LateAnswer& c, std::ostream* os) { *os << c.name; }

class QuitWithAnswerQueued : public ::testing::TestWithParam<LateAnswer> {};

TEST_P(QuitWithAnswerQueued, IsDroppedUndeliveredWhileTheHostIsWhole) {
  GameOptions o = DoubleOptions(11);
  o.backend = GameOptions::BackendKind::Embedded;
  o.scriptedHttp = false;  // curl for web requests, behind the settling wrappers of a manual clock
  auto host = std::make_unique<GameHost>(o);
  host->GetLog().SetSink(nullptr);

  bool destroyed = false, delivered = false;
  GetParam().send(*host, std::make_shared<Sentinel>(destroyed), delivered);
  // The answer is queued and no frame runs again: the state of a game that quit just after asking.
  ASSERT_TRUE(host->Queue().WaitForTask(std::chrono::seconds(20)));
  ASSERT_FALSE(destroyed);

  host.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuitWithAnswerQueued,
    ::testing::Values(
        LateAnswer{"web_request",
                   [](GameHost& host, std::shared_ptr<Sentinel> s, bool& delivered) {
                     host.Svc().http->Get(host.BackendUrl() + "/probe",
                                          [s, &delivered](const HttpResponse&) { delivered = true; });
                   }},
        LateAnswer{"backend_call",
                   [](GameHost& host, std::shared_ptr<Sentinel> s, bool& delivered) {
                     LoginWithDeviceIdRequest r;
                     r.androidDeviceId = "quit-test-device";
                     r.createAccount = true;
                     host.Svc().backend->LoginWithDeviceId(
                         r, [s, &delivered](const LoginResult&) { delivered = true; },
                         [s, &delivered](const BackendError&) { delivered = true; });
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hilo::test
