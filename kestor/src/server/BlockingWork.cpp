#include "server/BlockingWork.h"

#include "server/FairWorkQueue.h"

namespace ostrel::api {

namespace {

constexpr std::size_t kMaxQueued = 256;

// One caller only: its tasks are served in the order they came, bounded by the queue alone.
const std::string kInOrder;

FairWorkQueue& pool(BlockingLane lane) {
    // A request queued behind device browses, slow packs or saves is answered busy before the
    // web server drops it. A browse waits its device's time-out, a log read or git walk as long
    // as the disk takes: one caller holds at most half of the general workers.
    static FairWorkQueue general({.workers = 4,
                                  .perCaller = 64,
                                  .total = kMaxQueued,
                                  .runningPerCaller = 2,
                                  .maxWait = kMaxProjectWait});
    static FairWorkQueue mapPacks(
        {.workers = 2, .perCaller = kMaxQueued + 2, .total = kMaxQueued, .maxWait = kMaxProjectWait});
    // Saves wait on the one config write lock anyway; the others answer reads (backups, exports) meanwhile.
    static FairWorkQueue configuration(
        {.workers = 4, .perCaller = kMaxQueued + 4, .total = kMaxQueued, .maxWait = kMaxProjectWait});
    if (lane == BlockingLane::Configuration) return configuration;
    return lane == BlockingLane::MapPacks ? mapPacks : general;
}

// Saves wait on the one config write lock anyway; the second writer parses
// the next body while the first holds it.
FairWorkQueue& projectQueue(ProjectLane lane) {
    static FairWorkQueue reads({.workers = 4, .perCaller = 64, .total = kMaxQueued, .maxWait = kMaxProjectWait});
    static FairWorkQueue writes({.workers = 2, .perCaller = 16, .total = kMaxQueued, .maxWait = kMaxProjectWait});
    static FairWorkQueue queries({.workers = 4,
                                  .perCaller = 64,
                                  .total = kMaxQueued,
                                  .runningPerCaller = 2,
                                  .maxWait = kMaxProjectWait});
    // Short reads of the shared document and a file stat each; a browser asks for a page's
    // images a few at a time, but many kiosks may share one address.
    static FairWorkQueue assets({.workers = 2,
                                 .perCaller = kMaxQueued,
                                 .total = 2 * kMaxQueued,
                                 .maxWait = kMaxProjectWait});
    static FairWorkQueue audited({.workers = 4,
                                  .perCaller = 64,
                                  .total = kMaxQueued,
                                  .runningPerCaller = 2,
                                  .maxWait = kMaxProjectWait});
    // Many users behind one address (a control room, a proxy) may sign in at a shift change.
    static FairWorkQueue signIns({.workers = 4,
                                  .perCaller = 64,
                                  .total = kMaxQueued,
                                  .runningPerCaller = 2,
                                  .maxWait = kMaxProjectWait});
    if (lane == ProjectLane::SignIns) return signIns;
    if (lane == ProjectLane::Audited) return audited;
    if (lane == ProjectLane::Assets) return assets;
    if (lane == ProjectLane::Queries) return queries;
    return lane == ProjectLane::Writes ? writes : reads;
}

}  // namespace

bool runBlocking(std::function<void()> task, BlockingLane lane, std::function<void()> busy,
                 const std::string& caller) {
    const std::string& turn = lane == BlockingLane::General ? caller : kInOrder;
    return pool(lane).post(turn, std::move(task), std::move(busy)) == FairWorkQueue::Admission::Queued;
}

std::string userCaller(const std::string& username) { return "user:" + username; }

bool runInTurn(ProjectLane lane, const std::string& caller, std::function<void()> task,
               std::function<void()> expired) {
    return projectQueue(lane).post(caller, std::move(task), std::move(expired)) == FairWorkQueue::Admission::Queued;
}

void stopBlockingWork() {
    pool(BlockingLane::General).stop();
    pool(BlockingLane::MapPacks).stop();
    pool(BlockingLane::Configuration).stop();
    projectQueue(ProjectLane::Reads).stop();
    projectQueue(ProjectLane::Writes).stop();
    projectQueue(ProjectLane::Queries).stop();
    projectQueue(ProjectLane::Assets).stop();
    projectQueue(ProjectLane::Audited).stop();
    projectQueue(ProjectLane::SignIns).stop();
}

}  // namespace ostrel::api
