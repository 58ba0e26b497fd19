#pragma once
// An SQLite file system over the default one whose WAL files gather the
// consecutive writes of a commit and hand them to the kernel in one call when
// the commit syncs (or anything reads, sizes or truncates the file). A commit
// writes each page as a 24-byte frame header and the page: eight system calls
// for a one-row commit otherwise. What reaches the disk, and when it is synced,
// is the same; a write error is reported by the sync that follows it, which
// fails the commit as the write would have. It relies on that sync at each
// commit (synchronous=FULL): without one, frames the commit published to other
// connections would still be in this process.

namespace ostrel::security {

// Registered on first use (not as the default); null when SQLite has no default.
const char* coalescedWalVfsName();

}  // namespace ostrel::security
