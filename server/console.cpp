/*
 * Serves the operators' web pages under /console: sign-in, health figures, payout requests with
 * their review moves, player look-ups and refused posts. Handle passes a request through gates in
 * order: static files and the sign-in form need no session, the rest do, and a signed-in POST must
 * also carry its session's form token before it is routed. The page methods load their data anew
 * for a request, build HTML from escaped text and give it to Page, which adds the frame and the
 * security headers. Signed-in sessions and health samples live in memory under mutex_, because a
 * background thread adds samples while requests read them. That thread is started last in the
 * constructor and joined in the destructor.
 */
#include "server/console.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server/connection_table.h"
#include "server/db.h"
#include "server/errors.h"
#include "server/log.h"
#include "server/operators.h"
#include "server/payout_records.h"
#include "server/payouts.h"
#include "server/sqlite_db.h"
#include "server/storage.h"

#ifndef HILO_CHART_JS
// Used when options_.chartJsPath is empty; a build may define another path, and the option
// overrides both at run time.
#define HILO_CHART_JS "/usr/share/javascript/chart.js/chart.min.js"
#endif

namespace hilo::server {

namespace {

constexpr const char* kCookie = "hilo_console";
constexpr const char* kPreCookie = "hilo_console_pre";  // the sign-in form's own token
constexpr size_t kPageSize = 50;
constexpr size_t kLedgerPageSize = 25;
// Counted in bytes when a note arrives, while the form's maxlength counts characters, so a note
// with accented letters can pass the browser's limit and still be cut in PayoutMove.
constexpr size_t kMaxNote = 1000;

// No inline script or style anywhere: a text that slipped past escaping still could not run.
constexpr const char* kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

// A postgresql:// address in place of a data folder (sessions then live in the same database).
bool IsDatabaseUrl(const std::string& where) {
  // rfind with position 0 can match only at the very start, so this is a prefix test; a folder
  // with such text further along its path still counts as a folder.
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// 32 random bytes written as 64 hex digits, plus one place for the closing NUL. Session tokens,
// form tokens and the sign-in form's token all come from here; hex digits need no escaping in a
// cookie or in HTML.
std::string RandomToken() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

// An empty secret matches nothing, not even another empty one; otherwise a form without its token
// and a browser without its cookie would agree. sodium_memcmp needs equal lengths, hence the size
// check first, and takes the same time wherever the first difference lies.
bool SameSecret(std::string_view a, std::string_view b) {
  return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Walks the header one "name=value" part at a time and returns the first value whose whole name
// matches. Comparing the whole name matters here: for "hilo_console_pre=a; hilo_console=b", asking
// for hilo_console gives b, though the other name begins the same way. A missing cookie and an
// empty one both give "".
std::string CookieValue(const HttpRequest& req, std::string_view name) {
  std::string_view header = req.Header("Cookie");
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    // With no further semicolon the header becomes empty, which ends the loop; substr(semi + 1)
    // would wrap round to 0 on npos and read the same part for ever.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
  }
  return "";
}

std::map<std::string, std::string> Form(const HttpRequest& req) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : ParseUrlEncoded(req.body)) out.emplace(k, v);  // the first of a name counts
  return out;
}

// A parameter that is missing and one that is empty look the same to callers, which suits the
// filters: both mean no filter.
std::string Q(const HttpRequest& req, const char* name) {
  const std::string* v = req.Query(name);
  return v ? *v : "";
}

// Keeps letters, digits and - _ . ~ and writes any other byte as %XX. The loop variable is
// unsigned so that bytes above 127 print as two digits: the UTF-8 letter é becomes %C3%A9. A
// signed char would be widened to a negative int and not fit the four-byte buffer.
std::string UrlEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// "YYYY-MM-DD" as the milliseconds of that day's start (UTC); nothing for anything else.
std::optional<int64_t> DayStartMs(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  // Zeroed first, so the hour, minute and second stay 0 and the result is the start of the day.
  std::tm tm{};
  try {
    // struct tm counts years from 1900 and months from 0, hence the two subtractions. stoi throws
    // when a part does not begin with a number, which the catch turns into no date at all.
    tm.tm_year = std::stoi(std::string(day.substr(0, 4))) - 1900;
    tm.tm_mon = std::stoi(std::string(day.substr(5, 2))) - 1;
    tm.tm_mday = std::stoi(std::string(day.substr(8, 2)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  // timegm reads the fields as UTC whatever the server's time zone is, where mktime would shift
  // the day. "1970-01-02" gives 86400 seconds, so 86400000.
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// Status 303 makes the browser follow with a GET, so reloading the page reached after a form does
// not send the form again. Both arguments go into the headers as they are: the address must
// already be URL-encoded, and cookies must be whole header lines ending in CRLF, as Cookie() makes
// them.
HttpResponse Redirect(const std::string& to, const std::string& cookies = "") {
  HttpResponse r{303, "text/html; charset=utf-8", ""};
  r.headers = std::string(kSecurityHeaders) + "Location: " + to + "\r\n" + cookies;
  return r;
}

// Returns a complete header line, so several can be joined with +. A maxAge of 0 makes the browser
// drop the cookie, which works only because name and Path are the same as when it was set.
// HttpOnly keeps the value from page scripts, and SameSite=Strict keeps it off requests that other
// sites start.
std::string Cookie(const char* name, const std::string& value, bool secure, long maxAge) {
  return std::string("Set-Cookie: ") + name + "=" + value + "; Path=/console; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") + "\r\n";
}

std::string FlagsText(const std::vector<std::string>& flags) {
  std::string out;
  for (const auto& f : flags) out += "<span class=\"flag\">" + Console::Escape(f) + "</span> ";
  return out.empty() ? "-" : out;
}

// Cells are taken as finished HTML, so that they can hold links and spans. Plain text has to go
// through Escape before it gets here; the same holds for the values given to the field helpers
// below.
std::string Row(std::initializer_list<std::string> cells) {
  std::string out = "<tr>";
  for (const auto& c : cells) out += "<td>" + c + "</td>";
  return out + "</tr>\n";
}

std::string Head(std::initializer_list<const char*> names) {
  std::string out = "<tr>";
  for (const char* n : names) out += std::string("<th>") + n + "</th>";
  return out + "</tr>\n";
}

// The id is encoded twice for the link, in this order: UrlEncode makes it one query value, then
// Escape makes it fit the attribute. The visible text needs Escape alone.
std::string PlayerLink(const std::string& player) {
  return "<a href=\"/console/players?q=" + Console::Escape(UrlEncode(player)) + "\">" + Console::Escape(player) + "</a>";
}

// The numbers stand before the texts, unlike the columns of the SELECT in LedgerOf, so the braces
// there pick columns 0, 2, 3, 5 and then 1, 4. Adding a field means changing both places together.
struct LedgerEntry {
  int64_t id, delta, balanceAfter, timeMs;
  std::string code, operation;
};

// A player's ledger lies in a single shard, found from the id and the shard count recorded with
// the data; another count could point to a shard without this player. Entries come newest first by
// entry_id, and offset skips that many of the newest.
std::vector<LedgerEntry> LedgerOf(const std::string& dataDir, const std::string& player, size_t limit, size_t offset) {
  auto db = OpenShardDb(dataDir, Storage::ShardOf(player, RecordedShardCount(dataDir)), true);
  auto s = db->Prepare(
      "SELECT entry_id, code, delta, balance_after, operation, time_ms FROM ledger WHERE player_id = ?1 "
      "ORDER BY entry_id DESC LIMIT ?2 OFFSET ?3");
  s->Bind(1, player).Bind(2, static_cast<int64_t>(limit)).Bind(3, static_cast<int64_t>(offset));
  std::vector<LedgerEntry> out;
  while (s->Step()) out.push_back({s->Int(0), s->Int(2), s->Int(3), s->Int(5), s->Text(1), s->Text(4)});
  return out;
}

std::string LedgerTable(const std::vector<LedgerEntry>& entries) {
  std::string out = "<table>" + Head({"entry", "time", "code", "change", "balance after", "operation"});
  for (const auto& e : entries)
    out += Row({std::to_string(e.id), TimeText(e.timeMs), Console::Escape(e.code), std::to_string(e.delta),
                std::to_string(e.balanceAfter), Console::Escape(e.operation)});
  return out + "</table>";
}

// Served by Static as a file of its own, because the pages' Content-Security-Policy allows styles
// from the server only and would ignore a style element.
constexpr const char* kConsoleCss = R"CSS(
body { font-family: "DejaVu Sans", sans-serif; margin: 0; color: #1d2330; background: #f4f6fa; }
header { background: #1d2330; color: #fff; padding: 8px 16px; display: flex; gap: 16px; align-items: center; }
header a { color: #cfe0ff; text-decoration: none; }
header .who { margin-left: auto; }
header form { display: inline; }
main { padding: 16px; }
table { border-collapse: collapse; background: #fff; margin: 8px 0 16px; }
th, td { border: 1px solid #d5dae3; padding: 4px 8px; text-align: left; vertical-align: top; font-size: 14px; }
th { background: #e8ecf3; }
.flag, td:first-child { white-space: nowrap; }
.flag { background: #ffe2b8; border-radius: 3px; padding: 0 4px; margin-right: 2px; font-size: 12px; }
.banner { padding: 8px 12px; margin-bottom: 12px; border-radius: 4px; background: #dff3df; }
.banner.refused { background: #ffd9d9; }
.actions form { display: inline-block; margin-right: 16px; vertical-align: top; }
.actions textarea { display: block; width: 260px; height: 48px; }
.filters { margin-bottom: 8px; }
.filters label { margin-right: 8px; }
.panel { background: #fff; padding: 8px; border: 1px solid #d5dae3; max-width: 900px; }
.signin { max-width: 320px; margin: 64px auto; background: #fff; padding: 16px; border: 1px solid #d5dae3; }
.signin input { display: block; width: 100%; margin-bottom: 8px; }
pre { white-space: pre-wrap; }
)CSS";

// Does nothing on a page without the health canvas, or when the chart library did not load. The
// order of keys in refresh must match the order of the datasets, since they are paired by index. A
// failed fetch is swallowed, so the last drawing stays until the next step tries again.
constexpr const char* kConsoleJs = R"JS(
// The health panel: the server's recent figures from /console/health.json, redrawn every step.
(function () {
  var canvas = document.getElementById('health');
  if (!canvas || typeof Chart === 'undefined') return;
  var chart = new Chart(canvas, {
    type: 'line',
    data: { labels: [], datasets: [
      { label: 'requests/s', data: [], borderColor: '#2f6fdf', yAxisID: 'y' },
      { label: 'errors/s (5xx)', data: [], borderColor: '#d23c3c', yAxisID: 'y' },
      { label: 'mean latency (ms)', data: [], borderColor: '#2a9d55', yAxisID: 'ms' },
      { label: 'open connections', data: [], borderColor: '#8a5cd0', yAxisID: 'y' } ] },
    options: { animation: false, responsive: true,
      scales: { y: { beginAtZero: true, position: 'left' }, ms: { beginAtZero: true, position: 'right' } } }
  });
  function refresh() {
    fetch('/console/health.json', { credentials: 'same-origin' }).then(function (r) { return r.json(); })
      .then(function (h) {
        chart.data.labels = h.samples.map(function (s) { return new Date(s.timeMs).toISOString().substr(11, 8); });
        var keys = ['requestsPerSecond', 'errorsPerSecond', 'meanLatencyMs', 'openConnections'];
        keys.forEach(function (k, i) { chart.data.datasets[i].data = h.samples.map(function (s) { return s[k]; }); });
        chart.update();
        canvas.setAttribute('data-samples', String(h.samples.length));
      }).catch(function () {});
  }
  refresh();
  setInterval(refresh, Number(canvas.getAttribute('data-step')) || 5000);
})();
)JS";

}  // namespace

// Replaces the five characters that can end a text or an attribute value in HTML. Both kinds of
// quote are covered, so the result fits inside either. The five are ASCII, so the bytes of longer
// UTF-8 characters pass through unchanged. The ampersands it writes are not read again, but
// calling it twice on a text would show "&amp;" to the reader.
std::string Console::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Fills in the options left empty, registers the metrics and only then starts the sampling thread,
// which uses both. The call to Sample before the thread starts gives the health panel a first
// point without waiting for a whole sampleEvery.
Console::Console(ConsoleOptions options, MetricsRegistry& metrics)
    : options_(std::move(options)), metrics_(metrics) {
  if (options_.chartJsPath.empty()) options_.chartJsPath = HILO_CHART_JS;
  // A caller may supply its own clock. It decides the time given to a payout review; session ages
  // use the steady clock, and samples read the system clock directly.
  if (!options_.nowMs)
    options_.nowMs = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  metrics_.Describe("hilo_console_sign_ins_total", MetricsRegistry::Kind::Counter,
                    "Operator sign-in attempts by result (ok, refused, throttled).");
  metrics_.Describe("hilo_sign_ins_throttled_total", MetricsRegistry::Kind::Counter,
                    "Sign-ins turned away for coming too fast, by who (player, operator).");
  metrics_.Describe("hilo_console_sessions", MetricsRegistry::Kind::Gauge, "Operator sessions open.");
  metrics_.Describe("hilo_payout_reviews_total", MetricsRegistry::Kind::Counter,
                    "Review moves asked for in the console, by move and result (done, refused).");
  // Runs when the registry collects, so the gauge is worked out on demand and needs no update at
  // each sign-in or sign-out. It counts the table as it is: sessions past their limits stay in it
  // until SessionOf sweeps.
  metrics_.AddCollector([this](MetricsRegistry& m) {
    std::lock_guard lock(mutex_);
    m.Set("hilo_console_sessions", {}, static_cast<double>(sessions_.size()));
  });
  Sample();
  sampler_ = std::thread([this] { SampleLoop(); });
}

// stopping_ is set under the mutex so that the change cannot fall between SampleLoop's check of it
// and its going to sleep, which would lose the wake-up and leave join waiting for the rest of the
// step. The join must come before the members go away, as the thread uses them.
Console::~Console() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  sampler_.join();
}

void Console::SampleLoop() {
  std::unique_lock lock(mutex_);
  // wait_for gives false when the time ran out with stopping_ still unset, which means take a
  // sample, and true once stopping_ is set, which ends the loop. The predicate also keeps a
  // spurious wake-up from causing an early sample.
  while (!wake_.wait_for(lock, options_.sampleEvery, [this] { return stopping_; })) {
    // Sample locks mutex_ itself, so holding it here would deadlock.
    lock.unlock();
    Sample();
    lock.lock();
  }
}

// Turns running totals into figures for one step by subtracting the totals kept from the last
// call. With a 5 s step, requests going from 1200 to 1250 give 10 per second; if the latency sum
// grew by 1.0 s over those 50, the mean is 20 ms. The divisor is the configured step, not the
// measured time between calls.
void Console::Sample() {
  const double requests = metrics_.Sum("hilo_requests_total");
  double errors = 0;
  // Only these two statuses are added up; a status missing from the list does not show in the
  // error line.
  for (const char* status : {"500", "503"}) errors += metrics_.Sum("hilo_requests_total", {{"status", status}});
  auto [latencySum, latencyCount] = metrics_.HistogramTotals("hilo_request_duration_seconds");
  const double open = metrics_.Value("hilo_open_connections");
  const double step = std::chrono::duration<double>(options_.sampleEvery).count();
  // The registry is read before this point, so the lock covers only the console's own totals and
  // samples.
  std::lock_guard lock(mutex_);
  // The word struct is needed: inside the class the method Sample hides the type of the same name.
  // The mean latency is 0 when no request finished during the step, which avoids dividing by zero.
  struct Sample s {
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
        (requests - lastRequests_) / step, (errors - lastErrors_) / step,
        latencyCount > lastLatencyCount_ ? (latencySum - lastLatencySum_) / (latencyCount - lastLatencyCount_) * 1000 : 0,
        open
  };
  lastRequests_ = requests;
  lastErrors_ = errors;
  lastLatencySum_ = latencySum;
  lastLatencyCount_ = latencyCount;
  // The oldest samples drop off the front, so memory and the JSON answer stay bounded by
  // samplesKept.
  samples_.push_back(s);
  while (samples_.size() > options_.samplesKept) samples_.pop_front();
}

// Finds the session behind the request's cookie and marks it as just used. It returns a copy, so
// the caller can go on without the lock, but changes to that copy do not reach the table; Handle
// writes the role to both. When token is given, it receives the table's key, which Handle needs to
// erase the session.
std::optional<Console::Session> Console::SessionOf(const HttpRequest& req, std::string* token) {
  std::string cookie = CookieValue(req, kCookie);
  if (cookie.empty()) return std::nullopt;
  // The steady clock does not jump when the system time is set, so such a change neither ends
  // sessions early nor prolongs them.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();)  // few operators: a sweep is cheap
    if (now - it->second.created > options_.sessionLifetime || now - it->second.lastSeen > options_.sessionIdle)
      it = sessions_.erase(it);
    else
      ++it;
  auto it = sessions_.find(cookie);
  if (it == sessions_.end()) return std::nullopt;
  // Only the idle limit starts again here. The lifetime runs from created and is never extended,
  // so a session in constant use ends too. The health panel's regular fetches come through here
  // and count as use.
  it->second.lastSeen = now;
  if (token) *token = cookie;
  return it->second;
}

// The token was made at sign-in and is written as a hidden field into the forms that post for a
// signed-in operator. A form without the field fails just as one with a wrong value does.
bool Console::CsrfOk(const Session& s, const std::map<std::string, std::string>& form) const {
  auto it = form.find("csrf");
  return it != form.end() && SameSecret(it->second, s.csrf);
}

// Escapes the title itself but takes body as finished HTML. A null session leaves out the header
// with its menu and sign-out form, as on the sign-in and error pages.
HttpResponse Console::Page(int status, const Session* s, std::string_view title, const std::string& body) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escape(title) +
      " - hilo-server console</title><link rel=\"stylesheet\" href=\"/console/static/console.css\"></head><body>\n";
  if (s) {
    html += "<header><strong>hilo-server</strong><a href=\"/console\">Health</a><a href=\"/console/payouts\">Payouts</a>"
            "<a href=\"/console/players\">Players</a><a href=\"/console/refused\">Refused posts</a>"
            "<span class=\"who\" id=\"who\">" +
            Escape(s->name) + " (" + Escape(s->role) +
            ")</span><form method=\"post\" action=\"/console/sign-out\"><input type=\"hidden\" name=\"csrf\" value=\"" +
            Escape(s->csrf) + "\"><button id=\"sign-out\">Sign out</button></form></header>\n";
  }
  html += "<main>\n<h1>" + Escape(title) + "</h1>\n" + body + "\n</main></body></html>\n";
  HttpResponse r{status, "text/html; charset=utf-8", std::move(html)};
  r.headers = kSecurityHeaders;
  return r;
}

// The order of the checks carries the rules: what needs no session comes first, then the session
// with its role brought up to date, then the form token for any POST, and the routing last. A new
// page that changes something belongs inside the POST branch, after CsrfOk; the GET pages are
// reached without a token.
HttpResponse Console::Handle(const HttpRequest& req) {
  const bool post = req.method == "POST";
  const bool get = req.method == "GET" || req.method == "HEAD";
  const std::string& path = req.path;
  try {
    // 16 is the length of "/console/static/", so Static gets the bare file name.
    if (get && path.rfind("/console/static/", 0) == 0) return Static(std::string_view(path).substr(16));
    if (path == "/console/sign-in") {
      if (post) return SignIn(req);
      if (get) return SignInPage(req, "");
    }
    std::string token;
    auto session = SessionOf(req, &token);
    if (session) {
      // The account as it stands: an operator removed since signing in is signed out at once,
      // and a changed role counts from the next page on.
      auto op = Operators(options_.dataDir).Find(session->name);
      // Taken only after the operator look-up, so mutex_ is not held during database work. The
      // session may have been erased meanwhile by another request, hence the second find in the
      // table.
      std::lock_guard lock(mutex_);
      if (!op) {
        sessions_.erase(token);
        session.reset();
      } else if (auto it = sessions_.find(token); it != sessions_.end()) {
        // Both copies change: the stored one for later requests, and the local one because the
        // page about to be made reads the role from it.
        it->second.role = session->role = op->role;
      }
    }
    if (!session) {
      // A player's ticket, a stale cookie or none: the sign-in page, and nothing done.
      if (get) return Redirect("/console/sign-in");
      // A POST is not redirected to the sign-in page, since the operator would then not learn that
      // what was sent has been dropped.
      return Page(403, nullptr, "Not signed in", "<p>Sign in first: <a href=\"/console/sign-in\">sign in</a>.</p>");
    }
    if (post) {
      auto form = Form(req);
      if (!CsrfOk(*session, form))
        return Page(403, &*session, "Refused",
                    "<p id=\"refused\">This form did not come from this console (its token is missing or stale). "
                    "Nothing was done.</p>");
      if (path == "/console/sign-out") {
        std::lock_guard lock(mutex_);
        sessions_.erase(token);
        // Erasing the entry above is what ends the session; the expired cookie just stops the
        // browser from sending a token that no longer means anything.
        return Redirect("/console/sign-in", Cookie(kCookie, "", options_.secureCookies, 0));
      }
      const std::string prefix = "/console/payouts/";
      if (path.rfind(prefix, 0) == 0) {
        std::string rest = path.substr(prefix.size());
        size_t slash = rest.find('/');
        // Splits at the first slash: ".../payouts/17/approve" gives the id "17" and the move
        // "approve". Without a slash there is no move, and the request falls through to the 404.
        if (slash != std::string::npos) return PayoutMove(req, *session, rest.substr(0, slash), rest.substr(slash + 1));
      }
      return Page(404, &*session, "Not found", "<p>No such page.</p>");
    }
    if (!get) return Page(405, &*session, "Not allowed", "<p>That method is not served here.</p>");
    if (path == "/console" || path == "/console/") return Home(*session);
    if (path == "/console/health.json") return Health();
    if (path == "/console/payouts") return PayoutList(req, *session);
    if (path.rfind("/console/payouts/", 0) == 0) {
      std::string done = Q(req, "done");
      // The query only picks one of three fixed sentences, so no text from the address reaches the
      // banner; an unknown word shows none.
      std::string banner = done == "approve" ? "Approved." : done == "reject" ? "Rejected; the coins went back to the player."
                           : done == "sent" ? "Marked sent." : "";
      // 17 is the length of "/console/payouts/"; the remainder of the path is the request id.
      return PayoutDetail(*session, path.substr(17), banner);
    }
    if (path == "/console/players") return Players(req, *session);
    if (path == "/console/refused") return Refused(*session);
    return Page(404, &*session, "Not found", "<p>No such page.</p>");
  } catch (const ApiError&) {
    // The session variable lives inside the try block, so neither handler can reach it, and both
    // pages go out without the header.
    return Page(503, nullptr, "Busy", "<p>The server is busy; try again in a moment.</p>");
  } catch (const std::exception& e) {
    // The exception's text goes to the log alone; the browser gets a general sentence, since the
    // text may name paths or queries.
    Log(LogLevel::Error, "console %s failed: %s", path.c_str(), e.what());
    return Page(500, nullptr, "Error", "<p>The page could not be made; the server's log says why.</p>");
  }
}

// Puts one token both in a cookie and in a hidden field, for SignIn to compare. A token the
// browser already holds is used again, so a sign-in form open in one tab still works after another
// tab has loaded the page. It is also the answer to a failed attempt, with a message and a
// matching status.
HttpResponse Console::SignInPage(const HttpRequest& req, std::string_view message, int status) {
  std::string pre = CookieValue(req, kPreCookie);
  if (pre.size() != 64) pre = RandomToken();
  std::string body = "<div class=\"signin\">";
  if (!message.empty()) body += "<p class=\"banner refused\" id=\"message\">" + Escape(message) + "</p>";
  body += "<form method=\"post\" action=\"/console/sign-in\"><input type=\"hidden\" name=\"pre\" value=\"" + pre +
          "\"><label>Operator <input name=\"name\" id=\"name\" autocomplete=\"username\"></label>"
          "<label>Password <input name=\"password\" id=\"password\" type=\"password\" "
          "autocomplete=\"current-password\"></label><button id=\"sign-in\">Sign in</button></form></div>";
  HttpResponse r = Page(status, nullptr, "Operator sign-in", body);
  // After an hour the browser drops this cookie, and a form left open longer is answered as stale,
  // with a new one to fill in.
  r.headers += Cookie(kPreCookie, pre, options_.secureCookies, 3600);
  return r;
}

// The cheap checks come first: form token, then the two throttles, and only then the operator
// look-up and the costly password hash. A session is made only once all of them have passed.
HttpResponse Console::SignIn(const HttpRequest& req) {
  auto form = Form(req);
  // The form's own token against its cookie: another site cannot sign a browser in to an
  // account of its choosing.
  if (!SameSecret(form["pre"], CookieValue(req, kPreCookie)))
    return SignInPage(req, "The sign-in form was stale; try again.", 403);
  // These references stay good although form[...] may insert missing names later, because a
  // std::map does not move its elements. A field that was not posted reads as an empty string.
  const std::string& name = form["name"];
  const std::string& password = form["password"];
  const std::string client = ConnectionKey(req.remoteAddr);
  // The name's throttle is asked only if the address's let the attempt through, so a client
  // already turned away does not use up the named operator's share. The name is cut to 64 bytes to
  // bound the size of the key, whatever was posted.
  if (!signInsByAddress_.Take(client) || !signInsByName_.Take(name.substr(0, 64))) {
    metrics_.Add("hilo_console_sign_ins_total", {{"result", "throttled"}});
    metrics_.Add("hilo_sign_ins_throttled_total", {{"who", "operator"}});
    Log(LogLevel::Warning, "console sign-in throttled for %s", req.remoteAddr.c_str());
    return SignInPage(req, "Too many sign-in attempts; wait a minute and try again.", 429);
  }
  std::optional<OperatorRow> op;
  // A name that breaks the rules leaves op empty without a database query and is then handled like
  // an unknown one.
  if (Operators::ValidName(name)) op = Operators(options_.dataDir).Find(name);
  bool ok;
  // Made at the first sign-in: a server nobody operates keeps no hashing threads for it.
  std::call_once(hasherOnce_, [this] { hasher_ = std::make_unique<PasswordHasher>(options_.hashing); });
  // An unknown name still costs one password check, against a hash made once from a random token
  // that is then forgotten. Without it the quick answer would show which names exist. Its result
  // is ignored and ok is false in any case.
  if (op) {
    ok = hasher_->Verify(op->passwordHash, password, client);
  } else {
    std::call_once(dummyOnce_, [&] { dummyHash_ = hasher_->Hash(RandomToken(), client); });
    hasher_->Verify(dummyHash_, password, client);
    ok = false;
  }
  if (!ok) {
    metrics_.Add("hilo_console_sign_ins_total", {{"result", "refused"}});
    // One message for both cases, so the wording does not tell whether the name exists either.
    return SignInPage(req, "Unknown operator or wrong password.", 401);
  }
  metrics_.Add("hilo_console_sign_ins_total", {{"result", "ok"}});
  Log(LogLevel::Info, "operator %s signed in to the console", op->name.c_str());
  std::string token = RandomToken();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // The new session gets its own random form token, separate from the cookie's, because the form
    // token is written into pages and the cookie's is not. The two equal times are created and
    // lastSeen.
    sessions_[token] = Session{op->name, op->role, RandomToken(), now, now};
  }
  // Goes straight into Max-Age, which browsers read in seconds. It covers only the full lifetime;
  // the shorter idle limit is kept by SessionOf.
  const long lifetime = static_cast<long>(options_.sessionLifetime.count());
  // The sign-in form's cookie has done its work and is dropped in the same answer that sets the
  // session cookie.
  return Redirect("/console", Cookie(kCookie, token, options_.secureCookies, lifetime) +
                                  Cookie(kPreCookie, "", options_.secureCookies, 0));
}

HttpResponse Console::Home(const Session& s) {
  auto review = LoadPayoutReview(options_.dataDir, options_.review);
  std::map<std::string, size_t> byState;
  for (const auto& v : review.requests) byState[v.request.state]++;
  // The step is passed to the script as a bare number, which setInterval takes as milliseconds.
  // The panel thus asks about as often as new samples are made.
  std::string body = "<div class=\"panel\"><h2>The last minutes</h2><canvas id=\"health\" data-step=\"" +
                     std::to_string(options_.sampleEvery.count()) + "\" width=\"860\" height=\"300\"></canvas></div>";
  body += "<h2>Payout requests</h2><table id=\"by-state\">" + Head({"state", "requests"});
  // A fixed list keeps the rows in the order of the review, and byState[...] gives 0 for a state
  // no request is in, so all four rows show even when there are no requests.
  for (const char* state : {"requested", "approved", "rejected", "sent"})
    body += Row({"<a href=\"/console/payouts?state=" + std::string(state) + "\">" + state + "</a>",
                 std::to_string(byState[state])});
  body += "</table><p>Refused posts: <a href=\"/console/refused\">" + std::to_string(review.refusals.size()) + "</a></p>";
  // The order matters: console.js runs at once and looks for both the canvas above and the Chart
  // object that chart.js defines. If either is absent it stops quietly and the panel stays blank.
  body += "<script src=\"/console/static/chart.js\"></script><script src=\"/console/static/console.js\"></script>";
  return Page(200, &s, "Health", body);
}

// The key names are those console.js reads, so both must change together. The lock is held while
// the samples are copied into the JSON, as the sampling thread may add or drop one at any moment.
HttpResponse Console::Health() {
  nlohmann::json out = {{"samples", nlohmann::json::array()}};
  std::lock_guard lock(mutex_);
  for (const auto& s : samples_)
    out["samples"].push_back({{"timeMs", s.timeMs},
                              {"requestsPerSecond", s.requestsPerSecond},
                              {"errorsPerSecond", s.errorsPerSecond},
                              {"meanLatencyMs", s.meanLatencyMs},
                              {"openConnections", s.openConnections}});
  HttpResponse r{200, "application/json", out.dump()};
  r.headers = kSecurityHeaders;
  return r;
}

// Loads the whole review, then filters, sorts and cuts out a page in memory. The rows are pointers
// into review.requests, so review has to live, unchanged, until the table is written.
HttpResponse Console::PayoutList(const HttpRequest& req, const Session& s) {
  auto review = LoadPayoutReview(options_.dataDir, options_.review);
  const std::string state = Q(req, "state"), method = Q(req, "method"), flag = Q(req, "flag");
  const std::string from = Q(req, "from"), to = Q(req, "to");
  std::string sort = Q(req, "sort"), dir = Q(req, "dir");
  // From here on sort and dir hold only words known to this method, which is why the page links
  // below can use them without encoding. Anything unknown falls back to newest first.
  if (sort != "amount" && sort != "state" && sort != "player" && sort != "method") sort = "time";
  if (dir != "asc") dir = "desc";
  const auto fromMs = DayStartMs(from);
  auto toMs = DayStartMs(to);
  // The upper end becomes the start of the next day and is compared with >=. For to=1970-01-02 the
  // limit is 172800000: a request at 172799999 is listed, one at 172800000 is not.
  if (toMs) *toMs += 24 * 3600 * 1000;  // the whole last day

  // Filled from all requests before the filters apply, so the menus keep offering the other
  // choices while a filter is on. The four flags are there from the start and can be chosen even
  // if no request carries them; the sets remove duplicates and sort.
  std::set<std::string> methods, flags{"shared-account", "velocity", "negative-balance", "no-purchase"};
  std::vector<const PayoutRequestView*> rows;
  for (const auto& v : review.requests) {
    methods.insert(v.request.method);
    auto names = v.flags.Names();
    flags.insert(names.begin(), names.end());
    if (!state.empty() && v.request.state != state) continue;
    if (!method.empty() && v.request.method != method) continue;
    if (!flag.empty() && std::find(names.begin(), names.end(), flag) == names.end()) continue;
    if (fromMs && v.request.timeMs < *fromMs) continue;
    if (toMs && v.request.timeMs >= *toMs) continue;
    rows.push_back(&v);
  }
  // Amounts are stored as text. One that does not begin with a number, or does not fit a double,
  // sorts as 0 instead of failing the whole page.
  auto amountOf = [](const PayoutRequestView* v) {
    try {
      return std::stod(v->request.amount);
    } catch (const std::exception&) {
      return 0.0;
    }
  };
  // Stable, so requests with equal keys keep the order the review gave them, in both directions,
  // and do not swap places between one page and the next.
  std::stable_sort(rows.begin(), rows.end(), [&](const PayoutRequestView* a, const PayoutRequestView* b) {
    bool less;
    if (sort == "amount") less = amountOf(a) < amountOf(b);
    else if (sort == "state") less = a->request.state < b->request.state;
    else if (sort == "player") less = a->request.playerId < b->request.playerId;
    else if (sort == "method") less = a->request.method < b->request.method;
    else less = a->request.timeMs < b->request.timeMs;
    // The descending order needs its own comparison. Using !less would say that two equal rows
    // each come before the other, which breaks the ordering rule std::stable_sort relies on.
    bool greater = sort == "amount"   ? amountOf(b) < amountOf(a)
                   : sort == "state"  ? b->request.state < a->request.state
                   : sort == "player" ? b->request.playerId < a->request.playerId
                   : sort == "method" ? b->request.method < a->request.method
                                      : b->request.timeMs < a->request.timeMs;
    return dir == "asc" ? less : greater;
  });
  size_t page = 0;
  try {
    // Pages count from 0 in the address and from 1 on screen. An empty, unreadable or oversized
    // number throws and leaves 0; a negative one becomes 0.
    page = static_cast<size_t>(std::max(0, std::stoi(Q(req, "page"))));
  } catch (const std::exception&) {
  }
  // Rounds up: 101 rows give (101 + 49) / 50 = 3 pages, 50 give 1. No rows would give 0, so the
  // minimum of 1 keeps pages - 1 below from wrapping round. A page past the end then shows the
  // last one.
  const size_t pages = std::max<size_t>(1, (rows.size() + kPageSize - 1) / kPageSize);
  page = std::min(page, pages - 1);

  auto select = [](const char* name, const std::string& current, const std::vector<std::string>& values) {
    std::string out = std::string("<label>") + name + " <select name=\"" + name + "\" id=\"filter-" + name + "\">";
    for (const auto& v : values)
      out += "<option value=\"" + Console::Escape(v) + "\"" + (v == current ? " selected" : "") + ">" +
             Console::Escape(v.empty() ? "any" : v) + "</option>";
    return out + "</select></label>";
  };
  // The leading empty string becomes the "any" entry of the menu and, when sent back, means no
  // filter.
  std::vector<std::string> methodValues{""}, flagValues{""};
  methodValues.insert(methodValues.end(), methods.begin(), methods.end());
  flagValues.insert(flagValues.end(), flags.begin(), flags.end());
  std::string body = "<form class=\"filters\" method=\"get\" action=\"/console/payouts\">" +
                     select("state", state, {"", "requested", "approved", "rejected", "sent"}) +
                     select("method", method, methodValues) + select("flag", flag, flagValues) +
                     "<label>from <input type=\"date\" name=\"from\" value=\"" + Escape(from) +
                     "\"></label><label>to <input type=\"date\" name=\"to\" value=\"" + Escape(to) + "\"></label>" +
                     select("sort", sort, {"time", "amount", "state", "player", "method"}) +
                     select("dir", dir, {"desc", "asc"}) + "<button id=\"filter\">Show</button></form>";
  body += "<p id=\"count\">" + std::to_string(rows.size()) + " of " + std::to_string(review.requests.size()) +
          " requests; page " + std::to_string(page + 1) + " of " + std::to_string(pages) + "</p>";
  body += "<table id=\"payouts\">" +
          Head({"id", "state", "received", "method", "amount", "player", "purchase", "flags", "name", "account", "country"});
  // The last page may be short: with 101 rows, page 2 runs from 100 up to min(101, 150), a single
  // row.
  for (size_t i = page * kPageSize; i < std::min(rows.size(), (page + 1) * kPageSize); ++i) {
    const auto& v = *rows[i];
    body += Row({"<a class=\"request\" href=\"/console/payouts/" + Escape(v.id) + "\">" + Escape(v.id) + "</a>",
                 Escape(v.request.state), TimeText(v.request.timeMs), Escape(v.request.method), Escape(v.request.amount),
                 PlayerLink(v.request.playerId),
                 v.purchase ? Escape(v.purchase->itemId) + " (" + std::to_string(v.purchase->price) + ")" : "-",
                 FlagsText(v.flags.Names()), Escape(v.request.fullName), Escape(v.request.account),
                 Escape(v.request.country)});
  }
  body += "</table>";
  // Carries all the filters along, so turning the page keeps the same selection and order. The
  // free texts are URL-encoded and then escaped, and the separators are written as &amp; because
  // this is an HTML attribute.
  auto link = [&](size_t target, const char* text, const char* id) {
    return "<a id=\"" + std::string(id) + "\" href=\"/console/payouts?state=" + Escape(UrlEncode(state)) +
           "&amp;method=" + Escape(UrlEncode(method)) + "&amp;flag=" + Escape(UrlEncode(flag)) +
           "&amp;from=" + Escape(UrlEncode(from)) + "&amp;to=" + Escape(UrlEncode(to)) + "&amp;sort=" + sort +
           "&amp;dir=" + dir + "&amp;page=" + std::to_string(target) + "\">" + text + "</a> ";
  };
  if (page > 0) body += link(page - 1, "previous page", "previous");
  if (page + 1 < pages) body += link(page + 1, "next page", "next");
  return Page(200, &s, "Payout requests", body);
}

// Used both for viewing a request and, with status 409, by PayoutMove to answer a refused move. It
// loads the review again each time, so after a refusal the operator sees the current state. Any
// status but 200 gives the banner its refused look.
HttpResponse Console::PayoutDetail(const Session& s, const std::string& id, std::string_view banner, int status) {
  auto review = LoadPayoutReview(options_.dataDir, options_.review);
  // Points into review, which must therefore outlive the use of v and r below.
  const PayoutRequestView* v = FindPayoutRequest(review, id);
  if (!v) return Page(404, &s, "Not found", "<p>No such payout request.</p>");
  const auto& r = v->request;
  std::string body;
  if (!banner.empty())
    body += std::string("<p class=\"banner") + (status == 200 ? "" : " refused") + "\" id=\"banner\">" +
            Escape(banner) + "</p>";
  body += "<table id=\"request\">";
  auto field = [&](const char* name, const std::string& html) { body += "<tr><th>" + std::string(name) + "</th><td>" + html + "</td></tr>\n"; };
  field("id", Escape(v->id));
  field("state", "<span id=\"state\">" + Escape(r.state) + "</span> since " + TimeText(r.stateMs));
  field("note", "<span id=\"note\">" + Escape(r.note) + "</span>");
  field("received", TimeText(r.timeMs) + " from " + Escape(r.remoteAddr));
  field("player", PlayerLink(r.playerId));
  field("method", Escape(r.method));
  field("amount", Escape(r.amount));
  field("full name", "<span id=\"full-name\">" + Escape(r.fullName) + "</span>");
  field("account", Escape(r.account) + " (compared as " + Escape(r.accountKey) + ")");
  field("country", Escape(r.country));
  field("payout date", Escape(r.payoutDate));
  field("game", Escape(r.gameName));
  field("purchase", v->purchase ? std::to_string(v->purchase->purchaseId) + ": " + Escape(v->purchase->itemId) + " for " +
                                      std::to_string(v->purchase->price) + " " + Escape(v->purchase->currencyCode) +
                                      " (" + Escape(v->purchase->priceList) + ") at " + TimeText(v->purchase->timeMs)
                                : "none");
  field("flags", "<span id=\"flags\">" + FlagsText(v->flags.Names()) + "</span>");
  field("most coins credited in an hour", std::to_string(v->mostCoinsInAnHour));
  std::string shared;
  for (const auto& other : v->sharedWith) shared += PlayerLink(other) + " ";
  field("account also used by", shared.empty() ? "nobody else" : shared);
  for (const auto& [code, amount] : v->negativeBalances)
    field("negative balance", Escape(code) + " " + std::to_string(amount));
  body += "</table>";

  // This only decides which controls are drawn. PayoutMove checks the role itself, since a form
  // can be posted without having been shown here.
  const bool reviewer = s.role == kReviewerRole;
  // In the other states, such as rejected and sent, the page offers no move.
  const bool open = r.state == "requested" || r.state == "approved";
  if (reviewer && open) {
    body += "<h2>Review</h2><div class=\"actions\">";
    auto action = [&](const char* move, const std::string& label) {
      // The hidden field "seen" holds the time of the state shown on this page. It comes back with
      // the form and is passed on to ReviewPayout, so the move is tied to what the reviewer was
      // looking at.
      body += "<form method=\"post\" action=\"/console/payouts/" + Escape(v->id) + "/" + move +
              "\"><input type=\"hidden\" name=\"csrf\" value=\"" + Escape(s.csrf) +
              "\"><input type=\"hidden\" name=\"seen\" value=\"" + std::to_string(r.stateMs) +
              "\"><textarea name=\"note\" id=\"note-" + move + "\" maxlength=\"" + std::to_string(kMaxNote) +
              "\" placeholder=\"note\"></textarea><button id=\"" + move + "\">" + label + "</button></form>";
    };
    if (r.state == "requested") {
      action("approve", "Approve");
      action("reject", v->purchase ? "Reject (refund " + std::to_string(v->purchase->price) + " " +
                                         Escape(v->purchase->currencyCode) + ")"
                                   : std::string("Reject (nothing to refund)"));
    } else {
      action("sent", "Mark sent");
    }
    body += "</div>";
  } else if (!reviewer && open) {
    body += "<p id=\"view-only\">Your role (" + Escape(s.role) + ") may only look.</p>";
  }

  body += "<h2>Posted fields</h2><table id=\"fields\">" + Head({"field", "value"});
  // With false as the last argument, unreadable JSON does not throw but gives a discarded value,
  // which is not an array; the table then stays empty and the rest of the page still shows.
  // Expected is a list of pairs such as [["amount","5"]], and an element of another shape is
  // skipped.
  nlohmann::json fields = nlohmann::json::parse(r.fields, nullptr, false);
  if (fields.is_array())
    for (const auto& f : fields)
      if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string())
        body += Row({Escape(f[0].get<std::string>()), Escape(f[1].get<std::string>())});
  body += "</table>";

  body += "<h2>Review history</h2><table id=\"history\">" + Head({"time", "operator", "from", "to", "note"});
  for (const auto& h : ReviewHistory(options_.dataDir, v->id))
    body += Row({TimeText(h.timeMs), Escape(h.operatorName.empty() ? "(command line)" : h.operatorName), Escape(h.from),
                 Escape(h.to), Escape(h.note)});
  body += "</table>";
  body += "<h2>The player's recent ledger</h2>" + LedgerTable(LedgerOf(options_.dataDir, r.playerId, 20, 0));
  return Page(status, &s, "Payout request " + v->id, body);
}

// Handle calls this only after checking the session and the form token. It checks the move name,
// the role and the form in turn, and nothing is changed until ReviewPayout is called.
HttpResponse Console::PayoutMove(const HttpRequest& req, const Session& s, const std::string& id, std::string_view moveName) {
  // Unknown names end here, before the counters, so the move label of the metric can take only
  // names that ReviewMoveNamed knows.
  auto move = ReviewMoveNamed(moveName);
  if (!move) return Page(404, &s, "Not found", "<p>No such review move.</p>");
  // The role as it stands now: an operator removed or made a viewer since signing in moves nothing.
  auto op = Operators(options_.dataDir).Find(s.name);
  if (!op || op->role != kReviewerRole) {
    metrics_.Add("hilo_payout_reviews_total", {{"move", std::string(moveName)}, {"result", "forbidden"}});
    return Page(403, &s, "Refused", "<p id=\"refused\">Your role (" + Escape(op ? op->role : "none") +
                                        ") may only look. Nothing was done.</p>");
  }
  auto form = Form(req);
  ReviewAction action;
  action.id = id;
  action.move = *move;
  action.note = form["note"];
  if (action.note.size() > kMaxNote) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx), so no
    // character is split. If a three-byte character starts at 998, cut goes from 1000 to 998 and
    // the whole character is left out. Reading note[cut] is in range because the note is longer
    // than kMaxNote.
    size_t cut = kMaxNote;
    while (cut > 0 && (static_cast<unsigned char>(action.note[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    action.note.resize(cut);
  }
  // Taken from the session, not from the form, so a move is recorded under the name that signed
  // in.
  action.operatorName = s.name;
  try {
    // A missing field leaves seenStateMs at its default. Text that is not a number, or one too
    // large, throws and is answered with 400.
    if (!form["seen"].empty()) action.seenStateMs = std::stoll(form["seen"]);
  } catch (const std::exception&) {
    return Page(400, &s, "Refused", "<p>The form was malformed. Nothing was done.</p>");
  }
  ReviewOutcome outcome;
  // A move that the rules do not allow is no exception: it comes back as an outcome with done
  // unset and gets the 409 further down.
  try {
    outcome = ReviewPayout(options_.dataDir, action, options_.nowMs());
  } catch (const std::runtime_error& e) {
    return Page(404, &s, "Not found", "<p>" + Escape(e.what()) + "</p>");
  }
  metrics_.Add("hilo_payout_reviews_total", {{"move", std::string(moveName)}, {"result", outcome.done ? "done" : "refused"}});
  if (!outcome.done)
    return PayoutDetail(s, id, "Not done: " + outcome.refusal + ". The request as it stands now is shown.", 409);
  Log(LogLevel::Info, "operator %s: payout request %s %s", s.name.c_str(), id.c_str(), std::string(moveName).c_str());
  // The redirect means a reload repeats only the GET, never the move. The word in "done" selects
  // the banner in Handle; the id is encoded because it goes into a header and an address.
  return Redirect("/console/payouts/" + UrlEncode(id) + "?done=" + std::string(moveName));
}

// Takes one search text and tries it as player id, then device id, then e-mail; the first that
// matches wins. The rest of the page is then gathered for that player id from the accounts
// database, the player's shard, the sessions and the payout review.
HttpResponse Console::Players(const HttpRequest& req, const Session& s) {
  const std::string q = Q(req, "q");
  std::string body = "<form class=\"filters\" method=\"get\" action=\"/console/players\"><label>Player id, device id "
                     "or e-mail <input name=\"q\" id=\"q\" size=\"40\" value=\"" +
                     Escape(q) + "\"></label><button id=\"find\">Find</button></form>";
  if (q.empty()) return Page(200, &s, "Players", body);

  std::string player;
  std::vector<std::string> devices, emails;
  std::string displayName;
  int64_t createdMs = 0;
  {
    // Each database handle sits in a block of its own, so it is let go before the next is opened.
    // Statements are declared after the handle and are therefore destroyed before it.
    auto db = OpenAccountsDb(options_.dataDir, true);
    auto byId = db->Prepare("SELECT player_id FROM players WHERE player_id = ?1");
    byId->Bind(1, q);
    if (byId->Step()) player = byId->Text(0);
    if (player.empty()) {
      auto byDevice = db->Prepare("SELECT player_id FROM devices WHERE device_id = ?1");
      byDevice->Bind(1, q);
      if (byDevice->Step()) player = byDevice->Text(0);
    }
    if (player.empty()) {
      // The address is tried as typed and in lower case, so either stored form is found. The
      // lambda takes unsigned char because tolower is undefined for negative values, which bytes
      // above 127 can be.
      std::string lower = q;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      auto byEmail = db->Prepare("SELECT player_id FROM emails WHERE email = ?1 OR email = ?2");
      byEmail->Bind(1, q).Bind(2, lower);
      if (byEmail->Step()) player = byEmail->Text(0);
    }
    if (player.empty()) return Page(404, &s, "Players", body + "<p id=\"none\">No player has that id, device or e-mail.</p>");
    auto who = db->Prepare("SELECT display_name, created_ms FROM players WHERE player_id = ?1");
    who->Bind(1, player);
    if (who->Step()) {
      displayName = who->Text(0);
      createdMs = who->Int(1);
    }
    auto d = db->Prepare("SELECT device_id FROM devices WHERE player_id = ?1");
    d->Bind(1, player);
    while (d->Step()) devices.push_back(d->Text(0));
    auto e = db->Prepare("SELECT email FROM emails WHERE player_id = ?1");
    e->Bind(1, player);
    while (e->Step()) emails.push_back(e->Text(0));
  }
  std::vector<std::pair<std::string, int64_t>> balances;
  int64_t mostInAnHour = 0;
  std::vector<std::pair<std::string, int64_t>> negative;
  {
    // Balances and coin credits are in the player's shard, so this must use the same shard rule as
    // LedgerOf.
    auto db = OpenShardDb(options_.dataDir, Storage::ShardOf(player, RecordedShardCount(options_.dataDir)), true);
    auto b = db->Prepare("SELECT code, amount FROM balances WHERE player_id = ?1 ORDER BY code");
    b->Bind(1, player);
    while (b->Step()) balances.emplace_back(b->Text(0), b->Int(1));
    mostInAnHour = MostCoinsInAnHour(payouts::CoinCredits(*db, player));
    negative = payouts::NegativeBalances(*db, player);
  }
  std::vector<std::pair<int64_t, int64_t>> sessions;  // created, expires
  {
    // These are the player's own sign-ins, not the operators' sessions_ in memory. With a data
    // folder they are in a separate SQLite file; with a database address they share the accounts
    // database.
    auto db = IsDatabaseUrl(options_.dataDir) ? OpenAccountsDb(options_.dataDir, true)
                                          : std::make_unique<SqliteDb>(SessionsDatabasePath(options_.dataDir), true);
    auto t = db->Prepare("SELECT created_ms, expires_ms FROM sessions WHERE player_id = ?1 ORDER BY created_ms DESC LIMIT 20");
    t->Bind(1, player);
    while (t->Step()) sessions.emplace_back(t->Int(0), t->Int(1));
  }
  // The review's flags for this player (whatever the review reports: its requests carry them).
  auto review = LoadPayoutReview(options_.dataDir, options_.review);
  std::set<std::string> flags;
  // Both checks are made here as well as in the review, so the flags show for a player who has no
  // payout request at all. The limit itself is still allowed: only more than maxCoinsEarnedPerHour
  // raises the flag. The set keeps a flag from appearing twice when a request carries it too.
  if (mostInAnHour > options_.review.maxCoinsEarnedPerHour) flags.insert("velocity");
  if (!negative.empty()) flags.insert("negative-balance");
  // Built ahead of the page body, since the loop also gathers the requests' flags, and the player
  // table that comes before it on the page needs the full set.
  std::string requests = "<table id=\"player-requests\">" + Head({"id", "state", "received", "method", "amount", "flags"});
  for (const auto& v : review.requests) {
    if (v.request.playerId != player) continue;
    for (const auto& f : v.flags.Names()) flags.insert(f);
    requests += Row({"<a href=\"/console/payouts/" + Escape(v.id) + "\">" + Escape(v.id) + "</a>", Escape(v.request.state),
                     TimeText(v.request.timeMs), Escape(v.request.method), Escape(v.request.amount),
                     FlagsText(v.flags.Names())});
  }
  requests += "</table>";

  body += "<table id=\"player\">";
  auto field = [&](const char* name, const std::string& html) { body += "<tr><th>" + std::string(name) + "</th><td>" + html + "</td></tr>\n"; };
  field("player", "<span id=\"player-id\">" + Escape(player) + "</span>");
  field("display name", Escape(displayName));
  field("created", TimeText(createdMs));
  std::string list;
  for (const auto& d : devices) list += Escape(d) + "<br>";
  field("devices", list.empty() ? "-" : list);
  list.clear();
  for (const auto& e : emails) list += Escape(e) + "<br>";
  field("e-mail", list.empty() ? "-" : list);
  list.clear();
  for (const auto& [code, amount] : balances) list += Escape(code) + " " + std::to_string(amount) + "<br>";
  field("balances", list.empty() ? "-" : list);
  field("flags", "<span id=\"player-flags\">" + FlagsText({flags.begin(), flags.end()}) + "</span>");
  field("most coins credited in an hour", std::to_string(mostInAnHour) + " (the review flags more than " +
                                              std::to_string(options_.review.maxCoinsEarnedPerHour) + ")");
  body += "</table>";
  body += "<h2>Payout requests</h2>" + requests;
  body += "<h2>Sessions</h2><table id=\"sessions\">" + Head({"signed in", "expires"});
  for (const auto& [created, expires] : sessions) body += Row({TimeText(created), TimeText(expires)});
  body += "</table>";

  size_t page = 0;
  try {
    page = static_cast<size_t>(std::max(0, std::stoi(Q(req, "page"))));
  } catch (const std::exception&) {
  }
  // Asks for one entry more than a page holds to learn whether an older page exists, without
  // counting the ledger. Page 2 reads up to 26 entries after skipping 50; if the 26th is there, it
  // is dropped again and the "older" link appears.
  auto entries = LedgerOf(options_.dataDir, player, kLedgerPageSize + 1, page * kLedgerPageSize);
  const bool more = entries.size() > kLedgerPageSize;
  if (more) entries.pop_back();
  body += "<h2>Ledger (newest first, page " + std::to_string(page + 1) + ")</h2>" + LedgerTable(entries);
  // Repeats the text that was searched for, not the player id found, so paging runs the same
  // search again.
  const std::string base = "/console/players?q=" + Escape(UrlEncode(q)) + "&amp;page=";
  if (page > 0) body += "<a id=\"previous\" href=\"" + base + std::to_string(page - 1) + "\">newer</a> ";
  if (more) body += "<a id=\"next\" href=\"" + base + std::to_string(page + 1) + "\">older</a>";
  return Page(200, &s, "Player " + player, body);
}

HttpResponse Console::Refused(const Session& s) {
  auto review = LoadPayoutReview(options_.dataDir, options_.review);
  std::string body = "<table id=\"refusals\">" +
                     Head({"id", "time", "method", "reason", "session player", "posted player", "from", "fields"});
  // Goes through the list backwards, so the refusal the review lists last is shown first.
  for (auto it = review.refusals.rbegin(); it != review.refusals.rend(); ++it) {
    std::string fields;
    // Parsed as in PayoutDetail: unreadable or oddly shaped fields leave the cell empty or shorter
    // and do not fail the page.
    nlohmann::json parsed = nlohmann::json::parse(it->fields, nullptr, false);
    if (parsed.is_array())
      for (const auto& f : parsed)
        if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string())
          fields += Escape(f[0].get<std::string>()) + " = " + Escape(f[1].get<std::string>()) + "<br>";
    body += Row({std::to_string(it->refusalId), TimeText(it->timeMs), Escape(it->method), Escape(it->reason),
                 it->sessionPlayer.empty() ? "-" : PlayerLink(it->sessionPlayer),
                 it->postedPlayer.empty() ? "-" : Escape(it->postedPlayer), Escape(it->remoteAddr), fields});
  }
  body += "</table>";
  return Page(200, &s, "Refused payout posts", body);
}

// Reached without a session, because the sign-in page needs its stylesheet. The name is only
// compared with three fixed ones and never becomes part of a path. Unlike the pages, which are
// marked no-store, these answers may be kept by the browser for an hour.
HttpResponse Console::Static(std::string_view name) {
  auto answer = [](const char* type, std::string text) {
    HttpResponse r{200, type, std::move(text)};
    r.headers = "X-Content-Type-Options: nosniff\r\nCache-Control: max-age=3600\r\n";
    return r;
  };
  if (name == "console.css") return answer("text/css; charset=utf-8", kConsoleCss);
  if (name == "console.js") return answer("text/javascript; charset=utf-8", kConsoleJs);
  if (name == "chart.js") {
    // Read from disk at each request, so a library installed while the server runs is picked up
    // without a restart. When it is missing, the 404 leaves Chart undefined and the health panel
    // blank, while the other pages work as usual.
    std::ifstream in(options_.chartJsPath, std::ios::binary);
    if (!in) return HttpResponse{404, "text/plain", "chart library not installed (Debian's libjs-chart.js)"};
    std::ostringstream text;
    text << in.rdbuf();
    return answer("text/javascript; charset=utf-8", text.str());
  }
  return HttpResponse{404, "text/plain", "no such file"};
}

}  // namespace hilo::server
