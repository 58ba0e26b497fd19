/*
 * Tests an event bus that hands tag changes to subscribers by path and to global ones, mostly for
 * what must hold while several threads use it. The recurring rule is that unsubscribe returns only
 * when no other thread is still inside the removed callback, so what the callback captured may
 * then go away. Several tests hold a callback open with atomic flags, remove it from another
 * thread, and check a flag set at the callback's end. The last test runs the others again in a
 * child process whose membarrier calls fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <format>
#include <future>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/LogCapture.h"
#include "TagValuePrinter.h"
#include "core/EventBus.h"
#include "core/PublishMarks.h"

using namespace ostrel::core;

namespace {
// Callers write eventFor(...).event() inside the publish call: the temporary lives to the end of
// that full expression, so it outlasts the whole delivery.
TagChange eventFor(const std::string& fullPath) {
    TagChange ev{};
    ev.fullPath = fullPath;
    ev.quality = TagQuality::Good;
    return ev;
}
}  // namespace

TEST(EventBus, RoutingOrderAndIds) {
    EventBus bus;
    std::vector<std::string> calls;
    EXPECT_EQ(bus.subscribeAll([&](auto&) { calls.push_back("global"); }), 1u);
    EXPECT_EQ(bus.subscribe("[default]Tank1/Level", [&](auto&) { calls.push_back("A"); }), 2u);
    bus.subscribe("[DEFAULT]Tank1/Level", [&](auto&) { calls.push_back("B"); });
    bus.subscribe("[DEFAULT]tank1/level", [&](auto&) { calls.push_back("wrong case"); });
    bus.subscribe("Tank1/Level", [&](auto&) { calls.push_back("no prefix"); });
    bus.publish(eventFor("[DEFAULT]Tank1/Level").event());
    // Path subscribers run before the global one although it was added first. Only the provider
    // part ignores case, and a path without a provider is not given a default one.
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "global"}));
    calls.clear();
    bus.publish(eventFor("[Default]Tank1/Level").event());
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "global"}));
}

TEST(EventBus, UnsubscribeCountsAndDropsEmptyKeys) {
    LogCapture logs;
    EventBus bus;
    auto a = bus.subscribe("[X]p", [](auto&) {});
    auto b = bus.subscribe("[X]p", [](auto&) {});
    bus.subscribe("[X]p", [](auto&) {});
    bus.subscribeAll([](auto&) {});
    EXPECT_EQ(bus.subscriberCount(), 4u);
    bus.unsubscribe(a);
    EXPECT_EQ(bus.subscriberCount(), 3u);
    bus.unsubscribe(a);
    EXPECT_TRUE(logs.has(std::format("debug [EventBus] Subscription ID {} removed.", a)));
    EXPECT_TRUE(logs.has(std::format("warning [EventBus] Attempted to unsubscribe non-existent ID: {}", a)));

    // Many client-chosen paths leave nothing behind once unsubscribed.
    std::vector<SubscriptionId> ids;
    for (int i = 0; i < 1000; ++i) ids.push_back(bus.subscribe("[X]client/" + std::to_string(i), [](auto&) {}));
    for (auto id : ids) bus.unsubscribe(id);
    EXPECT_EQ(bus.pathKeyCount(), 1u);
    bus.unsubscribe(b);
    EXPECT_EQ(bus.pathKeyCount(), 1u);
    EXPECT_EQ(bus.subscriberCount(), 2u);
}

TEST(EventBus, ThrowingSubscribersDoNotStopOthers) {
    LogCapture logs;
    EventBus bus;
    int reached = 0;
    bus.subscribe("[X]p", [](auto&) { throw std::runtime_error("boom"); });
    bus.subscribe("[X]p", [](auto&) { throw 42; });
    bus.subscribeAll([&](auto&) { ++reached; });
    EXPECT_NO_THROW(bus.publish(eventFor("[X]p").event()));
    EXPECT_EQ(reached, 1);
    EXPECT_TRUE(logs.has("error [EventBus] Callback exception during publish for [X]p: boom"));
    EXPECT_TRUE(logs.has("error [EventBus] Callback exception during publish for [X]p: unknown exception"));
}

TEST(EventBus, CallbackMayUnsubscribeItself) {
    EventBus bus;
    int calls = 0;
    SubscriptionId self = 0;
    self = bus.subscribe("[X]p", [&](auto&) {
        ++calls;
        // Called from inside its own callback, unsubscribe must not wait for that call to end, or
        // it would wait for itself forever.
        bus.unsubscribe(self);
    });
    bus.publish(eventFor("[X]p").event());
    bus.publish(eventFor("[X]p").event());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bus.subscriberCount(), 0u);
}

TEST(EventBus, ConcurrentPublishAndSubscribe) {
    EventBus bus;
    std::atomic<long> delivered{0};
    bus.subscribeAll([&](auto&) { ++delivered; });
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) bus.publish(eventFor("[X]p" + std::to_string(i % 7)).event());
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) bus.unsubscribe(bus.subscribe("[X]p" + std::to_string(i % 7), [](auto&) {}));
    });
    // Destroying the jthreads joins them, so the counts are final: 3 threads × 2000 publishes is
    // 6000 for the global subscriber, which was there before they started.
    threads.clear();
    EXPECT_EQ(delivered, 6000);
    EXPECT_EQ(bus.subscriberCount(), 1u);
}

// The owner of a callback may go away as soon as unsubscribe returns.
TEST(EventBus, UnsubscribeWaitsForACallbackRunningElsewhere) {
    for (bool global : {false, true}) {
        SCOPED_TRACE(global ? "global" : "by path");
        EventBus bus;
        std::atomic<bool> inside{false}, finished{false};
        auto callback = [&](const TagChangeEvent&) {
            inside = true;
            // Long enough for the main thread to reach unsubscribe while this call is still
            // running; an unsubscribe that did not wait would return with finished still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        };
        const auto id = global ? bus.subscribeAll(callback) : bus.subscribe("[DEFAULT]T", callback);
        std::thread publisher([&] { bus.publish(eventFor("[DEFAULT]T").event()); });
        while (!inside) std::this_thread::yield();
        bus.unsubscribe(id);
        EXPECT_TRUE(finished.load());
        publisher.join();
        finished = false;
        bus.publish(eventFor("[DEFAULT]T").event());
        EXPECT_FALSE(finished.load());
    }
}

// Paths whose hashes collide (in full, or in the bits the table and filter use)
// still reach only their own subscribers, through adds, removals and resizes.
TEST(EventBus, CollidingHashesRouteByPath) {
    struct Case {
        const char* name;
        EventBus::PathHash hash;
    };
    // Length modulo 4 gives 2, 3 and 0 for paths numbered with one, two and three digits, and 1
    // for "[X]p/none", so 300 paths share three hashes. With one hash for all, only comparing the
    // path itself can tell them apart.
    const Case cases[] = {
        {"one hash", [](std::string_view) noexcept -> std::uint64_t { return 42; }},
        {"four hashes", [](std::string_view k) noexcept -> std::uint64_t { return k.size() % 4 * 0x1001; }},
        {"default", &EventBus::hashPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventBus bus(c.hash);
        constexpr int kPaths = 300;
        std::vector<int> hits(kPaths);
        std::vector<SubscriptionId> ids;
        for (int i = 0; i < kPaths; ++i)
            ids.push_back(bus.subscribe("[X]p/" + std::to_string(i), [&hits, i](auto&) { ++hits[i]; }));
        EXPECT_EQ(bus.pathKeyCount(), static_cast<std::size_t>(kPaths));
        // Drop every third, then the rest of the first half: both ends of probe runs go.
        for (int i = 0; i < kPaths; i += 3) bus.unsubscribe(ids[i]);
        for (int i = 0; i < kPaths / 2; ++i)
            if (i % 3) bus.unsubscribe(ids[i]);
        for (int i = 0; i < kPaths; ++i) bus.publish(eventFor("[X]p/" + std::to_string(i)).event());
        bus.publish(eventFor("[X]p/none").event());
        for (int i = 0; i < kPaths; ++i) {
            // Survivors are the second half without multiples of 3: 150 is gone, 151 and 152 stay,
            // 100 in all.
            const bool kept = i >= kPaths / 2 && i % 3 != 0;
            EXPECT_EQ(hits[i], kept ? 1 : 0) << i;
        }
        for (int i = kPaths / 2; i < kPaths; ++i)
            if (i % 3) bus.unsubscribe(ids[i]);
        EXPECT_EQ(bus.pathKeyCount(), 0u);
        EXPECT_EQ(bus.subscriberCount(), 0u);
        bus.publish(eventFor("[X]p/200").event());
        EXPECT_EQ(hits[200], 1);
    }
}

// Publishers on several threads while others subscribe and unsubscribe paths:
// a subscription that is in place before a publish starts always gets it, and
// none is called after its unsubscribe returned.
TEST(EventBus, SubscribeAndUnsubscribeWhilePublishingFromSeveralThreads) {
    struct Case {
        EventBus::PathHash hash;
        bool global;
    };
    // "[X]churn/5" and "[X]churn/12" have lengths 10 and 11, so the 64 churned paths fall on just
    // two hashes while threads add and remove them.
    const EventBus::PathHash bySize = [](std::string_view k) noexcept -> std::uint64_t { return k.size(); };
    for (const auto& [hash, global] : {Case{&EventBus::hashPath, false}, Case{bySize, false},
                                       Case{&EventBus::hashPath, true}}) {
        SCOPED_TRACE(global ? "global" : "by path");
        EventBus bus(hash);
        std::atomic<long> steady{0};
        bus.subscribe("[X]steady", [&](auto&) { ++steady; });
        std::atomic<bool> stop{false};
        std::vector<std::jthread> publishers;
        for (int t = 0; t < 3; ++t)
            publishers.emplace_back([&, t] {
                for (int i = 0; !stop; ++i) bus.publish(eventFor("[X]churn/" + std::to_string((i + t) % 64)).event());
            });
        std::atomic<int> failures{0};
        std::vector<std::jthread> churners;
        for (int t = 0; t < 2; ++t)
            churners.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    // Thread 0 takes the even numbers and thread 1 the odd ones, so the two do not
                    // share a path, while the publishers run over all 64.
                    const std::string path = "[X]churn/" + std::to_string((i * 2 + t) % 64);
                    // These live for one pass of the loop and the callback refers to them, so they
                    // may be destroyed only because unsubscribe has let other threads' calls end.
                    std::atomic<int> calls{0};
                    std::atomic<bool> gone{false};
                    auto callback = [&](auto&) {
                        if (gone) ++failures;
                        ++calls;
                    };
                    const auto id = global ? bus.subscribeAll(callback) : bus.subscribe(path, callback);
                    bus.publish(eventFor(path).event());
                    if (calls == 0) ++failures;
                    bus.unsubscribe(id);
                    gone = true;
                }
            });
        // The churners are joined first so that publishing goes on for as long as they run. The
        // stop flag must be set before the publishers are joined, as their loops end on nothing
        // else.
        churners.clear();
        stop = true;
        publishers.clear();
        for (int i = 0; i < 100; ++i) bus.publish(eventFor("[X]steady").event());
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(steady, 100);
        EXPECT_EQ(bus.pathKeyCount(), 1u);
        EXPECT_EQ(bus.subscriberCount(), 1u);
    }
}

// Publishes nest (a subscriber writes another tag); past the levels a thread marks, calls are
// counted instead. At every depth unsubscribe waits for a call running on another thread.
TEST(EventBus, UnsubscribeWaitsForACallAtAnyNesting) {
    for (int depth : {1, static_cast<int>(PublishMarks::kLevels) + 4}) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(std::format("depth {}, {}", depth, global ? "global" : "by path"));
            EventBus bus;
            const std::string deepest = "[X]n" + std::to_string(depth);
            // Relays an event one level deeper from within the callback: at depth 3, n1 publishes
            // n2 and n2 publishes n3, all on one thread's stack. The substr(4) drops "[X]n" to
            // leave the number.
            bus.subscribeAll([&](const TagChangeEvent& e) {
                const int at = std::stoi(std::string(e.fullPath.substr(4)));
                if (at < depth) bus.publish(eventFor("[X]n" + std::to_string(at + 1)).event());
            });
            std::atomic<bool> inside{false}, removing{false}, finished{false};
            std::atomic<int> afterRemoval{0};
            auto target = [&](const TagChangeEvent& e) {
                // As a global subscriber the target sees the outer levels too, and must block only
                // in the deepest.
                if (e.fullPath != deepest) return;
                // The first arrival is held. Later ones mean the callback ran after its removal,
                // as the publish below starts once unsubscribe has returned.
                if (inside.exchange(true)) {
                    ++afterRemoval;
                    return;
                }
                inside.notify_all();
                removing.wait(false);
                for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // unsubscribe is waiting meanwhile
                finished = true;
            };
            const auto id = global ? bus.subscribeAll(target) : bus.subscribe(deepest, target);
            std::thread publisher([&] { bus.publish(eventFor("[X]n1").event()); });
            inside.wait(false);
            // Set before unsubscribe, since the held callback waits for it: the other order would
            // leave both waiting on each other.
            removing = true;
            removing.notify_all();
            bus.unsubscribe(id);
            EXPECT_TRUE(finished.load());
            publisher.join();
            bus.publish(eventFor("[X]n1").event());
            EXPECT_EQ(afterRemoval, 0);
        }
    }
}

// Past the marks' levels a callback removing itself, while another thread is in a call of it too,
// waits for that call only: the call's end wakes it though the count stays at its own call.
TEST(EventBus, ACallPastTheMarksRemovesItselfWhileAnotherThreadIsInIt) {
    struct State {
        EventBus bus;
        SubscriptionId target = 0;
        std::atomic<bool> held{false}, removing{false};
        std::promise<void> removed;
    };
    auto state = std::make_shared<State>();
    // The callbacks use a raw pointer because the bus holding them is inside State: a shared_ptr
    // there would keep State alive in a cycle. The two threads hold the shared_ptr instead.
    State* s = state.get();
    // Nests each publish past the marks before the target's path is published.
    s->bus.subscribeAll([s](const TagChangeEvent& e) {
        if (!e.fullPath.starts_with("[X]c")) return;
        const auto at = static_cast<std::size_t>(std::stoi(std::string(e.fullPath.substr(4))));
        // With N levels, c1 to cN take up one each, and "[X]deep" is publish N + 1, the first past
        // them.
        s->bus.publish(eventFor(at < PublishMarks::kLevels ? "[X]c" + std::to_string(at + 1) : "[X]deep").event());
    });
    s->target = s->bus.subscribe("[X]deep", [s](const TagChangeEvent&) {
        // The holder thread gets here first, as the main thread waits for held before starting the
        // remover. The remover's call then goes on to the removal below.
        if (!s->held.exchange(true)) {
            s->held.notify_all();
            s->removing.wait(false);
            for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // the removal is waiting meanwhile
            return;
        }
        s->removing = true;
        s->removing.notify_all();
        s->bus.unsubscribe(s->target);
    });
    std::thread holder([state] { state->bus.publish(eventFor("[X]c1").event()); });
    s->held.wait(false);
    auto done = s->removed.get_future();
    std::thread remover([state] {
        state->bus.publish(eventFor("[X]c1").event());
        state->removed.set_value();
    });
    // A removal that does not wake fails the test after 30 seconds instead of hanging it.
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the removal never woke";
    holder.join();
    // Destroying a joinable std::thread ends the program, so a stuck one has to be detached; its
    // copy of state keeps the bus alive.
    if (!ended) return remover.detach();  // left stuck with the state it holds
    remover.join();
    EXPECT_EQ(s->bus.subscriberCount(), 1u);
}

// Each publishing thread's marks go when it ends, while others read them to replace lists and
// to wait for callbacks.
TEST(EventBus, PublishingThreadsEndWhileOthersSubscribeAndUnsubscribe) {
    EventBus bus;
    std::atomic<int> delivered{0};
    bus.subscribeAll([&](auto&) { ++delivered; });
    std::atomic<bool> stop{false};
    std::jthread churn([&] {
        while (!stop) bus.unsubscribe(bus.subscribeAll([](auto&) {}));
    });
    for (int round = 0; round < 50; ++round) {
        std::vector<std::jthread> shortLived;
        // The vector goes out of scope each round and joins its threads, so 50 × 4 = 200
        // publishing threads begin and end during the churn.
        for (int t = 0; t < 4; ++t) shortLived.emplace_back([&] { bus.publish(eventFor("[X]p").event()); });
    }
    stop = true;
    churn.join();
    EXPECT_EQ(delivered, 200);
    EXPECT_EQ(bus.subscriberCount(), 1u);
}

// A subscriber list replaced while a publish walks it (a callback subscribing or unsubscribing
// others) serves that publish to its end; the next publish reads the new one.
TEST(EventBus, AListReplacedDuringAPublishServesItToTheEnd) {
    EventBus bus;
    std::vector<std::string> calls;
    SubscriptionId last = 0;
    bool replaced = false;
    bus.subscribeAll([&](auto&) {
        calls.push_back("first");
        if (std::exchange(replaced, true)) return;
        bus.unsubscribe(last);
        for (int i = 0; i < 40; ++i) bus.subscribeAll([&calls](auto&) { calls.push_back("added"); });
    });
    bus.subscribeAll([&](auto&) { calls.push_back("second"); });
    last = bus.subscribeAll([&](auto&) { calls.push_back("removed"); });
    bus.publish(eventFor("[X]p").event());
    // The removed subscriber is skipped at once, even by the publish under way, but the 40 added
    // ones wait for the next, which makes 2 + 40 = 42 calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    calls.clear();
    bus.publish(eventFor("[X]p").event());
    EXPECT_EQ(calls.size(), 42u);
    EXPECT_EQ(bus.subscriberCount(), 42u);
}

// Where the system refuses the process-wide barrier, publishers and the store's writes fence
// themselves: the bus's and the store's tests run again in a process whose membarrier calls all fail.
TEST(EventBus, TheTestsPassWhereTheSystemRefusesTheProcessWideBarrier) {
    // Loads the system call number. For membarrier it falls through to the ENOSYS return; other
    // calls jump over that one instruction to ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_membarrier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    char exe[] = "/proc/self/exe";
    // The part after the minus leaves this test out, or each child would start another.
    char only[] = "--gtest_filter=EventBus.*:TagStore.*:-EventBus.TheTestsPassWhereTheSystemRefusesTheProcessWideBarrier";
    char* args[] = {exe, only, nullptr};
    constexpr int kNoFilter = 98;
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // PR_SET_NO_NEW_PRIVS lets a process without privileges install a filter, and the filter
        // stays in force across execv, so the tests start under it.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(kNoFilter);
        // Checks that the filter takes effect before running the tests. Exit code 99 covers both a
        // filter without effect and a failed execv, apart from kNoFilter, which means a skip.
        if (::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0u, 0) == -1 && errno == ENOSYS) ::execv(exe, args);
        ::_exit(99);
    }
    // A pidfd becomes readable when the process ends, which allows a wait with a time limit that
    // waitpid itself lacks.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    pollfd ended{pidfd, POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&ended, 1, 120'000);
    while (ready == -1 && errno == EINTR);
    const bool inTime = ready == 1;
    ::close(pidfd);
    if (!inTime) ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(inTime);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "this system takes no seccomp filter";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
