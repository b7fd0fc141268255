#pragma once
// Plain HTTP for the game: GET of a text, a byte count or an image; POST of a URL-encoded form.
// Completions are delivered on the main loop, never on a worker thread.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hilo {

struct HttpResponse {
  long status = 0;            // 0 when no HTTP answer arrived
  std::string body;           // the downloaded bytes
  std::string error;          // transport error text, "" when the exchange completed
  uint64_t bytesDownloaded() const { return body.size(); }
  bool transportOk() const { return error.empty(); }
};

using FormFields = std::vector<std::pair<std::string, std::string>>;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpDone = std::function<void(const HttpResponse&)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void Get(const std::string& url, HttpDone done) = 0;
  // `headers` are sent besides the client's own (a session that the receiver checks, say).
  virtual void PostForm(const std::string& url, const FormFields& fields, HttpDone done,
                        const HttpHeaders& headers = {}) = 0;
};

// URL-encodes one component (RFC 3986 unreserved characters kept).
std::string UrlEncode(const std::string& text);
std::string EncodeForm(const FormFields& fields);

}  // namespace hilo
