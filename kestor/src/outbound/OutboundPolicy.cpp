/*
 * Parses destination rules and decides whether a host, an address or a secret's target is
 * permitted. A rule holds either a host pattern or a CIDR, and each kind is matched separately.
 * The host check comes first, and its allowedByHost result is passed into the address check, which
 * can still refuse. Deny entries win over allow entries in both steps.
 */
#include "outbound/OutboundPolicy.h"
#include "platform/AsciiText.h"

#include <nlohmann/json.hpp>

namespace ostrel::api {

namespace {

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Expects lower-case text. Each dot-separated label needs 1 to 63 characters: "plc.example.com"
// gives 3, 7 and 3, while "plc..com" or a trailing dot gives an empty label and fails.
bool validHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::size_t len = (dot == std::string::npos ? name.size() : dot) - start;
        if (len < 1 || len > 63) return false;
        for (std::size_t i = start; i < start + len; ++i) {
            const char c = name[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
        }
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

// Matches the exact case. The pointer refers into this policy's list, so it is valid only while
// the policy lives and the list is unchanged.
const OutboundSecret* OutboundPolicy::findSecret(const std::string& name) const {
    for (const auto& s : secrets)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<DestinationRule> parseDestinationRule(const nlohmann::json& element, const std::string& path,
                                                    std::string* error) {
    auto fail = [&](const std::string& message) -> std::optional<DestinationRule> {
        if (error) *error = path + ": " + message;
        return std::nullopt;
    };
    if (!element.is_string()) return fail("must be a string");
    const std::string text = platform::lowerAscii(trimmed(element.get<std::string>()));
    if (text.empty()) return fail("must not be empty");
    std::string cidrError;
    if (auto cidr = parseCidr(text, &cidrError)) {
        DestinationRule rule;
        rule.cidr = *cidr;
        rule.text = formatCidr(*cidr);
        return rule;
    }
    // A filled error ends parsing here, so the text is not retried as a host name.
    if (!cidrError.empty()) return fail(cidrError);
    // Only a leading "*." is stripped; a star elsewhere, as in "plc*.example.com", fails the name
    // check.
    const std::string name = (text.size() > 2 && text.starts_with("*.")) ? text.substr(2) : text;
    if (text != "*" && !validHostName(name))
        return fail("'" + text + "' is neither a host name (plc.example.com, *.example.com) nor an address or CIDR");
    DestinationRule rule;
    rule.hostPattern = text;
    rule.text = text;
    return rule;
}

// The pattern must already be lower-case, as parseDestinationRule leaves it; only the host is
// lowered here.
bool matchHostPattern(const std::string& pattern, const std::string& host) {
    if (pattern == "*") return true;
    const std::string h = platform::lowerAscii(host);
    if (pattern.size() > 2 && pattern.starts_with("*.")) {
        // Keeps the dot: "*.example.com" becomes ".example.com", which matches "plc.example.com"
        // but neither "example.com" nor "myexample.com".
        const std::string ending = pattern.substr(1);
        return h.size() > ending.size() && h.ends_with(ending);
    }
    return h == pattern;
}

const DestinationRule* findHostRule(const std::vector<DestinationRule>& rules, const std::string& host) {
    for (const auto& r : rules)
        if (r.hostPattern && matchHostPattern(*r.hostPattern, host)) return &r;
    return nullptr;
}

const DestinationRule* findAddressRule(const std::vector<DestinationRule>& rules, const IpAddress& address) {
    const auto v4 = mappedIpv4(address);
    for (const auto& r : rules) {
        if (!r.cidr) continue;
        if (cidrContains(*r.cidr, address) || (v4 && cidrContains(*r.cidr, *v4))) return &r;
    }
    return nullptr;
}

HostVerdict checkOutboundHost(const OutboundPolicy& policy, const std::string& host) {
    HostVerdict verdict;
    if (const auto* rule = findHostRule(policy.deny, host)) {
        verdict.denied = true;
        verdict.reason = "host '" + host + "' is on the deny list (" + rule->text + ")";
        return verdict;
    }
    // A host missing from the allow list is not refused here; checkOutboundDestination decides
    // that once the address is known.
    verdict.allowedByHost = findHostRule(policy.allow, host) != nullptr;
    return verdict;
}

DestinationVerdict checkOutboundDestination(const OutboundPolicy& policy, const IpAddress& address,
                                            bool allowedByHost) {
    const std::string addr = formatIpAddress(address);
    // A denied IPv4 range is denied in every IPv6 form that reaches it.
    const DestinationRule* denied = findAddressRule(policy.deny, address);
    if (const auto v4 = embeddedIpv4(address); !denied && v4) denied = findAddressRule(policy.deny, *v4);
    if (denied) return {false, addr + " is on the deny list (" + denied->text + ")"};
    // An allow entry for the address settles it before the class, allowListOnly and blockPrivate
    // are looked at.
    if (findAddressRule(policy.allow, address)) return {true, {}};
    const AddressClass cls = classifyAddress(address);
    if (cls == AddressClass::Public || cls == AddressClass::Private) {
        // An allowed host name satisfies both switches, so a listed name may lead to a private
        // address even with blockPrivate on.
        if (policy.allowListOnly && !allowedByHost)
            return {false, addr + " is not on the allow list, and only allow-list destinations may be called"};
        if (cls == AddressClass::Private && policy.blockPrivate && !allowedByHost)
            return {false, addr + " is a private address, and private addresses are blocked"};
        return {true, {}};
    }
    // For the remaining address classes allowedByHost is ignored, so an allowed name cannot open
    // them.
    return {false, addr + " is a " + addressClassName(cls) +
                       " address; only an allow-list address or CIDR entry can permit it"};
}

// A null literal skips the CIDR rules, leaving only host patterns to match. An empty host list
// permits nothing.
bool secretAllowsHost(const OutboundSecret& secret, const std::string& host, const IpAddress* literal) {
    for (const auto& rule : secret.hosts) {
        if (rule.hostPattern && matchHostPattern(*rule.hostPattern, host)) return true;
        if (rule.cidr && literal && cidrContains(*rule.cidr, *literal)) return true;
    }
    return false;
}

}  // namespace ostrel::api
