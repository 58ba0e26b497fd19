#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "core/ITagProvider.h"
#include "core/FolderIndex.h"
#include "core/StringHash.h"

namespace ostrel::core {

class TagStore;
class PersistenceStore;

using ChangeCallback = std::function<void(const TagChangeEvent&)>;
using HistoryRoutingCallback = std::function<void(const HistoryRoutingChange&)>;

// Re-registration kinds of registerTag.
enum class Reregistration : int { KeepLive = 0, ConfiguredValueChanged = 1, BindingChanged = 2 };

struct MigrationCounts {
    int migrated = 0;
    int ambiguous = 0;
    int notMigrated = 0;
};

// Keeps its tags in memory, persistent memory tags and folders in its own
// database, and announces every change through its change callback.
class InternalProvider : public ITagProvider {
public:
    InternalProvider(std::string name, const std::filesystem::path& databaseFile);
    ~InternalProvider() override;

    void setChangeCallback(ChangeCallback callback);

    std::string name() const override { return name_; }
    bool start() override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    std::optional<TagSample> readTag(const std::string& path) override;
    void writeTag(std::string_view path, const TagSample& sample) override;
    void writeSourceTag(std::string_view path, const TagSample& sample) override;
    void invalidateAll() override;
    void writeTagQuality(const std::string& path, TagQuality quality) override;
    void noteTagRead(const std::string& path) override;
    std::optional<Ticks> lastTagReadAt(const std::string& path) override;
    void commandWriteTag(const std::string& path, const TagSample& sample) override;
    bool setTagProperty(const std::string& path, const std::string& name, const TagValue& value) override;
    std::optional<TagValue> getTagProperty(const std::string& path, const std::string& name) override;
    bool removeTagProperty(const std::string& path, const std::string& name) override;
    bool setTagProperties(const std::string& path, const PropertyChanges& changes) override;
    std::optional<ValueConditioning> conditioning(const std::string& path) override;
    ValueConditioning conditionReading(const std::string& path, TagSample& reading) override;
    std::optional<DeviceValue> toDeviceValue(const std::string& path, const TagValue& value) override;
    bool setHistoryConnection(const std::string& path, const std::string& connection) override;
    PropertyList listTagProperties(const std::string& path) override;
    std::vector<std::pair<std::string, TagSample>> listTags() override;
    std::vector<std::string> listFolders() override;
    // The tags directly in `folder` ("" is the root) with their samples, and the folders below it
    // (made ones and those that hold tags; a folder may be named twice), without walking the rest.
    std::vector<std::pair<std::string, TagSample>> listChildren(const std::string& folder,
                                                                std::vector<std::string>& folders);

    // True when the tag was created; false when the path was already registered.
    bool registerTag(const std::string& path, const TagSample& initial, bool persistent,
                     const std::string& historyConnection, Reregistration kind = Reregistration::KeepLive);
    void notifyChange(const std::string& path, const TagSample& sample, ChangeOrigin origin);
    // Calls `done` once the persistent row of every write to `path` so far is committed (at once for
    // a tag that is not persistent), on the store's writer thread or this one; `stored` is false
    // when such a row could not be stored.
    void whenPersisted(const std::string& path, std::function<void(bool stored)> done);
    bool isPersistent(const std::string& path) const;

    void createFolder(const std::string& path);
    bool removeFolder(const std::string& path);
    void removeFolderTree(const std::string& path);
    bool removeTag(const std::string& path);
    int removeTagsUnder(const std::string& folder);
    // The tag at `path` and every tag below it.
    std::vector<std::string> pathsAt(const std::string& path) const;
    bool renameTag(const std::string& oldPath, const std::string& newPath, bool* persistedOk = nullptr);
    int renameFolder(const std::string& oldPath, const std::string& newPath);

    void setHistoryRoutingCallback(HistoryRoutingCallback callback);
    bool setHistoryMaxInterval(const std::string& path, std::int64_t seconds);
    void notifyHistoryRouting(const std::string& path, bool becameHistorized);
    void republishHistoryRouting();
    std::optional<HistorySnapshot> historySnapshot(const std::string& path);
    StringSet snapshotPersistentPaths() const;
    PersistenceStore& persistenceStore() { return *persistence_; }
    MigrationCounts migrateFromSharedStore(PersistenceStore& shared, const StringSet& defaultPersistentPaths);

    // What a thread's announcements at one level of nesting use again from one change to the next:
    // room for the connection, and for the "[NAME]path" text of a tag whose record keeps none.
    struct ReusedEvent {
        std::string fullPath;
        std::string historyConnection;
    };

private:
    // Its persistence and history routing, as a registration sets them.
    void routeTag(const std::string& path, bool persistent, const std::string& historyConnection);
    void storeAndAnnounce(std::string_view path, const TagSample& sample, ChangeOrigin origin);
    void announce(ReusedEvent& ev, std::string_view path, const TagSample& sample, ChangeOrigin origin,
                  const AnnounceRouting& routing);
    void announceHere(ReusedEvent& ev, std::string_view path, const TagSample& sample, ChangeOrigin origin,
                      const AnnounceRouting& routing);  // announce, inline
    std::string effectiveConnection(std::string_view path, std::string connection);
    bool historyDisabled(std::string_view path) const;
    std::string fullPathOf(std::string_view path) const;
    // lock_ held exclusively: folderPaths_ and its index together.
    void addFolderLocked(std::string path);
    bool eraseFolderLocked(const std::string& path);
    std::string_view fullPathIn(ReusedEvent& ev, std::string_view path) const;

    std::string name_;  // upper-cased
    std::string bracketedName_;  // "[NAME]", the start of each of its tags' full paths
    std::unique_ptr<TagStore> store_;
    std::unique_ptr<PersistenceStore> persistence_;
    StringSet persistentPaths_;
    StringMap<std::string> historyConnections_;
    StringMap<std::int64_t> historyMaxIntervals_;
    std::shared_ptr<const HistoryRoutingCallback> routingCallback_;
    StringSet folderPaths_;
    FolderIndex folderIndex_;  // of folderPaths_
    std::atomic<bool> running_{false};
    // Read by every write without a lock: each callback ever set is kept until the provider goes.
    std::atomic<const ChangeCallback*> changeCallback_{nullptr};
    std::vector<std::unique_ptr<const ChangeCallback>> changeCallbacks_;
    mutable std::shared_mutex lock_;
};

}  // namespace ostrel::core
