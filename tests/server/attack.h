#pragma once
// Hostile clients on loopback, each from an address of its own (127.0.0.2 and up: loopback is a
// whole /8), and an honest client from 127.0.0.1 whose requests on new connections are timed.
// The attackers hold their sockets open the way each attack does, and reopen every socket the
// server closes, for as long as they run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace hilo::servertest {

// A socket connected (or connecting, when `nonBlocking`) from `source` to 127.0.0.1:`port`; -1 on
// failure.
inline int ConnectFrom(const char* source, int port, bool nonBlocking = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int one = 1;
  // The port is picked at connect, for the destination: many short connections from one source
  // address would run out of ports picked at bind.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

enum class AttackKind {
  Idle,       // connects and says nothing
  Slowloris,  // a request head a header line at a time, never finished
  SlowBody,   // a whole head announcing a body that comes a byte at a time
  SlowRead,   // requests pipelined without end, answers never read
};

inline const char* NameOf(AttackKind kind) {
  switch (kind) {
    case AttackKind::Idle: return "idle sockets";
    case AttackKind::Slowloris: return "slowloris";
    case AttackKind::SlowBody: return "slow body";
    case AttackKind::SlowRead: return "slow read";
  }
  return "?";
}

// `sockets` sockets of one kind from `source`, held by a thread of their own until destroyed.
class Attacker {
 public:
  // A socket the server closes is opened again after `reopenPause` (0: at the next look).
  Attacker(AttackKind kind, const char* source, int port, size_t sockets,
           std::chrono::milliseconds trickle = std::chrono::milliseconds(200),
           std::chrono::milliseconds reopenPause = std::chrono::milliseconds(0))
      : kind_(kind),
        source_(source),
        port_(port),
        trickle_(trickle),
        reopenPause_(reopenPause),
        fds_(sockets, -1),
        started_(sockets, 0),
        closedAt_(sockets) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Attacker() {
    running_ = false;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // Sockets the server closed (or refused) and that were opened again.
  size_t Reopened() const { return reopened_; }
  // Sockets open at the moment (connected, as far as this side knows).
  size_t Open() const { return open_; }

 private:
  void Open(size_t i) {
    fds_[i] = ConnectFrom(source_.c_str(), port_, true);
    if (fds_[i] < 0) return;
    if (kind_ == AttackKind::SlowRead) {
      int small = 4096;
      ::setsockopt(fds_[i], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    started_[i] = 0;
  }

  // What the attack sends once the connection is up, and then at every trickle.
  std::string Opening() const {
    switch (kind_) {
      case AttackKind::Idle: return "";
      case AttackKind::Slowloris: return "GET /geo HTTP/1.1\r\nHost: a\r\n";
      case AttackKind::SlowBody:
        return "POST /noop HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 9000\r\n\r\n";
      case AttackKind::SlowRead: return Pipelined();
    }
    return "";
  }
  std::string Trickle() const {
    switch (kind_) {
      case AttackKind::Idle: return "";
      case AttackKind::Slowloris: return "X-a: b\r\n";
      case AttackKind::SlowBody: return " ";
      case AttackKind::SlowRead: return Pipelined();
    }
    return "";
  }
  static std::string Pipelined() {
    std::string out;
    for (int i = 0; i < 16; ++i) out += "GET /probe HTTP/1.1\r\nHost: a\r\n\r\n";
    return out;
  }

  void Run() {
    for (size_t i = 0; i < fds_.size(); ++i) Open(i);
    auto nextTrickle = std::chrono::steady_clock::now();
    std::vector<pollfd> polls(fds_.size());
    while (running_) {
      const bool trickle = std::chrono::steady_clock::now() >= nextTrickle;
      if (trickle) nextTrickle = std::chrono::steady_clock::now() + trickle_;
      size_t open = 0;
      for (size_t i = 0; i < fds_.size(); ++i) {
        polls[i] = {fds_[i], static_cast<short>(POLLIN | POLLRDHUP | (started_[i] ? 0 : POLLOUT)), 0};
      }
      ::poll(polls.data(), polls.size(), 20);
      for (size_t i = 0; i < fds_.size(); ++i) {
        int fd = fds_[i];
        bool closed = fd < 0 || (polls[i].revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
        if (!closed && (polls[i].revents & POLLIN) && kind_ != AttackKind::SlowRead) {
          char buf[4096];
          ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN);
        }
        if (!closed && !started_[i] && (polls[i].revents & POLLOUT)) {
          started_[i] = 1;
          std::string first = Opening();
          if (!first.empty()) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else if (!closed && started_[i] && trickle) {
          std::string more = Trickle();
          if (!more.empty()) ::send(fd, more.data(), more.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (closed && fd >= 0) {
          ::close(fd);
          fds_[i] = -1;
          closedAt_[i] = std::chrono::steady_clock::now();
        }
        if (fds_[i] < 0 && std::chrono::steady_clock::now() >= closedAt_[i] + reopenPause_) {
          Open(i);
          ++reopened_;
        }
        open += fds_[i] >= 0 && started_[i];
      }
      open_ = open;
    }
  }

  AttackKind kind_;
  std::string source_;
  int port_;
  std::chrono::milliseconds trickle_, reopenPause_;
  std::vector<int> fds_;
  std::vector<char> started_;
  std::vector<std::chrono::steady_clock::time_point> closedAt_;
  std::atomic<bool> running_{true};
  std::atomic<size_t> reopened_{0}, open_{0};
  std::thread thread_;
};

// One honest request on a new connection from 127.0.0.1: whether it was answered 200 within
// `limit`, and how long it took.
struct HonestTry {
  bool served = false;
  double ms = 0;
};

inline HonestTry HonestRequest(int port, std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                               const char* source = "127.0.0.1") {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  HonestTry out;
  int fd = ConnectFrom(source, port);
  if (fd >= 0) {
    const std::string request = "GET /geo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    std::string got;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[2048];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    out.served = got.rfind("HTTP/1.1 200", 0) == 0 && got.find("countryCode") != std::string::npos;
  }
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (out.ms > static_cast<double>(limit.count())) out.served = false;
  return out;
}

// A POST of a JSON body on a new connection from `source`: the answer's status and error name
// ("(success)" for a 200, "(no answer)" when none came within `limit`).
struct PostAnswer {
  int status = 0;
  std::string error;
  double ms = 0;
};

inline PostAnswer PostFrom(const char* source, int port, const std::string& path, const std::string& body,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  const auto start = std::chrono::steady_clock::now();
  PostAnswer out{0, "(no answer)", 0};
  int fd = ConnectFrom(source, port);
  if (fd < 0) return out;
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: "
                              "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string got;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    while (std::chrono::steady_clock::now() < start + limit) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (got.rfind("HTTP/1.1 ", 0) != 0) return out;
  out.status = std::atoi(got.c_str() + 9);
  if (out.status == 200) {
    out.error = "(success)";
  } else {
    const auto at = got.find("\"error\":\"");
    out.error = at == std::string::npos ? "(unnamed)" : got.substr(at + 9, got.find('"', at + 9) - at - 9);
  }
  return out;
}

struct HonestFigures {
  size_t tried = 0, served = 0;
  double p50 = 0, p99 = 0, max = 0;
  double ServedShare() const { return tried ? static_cast<double>(served) / static_cast<double>(tried) : 0; }
};

// `count` honest requests one after another, `gap` apart.
inline HonestFigures HonestRun(int port, size_t count, std::chrono::milliseconds gap = std::chrono::milliseconds(10),
                               std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  HonestFigures f;
  std::vector<double> ms;
  for (size_t i = 0; i < count; ++i) {
    HonestTry t = HonestRequest(port, limit);
    ++f.tried;
    f.served += t.served;
    ms.push_back(t.ms);
    std::this_thread::sleep_for(gap);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    f.p50 = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.max = ms.back();
  }
  return f;
}

}  // namespace hilo::servertest
