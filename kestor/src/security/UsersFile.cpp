/*
 * Converts the users JSON to in-memory maps and back. Reading builds a fresh UsersDocument: it
 * checks the top-level shape, lays the file's roles over the built-in ones, then takes in the
 * users with their two-step records and the federated entries. A member of the wrong type throws
 * from the small helpers and is turned into a reason text, so the caller gets a complete document
 * or none. Writing emits the member names that reading looks up, so the two sides must change
 * together.
 */
#include "security/UsersFile.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "security/AccountNames.h"

namespace ostrel::security {

using json = nlohmann::json;

namespace {

// One tick is 100 ns, the unit of the cut-offs in memory; the file holds them in seconds and
// milliseconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMs = 10'000;
// A cut-off read from whole seconds covers the whole of that second.
constexpr std::int64_t kSecondsRoundUp = 9'990'000;

// A member whose JSON type is wrong; the whole file is then unusable.
struct WrongType : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The capability names assumed known to a file that carries no vocabulary of its own. A capability
// added later must stay off this list: one listed here but absent from a role in such a file is
// taken as removed from that role.
const std::vector<std::string>& legacyVocabulary() {
    static const std::vector<std::string> names = {
        "KestorConfig", "UserManagement", "AuditLogAccess", "DesignerAccess", "DeviceStatusRead", "TagWrite",
        "AdminTagWrite", "HistoryRead", "RuntimeAccess", "ReportView", "ReportManage"};
    return names;
}

// The fallback covers only an absent member. One that is present but not a string, null included,
// makes get throw, and readUsersDocument then refuses the file.
std::string stringMember(const json& obj, const char* key, const char* fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    return it->get<std::string>();
}

// The cut-off from the "...Ms" member when it is 1 or more, else from the
// whole seconds member; 0 when neither is set.
std::int64_t cutoffMember(const json& obj, const char* secondsKey, const char* msKey) {
    std::int64_t ms = 0;
    if (auto it = obj.find(msKey); it != obj.end()) ms = it->get<std::int64_t>();
    if (ms >= 1) return ms * kTicksPerMs;
    if (auto it = obj.find(secondsKey); it != obj.end()) {
        const auto s = it->get<std::int64_t>();
        // With only the seconds member set to 5, the result is 50,000,000 + 9,990,000 = 59,990,000
        // ticks, or 5.999 s, the last millisecond of that second.
        return s * kTicksPerSecond + kSecondsRoundUp;
    }
    return 0;
}

// Absent members keep the record's defaults; a present one of the wrong type throws, as a
// WrongType or as the library's own exception.
TwoStepRecord readTwoStep(const json& mfa) {
    if (!mfa.is_object()) throw WrongType("an 'mfa' entry is not an object");
    TwoStepRecord r;
    if (auto it = mfa.find("enrolledAtMs"); it != mfa.end()) r.enrolledAtMs = it->get<std::int64_t>();
    r.secretName = stringMember(mfa, "secretName", "");
    r.recoverySalt = stringMember(mfa, "recoverySalt", "");
    if (auto it = mfa.find("recoveryHashes"); it != mfa.end()) {
        if (!it->is_array()) throw WrongType("'recoveryHashes' is not an array");
        for (const auto& h : *it) r.recoveryHashes.push_back(h.get<std::string>());
    }
    if (auto it = mfa.find("lastStep"); it != mfa.end()) {
        // The parser stores non-negative integers as unsigned, so this refuses -1 and 1.5. Without
        // it, get would convert -1 to a huge step number.
        if (!it->is_number_unsigned()) throw WrongType("'lastStep' is not a non-negative integer");
        r.lastStep = it->get<std::uint64_t>();
    }
    return r;
}

// Stores the cut-off twice: 15,000,000 ticks become 1 second and 1500 ms. cutoffMember prefers the
// milliseconds and gets 15,000,000 back; from the seconds alone it would get 19,990,000. Anything
// under one second, 0 included, counts as no cut-off and writes neither member.
void writeCutoff(json& obj, const char* secondsKey, const char* msKey, std::int64_t ticks) {
    if (ticks < kTicksPerSecond) return;
    obj[secondsKey] = ticks / kTicksPerSecond;
    obj[msKey] = ticks / kTicksPerMs;
}

json capabilityNames(const CapabilitySet& set) {
    json names = json::array();
    // Walking allCapabilities rather than the set gives every role's list the same order.
    for (Capability c : allCapabilities())
        if (set.contains(c)) names.push_back(capabilityToString(c));
    return names;
}

}  // namespace

std::expected<UsersDocument, std::string> readUsersDocument(std::string_view text, const RoleMap& builtInRoles) {
    json doc;
    try {
        // No callback, exceptions on, comments in the JSON not accepted.
        doc = json::parse(text, nullptr, true, false);
    } catch (const json::exception& e) {
        return std::unexpected("it is not valid JSON (" + std::string(e.what()) + ")");
    }
    if (!doc.is_object()) return std::unexpected("its top level is not a JSON object");
    auto usersIt = doc.find("users");
    if (usersIt == doc.end() || !usersIt->is_array()) return std::unexpected("it has no 'users' array");
    auto rolesIt = doc.find("roles");
    if (rolesIt != doc.end() && !rolesIt->is_array()) return std::unexpected("its 'roles' entry is not an array");

    UsersDocument out;
    std::size_t entries = 0;
    try {
        std::vector<std::string> vocabulary;
        // A vocabulary that is not an array counts as absent. An empty array is used as it stands:
        // no capability is then known to the file, so built-in roles lose none.
        if (auto it = doc.find("capabilityVocabulary"); it != doc.end() && it->is_array()) {
            for (const auto& n : *it)
                if (n.is_string()) vocabulary.push_back(n.get<std::string>());
        } else {
            vocabulary = legacyVocabulary();
        }
        const auto inVocabulary = [&](Capability c) {
            return std::ranges::find(vocabulary, capabilityToString(c)) != vocabulary.end();
        };

        // Built-in roles the file does not mention stay as they are.
        out.roles = builtInRoles;
        if (rolesIt != doc.end()) {
            for (const auto& entry : *rolesIt) {
                if (!entry.is_object()) throw WrongType("a role entry is not an object");
                const std::string name = stringMember(entry, "name", "");
                // A role without a name is skipped and does not make the file unusable.
                if (name.empty()) continue;
                CapabilitySet set;
                if (auto caps = entry.find("capabilities"); caps != entry.end() && caps->is_array())
                    for (const auto& c : *caps)
                        if (c.is_string())
                            if (auto cap = capabilityFromString(c.get<std::string>())) set.insert(*cap);
                // Rights newer than the file's vocabulary stay with the role
                // that holds them; the file could not have removed them.
                if (auto existing = out.roles.find(name); existing != out.roles.end())
                    for (Capability c : existing->second)
                        if (!inVocabulary(c)) set.insert(c);
                // Replaces the role and does not add to it: a built-in right that is in the
                // vocabulary but missing from the file's list is gone. For a role listed twice,
                // the second entry is merged over the result of the first.
                out.roles[name] = std::move(set);
            }
        }

        for (const auto& entry : *usersIt) {
            // Counted before any skip, so the check after the loop can tell an empty list from one
            // with no usable entry.
            ++entries;
            if (!entry.is_object()) throw WrongType("a user entry is not an object");
            UserRecord u;
            u.username = stringMember(entry, "username", "");
            u.passwordHash = stringMember(entry, "passwordHash", "");
            u.role = stringMember(entry, "role", "Viewer");
            u.tokensInvalidBefore = cutoffMember(entry, "tokensInvalidBefore", "tokensInvalidBeforeMs");
            u.id = stringMember(entry, "id", "");
            std::optional<TwoStepRecord> mfa;
            // Null means not enrolled, like an absent member. The record is read before the skip
            // below, so a malformed one refuses the file even when its user entry would be passed
            // over.
            if (auto it = entry.find("mfa"); it != entry.end() && !it->is_null()) mfa = readTwoStep(*it);
            if (u.username.empty() || u.passwordHash.empty()) continue;
            // When a username occurs twice the last entry wins as a whole. Without the erase, a
            // later entry without "mfa" would inherit the two-step record of the earlier one.
            out.twoStep.erase(u.username);
            if (mfa) out.twoStep[u.username] = std::move(*mfa);
            // Must come last, since the move empties u and the two-step record is keyed by its
            // username.
            out.users[u.username] = std::move(u);
        }

        out.federatedTokensInvalidBefore =
            cutoffMember(doc, "federatedTokensInvalidBefore", "federatedTokensInvalidBeforeMs");
        // Entries that are not strings or are empty are passed over; repeated names stay repeated
        // in the list.
        if (auto it = doc.find("federatedUsers"); it != doc.end() && it->is_array())
            for (const auto& n : *it)
                if (n.is_string() && !n.get<std::string>().empty())
                    out.federatedNames.push_back(lowerCaseName(n.get<std::string>()));
    } catch (const WrongType& e) {
        return std::unexpected("an entry has the wrong type (" + std::string(e.what()) + ")");
    } catch (const json::exception& e) {
        return std::unexpected("an entry has the wrong type (" + std::string(e.what()) + ")");
    }
    // An empty "users" array is accepted. Three entries that all lack a password hash are refused,
    // so they cannot pass for a file without accounts.
    if (entries > 0 && out.users.empty())
        return std::unexpected("none of its " + std::to_string(entries) +
                               " user entries has a username and password hash");
    return out;
}

std::string writeUsersDocument(const RoleMap& roles, const UserMap& users, const TwoStepMap& twoStep,
                               const std::unordered_set<std::string>& federatedNames,
                               std::int64_t federatedTokensInvalidBefore) {
    json doc = json::object();

    std::vector<std::string> roleNames;
    for (const auto& [name, set] : roles) roleNames.push_back(name);
    // The maps iterate in no defined order; sorting the names, here and below, makes equal state
    // give equal text.
    std::ranges::sort(roleNames);
    json rolesJson = json::array();
    for (const auto& name : roleNames)
        rolesJson.push_back({{"name", name}, {"capabilities", capabilityNames(roles.at(name))}});
    doc["roles"] = std::move(rolesJson);

    // Lists every capability this build knows, so a later read can tell a right taken from a role
    // on purpose from one the file had never heard of.
    json vocabulary = json::array();
    for (Capability c : allCapabilities()) vocabulary.push_back(capabilityToString(c));
    doc["capabilityVocabulary"] = std::move(vocabulary);

    std::vector<std::string> userNames;
    for (const auto& [name, u] : users) userNames.push_back(name);
    std::ranges::sort(userNames);
    json usersJson = json::array();
    for (const auto& name : userNames) {
        const UserRecord& u = users.at(name);
        json entry = {{"username", u.username}, {"passwordHash", u.passwordHash}, {"role", u.role}};
        writeCutoff(entry, "tokensInvalidBefore", "tokensInvalidBeforeMs", u.tokensInvalidBefore);
        if (!u.id.empty()) entry["id"] = u.id;
        // Looked up by user, so a two-step record whose name has no account is not written.
        if (auto it = twoStep.find(name); it != twoStep.end()) {
            const TwoStepRecord& r = it->second;
            entry["mfa"] = {{"enrolledAtMs", r.enrolledAtMs},
                            {"secretName", r.secretName},
                            {"recoverySalt", r.recoverySalt},
                            {"recoveryHashes", r.recoveryHashes},
                            {"lastStep", r.lastStep}};
        }
        usersJson.push_back(std::move(entry));
    }
    doc["users"] = std::move(usersJson);

    if (!federatedNames.empty()) {
        std::vector<std::string> names(federatedNames.begin(), federatedNames.end());
        std::ranges::sort(names);
        doc["federatedUsers"] = names;
    }
    writeCutoff(doc, "federatedTokensInvalidBefore", "federatedTokensInvalidBeforeMs", federatedTokensInvalidBefore);
    // The strict handler throws on invalid UTF-8 instead of replacing or dropping bytes, so no
    // altered name or hash gets into the text.
    return doc.dump(2, ' ', false, json::error_handler_t::strict);
}

}  // namespace ostrel::security
