#pragma once

#include "core/EventBus.h"
#include "core/IExpressionEngine.h"
#include "core/TagValue.h"
#include "expressions/CompiledExpression.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::core {

class TagManager;
class TagGroupManager;

// Computes expression tags: numeric expressions compiled once with exprtk, text
// expressions interpreted per evaluation; re-evaluated when an input tag changes,
// throttled to the rate of the tag's group.
class ExpressionEngine : public IExpressionEngine {
public:
    using Clock = std::chrono::steady_clock;
    using ClockSource = std::function<Clock::time_point()>;
    using ExpressionCheck = core::ExpressionCheck;

    // One evaluation of an expression at a time: a change that arrives while another thread
    // evaluates it marks it dirty, and that thread evaluates again, so the last evaluation
    // always starts after the last input change.
    struct EvaluationGate {
        std::mutex mutex;
        bool running = false;
        bool dirty = false;
        std::thread::id runner;
    };

    struct ExpressionDefinition {
        std::string tagPath;
        std::string expression;
        std::vector<std::string> inputs;
        std::vector<SubscriptionId> subscriptions;
        bool timeDependent = false;
        bool isString = false;
        std::shared_ptr<CompiledExpression> compiled;
        std::shared_ptr<EvaluationGate> gate = std::make_shared<EvaluationGate>();
    };

    struct TrailingState {
        Clock::time_point dueAt{};
        bool pending = false;
        bool periodic = false;
        Clock::time_point lastEvaluatedAt{};
    };

    struct InputValues {
        TagQuality quality = TagQuality::Good;
        bool missing = false;
        std::vector<double> values;
    };

    ExpressionEngine(TagManager& tagManager, EventBus& eventBus, ClockSource clock = {});
    ~ExpressionEngine() override;
    ExpressionEngine(const ExpressionEngine&) = delete;
    ExpressionEngine& operator=(const ExpressionEngine&) = delete;

    void setTagGroupManager(TagGroupManager* tagGroupManager);

    void registerExpression(const std::string& tagPath, const std::string& expression) override;
    void unregisterByTagPath(const std::string& tagPath) override;
    std::vector<std::pair<std::string, std::string>> unregisterUnder(const std::string& path);
    // Moves the expression at oldPath and, when `below`, those under it as a folder.
    int moveExpressions(const std::string& oldPath, const std::string& newPath, bool below = true);
    static ExpressionCheck validate(const std::string& expression);

    void evaluate(const std::string& tagPath);
    void evaluateAllInitial();
    void evaluateInitial(const std::string& tagPath) override;
    std::optional<double> evaluateStandalone(const std::string& expression) override;

    InputValues collectInputs(const std::vector<std::string>& inputs);
    std::shared_ptr<const ExpressionDefinition> definition(const std::string& tagPath) const;

    // Wakes the trailing-evaluation thread (after a clock change in tests, or a rate change).
    void wakeTrailing();
    // Ends the trailing-evaluation thread for good (before the components its evaluations
    // notify go away); evaluations on input changes go on.
    void stopTrailing();

private:
    struct CachedExpression {
        std::string expression;
        std::shared_ptr<const std::vector<std::string>> references;
        std::shared_ptr<CompiledExpression> compiled;
    };

    void unregisterExpression(const std::string& tagPath);
    void evaluateOnce(const std::string& tagPath, const ExpressionDefinition& def);
    void onInputChange(const std::string& tagPath, const TagChangeEvent& event);
    std::optional<double> evaluateCompiled(CompiledExpression& compiled, const InputValues& inputs);
    void ensureTrailingThread();
    void trailingEvaluationLoop();
    std::int32_t groupRate(const std::string& tagPath) const;
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    TagManager& tagManager_;
    EventBus& eventBus_;
    ClockSource clock_;
    std::atomic<TagGroupManager*> tagGroupManager_{nullptr};

    mutable std::shared_mutex definitionsLock_;
    std::unordered_map<std::string, std::shared_ptr<ExpressionDefinition>> definitions_;
    std::unordered_map<std::string, std::string> pathIndex_;

    std::mutex trailingMutex_;
    std::condition_variable trailingWake_;
    std::map<std::string, TrailingState> trailing_;
    std::thread trailingThread_;
    bool trailingRunning_ = false;
    bool trailingStarted_ = false;

    std::mutex cacheMutex_;
    std::list<CachedExpression> cacheList_;
    std::unordered_map<std::string, std::list<CachedExpression>::iterator> cacheIndex_;
};

}  // namespace ostrel::core
