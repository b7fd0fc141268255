#pragma once
// Plain HTTP for the game: GET of a text, a byte count or an image; POST of a URL-encoded form.
// Completions are delivered on the main loop, never on a worker thread.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image.h"

namespace hilo {

struct HttpResponse {
  long status = 0;            // 0 when no HTTP answer arrived
  std::string body;           // the downloaded bytes
  std::string error;          // transport error text, "" when the exchange completed
  uint64_t bytesDownloaded() const { return body.size(); }
  bool transportOk() const { return error.empty(); }
};

// A GET of an image: the HTTP answer and, when it came with a picture the adapter could decode,
// the picture. A failed exchange or an undecodable body leaves `image` null and says why in
// `error`.
struct HttpImageResponse {
  HttpResponse http;
  std::shared_ptr<const ImageData> image;
  std::string error;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpDone = std::function<void(const HttpResponse&)>;
using HttpImageDone = std::function<void(const HttpImageResponse&)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void Get(const std::string& url, HttpDone done) = 0;
  // `headers` are sent besides the client's own (a session that the receiver checks, say).
  virtual void PostForm(const std::string& url, const FormFields& fields, HttpDone done,
                        const HttpHeaders& headers = {}) = 0;
  virtual void GetImage(const std::string& url, HttpImageDone done) = 0;
};

// URL-encodes one component (RFC 3986 unreserved characters kept).
std::string UrlEncode(const std::string& text);
std::string EncodeForm(const FormFields& fields);

}  // namespace hilo
