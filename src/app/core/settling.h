#pragma once
// Headless runs move game time as fast as frames can be made, while a real server and real HTTP
// answer in real time. These wrappers count the requests in flight so that the host can let the
// answers arrive before it runs the next frame: a scenario then sees the same order of events
// whatever the machine's speed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "wallet/backend.h"
#include "platform/http_client.h"
#include "runtime/main_loop_queue.h"

namespace hilo {

class InFlight {
 public:
  void Begin() { ++count_; }
  void End() { --count_; }
  int Count() const { return count_; }

 private:
  std::atomic<int> count_{0};
};

// Both handlers of one request share a token: whichever runs ends the request, and a
// request the adapter drops ends when its handlers are destroyed.
struct InFlightToken {
  explicit InFlightToken(InFlight& f) : flight(f) { flight.Begin(); }
  ~InFlightToken() { End(); }
  void End() {
    if (!ended.exchange(true)) flight.End();
  }
  InFlight& flight;
  std::atomic<bool> ended{false};
};


// Before a frame: waits until every request in flight has its answer queued (each posts one
// task), within `limit`. Waiting for the first answer only is not enough: a quick answer (a
// probe) would let the frame, and game time, run while a slow one (a password check) is out.
inline void WaitForAnswers(const InFlight& inFlight, MainLoopQueue& queue, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int out = inFlight.Count(); out > 0 && queue.Size() < size_t(out); out = inFlight.Count()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // A request dropped on an adapter's thread ends without a task: look again now and then.
    queue.WaitForTasks(size_t(out), std::min(left, std::chrono::milliseconds(20)));
  }
}

class SettlingBackend final : public Backend {
 public:
  SettlingBackend(std::unique_ptr<Backend> inner, InFlight& inFlight) : inner_(std::move(inner)), inFlight_(inFlight) {}

  void SetTitleId(const std::string& titleId) override { inner_->SetTitleId(titleId); }
  std::pair<std::string, std::string> SessionHeader() const override { return inner_->SessionHeader(); }
  void LoginWithDeviceId(const LoginWithDeviceIdRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    auto [s, f] = Track<LoginResult>(std::move(ok), std::move(fail));
    inner_->LoginWithDeviceId(r, std::move(s), std::move(f));
  }
  void LoginWithEmail(const LoginWithEmailRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    auto [s, f] = Track<LoginResult>(std::move(ok), std::move(fail));
    inner_->LoginWithEmail(r, std::move(s), std::move(f));
  }
  void RegisterAccount(const RegisterAccountRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    auto [s, f] = Track<LoginResult>(std::move(ok), std::move(fail));
    inner_->RegisterAccount(r, std::move(s), std::move(f));
  }
  void AddCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) override {
    auto [s, f] = Track<ModifyCurrencyResult>(std::move(ok), std::move(fail));
    inner_->AddCurrency(r, std::move(s), std::move(f));
  }
  void SubtractCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) override {
    auto [s, f] = Track<ModifyCurrencyResult>(std::move(ok), std::move(fail));
    inner_->SubtractCurrency(r, std::move(s), std::move(f));
  }
  void GetInventory(OnSuccess<InventoryResult> ok, OnFailure fail) override {
    auto [s, f] = Track<InventoryResult>(std::move(ok), std::move(fail));
    inner_->GetInventory(std::move(s), std::move(f));
  }
  void GetCombinedInfo(const GetCombinedInfoRequest& r, OnSuccess<CombinedInfoResult> ok, OnFailure fail) override {
    auto [s, f] = Track<CombinedInfoResult>(std::move(ok), std::move(fail));
    inner_->GetCombinedInfo(r, std::move(s), std::move(f));
  }
  void GetServerTime(OnSuccess<ServerTimeResult> ok, OnFailure fail) override {
    auto [s, f] = Track<ServerTimeResult>(std::move(ok), std::move(fail));
    inner_->GetServerTime(std::move(s), std::move(f));
  }
  void PurchaseCatalogItem(const PurchaseCatalogItemRequest& r, OnSuccess<PurchaseResult> ok, OnFailure fail) override {
    auto [s, f] = Track<PurchaseResult>(std::move(ok), std::move(fail));
    inner_->PurchaseCatalogItem(r, std::move(s), std::move(f));
  }
  void ReportTamper(const ReportTamperRequest& r, OnSuccess<ReportTamperResult> ok, OnFailure fail) override {
    auto [s, f] = Track<ReportTamperResult>(std::move(ok), std::move(fail));
    inner_->ReportTamper(r, std::move(s), std::move(f));
  }

 private:
  template <class T>
  std::pair<OnSuccess<T>, OnFailure> Track(OnSuccess<T> ok, OnFailure fail) {
    auto token = std::make_shared<InFlightToken>(inFlight_);
    return {[token, ok = std::move(ok)](const T& v) {
              token->End();
              if (ok) ok(v);
            },
            [token, fail = std::move(fail)](const BackendError& e) {
              token->End();
              if (fail) fail(e);
            }};
  }

  std::unique_ptr<Backend> inner_;
  InFlight& inFlight_;
};

class SettlingHttpClient final : public HttpClient {
 public:
  SettlingHttpClient(std::unique_ptr<HttpClient> inner, InFlight& inFlight) : inner_(std::move(inner)), inFlight_(inFlight) {}
  void Get(const std::string& url, HttpDone done) override { inner_->Get(url, Wrap(std::move(done))); }
  void GetImage(const std::string& url, HttpImageDone done) override { inner_->GetImage(url, Wrap(std::move(done))); }
  void PostForm(const std::string& url, const FormFields& fields, HttpDone done,
                const HttpHeaders& headers = {}) override {
    inner_->PostForm(url, fields, Wrap(std::move(done)), headers);
  }

 private:
  template <class Done>
  Done Wrap(Done done) {
    auto token = std::make_shared<InFlightToken>(inFlight_);
    return [token, done = std::move(done)](const auto& r) {
      token->End();
      if (done) done(r);
    };
  }
  std::unique_ptr<HttpClient> inner_;
  InFlight& inFlight_;
};

}  // namespace hilo
