/*
 * Routes tag reads, writes, property lookups and quality changes to the provider named in the
 * "[PROVIDER]path" prefix. Lookups read an immutable registry snapshot through one atomic pointer,
 * so they take no registry lock, while registering or removing a provider edits the master map
 * under registryLock_ and then publishes a new snapshot. Writes pass through the non-finite check
 * first, then the provider, then the alarm hook, so alarms judge what was stored. Provider names
 * are matched in upper case, and callers that pass an already parsed path must supply them that
 * way. Subscriptions and write rates are passed on to the event bus and the rate limiter.
 */
#include "core/TagManager.h"

#include <chrono>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "core/IAlarmManager.h"
#include "core/PersistenceStore.h"
#include "core/SeededHash.h"
#include "core/TagPropertyCatalogue.h"
#include "platform/LogText.h"

namespace ostrel::core {
namespace {

// Upper bound on the tags remembered for a NaN or infinity. It limits both the memory held and the
// warnings logged when many tags go bad at once.
constexpr std::size_t kMaxNonFiniteWarned = 4096;

// Booleans take part in alarms as 1 and 0. A value that yields no number gives nullopt, and
// runAlarmHook then skips the tag altogether.
std::optional<double> alarmNumber(const TagValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return numericValue(v);
}

// Any quality outside the three listed reads as "Bad", so an unexpected value is never reported as
// better than it is.
std::string_view qualityName(TagQuality q) {
    switch (q) {
        case TagQuality::Good: return "Good";
        case TagQuality::Uncertain: return "Uncertain";
        case TagQuality::Stale: return "Stale";
        default: return "Bad";
    }
}

}  // namespace

TagManager::TagManager(std::unique_ptr<InternalProvider> defaultProvider, std::unique_ptr<EventBus> eventBus)
    : defaultProvider_(std::move(defaultProvider)), eventBus_(std::move(eventBus)) {
    // The registry's handle does not own DEFAULT: it lives exactly as long as the manager.
    providers_.emplace("DEFAULT", ProviderHandle(defaultProvider_.get(), [](ITagProvider*) {}));
    // Lookups dereference registry_ without a null check, so a first snapshot has to exist before
    // the constructor returns.
    publishRegistry();
    spdlog::info("[TagManager] Initialized with [DEFAULT] provider.");
}

TagManager::~TagManager() = default;

namespace {

// Up to this many providers, the snapshot also carries flat lists that are scanned in order. With
// a ninth provider both lists stay empty and lookups fall back to the map.
constexpr std::size_t kProvidersScanned = 8;

}  // namespace

// Builds a complete new snapshot from providers_ and makes it current. Except in the constructor,
// the caller holds registryLock_ exclusively. If anything throws, the pointer has not moved and
// readers go on with the previous snapshot, which is why callers undo their change to providers_
// in that case.
void TagManager::publishRegistry() {
    auto next = std::make_unique<Registry>();
    next->byName = providers_;
    if (providers_.size() <= kProvidersScanned)
        for (const auto& [name, handle] : providers_) {
            next->few.emplace_back(name, handle.get());
            // A name containing ']' is left out because a whole-prefix match would disagree with
            // splitPath, which ends the name at the first ']'. For a provider "A]B", the path
            // "[A]B]x" would match here, yet splitPath reads it as provider "A" with path "B]x".
            if (name.find(']') == std::string::npos) next->bracketed.emplace_back("[" + name + "]", handle.get());
        }
    // Space is reserved first so that the push_back below cannot fail while it takes over the new
    // snapshot.
    registries_.reserve(registries_.size() + 1);
    // Earlier snapshots stay in the list, because a reader may still be using one, or a raw
    // provider pointer taken from it, after the switch.
    registries_.push_back(std::move(next));
    // The release store pairs with the acquire loads in the readers: whoever sees the new pointer
    // also sees the finished contents behind it.
    registry_.store(registries_.back().get(), std::memory_order_release);
}

// Gives shared ownership, or null for an unknown name. The comparison is exact, so the name must
// already be in upper case.
TagManager::ProviderHandle TagManager::findProvider(std::string_view upperName) const {
    const Providers& providers = registry_.load(std::memory_order_acquire)->byName;
    auto it = providers.find(upperName);
    return it == providers.end() ? nullptr : it->second;
}

// The write path's lookup: it returns a raw pointer and so avoids touching a reference count. The
// pointer stays valid because the snapshots kept in registries_ hold the provider.
ITagProvider* TagManager::providerNamed(std::string_view upperName) const {
    const Registry& registry = *registry_.load(std::memory_order_acquire);
    // DEFAULT is always registered, so an empty list can only mean that there are too many
    // providers for the flat scan.
    if (registry.few.empty()) {
        auto it = registry.byName.find(upperName);
        return it == registry.byName.end() ? nullptr : it->second.get();
    }
    for (const auto& [name, provider] : registry.few)
        if (name == upperName) return provider;
    return nullptr;
}

// A copy of names and handles, so callers can run provider code without holding registryLock_ and
// unaffected by providers coming or going meanwhile.
std::vector<std::pair<std::string, TagManager::ProviderHandle>> TagManager::registrySnapshot() const {
    const Providers& providers = registry_.load(std::memory_order_acquire)->byName;
    return {providers.begin(), providers.end()};
}

// Null both when the name is unknown and when the provider is of another kind.
std::shared_ptr<InternalProvider> TagManager::internalProvider(const std::string& upperName) const {
    return std::dynamic_pointer_cast<InternalProvider>(findProvider(upperName));
}

void TagManager::registerProvider(const std::string& name, std::shared_ptr<ITagProvider> provider) {
    std::string key = toUpperAscii(name);
    std::unique_lock l(registryLock_);
    // The callback is set before the provider is published, so no reader can find an internal
    // provider that still lacks it. The lock shared with setHistoryRoutingCallback ensures that a
    // provider registered around the same time gets the callback from one side or the other.
    if (historyRoutingCallback_)
        if (auto* internal = dynamic_cast<InternalProvider*>(provider.get()))
            internal->setHistoryRoutingCallback(historyRoutingCallback_);
    auto [it, inserted] = providers_.insert_or_assign(key, std::move(provider));
    try {
        publishRegistry();
    } catch (...) {
        if (inserted) providers_.erase(it);  // a replaced entry stays replaced: readers never saw it
        throw;
    }
    spdlog::info("[TagManager] Registered provider: {}", key);
}

// Unpublishes the provider first, then empties, stops and closes it. Returns the full paths of the
// tags that were removed, which is an empty list for an unknown name or a provider that is not
// internal.
std::vector<std::string> TagManager::removeProvider(const std::string& name) {
    const std::string key = toUpperAscii(name);
    if (key == "DEFAULT") throw std::invalid_argument("The DEFAULT provider cannot be removed");
    // Declared outside the locked block so that the slow teardown below runs after registryLock_
    // is released.
    ProviderHandle handle;
    {
        std::unique_lock l(registryLock_);
        auto it = providers_.find(key);
        if (it == providers_.end()) return {};
        handle = std::move(it->second);
        providers_.erase(it);
        try {
            publishRegistry();
        } catch (...) {
            providers_.emplace(key, std::move(handle));  // readers never saw it gone
            throw;
        }
    }
    // Earlier copies of the registry keep the provider alive, so a write that found it before
    // lands in a tag that is no longer there and is dropped; its store is closed below, so
    // those copies hold no connection and no writer thread.
    std::vector<std::string> gone;
    if (auto* internal = dynamic_cast<InternalProvider*>(handle.get())) {
        for (const auto& [path, sample] : internal->listTags())
            if (internal->removeTag(path)) {
                // Only a tag that removeTag really took out lowers the count and is reported, so
                // one that vanished after listTags is not counted twice.
                --tagCount_;
                gone.push_back(buildTagPath(key, path));
            }
        for (const auto& folder : internal->listFolders()) internal->removeFolderTree(folder);
    }
    // The provider is gone whatever its stop says: a failure is logged, not passed on as if it had stayed.
    try {
        handle->stop();
    } catch (const std::exception& e) {
        spdlog::error("[TagManager] Provider {} was removed, but stopping it failed: {}", platform::sanitizedForLog(key),
                      platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[TagManager] Provider {} was removed, but stopping it failed.", platform::sanitizedForLog(key));
    }
    // Comes after the stop attempt and runs even when that threw, so the store is closed either
    // way.
    if (auto* internal = dynamic_cast<InternalProvider*>(handle.get())) internal->persistenceStore().close();
    spdlog::info("[TagManager] Removed provider: {} ({} tag(s))", platform::sanitizedForLog(key), gone.size());
    return gone;
}

std::vector<std::string> TagManager::providerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, p] : registry_.load(std::memory_order_acquire)->byName) names.push_back(name);
    return names;
}

// Providers already running are skipped, so this can be called again after more have been
// registered.
void TagManager::startInternalProviders() {
    for (auto& [name, p] : registrySnapshot())
        if (auto* internal = dynamic_cast<InternalProvider*>(p.get()); internal && !internal->isRunning())
            internal->start();
}

// Reaches the internal providers registered so far; later ones receive the stored callback in
// registerProvider.
void TagManager::setHistoryRoutingCallback(HistoryRoutingCallback callback) {
    std::unique_lock l(registryLock_);
    historyRoutingCallback_ = std::move(callback);
    for (auto& [name, p] : providers_)
        if (auto* internal = dynamic_cast<InternalProvider*>(p.get()))
            internal->setHistoryRoutingCallback(historyRoutingCallback_);
}

void TagManager::republishHistoryRouting() {
    for (auto& [name, p] : registrySnapshot())
        if (auto* internal = dynamic_cast<InternalProvider*>(p.get())) internal->republishHistoryRouting();
}

namespace {

// The provider and path parts of a full path as views into it; a provider name with a lower-case
// letter is upper-cased into `upper`. A write takes its path apart this way without a copy.
std::pair<std::string_view, std::string_view> splitPath(std::string_view fullPath, std::string& upper) {
    // Both returned views point into `fullPath` or `upper`, so the two must outlive the result.
    // "[plc1]Area/Temp" gives "PLC1", held in `upper`, and "Area/Temp"; "[PLC1]Area/Temp" gives
    // the same parts without using `upper`.
    if (fullPath.empty() || fullPath.front() != '[') {
        spdlog::error("[TagManager] Invalid tag path (must start with '['): {}", platform::sanitizedForLog(fullPath));
        throw std::invalid_argument("Invalid tag path - must start with [Provider]: " + std::string(fullPath));
    }
    // One pass over the (short) provider name finds its end and whether it needs upper-casing.
    std::size_t close = 1;
    bool lower = false;
    for (; close < fullPath.size() && fullPath[close] != ']'; ++close)
        lower |= fullPath[close] >= 'a' && fullPath[close] <= 'z';
    if (close == fullPath.size()) {
        spdlog::error("[TagManager] Invalid tag path (missing closing bracket): {}",
                      platform::sanitizedForLog(fullPath));
        throw std::invalid_argument("Invalid tag path - missing closing bracket: " + std::string(fullPath));
    }
    std::string_view provider = fullPath.substr(1, close - 1);
    if (lower) provider = upper = toUpperAscii(provider);
    return {provider, fullPath.substr(close + 1)};
}

}  // namespace

// Copies both parts into strings, since the provider view may point into the local `upper`, which
// ends with this call.
ParsedTagPath TagManager::parsePath(std::string_view fullPath) const {
    std::string upper;
    const auto [provider, path] = splitPath(fullPath, upper);
    return ParsedTagPath{std::string(provider), std::string(path)};
}

// An unknown provider is logged and gives nullopt, while an exception from the provider passes
// through to readTag, which logs and rethrows it.
std::optional<TagSample> TagManager::readParsed(const ParsedTagPath& path) {
    auto* provider = providerNamed(path.provider);
    if (!provider) {
        spdlog::warn("[TagManager] Read failed - Unknown Provider: {}", platform::sanitizedForLog(path.provider));
        return std::nullopt;
    }
    return provider->readTag(path.path);
}

std::optional<TagSample> TagManager::readTag(const std::string& fullPath) {
    try {
        return readParsed(parsePath(fullPath));
    } catch (const std::exception& e) {
        spdlog::error("[TagManager] readTag exception for path {}: {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
        throw;
    }
}

std::optional<TagSample> TagManager::readTag(const ParsedTagPath& path) {
    try {
        return readParsed(path);
    } catch (const std::exception& e) {
        spdlog::error("[TagManager] readTag exception for path {}: {}",
                      platform::sanitizedForLog(normalizedTagPath(path)), platform::sanitizedForLog(e.what()));
        throw;
    }
}

// A malformed path or an unknown provider counts as "no such tag". Other exceptions from the read
// still reach the caller.
bool TagManager::hasTag(const std::string& fullPath) {
    try {
        return readTag(fullPath).has_value();
    } catch (const std::invalid_argument&) {
        return false;
    }
}

namespace {

// These four are answered from the tag's sample rather than asked of the provider's property
// lookup. The names must be in their canonical spelling.
bool isSampleProperty(std::string_view canonical) {
    return canonical == "Name" || canonical == "value" || canonical == "Quality" || canonical == "Timestamp";
}

TagValue samplePropertyOf(std::string_view canonical, const TagSample& sample, std::string_view path) {
    if (canonical == "Name") return TagValue(tagNameOf(path));
    if (canonical == "value") return sample.value;
    if (canonical == "Quality") return TagValue(std::string(qualityName(sample.quality)));
    // Reached for every name not matched above, so callers check isSampleProperty first. The
    // integer division drops the remainder: 12,345,678 becomes 1,234.
    return TagValue(static_cast<std::int64_t>(sample.timestamp / 10'000));
}

}  // namespace

// An unknown provider and a provider that throws both give nullopt, so callers cannot tell them
// from a property that is not there.
std::optional<TagValue> TagManager::providerProperty(const ParsedTagPath& path, std::string_view canonical) {
    try {
        auto provider = findProvider(path.provider);
        if (!provider) return std::nullopt;
        return provider->getTagProperty(path.path, std::string(canonical));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The catalogue turns the given name into its canonical spelling, and a name it does not know goes
// to the provider unchanged. A malformed path throws for the sample properties, because readTag
// rethrows, but gives nullopt for all others.
std::optional<TagValue> TagManager::getTagProperty(const std::string& fullPath, const std::string& name) {
    const auto* row = findTagProperty(name);
    std::string_view canonical = row ? row->name : std::string_view(name);
    if (isSampleProperty(canonical)) {
        auto sample = readTag(fullPath);
        if (!sample) return std::nullopt;
        return samplePropertyOf(canonical, *sample, fullPath);
    }
    std::optional<ParsedTagPath> parsed;
    try {
        parsed = parsePath(fullPath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return providerProperty(*parsed, canonical);
}

std::optional<TagValue> TagManager::getTagProperty(const ParsedTagPath& path, const std::string& name) {
    const auto* row = findTagProperty(name);
    std::string_view canonical = row ? row->name : std::string_view(name);
    if (isSampleProperty(canonical)) {
        auto sample = readTag(path);
        if (!sample) return std::nullopt;
        // The last segment of "[P]path" is that of "path".
        return samplePropertyOf(canonical, *sample, path.path);
    }
    return providerProperty(path, canonical);
}

// True only when the property exists, is a bool and equals `expected`. A missing property
// therefore matches neither true nor false, which writeBlockReason relies on.
bool TagManager::boolProperty(const std::string& fullPath, const char* name, bool expected) {
    auto v = getTagProperty(fullPath, name);
    return v && std::holds_alternative<bool>(*v) && std::get<bool>(*v) == expected;
}

bool TagManager::boolProperty(const ParsedTagPath& path, const char* name, bool expected) {
    auto v = getTagProperty(path, name);
    return v && std::holds_alternative<bool>(*v) && std::get<bool>(*v) == expected;
}

// Evaluation is on unless the property is explicitly false; a missing or non-bool property, an
// unknown provider or an error all leave it on.
bool TagManager::alarmEvalEnabled(const std::string& fullPath) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        if (!provider) return true;
        auto v = provider->getTagProperty(parsed.path, "AlarmEvalEnabled");
        return !(v && std::holds_alternative<bool>(*v) && !std::get<bool>(*v));
    } catch (const std::exception&) {
        return true;
    }
}

// The empty string tells writeTagParsed and its helpers to build the full path only if they need
// it, which spares ordinary writes a string.
void TagManager::writeTag(const ParsedTagPath& path, const TagSample& sample) {
    static const std::string kBuiltWhenNeeded;
    writeTagParsed(kBuiltWhenNeeded, path.provider, path.path, sample);
}

// Keeps the set of tags whose latest write was NaN or infinity, so a tag that keeps sending such
// values is warned about once. A finite value forgets the tag, and its next non-finite value warns
// again.
void TagManager::trackNonFinite(std::string_view fullPath, bool nonFinite) {
    if (!nonFinite) {
        // Finite writes normally end here without taking the lock, as no tag is remembered.
        if (nonFiniteWarnedCount_.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard l(nonFiniteLock_);
        if (auto it = nonFiniteWarned_.find(fullPath); it != nonFiniteWarned_.end()) nonFiniteWarned_.erase(it);
        nonFiniteWarnedCount_ = static_cast<std::int64_t>(nonFiniteWarned_.size());
        // Room in the set re-arms the "suppressed" notice, so a later flood is announced again.
        if (nonFiniteWarned_.size() < kMaxNonFiniteWarned) nonFiniteSuppressed_ = false;
        return;
    }
    bool warnTag = false, warnSuppressed = false;
    {
        std::lock_guard l(nonFiniteLock_);
        if (nonFiniteWarned_.size() < kMaxNonFiniteWarned) {
            // emplace reports false for a tag already in the set, which keeps repeats quiet. Once
            // 4,096 tags are held no more are added, and the next non-finite write logs the single
            // "suppressed" notice instead.
            warnTag = nonFiniteWarned_.emplace(fullPath).second;
            nonFiniteWarnedCount_ = static_cast<std::int64_t>(nonFiniteWarned_.size());
        } else if (!nonFiniteSuppressed_) {
            nonFiniteSuppressed_ = warnSuppressed = true;
        }
    }
    // Logged after the lock is released, so slow log output does not hold up other writers.
    if (warnTag)
        spdlog::warn("[TagManager] '{}' received NaN or Infinity; committed with Bad quality (logged once per tag)",
                     platform::sanitizedForLog(fullPath));
    if (warnSuppressed) spdlog::warn("[TagManager] further non-finite warnings suppressed");
}

// The short path for a write with its provider already found. It does no non-finite check, so
// callers must have tested plainWrite first.
[[gnu::always_inline]] inline void TagManager::writeFound(const std::string& fullPath, std::string_view providerName,
                                                          std::string_view path, const TagSample& sample,
                                                          ITagProvider& provider, bool fromSource) {
    try {
        if (fromSource) provider.writeSourceTag(path, sample);
        else provider.writeTag(path, sample);
    } catch (const std::exception& e) {
        logWriteFailure(fullPath, providerName, path, e);
        throw;
    }
    // Runs only after the provider accepted the write; a write that threw never reaches the
    // alarms.
    if (alarmManager_.load()) runAlarmHook(fullPath, providerName, path, sample);
}

// The full write path. An empty `fullPath` means it is built on demand, and a null `handle` means
// the provider is looked up by name, where an unknown one throws invalid_argument.
void TagManager::writeTagParsed(const std::string& fullPath, std::string_view providerName, std::string_view path,
                                const TagSample& sample, ITagProvider* handle, bool fromSource) {
    // Most writes: a finite value into a provider already found, while no tag is remembered for a
    // non-finite one; the same steps as below without what they skip.
    if (handle && plainWrite(sample)) [[likely]]
        return writeFound(fullPath, providerName, path, sample, *handle, fromSource);
    std::string built;
    auto full = [&]() -> std::string_view {
        if (!fullPath.empty()) return fullPath;
        if (built.empty()) built = buildTagPath(providerName, path);
        return built;
    };
    // A NaN or infinity is never stored as Good.
    bool nonFinite = isNonFinite(sample.value);
    std::optional<TagSample> badCopy;
    // The sample is copied only when its quality has to change; otherwise `stored` refers to the
    // caller's own. A NaN sent as Good is stored with the same value and timestamp but as Bad.
    if (nonFinite && sample.quality != TagQuality::Bad) badCopy = TagSample{sample.value, TagQuality::Bad, sample.timestamp};
    const TagSample& stored = badCopy ? *badCopy : sample;
    // Finite values go in as well while any tag is remembered, since that is how a recovered tag
    // leaves the set.
    if (nonFinite || nonFiniteWarnedCount_.load(std::memory_order_relaxed) != 0) trackNonFinite(full(), nonFinite);

    try {
        auto* provider = handle ? handle : providerNamed(providerName);
        if (!provider) {
            spdlog::error("[TagManager] Write failed - Unknown Provider: {}", platform::sanitizedForLog(providerName));
            throw std::invalid_argument("Unknown Provider: " + std::string(providerName));
        }
        if (fromSource) provider->writeSourceTag(path, stored);
        else provider->writeTag(path, stored);
    } catch (const std::exception& e) {
        logWriteFailure(fullPath, providerName, path, e);
        throw;
    }
    // Receives the corrected sample, so a non-finite value arrives as Bad and is not evaluated.
    runAlarmHook(fullPath, providerName, path, stored);
}

void TagManager::writeTag(const std::string& fullPath, const TagSample& sample) {
    // Most writes start with "[NAME]" of a provider as registered (upper case): matched whole, it
    // ends where taking the path apart would find the first ']', as the name holds none.
    const char* const text = fullPath.data();
    // For "[DEFAULT]Pump/Run" the prefix is 9 characters long, which leaves the name "DEFAULT" and
    // the path "Pump/Run" with no copy made. The list is empty when there are more than 8
    // providers.
    for (const auto& [bracketed, provider] : registry_.load(std::memory_order_acquire)->bracketed)
        if (const std::size_t n = bracketed.size(); fullPath.size() >= n && sameText({text, n}, bracketed)) {
            // Cut without substr's checks: "[NAME]" has at least its two brackets.
            const std::string_view providerName(text + 1, n - 2);
            const std::string_view path(text + n, fullPath.size() - n);
            if (plainWrite(sample)) [[likely]]
                return writeFound(fullPath, providerName, path, sample, *provider, false);
            return writeTagParsed(fullPath, providerName, path, sample, provider);
        }
    // Taken for names with lower-case letters, names holding ']', unknown providers and large
    // registries. Without a handle, writeTagParsed does the lookup itself.
    std::string upper;
    const auto [provider, path] = splitPath(fullPath, upper);
    writeTagParsed(fullPath, provider, path, sample);
}

void TagManager::logWriteFailure(const std::string& fullPath, std::string_view provider, std::string_view path,
                                 const std::exception& e) {
    spdlog::error("[TagManager] writeTag exception for path {}: {}",
                  platform::sanitizedForLog(fullPath.empty() ? buildTagPath(provider, path) : fullPath),
                  platform::sanitizedForLog(e.what()));
}

// Passes a written value on to the alarm manager if the tag has an alarm configured. The cheap
// tests come first, as this runs for every write while an alarm manager is set.
void TagManager::runAlarmHook(const std::string& fullPath, std::string_view provider, std::string_view path,
                              const TagSample& sample) {
    // Loaded once, so the whole call uses the same manager even if setAlarmManager runs meanwhile.
    IAlarmManager* alarms = alarmManager_.load();
    if (!alarms) return;
    auto number = alarmNumber(sample.value);
    if (!number) return;
    // Tells whether `fullPath` already carries the provider name in upper case and can serve as
    // the alarm key as it stands. "[plc1]T" with provider "PLC1" has its ']' in the right place
    // but fails the name comparison, so the path is rebuilt; an empty path fails on its size.
    bool exact = fullPath.size() > provider.size() + 1 && fullPath[provider.size() + 1] == ']' &&
                 std::string_view(fullPath).substr(1, provider.size()) == provider;
    const std::string built = exact ? std::string() : buildTagPath(provider, path);
    const std::string& alarmPath = exact ? fullPath : built;
    if (!alarms->hasAlarmConfig(alarmPath)) return;
    // The written tag's own provider and path: no second parse on this hot path.
    bool evalEnabled = true;
    try {
        static const std::string kProperty = "AlarmEvalEnabled";
        // If the provider is missing or its lookup throws, `evalEnabled` stays true, the same
        // default as in alarmEvalEnabled.
        if (auto* owner = providerNamed(provider)) {
            auto v = owner->getTagProperty(std::string(path), kProperty);
            evalEnabled = !(v && std::holds_alternative<bool>(*v) && !std::get<bool>(*v));
        }
    } catch (const std::exception&) {
    }
    // A disabled tag is suspended whatever its quality. For an enabled tag a Bad sample triggers
    // neither call, so a reading of no worth cannot raise or clear an alarm.
    if (!evalEnabled)
        alarms->suspendEvaluation(alarmPath, true);
    else if (sample.quality != TagQuality::Bad)
        alarms->evaluate(alarmPath, *number);
}

// Best effort: a malformed path, an unknown provider or a provider error never reaches the caller.
// It hands the sample straight to the provider, without the non-finite check and alarm hook that
// writeTag applies here.
void TagManager::commandWriteTag(const std::string& fullPath, const TagSample& sample) {
    try {
        auto parsed = parsePath(fullPath);
        if (auto provider = findProvider(parsed.provider)) provider->commandWriteTag(parsed.path, sample);
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] commandWriteTag ignored for '{}': {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
    }
}

void TagManager::commandWriteTag(const ParsedTagPath& path, const TagSample& sample) {
    try {
        if (auto provider = findProvider(path.provider)) provider->commandWriteTag(path.path, sample);
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] commandWriteTag ignored for '{}': {}",
                      platform::sanitizedForLog(normalizedTagPath(path)), platform::sanitizedForLog(e.what()));
    }
}

void TagManager::setQuality(const std::string& fullPath, TagQuality quality) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        if (!provider) return;
        // Keeps the rule that a NaN or infinity is never Good: raising the quality is ignored
        // while the stored value is non-finite. Other qualities are set without reading the tag.
        if (quality == TagQuality::Good) {
            auto current = provider->readTag(parsed.path);
            if (current && isNonFinite(current->value)) return;
        }
        provider->writeTagQuality(parsed.path, quality);
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] setQuality ignored for '{}': {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
    }
}

// The first block found wins, so a tag that is both read-only and disabled reports ReadOnly. Only
// explicit values block: a tag without a CanWrite or Enabled property is not held back by it.
WriteBlock TagManager::writeBlockReason(const std::string& fullPath) {
    if (boolProperty(fullPath, "ReadOnly", true)) return WriteBlock::ReadOnly;
    if (boolProperty(fullPath, "CanWrite", false)) return WriteBlock::CannotWrite;
    if (boolProperty(fullPath, "Enabled", false)) return WriteBlock::Disabled;
    return WriteBlock::Writable;
}

WriteBlock TagManager::writeBlockReason(const ParsedTagPath& path) {
    if (boolProperty(path, "ReadOnly", true)) return WriteBlock::ReadOnly;
    if (boolProperty(path, "CanWrite", false)) return WriteBlock::CannotWrite;
    if (boolProperty(path, "Enabled", false)) return WriteBlock::Disabled;
    return WriteBlock::Writable;
}

bool TagManager::requiresSignature(const std::string& fullPath) {
    return boolProperty(fullPath, "RequiresSignature", true);
}

bool TagManager::requiresSignature(const ParsedTagPath& path) { return boolProperty(path, "RequiresSignature", true); }

bool TagManager::requiresWitness(const std::string& fullPath) { return boolProperty(fullPath, "RequireWitness", true); }

// Uses the steady clock, so setting the system time does not disturb the allowance. The path is
// normalized as in setTagWriteRate, so a configured rate and the writes it limits meet under one
// key.
bool TagManager::tryAcquireWrite(const std::string& fullPath) {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    return writeRateLimiter_.tryAcquire(normalizeTagPath(fullPath), now);
}

bool TagManager::tryAcquireWrite(const ParsedTagPath& path) {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    return writeRateLimiter_.tryAcquire(normalizedTagPath(path), now);
}

void TagManager::setDefaultWriteRate(double rate) { writeRateLimiter_.setDefaultRate(rate); }

void TagManager::setTagWriteRate(const std::string& fullPath, double rate) {
    writeRateLimiter_.setRate(normalizeTagPath(fullPath), rate);
}

void TagManager::clearTagWriteRates() { writeRateLimiter_.clear(); }

// The new map is complete before the limiter sees it, so a path that fails to normalize leaves the
// old rates in force. If two paths normalize to the same key, the later one in map order wins.
void TagManager::replaceTagWriteRates(const std::map<std::string, double>& rates) {
    StringMap<double> normalized;
    for (const auto& [path, rate] : rates) normalized.insert_or_assign(normalizeTagPath(path), rate);
    writeRateLimiter_.replaceRates(std::move(normalized));
}

// The pointer is not owned, so the manager must outlive its use by writers. Null switches the
// alarm hook off.
void TagManager::setAlarmManager(IAlarmManager* alarmManager) { alarmManager_.store(alarmManager); }

// Judges a tag's current value without a write, for instance one that has not changed lately. Does
// nothing without an alarm manager or when the tag cannot be found.
void TagManager::evaluateAlarmsNow(const std::string& fullPath) {
    if (!alarmManager_.load()) return;
    auto sample = readTag(fullPath);
    if (!sample) return;
    std::string upper;
    // Cannot fail on the format here, as readTag has already accepted the same path.
    const auto [provider, path] = splitPath(fullPath, upper);
    // A write landing between the read and the evaluation is judged by its writer first, and
    // this older value would then have the last word: the newest value is judged again.
    for (int round = 0; round < 4; ++round) {
        runAlarmHook(fullPath, provider, path, *sample);
        auto now = readTag(fullPath);
        if (!now || (now->value == sample->value && now->quality == sample->quality &&
                     now->timestamp == sample->timestamp))
            return;
        // The newest sample becomes the one to judge and compare with next. Four rounds at most
        // keep a tag that is written all the time from holding the caller here; a NaN never equals
        // itself, so it uses all four.
        sample = std::move(now);
    }
}

SubscriptionId TagManager::subscribeAll(TagChangeCallback callback) {
    return eventBus_->subscribeAll(std::move(callback));
}

// The path goes to the bus just as given; unlike the write rates, it is not normalized here.
SubscriptionId TagManager::subscribe(const std::string& path, TagChangeCallback callback) {
    return eventBus_->subscribe(path, std::move(callback));
}

void TagManager::unsubscribe(SubscriptionId id) { eventBus_->unsubscribe(id); }

}  // namespace ostrel::core
