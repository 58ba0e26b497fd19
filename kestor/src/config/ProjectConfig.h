#pragma once
// The typed view of the project file: loaded once as a JSON tree, with one
// reader per section that start-up needs. Each reader starts from the
// record's defaults and overwrites them with what the section holds.
//
// Readers other than gatewaySettings raise the JSON library's type error when
// a key has the wrong type. Ports (0-65535) and token lifetimes out of range
// fall back to their default with a warning. Credentials are resolved through
// the secret resolver; unresolved references are remembered for one report.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/ISecretStore.h"

namespace ostrel::config {

struct HistorianConnectionSettings {
    std::string name;
    std::string backend = "sqlite";
    std::string host = "127.0.0.1";
    std::int32_t port = 0;
    std::string database = "ostrel_history";
    std::string username;
    std::string password;
    std::string dbPath = "ostrel_history.db";  // default: name + "_history.db"
    std::string tls = "prefer";
    std::string tlsCaPath;
};

struct HistorianSettings {
    std::vector<HistorianConnectionSettings> connections;
    std::int32_t flushIntervalMs = 1000;
    std::int32_t retentionDays = 0;
    bool legacy = false;  // the single-connection keys were read
};

struct GatewaySettings {
    std::uint16_t port = 7070;
    std::uint16_t httpsPort = 0;
    std::string tlsCertPath;
    std::string tlsKeyPath;
    bool tlsDisable = false;
    bool httpDisable = false;
    std::string bindAddress = "0.0.0.0";
    bool devMode = false;
    std::string devOrigin = "http://localhost:5173";
    nlohmann::json allowedOrigins = nlohmann::json::array();
    nlohmann::json originCheck = nullptr;
    std::string webDistPath = "web/dist";
    double maxTagWritesPerSec = 0;
    std::int32_t maxSubscriptionsPerClient = 5000;
    std::int32_t tokenLifetimeMinutes = 30;
    std::int32_t refreshChainLifetimeHours = 12;
    // The HTTPS listener: a connection with no traffic either way for
    // `httpsIdleTimeoutSeconds` is closed; `httpsMaxConnections` may be open
    // at once, `httpsMaxConnectionsPerAddress` of them from one client address.
    std::int32_t httpsIdleTimeoutSeconds = 120;
    std::int32_t httpsMaxConnections = 4096;
    std::int32_t httpsMaxConnectionsPerAddress = 256;
};

// Bounds of the HTTPS listener's settings.
inline constexpr std::int32_t kMaxHttpsIdleTimeoutSeconds = 86400;
inline constexpr std::int32_t kMaxHttpsConnections = 1'000'000;

struct ScriptingSettings {
    bool sandbox = true;
    bool allowRawNonQuery = false;
    bool legacyImports = false;
};

struct SmsSettings {
    std::string accountSid;
    std::string authToken;
    std::string fromNumber;
};

struct SmtpSettings {
    std::string host;
    std::int32_t port = 587;
    std::string username;
    std::string password;
    std::string fromAddress;
    bool useTls = true;
};

struct SsoRoleMapping {
    std::string group;
    std::string role;
};

struct SsoSettings {
    bool enabled = false;
    std::string displayName = "SSO";
    std::string issuer;
    std::string clientId;
    std::string clientSecret;
    std::string publicBaseUrl;
    std::vector<std::string> scopes{"openid", "profile", "email"};
    std::string usernameClaim = "preferred_username";
    std::string groupsClaim = "groups";
    std::vector<SsoRoleMapping> roleMappings;
    std::string defaultRole;
    std::string loginPresentation = "local";
    std::string idpCaCertPath;
};

struct LegacyUserEntry {
    std::string username;
    std::string passwordHash;
    std::string role = "Viewer";
};

// Longest accepted lifetimes: a year.
inline constexpr std::int32_t kMaxTokenLifetimeMinutes = 525600;
inline constexpr std::int32_t kMaxRefreshChainLifetimeHours = 8760;

// The gateway settings of a project document already in memory.
GatewaySettings gatewaySettingsOf(const nlohmann::json& document);

class ProjectConfig {
public:
    enum class Status { Ok = 0, Missing = 1, Unparseable = 2 };

    ProjectConfig() = default;
    ProjectConfig(ProjectConfig&&) = default;
    ProjectConfig& operator=(ProjectConfig&&) = default;

    // Never raises: Missing when nothing is at the path (or its status cannot
    // be read), Unparseable with the reader's message on any read failure.
    static ProjectConfig load(const std::filesystem::path& path);
    // A document already in memory (Ok), e.g. one section just saved.
    static ProjectConfig fromDocument(nlohmann::json root);

    void setSecretResolver(security::SecretResolver resolver) { resolver_ = std::move(resolver); }

    Status status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    const nlohmann::json& root() const { return root_; }
    const std::filesystem::path& path() const { return path_; }

    HistorianSettings historianSettings() const;
    GatewaySettings gatewaySettings() const;
    ScriptingSettings scriptingSettings() const;
    SmsSettings smsSettings() const;
    SmtpSettings smtpSettings() const;
    SsoSettings ssoSettings() const;
    std::vector<LegacyUserEntry> legacyUsers() const;

    // The credential text of obj[key]; logs a warning and remembers `label`
    // when a secret reference cannot be resolved.
    std::string resolveCredentialField(const nlohmann::json& obj, std::string_view key, std::string_view label) const;
    // Re-reads the credential sections so the list holds every unresolved one.
    void checkCredentialReferences() const;
    std::vector<std::string> unresolvedSecretReferences() const;

private:
    Status status_ = Status::Missing;
    std::string errorText_;
    nlohmann::json root_ = nlohmann::json::object();
    std::filesystem::path path_;
    security::SecretResolver resolver_;
    // Grows as readers run; readers of one object are not called concurrently.
    mutable std::vector<std::string> unresolved_;
};

}  // namespace ostrel::config
