// LD_PRELOAD shim for the power-loss test (tests/server/test_power_loss.cpp): for every file under
// $HILO_POWER_LOSS_DIR it keeps a copy as the disk was told to keep it, `<file>.synced`, brought
// up to date at each fsync/fdatasync (the ranges written to the file since, from any descriptor,
// and its size). After the process is killed, the test puts each copy in place of its file: what
// a power loss leaves when the disk kept exactly what it was told to.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Shim {
  std::mutex mutex;
  std::string dir;
  std::map<int, std::string> paths;                                // watched descriptors
  std::map<std::string, std::vector<std::pair<off_t, size_t>>> dirty;  // written since the last sync
  Shim() {
    if (const char* d = std::getenv("HILO_POWER_LOSS_DIR")) dir = d;
  }
};

Shim& S() {
  static Shim* shim = new Shim();  // never destroyed: calls may come during exit
  return *shim;
}

bool Watched(const std::string& path) {
  const std::string& dir = S().dir;
  return !dir.empty() && path.compare(0, dir.size(), dir) == 0 && path.size() > dir.size() && path[dir.size()] == '/' &&
         path.find(".synced") == std::string::npos;
}

// Notes a descriptor of a watched file; gives the descriptor back.
int Opened(int fd, const char* path) {
  if (fd < 0 || !path) return fd;
  std::string p(path);
  if (!Watched(p)) return fd;
  std::lock_guard lock(S().mutex);
  S().paths[fd] = p;
  return fd;
}

void Wrote(int fd, off_t offset, ssize_t n) {
  if (n <= 0) return;
  std::lock_guard lock(S().mutex);
  auto it = S().paths.find(fd);
  if (it != S().paths.end()) S().dirty[it->second].emplace_back(offset, static_cast<size_t>(n));
}

// Brings the copy of the file behind `fd` up to the file as it stands.
void Synced(int fd) {
  static auto pread_ = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  static auto pwrite_ = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  static auto open_ = Real<int (*)(const char*, int, ...)>("open");
  static auto close_ = Real<int (*)(int)>("close");
  std::lock_guard lock(S().mutex);
  auto it = S().paths.find(fd);
  if (it == S().paths.end()) return;
  const std::string& path = it->second;
  const int copy = open_((path + ".synced").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (copy < 0) return;
  std::vector<char> buf;
  for (auto [offset, n] : S().dirty[path]) {
    buf.resize(n);
    const ssize_t got = pread_(fd, buf.data(), n, offset);
    if (got > 0) pwrite_(copy, buf.data(), static_cast<size_t>(got), offset);
  }
  S().dirty[path].clear();
  struct stat st {};
  if (fstat(fd, &st) == 0 && ftruncate(copy, st.st_size) != 0) {
  }
  close_(copy);
}

}  // namespace

extern "C" {

// The mode argument is there only when the flags create a file.
#define HILO_OPEN_MODE(flags, mode)                                \
  mode_t mode = 0;                                                 \
  if ((flags) & (O_CREAT | O_TMPFILE)) {                           \
    va_list ap;                                                    \
    va_start(ap, flags);                                           \
    mode = static_cast<mode_t>(va_arg(ap, int));                   \
    va_end(ap);                                                    \
  }

int open(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  HILO_OPEN_MODE(flags, mode);
  return Opened(real(path, flags, mode), path);
}
int open64(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open64");
  HILO_OPEN_MODE(flags, mode);
  return Opened(real(path, flags, mode), path);
}
int openat(int dirfd, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  HILO_OPEN_MODE(flags, mode);
  return Opened(real(dirfd, path, flags, mode), path);
}
int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  {
    std::lock_guard lock(S().mutex);
    S().paths.erase(fd);
  }
  return real(fd);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t done = real(fd, buf, n, offset);
  Wrote(fd, offset, done);
  return done;
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  const ssize_t done = real(fd, buf, n, offset);
  Wrote(fd, offset, done);
  return done;
}
ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  bool watched;
  {
    std::lock_guard lock(S().mutex);
    watched = S().paths.count(fd) != 0;
  }
  const off_t at = watched ? lseek(fd, 0, SEEK_CUR) : -1;
  const ssize_t done = real(fd, buf, n);
  if (at >= 0) Wrote(fd, at, done);
  return done;
}
int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  const int rc = real(fd);
  if (rc == 0) Synced(fd);
  return rc;
}
int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  if (rc == 0) Synced(fd);
  return rc;
}

}  // extern "C"
