// Fuzz target: a player shard's redo journal as the store reads it on open (server/journal.h):
// the journal file, its records and the statements and parameters each record holds, run on a
// shard's tables in memory. A torn or damaged record ends the log; a damaged statement list is
// refused (DbError) and nothing of it stays.
//
// The first byte says how the rest is used:
//   bits 0-1  0: the rest is the records of both halves, each record's CRC made right here
//                (so what the statements decoder makes of the bytes is reached);
//             1: the same, CRCs as they come (the checks for torn and damaged records);
//             2: the rest is the whole file, header included, opened as a tool and as a store;
//             3: the rest is one record's statements, replayed as the store's recovery does.
//   bits 2-4  the last record the database holds already.
// Modes 0 and 1 take a second byte: where, in 16-byte steps, the second half's bytes start.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "server/db.h"
#include "server/journal.h"
#include "server/ledger.h"
#include "server/log.h"

namespace hs = hilo::server;

namespace {

constexpr size_t kHalf = 4096;  // the smallest half the journal measures

const std::string& JournalPath() {
  static const std::string* path = [] {
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto* p = new std::string((base / ("hilo-fuzz-journal-" + std::to_string(::getpid()))).string());
    std::atexit([] { std::filesystem::remove(*path); });
    return p;
  }();
  return *path;
}

void WriteFile(std::string_view bytes) {
  std::ofstream out(JournalPath(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A record's statements may be any SQL the server ran. Here they must not reach beyond the
// in-memory database (ATTACH and VACUUM INTO make files) nor run without end.
int Interrupt(void* steps) { return ++*static_cast<int*>(steps) > 2000; }

// A shard's tables with a journal id of 1 (the same file for every run), made once; each run
// starts from a copy of it.
const std::string& EmptyShard() {
  static const std::string* bytes = [] {
    hs::Db db(":memory:", false);
    db.Exec(hs::ledger::ShardSchema());
    hs::ReadJournalState(db);
    db.Exec("UPDATE journal_state SET id = 1");
    sqlite3_int64 n = 0;
    unsigned char* p = sqlite3_serialize(db.Handle(), "main", &n, 0);
    auto* copy = new std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    sqlite3_free(p);
    return copy;
  }();
  return *bytes;
}

std::unique_ptr<hs::Db> ShardInMemory(uint64_t applied, int* steps) {
  const std::string& empty = EmptyShard();
  auto db = std::make_unique<hs::Db>(":memory:", false);
  sqlite3* h = db->Handle();
  auto* page = static_cast<unsigned char*>(sqlite3_malloc64(empty.size()));
  std::memcpy(page, empty.data(), empty.size());
  if (sqlite3_deserialize(h, "main", page, static_cast<sqlite3_int64>(empty.size()), static_cast<sqlite3_int64>(empty.size()),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
    __builtin_trap();
  sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(h, SQLITE_LIMIT_LENGTH, 1 << 20);
  db->Exec("PRAGMA temp_store=MEMORY");
  if (applied) hs::WriteJournalState(*db, applied);
  sqlite3_progress_handler(h, 100, Interrupt, steps);
  return db;
}

uint64_t JournalId(hs::Db& db) { return hs::ReadJournalState(db).id; }

// Each record of a half, as far as its lengths lead, gets the CRC the journal writes.
void MendCrcs(std::string& half) {
  size_t at = 0;
  while (half.size() - at >= hs::Journal::kRecordHeaderBytes) {
    uint32_t length;
    uint64_t number;
    std::memcpy(&length, half.data() + at, 4);
    std::memcpy(&number, half.data() + at + 8, 8);
    if (length == 0 || length > half.size() - at - hs::Journal::kRecordHeaderBytes) break;
    uint32_t crc = hs::Crc32c(half.data() + at + hs::Journal::kRecordHeaderBytes, length,
                              hs::Crc32c(&number, sizeof number));
    std::memcpy(half.data() + at + 4, &crc, 4);
    at += hs::Journal::kRecordHeaderBytes + length;
  }
}

std::string Header(uint64_t id) {
  std::string h(hs::Journal::kHeaderBytes, '\0');
  const uint32_t version = 2;
  std::memcpy(h.data(), "HILOREDO", 8);
  std::memcpy(h.data() + 8, &version, 4);
  std::memcpy(h.data() + 16, &id, 8);
  return h;
}

// HILO_FUZZ_SAY=1 prints what each input came to (for reading a seed or a crash).
void Say(const char* what, uint64_t n) {
  static const bool say = std::getenv("HILO_FUZZ_SAY") != nullptr;
  if (say) std::fprintf(stderr, "%s %llu\n", what, static_cast<unsigned long long>(n));
}

void Apply(hs::Db& db, size_t bytes) {
  try {
    hs::Journal journal(JournalPath(), JournalId(db), bytes);
    if (journal.Discarded()) return Say("discarded", 0);
    Say("applied up to", hs::ApplyJournal(db, journal));
  } catch (const hs::DbError& e) {
    Say(e.what(), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    hs::SetLogSink([](hs::LogLevel, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const unsigned mode = data[0] & 3;
  const uint64_t applied = (data[0] >> 2) & 7;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  int steps = 0;
  auto db = ShardInMemory(applied, &steps);
  switch (mode) {
    case 0:
    case 1: {
      if (rest.empty()) return 0;
      const size_t split = std::min<size_t>({static_cast<size_t>(static_cast<uint8_t>(rest[0])) * 16, rest.size() - 1, kHalf});
      std::string first(rest.substr(1, split)), second(rest.substr(1 + split).substr(0, kHalf));
      first.resize(kHalf, '\0');
      second.resize(kHalf, '\0');
      if (mode == 0) {
        MendCrcs(first);
        MendCrcs(second);
      }
      WriteFile(Header(JournalId(*db)) + first + second);
      Apply(*db, 1);
      break;
    }
    case 2:
      WriteFile(rest);
      Apply(*db, 0);  // a tool beside the server: a file not its own is left alone
      if (rest.size() >= 8 && std::memcmp(rest.data(), "HILOREDO", 8) == 0) Apply(*db, 1);  // a store makes it anew
      break;
    default:
      try {
        db->Exec("BEGIN IMMEDIATE");
        hs::StatementLog::Replay(*db, rest);
        db->Exec("COMMIT");
        Say("replayed", rest.size());
      } catch (const hs::DbError& e) {
        Say(e.what(), 0);
      }
      break;
  }
  return 0;
}
