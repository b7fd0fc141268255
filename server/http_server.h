#pragma once
// The server's HTTP/1.1 layer (Boost.Beast). Connections are served asynchronously by a few
// network threads, each with an event loop of its own that owns its connections outright (no
// locks, no hops between them), so a connection costs a socket and a buffer, never a thread:
// slow or idle clients cannot hold the request workers. Each request must arrive whole (headers
// and body, any transfer encoding) within one deadline from its first byte and within the size
// limits, or the connection is dropped. A connection waiting for a request (a new one, or one
// kept alive) is closed after a shorter idle time of its own. At most `maxConnections` are open at
// once, and `maxConnectionsPerAddress` from one client address; past either bound the oldest idle
// connection in the way is closed for the new one, which is refused only when none is idle.
// A complete request that cannot make its handler wait runs on its network thread at once; any
// other goes to a pool of workers, where waiting is fine. Either way the handler answers through
// an HttpReply, at once or later from any thread (a change answered once its commit is on disk).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hilo::server {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target before any "?"
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's address: the peer's, or the one a trusted proxy forwarded.
  std::string remoteAddr;

  // The first header of that name (case-insensitive), as long as the request lives; "" when absent.
  std::string_view Header(std::string_view name) const;
  // The first query parameter of that name, if any.
  const std::string* Query(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string headers;  // more header lines, each "Name: value\r\n" (cookies, policies, redirects)
};

struct HttpServerOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0 = pick a free port
  size_t networkThreads = 2;
  size_t workers = 64;        // handlers that may wait, running at once
  size_t maxQueued = 1024;    // complete requests waiting for a worker; beyond, 503 at once
  size_t maxConnections = 1024;
  size_t maxConnectionsPerAddress = 128;  // IPv6: per /64; a trusted proxy's are not counted
  size_t maxHeaderBytes = 8 * 1024;
  size_t maxBodyBytes = 16 * 1024;
  // Headers and body of one request, counted from its first byte.
  std::chrono::milliseconds requestDeadline{5000};
  // A connection with no request under way (new, or kept alive after an answer) is closed after
  // this long without a byte.
  std::chrono::milliseconds idleTimeout{2000};
  // Peers (networks as "10.0.0.0/8", or addresses) whose X-Forwarded-For names the client: the
  // request's remoteAddr is then that client's (server/client_address.h).
  std::vector<std::string> trustedProxies;
  std::chrono::milliseconds writeDeadline{10000};
  std::string tlsCertPath, tlsKeyPath;  // both set = HTTPS
};

// The answer to one request. Copies share it; the first answer counts and any later one is
// dropped. When the last copy goes unanswered (a handler that lost it), the client gets a 500
// rather than a connection that hangs.
class HttpReply {
 public:
  struct Target;
  explicit HttpReply(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  // From any thread.
  void operator()(HttpResponse response) const;

 private:
  std::shared_ptr<Target> target_;
};

struct HttpHandlers {
  // True when `handle` neither waits nor works long for this request: it then runs on the
  // network thread that read it. Unset: every request goes to the workers.
  std::function<bool(const HttpRequest&)> runsInline;
  // Answers through the reply exactly once; an exception it throws before answering becomes a 500.
  std::function<void(const HttpRequest&, HttpReply)> handle;
  // The answer to a request refused before any handler saw it (400, 404, 413, 431, 500, 503).
  std::function<HttpResponse(int status)> refusal;
};

class HttpServer {
 public:
  // Binds and starts serving; throws std::runtime_error with the reason when it cannot.
  static std::unique_ptr<HttpServer> Start(HttpServerOptions options, HttpHandlers handlers);
  ~HttpServer();

  int Port() const;
  bool Tls() const;
  size_t OpenConnections() const;
  // Stops accepting, answers the requests already read (for at most the write deadline), then
  // closes every connection and waits for the handlers running.
  void Stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// application/x-www-form-urlencoded ("a=1&b=x+y%21") into decoded pairs, in order. Malformed
// escapes are kept as they stand.
std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(std::string_view text);

}  // namespace hilo::server
