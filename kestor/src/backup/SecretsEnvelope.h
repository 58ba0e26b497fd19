#pragma once
// The passphrase-sealed form of a backup's credentials: PBKDF2-HMAC-SHA256
// turns the passphrase into an AES-256-GCM key; a fixed label carrying the
// iteration count is the authenticated data, so an envelope whose count or
// algorithm names were altered does not open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::backup {

enum class BackupSecretsStatus : std::int32_t {
    Ok = 0,
    PassphraseRequired = 1,
    PassphraseTooShort = 2,
    PassphraseTooLong = 3,
    PassphraseWrong = 4,
    SecretsMalformed = 5,
    SecretsError = 6,
};

inline constexpr std::int32_t kSealIterations = 600000;
inline constexpr std::int64_t kMinOpenIterations = 100000;
inline constexpr std::int64_t kMaxOpenIterations = 2000000;
inline constexpr std::size_t kMinPassphraseBytes = 8;
inline constexpr std::size_t kMaxPassphraseBytes = 1024;

// The authenticated data for an iteration count; never stored.
std::string backupSecretsLabel(std::int64_t iterations);

// On Ok `out` becomes the nine-member envelope; otherwise it is left alone.
// Ok or SecretsError.
BackupSecretsStatus sealBackupSecrets(std::string_view passphrase, std::string_view plaintext, nlohmann::json& out);
// On Ok `out` holds the plaintext; otherwise it is left alone. Ok,
// PassphraseWrong, SecretsMalformed or SecretsError.
BackupSecretsStatus openSecretsEnvelope(std::string_view passphrase, const nlohmann::json& envelope, std::string& out);

// RFC 4648 standard alphabet with "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// The member's text; empty when absent, not text, or `value` is no object.
std::string textMember(const nlohmann::json& value, std::string_view name);

// Overwrites the text's bytes with zeros (its length stays).
void wipeText(std::string& text);

}  // namespace ostrel::backup
