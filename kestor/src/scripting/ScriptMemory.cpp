/*
 * Puts counting hooks around the interpreter's raw and arena allocators. Each allocating hook asks
 * overCeiling first, forwards to the saved original allocator, then books the result through
 * account. That updates the process-wide total and, when a RunMemoryScope is active on the thread,
 * the run's own count. The originals must be saved before the hooks go in, because the hooks
 * forward to them from the first call on.
 */
#include "scripting/ScriptMemory.h"

#include <Python.h>

#include <malloc.h>

#include <atomic>
#include <limits>

namespace ostrel::scripting {

namespace {

// Python's small objects live in arenas, which come from the arena allocator;
// everything larger comes from the raw domain, which both other domains fall
// back on. The raw domain is the C library's malloc, so a block's size is known
// again when it is freed.
PyMemAllocatorEx g_rawOriginal{};
PyObjectArenaAllocator g_arenaOriginal{};
std::atomic<std::int64_t> g_interpreterBytes{0};
thread_local RunMemory* t_runMemory = nullptr;

// The size the C library really set aside, not the size asked for, so that freeing a block
// subtracts the same figure that allocating it added.
std::int64_t usableBytes(void* block) { return block ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0; }

// Whether the calling run may grow by `growth` bytes in a block of `blockSize`.
bool overCeiling(std::size_t blockSize, std::size_t growth) {
    RunMemory* run = t_runMemory;
    // Threads without a run are counted but not refused; shrinking or equal-size requests pass
    // too.
    if (!run || growth == 0) return false;
    // Capped at half the signed range, so the cast cannot turn negative and the sums below cannot
    // overflow.
    const auto grow = static_cast<std::int64_t>(std::min<std::size_t>(growth, std::numeric_limits<std::int64_t>::max() / 2));
    if (blockSize > kScriptMaxAllocationBytes || run->bytes + grow > kScriptRunMemoryBytes ||
        g_interpreterBytes.load(std::memory_order_relaxed) + grow > kScriptEngineMemoryBytes) {
        run->refused = true;
        return true;
    }
    return false;
}

void account(std::int64_t delta) {
    g_interpreterBytes.fetch_add(delta, std::memory_order_relaxed);
    if (RunMemory* run = t_runMemory) run->bytes += delta;
}

void* rawMalloc(void*, std::size_t size) {
    if (overCeiling(size, size)) return nullptr;
    void* block = g_rawOriginal.malloc(g_rawOriginal.ctx, size);
    account(usableBytes(block));
    return block;
}

void* rawCalloc(void*, std::size_t count, std::size_t size) {
    // Without this test count * size could wrap to a small number and pass the ceiling.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    if (overCeiling(count * size, count * size)) return nullptr;
    void* block = g_rawOriginal.calloc(g_rawOriginal.ctx, count, size);
    account(usableBytes(block));
    return block;
}

void* rawRealloc(void*, void* block, std::size_t size) {
    // Must be read before the realloc, which may free the old block.
    const std::int64_t before = usableBytes(block);
    // A block of 1000 usable bytes resized to 1500 grows by 500; resized to 600 it grows by 0.
    const std::size_t growth = static_cast<std::int64_t>(size) > before ? size - static_cast<std::size_t>(before) : 0;
    if (overCeiling(size, growth)) return nullptr;
    void* moved = g_rawOriginal.realloc(g_rawOriginal.ctx, block, size);
    // A failed realloc leaves the old block in place, so its booking stands.
    if (moved) account(usableBytes(moved) - before);
    return moved;
}

void rawFree(void*, void* block) {
    account(-usableBytes(block));
    g_rawOriginal.free(g_rawOriginal.ctx, block);
}

void* arenaAlloc(void*, std::size_t size) {
    if (overCeiling(size, size)) return nullptr;
    void* arena = g_arenaOriginal.alloc(g_arenaOriginal.ctx, size);
    if (arena) account(static_cast<std::int64_t>(size));
    return arena;
}

void arenaFree(void*, void* arena, std::size_t size) {
    if (arena) account(-static_cast<std::int64_t>(size));
    g_arenaOriginal.free(g_arenaOriginal.ctx, arena, size);
}

}  // namespace

void installScriptMemoryHooks() {
    static bool installed = false;
    // A second pass would save the hooks as their own originals, and they would call themselves
    // without end.
    if (installed) return;
    installed = true;
    PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &g_rawOriginal);
    PyMemAllocatorEx raw{nullptr, rawMalloc, rawCalloc, rawRealloc, rawFree};
    PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
    PyObject_GetArenaAllocator(&g_arenaOriginal);
    PyObjectArenaAllocator arena{nullptr, arenaAlloc, arenaFree};
    PyObject_SetArenaAllocator(&arena);
}

std::int64_t scriptEngineMemoryBytes() { return g_interpreterBytes.load(std::memory_order_relaxed); }

RunMemoryScope::RunMemoryScope(RunMemory& memory) : previous_(t_runMemory), installed_(t_runMemory == nullptr) {
    if (installed_) t_runMemory = &memory;
}

RunMemoryScope::~RunMemoryScope() {
    if (installed_) t_runMemory = previous_;
}

}  // namespace ostrel::scripting
