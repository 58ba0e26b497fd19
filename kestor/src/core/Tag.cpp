#include "core/Tag.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace ostrel::core {
namespace {

bool sameNumber(double a, double b) { return a == b; }  // NaN on either side differs

bool scalingDiffers(const ValueConditioning& a, const ValueConditioning& b) {
    return a.scaleMode != b.scaleMode || a.clampMode != b.clampMode || !sameNumber(a.rawLow, b.rawLow) ||
           !sameNumber(a.rawSpan, b.rawSpan) || !sameNumber(a.scaledLow, b.scaledLow) ||
           !sameNumber(a.scaledSpan, b.scaledSpan) || !sameNumber(a.scaleFactor, b.scaleFactor);
}

}  // namespace

Tag::Tag(std::string_view path, std::string historyConnection, std::string_view fullPathStart)
    : historyRouted_(!historyConnection.empty()),
      pathStart_(fullPathStart.size() <= 255 ? static_cast<std::uint8_t>(fullPathStart.size()) : 0),
      path_(pathStart_ ? fullPathStart : std::string_view(), path),
      timestamp_(nowTicks()),
      historyConnection_(std::move(historyConnection)) {}

Tag::~Tag() {
    // A tag removed during a turn: what waited behind it has nothing left to wait for.
    for (auto& entry : waiting_) {
        if (!entry.behind) continue;
        try {
            entry.behind(true);
        } catch (...) {
        }
    }
}

TagValue Tag::value() const {
    std::shared_lock l(lock_);
    return value_;
}

TagQuality Tag::quality() const {
    std::shared_lock l(lock_);
    return quality_;
}

Ticks Tag::timestamp() const {
    std::shared_lock l(lock_);
    return timestamp_;
}

TagSample Tag::sample() const {
    std::shared_lock l(lock_);
    return TagSample{value_, quality_, timestamp_};
}

void Tag::setValue(TagValue v) {
    std::unique_lock l(lock_);
    value_ = std::move(v);
    quality_ = TagQuality::Good;
}

void Tag::setQuality(TagQuality q) {
    std::unique_lock l(lock_);
    quality_ = q;
}

void Tag::setTimestamp(Ticks t) {
    std::unique_lock l(lock_);
    timestamp_ = t;
}

void Tag::setSample(const TagSample& s) {
    std::unique_lock l(lock_);
    assignTagValue(value_, s.value);
    quality_ = s.quality;
    timestamp_ = s.timestamp;
}

std::string Tag::historyConnection() const {
    std::shared_lock l(lock_);
    return historyConnection_;
}

void Tag::setRouting(bool persistent, std::string historyConnection) {
    std::unique_lock l(lock_);
    persistent_ = persistent;
    historyConnection_ = std::move(historyConnection);
    historyRouted_ = !historyDisabled_ && !historyConnection_.empty();
}

void Tag::routing(AnnounceRouting& out) const {
    std::shared_lock l(lock_);
    fillRouting(out);
}

void Tag::queueInTurn(const TagSample& s, ChangeOrigin origin) { waiting_.push_back({s, origin, {}}); }

TurnStep Tag::nextInTurn(PendingAnnouncement& next, AnnounceRouting& routing) {
    for (;;) {
        if (endTurnIfAlone()) return TurnStep::Ended;
        if (turn_.load(std::memory_order_acquire) & kTurnRemoved) return TurnStep::Removed;
        std::unique_lock l(lock_);
        // kTurnWaiting is only cleared under the lock; it is empty here only when a caller set it
        // and then failed to queue (out of memory): nothing waits after all.
        if (waiting_.empty()) {
            turn_.fetch_and(static_cast<std::uint8_t>(~kTurnWaiting), std::memory_order_acq_rel);
            continue;
        }
        next = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        if (waiting_.empty()) {
            waiting_.shrink_to_fit();
            turn_.fetch_and(static_cast<std::uint8_t>(~kTurnWaiting), std::memory_order_acq_rel);
        }
        fillRouting(routing);
        return TurnStep::Next;
    }
}

bool Tag::waitBehindTurn(std::function<void(bool stored)>& done) {
    std::unique_lock l(lock_);
    std::uint8_t turn = turn_.load(std::memory_order_acquire);
    for (;;) {
        if (!(turn & kTurnHeld) || announcer_ == thisThread()) return false;
        if (turn_.compare_exchange_weak(turn, turn | kTurnWaiting, std::memory_order_acq_rel)) break;
    }
    waiting_.push_back({{}, ChangeOrigin::Write, std::move(done)});
    return true;
}

bool Tag::handOverToTurnHolder() {
    return (turn_.fetch_or(kTurnRemoved, std::memory_order_acq_rel) & kTurnHeld) != 0;
}

std::optional<TagValue> Tag::getProperty(std::string_view name) const {
    std::shared_lock l(lock_);
    if (properties_.empty()) return std::nullopt;  // most tags carry none; skip hashing the name
    auto it = properties_.find(name);
    if (it == properties_.end()) return std::nullopt;
    return it->second;
}

void Tag::setProperty(const std::string& name, TagValue v) {
    std::unique_lock l(lock_);
    properties_.insert_or_assign(name, std::move(v));
    if (isConditioningProperty(name)) recomputeConditioning();
    recomputeHistoryEnabled();
}

bool Tag::removeProperty(std::string_view name) {
    std::unique_lock l(lock_);
    auto it = properties_.find(name);
    if (it == properties_.end()) return false;
    properties_.erase(it);
    if (isConditioningProperty(name)) recomputeConditioning();
    recomputeHistoryEnabled();
    return true;
}

void Tag::setProperties(const PropertyChanges& changes) {
    std::unique_lock l(lock_);
    bool touchesConditioning = false;
    for (const auto& [name, value] : changes) {
        if (value) {
            properties_.insert_or_assign(name, *value);
        } else if (auto it = properties_.find(name); it != properties_.end()) {
            properties_.erase(it);
        }
        touchesConditioning = touchesConditioning || isConditioningProperty(name);
    }
    if (touchesConditioning) recomputeConditioning();
    recomputeHistoryEnabled();
}

PropertyList Tag::listProperties() const {
    std::shared_lock l(lock_);
    return PropertyList(properties_.begin(), properties_.end());
}

ValueConditioning Tag::conditioning() const {
    std::shared_lock l(lock_);
    return conditioning_;
}

ValueConditioning Tag::conditionReading(TagValue& reading, TagQuality quality) {
    rawType_.store(static_cast<std::uint8_t>(reading.index()), std::memory_order_relaxed);
    ValueConditioning copy;
    {
        std::shared_lock l(lock_);
        copy = conditioning_;
    }
    if (copy.scaleMode == ScaleMode::ExponentialFilter) {
        // The filter state must be read and advanced in one exclusive section.
        std::unique_lock l(lock_);
        copy = conditioning_;
        if (copy.scaleMode == ScaleMode::ExponentialFilter) {
            applyConditioning(copy, reading, quality, filterLastValue_, filterPrimed_);
            return copy;
        }
    }
    if (copy.scaleMode != ScaleMode::Off) {
        double unusedLast = 0;
        bool unusedPrimed = false;
        applyConditioning(copy, reading, quality, unusedLast, unusedPrimed);
    }
    return copy;
}

DeviceValue Tag::toDeviceValue(const TagValue& v) const {
    ValueConditioning copy;
    {
        std::shared_lock l(lock_);
        copy = conditioning_;
    }
    std::uint8_t target = rawType();
    if (target == kNoRawType) target = static_cast<std::uint8_t>(v.index());
    return invertConditioning(copy, v, target);
}

void Tag::recomputeHistoryEnabled() {
    auto it = properties_.find(std::string_view("HistoryEnabled"));
    historyDisabled_ = it != properties_.end() && std::holds_alternative<bool>(it->second) && !std::get<bool>(it->second);
    historyRouted_ = !historyDisabled_ && !historyConnection_.empty();
}

void Tag::recomputeConditioning() {
    ValueConditioning next = parseValueConditioning(properties_);
    if (scalingDiffers(next, conditioning_)) {
        filterLastValue_ = 0;
        filterPrimed_ = false;
    }
    conditioning_ = next;
}

}  // namespace ostrel::core
