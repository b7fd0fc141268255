// HTTP on libcurl: one worker thread drives a curl multi handle, so any number of requests are in
// flight at once; each completion is posted to the main loop.
#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <stb/stb_image.h>

#include "platform/http_client.h"
#include "runtime/main_loop_queue.h"

namespace hilo {

std::string UrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string EncodeForm(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += UrlEncode(name);
    out += '=';
    out += UrlEncode(value);
  }
  return out;
}

namespace {

struct Request {
  CURL* easy = nullptr;
  HttpResponse response;
  HttpDone done;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::shared_ptr<const ImageData> DecodeImage(const std::string& bytes, std::string* error) {
  // Larger pictures than any icon are refused before stb allocates for them.
  constexpr int kMaxSide = 4096;
  int w = 0, h = 0, channels = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = bytes.size() > size_t(INT32_MAX) ? INT32_MAX : int(bytes.size());
  if (!stbi_info_from_memory(data, size, &w, &h, &channels) || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    *error = "not a picture";
    return nullptr;
  }
  stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
  if (!pixels) {
    *error = stbi_failure_reason() ? stbi_failure_reason() : "not a picture";
    return nullptr;
  }
  auto image = std::make_shared<ImageData>();
  image->width = w;
  image->height = h;
  image->rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  stbi_image_free(pixels);
  return image;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Request*>(user)->response.body.append(data, size * count);
  return size * count;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(MainLoopQueue& queue, CurlHttpOptions options) : queue_(queue), options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

  void Get(const std::string& url, HttpDone done) override { Start(url, nullptr, std::move(done)); }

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
    });
  }

  void PostForm(const std::string& url, const FormFields& fields, HttpDone done) override {
    std::string body = EncodeForm(fields);
    Start(url, &body, std::move(done));
  }

 private:
  void Start(const std::string& url, const std::string* form, HttpDone done) {
    auto* r = new Request;
    r->done = std::move(done);
    r->easy = curl_easy_init();
    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errorBuffer);
    curl_easy_setopt(e, CURLOPT_PRIVATE, r);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.userAgent.c_str());
    if (form) {
      // Copied: the form text dies with this call. The default content type of a curl POST is
      // application/x-www-form-urlencoded, which is what a form is.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form->c_str());
    }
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
