#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

class AlarmManager;

// Re-applies the alarm limits after each project save on a thread of its own:
// the saving thread may hold the config write lock, and reading the document
// back waits for the save to finish. Saves that arrive while one is applied
// are folded into one more pass. Each tag whose limits a pass adds or changes
// then has its current value judged once (`evaluateNow`): a value already past
// a new limit may never be written again (a memory tag).
class AlarmConfigReloader {
public:
    using LoadDocument = std::function<nlohmann::json()>;
    using EvaluateNow = std::function<void(const std::string& fullPath)>;

    AlarmConfigReloader(AlarmManager& manager, LoadDocument load, EvaluateNow evaluateNow = {});
    ~AlarmConfigReloader();
    AlarmConfigReloader(const AlarmConfigReloader&) = delete;
    AlarmConfigReloader& operator=(const AlarmConfigReloader&) = delete;

    // Asks for one more pass; never blocks on the document or the manager.
    void notify();
    // Blocks until every pass asked for so far has run; for tests.
    void waitIdle();

private:
    void run();
    void evaluateChanged(const std::vector<std::string>& paths);

    AlarmManager& manager_;
    LoadDocument load_;
    EvaluateNow evaluateNow_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool pending_ = false;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ostrel::core
