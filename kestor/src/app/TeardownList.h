#pragma once

#include <functional>
#include <vector>

namespace ostrel::app {

// A callback that undoes what a start-up phase started. Each step checks that
// its component exists before it touches it.
using TeardownStep = std::function<void()>;

// The bootstrap's one list of teardown steps, run newest first. A step that
// throws is logged and the steps before it still run.
class TeardownList {
public:
    void add(TeardownStep step) { steps_.push_back(std::move(step)); }
    bool empty() const { return steps_.empty(); }
    std::size_t size() const { return steps_.size(); }

    // Runs and empties the list; nothing escapes.
    void runAll() noexcept;

private:
    std::vector<TeardownStep> steps_;
};

}  // namespace ostrel::app
