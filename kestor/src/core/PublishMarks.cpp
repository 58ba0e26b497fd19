#include "core/PublishMarks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace ostrel::core {
namespace {

struct Threads {
    std::mutex lock;
    std::vector<PublishMarks*> all;
};

// Never destroyed: threads may still leave after the process's statics are gone.
Threads& threads() {
    static Threads* t = new Threads;
    return *t;
}

// Bumped by a publish leaving a callback while a remover waits; removers sleep on it.
std::atomic<std::uint32_t> gLeaves{0};

long membarrier(int command) { return ::syscall(SYS_membarrier, command, 0u, 0); }

bool systemBarrier() {
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

struct Owner {
    PublishMarks* marks = nullptr;
    ~Owner();
};
thread_local Owner tOwner;

}  // namespace

constinit thread_local PublishMarks* PublishMarks::tMarks = nullptr;
std::atomic<bool> PublishMarks::gHeavyIsSystem{false};
std::atomic<std::uint32_t> PublishMarks::gWaiters{0};

Owner::~Owner() {
    if (!marks) return;
    {
        Threads& t = threads();
        std::lock_guard l(t.lock);
        std::erase(t.all, marks);
    }
    delete marks;
    // A publish from a later thread-exit destructor makes marks again (kept for the process).
    PublishMarks::forgetHere();
}

void PublishMarks::prepare() {
    static const bool system = [] {
        const bool works = systemBarrier();
        gHeavyIsSystem.store(works, std::memory_order_release);
        return works;
    }();
    (void)system;
}

void PublishMarks::forgetHere() noexcept { tMarks = nullptr; }

PublishMarks& PublishMarks::make() {
    prepare();
    auto* marks = new PublishMarks;
    {
        Threads& t = threads();
        std::lock_guard l(t.lock);
        t.all.push_back(marks);
    }
    tOwner.marks = marks;
    tMarks = marks;
    return *marks;
}

void PublishMarks::heavyBarrier() {
    // Whoever sees the system barrier in use takes it: a publish relying on it only ever saw it so.
    if (!gHeavyIsSystem.load(std::memory_order_acquire)) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return;
    }
    // Publishers fence only for the compiler now, so a fence here would not pair with theirs: once
    // registered, the call fails only for want of kernel memory, and is tried again until it works.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            spdlog::critical("[EventBus] The process-wide memory barrier keeps failing ({}); stopping.",
                             std::strerror(errno));
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PublishMarks::marked(const void* p, bool includingThisOne) {
    const PublishMarks* own = tMarks;
    Threads& t = threads();
    std::lock_guard l(t.lock);
    for (const PublishMarks* marks : t.all) {
        if (marks == own && !includingThisOne) continue;
        for (const Level& level : marks->levels)
            if (level.list.load(std::memory_order_acquire) == p || level.callback.load(std::memory_order_acquire) == p)
                return true;
    }
    return false;
}

bool PublishMarks::inside(const void* p) {
    Threads& t = threads();
    std::lock_guard l(t.lock);
    for (const PublishMarks* marks : t.all)
        if (marks->section.load(std::memory_order_acquire) == p) return true;
    return false;
}

void PublishMarks::waitForCallsElsewhere(const void* p) {
    gWaiters.fetch_add(1, std::memory_order_seq_cst);
    struct Done {
        ~Done() { gWaiters.fetch_sub(1, std::memory_order_relaxed); }
    } done;
    for (;;) {
        const std::uint32_t seen = gLeaves.load(std::memory_order_acquire);
        heavyBarrier();
        if (!marked(p, false)) return;
        // A wake-up is not relied on alone: the marks are read again at least every 20 ms.
        timespec timeout{0, 20'000'000};
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&gLeaves), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr,
                  0);
    }
}

void PublishMarks::wakeWaiters() noexcept {
    gLeaves.fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&gLeaves), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

}  // namespace ostrel::core
