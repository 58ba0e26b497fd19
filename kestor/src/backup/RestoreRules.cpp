/*
 * Works on a posted backup and the configuration in force as two JSON documents in memory: it
 * refuses a malformed backup, merges held values into it and picks the secrets to write, and it
 * saves nothing itself. The shape check has to come first, because later steps read project names
 * as strings and would throw on another type. The merging steps edit the restored document in
 * place and report what must be re-entered or what they changed. Stamping compares whole projects,
 * so it has to see them with redacted values and protected material already filled in. Secrets are
 * matched by their place in the document, written as JSON pointers.
 */
#include "backup/RestoreRules.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "admin/SecuritySettings.h"
#include "backup/BackupSecrets.h"
#include "config/IceServerCredentials.h"
#include "config/ProjectProviders.h"
#include "config/SecretReferences.h"
#include "configapi/SignInPolicies.h"
#include "configapi/TagEntryRules.h"
#include "project/ProjectDocument.h"
#include "project/ProjectRevision.h"
#include "security/ISecretStore.h"

namespace ostrel::backup {

namespace {

using nlohmann::json;

// The order is a preference: an array element is identified by the first of these it holds as a
// string, so one with both a name and an id is matched by name alone.
constexpr const char* kIdentityKeys[] = {"name", "id", "username"};
// A held secret goes back to an array element, or a reference counts as unmoved, when these
// members agree on both sides.
constexpr const char* kEndpointKeys[] = {"host", "address", "url", "endpoint", "port"};
// Kept at the top level of the document for a caller without designer access. The list for single
// projects below is shorter: it lacks transforms and reports.
constexpr const char* kAuthoringKeys[] = {"projectScripts", "namedQueries", "scripts", "reporting",
                                          "mcpTools",       "alarmPipelines", "transforms", "reports"};
constexpr const char* kProjectSubresourceKeys[] = {"projectScripts", "namedQueries", "scripts",
                                                   "reporting",      "mcpTools",     "alarmPipelines"};

// The type the gateway's settings loader takes for each key; a value of
// another type is passed over at the next start and the default used instead.
enum class SettingType { Text, Flag, Number };
struct TypedSetting {
    const char* key;
    SettingType type;
};
// Applied to both the "kestor" and the "gateway" section. Ports are absent because they get a
// range check of their own; the numbers here are checked for type, not for range.
constexpr TypedSetting kGatewaySettingTypes[] = {
    {"tlsCertPath", SettingType::Text},
    {"tlsKeyPath", SettingType::Text},
    {"tlsDisable", SettingType::Flag},
    {"httpDisable", SettingType::Flag},
    {"bindAddress", SettingType::Text},
    {"devMode", SettingType::Flag},
    {"devOrigin", SettingType::Text},
    {"webDistPath", SettingType::Text},
    {"maxTagWritesPerSec", SettingType::Number},
    {"maxSubscriptionsPerClient", SettingType::Number},
    {"tokenLifetimeMinutes", SettingType::Number},
    {"refreshChainLifetimeHours", SettingType::Number},
    {"httpsIdleTimeoutSeconds", SettingType::Number},
    {"httpsMaxConnections", SettingType::Number},
    {"httpsMaxConnectionsPerAddress", SettingType::Number},
};

// Returns null when the type fits, otherwise the end of a sentence. The leading space matters, as
// the caller puts it straight after "section.key".
const char* typeProblem(const json& value, SettingType type) {
    switch (type) {
    case SettingType::Text: return value.is_string() ? nullptr : " must be a string";
    case SettingType::Flag: return value.is_boolean() ? nullptr : " must be true or false";
    case SettingType::Number: return value.is_number() ? nullptr : " must be a number";
    }
    return nullptr;
}

// Keeps first-seen order. The search is linear, which suits the short list of names shown to the
// user.
void appendOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Escapes a key as JSON Pointer demands, so "a/b~c" becomes "a~1b~0c". Without it a key holding a
// slash would read as two levels when movedSecretReference parses the pointer again. Going
// character by character keeps the tilde of an escape from being escaped a second time.
std::string escapePointerToken(const std::string& token) {
    std::string out;
    for (char c : token) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Walks the document depth first and records each reference under its pointer. The root's pointer
// is the empty string, and array elements are addressed by index, so reordering an array changes
// the pointers.
void collectReferences(const json& value, const std::string& pointer, std::map<std::string, std::string>& out) {
    // A reference is a leaf: the walk stops here, so its own members are not searched.
    if (auto name = config::secretReferenceName(value); name && config::isSecretReference(value)) {
        out[pointer] = *name;
        return;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            collectReferences(*it, pointer + "/" + escapePointerToken(it.key()), out);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) collectReferences(value[i], pointer + "/" + std::to_string(i), out);
    }
}

// Null means that the value is no object or lacks the key. A member holding JSON null still gives
// a pointer, so callers that treat null as absent test for it themselves. The pointer leads into
// the value and lasts no longer than the member does.
const json* memberOf(const json& value, const std::string& key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

// Returns the first problem found, or nothing when the document passes. Missing sections are
// accepted.
std::optional<std::string> validateBackupSections(const json& document) {
    if (!document.is_object()) return std::string("the backup must be a JSON object");
    // A section present as JSON null is refused too, since null is not an object.
    for (const char* key : {"kestor", "smtp", "sms", "sso", "notification", "cameraRelay", "passwordPolicy"}) {
        if (auto* m = memberOf(document, key); m && !m->is_object()) return std::string(key) + " must be an object";
    }
    if (auto* cameras = memberOf(document, "cameras"); cameras && !cameras->is_array())
        return std::string("cameras must be an array");
    if (auto* policy = memberOf(document, "passwordPolicy")) {
        if (auto problem = configapi::validatePasswordPolicySection(*policy)) return "passwordPolicy: " + *problem;
    }
    if (auto* projects = memberOf(document, "projects")) {
        if (!projects->is_array()) return std::string("projects must be an array");
        for (std::size_t i = 0; i < projects->size(); ++i) {
            const json& p = (*projects)[i];
            if (!p.is_object()) return "projects[" + std::to_string(i) + "] must be an object";
            // A missing name is allowed and later counts as the empty string. A name of another
            // type must stop here, because findProjectByName reads it without a check.
            if (auto* name = memberOf(p, "name"); name && !name->is_string())
                return "projects[" + std::to_string(i) + "].name must be a string";
        }
    }
    // What the gateway would pass over after a restart, without a word: a port written as text,
    // a setting of another type than its loader takes.
    for (const char* section : {"kestor", "gateway"}) {
        const json* s = memberOf(document, section);
        for (const char* key : {"port", "httpsPort"}) {
            const json* v = s ? memberOf(*s, key) : nullptr;
            // Null counts as not set, for ports and for the typed settings below.
            if (!v || v->is_null()) continue;
            // Accepts a whole number however JSON wrote it: 443 and 443.0 pass, while 443.5, -1
            // and "443" do not.
            const bool whole = v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0) ||
                               (v->is_number_float() && v->get<double>() >= 0 && v->get<double>() == std::floor(v->get<double>()));
            // The order matters: reading a double from a string would throw, so the range is
            // tested once the value is known to be a number. 65535 passes and 65536 is refused.
            if (!whole || v->get<double>() > 65535)
                return std::string(section) + "." + key + " must be a port number from 0 to 65535";
        }
        for (const auto& setting : kGatewaySettingTypes) {
            const json* v = s ? memberOf(*s, setting.key) : nullptr;
            if (!v || v->is_null()) continue;
            if (const char* problem = typeProblem(*v, setting.type))
                return std::string(section) + "." + setting.key + problem;
        }
    }
    if (auto* providers = memberOf(document, "providers"); providers && providers->is_array())
        for (std::size_t p = 0; p < providers->size(); ++p) {
            // An element that is no object gives null here and is passed over, as is one without a
            // tag array.
            const json* tags = memberOf((*providers)[p], "tags");
            if (!tags || !tags->is_array()) continue;
            for (std::size_t t = 0; t < tags->size(); ++t) {
                const json* type = memberOf((*tags)[t], "dataType");
                if (!type) continue;
                // The third tag of the first provider is reported as "providers[0].tags[2]: ".
                const std::string where = "providers[" + std::to_string(p) + "].tags[" + std::to_string(t) + "]: ";
                // Must precede the next test, which takes the value as a string reference and
                // would throw on another type.
                if (!type->is_string()) return where + "dataType must be a string";
                if (!configapi::isSupportedDataType(type->get_ref<const std::string&>()))
                    return where + "Unsupported dataType '" + type->get<std::string>() +
                           "' (expected \"bool\", \"int\", \"float\", \"double\" or \"string\")";
            }
        }
    // A top-level provider the start cannot register (a second of one name, or an internal one
    // whose memory store cannot take its name) would keep the gateway from starting; a
    // project's are judged with the project tree.
    for (auto& problem : config::projectProviderProblems(document))
        if (problem.projects.empty()) return std::move(problem.text);
    // The security settings are judged last, and their answer is the answer for the whole
    // document.
    return admin::validateSecuritySettings(document);
}

// A member present on one side and absent on the other counts as a difference: a host with port 1
// does not equal the same host without a port. Two values with none of these members are equal, so
// elements without an endpoint are matched by identity alone.
bool sameEndpoint(const json& a, const json& b) {
    for (const char* key : kEndpointKeys) {
        const json* x = memberOf(a, key);
        const json* y = memberOf(b, key);
        if ((x == nullptr) != (y == nullptr)) return false;
        if (x && *x != *y) return false;
    }
    return true;
}

// Walks both documents side by side and replaces each redaction mark in an object's member with
// the value held at the same place; a mark without a counterpart is removed and named in
// `reentry`. `prefix` is the dotted path so far, and `label`, once set inside an array element,
// replaces it. A mark at smtp.password is reported as "smtp.password", one in the camera named A
// as "cameras[A]", and several marks under one label give one entry.
void carryOverRedactedValues(json& restored, const json& current, const std::string& label, const std::string& prefix,
                             const std::string& key, std::vector<std::string>& reentry) {
    if (restored.is_object()) {
        // Keys are collected first and erased after the loop, because erasing the current member
        // would invalidate the iterator.
        std::vector<std::string> removals;
        for (auto it = restored.begin(); it != restored.end(); ++it) {
            const std::string& k = it.key();
            const std::string name = !label.empty() ? label : !prefix.empty() ? prefix + "." + k : k;
            const json* counterpart = memberOf(current, k);
            if (isRedactionMark(*it)) {
                if (counterpart) {
                    *it = *counterpart;
                } else {
                    appendOnce(reentry, name);
                    removals.push_back(k);
                }
            } else if (it->is_object() || it->is_array()) {
                // With nothing held here the walk goes on against an empty value, so marks further
                // down are still found and reported instead of staying in the document as values.
                const json empty = it->is_object() ? json::object() : json::array();
                carryOverRedactedValues(*it, counterpart ? *counterpart : empty, label, label.empty() ? name : prefix,
                                        k, reentry);
            }
        }
        for (const auto& k : removals) restored.erase(k);
    } else if (restored.is_array()) {
        // Elements are matched by identity, not by position, so a reordered or shortened list does
        // not hand one element's secret to another.
        for (auto& element : restored) {
            if (element.is_object()) {
                const char* identity = nullptr;
                std::string value;
                for (const char* id : kIdentityKeys) {
                    if (auto* m = memberOf(element, id); m && m->is_string()) {
                        identity = id;
                        value = m->get<std::string>();
                        break;
                    }
                }
                const json* counterpart = nullptr;
                // Without an identity there is no counterpart, and marks in the element have to be
                // re-entered.
                if (identity && current.is_array()) {
                    for (const auto& w : current) {
                        const json* m = memberOf(w, identity);
                        // The same name at another endpoint is no match: if camera A moved from
                        // host h1 to h2, its held password is not filled in for h2 but asked for
                        // again. Of several matches the first is used.
                        if (m && m->is_string() && m->get_ref<const std::string&>() == value && sameEndpoint(element, w)) {
                            counterpart = &w;
                            break;
                        }
                    }
                }
                const json empty = json::object();
                // The label is built from the array's key and the identity, replacing an outer
                // one; an element without identity appears with empty brackets.
                carryOverRedactedValues(element, counterpart ? *counterpart : empty, key + "[" + value + "]", prefix,
                                        key, reentry);
            } else if (element.is_array()) {
                // Arrays directly inside arrays have no identity to match by, so they are walked
                // against an empty array and keep the label of their surroundings.
                carryOverRedactedValues(element, json::array(), label, prefix, key, reentry);
            }
        }
    }
}

// ICE servers are plain strings with the password masked inside the text, which the walk over
// redaction marks does not handle. A masked entry gets its stored text back or is dropped and
// reported; other entries pass unchanged and in order.
void carryOverMaskedIceServers(json& restored, const json& current, std::vector<std::string>& reentry) {
    const auto relay = restored.is_object() ? restored.find("cameraRelay") : restored.end();
    if (!restored.is_object() || relay == restored.end() || !relay->is_object()) return;
    const auto servers = relay->find("iceServers");
    if (servers == relay->end() || !servers->is_array()) return;
    const json* currentRelay = memberOf(current, "cameraRelay");
    const json* held = currentRelay ? memberOf(*currentRelay, "iceServers") : nullptr;
    static const json none = json::array();
    // Indexed in step with `servers`, so it is worked out before the loop changes or moves
    // entries.
    const auto matches = config::storedIceServersFor(*servers, held ? *held : none);
    json kept = json::array();
    // Dropped entries by address, in first-seen order: several of one address are listed with their
    // count, so whoever re-enters "the" address learns that more than one went.
    std::vector<std::pair<std::string, std::size_t>> dropped;
    // Maps an address to its index in `dropped`: the vector keeps the order while the map finds
    // the entry.
    std::map<std::string, std::size_t, std::less<>> droppedAt;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        json& server = (*servers)[i];
        if (server.is_string() && config::holdsMaskedIcePassword(server.get_ref<const std::string&>())) {
            if (!matches[i].text) {
                const std::string& text = server.get_ref<const std::string&>();
                // An address already known keeps its first index. Dropping X, Y, X gives X with 2
                // and Y with 1, and the report for X ends in "(2 entries)".
                const auto [at, fresh] = droppedAt.try_emplace(text, dropped.size());
                if (fresh) dropped.emplace_back(text, 0);
                ++dropped[at->second].second;
                // Skipping the push below is what removes the entry.
                continue;
            }
            server = *matches[i].text;
        }
        kept.push_back(std::move(server));
    }
    *servers = std::move(kept);
    // Each address once already, so no search of the list is needed.
    for (const auto& [text, count] : dropped)
        reentry.push_back("cameraRelay.iceServers[" + text + "]" +
                          (count > 1 ? " (" + std::to_string(count) + " entries)" : std::string()));
}

// Returns the first project of that name, or null. A project without a name matches the empty
// string. The pointer leads into the document's array, so adding a project to that array may
// invalidate it.
const json* findProjectByName(const json& document, const std::string& name) {
    const json* projects = memberOf(document, "projects");
    if (!projects || !projects->is_array()) return nullptr;
    for (const auto& p : *projects) {
        if (!p.is_object()) continue;
        const auto n = p.find("name");
        const std::string pname = n == p.end() ? std::string() : n->get<std::string>();
        if (pname == name) return &p;
    }
    return nullptr;
}

// Gives each named project that differs from the held one a new revision, and returns name and
// revision for those alone.
std::vector<std::pair<std::string, std::string>> stampRestoredProjects(json& restored, const json& current) {
    std::vector<std::pair<std::string, std::string>> stamped;
    const auto projects = restored.is_object() ? restored.find("projects") : restored.end();
    if (!restored.is_object() || projects == restored.end() || !projects->is_array()) return stamped;
    const json* held = memberOf(current, "projects");
    // A revision that is missing or not a string counts as none.
    const auto revisionOf = [](const json& project) -> std::optional<std::string> {
        const auto it = project.find("updatedAt");
        if (it == project.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    for (auto& project : *projects) {
        if (!project.is_object()) continue;
        const auto name = project.find("name");
        if (name == project.end() || !name->is_string()) continue;
        const json* now = nullptr;
        if (held && held->is_array())
            for (const auto& p : *held)
                if (p.is_object() && p.value("name", json()) == *name) {
                    now = &p;
                    break;
                }
        auto newest = revisionOf(project);
        if (now) {
            // The revision is left out of the comparison, otherwise an older backup of an
            // unchanged project would look like a change.
            json before = *now, after = project;
            before.erase("updatedAt");
            after.erase("updatedAt");
            if (before == after) {
                // Nothing changes: the copies designers hold of it stay good to save.
                if (auto revision = revisionOf(*now)) project["updatedAt"] = *revision;
                else project.erase("updatedAt");
                continue;
            }
            // Revisions are compared as text, and the greater of the backup's and the held one is
            // the base for the next: with "r1" in the backup and "r3" held, the new one is derived
            // from "r3".
            if (auto revision = revisionOf(*now); revision && (!newest || *revision > *newest)) newest = revision;
        }
        std::string revision = project::nextRevision(newest);
        project["updatedAt"] = revision;
        stamped.emplace_back(name->get<std::string>(), std::move(revision));
    }
    return stamped;
}

// Makes one member of the target equal to the source's, including its absence, and tells whether
// the target changed. A null source counts as lacking the member.
bool keepMember(json& target, const json* source, const std::string& key) {
    if (source && source->is_object() && source->contains(key)) {
        // An equal value reports no change, so the caller's result reflects real differences.
        if (target.contains(key) && target[key] == (*source)[key]) return false;
        target[key] = (*source)[key];
        return true;
    }
    // The source lacks the member, so the target must lose it: otherwise a backup could bring in
    // material that its caller may not add.
    if (target.is_object() && target.contains(key)) {
        target.erase(key);
        return true;
    }
    return false;
}

namespace {

// Null and empty strings, arrays and objects count as nothing; false and 0 count as something.
bool holdsSomething(const json& value) {
    return !value.is_null() && !((value.is_array() || value.is_object() || value.is_string()) && value.empty());
}

// Whether taking the project away would take material only the right may remove.
bool holdsMaterialBeyond(const json& project, bool hasDesignerAccess, bool hasAiAdmin) {
    const auto holds = [&](const char* key) {
        const auto it = project.find(key);
        return it != project.end() && holdsSomething(*it);
    };
    if (!hasDesignerAccess)
        for (const char* key : kProjectSubresourceKeys)
            if (holds(key)) return true;
    // The remaining tests concern agents and tools, which a caller with this right may remove.
    if (hasAiAdmin) return false;
    if (holds("agents")) return true;
    // Kept tools come back into a bare project only when some of them are propose-class.
    json bare = json::object();
    // A caller without designer access was already answered above if this member holds anything,
    // so the test matters for one who has designer access but not the AI right.
    const auto tools = project.find("mcpTools");
    return tools != project.end() && project::keepProposeClassTools(bare, &*tools);
}

}  // namespace

// Puts the held version of whatever the caller's rights do not cover over the backup's, and
// returns whether the restored document was changed by it. `parentless` may be null; otherwise it
// receives name and missing parent of projects that were kept.
bool keepAuthoringMaterial(json& restored, const json& current, bool hasDesignerAccess, bool hasAiAdmin,
                           std::vector<std::pair<std::string, std::string>>* parentless) {
    if (hasDesignerAccess && hasAiAdmin) return false;
    bool changed = false;
    // In these loops keepMember stands before `|| changed`; the other way round, the first change
    // would short-circuit the calls for the remaining keys.
    if (!hasDesignerAccess && restored.is_object())
        for (const char* key : kAuthoringKeys) changed = keepMember(restored, &current, key) || changed;
    auto projects = restored.is_object() ? restored.find("projects") : restored.end();
    if (restored.is_object() && projects != restored.end() && projects->is_array()) {
        for (auto& p : *projects) {
            if (!p.is_object()) continue;
            const auto n = p.find("name");
            // A project new to the gateway has no counterpart, so keepMember strips the protected
            // members from it and the rest is restored.
            const json* q = findProjectByName(current, n == p.end() ? std::string() : n->get<std::string>());
            if (!hasDesignerAccess)
                for (const char* key : kProjectSubresourceKeys) changed = keepMember(p, q, key) || changed;
            if (!hasAiAdmin) {
                changed = keepMember(p, q, "agents") || changed;
                // Null when the held project has no tools. For a caller with designer access the
                // backup's tools are still in place at this point; for one without, the held ones
                // have just been put back.
                const json* tools = q && q->is_object() && q->contains("mcpTools") ? &q->at("mcpTools") : nullptr;
                changed = project::keepProposeClassTools(p, tools) || changed;
            }
        }
    }
    // A project the restored document lacks would take with it what the caller may not remove: it stays.
    std::vector<std::string> kept;
    const auto held = current.is_object() ? current.find("projects") : current.end();
    // A restored document without projects is accepted, since the first push creates the array;
    // one where the member is something else is left alone.
    if (restored.is_object() && current.is_object() && held != current.end() && held->is_array() &&
        (!restored.contains("projects") || restored["projects"].is_array())) {
        for (const auto& q : *held) {
            if (!q.is_object()) continue;
            const auto n = q.find("name");
            const std::string name = n != q.end() && n->is_string() ? n->get<std::string>() : std::string();
            // The search also sees projects added in earlier rounds, so a second held project of
            // the same name is not added again.
            if (findProjectByName(restored, name) || !holdsMaterialBeyond(q, hasDesignerAccess, hasAiAdmin)) continue;
            // The whole held project is copied, not just its protected members.
            restored["projects"].push_back(q);
            changed = true;
            kept.push_back(name);
        }
    }
    // Its parent may have gone with the restore: it is then served as any project whose parent is
    // missing, which the caller should hear of.
    if (parentless)
        for (const auto& name : kept) {
            // Looked up again by name, because the array may have moved its elements while it
            // grew.
            const json* p = findProjectByName(restored, name);
            if (!p) continue;
            const auto parent = p->find("inheritsFrom");
            if (parent == p->end() || !parent->is_string() || parent->get_ref<const std::string&>().empty()) continue;
            // Checked once the additions are complete, so a parent that was itself kept counts as
            // present.
            if (!findProjectByName(restored, parent->get<std::string>()))
                parentless->emplace_back(name, parent->get<std::string>());
        }
    return changed;
}

// Maps each place to a secret's name: a reference to N in the password of smtp gives
// "/smtp/password" with N. One name may stand at several places.
std::map<std::string, std::string> secretReferenceMap(const json& document) {
    std::map<std::string, std::string> out;
    collectReferences(document, "", out);
    return out;
}

// Returns the name of the first reference, in pointer order, that is new, names another secret
// than the one held at its place, or sits under a changed endpoint. Nothing is returned when each
// reference stays where it was.
std::optional<std::string> movedSecretReference(const json& restored, const json& current) {
    const auto currentRefs = secretReferenceMap(current);
    for (const auto& [pointer, name] : secretReferenceMap(restored)) {
        const auto it = currentRefs.find(pointer);
        if (it == currentRefs.end() || it->second != name) return name;
        // Every object on the way to the reference keeps its endpoint.
        for (json::json_pointer at(pointer); !at.empty();) {
            // Stepping up before comparing skips the reference itself and includes the root:
            // "/a/b/c" checks "/a/b", "/a" and then the whole document.
            at = at.parent_pointer();
            const json& a = restored.at(at);
            // Tested first because at() throws on a pointer that does not resolve.
            if (!current.contains(at)) return name;
            const json& b = current.at(at);
            if (a.is_object() && !sameEndpoint(a, b)) return name;
        }
    }
    return std::nullopt;
}

// Returns the secrets whose backup value is to be written and adds the names of the others to
// `kept`. A value is taken when the restored document refers to it from a new place or the store
// has lost it; one the document does not refer to is left out, apart from the report sign-ins.
std::map<std::string, std::string> selectSecretsToRestore(const std::map<std::string, std::string>& secrets,
                                                          const json& restored, const json& current,
                                                          const security::ISecretStore* store,
                                                          std::vector<std::string>& kept) {
    const auto restoredRefs = secretReferenceMap(restored);
    const auto currentRefs = secretReferenceMap(current);
    const auto storeLacks = [store](const std::string& name) {
        // Without a store nothing counts as lost, so a new place is then the sole reason to take a
        // value.
        if (!store) return false;
        auto held = store->get(name);
        // An empty stored value counts as lost.
        const bool lacking = !held || held->empty();
        // The value was read just to see whether it exists, so the plain text is wiped at once.
        if (held) wipeText(*held);
        return lacking;
    };
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : secrets) {
        // A sign-in of the report deliveries comes back into a store that lost it.
        if (isReportFtpSecretName(name)) {
            // Decided by the store alone; references in the document are not consulted for these
            // names.
            if (storeLacks(name)) out[name] = value;
            else kept.push_back(name);
            continue;
        }
        bool referenced = false;
        bool newPlace = false;
        for (const auto& [pointer, refName] : restoredRefs) {
            if (refName != name) continue;
            referenced = true;
            const auto it = currentRefs.find(pointer);
            // One new place is enough, even if the same secret is also referred to from an old
            // one.
            newPlace = newPlace || it == currentRefs.end() || it->second != name;
        }
        // The store is asked only when no new place has settled the matter. A secret referred to
        // from its old place and still held keeps the stored value.
        if (referenced && (newPlace || storeLacks(name))) out[name] = value;
        else kept.push_back(name);
    }
    return out;
}

}  // namespace ostrel::backup
