#pragma once
// A scripted HTTP client for tests and the headless driver: answers by URL, with holds so a
// test can decide when a request finishes. Answers arrive through the MainLoopQueue.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "runtime/main_loop_queue.h"

namespace hilo {

class ScriptedHttpClient final : public HttpClient {
 public:
  explicit ScriptedHttpClient(MainLoopQueue& queue) : queue_(queue) {}

  struct Request {
    std::string method;
    std::string url;
    FormFields fields;
    HttpHeaders headers;
  };

  // The answer for every request to `url` from now on (exact match, query included).
  void SetResponse(const std::string& url, HttpResponse response) { responses_[url] = std::move(response); }
  // Answers for the next requests to `url`, used once each before the standing answer.
  void QueueResponse(const std::string& url, HttpResponse response) { queued_[url].push_back(std::move(response)); }
  // A page of exactly `bytes` bytes.
  static HttpResponse Page(size_t bytes, long status = 200) { return HttpResponse{status, std::string(bytes, 'x'), ""}; }
  static HttpResponse Unreachable() { return HttpResponse{0, "", "Couldn't connect to server"}; }

  // While held, requests stay outstanding until Release.
  void Hold(bool hold) { hold_ = hold; }
  void Release() {
    hold_ = false;
    auto held = std::move(held_);
    held_.clear();
    for (auto& f : held) f();
  }
  size_t Outstanding() const { return held_.size(); }

  void Get(const std::string& url, HttpDone done) override { Send({"GET", url, {}, {}}, std::move(done)); }
  // A picture scripted with SetImage is the answer; any other answer is one the double cannot
  // decode, so it fails as a non-picture would (or with its transport error).
  void GetImage(const std::string& url, HttpImageDone done) override {
    auto image = images_.find(url);
    std::shared_ptr<const ImageData> picture = image == images_.end() ? nullptr : image->second;
    Send({"GET", url, {}, {}}, [picture, done = std::move(done)](const HttpResponse& r) {
      HttpImageResponse out;
      out.http = r;
      if (picture) {
        out.http = HttpResponse{200, "", ""};
        out.image = picture;
      } else {
        out.error = r.transportOk() ? "not a picture" : r.error;
      }
      done(out);
    });
  }
  void SetImage(const std::string& url, ImageData image) {
    images_[url] = std::make_shared<const ImageData>(std::move(image));
  }
  void PostForm(const std::string& url, const FormFields& fields, HttpDone done,
                const HttpHeaders& headers = {}) override {
    Send({"POST", url, fields, headers}, std::move(done));
  }

  const std::vector<Request>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

 private:
  void Send(Request r, HttpDone done) {
    requests_.push_back(r);
    HttpResponse response = Unreachable();
    if (auto q = queued_.find(r.url); q != queued_.end() && !q->second.empty()) {
      response = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto it = responses_.find(r.url); it != responses_.end()) {
      response = it->second;
    }
    auto deliver = [this, response, done = std::move(done)] { queue_.Post([response, done] { done(response); }); };
    if (hold_)
      held_.push_back(deliver);
    else
      deliver();
  }

  MainLoopQueue& queue_;
  std::map<std::string, HttpResponse> responses_;
  std::map<std::string, std::shared_ptr<const ImageData>> images_;
  std::map<std::string, std::deque<HttpResponse>> queued_;
  std::vector<Request> requests_;
  std::vector<std::function<void()>> held_;
  bool hold_ = false;
};

}  // namespace hilo
