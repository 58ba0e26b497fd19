#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/FolderIndex.h"
#include "core/PublishMarks.h"
#include "core/ReadWriteLock.h"
#include "core/StringHash.h"
#include "core/Tag.h"
#include "core/TagTable.h"

namespace ostrel::core {

// The announcement turn of one tag, held by the writer whose store gave AnnounceTurn::Announce.
// The tag stays alive until the turn ends, also when it is removed from its store meanwhile, so
// the holder reaches it again without a lookup.
class HeldTurn {
public:
    HeldTurn() = default;
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;
    ~HeldTurn() {  // ends a turn still held, telling the callers waiting behind it
        if (tag_) [[unlikely]]
            drain();
    }

    // The next sample waiting for the turn; false: the turn has ended.
    bool next(PendingAnnouncement& next, AnnounceRouting& routing);
    // Ends the turn when nothing waits for it, as most turns end; false: call next.
    bool endIfAlone() {
        if (tag_ && !tag_->endTurnIfAlone()) return false;
        tag_ = nullptr;
        return true;
    }

private:
    friend class TagStore;
    void drain();
    Tag* tag_ = nullptr;
};

// The tags of one internal provider, by path. Hands out copies, never records.
class TagStore {
public:
    TagStore();
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    bool addTag(std::unique_ptr<Tag> tag);
    bool removeTag(std::string_view path);
    bool contains(std::string_view path) const;
    bool updateValue(std::string_view path, const TagSample& sample);  // false: no such tag
    // updateValue that takes part in the tag's announcement turn (Tag::setSampleInTurn); on
    // Announce, `turn` holds it. `routing` receives what the change is announced with.
    // Inline, as every tag write's first step (forced: the compiler made it a call of six arguments):
    // the section without the lock (see readBias_).
    [[gnu::always_inline]] AnnounceTurn updateValueInTurn(std::string_view path, const TagSample& sample,
                                                          ChangeOrigin origin, AnnounceRouting& routing,
                                                          HeldTurn& turn) {
        // The section's mark is set before the bias is read again, and cleared once the tag's turn
        // is taken: a change of the tags that cleared the bias before reading the marks either sees
        // this section or is seen by it.
        if (readBias_.load(std::memory_order_relaxed)) [[likely]] {
            bool missing = false;
            {
                PublishMarks& marks = PublishMarks::here();
                marks.section.store(this, std::memory_order_relaxed);
                struct Leave {
                    PublishMarks& marks;
                    ~Leave() { marks.section.store(nullptr, std::memory_order_release); }
                } leave{marks};
                PublishMarks::lightBarrier();
                if (readBias_.load(std::memory_order_acquire)) [[likely]] {
                    Ticks now = 0;
                    if (Tag* tag = tags_.find(path, [&] { now = nowTicks(); }))
                        return storeInTurn(tag, now, sample, origin, routing, turn);
                    missing = true;
                }
            }
            if (missing) return logMissing(path);  // outside the section
        }
        return updateValueLocked(path, sample, origin, routing, turn);
    }
    bool routing(std::string_view path, AnnounceRouting& out) const;  // false: no such tag
    bool setRouting(std::string_view path, bool persistent, std::string historyConnection);
    bool waitBehindTurn(std::string_view path, std::function<void(bool stored)>& done);  // Tag::waitBehindTurn
    std::optional<TagSample> readSample(std::string_view path) const;
    void noteLiveRead(std::string_view path, Ticks when);
    std::optional<Ticks> lastLiveReadAt(std::string_view path) const;
    std::vector<std::string> listPaths() const;
    std::vector<std::pair<std::string, TagSample>> listSamples() const;
    // The tags directly in `folder` ("" is the root) with their samples, and the folders below
    // it that hold tags; reads only that folder's entry of the index.
    std::vector<std::pair<std::string, TagSample>> listSamplesIn(std::string_view folder,
                                                                 std::vector<std::string>& folders) const;

    std::optional<TagValue> getProperty(std::string_view path, std::string_view name) const;
    bool setProperty(std::string_view path, const std::string& name, TagValue value);
    bool setProperties(std::string_view path, const PropertyChanges& changes);
    bool removeProperty(std::string_view path, std::string_view name);
    PropertyList listProperties(std::string_view path) const;
    std::optional<ValueConditioning> conditioning(std::string_view path) const;
    std::optional<ValueConditioning> conditionReading(std::string_view path, TagSample& reading);
    std::optional<DeviceValue> toDeviceValue(std::string_view path, const TagValue& value) const;

    std::size_t size() const;

private:
    Tag* find(std::string_view path) const { return tags_.find(path); }  // caller holds lock_
    AnnounceTurn storeInTurn(Tag* tag, Ticks now, const TagSample& sample, ChangeOrigin origin,
                             AnnounceRouting& routing, HeldTurn& turn) {
        tag->setLastLiveRead(now);
        const AnnounceTurn result = tag->setSampleInTurn(sample, origin, routing);
        if (result == AnnounceTurn::Announce) turn.tag_ = tag;
        return result;
    }
    AnnounceTurn updateValueLocked(std::string_view path, const TagSample& sample, ChangeOrigin origin,
                                   AnnounceRouting& routing, HeldTurn& turn);
    void revokeReadBias();  // caller holds lock_ exclusive
    static AnnounceTurn logMissing(std::string_view path);

    // Reads after which the table is read without the lock again, once a change of the tags has
    // made writes take it.
    static constexpr std::uint32_t kLockedWritesBeforeBias = 1024;

    TagTable tags_;
    FolderIndex byFolder_;  // of tags_'s paths
    mutable ReadWriteLock lock_;
    // While set, updateValueInTurn reads the table without the lock, its thread's
    // PublishMarks::section showing this store; whoever changes the set of tags clears it under the
    // exclusive lock and waits until no thread shows the store. Writes that find it clear take the
    // lock, and set it again after kLockedWritesBeforeBias of them.
    std::atomic<bool> readBias_{true};
    std::atomic<std::uint32_t> lockedWrites_{0};
};

}  // namespace ostrel::core
