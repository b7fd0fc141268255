#pragma once
// A VFS over SQLite's own that gathers the writes of one commit to a WAL into a single write.
// SQLite writes a WAL frame as two writes (its header, then the page), so a commit of 80 pages
// was 160 system calls on the writer's thread; gathered, it is one. The writes are handed to the
// file at the commit's flush, before SQLite publishes the frames to readers, and before anything
// else touches the file (a read, its size, a truncate, a lock of the shared memory).
//
// The frames reach readers only after SQLite's flush of the commit, so a connection of this VFS
// must run with synchronous=FULL. A thread that commits with SkipCommitFlush set has the flush itself skipped (only the writes
// are handed over): the store flushes the WAL on a thread of its own before anyone is answered.
namespace hilo::server {

// The VFS's name; registered on the first call, never the default.
const char* GatheringWalVfs();

// While alive on a thread, a WAL flush that SQLite asks for on that thread only writes.
struct SkipCommitFlush {
  SkipCommitFlush();
  ~SkipCommitFlush();
  SkipCommitFlush(const SkipCommitFlush&) = delete;
  SkipCommitFlush& operator=(const SkipCommitFlush&) = delete;
};

}  // namespace hilo::server
