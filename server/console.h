#pragma once
// The operator's web console under /console: sign-in, the payout requests (filters, paging,
// sorting), one request with every posted field and the review's moves, player lookup, refused
// posts, and a health panel charting the server's recent figures. Pages are rendered here as
// HTML; the only script is the chart's (Debian's Chart.js, served from its installed path).
//
// Operators sign in with their own accounts (server/operators.h) into sessions of their own,
// kept in memory: a player's ticket is never one, and an operator's session is never a player's.
// Cookies are HttpOnly and SameSite=Strict, every form carries its session's CSRF token, sign-in
// is throttled per address and per name, every stored text is escaped on output, and every page
// carries a Content-Security-Policy that allows no inline script. The review's moves go through
// ReviewPayout (server/payouts.h), the command line's operation.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/http_server.h"
#include "server/metrics.h"
#include "server/password_hashing.h"
#include "server/payout_config.h"
#include "server/rate_limit.h"
#include "server/title_config.h"

namespace hilo::server {

struct ConsoleOptions {
  std::string dataDir;  // the server's data folder or postgresql:// database
  PayoutReviewConfig review;
  PasswordHashing hashing;
  std::function<int64_t()> nowMs;  // the title's clock, for the review's times
  bool secureCookies = false;      // served over HTTPS
  std::chrono::seconds sessionLifetime{8 * 3600};
  std::chrono::seconds sessionIdle{30 * 60};
  std::string chartJsPath;  // "" = Debian's libjs-chart.js
  std::chrono::milliseconds sampleEvery{5000};  // the health panel's step
  size_t samplesKept = 120;
};

class Console {
 public:
  Console(ConsoleOptions options, MetricsRegistry& metrics);
  ~Console();

  // Any request whose path is /console or under it.
  HttpResponse Handle(const HttpRequest& req);
  static bool Serves(std::string_view path) { return path == "/console" || path.rfind("/console/", 0) == 0; }

  // The text made safe inside HTML elements and quoted attributes.
  static std::string Escape(std::string_view text);

  struct Session {
    std::string name, role, csrf;
    std::chrono::steady_clock::time_point created, lastSeen;
  };

 private:
  struct Sample {
    int64_t timeMs;
    double requestsPerSecond, errorsPerSecond, meanLatencyMs, openConnections;
  };

  std::optional<Session> SessionOf(const HttpRequest& req, std::string* token = nullptr);
  HttpResponse SignInPage(const HttpRequest& req, std::string_view message, int status = 200);
  HttpResponse SignIn(const HttpRequest& req);
  HttpResponse SignOut(const HttpRequest& req);
  HttpResponse Home(const Session& s);
  HttpResponse PayoutList(const HttpRequest& req, const Session& s);
  HttpResponse PayoutDetail(const Session& s, const std::string& id, std::string_view banner, int status = 200);
  HttpResponse PayoutMove(const HttpRequest& req, const Session& s, const std::string& id, std::string_view move);
  HttpResponse Players(const HttpRequest& req, const Session& s);
  HttpResponse Refused(const Session& s);
  HttpResponse Health();
  HttpResponse Static(std::string_view name);
  HttpResponse Page(int status, const Session* s, std::string_view title, const std::string& body);
  bool CsrfOk(const Session& s, const std::map<std::string, std::string>& form) const;
  void Sample();
  void SampleLoop();

  ConsoleOptions options_;
  MetricsRegistry& metrics_;
  std::once_flag hasherOnce_;
  std::unique_ptr<PasswordHasher> hasher_;
  RateLimiter signInsByAddress_{5, 1.0 / 12};
  RateLimiter signInsByName_{5, 1.0 / 12};
  std::string dummyHash_;  // verified against for an unknown name, so that it costs the same
  std::once_flag dummyOnce_;

  std::mutex mutex_;
  std::map<std::string, Session> sessions_;  // by cookie token
  std::deque<struct Sample> samples_;
  double lastRequests_ = 0, lastErrors_ = 0, lastLatencySum_ = 0, lastLatencyCount_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread sampler_;
};

}  // namespace hilo::server
