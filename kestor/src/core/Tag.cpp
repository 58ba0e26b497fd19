/*
 * Keeps one tag's value, quality, timestamp, properties and history routing behind a reader-writer
 * lock, and converts between device readings and tag values. Numbers sit in the record itself,
 * while text, settings and queued announcements live in cold_. Each property change refreshes the
 * derived state, the history flag and, where concerned, the parsed conditioning, so writes and
 * readings need not look properties up. Samples stored while another thread announces are queued,
 * and the turn's holder drains them through nextInTurn until the turn ends or the tag is removed.
 */
#include "core/Tag.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace ostrel::core {
namespace {

bool sameNumber(double a, double b) { return a == b; }  // NaN on either side differs

// Decides whether the filter state survives a settings change: a difference in a field compared
// here restarts the filter. A NaN in one of the numbers counts as a difference even when nothing
// was changed.
bool scalingDiffers(const ValueConditioning& a, const ValueConditioning& b) {
    return a.scaleMode != b.scaleMode || a.clampMode != b.clampMode || !sameNumber(a.rawLow, b.rawLow) ||
           !sameNumber(a.rawSpan, b.rawSpan) || !sameNumber(a.scaledLow, b.scaledLow) ||
           !sameNumber(a.scaledSpan, b.scaledSpan) || !sameNumber(a.scaleFactor, b.scaleFactor);
}

}  // namespace

// The start's length must fit the one-byte pathStart_: 255 bytes are kept, 256 give 0, and
// fullPath() is then empty. A path of 20 bytes is also copied into shortPath_; one of 21 leaves
// shortSize_ at kLongPath, so path() reads it from full_.
Tag::Tag(std::string_view path, std::string historyConnection, std::string_view fullPathStart)
    : timestamp_(nowTicks()),
      flags_(historyConnection.empty() ? 0 : kHistoryRouted),
      pathStart_(fullPathStart.size() <= 255 ? static_cast<std::uint8_t>(fullPathStart.size()) : 0),
      full_(pathStart_ ? fullPathStart : std::string_view(), path),
      cold_(std::make_unique<Cold>(std::move(historyConnection))) {
    // What a write touches shares one cache line. The record has no virtual base, so both compilers
    // give the offsets (its unique_ptr only makes it formally not standard-layout).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(Tag, shortPath_) + kShortPath == 64);
    static_assert(offsetof(Tag, full_) == 64 && sizeof(Tag) == 128);
#pragma GCC diagnostic pop
    // fullPath() relies on the first condition: with shortSize_ at kLongPath the sum exceeds the
    // inline room, so a long path is never read as inline bytes.
    static_assert(kLongPath > decltype(full_)::kInline && kShortPath < kLongPath);
    if (path.size() <= kShortPath) {
        shortSize_ = static_cast<std::uint8_t>(path.size());
        if (!path.empty()) std::memcpy(shortPath_, path.data(), path.size());
    }
}

Tag::~Tag() {
    // A tag removed during a turn: what waited behind it has nothing left to wait for.
    for (auto& entry : cold_->waiting) {
        // Samples still queued have no callback and are dropped unannounced. Exceptions are
        // swallowed because one leaving a destructor ends the process.
        if (!entry.behind) continue;
        try {
            entry.behind(true);
        } catch (...) {
        }
    }
}

void Tag::storeOtherValue(const TagValue& v) {
    if (const std::string* text = std::get_if<std::string>(&v)) {
        cold_->text = *text;  // before the alternative changes: a failed copy leaves the old value
        valueIndex_ = kStringIndex;
        return;
    }
    // A valueless variant has no alternative to read; storeNumber would take it for a double and
    // dereference null.
    if (v.valueless_by_exception()) throw std::bad_variant_access();
    if (valueIndex_ == kStringIndex) std::string().swap(cold_->text);  // no longer a string: its room goes
    storeNumber(v);
}

// The alternative is chosen by index, so the type comes back exactly as stored: index 1 yields an
// int32, never a bool or an int64.
TagValue Tag::valueLocked() const {
    switch (valueIndex_) {
        case 0: return TagValue(std::in_place_index<0>, number_.b);
        case 1: return TagValue(std::in_place_index<1>, number_.i32);
        case 2: return TagValue(std::in_place_index<2>, number_.i64);
        case 3: return TagValue(std::in_place_index<3>, number_.f);
        case 4: return TagValue(std::in_place_index<4>, number_.d);
        default: return TagValue(std::in_place_index<kStringIndex>, cold_->text);
    }
}

TagValue Tag::value() const {
    std::shared_lock l(lock_);
    return valueLocked();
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
    // All three are read under one lock, so they belong to the same store; separate getter calls
    // could mix two samples.
    return TagSample{valueLocked(), quality_, timestamp_};
}

void Tag::setValue(TagValue v) {
    std::unique_lock l(lock_);
    storeValue(v);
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
    // Stored first because copying a text can throw; quality and timestamp then still match the
    // old value.
    storeValue(s.value);
    quality_ = s.quality;
    timestamp_ = s.timestamp;
}

std::string Tag::historyConnection() const {
    std::shared_lock l(lock_);
    return cold_->historyConnection;
}

void Tag::setRouting(bool persistent, std::string historyConnection) {
    std::unique_lock l(lock_);
    cold_->historyConnection = std::move(historyConnection);
    const bool routed = !cold_->historyDisabled && !cold_->historyConnection.empty();
    // Both flags are rebuilt. Persistent with a connection gives 3, or 1 while history is
    // disabled.
    flags_ = static_cast<std::uint8_t>((persistent ? kPersistent : 0) | (routed ? kHistoryRouted : 0));
}

void Tag::routing(AnnounceRouting& out) const {
    std::shared_lock l(lock_);
    fillRouting(out);
}

// The empty callback marks the entry as a sample. The caller has already set kTurnWaiting, so the
// holder cannot end the turn before this entry is in.
void Tag::queueInTurn(const TagSample& s, ChangeOrigin origin) { cold_->waiting.push_back({s, origin, {}}); }

TurnStep Tag::nextInTurn(PendingAnnouncement& next, AnnounceRouting& routing) {
    for (;;) {
        if (endTurnIfAlone()) return TurnStep::Ended;
        // Checked before the queue: once the tag is removed, remaining entries are left to the
        // destructor.
        if (turn_.load(std::memory_order_acquire) & kTurnRemoved) return TurnStep::Removed;
        std::unique_lock l(lock_);
        auto& waiting = cold_->waiting;
        // kTurnWaiting is only cleared under the lock; it is empty here only when a caller set it
        // and then failed to queue (out of memory): nothing waits after all.
        if (waiting.empty()) {
            turn_.fetch_and(~kTurnWaiting, std::memory_order_acq_rel);
            continue;
        }
        next = std::move(waiting.front());
        waiting.erase(waiting.begin());
        if (waiting.empty()) {
            waiting.shrink_to_fit();
            // With two entries waiting, the first call leaves the flag set, the second clears it,
            // and a third ends the turn if nothing new was queued.
            turn_.fetch_and(~kTurnWaiting, std::memory_order_acq_rel);
        }
        // The routing is the one in force now, not the one when the sample was queued.
        fillRouting(routing);
        return TurnStep::Next;
    }
}

bool Tag::waitBehindTurn(std::function<void(bool stored)>& done) {
    std::unique_lock l(lock_);
    std::uintptr_t turn = turn_.load(std::memory_order_acquire);
    for (;;) {
        // The holder itself gets false too: it would be waiting for entries that only it can take.
        if (!(turn & kTurnHeld) || (turn & ~kTurnBits) == thisThread()) return false;
        // The holder may end its turn without the lock, so a failed exchange reloads the word and
        // the test runs again. Once the flag is in, the holder has to take the lock and so finds
        // the entry pushed below.
        if (turn_.compare_exchange_weak(turn, turn | kTurnWaiting, std::memory_order_acq_rel)) break;
    }
    cold_->waiting.push_back({{}, ChangeOrigin::Write, std::move(done)});
    return true;
}

bool Tag::handOverToTurnHolder() {
    // One atomic step settles ownership: either the holder sees the mark before it can end its
    // turn, or the turn was already over and the caller keeps the record.
    return (turn_.fetch_or(kTurnRemoved, std::memory_order_acq_rel) & kTurnHeld) != 0;
}

std::optional<TagValue> Tag::getProperty(std::string_view name) const {
    std::shared_lock l(lock_);
    const auto& properties = cold_->properties;
    if (properties.empty()) return std::nullopt;  // most tags carry none; skip hashing the name
    auto it = properties.find(name);
    if (it == properties.end()) return std::nullopt;
    return it->second;
}

void Tag::setProperty(const std::string& name, TagValue v) {
    std::unique_lock l(lock_);
    const bool conditioningProperty = isConditioningProperty(name);
    if (conditioningProperty) prepareConditioning();
    cold_->properties.insert_or_assign(name, std::move(v));
    if (conditioningProperty) recomputeConditioning();
    // Run for every name, since the property may be "HistoryEnabled".
    recomputeHistoryEnabled();
}

bool Tag::removeProperty(std::string_view name) {
    std::unique_lock l(lock_);
    auto& properties = cold_->properties;
    auto it = properties.find(name);
    if (it == properties.end()) return false;
    const bool conditioningProperty = isConditioningProperty(name);
    if (conditioningProperty) prepareConditioning();
    properties.erase(it);
    if (conditioningProperty) recomputeConditioning();
    recomputeHistoryEnabled();
    return true;
}

void Tag::setProperties(const PropertyChanges& changes) {
    std::unique_lock l(lock_);
    auto& properties = cold_->properties;
    // The conditioning is parsed once for the whole batch, after the last change. Changes apply in
    // order, so a later entry for the same name wins.
    const bool touchesConditioning =
        std::any_of(changes.begin(), changes.end(), [](const auto& change) { return isConditioningProperty(change.first); });
    if (touchesConditioning) prepareConditioning();
    for (const auto& [name, value] : changes) {
        if (value) {
            properties.insert_or_assign(name, *value);
        } else if (auto it = properties.find(name); it != properties.end()) {
            // A change without a value removes the property; a name the tag does not have is
            // ignored.
            properties.erase(it);
        }
    }
    if (touchesConditioning) recomputeConditioning();
    recomputeHistoryEnabled();
}

PropertyList Tag::listProperties() const {
    std::shared_lock l(lock_);
    return PropertyList(cold_->properties.begin(), cold_->properties.end());
}

ValueConditioning Tag::conditioningLocked() const {
    return cold_->conditioning ? *cold_->conditioning : ValueConditioning{};
}

ValueConditioning Tag::conditioning() const {
    std::shared_lock l(lock_);
    return conditioningLocked();
}

ValueConditioning Tag::conditionReading(TagValue& reading, TagQuality quality) {
    Cold& cold = *cold_;
    // Noted before conditioning can change the reading's type; toDeviceValue later converts back
    // to this type.
    cold.rawType.store(static_cast<std::uint8_t>(reading.index()), std::memory_order_relaxed);
    ValueConditioning copy;
    {
        std::shared_lock l(lock_);
        copy = conditioningLocked();
    }
    if (copy.scaleMode == ScaleMode::ExponentialFilter) {
        // The filter state must be read and advanced in one exclusive section.
        std::unique_lock l(lock_);
        // Read again because the settings may have changed between the two locks. If the filter is
        // gone, the new copy is handled below.
        copy = conditioningLocked();
        if (copy.scaleMode == ScaleMode::ExponentialFilter) {
            applyConditioning(copy, reading, quality, cold.filterLastValue, cold.filterPrimed);
            return copy;
        }
    }
    if (copy.scaleMode != ScaleMode::Off) {
        // Outside the filter mode no state is carried between readings, so throwaway variables
        // serve and the work runs without the lock.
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
        copy = conditioningLocked();
    }
    std::uint8_t target = rawType();
    // Before the first reading the device's type is unknown, so the value's own type is the
    // target.
    if (target == kNoRawType) target = static_cast<std::uint8_t>(v.index());
    return invertConditioning(copy, v, target);
}

void Tag::recomputeHistoryEnabled() {
    Cold& cold = *cold_;
    auto it = cold.properties.find(std::string_view("HistoryEnabled"));
    // Only the bool false disables history; a missing property, a number 0 or the text "false"
    // leaves it enabled.
    cold.historyDisabled =
        it != cold.properties.end() && std::holds_alternative<bool>(it->second) && !std::get<bool>(it->second);
    const bool routed = !cold.historyDisabled && !cold.historyConnection.empty();
    // The persistent flag is kept: 3 becomes 1 when history is disabled, and 3 again when it is
    // re-enabled with a connection set.
    flags_ = static_cast<std::uint8_t>((flags_ & ~kHistoryRouted) | (routed ? kHistoryRouted : 0));
}

void Tag::prepareConditioning() {
    if (!cold_->conditioning) cold_->conditioning = std::make_unique<ValueConditioning>();
}

void Tag::recomputeConditioning() {
    Cold& cold = *cold_;
    ValueConditioning next = parseValueConditioning(cold.properties);
    // The old settings are still in place here for the comparison. After a change of scaling, the
    // last filtered value would belong to another scale, so the filter starts afresh.
    if (scalingDiffers(next, *cold.conditioning)) {
        cold.filterLastValue = 0;
        cold.filterPrimed = false;
    }
    *cold.conditioning = next;
}

}  // namespace ostrel::core
