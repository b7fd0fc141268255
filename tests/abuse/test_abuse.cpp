// The front door under abuse, at full size (label `long`): a real `hilo-server serve` with its
// default bounds, an attacker on 127.0.0.2 and an honest client on 127.0.0.1, each on loopback.
// Prints its figures (one line per run, "abuse: ...") and holds them to the goals:
//   - 1,100 idle sockets, slowloris 3,000, slow body 3,000, slow read 1,000 from one address: at
//     least 99% of the honest client's requests on new connections served, p99 within 50 ms, the
//     server's RSS within 64 MB;
//   - 400 wrong passwords on one account from one address: the right password from another
//     address signs in at once; 600 wrong passwords on distinct e-mails: the honest sign-in's
//     median within twice its quiet median. Printed as well, not held: the same with the
//     failure limits lifted, so that the hashing queue's shares alone stand against the flood.
// HILO_ABUSE_HONEST sets the honest requests per run (default 400).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "attack.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The attacker holds thousands of sockets: the soft limit of open files up to the hard one.
struct EnoughFiles {
  EnoughFiles() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
};

// The process's resident memory now and at its peak, in MiB.
std::pair<double, double> MemoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double rss = 0, hwm = 0;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024;
  }
  return {rss, hwm};
}

size_t HonestCount() {
  const char* n = std::getenv("HILO_ABUSE_HONEST");
  return n && std::atoi(n) > 0 ? static_cast<size_t>(std::atoi(n)) : 400;
}

void Print(const char* run, const HonestFigures& f, std::pair<double, double> memory, const std::string& extra) {
  std::printf("abuse: %-30s honest served %zu/%zu (%.2f%%)  p50 %.1f ms  p99 %.1f ms  max %.1f ms  server RSS %.1f MiB "
              "(peak %.1f)  %s\n",
              run, f.served, f.tried, 100.0 * f.ServedShare(), f.p50, f.p99, f.max, memory.first, memory.second,
              extra.c_str());
  std::fflush(stdout);
}

TEST(Abuse, ConnectionAttacksFromOneAddressLeaveAnotherServed) {
  EnoughFiles files;
  ScratchDir dir;
  ServerProcess server(dir.Path("data"));
  ASSERT_GT(server.Port(), 0);
  const size_t honest = HonestCount();
  HonestFigures quiet = HonestRun(server.Port(), honest / 4);
  Print("quiet", quiet, MemoryOf(server.Pid()), "");

  struct Run {
    AttackKind kind;
    size_t sockets;
  } runs[] = {
      {AttackKind::Idle, 1100},
      {AttackKind::Slowloris, 3000},
      {AttackKind::SlowBody, 3000},
      {AttackKind::SlowRead, 1000},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(NameOf(r.kind));
    Attacker attacker(r.kind, "127.0.0.2", server.Port(), r.sockets);
    std::this_thread::sleep_for(1500ms);  // every socket opened once, the bound reached
    HonestFigures f = HonestRun(server.Port(), honest);
    const auto memory = MemoryOf(server.Pid());
    std::ostringstream extra;
    extra << "(attacker: " << attacker.Open() << " of " << r.sockets << " open, " << attacker.Reopened()
          << " reopened)";
    Print((std::string(NameOf(r.kind)) + " " + std::to_string(r.sockets)).c_str(), f, memory, extra.str());
    EXPECT_GE(f.ServedShare(), 0.99);
    EXPECT_LE(f.p99, 50.0);
    EXPECT_LE(memory.second, 64.0);
  }
}

struct SignInRun {
  std::vector<double> ms;
  std::map<std::string, int> answers;
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
};

// `count` sign-ins from `source`, `threads` at once, by `body(i)`. Each turned away as busy is
// sent again at once, so that the flood keeps its share of the queue full for as long as it lasts.
SignInRun Flood(int port, const char* source, int count, int threads, const std::function<std::string(int)>& body) {
  SignInRun run;
  std::mutex mutex;
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        PostAnswer a;
        int busy = 0;
        while ((a = PostFrom(source, port, "/api/LoginWithEmail", body(i))).error == "ServiceUnavailable") {
          ++busy;
          std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mutex);
        run.answers[a.error]++;
        run.answers["(busy, sent again)"] += busy;
        run.ms.push_back(a.ms);
      }
    });
  for (auto& t : pool) t.join();
  return run;
}

std::string Tally(const std::map<std::string, int>& answers) {
  std::string out;
  for (const auto& [name, n] : answers) out += name + " " + std::to_string(n) + ", ";
  return out.empty() ? out : out.substr(0, out.size() - 2);
}

std::string Login(const std::string& email, const std::string& password) {
  return json{{"titleId", kTitle}, {"email", email}, {"password", password}}.dump();
}

// The honest sign-ins from 127.0.0.1, one after another, while `during` runs (if any).
SignInRun HonestSignIns(int port, int count, std::atomic<bool>* during = nullptr) {
  SignInRun run;
  for (int i = 0; i < count && (!during || *during || i < 5); ++i) {
    PostAnswer a = PostFrom("127.0.0.1", port, "/api/LoginWithEmail", Login("owner@example.com", "right password"));
    run.answers[a.error]++;
    run.ms.push_back(a.ms);
  }
  return run;
}

// `goals`: held to the goals' figures; else only printed.
void SignInFloods(const std::vector<std::string>& extra, const char* label, bool goals) {
  ScratchDir dir;
  ServerProcess server(dir.Path("data"), 0, extra);
  ASSERT_GT(server.Port(), 0);
  const int port = server.Port();
  PostAnswer reg = PostFrom("127.0.0.1", port, "/api/RegisterAccount",
                            json{{"titleId", kTitle}, {"displayName", "Owner"}, {"email", "owner@example.com"},
                                 {"password", "right password"}}
                                .dump());
  ASSERT_EQ(reg.error, "(success)");
  SignInRun quiet = HonestSignIns(port, 20);
  std::printf("abuse: %s quiet sign-in median %.1f ms (%s)\n", label, quiet.Median(), Tally(quiet.answers).c_str());

  // 400 wrong passwords on the owner's account; the right one from elsewhere while they come, and
  // after.
  SignInRun guesses;
  std::thread guesser(
      [&] { guesses = Flood(port, "127.0.0.2", 400, 16, [](int) { return Login("owner@example.com", "guess"); }); });
  std::this_thread::sleep_for(300ms);
  PostAnswer during = PostFrom("127.0.0.1", port, "/api/LoginWithEmail", Login("owner@example.com", "right password"));
  guesser.join();
  PostAnswer after = PostFrom("127.0.0.1", port, "/api/LoginWithEmail", Login("owner@example.com", "right password"));
  std::printf("abuse: %s 400 wrong passwords on one account from 127.0.0.2 (%s); the right one from 127.0.0.1 "
              "during them: %s in %.1f ms, after them: %s in %.1f ms\n",
              label, Tally(guesses.answers).c_str(), during.error.c_str(), during.ms, after.error.c_str(), after.ms);
  EXPECT_EQ(during.error, "(success)");
  EXPECT_EQ(after.error, "(success)");
  if (goals) {
    EXPECT_LE(after.ms, 2 * quiet.Median());
  }

  // 600 wrong passwords on distinct e-mails while the owner signs in again and again.
  std::atomic<bool> flooding{true};
  SignInRun honest;
  std::thread owner([&] { honest = HonestSignIns(port, 1000, &flooding); });
  SignInRun spread = Flood(port, "127.0.0.3", 600, 16,
                           [](int i) { return Login("someone" + std::to_string(i) + "@example.com", "guess"); });
  flooding = false;
  owner.join();
  // This machine's pace drifts while other work runs on it: the quiet figure is taken on both
  // sides of the flood.
  SignInRun quietAfter = HonestSignIns(port, 20);
  quiet.ms.insert(quiet.ms.end(), quietAfter.ms.begin(), quietAfter.ms.end());
  const double quietMedian = quiet.Median();
  std::printf("abuse: %s quiet sign-in median before and after the floods %.1f ms\n", label, quietMedian);
  const double median = honest.Median();
  std::string each;
  for (double ms : honest.ms) each += std::to_string(static_cast<int>(ms)) + " ";
  std::printf("abuse: %s honest sign-ins during the flood, ms: %s\n", label, each.c_str());
  std::printf("abuse: %s 600 wrong passwords on distinct e-mails from 127.0.0.3 (%s); honest sign-ins meanwhile: "
              "%zu, median %.1f ms = %.2f x quiet (%s)\n",
              label, Tally(spread.answers).c_str(), honest.ms.size(), median, median / quietMedian,
              Tally(honest.answers).c_str());
  std::fflush(stdout);
  if (goals) {
    EXPECT_EQ(honest.answers["(success)"], static_cast<int>(honest.ms.size()));
    EXPECT_LE(median, 2 * quietMedian);
  }
}

TEST(Abuse, WrongPasswordsNeverKeepTheOwnerOut) { SignInFloods({}, "limits on:", true); }

// The failure limits (and the sign-ins per address) lifted: every guess is hashed, and only the
// queue's shares keep the owner's sign-ins going. Its figures are printed, not held: the flood's
// re-sends alone (over a thousand a second) take cores the hashes share.
TEST(Abuse, HashingStaysFairWithoutTheFailureLimits) {
  ScratchDir cfg;
  const std::string title = WriteTitleConfig(cfg, [](json& c) {
    c["limits"]["failedSignInBurstPerAccount"] = 100000;
    c["limits"]["failedSignInBurstPerAddress"] = 100000;
    c["limits"]["signInBurstPerAddress"] = 100000;
  });
  SignInFloods({"--title", title}, "limits off:", false);
}

}  // namespace
}  // namespace hilo::servertest
