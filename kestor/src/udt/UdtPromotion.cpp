#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "platform/LogText.h"
#include "udt/UdtManager.h"
#include "udt/UdtMemberValues.h"

namespace ostrel::core {

namespace {

using TagList = std::vector<std::pair<std::string, TagSample>>;
using Definitions = std::unordered_map<std::string, UdtDefinition>;

UdtMemberDef nestedMember(std::string name, const std::string& udtName) {
    UdtMemberDef m;
    m.name = std::move(name);
    m.type = "udt";
    m.udtRef = udtName;
    return m;
}

}  // namespace

std::vector<UdtPromotionNode> UdtManager::previewPromotion(const std::string& folderPath) const {
    if (!tagManager_) return {};
    const TagList tags = tagManager_->listAllTags();
    const std::string prefix = folderPath + "/";
    // One pass over the tags: scanning them again for each sub-folder took a read of a large
    // folder into sub-folders times tags.
    std::set<std::string> subPaths;
    std::unordered_map<std::string, std::vector<UdtMemberDef>> membersIn;
    for (const auto& [path, sample] : tags) {
        if (!path.starts_with(prefix)) continue;
        const std::string rest = path.substr(prefix.size());
        for (std::size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1))
            if (slash > 0) subPaths.insert(rest.substr(0, slash));
        const auto last = rest.rfind('/');
        if (last == std::string::npos) continue;
        UdtMemberDef m;
        m.name = rest.substr(last + 1);
        m.type = tagValueTypeName(sample.value);
        membersIn[rest.substr(0, last)].push_back(std::move(m));
    }
    std::vector<UdtPromotionNode> nodes;
    for (const auto& subPath : subPaths) {
        UdtPromotionNode node;
        node.subPath = subPath;
        auto slash = subPath.rfind('/');
        node.suggestedName = slash == std::string::npos ? subPath : subPath.substr(slash + 1);
        if (auto it = membersIn.find(subPath); it != membersIn.end()) node.inferredMembers = std::move(it->second);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

bool UdtManager::promoteFolder(const std::string& folderPath, const std::string& udtName,
                               const std::vector<UdtSubPathEntry>& subPaths, bool replaceWithInstance,
                               std::string& error, const ReplacedTagsCleanup& cleanup) {
    // Each sub-definition stands for a folder of the promoted type, which holds no more than an
    // instance may expand to, nested no deeper than UDTs may nest.
    if (subPaths.size() > kMaxInstanceMembers) {
        error = "A promotion takes at most " + std::to_string(kMaxInstanceMembers) + " sub-definitions (" +
                std::to_string(subPaths.size()) + " given)";
        return false;
    }
    for (const auto& entry : subPaths)
        if (static_cast<std::size_t>(std::count(entry.subPath.begin(), entry.subPath.end(), '/')) >=
            kMaxNestingDepth) {
            error = "Sub-folder '" + entry.subPath + "' lies more than " + std::to_string(kMaxNestingDepth) +
                    " levels below the folder; UDTs nest at most " + std::to_string(kMaxNestingDepth) +
                    " levels deep";
            return false;
        }
    if (replaceWithInstance && !checkInstanceTarget(folderPath, error)) return false;
    {
        std::shared_lock l(lock_);
        if (definitions_.contains(udtName)) {
            error = "Definition '" + udtName + "' already exists";
            return false;
        }
    }
    const TagList tags = tagManager_ ? tagManager_->listAllTags() : TagList{};
    const std::string base = folderPath + "/";

    // Every tag and entry is looked at once: the tags below the folder by the sub-folder that
    // holds them directly, the entries by the sub-path of their parent, both in the order given.
    std::vector<UdtMemberDef> topMembers;
    std::unordered_map<std::string, std::vector<UdtMemberDef>> membersIn;
    for (const auto& [path, sample] : tags) {
        if (!path.starts_with(base)) continue;
        const std::string rest = path.substr(base.size());
        const auto slash = rest.rfind('/');
        UdtMemberDef m;
        m.name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        m.type = tagValueTypeName(sample.value);
        if (slash == std::string::npos) topMembers.push_back(std::move(m));
        else membersIn[rest.substr(0, slash)].push_back(std::move(m));
    }
    for (const auto& entry : subPaths) {
        const auto slash = entry.subPath.rfind('/');
        if (slash == std::string::npos) topMembers.push_back(nestedMember(entry.subPath, entry.name));
    }
    std::unordered_map<std::string, std::vector<UdtMemberDef>> nestedIn;
    for (const auto& child : subPaths)
        if (const auto slash = child.subPath.rfind('/'); slash != std::string::npos)
            nestedIn[child.subPath.substr(0, slash)].push_back(nestedMember(child.subPath.substr(slash + 1), child.name));

    std::vector<UdtDefinition> planned;
    planned.reserve(subPaths.size() + 1);
    for (const auto& entry : subPaths) {
        UdtDefinition d;
        d.name = entry.name;
        if (const auto it = membersIn.find(entry.subPath); it != membersIn.end()) d.members = it->second;
        if (const auto it = nestedIn.find(entry.subPath); it != nestedIn.end())
            d.members.insert(d.members.end(), it->second.begin(), it->second.end());
        planned.push_back(std::move(d));
    }
    UdtDefinition top;
    top.name = udtName;
    top.members = std::move(topMembers);
    planned.push_back(std::move(top));

    // The folder's tags go only once the instance is saved: a refusal up to then keeps them.
    std::vector<std::string> removed;
    if (replaceWithInstance && tagManager_)
        for (const auto& [path, sample] : tags)
            if (path.starts_with(base)) removed.push_back(path);

    // Why the instance cannot be placed; asked before any definition is made, so that a refused
    // promotion leaves none behind, and again once they are, for what changed meanwhile.
    const auto instanceProblem = [&](const Definitions* plannedOnly) -> std::optional<std::string> {
        std::string refused;
        if (!checkInstanceTarget(folderPath, refused)) return refused;
        {
            std::shared_lock l(lock_);
            if (std::any_of(instances_.begin(), instances_.end(),
                            [&, at = tagPathOf(folderPath)](const UdtInstance& i) { return tagPathOf(i.path) == at; }))
                return "Instance at '" + folderPath + "' already exists";
            // Asked before the folder is emptied: a refused instance would leave its tags gone.
            if (auto problem = plannedOnly ? expansionProblemIn(*plannedOnly, udtName) : expansionProblem(udtName))
                return problem;
        }
        // A tag at the folder path itself would make the instance refuse after the folder was emptied.
        for (const auto& [path, sample] : tags)
            if (path == folderPath)
                return "Tags already exist at '" + folderPath + "'; a UDT instance cannot be placed over them";
        return checkTargetIsFree(folderPath, removed);
    };
    if (replaceWithInstance) {
        // The planned definitions name only one another, so they alone tell the instance's size.
        Definitions plannedOnly;
        for (const auto& d : planned) plannedOnly.emplace(d.name, d);
        if (auto problem = instanceProblem(&plannedOnly)) {
            error = *problem;
            return false;
        }
    }

    // All definitions are made in one save; a promotion refused after that takes them back in one.
    std::vector<std::string> made;
    const auto refuse = [&](std::string why) {
        for (const auto& [name, undo] : deleteDefinitions(made))
            why += "; definition '" + name + "', made by this promotion, stays: " + undo;
        error = std::move(why);
        return false;
    };
    if (!createDefinitions(planned, error)) return false;
    for (const auto& d : planned) made.push_back(d.name);

    if (replaceWithInstance) {
        if (auto problem = instanceProblem(nullptr)) return refuse(std::move(*problem));
        std::string refused;
        if (!placeInstance(folderPath, udtName, removed, true, refused, cleanup)) return refuse(std::move(refused));
        // The instance told of the members it made; the folder's tags that did not come back are gone.
        std::erase_if(removed, [&](const std::string& path) { return tagManager_->hasTag(path); });
        announceTags(std::move(removed), {});
    }
    spdlog::info("[UdtManager] Promoted folder '{}' to UDT '{}'.",
                 platform::sanitizedForLog(folderPath), platform::sanitizedForLog(udtName));
    return true;
}

}  // namespace ostrel::core
