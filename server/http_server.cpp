#include "server/http_server.h"

// Boost 1.74's asio needs <utility> first under g++ 12 in C++20 mode.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "server/client_address.h"
#include "server/connection_table.h"
#include "server/log.h"

namespace hilo::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

// ASCII letters folded: header names and tokens are ASCII, and the locale has no say in them.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A fixed set of worker threads with a bounded queue.
class WorkerPool {
 public:
  WorkerPool(size_t threads, size_t maxQueued) : maxQueued_(maxQueued) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "hilo-request");
        Run();
      });
  }
  ~WorkerPool() { Stop(); }

  // False when the queue is full or the pool stopped.
  bool Submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || queue_.size() >= maxQueued_) return false;
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A connection that can take an answer on its own loop.
class Answerable {
 public:
  virtual ~Answerable() = default;
  virtual void Write(HttpResponse response) = 0;
};

// The answers handed to one event loop by other threads (the store's flushers, the workers).
// One flush answers many requests at once: they are gathered here, and the whole burst costs
// the loop one posted handler (and at most one wake of its thread) instead of one each. The
// mutex guards `pending_` and `scheduled_` only; the answers are written on the loop's thread.
class Inbox {
 public:
  explicit Inbox(net::io_context& loop) : loop_(loop) {}

  bool OnLoopThread() const { return loop_.get_executor().running_in_this_thread(); }

  void Add(std::shared_ptr<Answerable> to, HttpResponse response) {
    bool post;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(Item{std::move(to), std::move(response)});
      post = !scheduled_;
      scheduled_ = true;
    }
    // The loop drains everything added until it swaps the list out; an answer added after that
    // finds `scheduled_` false again and posts the next drain. The handler holds no reference:
    // a loop destroyed unrun just drops it, and the inbox outlives every handler the loop runs.
    if (post) net::post(loop_, [this] { Drain(); });
  }

 private:
  struct Item {
    std::shared_ptr<Answerable> to;
    HttpResponse response;
  };

  // On the loop's thread.
  void Drain() {
    {
      std::lock_guard lock(mutex_);
      draining_.swap(pending_);
      scheduled_ = false;
    }
    for (auto& item : draining_) item.to->Write(std::move(item.response));
    draining_.clear();  // keeps its capacity for the next burst
  }

  net::io_context& loop_;
  std::mutex mutex_;
  std::vector<Item> pending_;  // with mutex_
  bool scheduled_ = false;     // with mutex_: a drain is posted and has not swapped `pending_` yet
  std::vector<Item> draining_;  // the loop's thread only
};

}  // namespace

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return {};
}

const std::string* HttpRequest::Query(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return &v;
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    std::string_view part = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) out.emplace_back(Unescape(part), std::string());
      else out.emplace_back(Unescape(part.substr(0, eq)), Unescape(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

struct HttpReply::Target {
  virtual ~Target() = default;
  virtual void Answer(HttpResponse response) = 0;
};

void HttpReply::operator()(HttpResponse response) const { target_->Answer(std::move(response)); }

// Declared so that the event loops, which own the last references to the connections, go before
// anything a connection uses.
struct HttpServer::Impl {
  HttpServerOptions options;
  HttpHandlers handlers;
  // Counts the connections by address and knows the idle ones; before the loops, which hold the
  // last references to the connections that it counts.
  std::unique_ptr<ConnectionTable> table;
  TrustedProxies proxies;
  // Requests read and not yet answered; Stop waits for them while the loops still run.
  std::atomic<size_t> unanswered{0};
  std::atomic<bool> draining{false};
  std::atomic<bool> stopping{false};
  std::once_flag stopOnce;
  int port = 0;
  std::optional<ssl::context> tls;
  std::unique_ptr<WorkerPool> pool;
  // One event loop per network thread; a connection lives on one loop for its whole life.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  // One per loop, after the loops: the answers it still holds keep connections alive, and those
  // must go before their loop.
  std::vector<std::unique_ptr<Inbox>> inboxes;
  size_t nextLoop = 0;  // acceptor's loop only
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> network;

  void Accept();
  void StopNow();
  HttpResponse Refusal(int status) const;
};

HttpResponse HttpServer::Impl::Refusal(int status) const {
  try {
    return handlers.refusal(status);
  } catch (const std::exception&) {
    return HttpResponse{status, "text/plain", "refused"};
  }
}

namespace {

// One connection. Every step runs on the connection's own loop; a handler that may wait runs on
// a worker, and its answer comes back to the loop.
template <bool kTls>
class Session final : public Answerable,
                      public ConnectionTable::Member,
                      public std::enable_shared_from_this<Session<kTls>> {
 public:
  using Stream = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  // Admitted by the server's table under `key`; `viaProxy` when the peer is a trusted proxy.
  Session(HttpServer::Impl& server, Inbox& inbox, tcp::socket&& socket, std::string remoteAddr, std::string key,
          bool viaProxy)
      : ConnectionTable::Member(std::move(key), viaProxy),
        server_(server),
        inbox_(inbox),
        executor_(socket.get_executor()),
        stream_(MakeStream(server, std::move(socket))),
        remoteAddr_(std::move(remoteAddr)),
        viaProxy_(viaProxy) {}
  ~Session() override {
    Answered();
    server_.table->Leave(*this);
  }

  void Start() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(server_.options.requestDeadline);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->AwaitRequest();
                              });
    } else {
      AwaitRequest();
    }
  }

  // From the table, on any thread: closed on the connection's loop if it is still idle there.
  void Evict() override {
    net::post(executor_, [weak = this->weak_from_this()] {
      if (auto self = weak.lock(); self && self->awaiting_) self->Close();
    });
  }

  // The handler's answer, from any thread: written on the connection's loop, at once when this
  // is that loop's thread, else through the loop's inbox.
  void Answer(HttpResponse res) {
    if (inbox_.OnLoopThread()) return Write(std::move(res));
    inbox_.Add(this->shared_from_this(), std::move(res));
  }

  HttpServer::Impl& Server() const { return server_; }

 private:
  // The reply of one request: answered once, and with a 500 when every copy was dropped unanswered.
  class Reply final : public HttpReply::Target {
   public:
    explicit Reply(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~Reply() override {
      if (!answered_.load(std::memory_order_acquire)) session_->Answer(session_->Server().Refusal(500));
    }
    void Answer(HttpResponse response) override {
      if (answered_.exchange(true, std::memory_order_acq_rel)) return;
      session_->Answer(std::move(response));
    }

   private:
    std::shared_ptr<Session> session_;
    std::atomic<bool> answered_{false};
  };

  static Stream MakeStream(HttpServer::Impl& server, tcp::socket&& socket) {
    if constexpr (kTls) return Stream(std::move(socket), *server.tls);
    else return Stream(std::move(socket));
  }

  // Between requests: idle until a byte of the next one comes (one already read, pipelined behind
  // the last, starts it at once). Idle connections are the ones the table may close for a new
  // client, and they get the idle time, not the request deadline.
  void AwaitRequest() {
    if (server_.stopping) return;
    if (buffer_.size() > 0) return Read();
    awaiting_ = true;
    server_.table->Idle(this->shared_from_this());
    beast::get_lowest_layer(stream_).expires_after(server_.options.idleTimeout);
    stream_.async_read_some(buffer_.prepare(2048), [self = this->shared_from_this()](beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      self->awaiting_ = false;
      self->server_.table->Busy(*self);
      if (ec || n == 0) return self->Close();
      self->Read();
    });
  }

  void Read() {
    if (server_.stopping) return;
    head_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeaderBytes));
    parser_->body_limit(server_.options.maxBodyBytes);
    // One deadline for the whole request, not per read: a trickling client is dropped.
    beast::get_lowest_layer(stream_).expires_after(server_.options.requestDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // A client that asks "Expect: 100-continue" holds its body back until told to send it (or
  // for a second or so): it is told at once, or refused at once when the body would not fit.
  void OnHeader(beast::error_code ec) {
    if (ec) return OnRead(ec);
    auto readBody = [self = this->shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](beast::error_code ec, size_t) { self->OnRead(ec); });
    };
    const auto& header = parser_->get();
    const auto expect = header[http::field::expect];
    if (header.version() < 11 || !SameName(std::string_view(expect.data(), expect.size()), "100-continue") ||
        parser_->is_done())
      return readBody();
    if (auto length = parser_->content_length(); length && *length > server_.options.maxBodyBytes) return Refuse(413);
    auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header.version());
    http::async_write(stream_, *go, [self = this->shared_from_this(), go, readBody](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      readBody();
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::eof || ec == net::error::connection_reset)
      return Close();
    if (ec == http::error::body_limit) return Refuse(413);
    if (ec == http::error::header_limit) return Refuse(431);
    if (ec) {
      // A malformed request is answered once; a broken connection has nobody to answer.
      if (ec.category() == http::make_error_code(http::error::bad_target).category()) return Refuse(400);
      return Close();
    }
    auto& msg = parser_->get();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    std::string_view target(msg.target().data(), msg.target().size());
    auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = ParseUrlEncoded(target.substr(q + 1));
    req.headers.reserve(static_cast<size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& field : msg)
      req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    req.body = std::move(msg.body());
    req.remoteAddr = viaProxy_ ? ClientBehindProxy(req) : remoteAddr_;
    keepAlive_ = msg.keep_alive();
    version_ = msg.version();
    head_ = msg.method() == http::verb::head;
    parser_.reset();
    answering_ = true;
    server_.unanswered++;
    // No deadline while the handler works; the write sets its own.
    beast::get_lowest_layer(stream_).expires_never();
    HttpReply reply(std::make_shared<Reply>(this->shared_from_this()));
    const auto& handlers = server_.handlers;
    if (handlers.runsInline && handlers.runsInline(req)) return Handle(server_, req, std::move(reply));
    bool queued = server_.pool->Submit([&server = server_, req = std::move(req), reply]() mutable {
      Handle(server, req, std::move(reply));
    });
    if (!queued) {
      keepAlive_ = false;
      reply(server_.Refusal(503));
    }
  }

  std::string ClientBehindProxy(const HttpRequest& req) const {
    std::string forwarded;
    for (const auto& [name, value] : req.headers)
      if (SameName(name, "X-Forwarded-For")) {
        if (!forwarded.empty()) forwarded += ',';
        forwarded += value;
      }
    return server_.proxies.ClientOf(remoteAddr_, forwarded);
  }

  static void Handle(HttpServer::Impl& server, const HttpRequest& req, HttpReply reply) {
    try {
      server.handlers.handle(req, reply);
    } catch (const std::exception& e) {
      Log(LogLevel::Error, "request %s failed: %s", req.path.c_str(), e.what());
      reply(server.Refusal(500));  // dropped when the handler had answered already
    }
  }

  void Refuse(int status) {
    keepAlive_ = false;
    Write(server_.Refusal(status));
  }

  void Write(HttpResponse res) override {
    if (server_.stopping) {
      Answered();
      return Close();
    }
    const unsigned version = version_ ? version_ : 11;
    // While the server drains, each answer is the connection's last.
    const bool keepAlive = keepAlive_ && !server_.draining;
    // A 1xx, 204 or 304 answer has rules of its own about a body: Beast applies them.
    if (res.status < 200 || res.status > 999 || res.status == 204 || res.status == 304)
      return WriteWithBeast(std::move(res), version, keepAlive);
    // Every other answer has one shape: written out here as Beast writes it (the same fields in
    // the same order), into buffers the connection keeps, without a message object, its field
    // list or its serializer per answer.
    out_.head.clear();
    out_.head += "HTTP/";
    out_.head += static_cast<char>('0' + version / 10);
    out_.head += '.';
    out_.head += static_cast<char>('0' + version % 10);
    out_.head += ' ';
    out_.head += static_cast<char>('0' + res.status / 100);
    out_.head += static_cast<char>('0' + res.status / 10 % 10);
    out_.head += static_cast<char>('0' + res.status % 10);
    out_.head += ' ';
    const auto reason = http::obsolete_reason(static_cast<http::status>(res.status));
    out_.head.append(reason.data(), reason.size());
    out_.head += "\r\nServer: hilo-server\r\nContent-Type: ";
    out_.head += res.contentType;
    out_.head += "\r\n";
    out_.head += res.headers;
    // Busy, or a store that cannot commit now: a client may come back shortly (and heals by then).
    if (res.status == 503 && res.headers.find("Retry-After:") == std::string::npos) out_.head += "Retry-After: 1\r\n";
    if (version >= 11 && !keepAlive) out_.head += "Connection: close\r\n";
    if (version < 11 && keepAlive) out_.head += "Connection: keep-alive\r\n";
    out_.head += "Content-Length: ";
    out_.head += std::to_string(res.body.size());
    out_.head += "\r\n\r\n";
    // The answer to HEAD is the header of GET's answer alone: a body after it would be read as
    // the start of the next answer on this connection.
    if (head_) res.body.clear();
    out_.body = std::move(res.body);
    out_.keepAlive = keepAlive;
    beast::get_lowest_layer(stream_).expires_after(server_.options.writeDeadline);
    const std::array<net::const_buffer, 2> buffers{net::buffer(out_.head), net::buffer(out_.body)};
    net::async_write(stream_, buffers, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->Answered();
      // The head's buffer is kept for the next answer; a body (a document, an icon) is not held
      // by an idle connection.
      std::string().swap(self->out_.body);
      if (ec || !self->out_.keepAlive) return self->Close();
      self->AwaitRequest();
    });
  }

  void WriteWithBeast(HttpResponse res, unsigned version, bool keepAlive) {
    const auto status = static_cast<http::status>(res.status);
    if (head_) {
      auto out = std::make_shared<http::response<http::empty_body>>(status, version);
      Prepare(*out, res.contentType, keepAlive);
      out->content_length(res.body.size());
      return Send(std::move(out));
    }
    auto out = std::make_shared<http::response<http::string_body>>(status, version);
    Prepare(*out, res.contentType, keepAlive);
    out->body() = std::move(res.body);
    out->prepare_payload();
    Send(std::move(out));
  }

  template <class Message>
  void Prepare(Message& out, const std::string& contentType, bool keepAlive) const {
    out.set(http::field::server, "hilo-server");
    out.set(http::field::content_type, contentType);
    out.keep_alive(keepAlive);
  }

  void Answered() {
    if (answering_) server_.unanswered--;
    answering_ = false;
  }

  template <class Message>
  void Send(std::shared_ptr<Message> out) {
    beast::get_lowest_layer(stream_).expires_after(server_.options.writeDeadline);
    http::async_write(stream_, *out, [self = this->shared_from_this(), out](beast::error_code ec, size_t) {
      self->Answered();
      if (ec || !out->keep_alive()) return self->Close();
      self->AwaitRequest();
    });
  }

  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).close();
  }

  HttpServer::Impl& server_;
  Inbox& inbox_;  // its loop's
  net::any_io_executor executor_;  // its loop's
  Stream stream_;
  std::string remoteAddr_;  // the peer's
  const bool viaProxy_;     // the peer is a trusted proxy: requests name their clients
  // Idle: waiting for a request's first byte, as a new connection is (the loop's thread only).
  bool awaiting_ = true;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The answer being written: one at a time (the next request is read only once it is out), and
  // kept until its write completes. The loop's thread only.
  struct Outgoing {
    std::string head, body;
    bool keepAlive = true;
  } out_;
  bool keepAlive_ = true;
  bool head_ = false;       // the request being answered is a HEAD
  bool answering_ = false;  // a request read is counted in `unanswered` until its answer is written
  unsigned version_ = 11;
};

}  // namespace

void HttpServer::Impl::Accept() {
  // Connections are dealt to the loops in turn; each is served by its loop alone.
  const size_t index = nextLoop++ % loops.size();
  acceptor->async_accept(*loops[index], [this, index](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
      beast::error_code addrEc;
      auto remote = socket.remote_endpoint(addrEc);
      std::string addr = addrEc ? std::string() : remote.address().to_string();
      std::string key = ConnectionKey(addr);
      const bool known = !addrEc;
      const bool viaProxy = known && proxies.Contains(addr);
      socket.set_option(tcp::no_delay(true), addrEc);
      auto executor = socket.get_executor();
      // Past a bound with nobody idle to make room, a new connection is closed at once (its
      // session dropped unstarted): the open ones keep their service.
      auto admit = [&](auto session) {
        if (!known || !table->Admit(session)) return;
        net::post(executor, [session] { session->Start(); });
      };
      if (tls)
        admit(std::make_shared<Session<true>>(*this, *inboxes[index], std::move(socket), std::move(addr),
                                              std::move(key), viaProxy));
      else
        admit(std::make_shared<Session<false>>(*this, *inboxes[index], std::move(socket), std::move(addr),
                                               std::move(key), viaProxy));
    } else if (ec == net::error::no_descriptors) {
      // Out of file descriptors: back off a little instead of spinning on the error.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Accept();
  });
}

void HttpServer::Impl::StopNow() {
  std::call_once(stopOnce, [this] {
    // Drain first: no new connections, and the requests already read are answered (each answer
    // closing its connection) for as long as a write may take.
    draining = true;
    net::post(acceptor->get_executor(), [this] {
      beast::error_code ignored;
      acceptor->close(ignored);
    });
    const auto giveUp = std::chrono::steady_clock::now() + options.writeDeadline;
    while (unanswered > 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopping = true;
    for (auto& loop : loops) loop->stop();
    for (auto& t : network) t.join();
    pool->Stop();
  });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Port() const { return impl_->port; }

bool HttpServer::Tls() const { return impl_->tls.has_value(); }

size_t HttpServer::OpenConnections() const { return impl_->table->Open(); }

void HttpServer::Stop() { impl_->StopNow(); }

std::unique_ptr<HttpServer> HttpServer::Start(HttpServerOptions options, HttpHandlers handlers) {
  // A port past 16 bits would be cut down to another one, silently.
  if (options.port < 0 || options.port > 65535) throw std::runtime_error("no such port: " + std::to_string(options.port));
  if (options.requestDeadline <= std::chrono::milliseconds(0)) throw std::runtime_error("the request deadline must be positive");
  if (options.maxConnections == 0 || options.maxConnectionsPerAddress == 0)
    throw std::runtime_error("at least one connection must be allowed");
  if (options.idleTimeout <= std::chrono::milliseconds(0)) throw std::runtime_error("the idle timeout must be positive");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->table = std::make_unique<ConnectionTable>(options.maxConnections, options.maxConnectionsPerAddress);
  try {
    impl->proxies = TrustedProxies(options.trustedProxies);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("trusted proxy: ") + e.what());
  }
  impl->handlers = std::move(handlers);
  if (!options.tlsCertPath.empty() || !options.tlsKeyPath.empty()) {
    if (options.tlsCertPath.empty() || options.tlsKeyPath.empty())
      throw std::runtime_error("TLS needs both a certificate and a key");
    impl->tls.emplace(ssl::context::tls_server);
    try {
      impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      impl->tls->use_certificate_chain_file(options.tlsCertPath);
      impl->tls->use_private_key_file(options.tlsKeyPath, ssl::context::pem);
    } catch (const std::exception&) {
      throw std::runtime_error("cannot load the TLS certificate or key");
    }
  }
  for (size_t i = 0; i < std::max<size_t>(options.networkThreads, 1); ++i) {
    // One thread runs each loop (other threads only post answers to it).
    impl->loops.push_back(std::make_unique<net::io_context>(1));
    impl->keepRunning.push_back(net::make_work_guard(*impl->loops.back()));
    impl->inboxes.push_back(std::make_unique<Inbox>(*impl->loops.back()));
  }
  impl->acceptor.emplace(*impl->loops.front());
  beast::error_code ec;
  auto address = net::ip::make_address(options.bindAddress, ec);
  if (ec) throw std::runtime_error("cannot bind " + options.bindAddress + ": not an address");
  tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
  auto& acc = *impl->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (!ec) acc.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(4096, ec);
  if (ec)
    throw std::runtime_error("cannot bind " + options.bindAddress + ":" + std::to_string(options.port) + ": " +
                             ec.message());
  impl->port = acc.local_endpoint().port();
  impl->pool = std::make_unique<WorkerPool>(options.workers, options.maxQueued);
  impl->Accept();
  for (auto& loop : impl->loops)
    impl->network.emplace_back([raw = loop.get()] {
      pthread_setname_np(pthread_self(), "hilo-network");
      raw->run();
    });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

}  // namespace hilo::server
