/*
 * Locks, creates, appends to and replays a two-half redo file, and keeps the matching position in
 * SQLite. Opening a journal either adopts the file or builds a new one, and both ways end with the
 * write position at the front of the first half. Records found on opening must therefore go
 * through ApplyJournal, and be durable in the database, before the first Append overwrites them.
 * After that, each Append needs a Flush before its batch may count as durable. The position fields
 * have no mutex, so callers must keep writers apart.
 */
#include "server/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "server/log.h"

namespace hilo::server {

namespace {

constexpr char kMagic[8] = {'H', 'I', 'L', 'O', 'R', 'E', 'D', 'O'};
constexpr uint32_t kVersion = 2;

// Written to disk as it lies in memory, 24 bytes in the machine's byte order. Changing a field
// changes the file format, so kVersion must change with it.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t reserved;
  uint64_t id;
};

// Entry i is byte i shifted through eight rounds of the reflected Castagnoli polynomial, so the
// table variant can take a whole byte per step.
std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}

// Takes and returns the raw register. The inversions before and after are left to Crc32c, which is
// what makes this interchangeable with the hardware variant.
uint32_t Crc32cTable(const unsigned char* p, size_t n, uint32_t crc) {
  static const std::array<uint32_t, 256> table = MakeTable();
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The attribute allows SSE4.2 instructions in this function alone, so it may run only after the
// processor check in Crc32c. With 19 bytes it takes two steps of eight, then three single bytes.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(const unsigned char* p, size_t n, uint32_t crc) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t v;
    // The copy makes an unaligned input address legal.
    std::memcpy(&v, p, 8);
    c = __builtin_ia32_crc32di(c, v);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}
#endif

// One pwrite may store only part of the data, so the loop goes on from where it stopped. False can
// leave a part written.
bool WriteAll(int fd, const char* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// Reaching the end of the file before n bytes counts as failure, so a caller never works on a
// half-filled buffer.
bool ReadAll(int fd, char* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

// Chains two sums, giving the same value as one pass over the number and statements as they lie in
// the file. Covering the number means a damaged one cannot put a record in the wrong place.
uint32_t RecordCrc(uint64_t number, std::string_view statements) {
  return Crc32c(statements.data(), statements.size(), Crc32c(&number, sizeof number));
}

// Flushing a file does not have to save its name, so the directory holding it is flushed too. "/x"
// gives "/", and "x" gives ".". Failure is ignored.
void SyncFolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

uint32_t Crc32c(const void* data, size_t n, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Undoes the final inversion of an earlier call, so passing its result continues the sum. The
  // default 0 becomes the usual start of all ones.
  crc = ~crc;
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  crc = hardware ? Crc32cHardware(p, n, crc) : Crc32cTable(p, n, crc);
#else
  crc = Crc32cTable(p, n, crc);
#endif
  return ~crc;
}

Journal::Journal(std::string path, uint64_t id, size_t bytes) : path_(std::move(path)), id_(id) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw DbError("open " + path_ + ": " + std::strerror(errno));
  // A store waits a little for a tool that is applying the journal; a tool does not wait.
  int locked;
  // 500 tries 10 ms apart make about five seconds. With `bytes` 0 there is one try and no sleep.
  // Any error other than a held lock ends the loop at once.
  for (int tries = bytes ? 500 : 1; (locked = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK && --tries > 0;)
    ::usleep(10000);
  if (locked != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK) throw JournalBusy(path_ + " is held by another process");
    throw DbError("lock " + path_ + ": " + std::strerror(e));
  }
  struct stat st {};
  ::fstat(fd_, &st);
  Header h{};
  // A file just created by open is empty and fails the size test, so it takes the same path as one
  // without a valid header.
  const bool readable = static_cast<size_t>(st.st_size) >= kHeaderBytes + kRecordHeaderBytes &&
                        ReadAll(fd_, reinterpret_cast<char*>(&h), sizeof h, 0);
  const bool ours = readable && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion;
  if (ours && h.id == id_) {
    // An adopted file keeps its own size; `bytes` matters only when one is made.
    size_ = static_cast<size_t>(st.st_size);
    Measure();
    return;
  }
  // Records made on another file of this name: running them here would be wrong.
  discarded_ = ours;
  if (bytes == 0) {
    discarded_ = true;
    return;
  }
  if (ours) Log(LogLevel::Warning, "%s belongs to another database; starting it again", path_.c_str());
  // The minimum leaves two halves of 32 KiB behind the header.
  Create(std::max(bytes, kHeaderBytes + 64 * 1024));
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);  // and the lock with it
}

void Journal::Create(size_t bytes) {
  // Zeros first, the header last: a crash in between leaves a file that is made again.
  std::string zeros(1 << 20, '\0');
  // Real zeros rather than a hole, so the blocks are already allocated when records overwrite
  // them. The old header goes first, which invalidates the file until the new one is written.
  for (size_t at = 0; at < bytes; at += zeros.size()) {
    size_t n = std::min(zeros.size(), bytes - at);
    if (!WriteAll(fd_, zeros.data(), n, static_cast<off_t>(at))) throw DbError("write " + path_ + ": " + std::strerror(errno));
  }
  // Cuts off the tail of a longer file that stood here before.
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) throw DbError("size " + path_ + ": " + std::strerror(errno));
  // Without this flush the header could reach the disk before the zeros.
  if (::fdatasync(fd_) != 0) throw DbError("flush " + path_ + ": " + std::strerror(errno));
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.id = id_;
  if (!WriteAll(fd_, reinterpret_cast<const char*>(&h), sizeof h, 0) || ::fdatasync(fd_) != 0)
    throw DbError("write " + path_ + ": " + std::strerror(errno));
  SyncFolderOf(path_);
  size_ = bytes;
  Measure();
}

void Journal::Measure() {
  // Rounds each half down to whole pages. A file of 1048576 bytes leaves 522240 per half, which
  // becomes 520192, and the last 4096 bytes stay unused.
  halfBytes_ = (size_ - kHeaderBytes) / 2 / 4096 * 4096;  // no page holds records of both
  Restart();
}

// Erases nothing: old records stay readable until overwritten, and replay skips them by their
// numbers.
void Journal::Restart() {
  half_ = 0;
  end_ = HalfStart(0);
  last_[0] = last_[1] = 0;
}

// Scans each half by itself, then merges the two by number. The views handed to `fn` point into a
// local buffer and end with this call.
void Journal::ForEachAfter(uint64_t after,
                           const std::function<void(uint64_t number, std::string_view statements)>& fn) const {
  std::string all(2 * halfBytes_, '\0');
  if (!ReadAll(fd_, all.data(), all.size(), static_cast<off_t>(kHeaderBytes)))
    throw DbError("read " + path_ + ": " + std::strerror(errno));
  std::vector<std::pair<uint64_t, std::string_view>> due;
  for (int half = 0; half < 2; ++half) {
    std::string_view in(all.data() + static_cast<size_t>(half) * halfBytes_, halfBytes_);
    size_t at = 0;
    bool first = true;
    uint64_t previous = 0;
    while (in.size() - at >= kRecordHeaderBytes) {
      uint32_t length, crc;
      uint64_t number;
      std::memcpy(&length, in.data() + at, 4);
      std::memcpy(&crc, in.data() + at + 4, 4);
      std::memcpy(&number, in.data() + at + 8, 8);
      // Zero length is the untouched area behind the last record. Comparing with the room left,
      // rather than adding to `at`, cannot overflow.
      if (length == 0 || length > in.size() - at - kRecordHeaderBytes) break;
      std::string_view statements = in.substr(at + kRecordHeaderBytes, length);
      if (crc != RecordCrc(number, statements)) break;  // torn, or damaged
      // If a half holds 21 and 22 and a whole record 13 follows, 13 is not 23 and the scan stops.
      // The first record has nothing to be compared with.
      if (!first && number != previous + 1) break;       // what is left of an older round
      if (number > after) due.emplace_back(number, statements);
      first = false;
      previous = number;
      at += kRecordHeaderBytes + length;
    }
  }
  // The first half may be the newer one, for example holding 21 to 30 while the second holds 11 to
  // 20.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!due.empty() && due.front().first != after + 1)
    throw DbError(path_ + " continues from record " + std::to_string(due.front().first - 1) +
                  ", but the database holds up to " + std::to_string(after));
  uint64_t expected = after + 1;
  for (const auto& [number, statements] : due) {
    // With 10 applied and 11, 12 and 15 found, 11 and 12 run, then 13 is reported missing and 15
    // is left out.
    if (number != expected) {
      // A half's records broke off (a record damaged on the disk) before the other's go on.
      Log(LogLevel::Error, "%s: record %llu is missing; the records after it are not run", path_.c_str(),
          static_cast<unsigned long long>(expected));
      break;
    }
    fn(number, statements);
    ++expected;
  }
}

// The number must be the previous one plus 1. This is not checked here, but replay stops at a gap.
bool Journal::Append(uint64_t number, std::string_view statements, uint64_t durable) {
  const size_t n = kRecordHeaderBytes + statements.size();
  if (statements.empty() || statements.size() > UINT32_MAX || n > halfBytes_) return false;
  if (n > HalfStart(half_) + halfBytes_ - end_) {
    // If the other half ends at record 40, `durable` 39 refuses the switch and 40 allows it. An
    // unused half has 0 and is always free.
    if (last_[1 - half_] > durable) return false;
    half_ = 1 - half_;
    end_ = HalfStart(half_);
    last_[half_] = 0;
  }
  // Header and statements share one buffer so that they go out in one write.
  buffer_.resize(n);
  const uint32_t length = static_cast<uint32_t>(statements.size()), crc = RecordCrc(number, statements);
  std::memcpy(buffer_.data(), &length, 4);
  std::memcpy(buffer_.data() + 4, &crc, 4);
  std::memcpy(buffer_.data() + 8, &number, 8);
  std::memcpy(buffer_.data() + kRecordHeaderBytes, statements.data(), statements.size());
  if (!WriteAll(fd_, buffer_.data(), n, static_cast<off_t>(end_))) {
    Log(LogLevel::Error, "writing %s failed: %s", path_.c_str(), std::strerror(errno));
    return false;
  }
  // Moved only after a complete write, so the next record overwrites what a failed one left.
  end_ += n;
  last_[half_] = number;
  return true;
}

bool Journal::Flush() {
  int rc;
  do rc = ::fdatasync(fd_);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) Log(LogLevel::Error, "flushing %s failed: %s", path_.c_str(), std::strerror(errno));
  return rc == 0;
}

JournalState ReadJournalState(Db& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS journal_state(one INTEGER PRIMARY KEY CHECK(one = 1), id INTEGER NOT NULL, "
      "applied INTEGER NOT NULL)");
  {
    auto s = db.Prepare("SELECT id, applied FROM journal_state WHERE one = 1");
    if (s->Step()) return JournalState{static_cast<uint64_t>(s->Int(0)), static_cast<uint64_t>(s->Int(1))};
  }
  JournalState fresh;
  // Zero marks an id not yet drawn, so a failed or short read tries again.
  while (fresh.id == 0)
    if (::getrandom(&fresh.id, sizeof fresh.id, 0) != static_cast<ssize_t>(sizeof fresh.id)) fresh.id = 0;
  fresh.id &= 0x7FFFFFFFFFFFFFFFull;  // an SQLite integer
  if (fresh.id == 0) fresh.id = 1;
  auto s = db.Prepare("INSERT INTO journal_state(one, id, applied) VALUES(1, ?1, 0)");
  s->Bind(1, static_cast<int64_t>(fresh.id)).Run();
  return fresh;
}

// Updates the existing row only, so ReadJournalState must have made it. Call it in the transaction
// that holds the records it counts.
void WriteJournalState(Db& db, uint64_t applied) {
  auto s = db.Prepare("UPDATE journal_state SET applied = ?1 WHERE one = 1");
  s->Bind(1, static_cast<int64_t>(applied)).Run();
}

uint64_t ApplyJournal(Db& db, const Journal& journal) {
  // Takes the write lock before `applied` is read, so no other connection can move it before the
  // replay.
  db.Exec("BEGIN IMMEDIATE");
  try {
    const uint64_t applied = ReadJournalState(db).applied;
    uint64_t last = applied;
    size_t records = 0;
    journal.ForEachAfter(applied, [&](uint64_t number, std::string_view statements) {
      StatementLog::Replay(db, statements);
      last = number;
      ++records;
    });
    if (last != applied) WriteJournalState(db, last);
    db.Exec("COMMIT");
    if (records)
      Log(LogLevel::Info, "%s: ran %zu journaled batches again (up to %llu)", journal.Path().c_str(), records,
          static_cast<unsigned long long>(last));
    return last;
  } catch (...) {
    // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail. An error
    // from the rollback is swallowed so that the first one reaches the caller.
    if (!sqlite3_get_autocommit(db.Handle())) {
      try {
        db.Exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

// True also covers having nothing to apply: no journal file, no journal_state table, or a journal
// of another database. Errors other than a held lock are thrown.
bool ApplyJournalIfUnheld(const std::string& databasePath) {
  const std::string path = Journal::PathFor(databasePath);
  if (::access(path.c_str(), F_OK) != 0) return true;  // never journaled
  Db db(databasePath, false);
  db.Exec("PRAGMA journal_mode=WAL");
  // A fresh id would not match the journal: it is only applied when the database names it.
  {
    auto has = db.Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'journal_state'");
    if (!has->Step()) return true;
  }
  const JournalState state = ReadJournalState(db);
  try {
    // Zero `bytes` means one attempt at the lock and no new journal. The lock lasts until the
    // replay has committed.
    Journal journal(path, state.id, 0);
    if (journal.Discarded()) return true;
    ApplyJournal(db, journal);
  } catch (const JournalBusy&) {
    return false;
  }
  return true;
}

}  // namespace hilo::server
