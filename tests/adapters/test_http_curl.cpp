// The curl client against a loopback server: text and bytes, redirects, forms, statuses,
// transport errors, requests in parallel, and completions on the main loop only.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/http_client.h"
#include "adapters/http_curl.h"
#include "adapters/local_http_server.h"
#include "runtime/main_loop_queue.h"

namespace hilo {
namespace {

using testing::DrainUntil;
using testing::LocalHttpServer;

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UrlEncode("a b&c=d/e+f%"), "a%20b%26c%3Dd%2Fe%2Bf%25");
  // Encoding goes byte by byte, not by character: the two bytes of one accented letter give two
  // escapes, and the line break keeps its leading zero as %0A.
  EXPECT_EQ(UrlEncode("\xc3\xa9\n"), "%C3%A9%0A");
  // Pairs keep their order. A space turns into %20 and a real plus into %2B, so the two stay
  // distinct, and an empty value still sends its name and equals sign.
  EXPECT_EQ(EncodeForm({{"name", "Jo Doe"}, {"e-mail", "jo+1@x.com"}, {"empty", ""}}),
            "name=Jo%20Doe&e-mail=jo%2B1%40x.com&empty=");
  EXPECT_EQ(EncodeForm({}), "");
}

// Member order matters here. Destruction runs backwards, so http goes before the queue it was
// given, and srv goes before bytes, m, cv and arrived, which its route handlers use through the
// captured this.
class CurlHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.server.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    srv.server.Get("/bytes", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "application/octet-stream");
    });
    srv.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
    srv.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    srv.server.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      // Content type, raw body and decoded name are joined by bars, so one string comparison
      // checks both the wire form and what a server parses out of it.
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body + "|" + req.get_param_value("name"),
                      "text/plain");
    });
    srv.server.Post("/session", [](const httplib::Request& req, httplib::Response& res) {
      // A header that did not arrive reads as an empty string, so nothing after the bar means
      // X-Injected was not received.
      res.set_content(req.get_header_value("X-Session-Ticket") + "|" + req.get_header_value("X-Injected"), "text/plain");
    });
    // Answers only once two requests are inside at the same time.
    srv.server.Get("/together", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // The wait releases m, which lets the second handler in to raise arrived to 2 and wake the
      // first. A lone request gives up after five seconds and answers 504.
      bool both = cv.wait_for(lock, std::chrono::seconds(5), [this] { return arrived >= 2; });
      res.status = both ? 200 : 504;
    });
    srv.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      res.set_content("late", "text/plain");
    });
    srv.Start();
  }

  // The completion comes through the queue, so this drains it on the calling thread until got is
  // filled. On a timeout it records a failure and returns an empty optional, which is why callers
  // assert the result before reading it.
  std::optional<HttpResponse> Fetch(const std::string& url) {
    std::optional<HttpResponse> got;
    http->Get(url, [&](const HttpResponse& r) { got = r; });
    EXPECT_TRUE(DrainUntil(queue, [&] { return got.has_value(); }));
    return got;
  }

  std::string bytes = [] {
    std::string b;
    // The values 0 to 255 repeat 273 times, followed by 112 more bytes. The very first byte is
    // NUL, so a body handled as a C string would come back empty.
    for (int i = 0; i < 70000; ++i) b += static_cast<char>(i % 256);
    return b;
  }();
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  LocalHttpServer srv;
  MainLoopQueue queue;
  std::unique_ptr<HttpClient> http = MakeCurlHttpClient(queue, {std::chrono::milliseconds(10000), "hilo-test"});
};

TEST_F(CurlHttpTest, GetsTextBytesAndFollowsRedirects) {
  struct Case {
    const char* path;
    long status;
    std::string body;
  };
  const Case cases[] = {{"/text", 200, "hello"}, {"/bytes", 200, bytes}, {"/moved", 200, "hello"}, {"/missing", 404, "nope"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Fetch(srv.Url(c.path));
    ASSERT_TRUE(r);
    // A 404 is still a completed exchange: the transport succeeded, and only the status tells it
    // from a 200. For /moved the status is that of the page finally reached, not of the redirect.
    EXPECT_TRUE(r->transportOk()) << r->error;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->bytesDownloaded(), c.body.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 70,000 binary bytes.
    EXPECT_TRUE(r->body == c.body);
  }
}

TEST_F(CurlHttpTest, PostsAUrlEncodedForm) {
  std::optional<HttpResponse> got;
  http->PostForm(srv.Url("/form"), {{"name", "Jo & Co"}, {"amount", "5"}}, [&](const HttpResponse& r) { got = r; });
  ASSERT_TRUE(DrainUntil(queue, [&] { return got.has_value(); }));
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "application/x-www-form-urlencoded|name=Jo%20%26%20Co&amount=5|Jo & Co");
}

// The payout post carries the player's session; a header with a line break (which would add
// headers of its own) is not sent.
TEST_F(CurlHttpTest, FormPostCarriesTheGivenHeaders) {
  std::optional<HttpResponse> got;
  http->PostForm(srv.Url("/session"), {{"a", "1"}}, [&](const HttpResponse& r) { got = r; },
                 {{"X-Session-Ticket", "abc123"}, {"X-Other", "x\r\nX-Injected: yes"}});
  ASSERT_TRUE(DrainUntil(queue, [&] { return got.has_value(); }));
  // The valid header arrives although its neighbour is dropped, so one bad header does not stop
  // the request.
  EXPECT_EQ(got->body, "abc123|");
}

TEST_F(CurlHttpTest, TransportFailureHasNoStatus) {
  LocalHttpServer closed;
  // Starting and then stopping a server yields a well-formed address at which this server no
  // longer listens, so the request fails before any HTTP status exists.
  closed.Start();
  std::string url = closed.Url("/text");
  closed.Stop();
  auto r = Fetch(url);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->transportOk());
  EXPECT_EQ(r->body, "");
}

TEST_F(CurlHttpTest, RequestsRunInParallelAndCompleteOnTheMainLoop) {
  auto mainThread = std::this_thread::get_id();
  int done = 0;
  std::vector<long> statuses;
  for (int i = 0; i < 2; ++i)
    http->Get(srv.Url("/together"), [&](const HttpResponse& r) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      statuses.push_back(r.status);
      ++done;
    });
  // Both finish on the worker, but nothing is delivered until the main loop drains.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This loop polls without draining. It takes m because the handlers change arrived on the
  // server's threads; done and statuses need no lock, since their callbacks run on this thread.
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(m);
      if (arrived >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (std::chrono::steady_clock::now() < end && queue.Empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(DrainUntil(queue, [&] { return done == 2; }));
  // A client that sent the two one after the other would leave the first handler waiting out its
  // five seconds, and a 504 would show up here.
  EXPECT_EQ(statuses, (std::vector<long>{200, 200}));
}

TEST_F(CurlHttpTest, ClientGoneBeforeAnswerDeliversNothing) {
  bool called = false;
  http->Get(srv.Url("/slow"), [&](const HttpResponse&) { called = true; });
  // The request is still in flight, as /slow takes 200 ms to answer. The drain that follows would
  // run any completion that the destroyed client had left in the queue.
  http.reset();
  queue.Drain();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace hilo
