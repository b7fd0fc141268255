#pragma once
// The redo journal of one database file ("<file>-redo"). A store that keeps its write
// transaction open across many batches makes each batch durable here instead: the statements
// the batch ran (server/db.h, StatementLog) become one record, appended with one write and
// flushed with one fdatasync, while SQLite commits only now and then. Each of those commits
// writes the number of the last record it holds into the file's journal_state table, in the
// same transaction; on open, every whole record after that number is run again and committed,
// so a change that was acknowledged is in the database or in the journal, and never in both
// twice.
//
// The file is written once with zeros when made, so a flush overwrites blocks in place and
// never has to record a new size. A 4 KiB header names the database it belongs to (a random
// id, also in journal_state), then two halves of records: u32 length, u32 CRC-32C of what
// follows it, u64 number, the statements. Numbers go up by one from record to record. Records
// go into one half until it is full, then into the other from its beginning, which is only
// allowed once every record of the other half is durable in the database (its WAL flushed,
// which the store's checkpoint thread does beside the writer): so the writer never waits for
// that flush. Within a half, a torn or damaged record, or what is left of an older round (it
// does not continue the numbering), ends that half's records; on open the records of both
// halves after what the database holds are run in the order of their numbers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/db.h"

namespace hilo::server {

struct JournalBusy : DbError {
  using DbError::DbError;
};

class Journal {
 public:
  static constexpr size_t kHeaderBytes = 4096;
  static constexpr size_t kRecordHeaderBytes = 16;

  // Opens `path` for the database whose journal id is `id` and locks it for this process
  // (JournalBusy when another process holds it: a store waits up to 5 s for it first). A missing file, or one made for another
  // database, is made anew with `bytes` of room; `Discarded()` then says whether it held
  // records of another database. With `bytes` 0 nothing is made: such a file is left as it is
  // and only Discarded() is true.
  Journal(std::string path, uint64_t id, size_t bytes);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Each whole record numbered after `after`, in order. Throws DbError when the first of them
  // is not numbered `after` + 1 (the journal does not follow this database).
  void ForEachAfter(uint64_t after, const std::function<void(uint64_t number, std::string_view statements)>& fn) const;
  // Writes one record after the last, in the other half when this one is full and every record
  // of the other half is numbered up to `durable` (durable in the database); false when it
  // does not fit then, or the write failed.
  bool Append(uint64_t number, std::string_view statements, uint64_t durable);
  // fdatasync: every record appended before it is on the disk.
  bool Flush();
  // The next record goes first. Only once everything in the journal is durable in the database.
  void Restart();
  // The newest record of the half that the writer goes to next (0: none).
  uint64_t LastOfOtherHalf() const { return last_[1 - half_]; }
  size_t Used() const { return end_ - HalfStart(half_); }
  size_t Capacity() const { return halfBytes_; }
  bool Discarded() const { return discarded_; }
  const std::string& Path() const { return path_; }

  static std::string PathFor(const std::string& databasePath) { return databasePath + "-redo"; }

 private:
  void Create(size_t bytes);
  void Measure();  // halves of the file as it is
  size_t HalfStart(int half) const { return kHeaderBytes + static_cast<size_t>(half) * halfBytes_; }

  std::string path_;
  uint64_t id_;
  int fd_ = -1;
  size_t size_ = 0, halfBytes_ = 0, end_ = kHeaderBytes;
  int half_ = 0;
  uint64_t last_[2] = {0, 0};  // the newest record of each half, this round
  bool discarded_ = false;
  std::string buffer_;  // the record being written
};

// CRC-32C (Castagnoli), by the processor's instruction where it has one.
uint32_t Crc32c(const void* data, size_t n, uint32_t crc = 0);

// The journal_state table of a file, made when missing (with a fresh id and nothing applied).
struct JournalState {
  uint64_t id = 0;
  uint64_t applied = 0;  // the last record the database holds
};
JournalState ReadJournalState(Db& db);
void WriteJournalState(Db& db, uint64_t applied);

// Runs every record of `journal` after what the database holds, in one transaction that also
// records the last one, and commits; the number of the last record the database now holds.
uint64_t ApplyJournal(Db& db, const Journal& journal);

// For a process that opens a file beside the server (an operator's tool): when the file's
// journal is not held by a live store, the records it holds that the database does not are
// applied first, so the tool sees and changes what the server acknowledged. False when a live
// store holds it (that store applies them itself).
bool ApplyJournalIfUnheld(const std::string& databasePath);

}  // namespace hilo::server
