/*
 * Keeps one provider's tags live in a TagStore, saves the persistent ones through a
 * PersistenceStore and reports changes to a change callback and a history routing callback.
 * Writes, device readings and quality changes meet in storeAndAnnounce, which stores the sample
 * and hands it on for persistence and the callback in the order the store took it. lock_ covers
 * the folders, persistent paths, history connections and intervals; the store locks itself.
 * Callbacks run with lock_ released, and notifyHistoryRouting takes it, so callers must let go
 * first. Tags must be registered before start() for their saved rows to apply.
 */
#include "core/InternalProvider.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/PersistenceStore.h"
#include "core/TagPath.h"
#include "core/TagStore.h"
#include "platform/LogText.h"

namespace ostrel::core {
namespace {

// Strictly below the folder: "a/b" is under "a", but "a" itself and "ab/c" are not. The slash test
// is what keeps siblings with a common prefix apart.
bool isUnder(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

// Provider names are case-insensitive and everything else keys tags by "[NAME]" in capitals: a
// provider configured as "Plant" names its changes, records and history "[PLANT]..." too, or
// every subscriber that compares full paths would miss them.
InternalProvider::InternalProvider(std::string name, const std::filesystem::path& databaseFile)
    : name_(toUpperAscii(name)),
      bracketedName_("[" + name_ + "]"),
      store_(std::make_unique<TagStore>()),
      persistence_(std::make_unique<PersistenceStore>(databaseFile)) {}

// Defaulted here, where TagStore and PersistenceStore are complete types, as deleting them through
// a unique_ptr requires.
InternalProvider::~InternalProvider() = default;

// Writers load the callback pointer without a lock and may still be calling the old one when it is
// replaced. Replaced callbacks therefore stay owned by changeCallbacks_ instead of being freed
// here. An empty function stores null, which turns announcing off.
void InternalProvider::setChangeCallback(ChangeCallback callback) {
    auto cb = callback ? std::make_unique<const ChangeCallback>(std::move(callback)) : nullptr;
    std::unique_lock l(lock_);
    // The release store pairs with the acquire loads in announceHere and invalidateAll, so a
    // writer that sees the pointer also sees the finished callback.
    changeCallback_.store(cb.get(), std::memory_order_release);
    if (cb) changeCallbacks_.push_back(std::move(cb));
}

std::string InternalProvider::fullPathOf(std::string_view path) const { return buildTagPath(name_, path); }

// For a record that keeps no "[NAME]path": built into room the event already has.
std::string_view InternalProvider::fullPathIn(ReusedEvent& reused, std::string_view path) const {
    reused.fullPath.assign(bracketedName_).append(path);
    return reused.fullPath;
}

// The tag's connection, blanked when its "HistoryEnabled" is the bool false.
std::string InternalProvider::effectiveConnection(std::string_view path, std::string connection) {
    if (!connection.empty() && historyDisabled(path)) return {};
    return connection;
}

// A missing property or one that is not a bool leaves history on; it takes an explicit false to
// switch it off.
bool InternalProvider::historyDisabled(std::string_view path) const {
    auto enabled = store_->getProperty(path, "HistoryEnabled");
    return enabled && std::holds_alternative<bool>(*enabled) && !std::get<bool>(*enabled);
}

bool InternalProvider::start() {
    running_ = true;
    // Only tags that are persistent now take their saved row; a saved row of a
    // tag that is no longer persistent would bring back a stale value at Good
    // quality, so it is deleted.
    StringSet persistentNow = snapshotPersistentPaths();
    // Rows go straight into the store, so restoring neither announces a change nor queues the row
    // to be saved again. A row whose tag is not registered is left in the database.
    for (auto& [path, sample] : persistence_->restoreTags()) {
        if (!store_->contains(path)) continue;
        if (persistentNow.contains(path))
            store_->updateValue(path, sample);
        else
            persistence_->removeTag(path);
    }
    auto folders = persistence_->restoreFolders();
    std::unique_lock l(lock_);
    // The folders came from the database, so they are added in memory without being persisted
    // again.
    for (auto& f : folders) addFolderLocked(std::move(f));
    return true;
}

void InternalProvider::stop() {
    running_ = false;
    // Subscribers get a Bad sample for the store's tags, but nothing is written to the database,
    // so saved rows keep what they held for the next start.
    invalidateAll();
}

std::optional<TagSample> InternalProvider::readTag(const std::string& path) { return store_->readSample(path); }

void InternalProvider::writeTag(std::string_view path, const TagSample& sample) {
    // An unregistered path is neither stored nor announced.
    storeAndAnnounce(path, sample, ChangeOrigin::Write);
}

// Differs from writeTag in its origin: the event is marked as coming from the source, and the
// value is not persisted even when the tag is persistent.
void InternalProvider::writeSourceTag(std::string_view path, const TagSample& sample) {
    storeAndAnnounce(path, sample, ChangeOrigin::Source);
}

namespace {

// The change events of this thread's announcements, one per level of nesting (a change made by a
// subscriber of another): each write's event reuses the strings of the one before it. Levels
// deeper than the array reach have an event of their own.
struct EventsHere {
    static constexpr std::size_t kLevels = 16;
    InternalProvider::ReusedEvent events[kLevels];
    // Levels in use on this thread, which is also the index of the next free event.
    std::size_t depth = 0;
};
thread_local EventsHere eventsHere;

// Claims one nesting level for as long as it lives. It must stay a local variable: levels are
// given back in reverse order of claiming, and the counter belongs to the thread that constructed
// it.
class EventHere {
public:
    EventHere() : here_(eventsHere) {
        const std::size_t depth = here_.depth++;
        if (depth < EventsHere::kLevels) [[likely]] {
            event_ = &here_.events[depth];
        } else {
            // Depths 0 to 15 use the array; the 17th nested announcement sees depth 16 and gets an
            // event on the heap, freed together with this object.
            deep_ = std::make_unique<InternalProvider::ReusedEvent>();
            event_ = deep_.get();
        }
    }
    ~EventHere() { --here_.depth; }
    EventHere(const EventHere&) = delete;
    EventHere& operator=(const EventHere&) = delete;
    InternalProvider::ReusedEvent& operator*() const { return *event_; }
    InternalProvider::ReusedEvent* operator->() const { return event_; }

private:
    EventsHere& here_;
    InternalProvider::ReusedEvent* event_;
    std::unique_ptr<InternalProvider::ReusedEvent> deep_;
};

}  // namespace

// ev.historyConnection is filled already, with the routing `persistent` came with.
[[gnu::always_inline]] inline void InternalProvider::announceHere(ReusedEvent& reused, std::string_view path,
                                                                 const TagSample& sample, ChangeOrigin origin,
                                                                 const AnnounceRouting& routing) {
    // Committed by the store's writer: a write waits on the database only where its answer needs it.
    if (routing.persistent && origin == ChangeOrigin::Write) persistence_->persistTagQueued(std::string(path), sample);
    // Loaded after the persistence step, so a persistent tag's write is saved even when nobody
    // subscribes.
    const ChangeCallback* cb = changeCallback_.load(std::memory_order_acquire);
    if (!cb) return;
    // Taken first: with every field at hand the event is filled without being zeroed before.
    const std::string_view fullPath = routing.fullPath.empty() ? fullPathIn(reused, path) : routing.fullPath;
    // The strings in `reused` have to stay unchanged while the callback runs. A write the callback
    // makes on this thread takes the next nesting level, so it fills another event.
    const TagChangeEvent event{fullPath, path, name_, sample.value, sample.quality, sample.timestamp,
                               reused.historyConnection, origin == ChangeOrigin::QualityOnly,
                               origin == ChangeOrigin::Commanded, origin == ChangeOrigin::Source};
    (*cb)(event);
}

void InternalProvider::announce(ReusedEvent& reused, std::string_view path, const TagSample& sample,
                                ChangeOrigin origin, const AnnounceRouting& routing) {
    announceHere(reused, path, sample, origin, routing);
}

// Persistence and subscribers see a tag's changes in the order the store took them, even when
// several threads write the tag at once: one of them announces, the others leave theirs to it.
void InternalProvider::storeAndAnnounce(std::string_view path, const TagSample& sample, ChangeOrigin origin) {
    EventHere ev;
    // The store fills this in along with the update: whether the tag is persistent, and its
    // history connection, written directly into the event's reused string.
    AnnounceRouting routing{false, &ev->historyConnection, {}};
    HeldTurn turn;
    const AnnounceTurn stored = store_->updateValueInTurn(path, sample, origin, routing, turn);
    // Missing means there is no such tag. Queued means the thread holding the tag's turn will
    // announce this sample in its own loop below.
    if (stored == AnnounceTurn::Missing || stored == AnnounceTurn::Queued) return;
    // A nested change is announced at once, outside the turn and its try block, so an exception
    // from a subscriber reaches this caller.
    if (stored == AnnounceTurn::Nested) return announce(*ev, path, sample, origin, routing);
    // Inlined at both calls: the first is every write's, and announces inline.
    auto announceOne = [&](const TagSample& next, ChangeOrigin nextOrigin,
                           std::function<void(bool)>* behind) __attribute__((always_inline)) {
        // An exception must not escape from here: other threads may have left their samples to
        // this turn, and the loop below still has to announce them.
        try {
            // A write's caller waiting behind the turn: the rows of the samples before it are queued now.
            if (!behind) announceHere(*ev, path, next, nextOrigin, routing);
            else if (*behind) persistence_->whenCommitted(std::move(*behind), std::string(path));
            else announce(*ev, path, next, nextOrigin, routing);
        } catch (const std::exception& e) {
            spdlog::error("[InternalProvider] Announcing a change of '{}' failed: {}", platform::sanitizedForLog(path),
                          platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[InternalProvider] Announcing a change of '{}' failed.", platform::sanitizedForLog(path));
        }
    };
    announceOne(sample, origin, nullptr);
    // The usual case: no other thread left anything behind, so the turn ends without building the
    // placeholder below.
    if (turn.endIfAlone()) return;
    PendingAnnouncement next{{TagValue{}, TagQuality::Bad, 0}, ChangeOrigin::Write, {}};  // no clock reading for a placeholder
    while (turn.next(next, routing)) announceOne(next.sample, next.origin, &next.behind);
}

// Marks the store's tags Bad while keeping their values, and announces them directly. Neither step
// goes through announceHere, so saved rows are untouched.
void InternalProvider::invalidateAll() {
    auto paths = store_->listPaths();
    StringMap<std::string> connections;
    const ChangeCallback* cb = changeCallback_.load(std::memory_order_acquire);
    {
        std::shared_lock l(lock_);
        // Copied so that the callbacks below run without lock_ and may call back into the
        // provider.
        connections = historyConnections_;
    }
    for (const auto& path : paths) {
        auto current = store_->readSample(path);
        // A tag whose sample cannot be read, such as one removed since the listing, gets an empty
        // value here.
        TagSample bad{current ? current->value : TagValue{}, TagQuality::Bad, nowTicks()};
        store_->updateValue(path, bad);
        if (!cb) continue;
        auto it = connections.find(path);
        // bad.value is moved out here, so the store update has to come first.
        const TagChange change{fullPathOf(path), path, name_, std::move(bad.value), bad.quality, bad.timestamp,
                               effectiveConnection(path, it == connections.end() ? std::string() : it->second)};
        (*cb)(change.event());
    }
}

void InternalProvider::writeTagQuality(const std::string& path, TagQuality quality) {
    auto current = store_->readSample(path);
    if (!current) {
        spdlog::debug("[InternalProvider] writeTagQuality on unknown tag '{}' — ignored.",
                      platform::sanitizedForLog(path));
        return;
    }
    // Repeating the same quality would produce an event without a change, and would also move the
    // timestamp.
    if (current->quality == quality) return;
    TagSample s{std::move(current->value), quality, nowTicks()};
    storeAndAnnounce(path, s, ChangeOrigin::QualityOnly);
}

void InternalProvider::noteTagRead(const std::string& path) { store_->noteLiveRead(path, nowTicks()); }

std::optional<Ticks> InternalProvider::lastTagReadAt(const std::string& path) { return store_->lastLiveReadAt(path); }

// The sample is announced with the Commanded origin but neither stored nor persisted, so readTag
// keeps returning the earlier value until another write replaces it.
void InternalProvider::commandWriteTag(const std::string& path, const TagSample& sample) {
    if (store_->contains(path))
        notifyChange(path, sample, ChangeOrigin::Commanded);
    else
        spdlog::debug("[InternalProvider] commandWriteTag on unknown tag '{}' — ignored.",
                      platform::sanitizedForLog(path));
}

bool InternalProvider::setTagProperty(const std::string& path, const std::string& name, const TagValue& value) {
    // Shared is enough, as the store does its own locking. It keeps property changes from
    // overlapping routeTag and setHistoryConnection, which update a tag's routing under the
    // exclusive lock.
    std::shared_lock l(lock_);
    return store_->setProperty(path, name, value);
}

std::optional<TagValue> InternalProvider::getTagProperty(const std::string& path, const std::string& name) {
    return store_->getProperty(path, name);  // the store and the tag lock themselves
}

bool InternalProvider::removeTagProperty(const std::string& path, const std::string& name) {
    std::shared_lock l(lock_);
    return store_->removeProperty(path, name);
}

bool InternalProvider::setTagProperties(const std::string& path, const PropertyChanges& changes) {
    std::shared_lock l(lock_);
    return store_->setProperties(path, changes);
}

PropertyList InternalProvider::listTagProperties(const std::string& path) { return store_->listProperties(path); }

std::optional<ValueConditioning> InternalProvider::conditioning(const std::string& path) {
    return store_->conditioning(path);
}

ValueConditioning InternalProvider::conditionReading(const std::string& path, TagSample& reading) {
    auto applied = store_->conditionReading(path, reading);
    // When the store has nothing for the path, the caller gets a default ValueConditioning and
    // does not have to handle a missing one.
    return applied ? *applied : ValueConditioning{};
}

std::optional<DeviceValue> InternalProvider::toDeviceValue(const std::string& path, const TagValue& value) {
    return store_->toDeviceValue(path, value);
}

std::vector<std::pair<std::string, TagSample>> InternalProvider::listTags() { return store_->listSamples(); }

std::vector<std::string> InternalProvider::listFolders() {
    std::shared_lock l(lock_);
    return {folderPaths_.begin(), folderPaths_.end()};
}

// Joins folders implied by tags with folders that were created, and duplicates are kept. With "a"
// and "a/b" both created, listing the root finds "a" once as a created folder and once as the
// parent of "a/b".
std::vector<std::pair<std::string, TagSample>> InternalProvider::listChildren(const std::string& folder,
                                                                            std::vector<std::string>& folders) {
    auto tags = store_->listSamplesIn(folder, folders);
    std::shared_lock l(lock_);
    auto made = folderIndex_.childrenOf(folder);
    folders.insert(folders.end(), std::make_move_iterator(made.paths.begin()), std::make_move_iterator(made.paths.end()));
    folders.insert(folders.end(), std::make_move_iterator(made.folders.begin()),
                   std::make_move_iterator(made.folders.end()));
    return tags;
}

// The caller holds lock_ exclusively. The set decides whether the path is new, because the index
// must not be given the same path twice.
void InternalProvider::addFolderLocked(std::string path) {
    auto [it, inserted] = folderPaths_.insert(std::move(path));
    if (inserted) folderIndex_.add(*it);
}

// The caller holds lock_ exclusively. An unknown path returns before the index is touched, since
// the index accepts removal of known paths only.
bool InternalProvider::eraseFolderLocked(const std::string& path) {
    if (folderPaths_.erase(path) == 0) return false;
    folderIndex_.remove(path);
    return true;
}

// Returns true when the tag is new. For an existing tag, `kind` decides whether its live value
// survives, provided the type is the same. Values set here are stored without an announcement;
// routing is refreshed in either case.
bool InternalProvider::registerTag(const std::string& path, const TagSample& initial, bool persistent,
                                   const std::string& historyConnection, Reregistration kind) {
    bool created = store_->addTag(std::make_unique<Tag>(path, historyConnection, bracketedName_));
    if (created) {
        store_->updateValue(path, initial);
    } else {
        auto current = store_->readSample(path);
        // The variant index stands for the data type. A live double re-registered with a bool has
        // a different index, so its value is reset whatever `kind` says.
        if (current && current->value.index() == initial.value.index()) {
            switch (kind) {
                case Reregistration::BindingChanged:
                    store_->updateValue(path, initial);
                    spdlog::info(
                        "[InternalProvider] '{}' re-registered with a changed device/address binding — reset to "
                        "placeholder pending the first read from the new source",
                        platform::sanitizedForLog(path));
                    break;
                case Reregistration::ConfiguredValueChanged:
                    store_->updateValue(path, initial);
                    spdlog::info("[InternalProvider] '{}' re-registered with a changed configured value — applied live",
                                 platform::sanitizedForLog(path));
                    break;
                default:
                    spdlog::info(
                        "[InternalProvider] '{}' re-registered while already live — value/quality left untouched, "
                        "metadata refreshed",
                        platform::sanitizedForLog(path));
            }
        } else {
            store_->updateValue(path, initial);
            spdlog::warn(
                "[InternalProvider] '{}' re-registered with a changed data type — value reset instead of keeping the "
                "old-typed value live",
                platform::sanitizedForLog(path));
        }
    }
    routeTag(path, persistent, historyConnection);
    return created;
}

void InternalProvider::routeTag(const std::string& path, bool persistent, const std::string& historyConnection) {
    std::string oldConnection;
    {
        std::unique_lock l(lock_);
        // Passing false does not withdraw persistence granted earlier; the path leaves the set in
        // removeTag or renameTag. That is why the store is given the set's answer below and not
        // the parameter.
        if (persistent) persistentPaths_.insert(path);
        // A new tag starts with an empty entry, so registering it with a connection counts as a
        // change and is notified, while registering it without one is not.
        auto& entry = historyConnections_[path];
        oldConnection = std::exchange(entry, historyConnection);
        store_->setRouting(path, persistentPaths_.contains(path), historyConnection);
    }
    // Has to wait until the exclusive lock is released, because notifyHistoryRouting takes the
    // same lock shared.
    if (oldConnection != historyConnection) notifyHistoryRouting(path, !historyConnection.empty());
}

void InternalProvider::notifyChange(const std::string& path, const TagSample& sample, ChangeOrigin origin) {
    EventHere ev;
    AnnounceRouting routing{false, &ev->historyConnection, {}};
    // The string is reused between events, so for a tag without routing it could still hold the
    // connection of an earlier one.
    if (!store_->routing(path, routing)) ev->historyConnection.clear();
    routing.fullPath = {};  // the record may go once the store's lock is released: no turn keeps it
    announce(*ev, path, sample, origin, routing);
}

bool InternalProvider::isPersistent(const std::string& path) const {
    std::shared_lock l(lock_);
    return persistentPaths_.contains(path);
}

void InternalProvider::whenPersisted(const std::string& path, std::function<void(bool stored)> done) {
    bool persistent;
    {
        std::shared_lock l(lock_);
        persistent = persistentPaths_.contains(path);
    }
    // There is no stored copy to wait for, so the caller is told of success at once, on its own
    // thread and with lock_ released.
    if (!persistent) {
        if (done) done(true);
        return;
    }
    // While another thread announces the tag, this caller's sample may still wait for its turn,
    // its row not yet queued: wait behind it.
    if (done && store_->waitBehindTurn(path, done)) return;
    persistence_->whenCommitted(std::move(done), path);
}

void InternalProvider::createFolder(const std::string& path) {
    {
        std::unique_lock l(lock_);
        addFolderLocked(path);
    }
    persistence_->persistFolder(path);
}

// Removes just this entry; folders and tags below it stay. The database is touched only when the
// folder was known.
bool InternalProvider::removeFolder(const std::string& path) {
    bool was;
    {
        std::unique_lock l(lock_);
        was = eraseFolderLocked(path);
    }
    if (was) persistence_->removeFolder(path);
    return was;
}

// Removes the folder and the folders beneath it but no tags; removeTagsUnder does that.
void InternalProvider::removeFolderTree(const std::string& path) {
    {
        std::unique_lock l(lock_);
        // Collected first because erasing from the set inside the loop would invalidate its
        // iterator.
        std::vector<std::string> doomed;
        for (const auto& f : folderPaths_)
            if (f == path || isUnder(f, path)) doomed.push_back(f);
        for (const auto& f : doomed) eraseFolderLocked(f);
    }
    persistence_->removeFoldersUnder(path);
}

bool InternalProvider::removeTag(const std::string& path) {
    // The store's removal decides the outcome: if two threads remove the same tag, the one that
    // succeeds here does the rest of the cleanup.
    if (!store_->removeTag(path)) return false;
    {
        std::unique_lock l(lock_);
        persistentPaths_.erase(path);
        historyConnections_.erase(path);
        historyMaxIntervals_.erase(path);
    }
    persistence_->removeTag(path);
    // Sent after the entries are erased, so the listener receives an empty connection and learns
    // that recording has ended.
    notifyHistoryRouting(path, false);
    return true;
}

// Works on a copy of the path list, so removing while looping is fine. A tag exactly at `folder`
// is included, and a tag another thread removed first is not counted.
int InternalProvider::removeTagsUnder(const std::string& folder) {
    int removed = 0;
    for (const auto& path : store_->listPaths())
        if ((path == folder || isUnder(path, folder)) && removeTag(path)) ++removed;
    return removed;
}

std::vector<std::string> InternalProvider::pathsAt(const std::string& path) const {
    std::vector<std::string> out;
    for (auto& tag : store_->listPaths())
        if (tag == path || isUnder(tag, path)) out.push_back(std::move(tag));
    return out;
}

// Builds the new tag completely before removing the old one. True means the live tag moved;
// persistedOk separately tells whether its saved copy was confirmed, so true together with
// *persistedOk == false is possible.
bool InternalProvider::renameTag(const std::string& oldPath, const std::string& newPath, bool* persistedOk) {
    if (persistedOk) *persistedOk = true;
    if (oldPath == newPath || newPath.empty() || !store_->contains(oldPath) || store_->contains(newPath)) return false;
    bool persistent;
    std::string connection;
    std::int64_t maxInterval = 0;
    {
        std::shared_lock l(lock_);
        persistent = persistentPaths_.contains(oldPath);
        if (auto it = historyConnections_.find(oldPath); it != historyConnections_.end()) connection = it->second;
        if (auto it = historyMaxIntervals_.find(oldPath); it != historyMaxIntervals_.end()) maxInterval = it->second;
    }
    auto properties = store_->listProperties(oldPath);
    auto sample = store_->readSample(oldPath);
    if (!sample) return false;
    // Added in one step: a tag made at newPath since the check above is never taken over.
    if (!store_->addTag(std::make_unique<Tag>(newPath, connection, bracketedName_))) return false;
    store_->updateValue(newPath, *sample);
    routeTag(newPath, persistent, connection);
    if (maxInterval > 0) {
        bool set = false;
        {
            std::unique_lock l(lock_);
            // Checked under lock_ because removeTag takes the tag out of the store before it
            // erases these entries under the same lock. If the tag is still there now, a later
            // removal will clear the interval too.
            if (store_->contains(newPath)) {
                auto [it, inserted] = historyMaxIntervals_.try_emplace(newPath, maxInterval);
                set = inserted || it->second != maxInterval;
                it->second = maxInterval;
            }
        }
        // routeTag may already have notified the listener, but before the interval was recorded,
        // so it is told again with the right value.
        if (set) notifyHistoryRouting(newPath, false);
    }
    for (auto& [name, value] : properties) store_->setProperty(newPath, name, std::move(value));

    bool confirmed = true;
    if (persistent) {
        // Written directly rather than queued, since the result decides whether the old row may
        // go.
        bool written = persistence_->persistTag(newPath, *sample);
        auto back = written ? persistence_->readTag(newPath) : std::nullopt;
        // Compares the value alone; quality and timestamp are not part of the confirmation.
        confirmed = back && back->value == sample->value;
        if (!confirmed)
            spdlog::warn(
                "[PersistenceStore] Could not confirm the persisted copy of '{}' at its renamed path '{}' ({}) — "
                "leaving the old row at '{}' in place.",
                platform::sanitizedForLog(oldPath), platform::sanitizedForLog(newPath),
                written ? "read-back after write did not match" : "write failed", platform::sanitizedForLog(oldPath));
    }
    if (persistedOk) *persistedOk = confirmed;

    // False when another thread removed the old tag in the meantime, in which case that removal
    // cleans up the entries.
    if (store_->removeTag(oldPath)) {
        {
            std::unique_lock l(lock_);
            persistentPaths_.erase(oldPath);
            historyConnections_.erase(oldPath);
            historyMaxIntervals_.erase(oldPath);
        }
        notifyHistoryRouting(oldPath, false);
    }
    // With an unconfirmed copy the old row is the remaining saved value, so it is kept.
    if (persistent && confirmed) persistence_->removeTag(oldPath);
    return true;
}

// Returns the number of tags moved, or -1 when the rename is refused. The refusals come before the
// first change, so -1 means nothing was touched, while 0 is a valid result for a folder without
// tags.
int InternalProvider::renameFolder(const std::string& oldPath, const std::string& newPath) {
    if (oldPath.empty() || newPath.empty() || oldPath == newPath) return -1;
    const std::string oldPrefix = oldPath + "/";
    const std::string newPrefix = newPath + "/";
    // A folder cannot move into itself: "a" to "a/b" is refused. "a" to "ab" goes through, because
    // the prefix ends in a slash.
    if (newPath.starts_with(oldPrefix)) return -1;

    bool oldIsFolder = false;
    std::vector<std::string> folders;
    {
        std::shared_lock l(lock_);
        for (const auto& f : folderPaths_) {
            if (f == newPath || f.starts_with(newPrefix)) return -1;
            if (f == oldPath) oldIsFolder = true;
            if (f == oldPath || f.starts_with(oldPrefix)) folders.push_back(f);
        }
    }
    std::vector<std::string> tags;
    for (const auto& t : store_->listPaths()) {
        // A tag exactly at the old path makes it a tag and not a folder. Anything at or below the
        // new path would be merged with the moved content, so that is refused as well.
        if (t == oldPath || t == newPath || t.starts_with(newPrefix)) return -1;
        if (t.starts_with(oldPrefix)) tags.push_back(t);
    }
    if (!oldIsFolder && tags.empty()) return -1;

    for (const auto& f : folders) {
        // Swaps the leading part only: renaming "a" to "x" turns "a/b/c" into "x" + "/b/c".
        std::string g = newPath + f.substr(oldPath.size());
        {
            std::unique_lock l(lock_);
            addFolderLocked(g);
        }
        // Saved under the new name before the old row goes, so an interruption in between leaves
        // both rows and not neither.
        persistence_->persistFolder(g);
        bool erased;
        {
            std::unique_lock l(lock_);
            erased = eraseFolderLocked(f);
        }
        if (erased) persistence_->removeFolder(f);
    }
    // The old folder existed only through its tags; the new one is created explicitly.
    if (!oldIsFolder) {
        {
            std::unique_lock l(lock_);
            addFolderLocked(newPath);
        }
        persistence_->persistFolder(newPath);
    }
    int moved = 0;
    // A tag that cannot be renamed stays at its old path and is left out of the count; those
    // already moved are not moved back.
    for (const auto& t : tags)
        if (renameTag(t, newPath + t.substr(oldPath.size()))) ++moved;
    return moved;
}

bool InternalProvider::setHistoryConnection(const std::string& path, const std::string& connection) {
    std::string old;
    {
        std::unique_lock l(lock_);
        // Tested under the lock so that no entry is left for a tag already removed; removeTag
        // erases the entries after leaving the store.
        if (!store_->contains(path)) return false;
        old = std::exchange(historyConnections_[path], connection);
        store_->setRouting(path, persistentPaths_.contains(path), connection);
    }
    if (old != connection) notifyHistoryRouting(path, !connection.empty());
    return true;
}

// Zero means no interval and is kept as the absence of an entry; negative input is treated as
// zero.
bool InternalProvider::setHistoryMaxInterval(const std::string& path, std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    bool changed = false;
    {
        std::unique_lock l(lock_);
        if (!store_->contains(path)) return false;
        auto it = historyMaxIntervals_.find(path);
        std::int64_t current = it == historyMaxIntervals_.end() ? 0 : it->second;
        if (seconds != current) {
            changed = true;
            if (seconds > 0)
                historyMaxIntervals_[path] = seconds;
            else
                historyMaxIntervals_.erase(it);
        }
    }
    if (changed) notifyHistoryRouting(path, false);
    return true;
}

void InternalProvider::setHistoryRoutingCallback(HistoryRoutingCallback callback) {
    auto cb = callback ? std::make_shared<const HistoryRoutingCallback>(std::move(callback)) : nullptr;
    std::unique_lock l(lock_);
    routingCallback_ = std::move(cb);
}

// Collects the tag's current routing under the lock, then calls the listener without it. For a
// removed tag the connection is empty and the sample absent.
void InternalProvider::notifyHistoryRouting(const std::string& path, bool becameHistorized) {
    std::shared_ptr<const HistoryRoutingCallback> cb;
    std::string connection;
    std::int64_t interval = 0;
    {
        std::shared_lock l(lock_);
        if (!routingCallback_) return;
        // This copy keeps the callback alive through the call even if setHistoryRoutingCallback
        // replaces it meanwhile.
        cb = routingCallback_;
        if (auto it = historyConnections_.find(path); it != historyConnections_.end()) connection = it->second;
        if (auto it = historyMaxIntervals_.find(path); it != historyMaxIntervals_.end()) interval = it->second;
    }
    HistoryRoutingChange change;
    change.fullPath = fullPathOf(path);
    change.connection = effectiveConnection(path, std::move(connection));
    change.maxIntervalSec = interval;
    // A tag with a connection but "HistoryEnabled" false has had its connection blanked above, so
    // it is not reported as newly historized.
    change.becameHistorized = becameHistorized && !change.connection.empty();
    change.sample = store_->readSample(path);
    (*cb)(change);
}

// Announces the tags that have a connection as if they had just gained it, for a listener that was
// set after they were registered. Paths are gathered first because notifyHistoryRouting takes
// lock_ itself.
void InternalProvider::republishHistoryRouting() {
    std::vector<std::string> paths;
    {
        std::shared_lock l(lock_);
        if (!routingCallback_) return;
        for (const auto& [path, connection] : historyConnections_)
            if (!connection.empty()) paths.push_back(path);
    }
    for (const auto& path : paths) notifyHistoryRouting(path, true);
}

std::optional<HistorySnapshot> InternalProvider::historySnapshot(const std::string& path) {
    auto sample = store_->readSample(path);
    if (!sample) return std::nullopt;
    std::string connection;
    {
        std::shared_lock l(lock_);
        if (auto it = historyConnections_.find(path); it != historyConnections_.end()) connection = it->second;
    }
    return HistorySnapshot{std::move(*sample), effectiveConnection(path, std::move(connection))};
}

// Returns a copy so that callers can loop over it and do database work without holding lock_.
StringSet InternalProvider::snapshotPersistentPaths() const {
    std::shared_lock l(lock_);
    return persistentPaths_;
}

// Moves saved rows from a shared store into this provider's own, for paths that are persistent
// now. Paths that already have their own row, or have none in the shared store, appear in no
// count.
MigrationCounts InternalProvider::migrateFromSharedStore(PersistenceStore& shared,
                                                         const StringSet& defaultPersistentPaths) {
    MigrationCounts counts;
    for (const auto& path : snapshotPersistentPaths()) {
        // The provider's own row wins over the shared one, which also makes a repeated run skip
        // what was migrated before.
        if (persistence_->readTag(path)) continue;
        auto row = shared.readTag(path);
        if (!row) continue;
        if (defaultPersistentPaths.contains(path)) {
            spdlog::warn(
                "[PersistenceStore] Ambiguous ownership for '{}' — both [DEFAULT] and '[{}]' declare it a persistent "
                "memory tag; leaving the shared row for [DEFAULT].",
                platform::sanitizedForLog(path), platform::sanitizedForLog(name_));
            ++counts.ambiguous;
            continue;
        }
        bool written = persistence_->persistTag(path, *row);
        auto back = written ? persistence_->readTag(path) : std::nullopt;
        // The shared row is deleted only after the copy has been read back with an equal value, so
        // a failed write loses nothing.
        if (back && back->value == row->value) {
            if (!shared.removeTag(path))
                spdlog::warn(
                    "[PersistenceStore] Migrated '{}' into '[{}]' but could not remove the shared copy — it will be "
                    "ignored on future boots.",
                    platform::sanitizedForLog(path), platform::sanitizedForLog(name_));
            // Counted even if the shared row could not be removed, because the value now lives in
            // the provider's own store.
            ++counts.migrated;
        } else {
            spdlog::warn("[PersistenceStore] Could not migrate '{}' into '[{}]''s own store ({}) — leaving the shared "
                         "row in place.",
                         platform::sanitizedForLog(path), platform::sanitizedForLog(name_),
                         written ? "read-back after write did not match" : "write failed");
            ++counts.notMigrated;
        }
    }
    return counts;
}

}  // namespace ostrel::core
