#pragma once
// `hilo --headless` as a child process: commands go to its stdin, answers come from its stdout.
// At the end it is asked to quit, and a crash or an error exit on the way out fails the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hilo::test {

inline std::filesystem::path BuildDir() {
  if (const char* d = std::getenv("HILO_BUILD_DIR"); d && *d) return d;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The game run to its end with `args` (through the shell, stdin empty): its exit status and
// everything it printed.
struct FinishedRun {
  int status = -1;  // the exit code, or -1 when it did not exit by itself
  std::string output;
};
inline FinishedRun RunHilo(const std::string& args, const std::string& environment = "") {
  const std::string command =
      (environment.empty() ? "" : "env " + environment + " ") + (BuildDir() / "hilo").string() + " " + args + " </dev/null 2>&1";
  FinishedRun run;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
  const int status = pclose(p);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

class HeadlessProcess {
 public:
  explicit HeadlessProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(in[1]);
      close(out[0]);
      std::string exe = (BuildDir() / "hilo").string();
      std::vector<char*> argv{exe.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = fdopen(in[1], "w");
    fromChild_ = fdopen(out[0], "r");
  }
  ~HeadlessProcess() {
    if (toChild_) {
      fputs("{\"cmd\":\"quit\"}\n", toChild_);
      fclose(toChild_);
    }
    // Its last answers stay in the pipe (read end still open, so writing them is no error).
    if (pid_ <= 0) {
      if (fromChild_) fclose(fromChild_);
      return;
    }
    // Quitting takes milliseconds; a child that is still there after a while is stopped.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "hilo did not quit";
    } else if (done == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << "hilo quit with " << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                               : "exit status " + std::to_string(WEXITSTATUS(status)));
    }
    if (fromChild_) fclose(fromChild_);
  }

  nlohmann::json Send(const nlohmann::json& command) {
    std::string line = command.dump() + "\n";
    fputs(line.c_str(), toChild_);
    fflush(toChild_);
    std::string answer;
    int c;
    while ((c = fgetc(fromChild_)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
    if (answer.empty()) throw std::runtime_error("hilo gave no answer to " + command.dump());
    return nlohmann::json::parse(answer);
  }

 private:
  pid_t pid_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

// Runs short steps of game time until `done` holds, within `gameSeconds`. Each frame of the
// child waits for the answers it has asked for (settling.h), so game time alone is the measure.
inline bool AdvanceUntil(HeadlessProcess& game, const std::function<bool()>& done, double gameSeconds = 10) {
  for (double t = 0; !done(); t += 0.1) {
    if (t >= gameSeconds) return false;
    game.Send({{"cmd", "advance"}, {"game", 0.1}});
  }
  return true;
}

}  // namespace hilo::test
