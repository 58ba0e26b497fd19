/*
 * Turns a JSON project document into settings records, one section at a time. ProjectConfig::load
 * or fromDocument fills root_, and a secret resolver is set afterwards, before credentials are
 * read. Each reader finds its section through sectionOf and returns plain defaults when there is
 * none. Most readers are strict and let the JSON library's type error out, while the gateway
 * reader looks through two sections and passes over values it cannot take. Credential fields go
 * through resolveCredentialField, which appends failures to the shared list unresolved_;
 * checkCredentialReferences clears that list and reruns the credential readers to rebuild it.
 */
#include "config/ProjectConfig.h"

#include <limits>

#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SecretReferences.h"

namespace ostrel::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A section of the wrong JSON kind counts as absent, so "smtp": 5 gives the defaults without an
// error. The pointer refers into root and holds only while root is alive and unchanged.
const json* sectionOf(const json& root, const char* key, bool wantArray = false) {
    if (!root.is_object()) return nullptr;
    auto it = root.find(key);
    if (it == root.end()) return nullptr;
    if (wantArray ? !it->is_array() : !it->is_object()) return nullptr;
    return &*it;
}

// Booleans pass as numbers throughout these readers, true as 1 and false as 0.
bool isNumberOrBool(const json& v) { return v.is_number() || v.is_boolean(); }

// Call it after isNumberOrBool: text, null or a container raises a type error here. A double holds
// every 32-bit integer exactly, so range checks on the result lose nothing for such values.
double asDouble(const json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); }

// An integer as the JSON library converts it, saturated to 32 bits so a huge
// number cannot overflow. Wrong types raise the library's type error.
std::int32_t readInt(const json& sec, const char* key, std::int32_t fallback) {
    auto it = sec.find(key);
    if (it == sec.end()) return fallback;
    if (!isNumberOrBool(*it)) return it->get<std::int32_t>();  // raises the type error
    // Converting a double that does not fit the target integer is undefined behaviour, so both
    // ends are cut off before the conversion: 3e9 becomes 2147483647.
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Written as a negated comparison so that a NaN, for which every ordering test is false,
        // also ends here and not in the conversion.
        if (!(d > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
        if (!(d < std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    } else if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
        // Must come before the signed branch, because the library also reports unsigned values as
        // integers. Read as int64, 18446744073709551615 would turn into -1 and slip through the
        // limits below.
        return std::numeric_limits<std::int32_t>::max();
    } else if (it->is_number_integer()) {
        const auto n = it->get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
        if (n > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    }
    // Reached by booleans and by numbers known to fit; a fraction is cut towards zero, so 2.9
    // gives 2.
    return it->get<std::int32_t>();
}

// Both ends are included, and a NaN is out of range.
bool inRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

void warnOutOfRange(std::string_view label, const json& value, double lo, double hi, const std::string& fallback) {
    spdlog::warn("[ProjectConfig] {} = {} is out of range ({}-{}); using {}.", label, value.dump(), lo, hi, fallback);
}

// A port of a plain section: 0-65535, else the default with a warning.
std::int32_t readPort(const json& sec, const char* key, std::int32_t fallback, std::string_view label) {
    auto it = sec.find(key);
    if (it == sec.end()) return fallback;
    if (!isNumberOrBool(*it)) return it->get<std::int32_t>();  // raises the type error
    // The check sees the value before its fraction is cut: 65535.5 and -0.5 are refused, while
    // 80.9 passes and becomes 80. Unlike readInt, nothing is clamped to the nearest limit.
    if (!inRange(asDouble(*it), 0, 65535)) {
        warnOutOfRange(label, *it, 0, 65535, "the default " + std::to_string(fallback));
        return fallback;
    }
    return static_cast<std::int32_t>(asDouble(*it));
}

std::string readText(const json& sec, const char* key, const std::string& fallback) {
    // The fallback stands in for a missing key only. A key that holds null or a number raises the
    // type error.
    return sec.value(key, fallback);
}

bool readFlag(const json& sec, const char* key, bool fallback) {
    auto it = sec.find(key);
    if (it == sec.end()) return fallback;
    // get_ref does no conversion, so 0, 1, "true" and null raise the type error and do not pass
    // for a flag.
    return it->get_ref<const json::boolean_t&>();  // only a boolean is a flag
}

}  // namespace

ProjectConfig ProjectConfig::load(const fs::path& path) {
    ProjectConfig config;
    config.path_ = path;
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // The status is still Missing here and root_ an empty object, so the readers work and give
    // defaults.
    if (ec || !fs::exists(st)) return config;
    try {
        config.root_ = loadConfigDocument(path);
        // Set only once the document has been read, so Ok is not reported for a failed load.
        config.status_ = Status::Ok;
    } catch (const std::exception& e) {
        config.status_ = Status::Unparseable;
        config.errorText_ = e.what();
        // Leaves an empty object behind, so readers called in spite of the status return defaults.
        config.root_ = json::object();
    } catch (...) {
        // Catches what does not derive from std::exception, which keeps load free of exceptions
        // from the reader.
        config.status_ = Status::Unparseable;
        config.errorText_ = "unknown error";
        config.root_ = json::object();
    }
    return config;
}

ProjectConfig ProjectConfig::fromDocument(json root) {
    ProjectConfig config;
    // A root that is not an object is replaced by an empty one and still reported as Ok. path_
    // stays empty, since there is no file behind the document.
    config.root_ = root.is_object() ? std::move(root) : json::object();
    config.status_ = Status::Ok;
    return config;
}

// A missing key gives empty text without a warning. The method is const but appends to the mutable
// unresolved_, so calling the same reader twice can list a label twice.
std::string ProjectConfig::resolveCredentialField(const json& obj, std::string_view key, std::string_view label) const {
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    ResolvedCredential r = resolveSecretReference(*it, resolver_, label);
    if (!r.warning.empty()) {
        spdlog::warn("[ProjectConfig] {}", r.warning);
        // Every warning is logged, but only one that concerns a secret reference is remembered for
        // the report.
        if (r.fromSecret) unresolved_.emplace_back(label);
    }
    return std::move(r.value);
}

HistorianSettings ProjectConfig::historianSettings() const {
    HistorianSettings s;
    const json* sec = sectionOf(root_, "historian");
    if (!sec) return s;
    s.flushIntervalMs = readInt(*sec, "flushIntervalMs", s.flushIntervalMs);
    s.retentionDays = readInt(*sec, "retentionDays", s.retentionDays);
    if (auto conns = sec->find("connections"); conns != sec->end() && conns->is_array()) {
        for (const auto& conn : *conns) {
            HistorianConnectionSettings c;
            c.name = conn.value("name", c.name);
            // The label tells connections apart in warnings and in the unresolved list, e.g.
            // "historian.connections[plant].password". Connections without a name share
            // "historian.connections[]".
            const std::string label = "historian.connections[" + c.name + "]";
            c.backend = readText(conn, "backend", c.backend);
            c.host = readText(conn, "host", c.host);
            c.port = readPort(conn, "port", c.port, label + ".port");
            c.database = readText(conn, "database", c.database);
            c.username = readText(conn, "username", c.username);
            c.password = resolveCredentialField(conn, "password", label + ".password");
            c.tls = readText(conn, "tls", c.tls);
            c.tlsCaPath = readText(conn, "tlsCaPath", c.tlsCaPath);
            // The fallback depends on the name and so replaces the record's own default: "plant"
            // gives "plant_history.db".
            c.dbPath = readText(conn, "dbPath", c.name.empty() ? std::string("ostrel_history.db") : c.name + "_history.db");
            s.connections.push_back(std::move(c));
        }
    }
    // The key "backend" directly in the section switches the single-connection form on; "dbHost"
    // without it is ignored. The resulting "default" entry is added after the listed connections
    // and does not replace them.
    if (sec->contains("backend")) {
        HistorianConnectionSettings c;
        c.name = "default";
        c.backend = readText(*sec, "backend", c.backend);
        c.host = readText(*sec, "dbHost", c.host);
        c.port = readPort(*sec, "dbPort", c.port, "historian.dbPort");
        c.database = readText(*sec, "dbName", c.database);
        c.username = readText(*sec, "dbUser", c.username);
        c.password = resolveCredentialField(*sec, "dbPassword", "historian.dbPassword");
        c.dbPath = "ostrel_history.db";
        s.connections.push_back(std::move(c));
        s.legacy = true;
    }
    return s;
}

GatewaySettings ProjectConfig::gatewaySettings() const {
    return gatewaySettingsOf(root_);
}

GatewaySettings gatewaySettingsOf(const nlohmann::json& root_) {
    GatewaySettings s;
    // Order is precedence: a value in "kestor" wins over the same key in "gateway".
    std::vector<std::pair<const char*, const json*>> layers;
    if (const json* k = sectionOf(root_, "kestor")) layers.emplace_back("kestor", k);
    if (const json* g = sectionOf(root_, "gateway")) layers.emplace_back("gateway", g);
    if (layers.empty()) return s;

    // The first layer whose value is acceptable wins; others are passed over.
    const auto pick = [&](const char* key, auto&& acceptable) -> const json* {
        for (const auto& [name, layer] : layers) {
            auto it = layer->find(key);
            // A null counts as not set, so the search goes on to the next section.
            if (it == layer->end() || it->is_null()) continue;
            // The check may log a warning before it refuses. With kestor.port 70000 and
            // gateway.port 8080, the first is reported and 8080 is used. Once a value is accepted,
            // later sections are not looked at, so a bad value there goes unreported.
            if (acceptable(*it, std::string(name) + "." + key)) return &*it;
        }
        return nullptr;
    };
    const auto ranged = [](double lo, double hi, std::string fallback) {
        // Captures by copy, because the returned check outlives the parameters of this call.
        return [=](const json& v, const std::string& label) {
            if (!isNumberOrBool(v)) return false;
            if (inRange(asDouble(v), lo, hi)) return true;
            warnOutOfRange(label, v, lo, hi, fallback);
            return false;
        };
    };
    const auto flag = [](const json& v, const std::string&) { return v.is_boolean(); };
    const auto text = [](const json& v, const std::string&) { return v.is_string(); };
    // Accepts any JSON kind; the two origin settings are handed on as raw JSON for their user to
    // interpret.
    const auto any = [](const json&, const std::string&) { return true; };

    // A port written as text would otherwise be passed over without a word
    // and the gateway found listening somewhere else.
    const auto port = [&](std::string fallback) {
        return [check = ranged(0, 65535, fallback), fallback](const json& v, const std::string& label) {
            if (!isNumberOrBool(v)) {
                spdlog::warn("[ProjectConfig] {} = {} is not a number; using {}.", label, v.dump(), fallback);
                return false;
            }
            return check(v, label);
        };
    };
    if (auto v = pick("port", port("the next setting or the default 7070")))
        s.port = static_cast<std::uint16_t>(asDouble(*v));
    if (auto v = pick("httpsPort", port("the next setting or the default 0")))
        s.httpsPort = static_cast<std::uint16_t>(asDouble(*v));
    if (auto v = pick("tlsCertPath", text)) s.tlsCertPath = v->get<std::string>();
    if (auto v = pick("tlsKeyPath", text)) s.tlsKeyPath = v->get<std::string>();
    if (auto v = pick("tlsDisable", flag)) s.tlsDisable = v->get<bool>();
    if (auto v = pick("httpDisable", flag)) s.httpDisable = v->get<bool>();
    if (auto v = pick("bindAddress", text)) s.bindAddress = v->get<std::string>();
    if (auto v = pick("devMode", flag)) s.devMode = v->get<bool>();
    if (auto v = pick("devOrigin", text)) s.devOrigin = v->get<std::string>();
    if (auto v = pick("allowedOrigins", any)) s.allowedOrigins = *v;
    if (auto v = pick("originCheck", any)) s.originCheck = *v;
    if (auto v = pick("webDistPath", text)) s.webDistPath = v->get<std::string>();
    // Stricter on kind than the ranged checks, as booleans are refused, but without limits: zero
    // and negative numbers pass through.
    if (auto v = pick("maxTagWritesPerSec", [](const json& j, const std::string&) { return j.is_number(); }))
        s.maxTagWritesPerSec = v->get<double>();
    // The limits are those of the target type, so the cast cannot overflow. A larger number is
    // passed over with a warning, not saturated as in readInt.
    if (auto v = pick("maxSubscriptionsPerClient",
                      ranged(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                             "the next setting or the default 5000")))
        s.maxSubscriptionsPerClient = static_cast<std::int32_t>(asDouble(*v));
    // The lower limit of 1 refuses 0, false and 0.5; true passes as 1.
    if (auto v = pick("tokenLifetimeMinutes", ranged(1, kMaxTokenLifetimeMinutes, "the next setting or the default 30")))
        s.tokenLifetimeMinutes = static_cast<std::int32_t>(asDouble(*v));
    if (auto v = pick("refreshChainLifetimeHours",
                      ranged(1, kMaxRefreshChainLifetimeHours, "the next setting or the default 12")))
        s.refreshChainLifetimeHours = static_cast<std::int32_t>(asDouble(*v));
    if (auto v = pick("httpsIdleTimeoutSeconds",
                      ranged(1, kMaxHttpsIdleTimeoutSeconds, "the next setting or the default 120")))
        s.httpsIdleTimeoutSeconds = static_cast<std::int32_t>(asDouble(*v));
    if (auto v = pick("httpsMaxConnections", ranged(1, kMaxHttpsConnections, "the next setting or the default 4096")))
        s.httpsMaxConnections = static_cast<std::int32_t>(asDouble(*v));
    if (auto v = pick("httpsMaxConnectionsPerAddress",
                      ranged(1, kMaxHttpsConnections, "the next setting or the default 256")))
        s.httpsMaxConnectionsPerAddress = static_cast<std::int32_t>(asDouble(*v));
    return s;
}

ScriptingSettings ProjectConfig::scriptingSettings() const {
    ScriptingSettings s;
    const json* sec = sectionOf(root_, "scripting");
    if (!sec) return s;
    // A flag of the wrong type raises an error, so "sandbox": "false" neither turns the sandbox
    // off nor quietly keeps the default.
    s.sandbox = readFlag(*sec, "sandbox", s.sandbox);
    s.allowRawNonQuery = readFlag(*sec, "allowRawNonQuery", s.allowRawNonQuery);
    s.legacyImports = readFlag(*sec, "legacyImports", s.legacyImports);
    return s;
}

SmsSettings ProjectConfig::smsSettings() const {
    SmsSettings s;
    const json* sec = sectionOf(root_, "sms");
    if (!sec) return s;
    s.accountSid = readText(*sec, "accountSid", s.accountSid);
    s.authToken = resolveCredentialField(*sec, "authToken", "sms.authToken");
    s.fromNumber = readText(*sec, "fromNumber", s.fromNumber);
    return s;
}

SmtpSettings ProjectConfig::smtpSettings() const {
    SmtpSettings s;
    const json* sec = sectionOf(root_, "smtp");
    if (!sec) return s;
    s.host = readText(*sec, "host", s.host);
    s.port = readPort(*sec, "port", s.port, "smtp.port");
    s.username = readText(*sec, "username", s.username);
    s.password = resolveCredentialField(*sec, "password", "smtp.password");
    s.fromAddress = readText(*sec, "fromAddress", s.fromAddress);
    s.useTls = readFlag(*sec, "useTls", s.useTls);
    return s;
}

SsoSettings ProjectConfig::ssoSettings() const {
    SsoSettings s;
    const json* sec = sectionOf(root_, "sso");
    if (!sec) return s;
    s.enabled = readFlag(*sec, "enabled", s.enabled);
    s.displayName = readText(*sec, "displayName", s.displayName);
    s.issuer = readText(*sec, "issuer", s.issuer);
    s.clientId = readText(*sec, "clientId", s.clientId);
    s.clientSecret = resolveCredentialField(*sec, "clientSecret", "sso.clientSecret");
    s.publicBaseUrl = readText(*sec, "publicBaseUrl", s.publicBaseUrl);
    s.usernameClaim = readText(*sec, "usernameClaim", s.usernameClaim);
    s.groupsClaim = readText(*sec, "groupsClaim", s.groupsClaim);
    s.defaultRole = readText(*sec, "defaultRole", s.defaultRole);
    s.loginPresentation = readText(*sec, "loginPresentation", s.loginPresentation);
    s.idpCaCertPath = readText(*sec, "idpCaCertPath", s.idpCaCertPath);
    if (auto scopes = sec->find("scopes"); scopes != sec->end() && scopes->is_array()) {
        std::vector<std::string> found;
        for (const auto& e : *scopes)
            if (e.is_string()) found.push_back(e.get<std::string>());
        // The defaults are replaced as a whole, and only when at least one string was found: []
        // keeps all three, ["openid", 5] leaves just "openid".
        if (!found.empty()) s.scopes = std::move(found);
    }
    if (auto maps = sec->find("roleMappings"); maps != sec->end() && maps->is_array()) {
        for (const auto& e : *maps) {
            if (!e.is_object()) continue;
            SsoRoleMapping m{e.value("group", std::string()), e.value("role", std::string())};
            // A mapping needs both sides; one with an empty or missing group or role is dropped
            // without a warning. A group or role that is not text raises the type error on the
            // line above.
            if (!m.group.empty() && !m.role.empty()) s.roleMappings.push_back(std::move(m));
        }
    }
    return s;
}

std::vector<LegacyUserEntry> ProjectConfig::legacyUsers() const {
    std::vector<LegacyUserEntry> users;
    const json* arr = sectionOf(root_, "users", true);
    if (!arr) return users;
    // Elements are not checked for being objects, so a bare string in the array raises the type
    // error and no list is returned.
    for (const auto& e : *arr) {
        LegacyUserEntry u;
        u.username = e.value("username", u.username);
        u.passwordHash = e.value("passwordHash", u.passwordHash);
        u.role = e.value("role", u.role);
        // Entries without a name or a hash are skipped. Repeated names are kept in file order.
        if (!u.username.empty() && !u.passwordHash.empty()) users.push_back(std::move(u));
    }
    return users;
}

// The readers run for their side effect on unresolved_, and clearing first keeps earlier calls
// from leaving duplicates. A type error in one section gets out and leaves the list holding only
// what was found up to then.
void ProjectConfig::checkCredentialReferences() const {
    unresolved_.clear();
    (void)smtpSettings();
    (void)smsSettings();
    (void)ssoSettings();
    (void)historianSettings();
}

// Reads the credential sections anew on each call, so the warnings are logged again and the result
// reflects the resolver set at that moment.
std::vector<std::string> ProjectConfig::unresolvedSecretReferences() const {
    checkCredentialReferences();
    return unresolved_;
}

}  // namespace ostrel::config
