#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/TagsChangedHook.h"
#include "core/TagValue.h"
#include "udt/UdtTypes.h"

namespace ostrel::core {

class TagManager;
class IExpressionEngine;

// All UDT definitions and instances of the gateway. Keeps them in the project document under
// "udtDefinitions" and "udtInstances" and creates the instances' member tags. Refusals return
// false with a one-line message. A change is seen in memory only once saved, so one that cannot
// be saved leaves nothing to take back.
class UdtManager {
public:
    // Told the tags ("[PROVIDER]path") that a change removed, made or made anew, so that their
    // watchers hear of it (registering and removing tags announce nothing). Called on the
    // changing thread without the manager's lock; not at load.
    using TagsChangedListener = core::TagsChangedHook;

    // tagManager may be null: then everything stays in memory and no member tag is made.
    UdtManager(TagManager* tagManager, IExpressionEngine* expressionEngine, std::string configPath);

    void setTagsChangedListener(TagsChangedListener listener);

    // Seam for tests: told on the thread that comes to each step, so that a test can hold a
    // change at a known point until a request beside it has come that far.
    enum class Step {
        InstanceSaved,      // an instance is saved where it is made or moved, not yet seen there nor made
        WaitingForChanges,  // about to wait until no instance change is under way
    };
    using StepObserver = std::function<void(Step)>;
    // An empty function clears it.
    void setStepObserver(StepObserver observer);

    void load();

    // Definitions
    static bool parseDefinition(const nlohmann::json& value, UdtDefinition& out, std::vector<std::string>& errors);
    void validateDefinition(const UdtDefinition& definition, std::vector<std::string>& errors,
                            std::vector<std::string>& warnings) const;
    bool hasCircularRef(const std::string& name, const std::vector<UdtMemberDef>& members, std::string& path) const;
    bool createDefinition(const UdtDefinition& definition, std::string& error);
    // `basedOn`: the revision the caller read; a definition changed since is refused with
    // changedSinceRead(name), so that an edit of an older copy does not undo that change unseen.
    bool updateDefinition(const std::string& name, const UdtDefinition& definition, std::string& error,
                          const std::optional<std::string>& basedOn = std::nullopt);
    // A digest of the definition as stored, the same across restarts: what a reader hands back
    // with its update.
    static std::string revisionOf(const UdtDefinition& definition);
    static std::string changedSinceRead(const std::string& name);
    bool deleteDefinition(const std::string& name, std::string& error);
    std::optional<UdtDefinition> getDefinition(const std::string& name) const;
    std::vector<UdtDefinition> listDefinitions() const;

    // Instances
    bool createInstance(const std::string& path, const std::string& udtType, std::string& error);
    bool deleteInstance(const std::string& path, std::string& error);
    // Whether an instance stands at `path`, in any of its written forms.
    bool hasInstance(const std::string& path) const;
    bool renameInstance(const std::string& oldPath, const std::string& newPath, std::string& error);
    // How many instances have been placed in a provider so far; each instance's placement is
    // its number among them.
    std::uint64_t placements() const { return placements_.load(); }
    // Deletes the instances placed in `provider` up to placement `upTo`, so those of a provider
    // gone since, not those of one made again under its name. Answers the path and the reason
    // of each that could not be deleted.
    std::vector<std::pair<std::string, std::string>> deleteInstancesPlacedIn(const std::string& provider,
                                                                             std::uint64_t upTo);
    bool updateOverrides(const std::string& path, const nlohmann::json& overrides, std::string& error);
    std::vector<UdtInstance> instancesOfType(const std::string& udtType) const;
    std::vector<UdtInstance> listInstances() const;
    std::optional<UdtMemberOwner> memberTagOwner(const std::string& tagPath) const;
    // Whether an instance defines `tagPath`: a member tag, or anything below an instance (a nested
    // member's folder, or a path a member may take once the definition changes); with
    // `orAtInstance` the instance's own path too.
    bool insideInstance(const std::string& tagPath, bool orAtInstance = false) const;
    // The instances' paths as they stand, asked as insideInstance is: for a run of questions under
    // whileMembersSettled, which no instance change passes, without the instances looked over each time.
    class InstancePaths {
    public:
        bool inside(const std::string& tagPath, bool orAtInstance = false) const;

    private:
        friend class UdtManager;
        std::unordered_set<std::string> roots_;  // tagPathOf each instance; its members stand below it
    };
    InstancePaths instancePaths() const;
    // Runs `make` while no instance is being made, moved, rebuilt or taken away, and answers what
    // it answers: a tag it makes where it found no member nor instance cannot come to stand on a
    // member's path, and an instance made later sees it.
    template <typename Make>
    auto whileMembersSettled(Make&& make) {
        const auto changing = changeLock();
        return make();
    }
    bool checkInstanceTarget(const std::string& path, std::string& error) const;
    // The most member tags and folders one instance expands to, and the deepest its UDTs may
    // nest: a few definitions that each hold another twice would otherwise make millions of tags.
    static constexpr std::size_t kMaxInstanceMembers = 50000;
    static constexpr std::size_t kMaxNestingDepth = 32;
    // "[PROVIDER]path" of an instance or member path in any of its written forms ("Area/M1"
    // and "[default]Area/M1" are both "[DEFAULT]Area/M1").
    static std::string tagPathOf(const std::string& path);
    // Both answer the tag paths of the member tags they made or removed.
    std::vector<std::string> materialize(const UdtInstance& instance);
    std::vector<std::string> dematerialize(const std::string& instancePath);
    void syncInstances(const std::string& name);

    // Promotion of a hand-built tag folder
    std::vector<UdtPromotionNode> previewPromotion(const std::string& folderPath) const;
    // Told the saved project document once a promotion's instance is saved and the folder's tags
    // are removed, before its members are made: what else the removed tags held goes then.
    using ReplacedTagsCleanup = std::function<void(const nlohmann::json& saved)>;
    bool promoteFolder(const std::string& folderPath, const std::string& udtName,
                       const std::vector<UdtSubPathEntry>& subPaths, bool replaceWithInstance, std::string& error,
                       const ReplacedTagsCleanup& cleanup = {});

private:
    void passStep(Step step) const;
    // changes_, taken once the step observer has been told.
    std::unique_lock<std::recursive_mutex> changeLock() {
        passStep(Step::WaitingForChanges);
        return std::unique_lock(changes_);
    }
    using DocumentEdit = std::function<void(nlohmann::json& document)>;
    using DocumentCheck = std::function<std::optional<std::string>()>;
    // Thrown by a DocumentEdit that finds the file no longer as memory has it (a restore waiting
    // for a restart, a hand edit): writeDocument then saves nothing and answers the reason.
    struct EditRefused {
        std::string reason;
    };
    // The reason an edit gives when the file does not hold what memory does.
    static std::string notInFile(const std::string& what);
    // createDefinition of all of them in one save: each is checked with those before it in place,
    // and either all are made or none.
    bool createDefinitions(const std::vector<UdtDefinition>& definitions, std::string& error);
    // deleteDefinition of each in one save; answers every one that stays, with why.
    std::vector<std::pair<std::string, std::string>> deleteDefinitions(const std::vector<std::string>& names);

    // Reads, edits and saves the project document under the config write lock. Nothing when it
    // was saved (or there is no tag manager); else why it was not, with the file left as it was.
    // `check`, asked under that lock first, refuses the write with its reason.
    std::optional<std::string> writeDocument(const DocumentEdit& edit, const DocumentCheck& check = {}) const;
    // The instance's provider is still there, asked under the config write lock that a provider
    // delete holds until the provider is gone.
    DocumentCheck providerStillThere(const std::string& path) const;
    // Whether `current` leads to `target`; `walked` holds the definitions already walked.
    bool walkCycle(const std::string& target, const std::string& current, std::vector<std::string>& chain,
                   std::unordered_set<std::string>& walked) const;
    void expandMembers(const UdtDefinition& definition, const std::string& basePath, const UdtInstance& instance,
                       const std::string& provider, std::vector<std::string>& chain, std::vector<std::string>& made);
    bool createMemberTag(const std::string& provider, const std::string& memberPath, const TagSample& start,
                         const std::string& units);
    // A member is recorded before its tag is made and forgotten only once the tag is gone, so a
    // writer that finds the tag always finds it a member. recordMember answers what the path held
    // before, which forgetMember puts back when the tag could not be made.
    struct MemberRecord {
        UdtMemberOwner owner;
        std::string memberPath;  // as the instance names it; the expression engine knows it so
    };
    std::optional<MemberRecord> recordMember(const std::string& memberPath, const UdtInstance& instance);
    void forgetMember(const std::string& memberPath, std::optional<MemberRecord> previous);
    // `replaced`: tags ("[PROVIDER]path") that may stand below the path; they go once the instance is saved.
    std::optional<std::string> checkTargetIsFree(const std::string& path,
                                                 const std::vector<std::string>& replaced = {}) const;
    // createInstance over the tags `replaced`, removed only once the instance is saved (with every
    // entry under the path in the project file when `emptiesFolder`), so that a refused instance
    // leaves them as they were.
    bool placeInstance(const std::string& path, const std::string& udtType, const std::vector<std::string>& replaced,
                       bool emptiesFolder, std::string& error, const ReplacedTagsCleanup& cleanup = {});
    // Why an instance of udtType could not be built within the limits above; lock_ held.
    std::optional<std::string> expansionProblem(const std::string& udtType) const;
    // The same asked of `definitions`, as a promotion plans them before making any.
    static std::optional<std::string> expansionProblemIn(
        const std::unordered_map<std::string, UdtDefinition>& definitions, const std::string& udtType);
    // Member tags and folders, and nested levels, an instance of each definition expands to.
    using ExpansionSizes = std::unordered_map<std::string, std::pair<std::size_t, std::size_t>>;
    // The instances' types past the limits above, and the sizes, before a definition change; lock_ held.
    struct ExpansionsBefore {
        std::vector<std::string> pastLimits;
        ExpansionSizes sizes;
    };
    ExpansionsBefore expansionsBefore() const;
    // Why a definition change may not stand: it takes an instance's type past the limits, or one
    // already past them (a hand-edited project) further; an edit that leaves those alone stands. lock_ held.
    std::optional<std::string> instanceExpansionProblem(const ExpansionsBefore& before) const;
    // deleteInstance of the instance at `path` while it is still the given placement (any when
    // none): false with no error when another has taken the path.
    bool deleteInstanceIf(const std::string& path, std::optional<std::uint64_t> placement, std::string& error);
    void announceTags(std::vector<std::string> removed, const std::vector<std::string>& made) const;

    TagManager* tagManager_;
    IExpressionEngine* expressionEngine_;
    std::string configPath_;
    std::unordered_map<std::string, UdtDefinition> definitions_;
    std::vector<UdtInstance> instances_;
    // Counted up by the save that places an instance, under the config write lock (under lock_
    // at load and with no tag manager).
    std::atomic<std::uint64_t> placements_{0};
    std::unordered_map<std::string, MemberRecord> memberTags_;  // keyed by tagPathOf
    // Lock order: changes_, then the config write lock, then lock_. Every change holds changes_
    // from its check through its save to its publish, so changes never interleave; lock_ is held
    // only briefly to check and to publish, never across a save, so readers wait for no file.
    // Recursive: a tags-changed listener or a config write observer may make a change of its own
    // on the thread that announced or saved.
    std::recursive_mutex changes_;
    mutable std::shared_mutex lock_;
    mutable std::mutex listenerLock_;
    TagsChangedListener tagsChanged_;
    std::atomic<std::shared_ptr<const StepObserver>> stepObserver_;
};

// `make` run while no instance changes, or at once where the gateway keeps no UDTs.
template <typename Make>
auto whileMembersSettled(UdtManager* manager, Make&& make) {
    return manager ? manager->whileMembersSettled(make) : make();
}

}  // namespace ostrel::core
