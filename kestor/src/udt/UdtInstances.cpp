/*
 * Places, moves, deletes and rebuilds UDT instances, and turns each one into member tags and
 * expressions. A change holds the change lock throughout, checks its request, saves the document,
 * then updates instances_ and finally removes or makes tags and announces their paths. lock_
 * guards instances_, definitions_ and memberTags_, and is let go before the tag manager or
 * expression engine is called. memberTags_ links each member path to its instance, which is how
 * dematerialize finds what materialize made. Paths are compared in the form removablePath gives,
 * because one instance may be spelled in several ways.
 */
#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/IExpressionEngine.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "platform/LogText.h"
#include "udt/UdtFileEntries.h"
#include "udt/UdtManager.h"
#include "udt/UdtMemberValues.h"

namespace ostrel::core {

using nlohmann::json;

namespace {

// "[plant]Area/Tank" is in PLANT; "Tank" and "[]Tank" are in DEFAULT.
std::string providerOf(const std::string& path) {
    // A bracket that is never closed, or that closes at once, names no provider and falls through
    // to DEFAULT. The name is upper-cased, so "[plant]" and "[PLANT]" compare equal.
    if (!path.empty() && path[0] == '[') {
        auto close = path.find(']');
        if (close != std::string::npos && close >= 2) return toUpperAscii(path.substr(1, close - 1));
    }
    return "DEFAULT";
}

// Cuts after the first ']': "[plant]Area/Tank" gives "Area/Tank", and a path without one comes
// back unchanged.
std::string pathInProvider(const std::string& path) {
    auto close = path.find(']');
    return close == std::string::npos ? path : path.substr(close + 1);
}

// "[]Tank/Speed" names a DEFAULT tag too, so the provider is always spelled out.
std::string removablePath(const std::string& memberPath) {
    return buildTagPath(providerOf(memberPath), pathInProvider(memberPath));
}

// The key under which an instance's overrides name a member: its path below the instance. With
// instance "Area/M1", the member "Area/M1/Motor/Speed" has the key "Motor/Speed". The plain name
// is the fallback when nothing would be left after the cut.
std::string memberKey(const std::string& memberPath, const std::string& instancePath, const std::string& name) {
    if (memberPath.size() > instancePath.size() + 1) return memberPath.substr(instancePath.size() + 1);
    return name;
}

// "Area/M1" and "[default]Area/M1" are one instance, however a route or the file spells it.
template <typename List>
auto findInstance(List& list, const std::string& path) {
    // The iterator returned is good only while lock_ stays held. Callers that let the lock go to
    // save search again afterwards.
    const std::string key = removablePath(path);
    return std::find_if(list.begin(), list.end(), [&](const UdtInstance& i) { return removablePath(i.path) == key; });
}

// Calls the visitor at most once, with the whole "udtInstances" array, so it may replace the array
// as well as edit entries. Without such an array it is not called at all, which leaves a caller's
// `found` flag false.
template <typename Visit>
void forEachInstanceEntry(json& document, Visit visit) {
    if (!document.is_object()) return;
    auto it = document.find("udtInstances");
    if (it == document.end() || !it->is_array()) return;
    visit(*it);
}

}  // namespace

// The one comparison form of a path, also used by isUdtInstanceEntryAt, so the file's entries and
// the instances in memory are matched by the same rule.
std::string UdtManager::tagPathOf(const std::string& path) { return removablePath(path); }

void UdtManager::setTagsChangedListener(TagsChangedListener listener) {
    std::lock_guard l(listenerLock_);
    tagsChanged_ = std::move(listener);
}

// The observer sits behind a shared pointer that is swapped whole. passStep works on its own copy
// of the pointer, so replacing the observer does not destroy one that is still running.
void UdtManager::setStepObserver(StepObserver observer) {
    stepObserver_.store(observer ? std::make_shared<const StepObserver>(std::move(observer)) : nullptr);
}

void UdtManager::passStep(Step step) const {
    if (const auto observer = stepObserver_.load()) (*observer)(step);
}

// Merges both lists into one sorted list without duplicates, so a tag removed and made again by
// the same change is announced once. Nothing is sent when both lists are empty.
void UdtManager::announceTags(std::vector<std::string> removed, const std::vector<std::string>& made) const {
    removed.insert(removed.end(), made.begin(), made.end());
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    if (removed.empty()) return;
    TagsChangedListener listener;
    {
        // Copied out so that the listener runs without listenerLock_ held; a listener that sets
        // another listener would otherwise wait on its own thread.
        std::lock_guard l(listenerLock_);
        listener = tagsChanged_;
    }
    core::announceChangedTags(listener, std::move(removed), "UdtManager");
}

// Without a tag manager there are no providers to check against and any path passes. providerOf
// upper-cases the name, so "[system]X" is refused like "[SYSTEM]X".
bool UdtManager::checkInstanceTarget(const std::string& path, std::string& error) const {
    if (!tagManager_) return true;
    const std::string provider = providerOf(path);
    if (provider == "SYSTEM") {
        error = "Provider [SYSTEM] is read-only; a UDT instance cannot be created in it";
        return false;
    }
    auto names = tagManager_->providerNames();
    if (std::find(names.begin(), names.end(), provider) == names.end()) {
        error = "Unknown provider [" + provider + "] in instance path '" + path + "'";
        return false;
    }
    return true;
}

// Wraps the provider check for the save to run again at write time, since the provider may be
// deleted after the first look. The path is captured by value, so the check does not depend on the
// caller's string.
UdtManager::DocumentCheck UdtManager::providerStillThere(const std::string& path) const {
    return [this, path]() -> std::optional<std::string> {
        std::string error;
        if (checkInstanceTarget(path, error)) return std::nullopt;
        return error;
    };
}

// Fails when the path is no valid tag path, or when a tag stands at it or below it. Tags listed in
// `replaced` may stand below it, because the caller removes them; a tag exactly at the path blocks
// even when listed. The entries must be spelled as listAllTags spells them.
std::optional<std::string> UdtManager::checkTargetIsFree(const std::string& path,
                                                         const std::vector<std::string>& replaced) const {
    // Only a leading '[' starts a provider prefix. Any other path is validated whole, so a ']' in
    // the middle of it still reaches the validator.
    if (auto problem = validateTagPath(path.starts_with('[') ? pathInProvider(path) : path))
        return "Invalid instance path '" + path + "': " + *problem;
    if (!tagManager_) return std::nullopt;
    // Deleting the instance removes every member path; it must never remove a tag it did not make.
    const std::string base = buildTagPath(providerOf(path), pathInProvider(path));
    // The '/' test after the prefix keeps neighbours apart: for the base of "Area/M1", the tag
    // "Area/M1/Speed" blocks while "Area/M10" does not.
    const std::unordered_set<std::string> going(replaced.begin(), replaced.end());
    for (const auto& [fullPath, sample] : tagManager_->listAllTags())
        if (fullPath == base ||
            (fullPath.starts_with(base) && fullPath[base.size()] == '/' && !going.contains(fullPath)))
            return "Tags already exist at '" + path + "'; a UDT instance cannot be placed over them";
    return std::nullopt;
}

namespace {

using Definitions = std::unordered_map<std::string, UdtDefinition>;

// Walks what expandMembers would build, stopping at the first limit passed.
bool countExpansion(const Definitions& definitions, const UdtDefinition& definition,
                    std::vector<std::string>& chain, std::size_t& count, bool& tooDeep) {
    // These skips must match those of expandMembers, or the limits would be measured on a
    // different tree from the one that is built. A nested member counts one for its folder plus
    // its content: two plain members and one UDT of three plain members make 2 + 3 + 1 = 6.
    for (const auto& m : definition.members) {
        if (validateTagPath(m.name)) continue;
        if (m.type == "udt") {
            auto it = definitions.find(m.udtRef);
            // Tested before the depth, so a member that closes a cycle is skipped, as
            // expandMembers does, and not reported as too deep.
            if (it == definitions.end() || std::find(chain.begin(), chain.end(), m.udtRef) != chain.end()) continue;
            // The chain includes the root type. With a limit of 3, a root holding A holding B is
            // accepted (three names), and a further UDT inside B is too deep.
            if (chain.size() >= UdtManager::kMaxNestingDepth) {
                tooDeep = true;
                return false;
            }
            chain.push_back(m.udtRef);
            const bool within = countExpansion(definitions, it->second, chain, count, tooDeep);
            chain.pop_back();
            if (!within) return false;
        }
        // Adding one at a time and stopping at the first excess keeps the walk bounded, even for
        // definitions that double in size at each level.
        if (++count > UdtManager::kMaxInstanceMembers) return false;
    }
    return true;
}

}  // namespace

// Takes no lock itself. placeInstance and materialize call it with lock_ already held shared, and
// a standard shared mutex must not be locked twice by one thread.
std::optional<std::string> UdtManager::expansionProblem(const std::string& udtType) const {
    return expansionProblemIn(definitions_, udtType);
}

// Gives the reason why the type cannot be expanded, or nothing when it fits. An unknown type also
// gives nothing, so callers test for that themselves.
std::optional<std::string> UdtManager::expansionProblemIn(const Definitions& definitions, const std::string& udtType) {
    auto it = definitions.find(udtType);
    if (it == definitions.end()) return std::nullopt;
    std::vector<std::string> chain{udtType};
    std::size_t count = 0;
    bool tooDeep = false;
    if (countExpansion(definitions, it->second, chain, count, tooDeep)) return std::nullopt;
    if (tooDeep)
        return "An instance of UDT '" + udtType + "' would nest UDTs more than " + std::to_string(kMaxNestingDepth) +
               " levels deep";
    return "An instance of UDT '" + udtType + "' would have more than " + std::to_string(kMaxInstanceMembers) +
           " member tags and folders";
}

namespace {

using Sizes = std::unordered_map<std::string, std::pair<std::size_t, std::size_t>>;

// Stops at the largest value instead of wrapping round. A wrapped sum could make a huge definition
// look small, and a size already at the maximum stays there whatever is added.
std::size_t addSaturating(std::size_t a, std::size_t b) {
    constexpr auto most = std::numeric_limits<std::size_t>::max();
    return a > most - b ? most : a + b;
}

// The sizes of every definition in one walk, each definition measured once and shared by those
// that hold it, so doubling definitions cost nothing more. A definition on a hand-edited cycle, or
// holding one that is, measures past every bound: a size taken part way round the cycle would
// depend on where the walk started, and so on the map's order, which a create may change. The
// bounds themselves are asked of countExpansion.
Sizes measureExpansions(const Definitions& definitions) {
    constexpr auto unbounded = std::numeric_limits<std::size_t>::max();
    Sizes sizes;
    std::unordered_set<std::string> open;
    // One definition being measured. `next` is the index of the member to look at next; `size`
    // holds the members and folders so far, then the levels nested below. The pointers refer to
    // keys and values of `definitions`, which does not change during the walk.
    struct Frame {
        const std::string* name;
        const UdtDefinition* definition;
        std::size_t next;
        std::pair<std::size_t, std::size_t> size;
    };
    std::vector<Frame> stack;  // not recursion: a hand-edited chain of definitions may be long
    for (const auto& [rootName, root] : definitions) {
        // Already measured as part of an earlier root.
        if (sizes.contains(rootName)) continue;
        open.insert(rootName);
        stack.push_back({&rootName, &root, 0, {0, 0}});
        while (!stack.empty()) {
            // Refers into the vector, so it is invalid once a frame is pushed or popped. Each pass
            // fetches it anew and does not use it after either step.
            Frame& top = stack.back();
            if (top.next == top.definition->members.size()) {
                // Copied out because the pop destroys the frame it came from.
                const auto size = top.size;
                open.erase(*top.name);
                sizes.emplace(*top.name, size);
                stack.pop_back();
                if (!stack.empty()) {
                    // The holder gains the nested content plus one for the folder, and one level
                    // more than the nested depth. If A holds x and a member of type B, and B holds
                    // y and z, then B measures {2, 0} and A measures {1 + 2 + 1, 1} = {4, 1}.
                    auto& outer = stack.back().size;
                    outer.first = addSaturating(outer.first, addSaturating(size.first, 1));
                    outer.second = std::max(outer.second, addSaturating(size.second, 1));
                }
                continue;
            }
            // Advanced before anything is pushed, so that when the nested frame is done this one
            // continues with the following member.
            const auto& m = top.definition->members[top.next++];
            if (validateTagPath(m.name)) continue;
            if (m.type != "udt") {
                top.size.first = addSaturating(top.size.first, 1);
                continue;
            }
            auto it = definitions.find(m.udtRef);
            if (it == definitions.end()) continue;
            if (open.contains(m.udtRef)) {
                // It reaches back into the open chain: it and every frame holding it go past the bounds.
                top.size = {unbounded, unbounded};
                continue;
            }
            // A finished definition is added from its stored size instead of being walked again,
            // by the same sums as when a frame closes.
            if (auto known = sizes.find(m.udtRef); known != sizes.end()) {
                top.size.first = addSaturating(top.size.first, addSaturating(known->second.first, 1));
                top.size.second = std::max(top.size.second, addSaturating(known->second.second, 1));
                continue;
            }
            open.insert(it->first);
            stack.push_back({&it->first, &it->second, 0, {0, 0}});
        }
    }
    return sizes;
}

}  // namespace

// A snapshot of the definitions as they stand now, for instanceExpansionProblem to compare with
// once they have changed. It reads instances_ and definitions_ without locking, so the caller has
// to keep both from changing.
UdtManager::ExpansionsBefore UdtManager::expansionsBefore() const {
    ExpansionsBefore before;
    for (const auto& instance : instances_)
        if (std::find(before.pastLimits.begin(), before.pastLimits.end(), instance.udtType) ==
                before.pastLimits.end() &&
            expansionProblem(instance.udtType))
            before.pastLimits.push_back(instance.udtType);
    // Only an instance already past the limits is measured against its size before.
    if (!before.pastLimits.empty()) before.sizes = measureExpansions(definitions_);
    return before;
}

// Refuses the current definitions if an instance's type newly passes a limit, or was past one
// before and has grown in members or in depth. With a limit of 10, a type that had 12 members may
// shrink to 11 but not grow to 13. This lets an oversized project be reduced step by step. Like
// expansionsBefore, it takes no lock.
std::optional<std::string> UdtManager::instanceExpansionProblem(const ExpansionsBefore& before) const {
    std::vector<std::string> checked;
    std::optional<ExpansionSizes> after;
    for (const auto& instance : instances_) {
        if (std::find(checked.begin(), checked.end(), instance.udtType) != checked.end()) continue;
        // Instances of one type share one answer, so each type is examined once.
        checked.push_back(instance.udtType);
        auto problem = expansionProblem(instance.udtType);
        if (!problem) continue;
        if (std::find(before.pastLimits.begin(), before.pastLimits.end(), instance.udtType) ==
            before.pastLimits.end())
            return problem;
        // Measured at most once, and not at all unless a type that was already past the limits
        // turns up.
        if (!after) after = measureExpansions(definitions_);
        const auto was = before.sizes.find(instance.udtType);
        const auto now = after->find(instance.udtType);
        if (was == before.sizes.end() || now == after->end()) continue;
        // A type on a cycle measured at the maximum before, so no later size counts as growth; one
        // that was finite and now closes a cycle does.
        if (now->second.first > was->second.first || now->second.second > was->second.second) return problem;
    }
    return std::nullopt;
}

bool UdtManager::createInstance(const std::string& path, const std::string& udtType, std::string& error) {
    return placeInstance(path, udtType, {}, false, error);
}

// Saves first and touches memory and tags afterwards, so a refusal up to and including the save
// leaves the running state as it was. `replaced` lists tags that may stand under the path and are
// removed after the save; `emptiesFolder` also erases the configuration entries below the path in
// that same save.
bool UdtManager::placeInstance(const std::string& path, const std::string& udtType,
                               const std::vector<std::string>& replaced, bool emptiesFolder, std::string& error,
                               const ReplacedTagsCleanup& cleanup) {
    const auto changing = changeLock();
    {
        // Released before the save, which runs callbacks of its own. The answers hold until then
        // because the change lock keeps other threads' instance changes out.
        std::shared_lock l(lock_);
        if (!definitions_.contains(udtType)) {
            error = "Unknown UDT type '" + udtType + "'";
            return false;
        }
        if (auto problem = expansionProblem(udtType)) {
            error = *problem;
            return false;
        }
        if (findInstance(instances_, path) != instances_.end()) {
            error = "Instance at '" + path + "' already exists";
            return false;
        }
    }
    if (!checkInstanceTarget(path, error)) return false;
    if (auto problem = checkTargetIsFree(path, replaced)) {
        error = *problem;
        return false;
    }
    UdtInstance instance{path, udtType, json::object()};
    // Counted where the save asks for the provider, under the config write lock that a provider
    // delete holds while it reads the count: an instance saved into the provider before it went
    // is always one the delete's last sweep takes.
    std::optional<std::uint64_t> placement;
    // Filled inside the edit, and only if there is a cleanup to receive it, so that the document
    // is not copied for nothing.
    json saved;
    spdlog::debug("[UdtManager] Saving instance '{}' ({}).", platform::sanitizedForLog(path),
                  platform::sanitizedForLog(udtType));
    if (auto failure = writeDocument(
            [&](json& doc) {
                // Indexing creates a missing key as null, which the next line turns into an array.
                json& list = doc["udtInstances"];
                if (!list.is_array()) list = json::array();
                list.push_back(udtInstanceToJson(instance));
                // Every entry under the folder, not only the tags loaded from it: one the
                // load refused would otherwise come back under the instance at the next load.
                if (emptiesFolder) core::eraseTagFolderConfig(doc, removablePath(path));
                if (cleanup) saved = doc;
            },
            [&, providerThere = providerStillThere(path)]() -> std::optional<std::string> {
                if (auto gone = providerThere()) return gone;
                // A tag made under the folder since the first look would lose its entry to
                // the erase above; asked under the write lock its own save takes too.
                if (emptiesFolder)
                    if (auto taken = checkTargetIsFree(path, replaced)) return taken;
                // Raised after the checks above it have passed, so an attempt they refuse uses up
                // no number.
                placement = ++placements_;
                return std::nullopt;
            })) {
        error = *failure;
        return false;
    }
    // At this point the file holds the instance but memory does not, so an observer that asks
    // hasInstance for the path is told no.
    passStep(Step::InstanceSaved);
    {
        // Readers see the instance only now that it is saved: a refused save leaves nothing to take back.
        std::unique_lock l(lock_);
        // If the save did not run its check, no number was drawn under the write lock, and one is
        // taken here so that the instance still has one.
        instance.placement = placement ? *placement : ++placements_;
        instances_.push_back(instance);
    }
    // Without a tag manager the instance is saved and listed but gets no member tags.
    if (tagManager_) {
        for (const auto& tag : replaced) {
            // The instance is already saved, so a tag that cannot be removed is logged and the
            // work goes on with the next one.
            try {
                tagManager_->removeTag(tag);
            } catch (const std::exception& e) {
                spdlog::warn("[UdtManager] Could not remove tag '{}' for instance '{}': {}",
                             platform::sanitizedForLog(tag), platform::sanitizedForLog(path),
                             platform::sanitizedForLog(e.what()));
            }
        }
        // Before the members are made: an expression or binding taken away under the folder is
        // never one of theirs.
        if (cleanup) {
            try {
                cleanup(saved);
            } catch (const std::exception& e) {
                spdlog::error("[UdtManager] Cleaning up the tags replaced by instance '{}' failed: {}",
                              platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
            }
        }
        announceTags({}, materialize(instance));
    }
    spdlog::info("[UdtManager] Instance '{}' ({}) created.",
                 platform::sanitizedForLog(path), platform::sanitizedForLog(udtType));
    return true;
}

// With no placement given, whatever instance stands at the path is deleted, and a missing one is
// an error.
bool UdtManager::deleteInstance(const std::string& path, std::string& error) {
    return deleteInstanceIf(path, std::nullopt, error);
}

bool UdtManager::hasInstance(const std::string& path) const {
    std::shared_lock l(lock_);
    return findInstance(instances_, path) != instances_.end();
}

// Deletes the instances of one provider whose placement number is at most `upTo`, and returns path
// and reason for those that could not be deleted. `provider` must be in upper case, since it is
// compared with what providerOf returns.
std::vector<std::pair<std::string, std::string>> UdtManager::deleteInstancesPlacedIn(const std::string& provider,
                                                                                     std::uint64_t upTo) {
    // Held across the sweep: an instance saved into the provider but not yet seen in memory is
    // seen once its change is done, and taken then.
    const auto changing = changeLock();
    // Collected first, because deleteInstanceIf locks lock_ itself and erases from instances_. The
    // number travels with the path, so an instance placed anew at the same path in the meantime is
    // not mistaken for the old one.
    std::vector<std::pair<std::string, std::uint64_t>> placed;
    {
        std::shared_lock l(lock_);
        for (const auto& instance : instances_)
            if (instance.placement <= upTo && providerOf(instance.path) == provider)
                placed.emplace_back(instance.path, instance.placement);
    }
    std::vector<std::pair<std::string, std::string>> failed;
    for (const auto& [path, placement] : placed) {
        std::string error;
        // False with an empty error means that the instance is already gone or has been replaced
        // by a newer one, which is no failure for the sweep.
        if (!deleteInstanceIf(path, placement, error) && !error.empty()) failed.emplace_back(path, std::move(error));
    }
    return failed;
}

// With a `placement`, deletes the instance only if it still carries that number, and otherwise
// returns false without setting an error. The file changes first, then instances_, then the tags.
bool UdtManager::deleteInstanceIf(const std::string& path, std::optional<std::uint64_t> placement,
                                  std::string& error) {
    // The sweep in deleteInstancesPlacedIn already holds this lock when it calls here, so the lock
    // must stay one that the same thread can take again.
    const auto changing = changeLock();
    std::uint64_t placed = 0;
    std::string recorded;  // as its record spells it, which its members name
    {
        std::shared_lock l(lock_);
        auto it = findInstance(instances_, path);
        if (placement && it != instances_.end() && it->placement != *placement) return false;
        if (it == instances_.end()) {
            if (placement) return false;  // gone already
            error = "Instance '" + path + "' not found";
            return false;
        }
        placed = it->placement;
        recorded = it->path;
    }
    if (auto failure = writeDocument([&](json& doc) {
            forEachInstanceEntry(doc, [&](json& entries) {
                // Drops all entries of the path, however each is spelled, and keeps the rest in
                // order. The moved-from entries stay in the old array until it is replaced below.
                // A file without such an entry does not stop the delete.
                json kept = json::array();
                for (auto& entry : entries)
                    if (!isUdtInstanceEntryAt(entry, path)) kept.push_back(std::move(entry));
                entries = std::move(kept);
            });
        })) {
        error = *failure;
        return false;
    }
    {
        // Gone for readers only once saved, so a refused save never shows it gone and back.
        std::unique_lock l(lock_);
        // Searched again because lock_ was released for the save, and an iterator from before may
        // no longer be valid.
        auto it = findInstance(instances_, path);
        // Taken, and the path maybe placed anew, only by a change made from within this one's save.
        if (it == instances_.end() || it->placement != placed) return true;
        instances_.erase(it);
    }
    // dematerialize matches the instance path as exact text, so it needs the recorded spelling and
    // not the one the caller used.
    announceTags(dematerialize(recorded), {});
    spdlog::info("[UdtManager] Instance '{}' deleted.", platform::sanitizedForLog(recorded));
    return true;
}

// Moves an instance by saving its new path, changing the record in memory, and then taking the old
// member tags away and making new ones. Type and overrides are kept; the members are built anew at
// the new path.
bool UdtManager::renameInstance(const std::string& oldPath, const std::string& newPath, std::string& error) {
    // Compares plain text only. A new path that merely respells the old one, such as
    // "[default]Area/M1" for "Area/M1", is found further down as an instance that already exists.
    if (newPath.empty() || newPath == oldPath) {
        error = "Invalid new instance path";
        return false;
    }
    const auto changing = changeLock();
    if (!checkInstanceTarget(newPath, error)) return false;
    UdtInstance copy;
    {
        std::shared_lock l(lock_);
        auto it = findInstance(instances_, oldPath);
        if (it == instances_.end()) {
            error = "Instance '" + oldPath + "' not found";
            return false;
        }
        if (findInstance(instances_, newPath) != instances_.end()) {
            error = "Instance at '" + newPath + "' already exists";
            return false;
        }
        copy = *it;
    }
    // The instance's own tags count as well: "Area/M1" cannot move to "Area" while its members
    // stand below that path.
    if (auto problem = checkTargetIsFree(newPath)) {
        error = *problem;
        return false;
    }
    const std::uint64_t placement = copy.placement;
    // Keeps the old recorded spelling for dematerialize, and leaves `copy` ready with the new path
    // in case its record has to be written afresh.
    const std::string recorded = std::exchange(copy.path, newPath);
    std::optional<std::uint64_t> moved;  // the new placement, counted as a create counts it
    if (auto failure = writeDocument(
            [&](json& doc) {
                bool found = false;
                forEachInstanceEntry(doc, [&](json& entries) {
                    for (auto& entry : entries)
                        if (isUdtInstanceEntryAt(entry, oldPath)) {
                            // Only the path is replaced, so other fields of a hand-edited entry
                            // survive the move.
                            entry["path"] = newPath;
                            found = true;
                        }
                });
                // A delete of the old provider took the record while the move waited for
                // the lock; the instance lives on where it moves, so its record does too.
                if (!found) {
                    json& list = doc["udtInstances"];
                    if (!list.is_array()) list = json::array();
                    list.push_back(udtInstanceToJson(copy));
                }
            },
            [&, providerThere = providerStillThere(newPath)]() -> std::optional<std::string> {
                if (auto gone = providerThere()) return gone;
                // A move counts as a new placement, so a sweep whose bound was read earlier leaves
                // the moved instance alone.
                moved = ++placements_;
                return std::nullopt;
            })) {
        error = *failure;
        return false;
    }
    passStep(Step::InstanceSaved);
    {
        // Moved for readers only once saved: a refused save leaves it where it was.
        std::unique_lock l(lock_);
        auto it = findInstance(instances_, oldPath);
        // Taken only by a change made from within this one's save.
        if (it == instances_.end() || it->placement != placement) return true;
        it->path = newPath;
        it->placement = moved ? *moved : ++placements_;
        // Read back after the update, so the members are built from the record as it now stands.
        copy = *it;
    }
    // The old tags are looked up by the old spelling, which their member records still carry.
    // Removed and made paths then go out in a single announcement.
    auto removed = dematerialize(recorded);
    announceTags(std::move(removed), tagManager_ ? materialize(copy) : std::vector<std::string>{});
    spdlog::info("[UdtManager] Instance '{}' renamed to '{}'.",
                 platform::sanitizedForLog(recorded), platform::sanitizedForLog(newPath));
    return true;
}

// Replaces the overrides as a whole; nothing is merged with the old ones. An override is keyed by
// the member's path below the instance, as in {"Motor/Speed": {"default": 5}}. All member tags are
// removed and made again, not just those whose override changed.
bool UdtManager::updateOverrides(const std::string& path, const json& overrides, std::string& error) {
    // Held until the members are rebuilt: two updates of one instance reach memory, file and
    // members in one order, and one that cannot be saved leaves the other's value alone.
    const auto changing = changeLock();
    {
        std::shared_lock l(lock_);
        if (findInstance(instances_, path) == instances_.end()) {
            error = "Instance '" + path + "' not found";
            return false;
        }
    }
    if (auto failure = writeDocument([&](json& doc) {
            bool found = false;
            forEachInstanceEntry(doc, [&](json& entries) {
                // Every entry of the path: a hand-edited file may hold two, and the load makes both.
                for (auto& entry : entries)
                    if (isUdtInstanceEntryAt(entry, path)) {
                        entry["overrides"] = overrides;
                        found = true;
                    }
            });
            // Saved without it, the members would show the overrides until the next start only.
            if (!found) throw EditRefused{notInFile("Instance '" + path + "'")};
        })) {
        error = *failure;
        return false;
    }
    UdtInstance copy;
    {
        std::unique_lock l(lock_);
        auto it = findInstance(instances_, path);
        if (it == instances_.end()) return true;  // taken only by a change made from within this one's save
        it->overrides = overrides;
        // Copied so that the rebuild below can run without lock_, which dematerialize and
        // materialize take themselves.
        copy = *it;
    }
    auto removed = dematerialize(copy.path);
    announceTags(std::move(removed), tagManager_ ? materialize(copy) : std::vector<std::string>{});
    return true;
}

// Returns copies, so syncInstances can go through them while the rebuilds lock and read the live
// state.
std::vector<UdtInstance> UdtManager::instancesOfType(const std::string& udtType) const {
    std::shared_lock l(lock_);
    std::vector<UdtInstance> out;
    for (const auto& i : instances_)
        if (i.udtType == udtType) out.push_back(i);
    return out;
}

std::vector<UdtInstance> UdtManager::listInstances() const {
    std::shared_lock l(lock_);
    return instances_;
}

// Finds the folders of nested UDT members too, since expandMembers records those although no tag
// stands there.
std::optional<UdtMemberOwner> UdtManager::memberTagOwner(const std::string& tagPath) const {
    const std::string key = removablePath(tagPath);
    std::shared_lock l(lock_);
    auto it = memberTags_.find(key);
    if (it == memberTags_.end()) return std::nullopt;
    return it->second.owner;
}

// True for recorded members and for any path below an instance, whether or not a tag exists there.
// `orAtInstance` decides the answer for the instance's own path.
bool UdtManager::insideInstance(const std::string& tagPath, bool orAtInstance) const {
    const std::string key = removablePath(tagPath);
    std::shared_lock l(lock_);
    // A delete erases the instance before its tags are gone. In between, this lookup is what still
    // recognises the tags as members.
    if (memberTags_.contains(key)) return true;
    // Instances may be stored as "Area/M1" or "[default]Area/M1"; compare their tag paths.
    return std::any_of(instances_.begin(), instances_.end(), [&](const UdtInstance& i) {
        const std::string at = removablePath(i.path);
        if (key == at) return orAtInstance;
        // The '/' must follow directly, so "Area/M10" does not count as lying inside "Area/M1".
        return key.size() > at.size() && key.starts_with(at) && key[at.size()] == '/';
    });
}

// A copy of the instance paths for asking about many tags without locking each time. It does not
// follow later changes and knows nothing of memberTags_.
UdtManager::InstancePaths UdtManager::instancePaths() const {
    InstancePaths paths;
    std::shared_lock l(lock_);
    paths.roots_.reserve(instances_.size());
    for (const auto& instance : instances_) paths.roots_.insert(removablePath(instance.path));
    return paths;
}

// Probes each parent folder in the set, so the cost follows the depth of the path and not the
// number of instances. For "[DEFAULT]Area/M1/Speed" it tries "[DEFAULT]Area" and then
// "[DEFAULT]Area/M1".
bool UdtManager::InstancePaths::inside(const std::string& tagPath, bool orAtInstance) const {
    if (roots_.empty()) return false;
    const std::string key = removablePath(tagPath);
    // The loop below looks only at shorter prefixes, so the path itself has to be tested here.
    if (orAtInstance && roots_.contains(key)) return true;
    // Each folder above the path, from the provider's top down.
    const auto close = key.find(']');
    // Starts at the ']' so that a '/' inside the provider's name is not taken for a folder.
    for (auto slash = key.find('/', close); slash != std::string::npos; slash = key.find('/', slash + 1))
        if (roots_.contains(key.substr(0, slash))) return true;
    return false;
}

// Makes the tags of one instance and returns the paths of those really created. An unknown type or
// an expansion past the limits gives an empty list, and the instance then stays listed without
// members.
std::vector<std::string> UdtManager::materialize(const UdtInstance& instance) {
    UdtDefinition definition;
    {
        std::shared_lock l(lock_);
        auto it = definitions_.find(instance.udtType);
        if (it == definitions_.end()) {
            spdlog::error("[UdtManager] Cannot materialize instance '{}': unknown type '{}'.",
                          platform::sanitizedForLog(instance.path), platform::sanitizedForLog(instance.udtType));
            return {};
        }
        // A hand-edited project, or a definition made after the instance, may ask for more.
        if (auto problem = expansionProblem(instance.udtType)) {
            spdlog::error("[UdtManager] Cannot materialize instance '{}': {}.", platform::sanitizedForLog(instance.path),
                          platform::sanitizedForLog(*problem, 400));
            return {};
        }
        // Copied so that lock_ can be released: expandMembers takes it again, also for writing,
        // and would block on a lock held here.
        definition = it->second;
    }
    // The type being expanded opens the chain, so a member that refers straight back to it is
    // recognised as a cycle.
    std::vector<std::string> chain{definition.name};
    std::vector<std::string> made;
    expandMembers(definition, instance.path, instance, providerOf(instance.path), chain, made);
    spdlog::info("[UdtManager] Materialized instance '{}' ({}).", platform::sanitizedForLog(instance.path),
                 platform::sanitizedForLog(instance.udtType));
    return made;
}

// Called before the tag is created, so whoever sees the new tag already finds it recorded as a
// member. If the path had a record, that one is replaced and returned, for forgetMember to put
// back should the creation fail.
std::optional<UdtManager::MemberRecord> UdtManager::recordMember(const std::string& memberPath,
                                                                  const UdtInstance& instance) {
    MemberRecord record{{instance.path, instance.udtType}, memberPath};
    std::unique_lock l(lock_);
    // The record is passed as an lvalue and thus copied, which leaves it intact for the exchange
    // when the key is already there.
    auto [it, added] = memberTags_.try_emplace(removablePath(memberPath), record);
    if (added) return std::nullopt;
    return std::exchange(it->second, std::move(record));
}

// Undoes recordMember: the former record returns if there was one, otherwise the path stops being
// a member.
void UdtManager::forgetMember(const std::string& memberPath, std::optional<MemberRecord> previous) {
    std::unique_lock l(lock_);
    if (previous) memberTags_.insert_or_assign(removablePath(memberPath), std::move(*previous));
    else memberTags_.erase(removablePath(memberPath));
}

// Creates one tag with its start value. False means that there is no tag manager or that
// registering threw, and the caller then takes its record back.
bool UdtManager::createMemberTag(const std::string& provider, const std::string& memberPath, const TagSample& start,
                                 const std::string& units) {
    if (!tagManager_) return false;
    const std::string inProvider = pathInProvider(memberPath);
    try {
        tagManager_->registerTagInProvider(provider, inProvider, start, false, "");
    } catch (const std::exception& e) {
        spdlog::error("[UdtManager] Cannot create member '{}' in provider [{}]: {}",
                      platform::sanitizedForLog(memberPath),
                      platform::sanitizedForLog(provider), platform::sanitizedForLog(e.what()));
        return false;
    }
    // Units are an extra: when they cannot be set, a warning is logged and the member still counts
    // as made.
    if (!units.empty()) {
        const std::string full = "[" + provider + "]" + inProvider;
        if (!tagManager_->setTagProperty(full, "EngUnit", TagValue{units}))
            spdlog::warn("[UdtManager] Could not set the units '{}' on member '{}'.",
                         platform::sanitizedForLog(units), platform::sanitizedForLog(full));
    }
    return true;
}

// Builds the members of one definition under `basePath`, calling itself for nested UDTs.
// `instance` stays the outermost one throughout, so all members belong to it and its overrides
// apply at any depth. `chain` holds the types now open and is restored after each nested call;
// `made` gathers the created tags across all levels.
void UdtManager::expandMembers(const UdtDefinition& definition, const std::string& basePath,
                               const UdtInstance& instance, const std::string& provider,
                               std::vector<std::string>& chain, std::vector<std::string>& made) {
    // Evaluation waits until all members of this level exist, because an expression may use one
    // that comes later in the list.
    std::vector<std::string> expressionMembers;
    for (const auto& m : definition.members) {
        const std::string memberPath = basePath + "/" + m.name;
        if (auto problem = validateTagPath(m.name)) {
            spdlog::warn("[UdtManager] UDT '{}' member '{}' cannot name a tag ({}); skipped.",
                         platform::sanitizedForLog(definition.name),
                         platform::sanitizedForLog(m.name),
                         *problem);
            continue;
        }
        if (m.type == "udt") {
            UdtDefinition nested;
            {
                // The nested definition is copied and the lock released before going deeper, since
                // recordMember needs lock_ exclusively.
                std::shared_lock l(lock_);
                auto it = definitions_.find(m.udtRef);
                if (it == definitions_.end()) {
                    spdlog::warn("[UdtManager] UDT member '{}' references unknown type '{}'.",
                                 platform::sanitizedForLog(m.name),
                                 platform::sanitizedForLog(m.udtRef));
                    continue;
                }
                nested = it->second;
            }
            // Hand-edited definitions may nest a UDT inside itself; expanding that would never end.
            if (std::find(chain.begin(), chain.end(), m.udtRef) != chain.end()) {
                // Spells out the loop for the log: an open chain of A and B with a reference back
                // to A reads "A -> B -> A".
                std::string cycle;
                for (const auto& name : chain) cycle += name + " -> ";
                spdlog::error("[UdtManager] UDT member '{}' closes a cycle ({}{}); it is not expanded.",
                              platform::sanitizedForLog(memberPath), platform::sanitizedForLog(cycle, 400),
                              platform::sanitizedForLog(m.udtRef));
                continue;
            }
            // The folder gets a record but no tag, so it is not added to `made`. The record makes
            // memberTagOwner answer for the folder and lets dematerialize clear it.
            recordMember(memberPath, instance);
            chain.push_back(m.udtRef);
            expandMembers(nested, memberPath, instance, provider, chain, made);
            chain.pop_back();
        } else if (m.type == "expression") {
            const std::string text = rewriteUdtExpression(m.expression, definition.members, basePath);
            auto previous = recordMember(memberPath, instance);
            // Starts at 0.0 with Bad quality, so that readers do not take the number for a result
            // before the first evaluation.
            if (!createMemberTag(provider, memberPath, TagSample{0.0, TagQuality::Bad, nowTicks()}, m.units)) {
                forgetMember(memberPath, std::move(previous));
                continue;
            }
            // Registered under the path as spelled here, not in comparison form. The member's
            // record keeps this spelling, and dematerialize unregisters with it.
            if (expressionEngine_) expressionEngine_->registerExpression(memberPath, text);
            expressionMembers.push_back(memberPath);
            made.push_back(removablePath(memberPath));
        } else {
            // Points at the definition's default unless the instance overrides it. An override
            // entry that is no object, or has no "default", leaves it as it is.
            const json* value = &m.defaultValue;
            const std::string key = memberKey(memberPath, instance.path, m.name);
            if (instance.overrides.is_object()) {
                auto o = instance.overrides.find(key);
                if (o != instance.overrides.end() && o->is_object()) {
                    if (auto d = o->find("default"); d != o->end()) value = &*d;
                }
            }
            bool mismatch = false;
            // A default that does not fit the declared type is reported through `mismatch`; the
            // member is still made, and the log says why its value differs.
            TagValue start = convertUdtDefault(*value, m.type, mismatch);
            if (mismatch)
                spdlog::warn("[UdtManager] Member '{}' is declared {} but its default {} is not; it starts at the "
                             "type's zero.",
                             platform::sanitizedForLog(memberPath), platform::sanitizedForLog(m.type),
                             platform::sanitizedForLog(value->dump()));
            auto previous = recordMember(memberPath, instance);
            if (!createMemberTag(provider, memberPath, TagSample{std::move(start), TagQuality::Good, nowTicks()},
                                 m.units)) {
                forgetMember(memberPath, std::move(previous));
                continue;
            }
            made.push_back(removablePath(memberPath));
        }
    }
    // Nested calls reach this point before their caller does, so the expressions of an inner UDT
    // are evaluated ahead of those of the UDT that holds it.
    if (expressionEngine_)
        for (const auto& path : expressionMembers) expressionEngine_->evaluateInitial(path);
}

// Takes away what materialize made for one instance and returns the paths that were real tags.
// `instancePath` must be spelled exactly as in the member records. The paths are collected under
// lock_, the tags removed without it, and the records erased last.
std::vector<std::string> UdtManager::dematerialize(const std::string& instancePath) {
    std::vector<std::string> members;
    std::vector<std::string> removed;
    {
        std::shared_lock l(lock_);
        for (const auto& [key, record] : memberTags_)
            if (record.owner.instancePath == instancePath) members.push_back(record.memberPath);
    }
    for (const auto& path : members) {
        // The expression goes first, so it is no longer registered when its tag is removed.
        if (expressionEngine_) expressionEngine_->unregisterByTagPath(path);
        if (tagManager_) {
            try {
                // Expanded "udt" members are folders, not tags: only real tags were taken away.
                const std::string tagPath = removablePath(path);
                // Asked before the removal, while the answer can still tell a tag from a folder.
                if (tagManager_->hasTag(tagPath)) removed.push_back(tagPath);
                tagManager_->removeTag(tagPath);
            } catch (const std::exception& e) {
                spdlog::warn("[UdtManager] Could not remove member '{}': {}",
                             platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
            }
        }
    }
    {
        // Only now that the tags are gone: a writer that still finds one finds it a member.
        std::unique_lock l(lock_);
        // The owner is compared again because the lock was released in between: a path recorded
        // for another instance since then keeps its new record.
        for (const auto& path : members)
            if (auto it = memberTags_.find(removablePath(path));
                it != memberTags_.end() && it->second.owner.instancePath == instancePath)
                memberTags_.erase(it);
    }
    spdlog::info("[UdtManager] Dematerialized {} tag(s) for instance '{}'.", members.size(),
                 platform::sanitizedForLog(instancePath));
    return removed;
}

// Rebuilds the instances whose own type is `name`. An instance that holds the type only through
// another definition is not rebuilt by this call.
void UdtManager::syncInstances(const std::string& name) {
    std::vector<std::string> removed;
    std::vector<std::string> made;
    for (const auto& instance : instancesOfType(name)) {
        spdlog::info("[UdtManager] Syncing instance '{}' after definition '{}' changed.",
                     platform::sanitizedForLog(instance.path), platform::sanitizedForLog(name));
        auto gone = dematerialize(instance.path);
        removed.insert(removed.end(), gone.begin(), gone.end());
        auto fresh = materialize(instance);
        made.insert(made.end(), fresh.begin(), fresh.end());
    }
    // Sent once for all instances together, so a tag that was removed and made again appears a
    // single time.
    announceTags(std::move(removed), made);
}

}  // namespace ostrel::core
