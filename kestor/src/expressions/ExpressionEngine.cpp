/*
 * Keeps expression tags up to date: it subscribes to the tags an expression reads, evaluates it
 * when one changes and writes the result back through the tag manager. With a group rate set,
 * changes that come too early are only marked, and a background thread evaluates them when due;
 * the same thread drives time-dependent expressions. definitions_ is keyed by the path as
 * registered, pathIndex_ leads there from the normalized path, and trailing_ holds the timing.
 * Where both locks are held, definitionsLock_ is taken before trailingMutex_, and evaluation runs
 * with neither held.
 */
#include "expressions/ExpressionEngine.h"

#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "expressions/ExpressionSyntax.h"
#include "expressions/StringExpression.h"
#include "platform/LogText.h"

#include <spdlog/spdlog.h>

namespace ostrel::core {

namespace {

// Nested evaluations allowed on one thread: the 17th is refused.
constexpr int kMaxDepth = 16;
constexpr std::size_t kStandaloneCacheLimit = 256;
constexpr std::chrono::milliseconds kDefaultRate{1000};
// Longest sleep while a periodic expression exists, so a changed group rate is noticed without a
// wake-up call.
constexpr std::chrono::milliseconds kPeriodicWakeLimit{250};

// Per thread, because a cycle of expressions nests on one call stack; evaluations on other threads
// must not count towards it.
thread_local int evaluationDepth = 0;

// The worse of two qualities, in the order Good, Stale, Uncertain, Bad. Stale followed by
// Uncertain gives Uncertain, and so does the reverse, so the order of the inputs does not matter.
TagQuality combine(TagQuality current, TagQuality next) {
    if (next == TagQuality::Bad) return TagQuality::Bad;
    if (next == TagQuality::Uncertain) return current == TagQuality::Bad ? current : TagQuality::Uncertain;
    if (next == TagQuality::Stale) return current == TagQuality::Good ? TagQuality::Stale : current;
    return current;
}

}  // namespace

ExpressionEngine::ExpressionEngine(TagManager& tagManager, EventBus& eventBus, ClockSource clock)
    : tagManager_(tagManager), eventBus_(eventBus), clock_(std::move(clock)) {
    spdlog::info("[ExpressionEngine] Initialized.");
}

ExpressionEngine::~ExpressionEngine() {
    // The thread is stopped before definitionsLock_ is taken: its evaluations need that lock, so
    // joining while holding it would deadlock.
    stopTrailing();
    std::unique_lock lock(definitionsLock_);
    for (auto& [path, def] : definitions_)
        for (SubscriptionId id : def->subscriptions) eventBus_.unsubscribe(id);
    spdlog::info("[ExpressionEngine] Shut down and unsubscribed all expressions.");
}

// May be null, which turns rate limiting off: each uncommanded input change then evaluates at
// once, and time-dependent expressions run at the default rate.
void ExpressionEngine::setTagGroupManager(TagGroupManager* tagGroupManager) { tagGroupManager_ = tagGroupManager; }

std::int32_t ExpressionEngine::groupRate(const std::string& tagPath) const {
    TagGroupManager* groups = tagGroupManager_.load();
    return groups ? groups->scanRateFor(tagPath) : 0;
}

// Compiles and subscribes before taking definitionsLock_, so slow parsing does not hold up
// evaluations. A text that fails to compile is still registered, and its tag is then written with
// Bad quality. Registering does not evaluate; the caller asks for the first value separately.
void ExpressionEngine::registerExpression(const std::string& tagPath, const std::string& expression) {
    auto def = std::make_shared<ExpressionDefinition>();
    def->tagPath = tagPath;
    def->expression = expression;
    def->inputs = extractTagReferences(expression);
    def->timeDependent = isTimeDependent(expression);
    def->isString = isStringExpression(expression);
    if (!def->isString) {
        def->compiled = compileNumericExpression(expression, def->inputs);
        if (!def->compiled->ok())
            spdlog::error("[ExpressionEngine] Parser error for {}: {} (expression = {})",
                          platform::sanitizedForLog(tagPath), platform::sanitizedForLog(def->compiled->error()),
                          platform::sanitizedForLog(def->compiled->compiledText()));
    }
    for (const auto& input : def->inputs) {
        // The callback captures the path, not the definition, so the current definition is looked
        // up at each change. One that arrives when no definition is stored ends in evaluate
        // without effect.
        def->subscriptions.push_back(eventBus_.subscribe(
            input, [this, tagPath](const TagChangeEvent& event) { onInputChange(tagPath, event); }));
    }

    std::unique_lock lock(definitionsLock_);
    const std::string key = normalizeTagPath(tagPath);
    // Paths that normalize alike are one expression, so the older one goes first, with its
    // subscriptions. The path is passed as a copy because unregisterExpression erases the index
    // entry it came from.
    if (auto it = pathIndex_.find(key); it != pathIndex_.end()) unregisterExpression(std::string(it->second));
    definitions_[tagPath] = def;
    pathIndex_[key] = tagPath;
    if (def->timeDependent) {
        std::int32_t rate = tagGroupManager_.load() ? groupRate(tagPath) : 0;
        // A missing or zero rate falls back to 1000 ms; a rate of 200 gives a first run 200 ms
        // from now.
        const auto period = rate < 1 ? kDefaultRate : std::chrono::milliseconds(rate);
        const auto t = now();
        std::lock_guard trailingLock(trailingMutex_);
        trailing_[tagPath] = TrailingState{t + period, false, true, t};
    }
    spdlog::info("[ExpressionEngine] Registered: {} = {}{}", platform::sanitizedForLog(tagPath),
                 platform::sanitizedForLog(expression),
                 def->timeDependent ? " (time-dependent: re-evaluated at the group rate)" : "");
    lock.unlock();
    if (def->timeDependent) {
        ensureTrailingThread();
        trailingWake_.notify_all();
    }
}

// The caller must hold definitionsLock_ exclusively; it is not taken here, since the callers look
// the path up under the same lock. Expects the path as registered, not normalized. An unknown path
// is ignored.
void ExpressionEngine::unregisterExpression(const std::string& tagPath) {
    auto it = definitions_.find(tagPath);
    if (it == definitions_.end()) return;
    for (SubscriptionId id : it->second->subscriptions) eventBus_.unsubscribe(id);
    pathIndex_.erase(normalizeTagPath(tagPath));
    definitions_.erase(it);
    {
        std::lock_guard lock(trailingMutex_);
        trailing_.erase(tagPath);
    }
    spdlog::info("[ExpressionEngine] Unregistered: {}", platform::sanitizedForLog(tagPath));
}

void ExpressionEngine::unregisterByTagPath(const std::string& tagPath) {
    std::unique_lock lock(definitionsLock_);
    if (auto it = pathIndex_.find(normalizeTagPath(tagPath)); it != pathIndex_.end())
        unregisterExpression(std::string(it->second));
}

// Removes the expression at the path and those below it, and returns each path with its text so
// that the caller can register them again.
std::vector<std::pair<std::string, std::string>> ExpressionEngine::unregisterUnder(const std::string& path) {
    const std::string key = normalizeTagPath(path);
    std::vector<std::pair<std::string, std::string>> removed;
    std::unique_lock lock(definitionsLock_);
    std::vector<std::string> paths;
    for (const auto& [normalized, registered] : pathIndex_) {
        // The character after the prefix must be a slash: for "plant/a", "plant/a/x" matches but
        // "plant/ab" does not.
        if (normalized == key || (normalized.size() > key.size() && normalized.starts_with(key) &&
                                  normalized[key.size()] == '/'))
            paths.push_back(registered);
    }
    // Done in a second pass, because unregisterExpression erases from pathIndex_, which the first
    // loop is walking. The text is copied out before its definition goes.
    for (const auto& registered : paths) {
        removed.emplace_back(registered, definitions_.at(registered)->expression);
        unregisterExpression(registered);
    }
    return removed;
}

// Re-registers expressions under a new path with their text unchanged and returns how many moved.
// All are removed before the first is registered again. The lock is released in between, since
// registerExpression and evaluate take it themselves.
int ExpressionEngine::moveExpressions(const std::string& oldPath, const std::string& newPath, bool below) {
    const std::string key = normalizeTagPath(oldPath);
    const std::size_t keyLength = key.size();
    std::vector<std::pair<std::string, std::string>> moved;
    if (below) {
        moved = unregisterUnder(oldPath);
    } else {
        std::unique_lock lock(definitionsLock_);
        if (auto it = pathIndex_.find(key); it != pathIndex_.end()) {
            const std::string registered = it->second;
            moved.emplace_back(registered, definitions_.at(registered)->expression);
            unregisterExpression(registered);
        }
    }
    for (const auto& [path, expression] : moved) {
        // The tail is cut from the normalized path so that keyLength fits. Moving "a/b" to "c"
        // turns "a/b/x" into "c" plus "/x"; the path itself has an empty tail and becomes "c".
        const std::string target = newPath + normalizeTagPath(path).substr(keyLength);
        registerExpression(target, expression);
        spdlog::debug("[ExpressionEngine] Running initial evaluation of '{}'.", target);
        evaluate(target);
    }
    return static_cast<int>(moved.size());
}

ExpressionEngine::ExpressionCheck ExpressionEngine::validate(const std::string& expression) {
    return validateExpression(expression);
}

std::shared_ptr<const ExpressionEngine::ExpressionDefinition> ExpressionEngine::definition(
    const std::string& tagPath) const {
    std::shared_lock lock(definitionsLock_);
    auto it = definitions_.find(tagPath);
    return it == definitions_.end() ? nullptr : it->second;
}

// Reads the inputs in the order in which they were bound at compile time. Stops at the first
// missing tag, so `values` is complete only when `missing` is false.
ExpressionEngine::InputValues ExpressionEngine::collectInputs(const std::vector<std::string>& inputs) {
    InputValues result;
    result.values.reserve(inputs.size());
    for (const auto& input : inputs) {
        auto sample = tagManager_.readTag(input);
        if (!sample) {
            result.missing = true;
            result.quality = TagQuality::Bad;
            break;
        }
        result.quality = combine(result.quality, sample->quality);
        result.values.push_back(tagValueToDouble(sample->value));
    }
    return result;
}

std::optional<double> ExpressionEngine::evaluateCompiled(CompiledExpression& compiled, const InputValues& inputs) {
    return compiled.evaluate(inputs.values);
}

// Runs one expression, with at most one thread working on it at a time. A second thread does not
// wait: it marks the gate dirty and leaves, and the running thread makes another pass. Many
// changes during one pass thus cost a single extra pass, which reads the latest inputs.
void ExpressionEngine::evaluate(const std::string& tagPath) {
    if (evaluationDepth >= kMaxDepth) {
        spdlog::error(
            "[ExpressionEngine] Aborting evaluation of '{}' \u2014 recursion depth {} hit. Check for circular "
            "expression dependencies (e.g. A\u2192B\u2192A).",
            platform::sanitizedForLog(tagPath), evaluationDepth);
        return;
    }
    ++evaluationDepth;
    // Brings the count back on every way out, exceptions included.
    struct DepthGuard {
        ~DepthGuard() { --evaluationDepth; }
    } guard;

    std::shared_ptr<ExpressionDefinition> def;
    {
        std::shared_lock lock(definitionsLock_);
        auto it = definitions_.find(tagPath);
        if (it == definitions_.end()) return;
        // The shared pointer keeps the definition and its gate alive if the expression is
        // unregistered during the evaluation.
        def = it->second;
    }

    EvaluationGate& gate = *def->gate;
    const auto self = std::this_thread::get_id();
    bool owner = false;
    {
        std::lock_guard lock(gate.mutex);
        if (gate.running && gate.runner != self) {
            gate.dirty = true;  // the thread evaluating it now goes round once more
            return;
        }
        // The same thread here again is a cycle through other expressions: the depth guard ends it.
        if (!gate.running) {
            gate.running = true;
            gate.runner = self;
            owner = true;
        }
    }
    // Frees the gate if evaluateOnce throws; otherwise it would stay marked as running and later
    // changes from other threads would only set dirty. A nested call is not the owner and must
    // leave the gate to the outer one.
    struct Release {
        EvaluationGate& gate;
        bool owner;
        ~Release() {
            if (!owner) return;
            std::lock_guard lock(gate.mutex);
            gate.running = false;
            gate.dirty = false;
            gate.runner = {};
        }
    } release{gate, owner};
    while (true) {
        evaluateOnce(tagPath, *def);
        // A nested call makes one pass; going round again is up to the outer call that owns the
        // gate.
        if (!owner) return;
        std::lock_guard lock(gate.mutex);
        if (!gate.dirty) {
            // Given up under the same lock that saw it clean: a change marked
            // between this check and a later release would be lost.
            gate.running = false;
            gate.runner = {};
            release.owner = false;
            return;
        }
        // Cleared before the next pass and under the lock, so a change during that pass marks it
        // again.
        gate.dirty = false;
    }
}

// Computes one value and writes it to the tag, on failure too: readers then see Bad quality
// instead of an old result that looks current.
void ExpressionEngine::evaluateOnce(const std::string& tagPath, const ExpressionDefinition& defRef) {
    const ExpressionDefinition* def = &defRef;
    // Starts out Bad, so the failing branches only set a value of the fitting type, an empty
    // string or 0.0, and only success raises the quality.
    TagSample sample{TagValue(false), TagQuality::Bad, nowTicks()};
    if (def->isString) {
        TagQuality quality = TagQuality::Good;
        for (const auto& input : def->inputs) {
            auto s = tagManager_.readTag(input);
            // A missing or Bad input settles the quality, so the rest need not be read. The text
            // is still evaluated and, if that works, written with Bad quality.
            if (!s || s->quality == TagQuality::Bad) {
                quality = TagQuality::Bad;
                break;
            }
            quality = combine(quality, s->quality);
        }
        auto result = evaluateStringExpression(def->expression,
                                               [this](const std::string& path) { return tagManager_.readTag(path); });
        if (result) {
            spdlog::debug("[ExpressionEngine] String evaluated {}: \"{}\"", platform::sanitizedForLog(tagPath),
                          *result);
            sample.value = std::move(*result);
            sample.quality = quality;
        } else {
            spdlog::warn("[ExpressionEngine] String evaluation failed for {}.", platform::sanitizedForLog(tagPath));
            sample.value = std::string();
        }
    } else {
        const InputValues inputs = collectInputs(def->inputs);
        // Must come before the evaluation: with fewer values than inputs, the compiled expression
        // would keep the values of an earlier run for the rest.
        if (inputs.missing) {
            spdlog::warn("[ExpressionEngine] Evaluation failed for {}: missing input tags.",
                         platform::sanitizedForLog(tagPath));
            // An empty result also comes from an evaluation that threw or ran past its time
            // budget, not only from a text that did not compile.
            sample.value = 0.0;
        } else if (auto result = evaluateCompiled(*def->compiled, inputs)) {
            spdlog::debug("[ExpressionEngine] Evaluated {}: result = {}", platform::sanitizedForLog(tagPath), *result);
            sample.value = *result;
            sample.quality = inputs.quality;
        } else {
            spdlog::debug("[ExpressionEngine] {} did not compile ({}); written Bad.",
                          platform::sanitizedForLog(tagPath), platform::sanitizedForLog(def->compiled->error()));
            sample.value = 0.0;
        }
    }
    tagManager_.updateFromSource(tagPath, sample);
}

// Evaluates at once or leaves it to the trailing thread. At a rate of 1000 ms, an evaluation at 0
// sets dueAt to 1000; changes at 300 and 700 only set pending, and the thread evaluates once at
// 1000 with the inputs as they are then. A rate of 0 evaluates on each change.
void ExpressionEngine::onInputChange(const std::string& tagPath, const TagChangeEvent& event) {
    if (event.commanded) return;
    if (tagGroupManager_.load()) {
        const std::int32_t rate = groupRate(tagPath);
        if (rate > 0) {
            const auto t = now();
            std::unique_lock lock(trailingMutex_);
            TrailingState& state = trailing_[tagPath];
            if (t < state.dueAt) {
                state.pending = true;
                // Released first, because ensureTrailingThread locks the same mutex.
                lock.unlock();
                ensureTrailingThread();
                trailingWake_.notify_all();
                return;
            }
            // The next slot is claimed before evaluating, so a change that arrives meanwhile is
            // held back. Clearing pending avoids a second run for changes this evaluation will
            // already see.
            state.dueAt = t + std::chrono::milliseconds(rate);
            state.lastEvaluatedAt = t;
            state.pending = false;
        }
    }
    evaluate(tagPath);
}

void ExpressionEngine::evaluateAllInitial() {
    std::vector<std::string> paths;
    {
        std::shared_lock lock(definitionsLock_);
        // Paths are copied because evaluate takes definitionsLock_ itself, and one thread must not
        // lock a shared mutex twice.
        for (const auto& [path, def] : definitions_) paths.push_back(path);
    }
    spdlog::debug("[ExpressionEngine] Running initial evaluation of all {} expressions.", paths.size());
    for (const auto& path : paths) evaluate(path);
}

void ExpressionEngine::evaluateInitial(const std::string& tagPath) {
    spdlog::debug("[ExpressionEngine] Running initial evaluation of '{}'.", platform::sanitizedForLog(tagPath));
    evaluate(tagPath);
}

// Evaluates a text that belongs to no tag, with the compiled form kept in a least-recently-used
// cache. Texts that fail to compile are cached too, so they are not parsed again on each call.
// Input quality is not considered: only a missing tag, a failed compile or a failed evaluation
// gives nothing.
std::optional<double> ExpressionEngine::evaluateStandalone(const std::string& expression) {
    std::shared_ptr<const std::vector<std::string>> references;
    std::shared_ptr<CompiledExpression> compiled;
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = cacheIndex_.find(expression); it != cacheIndex_.end()) {
            // splice moves the entry to the front without copying, and the iterators held in
            // cacheIndex_ stay valid.
            cacheList_.splice(cacheList_.begin(), cacheList_, it->second);
            references = it->second->references;
            compiled = it->second->compiled;
        }
    }
    if (!compiled) {
        // Parsing runs outside cacheMutex_ so that it does not block other callers. Another thread
        // may add the same text meanwhile, hence the second lookup, which keeps that entry and
        // drops this one.
        auto refs = std::make_shared<const std::vector<std::string>>(extractTagReferences(expression));
        auto made = compileNumericExpression(expression, *refs);
        std::lock_guard lock(cacheMutex_);
        if (auto it = cacheIndex_.find(expression); it != cacheIndex_.end()) {
            cacheList_.splice(cacheList_.begin(), cacheList_, it->second);
            references = it->second->references;
            compiled = it->second->compiled;
        } else {
            cacheList_.push_front({expression, refs, made});
            cacheIndex_[expression] = cacheList_.begin();
            while (cacheList_.size() > kStandaloneCacheLimit) {
                // The index entry goes first, while the list entry still holds the text needed to
                // find it.
                cacheIndex_.erase(cacheList_.back().expression);
                cacheList_.pop_back();
            }
            references = std::move(refs);
            compiled = std::move(made);
        }
    }
    const InputValues inputs = collectInputs(*references);
    if (inputs.missing) {
        spdlog::debug("[ExpressionEngine] Standalone evaluation failed: missing input tag(s) for expression '{}'.",
                      platform::sanitizedForLog(expression));
        return std::nullopt;
    }
    if (!compiled->ok()) {
        spdlog::debug("[ExpressionEngine] Standalone evaluation parser error for expression '{}' (compiled: '{}'): {}",
                      platform::sanitizedForLog(expression), platform::sanitizedForLog(compiled->compiledText()),
                      platform::sanitizedForLog(compiled->error()));
        return std::nullopt;
    }
    return evaluateCompiled(*compiled, inputs);
}

void ExpressionEngine::wakeTrailing() { trailingWake_.notify_all(); }

void ExpressionEngine::stopTrailing() {
    {
        std::lock_guard lock(trailingMutex_);
        // Set under the mutex, so the loop cannot test the flag, miss the notification and then
        // sleep on.
        trailingRunning_ = false;
        trailingStarted_ = true;  // never again
    }
    trailingWake_.notify_all();
    // Joined after the mutex is released, since the loop needs it to leave its wait. A thread
    // cannot join itself, hence the id check.
    if (trailingThread_.joinable() && trailingThread_.get_id() != std::this_thread::get_id()) trailingThread_.join();
}

// Starts the thread on first need and at most once. The caller must not hold trailingMutex_.
void ExpressionEngine::ensureTrailingThread() {
    std::lock_guard lock(trailingMutex_);
    if (trailingRunning_ || trailingStarted_) return;
    trailingRunning_ = true;
    trailingStarted_ = true;
    trailingThread_ = std::thread([this] { trailingEvaluationLoop(); });
}

// Sleeps until the earliest due time, collects what is due, sets the next times and evaluates. An
// early or spurious wake-up does no harm: nothing is due and the loop goes round again.
void ExpressionEngine::trailingEvaluationLoop() {
    spdlog::debug("[ExpressionEngine] Trailing-evaluation thread started.");
    std::unique_lock lock(trailingMutex_);
    while (trailingRunning_) {
        if (trailing_.empty()) {
            trailingWake_.wait(lock);
        } else {
            std::optional<Clock::time_point> wake;
            bool anyPeriodic = false;
            for (auto& [path, state] : trailing_) {
                if (state.periodic) {
                    anyPeriodic = true;
                    const std::int32_t r = groupRate(path);
                    const auto period = r > 0 ? std::chrono::milliseconds(r) : kDefaultRate;
                    // Only moves the time forward to an earlier one. Last run at 0, due at 10000
                    // and a rate now of 1000 gives due at 1000; a longer rate takes effect after
                    // the next run.
                    if (state.lastEvaluatedAt + period < state.dueAt) state.dueAt = state.lastEvaluatedAt + period;
                }
                // Entries neither pending nor periodic only remember when a change may next
                // evaluate at once, so they wake nobody.
                if ((state.pending || state.periodic) && (!wake || state.dueAt < *wake)) wake = state.dueAt;
            }
            if (!wake) {
                trailingWake_.wait(lock);
            } else {
                const auto t = now();
                if (anyPeriodic && *wake > t + kPeriodicWakeLimit) wake = t + kPeriodicWakeLimit;
                if (*wake > t) trailingWake_.wait_for(lock, *wake - t);
            }
        }
        if (!trailingRunning_) break;

        const auto t = now();
        std::vector<std::string> due;
        for (auto& [path, state] : trailing_) {
            if ((state.pending || state.periodic) && state.dueAt <= t) {
                // Cleared before evaluating, so a change during the evaluation sets it again and
                // is not lost.
                state.pending = false;
                due.push_back(path);
            }
        }
        for (const auto& path : due) {
            TrailingState& state = trailing_[path];
            if (tagGroupManager_.load()) {
                std::int32_t r = groupRate(path);
                if (r <= 0 && state.periodic) r = static_cast<std::int32_t>(kDefaultRate.count());
                // Counted from this round's t. Without a rate dueAt is t itself, so the next
                // change is not held back.
                state.dueAt = r > 0 ? t + std::chrono::milliseconds(r) : t;
            } else {
                state.dueAt = state.periodic ? t + kDefaultRate : t;
            }
            state.lastEvaluatedAt = t;
        }
        // Evaluating takes definitionsLock_, which registration holds when it asks for
        // trailingMutex_; keeping this mutex could deadlock. A path unregistered in the meantime
        // is skipped by evaluate.
        lock.unlock();
        for (const auto& path : due) {
            // An exception leaving a thread function would end the process; caught here, it costs
            // one evaluation and the other due paths still run.
            try {
                evaluate(path);
            } catch (const std::exception& e) {
                spdlog::error("[ExpressionEngine] Trailing evaluation of '{}' failed: {}",
                              platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
            }
        }
        lock.lock();
    }
    spdlog::debug("[ExpressionEngine] Trailing-evaluation thread stopped.");
}

}  // namespace ostrel::core
