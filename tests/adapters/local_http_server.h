#pragma once
// A cpp-httplib server on a loopback port, running on its own thread for one test.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "runtime/main_loop_queue.h"

namespace hilo::testing {

class LocalHttpServer {
 public:
  LocalHttpServer() {
    server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // One request per connection: a kept-alive connection would hold Stop() for its timeout.
    server.set_keep_alive_max_count(1);
  }
  ~LocalHttpServer() { Stop(); }
  void Start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Port() const { return port_; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Drains the queue until `done` holds or a generous deadline passes.
inline bool DrainUntil(MainLoopQueue& queue, const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    queue.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace hilo::testing
