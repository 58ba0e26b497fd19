#pragma once

#include <atomic>
#include <functional>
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
    // fullPathStart: the "[NAME]" of the tag's provider, kept before the path so a change is
    // announced without writing its full path each time; one longer than 255 bytes is not kept.
    Tag(std::string_view path, std::string historyConnection, std::string_view fullPathStart = {});
    ~Tag();  // tells the callers still waiting behind a turn

    std::string_view path() const {
        const std::string_view text = path_.view();
        return {text.data() + pathStart_, text.size() - pathStart_};
    }
    // "[NAME]path", or empty when the record keeps no "[NAME]".
    std::string_view fullPath() const { return pathStart_ ? path_.view() : std::string_view(); }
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
        assignTagValue(value_, s.value);
        quality_ = s.quality;
        timestamp_ = s.timestamp;
        const void* const self = thisThread();
        // The holder may end its turn meanwhile without the lock: hence the exchanges. A turn nobody
        // holds changes only under this lock (and the store's, which keeps removal out), so taking it
        // needs no exchange.
        std::uint8_t turn = turn_.load(std::memory_order_acquire);
        for (;;) {
            if (!(turn & kTurnHeld)) {
                turn_.store(turn | kTurnHeld, std::memory_order_release);
                announcer_ = self;
                fillRouting(routing);
                return AnnounceTurn::Announce;
            } else if (announcer_ == self) {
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
        std::uint8_t turn = turn_.load(std::memory_order_acquire);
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
    std::uint8_t rawType() const { return rawType_.load(std::memory_order_relaxed); }

    // Last live read or value update, kNeverRead when none.
    Ticks lastLiveRead() const { return lastLiveRead_.load(std::memory_order_relaxed); }
    void setLastLiveRead(Ticks t) { lastLiveRead_.store(t, std::memory_order_relaxed); }

private:
    // A mark of the calling thread, unique among living threads, read without a call.
    static const void* thisThread() noexcept {
        static constinit thread_local char mark = 0;
        return &mark;
    }
    void recomputeConditioning();  // caller holds the lock exclusive
    void recomputeHistoryEnabled();  // caller holds the lock exclusive
    void fillRouting(AnnounceRouting& out) const {  // caller holds the lock
        out.persistent = persistent_;
        out.fullPath = fullPath();
        if (!out.historyConnection) return;
        if (!historyRouted_) out.historyConnection->clear();
        else out.historyConnection->assign(historyConnection_);
    }
    void queueInTurn(const TagSample& s, ChangeOrigin origin);  // caller holds the lock exclusive

    // Bits of turn_: changed under the lock, except that the holder clears kTurnHeld without it
    // when kTurnWaiting is not set, and that the store sets kTurnRemoved under its exclusive lock.
    static constexpr std::uint8_t kTurnHeld = 1, kTurnWaiting = 2, kTurnRemoved = 4;

    // What every write touches fills the record's first two cache lines: the lock, the turn and
    // the path the store's lookup compares in the first, the sample in the second.
    mutable ReadWriteLock lock_;
    TagQuality quality_ = TagQuality::Bad;
    std::atomic<std::uint8_t> turn_{0};
    bool persistent_ = false;
    bool historyRouted_ = false;  // a connection is set and "HistoryEnabled" is not the bool false
    std::uint8_t pathStart_ = 0;  // where the path begins in path_, after its "[NAME]"
    InlineText<48> path_;  // "[NAME]path", or the path alone
    Ticks timestamp_;
    const void* announcer_ = nullptr;  // thisThread() of the turn's holder
    std::atomic<Ticks> lastLiveRead_{kNeverRead};
    TagValue value_{};
    std::string historyConnection_;
    bool historyDisabled_ = false;  // "HistoryEnabled" is the bool false
    PropertyMap properties_;
    ValueConditioning conditioning_;
    double filterLastValue_ = 0;
    bool filterPrimed_ = false;
    std::atomic<std::uint8_t> rawType_{kNoRawType};
    std::vector<PendingAnnouncement> waiting_;
};

}  // namespace ostrel::core
