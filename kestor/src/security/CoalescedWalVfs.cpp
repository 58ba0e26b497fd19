#include "security/CoalescedWalVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>

namespace ostrel::security {

namespace {

// Gathered bytes beyond this go to the kernel at once.
constexpr std::size_t kMaxGathered = 256 * 1024;
// The unix VFS below writes at most 128 KiB - 1 bytes per call: a longer
// write fails as a full disk.
constexpr std::size_t kMaxWriteBelow = 64 * 1024;

sqlite3_vfs* gBelow = nullptr;
sqlite3_vfs gCoalescedVfs;

struct GatheringFile {
    sqlite3_file base;  // first: SQLite sees this
    sqlite3_file* below = nullptr;
    std::string gathered;
    sqlite3_int64 gatheredAt = 0;
};

// The file of the VFS below lives after ours in the same allocation.
constexpr std::size_t kBelowOffset = (sizeof(GatheringFile) + 7) / 8 * 8;

GatheringFile& gatheringOf(sqlite3_file* file) { return *reinterpret_cast<GatheringFile*>(file); }
sqlite3_file* belowOf(sqlite3_file* file) { return gatheringOf(file).below; }

int writeBelow(sqlite3_file* below, const char* data, std::size_t amount, sqlite3_int64 offset) {
    for (std::size_t done = 0; done < amount;) {
        const std::size_t n = std::min(amount - done, kMaxWriteBelow);
        const int rc = below->pMethods->xWrite(below, data + done, static_cast<int>(n),
                                               offset + static_cast<sqlite3_int64>(done));
        if (rc != SQLITE_OK) return rc;
        done += n;
    }
    return SQLITE_OK;
}

int flushGathered(GatheringFile& g) {
    if (g.gathered.empty()) return SQLITE_OK;
    const int rc = writeBelow(g.below, g.gathered.data(), g.gathered.size(), g.gatheredAt);
    g.gathered.clear();
    return rc;
}

int flushOf(sqlite3_file* file) { return flushGathered(gatheringOf(file)); }

int gClose(sqlite3_file* file) {
    GatheringFile& g = gatheringOf(file);
    const int flushed = flushGathered(g);
    const int closed = g.below->pMethods ? g.below->pMethods->xClose(g.below) : SQLITE_OK;
    g.~GatheringFile();
    file->pMethods = nullptr;
    return flushed != SQLITE_OK ? flushed : closed;
}

int gRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    if (const int rc = flushOf(file); rc != SQLITE_OK) return rc;
    return belowOf(file)->pMethods->xRead(belowOf(file), out, amount, offset);
}

int gWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringFile& g = gatheringOf(file);
    const auto n = static_cast<std::size_t>(amount);
    const char* bytes = static_cast<const char*>(data);
    try {
        if (!g.gathered.empty() && offset == g.gatheredAt + static_cast<sqlite3_int64>(g.gathered.size()) &&
            g.gathered.size() + n <= kMaxGathered) {
            g.gathered.append(bytes, n);
            return SQLITE_OK;
        }
        if (const int rc = flushGathered(g); rc != SQLITE_OK) return rc;
        if (n > kMaxGathered) return writeBelow(g.below, bytes, n, offset);
        g.gathered.assign(bytes, n);
        g.gatheredAt = offset;
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        // Nothing kept: the bytes go down as they came.
        if (const int rc = flushGathered(g); rc != SQLITE_OK) return rc;
        return writeBelow(g.below, bytes, n, offset);
    }
}

int gTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (const int rc = flushOf(file); rc != SQLITE_OK) return rc;
    return belowOf(file)->pMethods->xTruncate(belowOf(file), size);
}

int gSync(sqlite3_file* file, int flags) {
    if (const int rc = flushOf(file); rc != SQLITE_OK) return rc;
    return belowOf(file)->pMethods->xSync(belowOf(file), flags);
}

int gFileSize(sqlite3_file* file, sqlite3_int64* size) {
    if (const int rc = flushOf(file); rc != SQLITE_OK) return rc;
    return belowOf(file)->pMethods->xFileSize(belowOf(file), size);
}

int gLock(sqlite3_file* file, int level) { return belowOf(file)->pMethods->xLock(belowOf(file), level); }
int gUnlock(sqlite3_file* file, int level) { return belowOf(file)->pMethods->xUnlock(belowOf(file), level); }
int gCheckReservedLock(sqlite3_file* file, int* out) {
    return belowOf(file)->pMethods->xCheckReservedLock(belowOf(file), out);
}

int gFileControl(sqlite3_file* file, int op, void* arg) {
    if (const int rc = flushOf(file); rc != SQLITE_OK) return rc;
    return belowOf(file)->pMethods->xFileControl(belowOf(file), op, arg);
}

int gSectorSize(sqlite3_file* file) { return belowOf(file)->pMethods->xSectorSize(belowOf(file)); }
int gDeviceCharacteristics(sqlite3_file* file) {
    return belowOf(file)->pMethods->xDeviceCharacteristics(belowOf(file));
}

int gShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* below = belowOf(file);
    if (below->pMethods->iVersion < 2 || !below->pMethods->xShmMap) return SQLITE_IOERR_SHMMAP;
    return below->pMethods->xShmMap(below, region, size, extend, out);
}
int gShmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* below = belowOf(file);
    if (below->pMethods->iVersion < 2 || !below->pMethods->xShmLock) return SQLITE_IOERR_SHMLOCK;
    return below->pMethods->xShmLock(below, offset, n, flags);
}
void gShmBarrier(sqlite3_file* file) {
    sqlite3_file* below = belowOf(file);
    if (below->pMethods->iVersion >= 2 && below->pMethods->xShmBarrier) below->pMethods->xShmBarrier(below);
}
int gShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* below = belowOf(file);
    if (below->pMethods->iVersion < 2 || !below->pMethods->xShmUnmap) return SQLITE_OK;
    return below->pMethods->xShmUnmap(below, deleteFlag);
}

int gFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    *out = nullptr;
    if (const int rc = flushOf(file); rc != SQLITE_OK) return rc;
    sqlite3_file* below = belowOf(file);
    if (below->pMethods->iVersion < 3 || !below->pMethods->xFetch) return SQLITE_OK;
    return below->pMethods->xFetch(below, offset, amount, out);
}
int gUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* below = belowOf(file);
    if (below->pMethods->iVersion < 3 || !below->pMethods->xUnfetch) return SQLITE_OK;
    return below->pMethods->xUnfetch(below, offset, page);
}

const sqlite3_io_methods kGatheringMethods = {
    3,          gClose,   gRead,        gWrite,     gTruncate,    gSync,      gFileSize,
    gLock,      gUnlock,  gCheckReservedLock,      gFileControl, gSectorSize, gDeviceCharacteristics,
    gShmMap,    gShmLock, gShmBarrier,  gShmUnmap,  gFetch,       gUnfetch,
};

int coalescedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // Only the WAL is written frame by frame; every other file is the VFS below's own.
    if (!(flags & SQLITE_OPEN_WAL)) return gBelow->xOpen(gBelow, name, file, flags, outFlags);
    auto* g = new (file) GatheringFile{};
    g->base.pMethods = nullptr;
    g->below = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kBelowOffset);
    g->below->pMethods = nullptr;
    const int rc = gBelow->xOpen(gBelow, name, g->below, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (g->below->pMethods) g->below->pMethods->xClose(g->below);
        g->~GatheringFile();
        file->pMethods = nullptr;
        return rc;
    }
    try {
        g->gathered.reserve(64 * 1024);
    } catch (const std::bad_alloc&) {
    }
    g->base.pMethods = &kGatheringMethods;
    return SQLITE_OK;
}

}  // namespace

const char* coalescedWalVfsName() {
    static const char* const name = []() -> const char* {
        if (sqlite3_initialize() != SQLITE_OK) return nullptr;
        gBelow = sqlite3_vfs_find(nullptr);
        if (!gBelow) return nullptr;
        gCoalescedVfs = *gBelow;
        gCoalescedVfs.pNext = nullptr;
        gCoalescedVfs.zName = "ostrel-coalesced-wal";
        gCoalescedVfs.szOsFile = static_cast<int>(kBelowOffset) + gBelow->szOsFile;
        gCoalescedVfs.xOpen = coalescedOpen;
        if (sqlite3_vfs_register(&gCoalescedVfs, 0) != SQLITE_OK) return nullptr;
        return gCoalescedVfs.zName;
    }();
    return name;
}

}  // namespace ostrel::security
