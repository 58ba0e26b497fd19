/*
 * Keeps UDT definitions and instance records in memory and carries definition changes into the
 * project file. A change of a definition holds the change lock from start to end: it is tried
 * against memory under lock_, saved by writeDocument, and only then made visible in definitions_,
 * so a refused or failed save leaves memory as it was. Updates then rebuild the instances of the
 * type, while load fills the definitions first and the instances that rest on them second. Cycle
 * checks read definitions_ without locking, so their caller must already hold lock_.
 */
#include "udt/UdtManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "security/CryptoUtils.h"
#include "udt/UdtFileEntries.h"
#include "udt/UdtMemberValues.h"
#include "core/NameLimits.h"

namespace ostrel::core {

using nlohmann::json;

namespace {

// Strict text field: absent or null is empty, anything but a string is an error.
std::string readText(const json& object, const char* key, const std::string& prefix, std::vector<std::string>& errors) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // The empty text returned after this error can cause a second one in the caller: a member
    // whose 'name' is the number 5 is reported both as not being a string and as needing a
    // non-empty name.
    errors.push_back(prefix + "'" + key + "' must be a string.");
    return {};
}

// Gives "A -> B" for the names A and B, and an empty text for an empty list.
std::string joinChain(const std::vector<std::string>& chain) {
    std::string out;
    for (const auto& name : chain) {
        if (!out.empty()) out += " -> ";
        out += name;
    }
    return out;
}

// A member name becomes a path segment of real tags.
std::optional<std::string> memberNameProblem(const UdtDefinition& d) {
    // Stops at the first bad name, so a definition with several is refused with one reason at a
    // time.
    for (const auto& m : d.members)
        if (auto problem = validateTagPath(m.name)) return "Member '" + m.name + "': " + *problem;
    return std::nullopt;
}

// Why a definition cannot be stored: a bad member name or a reference cycle (its chain).
std::optional<std::string> definitionProblem(const UdtManager& manager, const UdtDefinition& d) {
    if (nameTooLong(d.name)) return nameTooLongMessage("A UDT name");
    if (auto problem = memberNameProblem(d)) return problem;
    // For a cycle the returned reason is the bare chain, such as "A -> B -> A". The walk reads
    // definitions_ through the manager, so this helper has to be called with lock_ held.
    std::string chain;
    if (manager.hasCircularRef(d.name, d.members, chain)) return chain;
    return std::nullopt;
}

// A hand-edited entry the load cannot read must not stop the start: it is named by its place and its text, escaped and cut, and left out.
bool skippedAsUnreadable(const char* list, std::size_t index, const json& entry,
                         const std::optional<std::string>& problem) {
    // No problem means the entry is readable and the caller goes on to load it; true tells the
    // caller to pass it over.
    if (!problem) return false;
    // The replace handler matters here: with the default strict one, dump throws on invalid UTF-8,
    // and a single damaged text would end the load that this function is meant to keep going.
    spdlog::warn("[UdtManager] Entry {} of '{}' skipped, {}: {}", index, list, *problem,
                 platform::sanitizedForLog(entry.dump(-1, ' ', false, json::error_handler_t::replace)));
    return true;
}

}  // namespace

// Opens no file; the records stay empty until load runs. The tag manager may be null: saving,
// rebuilding and materializing each test for it first.
UdtManager::UdtManager(TagManager* tagManager, IExpressionEngine* expressionEngine, std::string configPath)
    : tagManager_(tagManager), expressionEngine_(expressionEngine), configPath_(std::move(configPath)) {}

// Gathers every error it can instead of stopping at the first, so a caller can show them together.
// Whatever out held before is discarded once the value proves to be an object. On false, out may
// still contain members that failed their checks and must not be stored.
bool UdtManager::parseDefinition(const json& value, UdtDefinition& out, std::vector<std::string>& errors) {
    if (!value.is_object()) {
        errors.push_back("A UDT definition must be a JSON object.");
        return false;
    }
    // The caller may pass a list that already holds errors; comparing sizes makes the result
    // depend only on those added here.
    const auto before = errors.size();
    out = UdtDefinition{};
    out.name = readText(value, "name", "", errors);
    out.description = readText(value, "description", "", errors);
    if (out.name.empty()) errors.push_back("A UDT definition needs a non-empty 'name'.");
    // Absent 'members' is accepted and gives a definition without members, whereas null or any
    // other non-array is an error.
    auto members = value.find("members");
    if (members != value.end() && !members->is_array()) {
        errors.push_back("'members' must be an array.");
    } else if (members != value.end()) {
        std::vector<std::string> seen;
        std::size_t i = 0;
        for (const auto& element : *members) {
            // The index advances before the element is looked at, so a skipped element still
            // counts: in [1, {...}] the object is reported as "Member 1", its zero-based place in
            // the input.
            const std::string prefix = "Member " + std::to_string(i++) + ": ";
            if (!element.is_object()) {
                errors.push_back(prefix + "must be an object.");
                continue;
            }
            UdtMemberDef m;
            m.name = readText(element, "name", prefix, errors);
            m.type = readText(element, "type", prefix, errors);
            m.udtRef = readText(element, "udtRef", prefix, errors);
            m.expression = readText(element, "expression", prefix, errors);
            m.units = readText(element, "units", prefix, errors);
            // Any JSON value is copied as it is, null included; without the key the field keeps
            // its initial value.
            if (auto d = element.find("default"); d != element.end()) m.defaultValue = *d;
            if (m.name.empty()) {
                errors.push_back(prefix + "needs a non-empty 'name'.");
            } else if (std::find(seen.begin(), seen.end(), m.name) != seen.end()) {
                errors.push_back(prefix + "duplicate member name '" + m.name + "'.");
            } else if (auto problem = validateTagPath(m.name)) {
                errors.push_back(prefix + "name '" + m.name + "' cannot name a tag: " + *problem + ".");
            }
            // Names that failed the path check are remembered too, so a repeat of one is reported
            // as a duplicate. Empty names stay out, since each already has its own error.
            if (!m.name.empty()) seen.push_back(m.name);
            if (!isUdtMemberType(m.type))
                errors.push_back(prefix + "unknown type '" + m.type +
                                 "' (use bool, int32, int64, float, double, string, expression or udt).");
            if (m.type == "udt" && m.udtRef.empty()) errors.push_back(prefix + "a udt member needs 'udtRef'.");
            if (m.type == "expression" && m.expression.empty())
                errors.push_back(prefix + "an expression member needs 'expression'.");
            out.members.push_back(std::move(m));
        }
    }
    return errors.size() == before;
}

// A dry check that stores nothing. A taken name and a missing reference are only warnings, because
// other definitions can still come or go before the real create; a cycle is an error.
void UdtManager::validateDefinition(const UdtDefinition& d, std::vector<std::string>& errors,
                                    std::vector<std::string>& warnings) const {
    // Shared access is enough for reading and also covers the hasCircularRef call below, which
    // takes no lock itself.
    std::shared_lock l(lock_);
    if (definitions_.contains(d.name))
        warnings.push_back("A UDT named '" + d.name +
                           "' already exists on this gateway; creating one with this name would be refused.");
    // A member that refers to its own definition is left out of the missing references, since the
    // cycle check below reports it as an error.
    for (const auto& m : d.members)
        if (m.type == "udt" && !m.udtRef.empty() && m.udtRef != d.name && !definitions_.contains(m.udtRef))
            warnings.push_back("Member '" + m.name + "' refers to UDT '" + m.udtRef + "', which does not exist yet.");
    std::string path;
    if (hasCircularRef(d.name, d.members, path)) errors.push_back("Circular UDT reference: " + path + ".");
}

// Searches depth first from current for a reference back to target. The caller seeds chain with
// the names leading up to and including current; on true, chain holds the whole way to the
// definition that refers to target, without target at its end. On false with current already
// walked or undefined, chain is untouched.
bool UdtManager::walkCycle(const std::string& target, const std::string& current, std::vector<std::string>& chain,
                           std::unordered_set<std::string>& walked) const {
    // Not recursion, and each definition walked once: a long hand-edited chain would overflow the
    // stack, and definitions that each hold the next twice would double the walk at every level.
    struct Frame {
        // Points into definitions_, so the map must not change during the walk; the caller's lock
        // ensures that.
        const UdtDefinition* definition;
        std::size_t next;
    };
    // The set is shared by all members of one check, so a second member of the same type, or one
    // reached earlier through another, costs nothing more.
    if (!walked.insert(current).second) return false;
    auto it = definitions_.find(current);
    // A reference to a definition that does not exist yet ends the way without being an error,
    // which lets definitions be created in any order.
    if (it == definitions_.end()) return false;
    std::vector<Frame> stack{{&it->second, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.definition->members.size()) {
            stack.pop_back();
            // Chain and stack move together, the chain being one longer because it begins with
            // target. The starting name was put there by the caller, so it is not removed with the
            // last frame.
            if (!stack.empty()) chain.pop_back();
            continue;
        }
        // The position advances before anything is pushed: push_back may move the frames and leave
        // top dangling, so top is not touched after it.
        const UdtMemberDef& m = top.definition->members[top.next++];
        if (m.type != "udt") continue;
        // Tested before the lookup, so target's stored members are never walked. That lets an
        // update be judged by its new members while the map still holds the old ones.
        if (m.udtRef == target) return true;
        // Walked before, it led nowhere near the target; on the chain, it is being walked now.
        if (!walked.insert(m.udtRef).second) continue;
        auto nested = definitions_.find(m.udtRef);
        if (nested == definitions_.end()) continue;
        chain.push_back(m.udtRef);
        stack.push_back({&nested->second, 0});
    }
    return false;
}

// Tells whether storing name with these members would close a loop, and writes the loop to path
// only when it does. The members are passed separately because the definition may not be stored
// yet, or may be stored with older members. The caller holds lock_.
bool UdtManager::hasCircularRef(const std::string& name, const std::vector<UdtMemberDef>& members,
                                std::string& path) const {
    std::unordered_set<std::string> walked;
    for (const auto& m : members) {
        if (m.type != "udt") continue;
        // A direct self-reference needs no walk and reads "A -> A".
        if (m.udtRef == name) {
            path = name + " -> " + m.udtRef;
            return true;
        }
        std::vector<std::string> chain{name, m.udtRef};
        if (walkCycle(name, m.udtRef, chain, walked)) {
            // If A refers to B, B to C and C to A, the walk leaves the chain A, B, C, and adding
            // the name gives "A -> B -> C -> A".
            path = joinChain(chain) + " -> " + name;
            return true;
        }
    }
    return false;
}

// Loads the project file, lets edit change it and saves it. An empty result means success;
// otherwise the text is the reason to show. Without a tag manager it reports success without
// touching the file or running check, so changes then live in memory only.
std::optional<std::string> UdtManager::writeDocument(const DocumentEdit& edit, const DocumentCheck& check) const {
    if (!tagManager_) return std::nullopt;
    // Going through char8_t makes the path be read as UTF-8; a plain char path would be taken in
    // the system's code page on Windows.
    const std::filesystem::path file(reinterpret_cast<const char8_t*>(configPath_.c_str()));
    // Held from the read to the save: another writer using this mutex in between would otherwise
    // have its change overwritten by the older copy held here.
    std::lock_guard l(configWriteMutex());
    // Runs under the mutex, so what it finds cannot be altered by another holder of that mutex
    // before the save.
    if (check)
        if (auto refusal = check()) return refusal;
    // A missing file is no error: the edit starts from an empty object, and the save writes the
    // first document.
    json document = json::object();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        try {
            document = config::loadConfigDocument(file);
        } catch (const std::exception& e) {
            // Saving an empty document in its place would throw the whole project away.
            spdlog::warn("[UdtManager] Could not parse config '{}'.", platform::sanitizedForLog(configPath_));
            return "The project file '" + configPath_ + "' cannot be read (" + e.what() + "); nothing was changed";
        }
    }
    // A throw from edit skips the save, so an edit may refuse halfway through and leave the file
    // as it was, even if document is already partly changed.
    try {
        edit(document);
        config::saveConfigDocument(file, document);
    } catch (const EditRefused& refused) {
        return refused.reason;
    } catch (const std::exception& e) {
        spdlog::error("[UdtManager] Could not save the UDT change to '{}': {}", platform::sanitizedForLog(configPath_),
                      platform::sanitizedForLog(e.what()));
        return std::string("The project file could not be saved (") + e.what() + "); nothing was changed";
    }
    return std::nullopt;
}

namespace {

// Returns a reference into the document, so entries pushed through it are saved with it. An absent
// key, or one holding something other than an array, becomes an empty array. The exception for a
// non-object is turned into a failure text by writeDocument.
json& arrayMember(json& document, const char* key) {
    if (!document.is_object()) throw std::runtime_error("the project document is not a JSON object");
    json& member = document[key];
    if (!member.is_array()) member = json::array();
    return member;
}


// Calls visit once with the whole array, not once per entry, which lets a visitor replace the
// array. Unlike arrayMember it adds nothing: without the array, visit is not called.
template <typename Visit>
void forEachEntry(json& document, const char* arrayName, Visit visit) {
    if (!document.is_object()) return;
    auto it = document.find(arrayName);
    if (it == document.end() || !it->is_array()) return;
    visit(*it);
}

}  // namespace

namespace {
constexpr const char* kTakeUpTheFile = "; restart the gateway to take up the file as it is";
}  // namespace

std::string UdtManager::notInFile(const std::string& what) {
    return what + " is no longer in the project file" + kTakeUpTheFile;
}

bool UdtManager::createDefinition(const UdtDefinition& definition, std::string& error) {
    return createDefinitions({definition}, error);
}

// Stores all of the definitions or none. They are tried in the given order, so a later one may
// refer to an earlier one, and a name given twice is refused as already existing. A loop within
// the batch shows at the definition that closes it: with A referring to B and B to A, A passes
// while B is unknown, and B is refused with "B -> A -> B".
bool UdtManager::createDefinitions(const std::vector<UdtDefinition>& definitions, std::string& error) {
    const auto changing = changeLock();
    {
        std::unique_lock l(lock_);
        // Has to be taken before the first trial insert, as it is the state that
        // instanceExpansionProblem compares against.
        const auto before = expansionsBefore();
        std::optional<std::string> problem;
        std::vector<std::string> tried;
        for (const auto& definition : definitions) {
            // No route could reach a definition without a name to change or delete it.
            if (definition.name.empty()) problem = "Field 'name' is required";
            else if (definitions_.contains(definition.name))
                problem = "Definition '" + definition.name + "' already exists";
            else problem = definitionProblem(*this, definition);
            if (problem) break;
            // Inserted at once so that the checks of the following definitions can see it.
            definitions_.emplace(definition.name, definition);
            tried.push_back(definition.name);
        }
        // They may be the missing part of an instance's type. Only tried here: readers see them once saved.
        if (!problem) problem = instanceExpansionProblem(before);
        // Runs on success and on failure alike, before lock_ is released. Only names this call
        // inserted are in tried, so definitions that were there before are not removed.
        for (const auto& name : tried) definitions_.erase(name);
        if (problem) {
            error = *problem;
            return false;
        }
    }
    // lock_ is free during the file work, so readers are not held up by the disk; the change lock
    // still keeps other definition changes out.
    if (auto failure = writeDocument([&](json& doc) {
            json& entries = arrayMember(doc, "udtDefinitions");
            std::unordered_set<std::string> names;
            for (const auto& definition : definitions) names.insert(definition.name);
            // Memory may be behind the file: a second entry of a name would load in place of the first.
            for (const auto& entry : entries) {
                const auto name = entry.is_object() ? entry.find("name") : entry.end();
                if (name == entry.end() || !name->is_string() || !names.contains(name->get<std::string>())) continue;
                // The load skips an entry it cannot read, so a restart would not take it up either.
                if (const auto why = unreadableUdtDefinition(entry))
                    throw EditRefused{"Definition '" + name->get<std::string>() +
                                      "' already exists in the project file as an entry the gateway cannot read (" +
                                      *why + "); mend or remove that entry in the project file"};
                throw EditRefused{"Definition '" + name->get<std::string>() + "' already exists in the project file" +
                                  kTakeUpTheFile};
            }
            for (const auto& definition : definitions) entries.push_back(udtDefinitionToJson(definition));
        })) {
        error = *failure;
        return false;
    }
    {
        // The names are still free, because the change lock has been held since they were checked.
        std::unique_lock l(lock_);
        for (const auto& definition : definitions) definitions_.emplace(definition.name, definition);
    }
    for (const auto& definition : definitions)
        spdlog::info("[UdtManager] Definition '{}' created ({} member(s)).",
                     platform::sanitizedForLog(definition.name), definition.members.size());
    return true;
}

// Derived from the content alone, so saving an identical definition again keeps its revision. The
// first 16 hex digits of the hash, 64 bits, are kept.
std::string UdtManager::revisionOf(const UdtDefinition& definition) {
    return security::CryptoUtils::sha256Hex(udtDefinitionToJson(definition).dump()).substr(0, 16);
}

std::string UdtManager::changedSinceRead(const std::string& name) {
    return "Definition '" + name +
           "' was saved by someone else after this copy was read; reload it and apply the changes again";
}

// Replaces a stored definition and rebuilds its instances. When basedOn is given it must equal the
// revision of the stored definition, so an edit made on an older copy is refused; without it that
// comparison is skipped. An empty name in given is filled from name, while a different one is
// refused.
bool UdtManager::updateDefinition(const std::string& name, const UdtDefinition& given, std::string& error,
                                  const std::optional<std::string>& basedOn) {
    UdtDefinition definition = given;
    if (definition.name.empty()) definition.name = name;
    // Held until the instances are rebuilt, so that they follow the changes in the order saved.
    const auto changing = changeLock();
    {
        std::unique_lock l(lock_);
        auto it = definitions_.find(name);
        if (it == definitions_.end()) {
            error = "Definition '" + name + "' not found";
            return false;
        }
        // Asked under changes_, which every change holds through its save: none can come between.
        if (basedOn && *basedOn != revisionOf(it->second)) {
            error = changedSinceRead(name);
            return false;
        }
        // Renaming would leave instances and references pointing at the old name.
        if (definition.name != name) {
            error = "Definition '" + name + "' cannot be renamed to '" + definition.name + "'";
            return false;
        }
        if (auto problem = definitionProblem(*this, definition)) {
            error = *problem;
            return false;
        }
        const auto before = expansionsBefore();
        // The new definition is put in place only long enough to test the instances against it.
        // The exclusive lock keeps readers from seeing it.
        UdtDefinition previous = std::exchange(it->second, definition);
        auto problem = instanceExpansionProblem(before);
        // Restored before the result is looked at, so both outcomes leave the old definition
        // standing until the save has succeeded.
        it->second = std::move(previous);
        if (problem) {
            error = *problem;
            return false;
        }
    }
    if (auto failure = writeDocument([&](json& doc) {
            bool found = false;
            forEachEntry(doc, "udtDefinitions", [&](json& entries) {
                // Every entry of the name: a hand-edited file may hold two, and the load takes the last.
                for (auto& entry : entries)
                    if (isUdtDefinitionEntry(entry, name)) {
                        entry = udtDefinitionToJson(definition);
                        found = true;
                    }
            });
            // Saved without it, the change would show until the next start and then be gone.
            if (!found) throw EditRefused{notInFile("Definition '" + name + "'")};
        })) {
        error = *failure;
        return false;
    }
    {
        std::unique_lock l(lock_);
        definitions_[name] = definition;
    }
    // Comes after the new definition is in the map and lock_ is released, with the change lock
    // still held.
    if (tagManager_) syncInstances(name);
    spdlog::info("[UdtManager] Definition '{}' updated.", platform::sanitizedForLog(name));
    return true;
}

// One name can yield at most one reason, so the first entry of the list is the whole answer.
bool UdtManager::deleteDefinition(const std::string& name, std::string& error) {
    auto staying = deleteDefinitions({name});
    if (staying.empty()) return true;
    error = std::move(staying.front().second);
    return false;
}

// Deletes what it can and returns each name that stays with its reason; an empty list means all
// are gone. With an unknown A, a B used by two instances and an unused C, C is deleted and the
// result names A and B. If the save fails, those that were about to go are added to the list as
// well.
std::vector<std::pair<std::string, std::string>> UdtManager::deleteDefinitions(const std::vector<std::string>& names) {
    const auto changing = changeLock();
    std::vector<std::pair<std::string, std::string>> staying;
    std::unordered_set<std::string> going;
    {
        std::shared_lock l(lock_);
        std::unordered_map<std::string, std::size_t> inUse;
        // Counted once up front, so each name needs a lookup rather than a pass over all
        // instances.
        for (const auto& instance : instances_) ++inUse[instance.udtType];
        for (const auto& name : names) {
            if (!definitions_.contains(name)) {
                staying.emplace_back(name, "Definition '" + name + "' not found");
            } else if (const auto it = inUse.find(name); it != inUse.end()) {
                staying.emplace_back(name, "Cannot delete '" + name + "': " + std::to_string(it->second) +
                                               " instance(s) exist");
            } else {
                going.insert(name);
            }
        }
    }
    // Nothing can be deleted, so the project file is neither read nor rewritten.
    if (going.empty()) return staying;
    if (auto failure = writeDocument([&](json& doc) {
            forEachEntry(doc, "udtDefinitions", [&](json& entries) {
                json kept = json::array();
                // Unreadable entries are kept for someone to mend. They are also tested first
                // because value() throws on an entry that is not an object or whose name is not a
                // string.
                for (auto& entry : entries)
                    if (unreadableUdtDefinition(entry) || !going.contains(entry.value("name", std::string())))
                        kept.push_back(std::move(entry));
                entries = std::move(kept);
            });
        })) {
        // Walks the given names rather than the set, so the reasons follow the order of the
        // request.
        for (const auto& name : names)
            if (going.contains(name)) staying.emplace_back(name, *failure);
        return staying;
    }
    {
        std::unique_lock l(lock_);
        for (const auto& name : going) definitions_.erase(name);
    }
    for (const auto& name : names)
        if (going.contains(name)) spdlog::info("[UdtManager] Definition '{}' deleted.", platform::sanitizedForLog(name));
    return staying;
}

// Returns a copy, which stays valid after the lock is released and the stored definition changes.
std::optional<UdtDefinition> UdtManager::getDefinition(const std::string& name) const {
    std::shared_lock l(lock_);
    auto it = definitions_.find(name);
    if (it == definitions_.end()) return std::nullopt;
    return it->second;
}

std::vector<UdtDefinition> UdtManager::listDefinitions() const {
    std::shared_lock l(lock_);
    std::vector<UdtDefinition> out;
    out.reserve(definitions_.size());
    for (const auto& [name, d] : definitions_) out.push_back(d);
    return out;
}

// Fills memory from the project file at the start. Definitions go in before instances, because
// materializing an instance needs its type. Unreadable entries are logged and passed over one by
// one.
void UdtManager::load() {
    const std::filesystem::path file(reinterpret_cast<const char8_t*>(configPath_.c_str()));
    json document = json::object();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        try {
            document = config::loadConfigDocument(file);
        } catch (const std::exception&) {
            spdlog::warn("[UdtManager] Could not parse config '{}'.", platform::sanitizedForLog(configPath_));
            // An unparsable file counts as empty, so the start goes on with no definitions or
            // instances. While the file stays unparsable, writeDocument refuses to save over it.
            document = json::object();
        }
    }
    if (!document.is_object()) return;
    if (auto defs = document.find("udtDefinitions"); defs != document.end() && defs->is_array()) {
        std::unique_lock l(lock_);
        for (std::size_t index = 0; index < defs->size(); ++index) {
            const json& element = (*defs)[index];
            if (skippedAsUnreadable("udtDefinitions", index, element, unreadableUdtDefinition(element))) continue;
            UdtDefinition d;
            d.name = element.value("name", std::string{});
            d.description = element.value("description", std::string{});
            if (auto members = element.find("members"); members != element.end() && members->is_array()) {
                for (const auto& me : *members) {
                    UdtMemberDef m;
                    m.name = me.value("name", std::string{});
                    m.type = me.value("type", std::string{});
                    m.udtRef = me.value("udtRef", std::string{});
                    m.expression = me.value("expression", std::string{});
                    m.units = me.value("units", std::string{});
                    if (auto dv = me.find("default"); dv != me.end()) m.defaultValue = *dv;
                    d.members.push_back(std::move(m));
                }
            }
            // The name is copied out first because d, its name included, is moved into the map. A
            // later entry of the same name replaces the earlier one.
            auto key = d.name;
            definitions_.insert_or_assign(std::move(key), std::move(d));
        }
        spdlog::info("[UdtManager] Loaded {} UDT definition(s).", definitions_.size());
    }
    if (auto insts = document.find("udtInstances"); insts != document.end() && insts->is_array()) {
        std::size_t count = 0;
        // A hand-edited file may hold one path twice: the later entry stands, as a definition's does,
        // so that one record and one set of members answer for the path, and the changes, which
        // edit every entry of the path, keep the file saying the same.
        std::vector<UdtInstance> entries;
        // Maps each tag path to its index in entries, which is why a repeated path can be replaced
        // in place.
        std::unordered_map<std::string, std::size_t> positions;
        for (std::size_t index = 0; index < insts->size(); ++index) {
            const json& element = (*insts)[index];
            if (skippedAsUnreadable("udtInstances", index, element, unreadableUdtInstance(element)))
                continue;
            UdtInstance instance;
            instance.path = element.value("path", std::string{});
            instance.udtType = element.value("udtType", std::string{});
            if (auto o = element.find("overrides"); o != element.end()) instance.overrides = *o;
            // "Area/M1" and "[default]Area/M1" are one path.
            if (const auto [at, fresh] = positions.try_emplace(tagPathOf(instance.path), entries.size()); !fresh) {
                spdlog::warn("[UdtManager] Instance '{}' is in the project file more than once; the later entry is "
                             "kept.",
                             platform::sanitizedForLog(instance.path));
                // The later entry takes the earlier one's place in the order: X, Y and then X
                // again give the second X followed by Y.
                entries[at->second] = std::move(instance);
                continue;
            }
            entries.push_back(std::move(instance));
        }
        // Starts only after the whole array is read, so a path that occurs twice is materialized
        // once, from its final entry.
        for (auto& instance : entries) {
            {
                std::unique_lock l(lock_);
                // Numbered before the copy is stored, so the record in instances_ and the instance
                // passed to materialize carry the same placement. Each instance gets a higher
                // number than the one before.
                instance.placement = ++placements_;
                instances_.push_back(instance);
                count = instances_.size();
            }
            // Called outside the block above, so lock_ is not held while the instance's tags are
            // set up.
            if (tagManager_) materialize(instance);
        }
        spdlog::info("[UdtManager] Loaded {} UDT instance(s).", count);
    }
}

}  // namespace ostrel::core
