/*
 * Wraps SQLite's default VFS so that consecutive writes to a WAL collect in memory and reach the
 * base file together. Open places the base file's struct right behind the wrapper and gives a WAL
 * its buffer; other files write straight through. Write appends to that buffer, and Hand empties
 * it before a flush, read, size query or truncation goes on to the base file. Sync then leaves out
 * the flush of a WAL while a SkipCommitFlush lives on the calling thread. GatheringWalVfs
 * registers the table of functions and has to run before a connection asks for the VFS by name.
 */
#include "server/sqlite_wal_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace hilo::server {
namespace {

// A count rather than a flag, so nested SkipCommitFlush objects keep the skip until the outermost
// one ends. Per thread, so a flush requested on another thread still runs.
thread_local int skipFlush = 0;
sqlite3_vfs* base = nullptr;
sqlite3_vfs gathering;

// A file of the base VFS, followed (for a WAL) by the writes not yet handed to it.
struct File {
  sqlite3_file header;  // first: SQLite sees a File as an sqlite3_file
  sqlite3_file* real;   // the base VFS's file, allocated after this struct
  bool wal;
  sqlite3_int64 start;  // where the gathered bytes go
  // Null for a file that is not a WAL, which Hand takes as nothing to do. Owned by the File and
  // freed in Close.
  std::vector<char>* pending;
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// The base VFS writes at most 128 KiB less one byte per call (it masks the length), so the
// gathered bytes go out in parts of 64 KiB.
constexpr size_t kPart = 64 << 10;

// Writes the gathered bytes out in order and stops at the first part that fails: 150 KiB go out as
// 64, 64 and 22 KiB, each at start plus what went before. The buffer is emptied even after a
// failure, so the error is reported once, by the call that led to the hand-over.
int Hand(File* f) {
  if (!f->pending || f->pending->empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (size_t at = 0; at < f->pending->size() && rc == SQLITE_OK; at += kPart) {
    const size_t n = std::min(kPart, f->pending->size() - at);
    rc = f->real->pMethods->xWrite(f->real, f->pending->data() + at, static_cast<int>(n),
                                   f->start + static_cast<sqlite3_int64>(at));
  }
  f->pending->clear();
  return rc;
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  int rc = Hand(f);
  // The base file is closed even when the hand-over failed, or it would stay open for good; of two
  // errors the earlier one is returned.
  const int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  delete f->pending;
  f->pending = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}
int Read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  // The base file does not hold the gathered bytes yet, so a read without this could miss frames
  // already written.
  if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, buf, amount, offset);
}
int Write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (!f->wal) return f->real->pMethods->xWrite(f->real, buf, amount, offset);
  auto& pending = *f->pending;
  // Only a write that continues the buffer may join it. A 24-byte frame header at offset 32 moves
  // the end to 56, where its page begins, so both stay together; a write anywhere else first sends
  // the old run out.
  if (!pending.empty() && offset != f->start + static_cast<sqlite3_int64>(pending.size()))
    if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  if (pending.empty()) f->start = offset;
  const char* bytes = static_cast<const char*>(buf);
  pending.insert(pending.end(), bytes, bytes + amount);
  // A commit far larger than usual goes out in parts rather than held in memory.
  if (pending.size() >= (4u << 20)) return Hand(f);
  return SQLITE_OK;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Of(file);
  // Bytes handed over after the cut could make the file grow again.
  if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}
int Sync(sqlite3_file* file, int flags) {
  File* f = Of(file);
  if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  // Checked after Hand, because the bytes must reach the base file even when the flush is skipped:
  // a later flush covers only what was written. Files other than a WAL are flushed here even
  // inside a skip.
  if (f->wal && skipFlush > 0) return SQLITE_OK;
  return f->real->pMethods->xSync(f->real, flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = Of(file);
  // The base file knows only what it was given, so its size could fall short by the gathered
  // bytes.
  if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}
// The base VFS reads its own struct behind the pointer it gets, so each forwarded call must pass
// the real file, not the wrapper.
int Lock(sqlite3_file* file, int level) { return Of(file)->real->pMethods->xLock(Of(file)->real, level); }
int Unlock(sqlite3_file* file, int level) { return Of(file)->real->pMethods->xUnlock(Of(file)->real, level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Of(file)->real->pMethods->xCheckReservedLock(Of(file)->real, out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  File* f = Of(file);
  if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}
int SectorSize(sqlite3_file* file) { return Of(file)->real->pMethods->xSectorSize(Of(file)->real); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Of(file)->real->pMethods->xDeviceCharacteristics(Of(file)->real);
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Of(file)->real->pMethods->xShmMap(Of(file)->real, page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  if (int rc = Hand(Of(file)); rc != SQLITE_OK) return rc;
  return Of(file)->real->pMethods->xShmLock(Of(file)->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Of(file)->real->pMethods->xShmBarrier(Of(file)->real); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return Of(file)->real->pMethods->xShmUnmap(Of(file)->real, deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  File* f = Of(file);
  if (int rc = Hand(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  return Of(file)->real->pMethods->xUnfetch(Of(file)->real, offset, p);
}

// The leading 3 is the interface version, which tells SQLite that the entries through Fetch and
// Unfetch are present.
const sqlite3_io_methods kMethods = {
    3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = Of(file);
  // SQLite allocates szOsFile bytes for each file. GatheringWalVfs sets that to this struct plus
  // the base's own size, which leaves room for the base's part here.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  f->start = 0;
  f->pending = nullptr;
  const int rc = base->xOpen(base, name, f->real, flags, outFlags);
  // On failure SQLite calls no method of this file, but xClose when pMethods is set.
  if (rc != SQLITE_OK) {
    f->header.pMethods = nullptr;
    return rc;
  }
  if (f->wal) f->pending = new (std::nothrow) std::vector<char>();
  if (f->wal && !f->pending) {
    // The base file is already open at this point, and SQLite will not call Close once pMethods is
    // null, so it has to be closed here.
    f->real->pMethods->xClose(f->real);
    f->header.pMethods = nullptr;
    return SQLITE_NOMEM;
  }
  if (f->pending) f->pending->reserve(256 << 10);
  f->header.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return base->xDelete(base, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return base->xAccess(base, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return base->xFullPathname(base, name, n, out); }
void* DlOpen(sqlite3_vfs*, const char* name) { return base->xDlOpen(base, name); }
void DlError(sqlite3_vfs*, int n, char* out) { base->xDlError(base, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return base->xDlSym(base, h, sym); }
void DlClose(sqlite3_vfs*, void* h) { base->xDlClose(base, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return base->xRandomness(base, n, out); }
int Sleep(sqlite3_vfs*, int us) { return base->xSleep(base, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return base->xCurrentTime(base, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return base->xGetLastError ? base->xGetLastError(base, n, out) : 0; }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return base->xCurrentTimeInt64(base, out); }

}  // namespace

// SQLite keeps the pointer it is given at registration, so the VFS struct is a static that
// outlives every connection. The zero passed there leaves the default VFS as it was.
const char* GatheringWalVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    base = sqlite3_vfs_find(nullptr);
    gathering = sqlite3_vfs{};
    gathering.iVersion = 2;
    gathering.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    gathering.mxPathname = base->mxPathname;
    gathering.zName = "hilo-gathering-wal";
    gathering.xOpen = Open;
    gathering.xDelete = Delete;
    gathering.xAccess = Access;
    gathering.xFullPathname = FullPathname;
    gathering.xDlOpen = DlOpen;
    gathering.xDlError = DlError;
    gathering.xDlSym = DlSym;
    gathering.xDlClose = DlClose;
    gathering.xRandomness = Randomness;
    gathering.xSleep = Sleep;
    gathering.xCurrentTime = CurrentTime;
    gathering.xGetLastError = GetLastError;
    gathering.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&gathering, 0);
  });
  return gathering.zName;
}

SkipCommitFlush::SkipCommitFlush() { ++skipFlush; }
SkipCommitFlush::~SkipCommitFlush() { --skipFlush; }

}  // namespace hilo::server
