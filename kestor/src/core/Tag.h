#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/InlineText.h"
#include "core/ReadWriteLock.h"
#include "core/TagValue.h"
#include "core/ValueConditioning.h"

namespace ostrel::core {

using PropertyList = std::vector<std::pair<std::string, TagValue>>;
using PropertyChanges = std::vector<std::pair<std::string, std::optional<TagValue>>>;

inline constexpr std::uint8_t kNoRawType = 255;
inline constexpr Ticks kNeverRead = INT64_MIN;

// Who announces a stored sample (see Tag::setSampleInTurn).
enum class AnnounceTurn { Missing = 0, Announce = 1, Nested = 2, Queued = 3 };

// What a change of the tag is announced with, taken in the section that stores or hands out the
// sample, so an announcement needs no lookup of its own.
struct AnnounceRouting {
    bool persistent = false;
    std::string* historyConnection = nullptr;  // receives the effective connection
    std::string_view fullPath;  // the tag's "[NAME]path", empty when the record keeps none
};

// What the holder of a turn finds when it looks for the next sample (Tag::nextInTurn).
enum class TurnStep { Next, Ended, Removed };

// A stored sample waiting for its announcement.
struct PendingAnnouncement {
    TagSample sample;
    ChangeOrigin origin = ChangeOrigin::Write;
    // Set: no sample, but a caller to tell once every sample queued before it is announced
    // (and whether what was persisted of them is stored).
    std::function<void(bool stored)> behind;
};

// The in-memory record of one tag. Its lock is always the innermost one.
class alignas(64) Tag {
public:
    // A path of at most this many bytes is compared in the record's first cache line.
    static constexpr std::size_t kShortPath = 20;

    // fullPathStart: the "[NAME]" of the tag's provider, kept before the path so a change is
    // announced without writing its full path each time; one longer than 255 bytes is not kept.
    Tag(std::string_view path, std::string historyConnection, std::string_view fullPathStart = {});
    ~Tag();  // tells the callers still waiting behind a turn

    std::string_view path() const {
        if (shortSize_ <= kShortPath) return {shortPath_, shortSize_};
        const std::string_view text = full_.view();
        return {text.data() + pathStart_, text.size() - pathStart_};
    }
    // "[NAME]path", or empty when the record keeps no "[NAME]". A write's announcement takes it
    // without reading the text's own line.
    std::string_view fullPath() const {
        if (!pathStart_) return {};
        // A long path's kLongPath size puts it past the inline room too.
        if (pathStart_ + shortSize_ <= decltype(full_)::kInline) [[likely]]
            return {full_.inlineBytes(), std::size_t{pathStart_} + shortSize_};
        return full_.view();
    }
    std::string historyConnection() const;
    // The provider's routing of the tag's changes, mirrored here for the write path.
    void setRouting(bool persistent, std::string historyConnection);
    // Persistent flag and effective connection (blank when "HistoryEnabled" is the bool false).
    void routing(AnnounceRouting& out) const;

    TagValue value() const;
    TagQuality quality() const;
    Ticks timestamp() const;
    TagSample sample() const;
    void setValue(TagValue v);  // also sets quality Good
    void setQuality(TagQuality q);
    void setTimestamp(Ticks t);
    void setSample(const TagSample& s);  // value, quality and timestamp in one section

    // Stores a sample whose change is then announced (persisted and published) in the order of
    // the stores: one thread at a time holds the tag's turn. Announce: this caller has the turn
    // and, after announcing, takes the waiting ones with nextInTurn until it ends. Queued: the
    // thread holding the turn announces it. Nested: this thread already holds the turn (a change
    // made while announcing one); it announces at once, nothing else.
    // Announce and Nested fill `routing` for the stored sample. The caller holds the store's
    // lock shared, so the tag is not handed over meanwhile.
    // Inline: every write's.
    [[gnu::always_inline]] AnnounceTurn setSampleInTurn(const TagSample& s, ChangeOrigin origin,
                                                        AnnounceRouting& routing) {
        std::unique_lock l(lock_);
        storeValue(s.value);
        quality_ = s.quality;
        timestamp_ = s.timestamp;
        const std::uintptr_t self = thisThread();
        // The holder may end its turn meanwhile without the lock: hence the exchanges. A turn nobody
        // holds changes only under this lock (and the store's, which keeps removal out), so taking it
        // needs no exchange.
        std::uintptr_t turn = turn_.load(std::memory_order_acquire);
        for (;;) {
            if (!(turn & kTurnHeld)) {
                turn_.store((turn & kTurnBits) | kTurnHeld | self, std::memory_order_release);
                fillRouting(routing);
                return AnnounceTurn::Announce;
            } else if ((turn & ~kTurnBits) == self) {
                fillRouting(routing);
                return AnnounceTurn::Nested;
            } else if (turn_.compare_exchange_weak(turn, turn | kTurnWaiting, std::memory_order_acq_rel)) {
                queueInTurn(s, origin);
                return AnnounceTurn::Queued;
            }
        }
    }
    // For the turn's holder: Next fills `next` (and `routing` for it); Ended: the turn is over;
    // Removed: the tag left its store during the turn and the holder must now destroy it. Ending
    // a turn nobody waits behind takes no lock.
    TurnStep nextInTurn(PendingAnnouncement& next, AnnounceRouting& routing);
    // For the turn's holder: ends the turn when no sample waits and the tag is still in its store.
    bool endTurnIfAlone() {
        std::uintptr_t turn = turn_.load(std::memory_order_acquire);
        while (!(turn & (kTurnWaiting | kTurnRemoved)))
            if (turn_.compare_exchange_weak(turn, 0, std::memory_order_acq_rel)) return true;
        return false;
    }
    // While another thread holds the turn, queues `done` behind the samples waiting for it (the
    // holder takes it with nextInTurn) and returns true; else returns false, leaving `done`.
    bool waitBehindTurn(std::function<void(bool stored)>& done);
    // Called by the store as it drops the tag: true when a turn is held, whose holder then owns
    // the record and destroys it when the turn ends.
    bool handOverToTurnHolder();

    std::optional<TagValue> getProperty(std::string_view name) const;
    void setProperty(const std::string& name, TagValue v);
    bool removeProperty(std::string_view name);
    void setProperties(const PropertyChanges& changes);
    PropertyList listProperties() const;

    ValueConditioning conditioning() const;
    ValueConditioning conditionReading(TagValue& reading, TagQuality quality);
    DeviceValue toDeviceValue(const TagValue& v) const;
    std::uint8_t rawType() const { return cold_->rawType.load(std::memory_order_relaxed); }

    // Last live read or value update, kNeverRead when none.
    Ticks lastLiveRead() const { return lastLiveRead_.load(std::memory_order_relaxed); }
    void setLastLiveRead(Ticks t) { lastLiveRead_.store(t, std::memory_order_relaxed); }

private:
    // What no write reads: the tag's settings, its text value and the samples waiting for a turn.
    // Behind a pointer, so the records a write reads stay small.
    struct Cold {
        explicit Cold(std::string connection) : historyConnection(std::move(connection)) {}
        std::string text;  // the value while it is a string
        std::string historyConnection;
        bool historyDisabled = false;  // "HistoryEnabled" is the bool false
        bool filterPrimed = false;
        std::atomic<std::uint8_t> rawType{kNoRawType};
        double filterLastValue = 0;
        PropertyMap properties;
        // Made when a conditioning property is first set; none: every setting at its default, as
        // on most tags.
        std::unique_ptr<ValueConditioning> conditioning;
        std::vector<PendingAnnouncement> waiting;
    };
    // A value other than a string, as the alternative valueIndex_ names.
    union Number {
        bool b;
        std::int32_t i32;
        std::int64_t i64;
        float f;
        double d;
    };
    static constexpr std::uint8_t kStringIndex = 5;
    static constexpr std::uint8_t kLongPath = 255;  // shortSize_ of a path not kept in shortPath_
    static constexpr std::uint8_t kPersistent = 1, kHistoryRouted = 2;  // flags_

    // A mark of the calling thread, unique among living threads and a multiple of 8, read without a
    // call.
    static std::uintptr_t thisThread() noexcept {
        static constinit thread_local std::uint64_t mark = 0;
        return reinterpret_cast<std::uintptr_t>(&mark);
    }
    // Caller holds the lock exclusive. Inline: every write's; a number over one of its own kind
    // first, a double before the rest.
    [[gnu::always_inline]] void storeValue(const TagValue& v) {
        const std::size_t index = v.index();
        if (index == valueIndex_) [[likely]] {
            if (index == 4) [[likely]] {
                number_.d = *std::get_if<4>(&v);
                return;
            }
            if (index < kStringIndex) {
                storeNumber(v);
                return;
            }
        }
        storeOtherValue(v);
    }
    void storeNumber(const TagValue& v) {  // caller holds the lock exclusive; v holds no string
        switch (v.index()) {
            case 0: number_.b = *std::get_if<0>(&v); break;
            case 1: number_.i32 = *std::get_if<1>(&v); break;
            case 2: number_.i64 = *std::get_if<2>(&v); break;
            case 3: number_.f = *std::get_if<3>(&v); break;
            default: number_.d = *std::get_if<4>(&v); break;
        }
        valueIndex_ = static_cast<std::uint8_t>(v.index());
    }
    void storeOtherValue(const TagValue& v);  // caller holds the lock exclusive
    TagValue valueLocked() const;  // caller holds the lock
    ValueConditioning conditioningLocked() const;  // caller holds the lock
    // Before a change of the properties that recomputes the conditioning: the room for it, so a
    // failure to make it leaves the properties unchanged. Caller holds the lock exclusive.
    void prepareConditioning();
    void recomputeConditioning();  // caller holds the lock exclusive, after prepareConditioning
    void recomputeHistoryEnabled();  // caller holds the lock exclusive
    void fillRouting(AnnounceRouting& out) const {  // caller holds the lock
        out.persistent = flags_ & kPersistent;
        out.fullPath = fullPath();
        if (!out.historyConnection) return;
        if (!(flags_ & kHistoryRouted)) out.historyConnection->clear();
        else out.historyConnection->assign(cold_->historyConnection);
    }
    void queueInTurn(const TagSample& s, ChangeOrigin origin);  // caller holds the lock exclusive

    // Bits of turn_, the rest of which is the holder's thisThread(): changed under the lock, except
    // that the holder clears it to 0 without the lock when kTurnWaiting is not set, and that the
    // store sets kTurnRemoved under its exclusive lock.
    static constexpr std::uintptr_t kTurnHeld = 1, kTurnWaiting = 2, kTurnRemoved = 4, kTurnBits = 7;

    // The first cache line: all that a write reads and writes, the path the store's lookup compares
    // when it is short.
    mutable ReadWriteLock lock_;
    TagQuality quality_ = TagQuality::Bad;
    std::atomic<std::uintptr_t> turn_{0};
    Ticks timestamp_;
    std::atomic<Ticks> lastLiveRead_{kNeverRead};
    Number number_{.b = false};
    std::uint8_t valueIndex_ = 0;  // of TagValue; a string's text is cold_->text
    // kPersistent; kHistoryRouted: a connection is set and "HistoryEnabled" is not the bool false.
    std::uint8_t flags_ = 0;
    std::uint8_t pathStart_ = 0;  // where the path begins in full_, after its "[NAME]"
    std::uint8_t shortSize_ = kLongPath;
    char shortPath_[kShortPath]{};  // the path, when it has at most kShortPath bytes
    // The second: read by a write only for a longer path.
    InlineText<48> full_;  // "[NAME]path", or the path alone
    std::unique_ptr<Cold> cold_;
};

}  // namespace ostrel::core
