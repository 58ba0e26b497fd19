#include "server/BlockingWork.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "server/FairWorkQueue.h"

namespace ostrel::api {

namespace {

constexpr std::size_t kMaxQueued = 256;

class Pool {
public:
    explicit Pool(std::size_t workers) : workerCount_(workers) {}
    ~Pool() { stop(); }

    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queue_.size() >= kMaxQueued) return false;
            if (workers_.empty())
                for (std::size_t i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { loop(); });
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return true;
    }

    void stop() {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
            workers.swap(workers_);
        }
        wake_.notify_all();
        for (auto& t : workers)
            if (t.joinable()) t.join();
        // A server started again in the same process gets fresh workers.
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            runBackgroundTask(task);
        }
    }

    const std::size_t workerCount_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

Pool& pool(BlockingLane lane) {
    static Pool general(4);
    static Pool mapPacks(2);
    return lane == BlockingLane::MapPacks ? mapPacks : general;
}

// Saves wait on the one config write lock anyway; the second writer parses
// the next body while the first holds it.
FairWorkQueue& projectQueue(ProjectLane lane) {
    static FairWorkQueue reads({.workers = 4, .perCaller = 64, .total = kMaxQueued, .maxWait = kMaxProjectWait});
    static FairWorkQueue writes({.workers = 2, .perCaller = 16, .total = kMaxQueued, .maxWait = kMaxProjectWait});
    return lane == ProjectLane::Writes ? writes : reads;
}

}  // namespace

bool runBlocking(std::function<void()> task, BlockingLane lane) {
    return pool(lane).post(std::move(task));
}

bool runInTurn(ProjectLane lane, const std::string& caller, std::function<void()> task,
               std::function<void()> expired) {
    return projectQueue(lane).post(caller, std::move(task), std::move(expired)) == FairWorkQueue::Admission::Queued;
}

void stopBlockingWork() {
    pool(BlockingLane::General).stop();
    pool(BlockingLane::MapPacks).stop();
    projectQueue(ProjectLane::Reads).stop();
    projectQueue(ProjectLane::Writes).stop();
}

}  // namespace ostrel::api
