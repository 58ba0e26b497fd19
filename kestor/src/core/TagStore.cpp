/*
 * Keeps a provider's tags in a table with a folder index beside it, and passes reads and writes on
 * to the tag found by path. Work on one tag needs only the shared lock, while adding and removing
 * take the exclusive one and first call revokeReadBias to drive out writers that use the table
 * without the lock. A write that must be announced leaves its tag in a HeldTurn, whose holder
 * calls next until the turn ends; a tag removed meanwhile is destroyed there rather than by the
 * store.
 */
#include "core/TagStore.h"
#include "core/PublishMarks.h"
#include "platform/LogText.h"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace ostrel::core {

// A sample is written in one section of the tag's own lock, so readers under
// the store's shared lock never see half of it; the store's exclusive lock is
// only needed when the set of tags changes.

void HeldTurn::drain() {
    PendingAnnouncement skipped{{TagValue{}, TagQuality::Bad, 0}, ChangeOrigin::Write, {}};
    AnnounceRouting routing;
    while (next(skipped, routing)) {
        if (!skipped.behind) continue;
        try {
            skipped.behind(false);
        } catch (...) {
        }
    }
}

// Once this returns false the turn holds no tag, and further calls return false at once.
bool HeldTurn::next(PendingAnnouncement& next, AnnounceRouting& routing) {
    if (!tag_) return false;
    switch (tag_->nextInTurn(next, routing)) {
        case TurnStep::Next: return true;
        // The store has released its ownership by now, so this is the only place left that frees
        // the record.
        case TurnStep::Removed: delete tag_; break;  // handed over by removeTag
        case TurnStep::Ended: break;
    }
    tag_ = nullptr;
    return false;
}

// readBias_ starts as true, so the very first write may already use the marks; they are prepared
// before that.
TagStore::TagStore() { PublishMarks::prepare(); }

// After this returns, no writer is inside the table without the lock, and none can enter until the
// bias is set again, which takes a shared hold. Restarting the count makes the writes that follow
// go through the lock first.
void TagStore::revokeReadBias() {
    lockedWrites_.store(0, std::memory_order_relaxed);
    // A clear bias means an earlier change has already waited the writers out, and it cannot be
    // set while the caller holds the lock exclusively.
    if (!readBias_.load(std::memory_order_relaxed)) return;
    readBias_.store(false, std::memory_order_relaxed);
    // Pairs with the light barrier in updateValueInTurn: a writer either sees the bias cleared and
    // goes to the lock, or its mark is seen by the loop below. Checking the marks without this
    // barrier could miss a writer that is reading the table. A writer that backs off clears its
    // mark before it waits for the lock, so the loop does not wait for it.
    PublishMarks::heavyBarrier();
    // The sections are a lookup and a store under the tag's lock, never waiting on this thread.
    while (PublishMarks::inside(this)) std::this_thread::yield();
}

// The tag must not be null. A path already taken gives false and the new tag is destroyed.
bool TagStore::addTag(std::unique_ptr<Tag> tag) {
    std::unique_lock l(lock_);
    revokeReadBias();
    // Refers to the record itself, so it stays valid after the table has taken over the pointer.
    const Tag& added = *tag;
    if (!tags_.insert(tag)) {
        spdlog::error("[TagStore] Failed to add tag: {} already exists.", platform::sanitizedForLog(tag->path()));
        return false;
    }
    try {
        // Table and index must name the same tags, so a failure here takes the tag out of the
        // table again before the exception goes on.
        byFolder_.add(added.path());
    } catch (...) {
        tags_.extract(added.path());
        throw;
    }
    spdlog::info("[TagStore] Registered new tag: {}", platform::sanitizedForLog(added.path()));
    return true;
}

bool TagStore::removeTag(std::string_view path) {
    // Declared outside the locked block so that a record not handed over is destroyed after the
    // exclusive lock is released.
    std::unique_ptr<Tag> doomed;
    {
        std::unique_lock l(lock_);
        // Must come before the extract: a writer without the lock could otherwise still be
        // searching the table or be about to take the turn of this tag.
        revokeReadBias();
        doomed = tags_.extract(path);
        if (!doomed) {
            spdlog::warn("[TagStore] Failed to remove tag: {} not found.", platform::sanitizedForLog(path));
            return false;
        }
        byFolder_.remove(doomed->path());
        // A writer announcing the tag still holds it; it destroys the record when its turn ends.
        if (doomed->handOverToTurnHolder()) static_cast<void>(doomed.release());
    }
    spdlog::info("[TagStore] Removed tag: {}", platform::sanitizedForLog(path));
    return true;
}

bool TagStore::contains(std::string_view path) const {
    std::shared_lock l(lock_);
    return find(path) != nullptr;
}

// Stores without taking part in the announcement turn, and counts as a live read at the present
// time.
bool TagStore::updateValue(std::string_view path, const TagSample& sample) {
    {
        std::shared_lock l(lock_);
        if (Tag* tag = find(path)) {
            tag->setSample(sample);
            tag->setLastLiveRead(nowTicks());
            if (spdlog::should_log(spdlog::level::debug))
                spdlog::debug("[TagStore] Updated value for: {}", platform::sanitizedForLog(path));
            return true;
        }
    }
    spdlog::warn("[TagStore] Attempted to write to non-existent tag: {}", platform::sanitizedForLog(path));
    return false;
}

// The path for writes that find the bias clear. The turn is taken under the shared lock, so
// removeTag cannot slip in between the lookup and the turn, and sees a turn that is held.
AnnounceTurn TagStore::updateValueLocked(std::string_view path, const TagSample& sample, ChangeOrigin origin,
                                         AnnounceRouting& routing, HeldTurn& turn) {
    {
        std::shared_lock l(lock_);
        // fetch_add returns the old count, so the 1024th locked write since the last change of the
        // tags, with 1023 + 1, sets the bias. Writes to unknown paths count too. Release order
        // makes a writer that then reads the bias also see the table as the last change left it.
        if (lockedWrites_.fetch_add(1, std::memory_order_relaxed) + 1 >= kLockedWritesBeforeBias)
            readBias_.store(true, std::memory_order_release);  // no change of the tags runs beside a shared hold
        Ticks now = 0;
        if (Tag* tag = tags_.find(path, [&] { now = nowTicks(); }))
            return storeInTurn(tag, now, sample, origin, routing, turn);
    }
    return logMissing(path);
}

AnnounceTurn TagStore::logMissing(std::string_view path) {
    spdlog::warn("[TagStore] Attempted to write to non-existent tag: {}", platform::sanitizedForLog(path));
    return AnnounceTurn::Missing;
}

bool TagStore::routing(std::string_view path, AnnounceRouting& out) const {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (tag) tag->routing(out);
    return tag != nullptr;
}

// The shared lock is enough, as the set of tags does not change; it only keeps the tag from being
// removed during the call.
bool TagStore::setRouting(std::string_view path, bool persistent, std::string historyConnection) {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (tag) tag->setRouting(persistent, std::move(historyConnection));
    return tag != nullptr;
}

// False does not tell a missing tag from one whose own waitBehindTurn refused.
bool TagStore::waitBehindTurn(std::string_view path, std::function<void(bool stored)>& done) {
    std::shared_lock l(lock_);
    if (Tag* tag = find(path)) return tag->waitBehindTurn(done);
    return false;
}

std::optional<TagSample> TagStore::readSample(std::string_view path) const {
    std::shared_lock l(lock_);
    if (Tag* tag = find(path)) return tag->sample();
    return std::nullopt;
}

// An unknown path is ignored without a log entry.
void TagStore::noteLiveRead(std::string_view path, Ticks when) {
    std::shared_lock l(lock_);
    if (Tag* tag = find(path)) {
        tag->setLastLiveRead(when);
        if (spdlog::should_log(spdlog::level::trace))
            spdlog::trace("[TagStore] Noted live read for: {}", platform::sanitizedForLog(path));
    }
}

// nullopt stands both for a missing tag and for one that has not been read yet.
std::optional<Ticks> TagStore::lastLiveReadAt(std::string_view path) const {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (!tag || tag->lastLiveRead() == kNeverRead) return std::nullopt;
    return tag->lastLiveRead();
}

std::vector<std::string> TagStore::listPaths() const {
    std::shared_lock l(lock_);
    std::vector<std::string> out;
    out.reserve(tags_.size());
    tags_.forEach([&out](const Tag& tag) { out.emplace_back(tag.path()); });
    return out;
}

// Each sample is whole, but the list is no snapshot of one instant: other tags may be written
// while the loop runs, since writers do not need the exclusive lock.
std::vector<std::pair<std::string, TagSample>> TagStore::listSamples() const {
    std::shared_lock l(lock_);
    std::vector<std::pair<std::string, TagSample>> out;
    out.reserve(tags_.size());
    tags_.forEach([&out](const Tag& tag) { out.emplace_back(tag.path(), tag.sample()); });
    return out;
}

std::vector<std::pair<std::string, TagSample>> TagStore::listSamplesIn(std::string_view folder,
                                                                     std::vector<std::string>& folders) const {
    std::shared_lock l(lock_);
    // Index and table are read under the same shared hold, so the paths found here still fit the
    // table in the loop below.
    auto children = byFolder_.childrenOf(folder);
    folders = std::move(children.folders);
    std::vector<std::pair<std::string, TagSample>> out;
    out.reserve(children.paths.size());
    for (auto& path : children.paths)
        if (const Tag* tag = find(path)) out.emplace_back(std::move(path), tag->sample());
    return out;
}

std::optional<TagValue> TagStore::getProperty(std::string_view path, std::string_view name) const {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    return tag ? tag->getProperty(name) : std::nullopt;
}

bool TagStore::setProperty(std::string_view path, const std::string& name, TagValue value) {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (!tag) return false;
    tag->setProperty(name, std::move(value));
    return true;
}

bool TagStore::setProperties(std::string_view path, const PropertyChanges& changes) {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (!tag) return false;
    tag->setProperties(changes);
    return true;
}

bool TagStore::removeProperty(std::string_view path, std::string_view name) {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    return tag && tag->removeProperty(name);
}

// An empty list may also mean that the tag does not exist.
PropertyList TagStore::listProperties(std::string_view path) const {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    return tag ? tag->listProperties() : PropertyList{};
}

std::optional<ValueConditioning> TagStore::conditioning(std::string_view path) const {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (!tag) return std::nullopt;
    return tag->conditioning();
}

// Hands over only the value and quality of the reading, so its timestamp stays as it came; for a
// missing tag the reading is untouched.
std::optional<ValueConditioning> TagStore::conditionReading(std::string_view path, TagSample& reading) {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (!tag) return std::nullopt;
    return tag->conditionReading(reading.value, reading.quality);
}

std::optional<DeviceValue> TagStore::toDeviceValue(std::string_view path, const TagValue& value) const {
    std::shared_lock l(lock_);
    Tag* tag = find(path);
    if (!tag) return std::nullopt;
    return tag->toDeviceValue(value);
}

std::size_t TagStore::size() const {
    std::shared_lock l(lock_);
    return tags_.size();
}

}  // namespace ostrel::core
