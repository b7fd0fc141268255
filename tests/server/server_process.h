#pragma once
// hilo-server as a child process of a test, so that it can be killed with -9 and started again.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace hilo::servertest {

// `hilo-server serve` as a child process; its address is read from its first line of output.
class ServerProcess {
 public:
  // `dataDir` may be a postgresql:// URL instead. `port` 0 picks a free one; a restart passes the port of the run before. Without
  // `waitForAddress` it returns as soon as the process runs (Port() stays 0): to kill it while it
  // is still starting.
  explicit ServerProcess(const std::string& dataDir, int port = 0, std::vector<std::string> extra = {},
                         bool waitForAddress = true) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::string binary = HiloServerBinary();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      // A postgresql:// URL in place of the folder: the server keeps everything there.
      const bool postgres = dataDir.rfind("postgresql://", 0) == 0;
      std::vector<std::string> args = {binary, "serve", postgres ? "--database" : "--data-dir", dataDir, "--port",
                                        std::to_string(port), "--threads", "64"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    ::close(out[1]);
    if (!waitForAddress) {
      out_ = out[0];  // open until the kill: its first line must not find the pipe closed
      return;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    auto at = line.find("http://127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 17);
  }
  ~ServerProcess() { Kill(SIGTERM); }

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  void Kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// A device sign-in over plain HTTP; its session ticket, or "" when refused.
inline std::string SignIn(httplib::Client& c, const std::string& device) {
  auto res = c.Post("/api/LoginWithDeviceId",
                    nlohmann::json{{"titleId", kTitle}, {"androidDeviceId", device}, {"createAccount", true}}.dump(),
                    "application/json");
  if (!res || res->status != 200) return "";
  return nlohmann::json::parse(res->body)["sessionTicket"];
}

}  // namespace hilo::servertest
