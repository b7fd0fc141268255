// Headless runs on real services wait for the answers in flight before each frame, so that a
// scenario sees the same order of events on a busy machine as on an idle one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/core/settling.h"

namespace hilo {
namespace {

// Answers from a thread of its own, as the curl adapter does: "slow" after a while (a password
// check on a busy server), anything else at once.
class ThreadedHttp final : public HttpClient {
 public:
  explicit ThreadedHttp(MainLoopQueue& queue) : queue_(queue) {}
  ~ThreadedHttp() override {
    for (auto& t : threads_) t.join();
  }
  void Get(const std::string& url, HttpDone done) override {
    threads_.emplace_back([this, url, done = std::move(done)] {
      if (url == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(150));
      queue_.Post([done, url] { done(HttpResponse{200, url, ""}); });
    });
  }
  void PostForm(const std::string& url, const FormFields&, HttpDone done, const HttpHeaders&) override { Get(url, std::move(done)); }
  void GetImage(const std::string&, HttpImageDone) override {}

 private:
  MainLoopQueue& queue_;
  std::vector<std::thread> threads_;
};

TEST(Settling, AFrameWaitsForEveryAnswerInFlightNotJustTheFirst) {
  MainLoopQueue queue;
  InFlight inFlight;
  SettlingHttpClient http(std::make_unique<ThreadedHttp>(queue), inFlight);
  std::vector<std::string> answered;
  http.Get("slow", [&](const HttpResponse& r) { answered.push_back(r.body); });
  http.Get("quick", [&](const HttpResponse& r) { answered.push_back(r.body); });
  http.Get("quick", [&](const HttpResponse& r) { answered.push_back(r.body); });
  ASSERT_EQ(inFlight.Count(), 3);

  WaitForAnswers(inFlight, queue, std::chrono::seconds(30));
  queue.Drain();
  EXPECT_EQ(answered.size(), 3u) << "the frame would run with the slow answer still out";
  EXPECT_EQ(inFlight.Count(), 0);

}

}  // namespace
}  // namespace hilo
