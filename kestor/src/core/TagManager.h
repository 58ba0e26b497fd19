#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/StringHash.h"
#include "core/TagPath.h"
#include "core/WriteRateLimiter.h"

namespace ostrel::core {

class IAlarmManager;

// Why a tag refuses writes; callers compare the numbers.
enum class WriteBlock : int { Writable = 0, ReadOnly = 1, CannotWrite = 2, Disabled = 3 };

// The one entry point to the gateway's tags by full path "[PROVIDER]path".
// Providers are called on a copied handle after the registry lock is
// released, so subscribers may call back into the manager from a change.
class TagManager {
public:
    TagManager(std::unique_ptr<InternalProvider> defaultProvider, std::unique_ptr<EventBus> eventBus);
    ~TagManager();
    TagManager(const TagManager&) = delete;
    TagManager& operator=(const TagManager&) = delete;

    // Providers
    void registerProvider(const std::string& name, std::shared_ptr<ITagProvider> provider);
    // Takes a provider out of the registry and empties it: its tags and folders go, from its
    // memory store too, so that a provider made again under the name starts empty. The full
    // paths of the tags it held; nothing for a name not registered. DEFAULT always stays
    // (std::invalid_argument).
    std::vector<std::string> removeProvider(const std::string& name);
    std::vector<std::string> providerNames() const;
    void startInternalProviders();
    void setHistoryRoutingCallback(HistoryRoutingCallback callback);
    void republishHistoryRouting();

    // Reads and writes. The overloads of a ParsedTagPath take it as parseNormalizedTagPath gives
    // it, for a caller that asks several questions of one path.
    ParsedTagPath parsePath(std::string_view fullPath) const;  // throws std::invalid_argument
    std::optional<TagSample> readTag(const std::string& fullPath);
    std::optional<TagSample> readTag(const ParsedTagPath& path);
    bool hasTag(const std::string& fullPath);
    std::optional<TagValue> getTagProperty(const std::string& fullPath, const std::string& name);
    std::optional<TagValue> getTagProperty(const ParsedTagPath& path, const std::string& name);
    bool alarmEvalEnabled(const std::string& fullPath);
    void writeTag(const std::string& fullPath, const TagSample& sample);
    void writeTag(const ParsedTagPath& path, const TagSample& sample);
    void commandWriteTag(const std::string& fullPath, const TagSample& sample);
    void commandWriteTag(const ParsedTagPath& path, const TagSample& sample);
    // Calls `done` once what was written to the tag so far is stored to survive a restart (at once
    // when nothing needs storing), or has failed to be (`stored` false); possibly on another
    // thread. `done` must not throw.
    void whenPersisted(const std::string& fullPath, std::function<void(bool stored)> done);
    void whenPersisted(const ParsedTagPath& path, std::function<void(bool stored)> done);
    // Whether a write to the tag is stored to survive a restart, so `whenPersisted` may have to wait.
    bool persistsWrites(const ParsedTagPath& path);
    void setQuality(const std::string& fullPath, TagQuality quality);

    // Write guards, applied by callers before they write
    WriteBlock writeBlockReason(const std::string& fullPath);
    WriteBlock writeBlockReason(const ParsedTagPath& path);
    bool requiresSignature(const std::string& fullPath);
    bool requiresSignature(const ParsedTagPath& path);
    bool requiresWitness(const std::string& fullPath);
    bool tryAcquireWrite(const std::string& fullPath);
    bool tryAcquireWrite(const ParsedTagPath& path);
    void setDefaultWriteRate(double writesPerSecond);
    void setTagWriteRate(const std::string& fullPath, double writesPerSecond);
    void clearTagWriteRates();
    // Keys are full paths; they are normalised here.
    void replaceTagWriteRates(const std::map<std::string, double>& rates);

    void setAlarmManager(IAlarmManager* alarmManager);
    // The tag's current value against its alarm limits, as a write would: values stored
    // before the alarm manager was attached are otherwise never looked at.
    void evaluateAlarmsNow(const std::string& fullPath);
    IAlarmManager* alarmManager() const { return alarmManager_.load(); }
    EventBus* eventBus() { return eventBus_.get(); }
    SubscriptionId subscribeAll(TagChangeCallback callback);
    SubscriptionId subscribe(const std::string& path, TagChangeCallback callback);
    void unsubscribe(SubscriptionId id);
    int tagCount() const { return tagCount_.load(); }

    // Tags and folders
    void createFolder(const std::string& provider, const std::string& folderPath);
    void createTag(const std::string& provider, const std::string& path, const TagSample& initial, bool persistent,
                   const std::string& historyConnection);
    void registerTagInProvider(const std::string& provider, const std::string& path, const TagSample& initial,
                               bool persistent, const std::string& historyConnection,
                               Reregistration kind = Reregistration::KeepLive);
    void removeTag(const std::string& fullPath);
    void removeFolderCascade(const std::string& fullPath);
    int renameFolder(const std::string& oldFullPath, const std::string& newFullPath);
    void renameTag(const std::string& oldFullPath, const std::string& newFullPath);
    std::vector<std::pair<std::string, TagSample>> listAllTags() const;
    std::vector<std::string> listAllFolders() const;
    // Full paths of the tag at `fullPath` and of every tag below it; nothing for an unknown provider.
    std::vector<std::string> listTagPathsAt(const std::string& fullPath) const;
    // One folder's level ("[P]" for a provider's root), full paths: the tags directly in it and
    // the folders below it; only that folder is looked at. Nothing for an unknown provider.
    std::vector<std::pair<std::string, TagSample>> listFolderTags(const std::string& fullFolderPath,
                                                                  std::vector<std::string>& folders) const;
    void migrateSharedMemoryRows();

    // Device readings and tag properties
    bool updateFromSource(const std::string& fullPath, const TagSample& sample);
    bool ingestReading(const std::string& fullPath, const TagSample& reading);
    bool ingestUnchangedReading(const std::string& fullPath, const TagSample& reading);
    void noteTagRead(const std::string& fullPath);
    std::optional<Ticks> lastTagReadAt(const std::string& fullPath);
    DeviceValue toDeviceValue(const std::string& fullPath, const TagValue& value);
    bool setTagProperty(const std::string& fullPath, const std::string& name, const TagValue& value);
    bool setTagProperties(const std::string& fullPath, const PropertyChanges& changes);
    PropertyList listTagProperties(const std::string& fullPath);
    bool hasTagProperty(const std::string& fullPath, const std::string& name);
    void reportConditioningProblem(const std::string& fullPath, const std::optional<ValueConditioning>& conditioning);

    // Safe states and per-tag history settings
    void setSafeStateValue(const std::string& fullPath, const TagSample& sample);
    void clearSafeStateValues();
    void replaceSafeStateValues(const std::map<std::string, TagSample>& samples);
    void driveOutputsToSafeState(const std::string& prefix);
    void driveDeviceOutputsToSafeState(const std::vector<std::string>& fullPaths);
    bool setHistoryConnection(const std::string& fullPath, const std::string& connection);
    bool setHistoryMaxInterval(const std::string& fullPath, std::int64_t seconds);
    std::optional<HistorySnapshot> historySnapshot(const std::string& fullPath);

private:
    using ProviderHandle = std::shared_ptr<ITagProvider>;
    using SafeStates = std::map<std::string, TagSample>;

    using Providers = StringMap<ProviderHandle>;
    // A published copy of the providers. A write names one of a few providers: it finds it in
    // `few` by comparing names, without hashing; `few` is empty when there are many. `bracketed`
    // holds those of `few` whose names hold no ']', as "[NAME]".
    struct Registry {
        Providers byName;
        std::vector<std::pair<std::string, ITagProvider*>> few;
        std::vector<std::pair<std::string, ITagProvider*>> bracketed;
    };
    ProviderHandle findProvider(std::string_view upperName) const;
    // The provider without a handle of its own: valid while the manager lives (see registry_).
    ITagProvider* providerNamed(std::string_view upperName) const;
    void publishRegistry();  // registryLock_ held exclusive
    std::vector<std::pair<std::string, ProviderHandle>> registrySnapshot() const;
    std::shared_ptr<InternalProvider> internalProvider(const std::string& upperName) const;
    // handle: the provider already found for this write, else it is looked up. fromSource: the
    // value came from the tag's own device, so its change is marked never to be written back.
    // fullPath: as the caller wrote it, or empty when it has only the parts (built when needed).
    void writeTagParsed(const std::string& fullPath, std::string_view provider, std::string_view path,
                        const TagSample& sample, ITagProvider* handle = nullptr, bool fromSource = false);
    // The write of a finite value into a provider found, while no tag is remembered for a non-finite one.
    void writeFound(const std::string& fullPath, std::string_view providerName, std::string_view path,
                    const TagSample& sample, ITagProvider& provider, bool fromSource);
    void trackNonFinite(std::string_view fullPath, bool nonFinite);
    // A finite value while no tag is remembered for a non-finite one: writeFound's steps suffice.
    bool plainWrite(const TagSample& sample) const {
        return !isNonFinite(sample.value) && nonFiniteWarnedCount_.load(std::memory_order_relaxed) == 0;
    }
    static void logWriteFailure(const std::string& fullPath, std::string_view provider, std::string_view path,
                                const std::exception& e);
    void runAlarmHook(const std::string& fullPath, std::string_view provider, std::string_view path,
                      const TagSample& sample);
    bool boolProperty(const std::string& fullPath, const char* name, bool whenTrue);
    bool boolProperty(const ParsedTagPath& path, const char* name, bool whenTrue);
    std::optional<TagSample> readParsed(const ParsedTagPath& path);
    // A property the provider keeps (not the name, value, quality or time of the sample).
    std::optional<TagValue> providerProperty(const ParsedTagPath& path, std::string_view canonicalName);
    bool passesFilters(ITagProvider& provider, const std::string& fullPath, const std::string& path,
                       TagSample& reading);
    void noteTagReadOn(ITagProvider& provider, const std::string& fullPath, const std::string& path);
    // localOnly: the values stay in the gateway (their device is gone), never written to it.
    void applySafeState(const SafeStates& selection, const std::string& scope, bool localOnly);

    Providers providers_;  // written under registryLock_, read through registry_
    // What lookups read without a lock. Each registration publishes a new copy, and every copy is
    // kept until the manager goes (registrations are few), so a lookup takes no reference and a
    // provider, once registered, outlives every write into it.
    std::atomic<const Registry*> registry_{nullptr};
    std::vector<std::unique_ptr<const Registry>> registries_;
    std::unique_ptr<InternalProvider> defaultProvider_;
    std::unique_ptr<EventBus> eventBus_;
    mutable std::shared_mutex registryLock_;
    std::atomic<int> tagCount_{0};
    std::atomic<IAlarmManager*> alarmManager_{nullptr};
    HistoryRoutingCallback historyRoutingCallback_;
    WriteRateLimiter writeRateLimiter_;
    SafeStates safeStateValues_;
    std::mutex safeStateLock_;
    StringSet nonFiniteWarned_;
    std::atomic<std::int64_t> nonFiniteWarnedCount_{0};
    bool nonFiniteSuppressed_ = false;
    std::mutex nonFiniteLock_;
};

}  // namespace ostrel::core
