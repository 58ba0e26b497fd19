/*
 * Judges a configuration document against the hardened targets, one row per setting.
 * evaluateSecurityProfile builds the rows from the document and the runtime status, then sums them
 * up as "hardened", "custom" or "open"; securityProfileJson turns the result into the page's JSON.
 * The surveys and parsers below the row builders gather the facts, such as how many historian
 * connections can be upgraded, and hold the defaults for missing settings. Nothing here changes
 * the document or a running component.
 */
#include "admin/SecurityProfile.h"

#include <algorithm>
#include <chrono>
#include <format>

#include "admin/SecuritySettings.h"
#include "configapi/AccessSettings.h"
#include "configapi/SignInPolicies.h"
#include "opcua_server/OpcUaServerConfig.h"

namespace ostrel::admin {

namespace {

using nlohmann::json;
using security::LockoutMode;
using security::LockoutPolicy;

SecurityProfileItem makeItem(const char* id, const char* label, const char* page) {
    SecurityProfileItem item;
    item.id = id;
    item.label = label;
    item.page = page;
    return item;
}

// The text is copied to the note first and then moved; in the other order the note would receive a
// moved-from string.
void block(SecurityProfileItem& item, std::string text) {
    item.note = text;
    item.blocked = std::move(text);
}

SecurityProfileItem httpsOnlyRow(const json& document, const SecurityRuntimeStatus& status) {
    auto item = makeItem("httpsOnly", "HTTPS only", "/config/kestor");
    const bool setting = httpsOnlyConfigured(document);
    item.hardened = "On: plain-HTTP requests are redirected to HTTPS, and HSTS is sent";
    // Without a listener the stored setting has no effect, so the row is blocked and returns
    // before that setting can count as met.
    if (!status.httpsListening) {
        item.current = "Off (HTTPS is not configured on this gateway)";
        block(item, kHttpsNotConfigured);
        return item;
    }
    item.current = setting ? "On" : "Off (plain HTTP is served)";
    item.meets = setting;
    if (!setting)
        item.note = "Plain-HTTP requests are still served. Browsers are redirected to HTTPS; API and WebSocket clients "
                    "get a 403.";
    return item;
}

// Every opening found adds a reason, and the row is met when there are none. Anonymous runtime on
// and two projects without sign-in give "anonymous runtime is on; 2 projects are readable without
// signing in".
SecurityProfileItem anonymousRow(const json& document) {
    auto item = makeItem("noAnonymous", "No anonymous access", "/config/kestor");
    const auto s = surveyAnonymousAccess(document);
    std::vector<std::string> reasons;
    if (s.tagsOpenByDefault) reasons.emplace_back("tags are open to anonymous clients by default");
    if (s.anonymousRuntime) reasons.emplace_back("anonymous runtime is on");
    // Acknowledge allowed gateway-wide or in some project gives one shared reason; script runs get
    // separate ones, so that the number of projects can be shown.
    if (s.alarmAckAllowed || s.projectsAllowingAlarmAck > 0)
        reasons.emplace_back("anonymous alarm acknowledge is allowed");
    if (s.scriptRunAllowed) reasons.emplace_back("anonymous script runs are allowed gateway-wide");
    if (s.projectsAllowingScriptRun > 0)
        reasons.push_back("anonymous script runs allowed in " +
                          countPhrase(s.projectsAllowingScriptRun, "project", "projects"));
    if (s.projectsWithoutSignIn > 0)
        reasons.push_back(countPhrase(s.projectsWithoutSignIn, "project is", "projects are") +
                          " readable without signing in");
    item.current = reasons.empty() ? "No anonymous access" : joinTexts(reasons, "; ");
    item.hardened = "Tags restricted, anonymous runtime / acknowledge / script runs off, projects require sign-in";
    item.meets = reasons.empty();
    if (!item.meets) item.note = "Anonymous kiosks lose access. Individual tags can still opt in with publicRead / publicWrite.";
    return item;
}

SecurityProfileItem passwordRow(const json& document) {
    auto item = makeItem("passwordLength", "Minimum password length 12", "/config/kestor");
    const auto length = passwordMinLength(document);
    item.current = std::to_string(length);
    item.hardened = "12 or more";
    item.meets = length >= 12;
    if (!item.meets) item.note = "Applies to new and changed passwords; existing logins keep working.";
    return item;
}

SecurityProfileItem lockoutRow(const json& document) {
    auto item = makeItem("lockout", "Stricter login lockout", "/config/kestor");
    const LockoutPolicy p = configapi::parseLockoutPolicy(document);
    item.current = lockoutPolicySummary(p);
    // The target is worked out from the current policy, so it shows values that are already
    // stricter than the minimum instead of suggesting to loosen them.
    item.hardened = lockoutPolicySummary(hardenedLockoutPolicy(p));
    const bool modeOk = p.mode == LockoutMode::pair || p.mode == LockoutMode::account;
    // Needs pair or account mode, at most 5 failures, a window of at least 900 seconds and an
    // address budget of at most 15. The delay cap counts in pair mode alone: account mode with a
    // cap of 30 still passes. Keep these numbers equal to those in hardenedLockoutPolicy, or a
    // hardened policy would not meet its own row.
    item.meets = modeOk && p.maxFailures <= 5 && p.windowSeconds >= 900 && p.addressBudget <= 15 &&
                 (p.mode == LockoutMode::account || p.delayCapSeconds >= 60);
    if (!item.meets) item.note = "An address that recently signed in to an account still skips that account's growing delay.";
    return item;
}

SecurityProfileItem opcUaRow(const json& document, const SecurityRuntimeStatus& status) {
    auto item = makeItem("opcuaServer", "OPC-UA server: SignAndEncrypt only, no anonymous", "/config/opcua-server");
    const auto parsed = opcua_server::parseOpcUaServerConfig(objectMember(document, "opcuaServer"));
    // Settings that did not parse give no reliable mode to judge, so the row is blocked with the
    // first problem shown.
    if (!parsed.problems.empty()) {
        item.current = "Settings are invalid: " + parsed.problems.front().message;
        block(item, "The OPC-UA server settings are invalid; fix them on the OPC-UA Server page first.");
        return item;
    }
    const auto& c = parsed.config;
    const std::string mode = opcua_server::securityModeName(c.securityMode);
    item.current = std::string(c.enabled ? "Enabled: " : "Disabled: ") + opcUaServerModeText(mode, c.allowAnonymous);
    item.hardened = "SignAndEncrypt, no anonymous";
    item.secureByDefault = true;
    item.meets = c.securityMode == opcua_server::OpcUaServerSecurityMode::SignAndEncrypt && !c.allowAnonymous;
    // A server left running on earlier settings (its restart on these failed)
    // is what clients meet, so it decides too.
    if (const auto& live = status.opcUaServer; live && (live->securityMode != mode || live->allowAnonymous != c.allowAnonymous)) {
        item.current += "; running: " + opcUaServerModeText(live->securityMode, live->allowAnonymous);
        // The running server can turn a met row into an unmet one, but not the reverse: saved
        // settings that are too weak stay unmet even when the live ones are strong.
        item.meets = item.meets && live->securityMode == "SignAndEncrypt" && !live->allowAnonymous;
    }
    if (item.meets) return item;
    // A trial on a copy shows whether the hardened settings would be accepted before anyone
    // applies them.
    auto hardened = c;
    hardened.securityMode = opcua_server::OpcUaServerSecurityMode::SignAndEncrypt;
    hardened.allowAnonymous = false;
    std::vector<std::string> problems;
    // A disabled server is not going to start, so its settings need not pass validation for the
    // row to be applicable. For an enabled one, the problems collected here become the blocking
    // text.
    if (!hardened.enabled || hardened.validate(&problems)) {
        item.note = "Applying restarts the OPC-UA listener, which drops connected OPC-UA clients.";
    } else {
        block(item, "The server could not start with a login required: " + joinTexts(problems, "; ") +
                        ". Set the service account on the OPC-UA Server page first.");
    }
    return item;
}

SecurityProfileItem historianRow(const json& document) {
    auto item = makeItem("historianTls", "Historian database TLS: verify the server certificate", "/config/database");
    const auto s = surveyHistorianTls(document);
    item.hardened = "verify-full on every SQL connection";
    item.applicable = s.sqlConnections > 0;
    // With no SQL connection the row is met without anyone having done anything, so it is marked
    // as secure by default and does not push the profile to "custom".
    item.secureByDefault = s.sqlConnections == 0;
    if (s.sqlConnections == 0) {
        item.current = "Not applicable: no SQL historian connection is configured";
        item.meets = true;
        return item;
    }
    item.current = std::to_string(s.verifyFullConnections) + " of " +
                   countPhrase(s.sqlConnections, "SQL connection", "SQL connections") + " verify-full";
    item.meets = s.verifyFullConnections == s.sqlConnections;
    if (item.meets) return item;
    // Blocked just when no connection can be upgraded. With three connections, one verify-full,
    // one upgradable and one not, the row reads "1 of 3 SQL connections verify-full", stays open
    // to applying and names the third in its note.
    if (s.upgradable.empty()) {
        block(item, kBlockedTlsPrefix + joinTexts(s.blocked, ", ") + ".");
        return item;
    }
    item.note = "Applying switches " + countPhrase(static_cast<std::int64_t>(s.upgradable.size()), "connection", "connections") +
                " to verify-full and reconnects them; a connection that cannot open with it keeps its current settings.";
    if (!s.blocked.empty())
        item.note += " Not changed (set a CA file or enable TLS on the connection first): " + joinTexts(s.blocked, ", ") + ".";
    return item;
}

SecurityProfileItem backupRow(const json& document) {
    auto item = makeItem("backupSecrets", "Backup secrets encrypted with a passphrase", "/config/backup");
    const auto mode = parseBackupPolicy(document);
    item.current = backupSecretsModeName(static_cast<std::int32_t>(mode));
    item.hardened = "encrypt";
    item.meets = mode == BackupSecretsMode::encrypt;
    // Meeting this row does not count as hardening by hand when the overall profile is chosen.
    item.secureByDefault = true;
    if (!item.meets) item.note = "Only an Admin can change this.";
    return item;
}

SecurityProfileItem auditChainRow(const json& document, const SecurityRuntimeStatus& status) {
    auto item = makeItem("auditChain", "Audit chain verified at boot", "/config/audit");
    const bool atBoot = auditVerifyChainAtBoot(document);
    const auto& check = status.lastChainCheck;
    // No check so far is not a failure; a recorded check that did not pass is, and it keeps the
    // row unmet even with verification at boot switched on.
    const bool failed = check && !check->ok;
    item.current = atBoot ? "Verified at boot" : "Not checked at boot";
    if (check) item.current += "; last check " + formatUtcMinute(check->lastVerifiedAt) + (check->ok ? " passed" : " FAILED");
    item.hardened = "Verified at every start; a broken chain fails this row";
    item.meets = atBoot && !failed;
    if (failed)
        item.note = "The tamper-evident chain failed verification. Investigate before trusting the audit records.";
    return item;
}

SecurityProfileItem reportLimitsRow(const json& document) {
    auto item = makeItem("reportLimits", "Report-delivery limits", "/config/smtp");
    const auto limits = parseReportDeliveryLimits(document);
    const auto r = limits.maxRecipientsPerReport;
    const auto d = limits.maxDeliveriesPerHour;
    item.current = limitText(r) + " recipients per report, " + limitText(d) + " deliveries per hour";
    item.hardened = "At most 10 recipients per report and 60 deliveries per hour";
    // The lower bound matters because zero or less means unlimited: 0 recipients would pass "at
    // most 10" while setting no limit.
    item.meets = r >= 1 && r <= 10 && d >= 1 && d <= 60;
    if (!item.meets) item.note = "A report over a limit is not delivered.";
    return item;
}

SecurityProfileItem separateApproverRow(const SecurityRuntimeStatus& status) {
    auto item = makeItem("aiSeparateApprover", "Ondira proposals approved by another person", "/config/ondira");
    item.hardened = "On: nobody approves a change they, their agent or their MCP key asked for";
    // An empty value means there is no assistant to restrict, so the row counts as met and not
    // applicable, and cannot hold back the "hardened" result.
    if (!status.separateApprover) {
        item.applicable = false;
        item.secureByDefault = true;
        item.current = "Not applicable: this gateway runs no assistant";
        item.meets = true;
        return item;
    }
    item.current = *status.separateApprover ? "On" : "Off";
    item.meets = *status.separateApprover;
    if (!item.meets) item.note = "Whoever asked for a change may approve it themselves.";
    return item;
}

// A text member read with a default: absent gives the default, another type
// is the document's fault and throws.
std::string textMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    return it->get<std::string>();
}

}  // namespace

AnonymousAccessSurvey surveyAnonymousAccess(const json& document) {
    AnonymousAccessSurvey s;
    const json& kestor = objectMember(document, "kestor");
    // A document that is no object counts as open, so unreadable settings are not reported as
    // restricted.
    s.tagsOpenByDefault = document.is_object() ? configapi::isDefaultTagAccessOpen(document) : true;
    s.anonymousRuntime = jsonBoolOr(kestor, "anonymousRuntime", false);
    s.alarmAckAllowed = jsonBoolOr(kestor, "allowAnonymousAlarmAck", false);
    s.scriptRunAllowed = jsonBoolOr(kestor, "allowAnonymousScriptRun", false);
    if (!document.is_object()) return s;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return s;
    for (const auto& p : *projects) {
        if (!p.is_object()) continue;
        ++s.projects;
        // A project that turns anonymous runtime on raises the same flag as the gateway switch,
        // since one such project is enough to break the row.
        if (jsonBoolOr(p, "anonymousRuntime", false)) s.anonymousRuntime = true;
        // A missing requireAuth counts as no sign-in, so a project has to state the requirement to
        // pass.
        if (!jsonBoolOr(p, "requireAuth", false)) ++s.projectsWithoutSignIn;
        const json& shared = objectMember(p, "sharedPageSettings");
        if (jsonBoolOr(shared, "allowAnonymousScriptRun", false)) ++s.projectsAllowingScriptRun;
        if (jsonBoolOr(shared, "allowAnonymousAlarmAck", false)) ++s.projectsAllowingAlarmAck;
    }
    return s;
}

// A connection without a backend is not SQL; a backend that is not text makes textMember throw.
bool isSqlHistorianConnection(const json& connection) {
    if (!connection.is_object()) return false;
    const std::string backend = textMember(connection, "backend");
    return backend == "mariadb" || backend == "postgres";
}

// A missing, empty or non-text mode reads as "prefer", which does not count as verified.
std::string historianTlsMode(const json& connection) {
    if (connection.is_object()) {
        if (auto it = connection.find("tls"); it != connection.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return "prefer";
}

// Tells whether verify-full can be switched on without further input: either the mode is already
// require or stricter, or a CA file is named. "prefer" with no tlsCaPath gives false, and the same
// mode with a path gives true.
bool canRequireVerifyFull(const json& connection) {
    const std::string mode = historianTlsMode(connection);
    if (mode == "require" || mode == "verify-ca" || mode == "verify-full") return true;
    if (!connection.is_object()) return false;
    const auto ca = connection.find("tlsCaPath");
    return ca != connection.end() && ca->is_string() && !ca->get_ref<const std::string&>().empty();
}

// Sorts SQL connections into three groups that do not overlap: already verify-full, upgradable and
// blocked. Their sizes add up to sqlConnections, which historianRow relies on when it compares the
// counts.
HistorianTlsSurvey surveyHistorianTls(const json& document) {
    HistorianTlsSurvey s;
    const json& historian = objectMember(document, "historian");
    if (!historian.is_object()) return s;
    const auto connections = historian.find("connections");
    if (connections == historian.end() || !connections->is_array()) return s;
    for (const auto& c : *connections) {
        if (!isSqlHistorianConnection(c)) continue;
        ++s.sqlConnections;
        if (historianTlsMode(c) == "verify-full") {
            ++s.verifyFullConnections;
            continue;
        }
        (canRequireVerifyFull(c) ? s.upgradable : s.blocked).push_back(textMember(c, "name"));
    }
    return s;
}

// Falls back to 8 when the policy is missing or the value is not an integer, so 12.0 also reads as
// 8. Negative integers are returned unchanged and simply fail the row.
std::int64_t passwordMinLength(const json& document) {
    const json& policy = objectMember(document, "passwordPolicy");
    if (!policy.is_object()) return 8;
    const auto it = policy.find("minLength");
    if (it == policy.end() || !it->is_number_integer()) return 8;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // Caps values above INT64_MAX. A plain conversion would wrap 18446744073709551615 to -1
        // and show a huge length as a negative one.
        return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
    }
    return it->get<std::int64_t>();
}

// Takes the stricter of current value and target for each number, so applying it does not weaken
// anything. 10 failures in 300 s, budget 30 and cap 30 become 5, 900, 15 and 60, while 3 failures
// in 1800 s stay. Account mode is kept; other modes, off included, become pair.
LockoutPolicy hardenedLockoutPolicy(const LockoutPolicy& p) {
    LockoutPolicy h = p;
    h.mode = p.mode == LockoutMode::account ? LockoutMode::account : LockoutMode::pair;
    h.maxFailures = std::min(p.maxFailures, 5);
    h.windowSeconds = std::max(p.windowSeconds, 900);
    h.addressBudget = std::min(p.addressBudget, 15);
    h.delayCapSeconds = std::max(p.delayCapSeconds, 60);
    return h;
}

std::string lockoutPolicySummary(const LockoutPolicy& p) {
    if (p.mode == LockoutMode::off) return "off";
    // The window is shown in whole minutes by integer division: 900 s gives 15, and 90 s gives 1.
    return std::format("{}: {} failures / {} min, address budget {}, delay cap {} s", security::lockoutModeName(p.mode),
                       p.maxFailures, p.windowSeconds / 60, p.addressBudget, p.delayCapSeconds);
}

std::string limitText(std::int64_t limit) {
    return limit <= 0 ? "unlimited" : std::to_string(limit);
}

std::string opcUaServerModeText(const std::string& modeName, bool allowAnonymous) {
    return modeName + (allowAnonymous ? ", anonymous allowed" : ", no anonymous");
}

std::string countPhrase(std::int64_t n, const std::string& singular, const std::string& plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// The separator goes in once there is some output, so no text ends with a stray one and an empty
// list gives an empty string, which callers test for.
std::string joinTexts(const std::vector<std::string>& texts, const std::string& separator) {
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty()) out += separator;
        out += t;
    }
    return out;
}

std::string formatUtcMinute(std::int64_t milliseconds) {
    // Division drops the milliseconds and the format drops the seconds, so times are cut and not
    // rounded: 119999 becomes 1970-01-01 00:01 UTC.
    const std::chrono::sys_seconds t{std::chrono::seconds(milliseconds / 1000)};
    return std::format("{:%Y-%m-%d %H:%M} UTC", t);
}

SecurityProfileEvaluation evaluateSecurityProfile(const json& input, const SecurityRuntimeStatus& status) {
    // Static, so the reference taken on the next line stays valid; a document that is no object is
    // judged like an empty one, with every setting at its default.
    static const json kEmpty = json::object();
    const json& document = input.is_object() ? input : kEmpty;
    SecurityProfileEvaluation e;
    e.items = {httpsOnlyRow(document, status), anonymousRow(document),
               passwordRow(document),          lockoutRow(document),
               opcUaRow(document, status),     historianRow(document),
               backupRow(document),            auditChainRow(document, status),
               reportLimitsRow(document),      separateApproverRow(status)};
    bool all = true, hardenedByHand = false;
    for (const auto& item : e.items) {
        all = all && item.meets;
        // Counts rows that are met because somebody set them, leaving out those that are met by
        // default.
        hardenedByHand = hardenedByHand || (item.meets && !item.secureByDefault);
    }
    // All rows met gives "hardened". Otherwise one met row that is not secure by default is enough
    // for "custom"; if just default-secure rows are met, the result is "open".
    e.profile = all ? "hardened" : hardenedByHand ? "custom" : "open";
    return e;
}

json securityProfileJson(const SecurityProfileEvaluation& evaluation, const std::optional<AuditChainCheck>& check) {
    json items = json::array();
    for (const auto& i : evaluation.items) {
        items.push_back({{"id", i.id},
                         {"label", i.label},
                         {"meets", i.meets},
                         {"current", i.current},
                         {"hardened", i.hardened},
                         {"applicable", i.applicable},
                         {"note", i.note},
                         {"blocked", i.blocked},
                         {"page", i.page}});
    }
    // Starts with null values, so the chain object has the same three keys before and after the
    // first check.
    json chain = {{"lastVerifiedAt", nullptr}, {"ok", nullptr}, {"recordsChecked", nullptr}};
    if (check) chain = {{"lastVerifiedAt", check->lastVerifiedAt}, {"ok", check->ok}, {"recordsChecked", check->recordsChecked}};
    return {{"profile", evaluation.profile}, {"items", items}, {"auditChain", chain}, {"restartRequired", false}};
}

}  // namespace ostrel::admin
