#pragma once
// Copies of a SQLite data folder, taken while a server serves from it, and the restore of one
// into a new data folder. Each database file is copied with SQLite's online backup from a
// read-only connection: the copy is what the file had committed at one moment, whole, while the
// server's writers go on (they never wait for it, and it takes no lock of the server's). The
// read snapshots of all files are taken before the first copy starts, so the files of one backup
// are within moments of each other; the player files go before the accounts file, so a restored
// folder never holds balances of a player its accounts do not know (a player it knows without
// balances gets them at the next sign-in). A change is answered only after its commit, so a
// backup holds every change acknowledged before it began.
#include <string>
#include <vector>

namespace hilo::server {

// Copies every database file of `dataDir` into `toDir` (made 0700; it must be new or empty), each
// checked with SQLite's quick_check and flushed before it takes its name. Answers the file names.
// Throws std::runtime_error naming the file when one cannot be read or written.
std::vector<std::string> BackupDataDir(const std::string& dataDir, const std::string& toDir);

// Makes `dataDir` (new or empty) from the backup in `fromDir` the same way, after checking that
// the backup holds every file its accounts file records. A server then starts on `dataDir`.
std::vector<std::string> RestoreDataDir(const std::string& fromDir, const std::string& dataDir);

}  // namespace hilo::server
