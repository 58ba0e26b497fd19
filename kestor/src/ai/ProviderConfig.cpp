/*
 * Turns JSON into provider settings, checks them, writes them back as JSON, and takes apart the
 * URLs they hold. Reading and validation are separate steps: parseProviderConfig refuses unknown
 * members and then relies on the lenient readProviderConfig, while lengths, ranges and URL rules
 * wait for validateProviderConfig. Members are read through JsonFieldReader, which leaves the
 * target alone when a member is absent, so the defaults of ProviderConfig survive a partial
 * object. Failures come back as one sentence, the first one found. Endpoint comparison and the
 * clear-text check both build on the same URL splitting.
 */
#include "ai/ProviderConfig.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "outbound/IpAddress.h"
#include "platform/AsciiText.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Inclusive ceiling for the daily and the monthly limit alike; checkBudgetLimits refuses only what
// lies above it.
constexpr std::uint64_t kMaxTokenLimit = 1'000'000'000'000ULL;
constexpr std::uint32_t kMaxRequestsPerMinute = 100'000;

// Plain range tests do not depend on the locale, and the bytes of non-ASCII letters fail them.
bool isIdByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

std::string_view authorityOf(std::string_view url) {
    const auto sep = url.size() > 2 ? url.find("://") : std::string_view::npos;
    if (sep == std::string_view::npos) return {};
    std::string_view rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// The members of toJson plus apiKey and the three that providerToJson adds, so an object in the
// API form can be sent back as it is. Those four are accepted here but not read by
// readProviderConfig. A new setting must be listed too, or the strict parse refuses it.
const std::set<std::string>& acceptedProviderFields() {
    static const std::set<std::string> names = {
        "apiStyle", "azureApiVersion", "baseUrl",     "budget",     "caBundle",        "enabled",
        "expectsKey", "id",            "locality",    "maxOutputTokens", "maxRetries", "model",
        "name",       "proxyUrl",      "retryBaseMs", "retryMaxMs", "supportsTools",   "timeoutMs",
        "apiKey",     "hasKey",        "isDefault",   "chatOnly"};
    return names;
}

}  // namespace

// These names must stay the ones readProviderConfig accepts, or a written file could not be read
// back. A value outside the enum is named "cloud".
std::string localityName(ProviderLocality locality) {
    switch (locality) {
    case ProviderLocality::Local:
        return "local";
    case ProviderLocality::Private:
        return "private";
    default:
        return "cloud";
    }
}

json budgetLimitsToJson(const BudgetLimits& limits) {
    return json{{"dailyTokens", limits.dailyTokens},
                {"monthlyTokens", limits.monthlyTokens},
                {"requestsPerMinute", limits.requestsPerMinute}};
}

// Member names must match those in readProviderConfig; one that differs would fall back to its
// default after a save and reload. The API key is not part of this form.
json ProviderConfig::toJson() const {
    return json{{"apiStyle", apiStyle},
                {"azureApiVersion", azureApiVersion},
                {"baseUrl", baseUrl},
                {"budget", budgetLimitsToJson(budget)},
                {"caBundle", caBundle},
                {"enabled", enabled},
                {"expectsKey", expectsKey},
                {"id", id},
                {"locality", localityName(locality)},
                {"maxOutputTokens", maxOutputTokens},
                {"maxRetries", maxRetries},
                {"model", model},
                {"name", name},
                {"proxyUrl", proxyUrl},
                {"retryBaseMs", retryBaseMs},
                {"retryMaxMs", retryMaxMs},
                {"supportsTools", supportsTools},
                {"timeoutMs", timeoutMs}};
}

json providerToJson(const ProviderConfig& config, bool hasKey, bool isDefault) {
    json j = config.toJson();
    j["hasKey"] = hasKey;
    j["isDefault"] = isDefault;
    // Derived for the reader's convenience; on the way back in it is ignored and supportsTools
    // decides.
    j["chatOnly"] = !config.supportsTools;
    return j;
}

// Only a reference to the object is kept, so the JSON value must outlive the reader.
JsonFieldReader::JsonFieldReader(const json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

// Null means absent, and a value that is not an object counts as having no members. The pointer
// leads into the caller's JSON.
const json* JsonFieldReader::find(const char* member) const {
    if (!object_.is_object()) return nullptr;
    const auto it = object_.find(member);
    return it == object_.end() ? nullptr : &*it;
}

// Returns false so that a read can end with it directly. With the prefix "provider", a bad
// timeoutMs gives "provider.timeoutMs must be an integer."
bool JsonFieldReader::fail(const char* member, const char* what) {
    if (error_.empty()) error_ = prefix_ + "." + member + " must be " + what + ".";
    return false;
}

// An absent member is a success that leaves target unchanged, and the other reads follow the same
// rule. A JSON null is present, so it fails the type check.
bool JsonFieldReader::readString(const char* member, std::string& target) {
    const json* v = find(member);
    if (!v) return true;
    if (!v->is_string()) return fail(member, "a string");
    target = v->get<std::string>();
    return true;
}

bool JsonFieldReader::readBool(const char* member, bool& target) {
    const json* v = find(member);
    if (!v) return true;
    if (!v->is_boolean()) return fail(member, "a boolean");
    target = v->get<bool>();
    return true;
}

bool JsonFieldReader::readInt32(const char* member, std::int32_t& target) {
    const json* v = find(member);
    if (!v) return true;
    // The test is on the JSON type, not the value: 5.0 is stored as a float and is refused.
    if (!v->is_number_integer()) return fail(member, "an integer");
    // Unsigned values are compared in their own type first. Read as signed, 18446744073709551615
    // would turn into -1 and slip through the range check below.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return fail(member, "within range");
        target = static_cast<std::int32_t>(u);
        return true;
    }
    const auto s = v->get<std::int64_t>();
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
        return fail(member, "within range");
    target = static_cast<std::int32_t>(s);
    return true;
}

bool JsonFieldReader::readUInt32(const char* member, std::uint32_t& target) {
    std::uint64_t wide = 0;
    const json* v = find(member);
    if (!v) return true;
    if (!readUInt64(member, wide)) return false;
    // Checked before narrowing: 4294967296 would otherwise be cut to 0, which means "no limit".
    if (wide > std::numeric_limits<std::uint32_t>::max()) return fail(member, "within range");
    target = static_cast<std::uint32_t>(wide);
    return true;
}

bool JsonFieldReader::readUInt64(const char* member, std::uint64_t& target) {
    const json* v = find(member);
    if (!v) return true;
    if (!v->is_number_integer()) return fail(member, "an integer");
    // Without this test -1 would be cast to 18446744073709551615. A signed value that is not
    // negative is fine; JSON built in code from a signed integer has that type.
    if (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) return fail(member, "within range");
    target = v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
    return true;
}

// Members are assigned as they are read, so after a failure limits may hold some of the new values
// and should be discarded.
bool readBudgetLimits(const json& value, const std::string& prefix, BudgetLimits& limits, std::string& error) {
    if (!value.is_object()) {
        error = prefix + " must be an object.";
        return false;
    }
    JsonFieldReader r(value, prefix);
    if (!r.readUInt64("dailyTokens", limits.dailyTokens) || !r.readUInt64("monthlyTokens", limits.monthlyTokens) ||
        !r.readUInt32("requestsPerMinute", limits.requestsPerMinute)) {
        error = r.error();
        return false;
    }
    return true;
}

// An empty result means the limits are acceptable. Only upper bounds need a test, because the
// fields are unsigned and 0 is a valid setting.
std::optional<std::string> checkBudgetLimits(const BudgetLimits& limits, const std::string& label) {
    if (limits.dailyTokens > kMaxTokenLimit || limits.monthlyTokens > kMaxTokenLimit)
        return label + ": a token limit is out of range.";
    if (limits.requestsPerMinute > kMaxRequestsPerMinute) return label + ": requests per minute is out of range.";
    return std::nullopt;
}

// Unknown members are ignored. On failure config may already be partly overwritten, as the reads
// run in order and stop at the first bad one.
bool readProviderConfig(const json& value, ProviderConfig& config, std::string& error) {
    if (!value.is_object()) {
        error = "a provider is not an object.";
        return false;
    }
    JsonFieldReader r(value, "provider");
    std::string locality;
    const bool ok = r.readString("id", config.id) && r.readString("name", config.name) &&
                    r.readString("baseUrl", config.baseUrl) && r.readString("model", config.model) &&
                    r.readString("apiStyle", config.apiStyle) &&
                    r.readString("azureApiVersion", config.azureApiVersion) && r.readString("locality", locality) &&
                    r.readBool("supportsTools", config.supportsTools) && r.readBool("enabled", config.enabled) &&
                    r.readBool("expectsKey", config.expectsKey) && r.readString("proxyUrl", config.proxyUrl) &&
                    r.readString("caBundle", config.caBundle) && r.readInt32("timeoutMs", config.timeoutMs) &&
                    r.readInt32("maxRetries", config.maxRetries) && r.readInt32("retryBaseMs", config.retryBaseMs) &&
                    r.readInt32("retryMaxMs", config.retryMaxMs) &&
                    r.readInt32("maxOutputTokens", config.maxOutputTokens);
    if (!ok) {
        error = r.error();
        return false;
    }
    // Presence is tested rather than an empty string, so an absent member keeps the current
    // locality while "locality": "" is refused.
    if (value.contains("locality")) {
        if (locality == "local") config.locality = ProviderLocality::Local;
        else if (locality == "private") config.locality = ProviderLocality::Private;
        else if (locality == "cloud") config.locality = ProviderLocality::Cloud;
        else {
            error = R"(provider.locality must be "local", "private" or "cloud".)";
            return false;
        }
        // A local provider needs no key unless the object says otherwise: {"locality": "local"}
        // ends with expectsKey false, while an explicit true, read above, stays.
        if (locality == "local" && !value.contains("expectsKey")) config.expectsKey = false;
    }
    if (value.contains("budget") && !readBudgetLimits(value["budget"], "provider.budget", config.budget, error))
        return false;
    return true;
}

std::optional<ProviderConfig> parseProviderConfig(const json& value, std::string* error) {
    std::string why;
    if (!value.is_object()) {
        why = "The provider must be a JSON object.";
    } else {
        for (const auto& [key, member] : value.items()) {
            (void)member;
            // A misspelt "timeoutMS" is reported here; the lenient reader alone would skip it and
            // quietly keep the default.
            if (!acceptedProviderFields().contains(key)) {
                why = "Unknown provider field '" + key + "'.";
                break;
            }
        }
    }
    ProviderConfig config;
    // The reader runs only if no unknown member was found, so its message cannot replace that one.
    if (why.empty() && readProviderConfig(value, config, why)) return config;
    if (error) *error = why;
    return std::nullopt;
}

// The cast matters where char is signed: UTF-8 bytes above 127 would be negative there and count
// as control characters.
bool hasControlChars(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127; });
}

std::string urlScheme(std::string_view url, bool* hasUserInfo) {
    const auto sep = url.size() > 2 ? url.find("://") : std::string_view::npos;
    if (sep == std::string_view::npos || sep == 0) return {};
    const std::string_view authority = authorityOf(url);
    if (authority.empty()) return {};
    if (hasUserInfo) *hasUserInfo = authority.find('@') != std::string_view::npos;
    return platform::lowerAscii(std::string(url.substr(0, sep)));
}

std::string hostOfUrl(std::string_view url) {
    if (url.size() < 3 || url.find("://") == std::string_view::npos) return {};
    std::string_view authority = authorityOf(url);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    return std::string(authority);
}

std::optional<std::string> validateProviderConfig(const ProviderConfig& c) {
    // Lengths are counted in bytes. A lower bound of 1 makes a text mandatory, and 0 leaves it
    // optional.
    const auto bad = [](std::string_view s, std::size_t lo, std::size_t hi) {
        return s.size() < lo || s.size() > hi || hasControlChars(s);
    };
    // The empty test comes first because c.id[0] is read next. The id also becomes part of the
    // secret's name in providerKeySecretName.
    if (c.id.empty() || c.id.size() > 32 || c.id[0] == '-' || c.id[0] == '_' ||
        !std::all_of(c.id.begin(), c.id.end(), isIdByte))
        return "The provider id must be 1-32 characters: lowercase letters, digits, '-' or '_', starting with a letter "
               "or digit.";
    if (bad(c.name, 1, 64)) return "The provider needs a name of 1-64 characters.";
    if (bad(c.baseUrl, 1, 512) || c.baseUrl.find(' ') != std::string::npos)
        return "The base URL is required (up to 512 characters, no spaces).";
    bool userInfo = false;
    const std::string scheme = urlScheme(c.baseUrl, &userInfo);
    if (scheme != "http" && scheme != "https") return "The base URL must start with http:// or https://.";
    if (userInfo)
        return "The base URL must not contain a user name or password. Put the API key in the key field; it is kept in "
               "the gateway's secrets file (ostrel_secrets.json, readable only by the account Kestor runs as), never in "
               "the URL.";
    if (c.baseUrl.find_first_of("?#") != std::string::npos) return "The base URL must not contain a query string or fragment.";
    if (bad(c.model, 1, 128)) return "The model (or Azure deployment) name is required.";
    if (c.apiStyle != "openai" && c.apiStyle != "azure" && c.apiStyle != "anthropic")
        return R"(apiStyle must be "openai", "azure" or "anthropic".)";
    // For the other styles the version is not looked at, so a leftover value does no harm.
    if (c.apiStyle == "azure" && bad(c.azureApiVersion, 1, 32)) return "An Azure provider needs its api-version, e.g. 2024-06-01.";
    // An empty proxy URL means that none is set and skips these checks.
    if (!c.proxyUrl.empty()) {
        bool proxyUserInfo = false;
        const std::string proxyScheme = urlScheme(c.proxyUrl, &proxyUserInfo);
        if (bad(c.proxyUrl, 1, 512) ||
            (proxyScheme != "http" && proxyScheme != "https" && proxyScheme != "socks5" && proxyScheme != "socks5h"))
            return "The proxy must be an http://, https:// or socks5:// URL.";
        if (proxyUserInfo) return "Proxy credentials in the URL are not supported; use a proxy that allows this gateway by address.";
    }
    if (bad(c.caBundle, 0, 512)) return "The CA bundle path is invalid.";
    // Makes one upper-bound test catch negatives as well: -1 becomes 4294967295, which is above
    // each limit below.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    if (u(c.timeoutMs) < 1000 || u(c.timeoutMs) > 600000) return "The timeout must be between 1 and 600 seconds.";
    if (u(c.maxRetries) > 6) return "Retries must be between 0 and 6.";
    if (u(c.retryBaseMs) < 1 || u(c.retryBaseMs) > 60000) return "The retry backoff base must be between 1 ms and 60 s.";
    // A signed comparison is enough here, since the base is known to be at least 1: a base of 500
    // with a cap of 400 is refused, and an equal cap passes.
    if (c.retryMaxMs < c.retryBaseMs || c.retryMaxMs > 120000)
        return "The retry backoff cap must be at least the base and at most 120 s.";
    if (u(c.maxOutputTokens) > 200000) return "Max output tokens is out of range.";
    return checkBudgetLimits(c.budget, "Provider budget");
}

namespace {

// Host and port of a URL's authority, the host lower-cased without brackets;
// the port empty when the URL names none.
std::pair<std::string, std::string> hostAndPort(std::string_view url) {
    std::string authority = platform::lowerAscii(hostOfUrl(url));
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string::npos) return {authority.substr(1), {}};
        const std::string port = close + 1 < authority.size() && authority[close + 1] == ':' ? authority.substr(close + 2) : "";
        return {authority.substr(1, close - 1), port};
    }
    if (const auto colon = authority.rfind(':'); colon != std::string::npos)
        return {authority.substr(0, colon), authority.substr(colon + 1)};
    return {authority, {}};
}

// Expects the lower-case, bracket-free host that hostAndPort returns. Names other than "localhost"
// are not resolved, so one that merely points to loopback does not count.
bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    const auto ip = api::parseIpAddress(host);
    return ip && api::classifyAddress(*ip) == api::AddressClass::Loopback;
}

}  // namespace

std::string urlHost(std::string_view url) { return hostAndPort(url).first; }

std::string urlEndpoint(std::string_view url) {
    const std::string scheme = urlScheme(url);
    if (scheme.empty()) return {};
    auto [host, port] = hostAndPort(url);
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "1080";
    return scheme + "://" + host + ":" + port;
}

// Paths are not compared, so moving from "/v1" to "/v2" on one host counts as the same. Adding or
// removing a proxy does not, since an unset one gives an empty text.
bool sameProviderEndpoints(const ProviderConfig& a, const ProviderConfig& b) {
    return urlEndpoint(a.baseUrl) == urlEndpoint(b.baseUrl) && urlEndpoint(a.proxyUrl) == urlEndpoint(b.proxyUrl);
}

std::optional<std::string> cleartextKeyProblem(const ProviderConfig& c) {
    // Whatever the locality: a key crosses the network only inside TLS.
    if (!c.expectsKey || urlScheme(c.baseUrl) != "http") return std::nullopt;
    if (isLoopbackHost(hostAndPort(c.baseUrl).first)) return std::nullopt;
    // The key is refused either way from here on; the locality only selects the wording.
    if (c.locality == ProviderLocality::Cloud)
        return "A cloud provider that needs an API key must use https:// (the key would travel in clear text).";
    return "A provider that needs an API key must use https:// unless it runs on this machine (the key would travel in "
           "clear text).";
}

// Storing, reading and erasing a key must all use this name. A changed id or format points to a
// different secret and leaves the old key behind unread.
std::string providerKeySecretName(std::string_view id) { return "ondira.provider." + std::string(id) + ".apiKey"; }

}  // namespace ostrel::ai
