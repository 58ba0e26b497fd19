#pragma once
// One configured language-model provider, the token and request limits that
// providers, users and scripts share, and the typed reading of JSON members
// with one-sentence errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

enum class ProviderLocality : int { Local = 0, Private = 1, Cloud = 2 };

std::string localityName(ProviderLocality locality);

// Each limit means "no limit" when it is 0.
struct BudgetLimits {
    std::uint64_t dailyTokens = 0;
    std::uint64_t monthlyTokens = 0;
    std::uint32_t requestsPerMinute = 0;
    bool operator==(const BudgetLimits&) const = default;
};

nlohmann::json budgetLimitsToJson(const BudgetLimits& limits);

struct ProviderConfig {
    std::string id;
    std::string name;
    std::string baseUrl;
    std::string model;
    std::string apiStyle = "openai";
    std::string azureApiVersion;
    ProviderLocality locality = ProviderLocality::Cloud;
    bool supportsTools = true;
    bool enabled = true;
    bool expectsKey = true;
    std::string proxyUrl;
    std::string caBundle;
    std::int32_t timeoutMs = 60000;
    std::int32_t maxRetries = 2;
    std::int32_t retryBaseMs = 500;
    std::int32_t retryMaxMs = 8000;
    std::int32_t maxOutputTokens = 1024;
    BudgetLimits budget;

    // The file form: 18 members.
    nlohmann::json toJson() const;
    bool operator==(const ProviderConfig&) const = default;
};

// The API form: the file form plus hasKey, isDefault and chatOnly.
nlohmann::json providerToJson(const ProviderConfig& config, bool hasKey, bool isDefault);

// The strict parse of a provider sent to the configuration API (no validation).
std::optional<ProviderConfig> parseProviderConfig(const nlohmann::json& value, std::string* error);
// The lenient reader of one element of the settings file's providers.
bool readProviderConfig(const nlohmann::json& value, ProviderConfig& config, std::string& error);
std::optional<std::string> validateProviderConfig(const ProviderConfig& config);

// A provider that sends a key must not send it over plain http:// (loopback
// addresses excepted), whatever its locality; the sentence when it would.
std::optional<std::string> cleartextKeyProblem(const ProviderConfig& config);

// The host of a URL, lower case, without brackets or port.
std::string urlHost(std::string_view url);
// Scheme, host and port of a URL as one comparable text ("https://host:443");
// empty when there is no URL.
std::string urlEndpoint(std::string_view url);
// Base URL and proxy lead to the same places: only then may a stored key stay.
bool sameProviderEndpoints(const ProviderConfig& a, const ProviderConfig& b);

std::string providerKeySecretName(std::string_view id);

bool readBudgetLimits(const nlohmann::json& value, const std::string& prefix, BudgetLimits& limits, std::string& error);
std::optional<std::string> checkBudgetLimits(const BudgetLimits& limits, const std::string& label);

// The lower-cased scheme of a URL with a non-empty authority, else empty.
std::string urlScheme(std::string_view url, bool* hasUserInfo = nullptr);
// The authority (host and port) of a URL, user information dropped; empty without "://".
std::string hostOfUrl(std::string_view url);
bool hasControlChars(std::string_view text);

// Typed reads of an object's members; the first failure is kept as one sentence.
class JsonFieldReader {
public:
    JsonFieldReader(const nlohmann::json& object, std::string prefix);
    bool readString(const char* member, std::string& target);
    bool readBool(const char* member, bool& target);
    bool readInt32(const char* member, std::int32_t& target);
    bool readUInt32(const char* member, std::uint32_t& target);
    bool readUInt64(const char* member, std::uint64_t& target);
    const std::string& error() const { return error_; }

private:
    const nlohmann::json* find(const char* member) const;
    bool fail(const char* member, const char* what);
    const nlohmann::json& object_;
    std::string prefix_;
    std::string error_;
};

}  // namespace ostrel::ai
