/*
 * Sends the game's backend calls as HTTP POSTs from a small pool of worker threads. A public
 * method encodes its request and Send queues it as a Job; a worker takes it in Work, and Call
 * repeats Perform until the outcome is final. The answer is decoded on the worker, and the task
 * that runs the caller's handler is posted to the MainLoopQueue. The workers share the job queue,
 * the session ticket and the last successful sign-in, guarded by one mutex that is not held during
 * a transfer. Shutdown sets a stop flag that ends waits, pauses and running transfers, then joins
 * the workers.
 */
#include "adapters/backend_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "adapters/curl_transfer.h"
#include "runtime/main_loop_queue.h"
#include "wallet/wire.h"

namespace hilo {

namespace {

using nlohmann::json;

// The outcome of one attempt. status and retryAfterSeconds are filled in when curlCode is
// CURLE_OK, and curlError when it is not, so check curlCode before trusting a status of 0.
struct Exchange {
  CURLcode curlCode = CURLE_OK;
  std::string curlError;
  long status = 0;
  std::string body;
  curl_off_t retryAfterSeconds = 0;  // a busy server's Retry-After, when it gave one
};

// Transport failures are told apart first, because they leave no HTTP status to decode. An empty
// error buffer falls back to curl's general text for the code.
BackendError ErrorOf(const Exchange& ex) {
  if (ex.curlCode != CURLE_OK) {
    BackendError err;
    err.code = ex.curlCode == CURLE_OPERATION_TIMEDOUT ? BackendErrorCode::Timeout : BackendErrorCode::ConnectionError;
    err.message = ex.curlError.empty() ? curl_easy_strerror(ex.curlCode) : ex.curlError;
    return err;
  }
  return wire::DecodeError(static_cast<int>(ex.status), ex.body);
}

class HttpBackend final : public Backend {
 public:
  HttpBackend(std::string baseUrl, MainLoopQueue& queue, HttpBackendOptions options)
      : baseUrl_(std::move(baseUrl)), queue_(queue), options_(std::move(options)), titleId_(options_.titleId) {
    while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
    curl::GlobalInit();
    // Zero or a negative count still gives one worker; with none, queued jobs would wait forever.
    int n = options_.workers > 0 ? options_.workers : 1;
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~HttpBackend() override {
    {
      // The flag is set under the mutex so that a worker that has just found the queue empty
      // cannot miss the wake-up and sleep on, which would hang the joins below.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();  // never answered: their handlers belong to a game that is going away
    }
    cv_.notify_all();
    stopCv_.notify_all();
    // The wait is short even with a request in flight: Progress aborts the transfer and Pause
    // returns early.
    for (auto& t : workers_) t.join();
    std::fill(lastSignIn_.body.begin(), lastSignIn_.body.end(), '\0');
  }

  void SetTitleId(const std::string& titleId) override {
    std::lock_guard lock(mutex_);
    titleId_ = titleId;
  }

  // The request is copied so that an empty title can be replaced by the current one. The title is
  // fixed here, so a later SetTitleId does not alter a call already queued.
  void LoginWithDeviceId(const LoginWithDeviceIdRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    auto req = r;
    req.titleId = TitleOr(r.titleId);
    Send("LoginWithDeviceId", wire::Encode(req), Login(std::move(ok)), std::move(fail));
  }

  void LoginWithEmail(const LoginWithEmailRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    auto req = r;
    req.titleId = TitleOr(r.titleId);
    Send("LoginWithEmail", wire::Encode(req), Login(std::move(ok)), std::move(fail));
  }

  void RegisterAccount(const RegisterAccountRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    auto req = r;
    req.titleId = TitleOr(r.titleId);
    Send("RegisterAccount", wire::Encode(req), Login(std::move(ok)), std::move(fail));
  }

  void AddCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) override {
    Send("AddCurrency", wire::Encode(r), Parsed(std::move(ok), wire::DecodeModifyCurrencyResult), std::move(fail));
  }

  void SubtractCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) override {
    Send("SubtractCurrency", wire::Encode(r), Parsed(std::move(ok), wire::DecodeModifyCurrencyResult), std::move(fail));
  }

  void GetInventory(OnSuccess<InventoryResult> ok, OnFailure fail) override {
    Send("GetInventory", json::object(), Parsed(std::move(ok), wire::DecodeInventoryResult), std::move(fail));
  }

  void GetCombinedInfo(const GetCombinedInfoRequest& r, OnSuccess<CombinedInfoResult> ok, OnFailure fail) override {
    Send("GetCombinedInfo", wire::Encode(r, TitleOr("")), Parsed(std::move(ok), wire::DecodeCombinedInfoResult),
         std::move(fail));
  }

  void GetServerTime(OnSuccess<ServerTimeResult> ok, OnFailure fail) override {
    Send("GetServerTime", json::object(), Parsed(std::move(ok), wire::DecodeServerTimeResult), std::move(fail));
  }

  // Gives an empty pair until a sign-in has stored a ticket.
  std::pair<std::string, std::string> SessionHeader() const override {
    std::lock_guard lock(mutex_);
    if (ticket_.empty()) return {};
    return {wire::kSessionTicketHeader, ticket_};
  }

  void PurchaseCatalogItem(const PurchaseCatalogItemRequest& r, OnSuccess<PurchaseResult> ok, OnFailure fail) override {
    Send("PurchaseCatalogItem", wire::Encode(r), Parsed(std::move(ok), wire::DecodePurchaseResult), std::move(fail));
  }

  void ReportTamper(const ReportTamperRequest& r, OnSuccess<ReportTamperResult> ok, OnFailure fail) override {
    Send("ReportTamper", wire::Encode(r), Parsed(std::move(ok), wire::DecodeReportTamperResult), std::move(fail));
  }

 private:
  // Turns a 200 answer into the caller's result on the worker thread; returns the task to post.
  using Finish = std::function<std::function<void()>(const json& body, OnFailure& fail)>;

  // A call in its final form: the body is already text, so each retry sends the same bytes.
  struct Job {
    std::string operation;
    std::string body;
    Finish finish;
    OnFailure fail;
    std::string idempotencyKey;  // one per logical call, the same on every retry of it
  };

  // Builds the step that Work runs on a 200 answer. Parsing happens at once on the worker, and the
  // returned task holds its own copy of the handler and the result for the main loop. A parser
  // that throws leads to the failure handler instead, so a bad answer still reaches the caller.
  template <class T, class Parse>
  Finish Parsed(OnSuccess<T> ok, Parse parse) {
    // A handler paired with a decoder for another result type fails to compile here, instead of
    // converting silently.
    static_assert(std::is_same_v<T, std::decay_t<std::invoke_result_t<Parse, const json&>>>);
    return [ok = std::move(ok), parse](const json& body, OnFailure& fail) -> std::function<void()> {
      try {
        T result = parse(body);
        return [ok, result = std::move(result)] {
          if (ok) ok(result);
        };
      } catch (const std::exception&) {  // json's wrong shapes, and values out of range
        BackendError err{BackendErrorCode::Unknown, 200, "malformed answer"};
        return [fail, err] {
          if (fail) fail(err);
        };
      }
    };
  }

  // The ticket is stored inside the parse step, which takes mutex_; a finish must therefore be run
  // without that mutex held.
  Finish Login(OnSuccess<LoginResult> ok) {
    return Parsed(std::move(ok), [this](const json& j) {
      wire::LoginReply reply = wire::DecodeLoginReply(j);
      std::lock_guard lock(mutex_);
      ticket_ = std::move(reply.sessionTicket);  // kept before the handler runs: the next call already carries it
      return reply.result;
    });
  }

  std::string TitleOr(const std::string& given) {
    if (!given.empty()) return given;
    std::lock_guard lock(mutex_);
    return titleId_;
  }

  // Runs on the caller's thread and does not wait for the network. Once stopping has begun the job
  // is dropped and neither handler runs.
  void Send(std::string operation, json body, Finish finish, OnFailure fail) {
    Job job{std::move(operation), wire::Dump(body), std::move(finish), std::move(fail), {}};
    // The key is made before queuing, so all attempts of this call share it. Other operations keep
    // an empty key, for which Perform sends no header.
    if (auto op = wire::OperationNamed(job.operation); op && wire::ChangesState(*op)) job.idempotencyKey = NewKey();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  // A non-zero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which Call
  // returns without a retry and Work takes as its signal to leave.
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<HttpBackend*>(self)->stopping_.load() ? 1 : 0;
  }

  // Two 64-bit draws, each padded to 16 hex digits, give 32 characters, and the buffer has one
  // more for the terminator. The generator is per thread because workers and callers must not
  // share its state unlocked.
  static std::string NewKey() {
    thread_local std::mt19937_64 rng(std::random_device{}());
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return buf;
  }

  // Failures after which the same request may well succeed: no connection, no answer, a server
  // busy or restarting. Safe to repeat because every call that changes something carries its key.
  static bool Transient(const Exchange& ex) {
    // The status counts only when the transfer completed. A 500, for example, is final, while a
    // 503 is tried again.
    switch (ex.curlCode) {
      case CURLE_OK: return ex.status == 502 || ex.status == 503 || ex.status == 504;
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE: return true;
      default: return false;
    }
  }

  // The status alone is not enough: a 401 whose body decodes to another error code goes to the
  // caller without a new sign-in.
  static bool NotAuthenticated(const Exchange& ex) {
    return ex.curlCode == CURLE_OK && ex.status == 401 &&
           wire::DecodeError(401, ex.body).code == BackendErrorCode::NotAuthenticated;
  }

  // Waits, or returns false at once when the backend is going away.
  bool Pause(std::chrono::milliseconds delay) {
    // The wait releases mutex_, so other workers carry on meanwhile. The predicate is true when
    // stopping, hence the negation.
    std::unique_lock lock(mutex_);
    return !stopCv_.wait_for(lock, delay, [&] { return stopping_.load(); });
  }

  // Signs in again with the last sign-in that succeeded, unless another worker already did since
  // `staleTicket` was refused. The game's handlers never hear of it.
  void SignInAgain(CURL* curl, const std::string& staleTicket) {
    // Workers refused with the same ticket queue up here. The first one replaces ticket_; the
    // others then find it differs from their stale copy and return without a second sign-in.
    std::lock_guard again(signInMutex_);
    Job signIn;
    {
      std::lock_guard lock(mutex_);
      if (ticket_ != staleTicket || lastSignIn_.operation.empty()) return;
      signIn = lastSignIn_;
    }
    // At most three attempts, with 100 ms after the first and 200 ms after the second; a failure
    // that is not transient ends it early. If no new ticket is stored, the repeated call in Call
    // fails again and that failure is reported.
    for (int attempt = 0; attempt < 3; ++attempt) {
      Exchange ex = Perform(curl, signIn, "");
      if (ex.curlCode == CURLE_OK && ex.status == 200) {
        try {
          auto reply = wire::DecodeLoginReply(json::parse(ex.body));
          std::lock_guard lock(mutex_);
          ticket_ = std::move(reply.sessionTicket);
        } catch (const json::exception&) {
        }
        return;
      }
      if (!Transient(ex) || !Pause(std::chrono::milliseconds(100 << attempt))) return;
    }
  }

  // Remembers a sign-in that succeeded, for SignInAgain; a registration signs in by e-mail later.
  void RememberSignIn(const Job& job, const json& request) {
    // Only the operation and body are kept. Without the old key or handlers, a later replay is a
    // fresh sign-in that calls nobody back.
    Job remembered;
    if (job.operation == "RegisterAccount") {
      remembered.operation = "LoginWithEmail";
      remembered.body = wire::Dump(json{{"titleId", request.value("titleId", "")},
                                        {"email", request.value("email", "")},
                                        {"password", request.value("password", "")}});
    } else {
      remembered.operation = job.operation;
      remembered.body = job.body;
    }
    std::lock_guard lock(mutex_);
    lastSignIn_ = std::move(remembered);
  }

  // One logical call: retried with its key after transient failures, with growing pauses, until
  // `retryFor` has passed; after NotAuthenticated, signed in again and tried once more. The
  // caller's handlers then run once, with the final outcome.
  Exchange Call(CURL* curl, const Job& job) {
    // The deadline is checked between attempts and does not cut one short: with the defaults, an
    // attempt begun just before 20 s may still use its own 15 s timeout.
    const auto giveUp = std::chrono::steady_clock::now() + options_.retryFor;
    // A refused sign-in must not itself set off another sign-in.
    const bool signIn = job.operation == "LoginWithDeviceId" || job.operation == "LoginWithEmail" ||
                        job.operation == "RegisterAccount";
    bool signedInAgain = false;
    thread_local std::mt19937 jitter(std::random_device{}());
    for (int attempt = 0;; ++attempt) {
      std::string ticket;
      {
        std::lock_guard lock(mutex_);
        // Read afresh for each attempt, so a repeat carries a ticket renewed meanwhile. The copy
        // also tells SignInAgain which ticket was refused.
        ticket = ticket_;
      }
      Exchange ex = Perform(curl, job, ticket);
      if (ex.curlCode == CURLE_ABORTED_BY_CALLBACK) return ex;
      if (Transient(ex)) {
        // The base pause goes 50, 100, 200, 400, 800 and then 1000 ms, as 50 << 5 is 1600 and gets
        // capped. Limiting the shift to 5 keeps it from overflowing on long retries. Up to half is
        // added at random, so 1000 becomes at most 1500, which spreads out callers that failed
        // together.
        auto pause = std::chrono::milliseconds(std::min(1000, 50 << std::min(attempt, 5)));
        pause += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, static_cast<int>(pause.count()) / 2)(jitter));
        // A server that says when to come back (its store cannot commit, say) is not asked sooner;
        // a far-off date is not waited for past a few seconds at a time.
        if (ex.retryAfterSeconds > 0)
          pause = std::max<std::chrono::milliseconds>(pause, std::chrono::seconds(std::min<curl_off_t>(ex.retryAfterSeconds, 5)));
        // If the pause would reach the deadline, the failure is returned now instead of after a
        // useless wait.
        if (std::chrono::steady_clock::now() + pause < giveUp && Pause(pause)) continue;
        return ex;
      }
      // The flag allows this once per call; a server that refuses the new ticket too would
      // otherwise keep the loop going.
      if (!signIn && !signedInAgain && NotAuthenticated(ex)) {
        signedInAgain = true;
        SignInAgain(curl, ticket);
        continue;
      }
      return ex;
    }
  }

  void Work() {
    // One handle per worker, since a curl handle must not be used by two threads at once. It lives
    // as long as the thread, so its connections can be reused.
    CURL* curl = curl_easy_init();
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Exchange ex = Call(curl, job);
      if (ex.curlCode == CURLE_ABORTED_BY_CALLBACK || stopping_) break;  // shutting down
      std::function<void()> task;
      if (ex.curlCode == CURLE_OK && ex.status == 200) {
        // Parsing without exceptions turns invalid text into a discarded value, which is not an
        // object and so takes the malformed-answer branch, as an array or a bare number does.
        json body = json::parse(ex.body, nullptr, false);
        if (body.is_object()) {
          if (job.operation == "LoginWithDeviceId" || job.operation == "LoginWithEmail" ||
              job.operation == "RegisterAccount")
            RememberSignIn(job, json::parse(job.body, nullptr, false));
          task = job.finish(body, job.fail);
        } else {
          BackendError err{BackendErrorCode::Unknown, 200, "malformed answer"};
          task = [fail = job.fail, err] {
            if (fail) fail(err);
          };
        }
      } else {
        BackendError err = ErrorOf(ex);
        task = [fail = job.fail, err] {
          if (fail) fail(err);
        };
      }
      queue_.Post(std::move(task));
    }
    curl_easy_cleanup(curl);
  }

  // Makes a single attempt, and leaves all retry decisions to its callers. A null handle is
  // reported as CURLE_FAILED_INIT, which is not transient.
  Exchange Perform(CURL* curl, const Job& job, const std::string& ticket) {
    Exchange ex;
    if (!curl) {
      ex.curlCode = CURLE_FAILED_INIT;
      return ex;
    }
    curl_easy_reset(curl);  // keeps the connection cache: the next request reuses the connection
    std::string url = baseUrl_ + "/api/" + job.operation;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty Expect header stops curl from asking for "100 Continue" and waiting for it before
    // sending a larger body.
    headers = curl_slist_append(headers, "Expect:");
    std::string ticketHeader, keyHeader;
    if (!job.idempotencyKey.empty()) {
      keyHeader = std::string(wire::kIdempotencyKeyHeader) + ": " + job.idempotencyKey;
      headers = curl_slist_append(headers, keyHeader.c_str());
    }
    if (!ticket.empty()) {
      ticketHeader = std::string(wire::kSessionTicketHeader) + ": " + ticket;
      headers = curl_slist_append(headers, ticketHeader.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the body, so the job must stay unchanged until the
    // transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl::SetCommonOptions(curl, {.caFile = options_.caFile,
                                  .timeout = options_.timeout,
                                  .connectTimeout = options_.connectTimeout,
                                  .userAgent = options_.userAgent,
                                  .errorBuffer = errorBuffer,
                                  .body = &ex.body});
    // Progress reporting is off by default in curl; without this line Progress would not be called
    // and shutdown could wait out the whole timeout.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    ex.curlCode = curl_easy_perform(curl);
    if (ex.curlCode == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.status);
      curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &ex.retryAfterSeconds);
    } else {
      ex.curlError = errorBuffer;
    }
    // curl uses the list during the transfer without copying it, so it can be freed only now.
    curl_slist_free_all(headers);
    return ex;
  }

  // Stored without trailing slashes, because Perform adds "/api/" itself: "host//" becomes "host".
  std::string baseUrl_;
  MainLoopQueue& queue_;
  // Must stay declared before titleId_, whose initializer reads it.
  HttpBackendOptions options_;

  // Guards the jobs, title, ticket and remembered sign-in. It is not recursive, so TitleOr, Pause
  // and RememberSignIn must be called without it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;      // jobs queued
  std::condition_variable stopCv_;  // pauses between retries end early when stopping
  std::deque<Job> jobs_;
  // Atomic because Progress and Work also read it without the mutex.
  std::atomic<bool> stopping_{false};
  std::string titleId_;
  std::string ticket_;
  Job lastSignIn_;  // in memory only; it may hold the e-mail password
  // Held through a whole repeated sign-in, network time included. Take it before mutex_, not
  // after, or two workers could deadlock.
  std::mutex signInMutex_;
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<Backend> MakeHttpBackend(std::string baseUrl, MainLoopQueue& queue, HttpBackendOptions options) {
  return std::make_unique<HttpBackend>(std::move(baseUrl), queue, std::move(options));
}

}  // namespace hilo
