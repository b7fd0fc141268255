// HTTP on libcurl: one worker thread drives a curl multi handle, so any number of requests are in
// flight at once; each completion is posted to the main loop.
#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <png.h>

#include "adapters/curl_transfer.h"
#include "adapters/http_curl.h"
#include "runtime/main_loop_queue.h"

namespace hilo {

namespace {

struct Request {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;  // kept until the transfer ends
  HttpResponse response;
  HttpDone done;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Offer icons are PNG files; anything else is not a picture to this client.
std::shared_ptr<const ImageData> DecodeImage(const std::string& bytes, std::string* error) {
  // Larger pictures than any icon are refused before memory is set aside for them.
  constexpr png_uint_32 kMaxSide = 4096;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    *error = "not a picture: " + std::string(image.message);
    return nullptr;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    *error = "not a picture: " + std::to_string(image.width) + " x " + std::to_string(image.height);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;
  auto out = std::make_shared<ImageData>();
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
    *error = "not a picture: " + std::string(image.message);
    png_image_free(&image);
    return nullptr;
  }
  return out;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(MainLoopQueue& queue, CurlHttpOptions options) : queue_(queue), options_(std::move(options)) {
    curl::GlobalInit();
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { Run(); });
  }

  ~CurlHttpClient() override {
    stop_ = true;
    curl_multi_wakeup(multi_);
    worker_.join();
    // Requests still queued or in flight end here without a completion: their owner is going.
    for (auto* r : pending_) Free(r);
    for (auto& [easy, r] : active_) {
      curl_multi_remove_handle(multi_, easy);
      Free(r);
    }
    curl_multi_cleanup(multi_);
  }

  void Get(const std::string& url, HttpDone done) override { Start(url, nullptr, std::move(done), {}); }

  // Icons are small: decoded on the main loop when the answer is handed over.
  void GetImage(const std::string& url, HttpImageDone done) override {
    Start(url, nullptr, [done = std::move(done)](const HttpResponse& r) {
      HttpImageResponse out;
      out.http = r;
      if (!r.transportOk()) {
        out.error = r.error;
      } else if (r.status < 200 || r.status >= 300) {
        out.error = "HTTP/1.1 " + std::to_string(r.status);
      } else {
        out.image = DecodeImage(r.body, &out.error);
      }
      if (done) done(out);
    }, {});
  }

  void PostForm(const std::string& url, const FormFields& fields, HttpDone done,
                const HttpHeaders& headers = {}) override {
    std::string body = EncodeForm(fields);
    Start(url, &body, std::move(done), headers);
  }

 private:
  void Start(const std::string& url, const std::string* form, HttpDone done, const HttpHeaders& headers) {
    auto* r = new Request;
    r->done = std::move(done);
    r->easy = curl_easy_init();
    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl::SetCommonOptions(e, {.caFile = options_.caFile,
                               .timeout = options_.timeout,
                               .connectTimeout = options_.timeout,
                               .userAgent = options_.userAgent,
                               .errorBuffer = r->errorBuffer,
                               .body = &r->response.body});
    curl_easy_setopt(e, CURLOPT_PRIVATE, r);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (form) {
      // Copied: the form text dies with this call. The default content type of a curl POST is
      // application/x-www-form-urlencoded, which is what a form is.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form->c_str());
    }
    for (const auto& [name, value] : headers) {
      // A header line with a line break would inject others: such a header is not sent.
      if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
      r->headers = curl_slist_append(r->headers, (name + ": " + value).c_str());
    }
    if (r->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(r);
    }
    curl_multi_wakeup(multi_);
  }

  void Run() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (auto* r : pending_) {
          curl_multi_add_handle(multi_, r->easy);
          active_[r->easy] = r;
        }
        pending_.clear();
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* e = msg->easy_handle;
        CURLcode result = msg->data.result;
        Request* r = active_[e];
        active_.erase(e);
        curl_multi_remove_handle(multi_, e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        r->response.status = status;
        if (result != CURLE_OK) r->response.error = r->errorBuffer[0] ? r->errorBuffer : curl_easy_strerror(result);
        queue_.Post([done = std::move(r->done), response = std::move(r->response)] {
          if (done) done(response);
        });
        Free(r);
      }
      if (stop_) break;
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void Free(Request* r) {
    curl_easy_cleanup(r->easy);
    curl_slist_free_all(r->headers);
    delete r;
  }

  MainLoopQueue& queue_;
  CurlHttpOptions options_;
  CURLM* multi_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<Request*> pending_;
  std::map<CURL*, Request*> active_;  // the worker's own
  std::thread worker_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeCurlHttpClient(MainLoopQueue& queue, CurlHttpOptions options) {
  return std::make_unique<CurlHttpClient>(queue, std::move(options));
}

}  // namespace hilo
