#pragma once
// The simulated phone's network switch for HTTP: while the phone has no network, every request
// fails as it would on a phone (no answer, nothing downloaded) instead of reaching the host's
// own network. Without it a reconnect with the network off passes its probes, signs in and
// lands on the home screen, only to be sent back to the no-connection screen a frame later.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/http_client.h"
#include "runtime/main_loop_queue.h"

namespace hilo {

class OfflineGatedHttpClient final : public HttpClient {
 public:
  OfflineGatedHttpClient(std::unique_ptr<HttpClient> inner, MainLoopQueue& queue, std::function<bool()> online)
      : inner_(std::move(inner)), queue_(queue), online_(std::move(online)) {}

  void Get(const std::string& url, HttpDone done) override {
    if (Online()) return inner_->Get(url, std::move(done));
    queue_.Post([done = std::move(done)] {
      if (done) done(Offline());
    });
  }
  void PostForm(const std::string& url, const FormFields& fields, HttpDone done,
                const HttpHeaders& headers = {}) override {
    if (Online()) return inner_->PostForm(url, fields, std::move(done), headers);
    queue_.Post([done = std::move(done)] {
      if (done) done(Offline());
    });
  }
  void GetImage(const std::string& url, HttpImageDone done) override {
    if (Online()) return inner_->GetImage(url, std::move(done));
    queue_.Post([done = std::move(done)] {
      HttpImageResponse r;
      r.http = Offline();
      r.error = r.http.error;
      if (done) done(r);
    });
  }

 private:
  bool Online() const { return !online_ || online_(); }
  static HttpResponse Offline() { return HttpResponse{0, "", "No network"}; }

  std::unique_ptr<HttpClient> inner_;
  MainLoopQueue& queue_;
  std::function<bool()> online_;
};

}  // namespace hilo
