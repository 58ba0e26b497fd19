#pragma once
// Which destinations outbound requests may reach: allow and deny lists of host
// patterns and address ranges, two switches and a fixed address classification.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "outbound/IpAddress.h"

namespace ostrel::api {

struct DestinationRule {
    std::optional<CidrRange> cidr;
    std::optional<std::string> hostPattern;  // lower case: "name", "*.name" or "*"
    std::string text;                        // normalised text
};

struct OutboundSecret {
    std::string name;
    std::vector<DestinationRule> hosts;
    std::string storeName;
};

struct OutboundPolicy {
    std::vector<DestinationRule> allow;
    std::vector<DestinationRule> deny;
    bool blockPrivate = false;
    bool allowListOnly = false;
    std::uint32_t timeoutMs = 10000;
    std::int64_t maxRequestBytes = 1048576;
    std::int64_t maxResponseBytes = 5242880;
    std::uint32_t maxRedirects = 3;
    std::uint32_t maxConcurrent = 16;
    std::vector<OutboundSecret> secrets;
    std::string invalidReason;  // non-empty: the deny-all policy of invalid settings

    const OutboundSecret* findSecret(const std::string& name) const;
};

struct HostVerdict {
    bool denied = false;
    bool allowedByHost = false;
    std::string reason;
};

struct DestinationVerdict {
    bool allowed = false;
    std::string reason;
};

// One list element; `path` names it in the error ("allow[2]: ...").
std::optional<DestinationRule> parseDestinationRule(const nlohmann::json& element, const std::string& path,
                                                    std::string* error);
bool matchHostPattern(const std::string& pattern, const std::string& host);
const DestinationRule* findHostRule(const std::vector<DestinationRule>& rules, const std::string& host);
const DestinationRule* findAddressRule(const std::vector<DestinationRule>& rules, const IpAddress& address);

HostVerdict checkOutboundHost(const OutboundPolicy& policy, const std::string& host);
DestinationVerdict checkOutboundDestination(const OutboundPolicy& policy, const IpAddress& address,
                                            bool allowedByHost);
bool secretAllowsHost(const OutboundSecret& secret, const std::string& host, const IpAddress* literal);

}  // namespace ostrel::api
