// The credentials section of a posted backup, as a restore reads it: its three forms, the
// sealed envelope's members before the key is derived (names, iteration count, base64
// fields), and after it what the passphrase opened (the plaintext's references, accounts
// and plain credentials put back into the document).
//
// The key derivation is one HMAC here instead of 100,000 rounds or more: the reader's logic
// is the same, and the rounds would leave the fuzzer a few inputs a second.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backup/BackupSecrets.h"
#include "FuzzSupport.h"
#include "platform/BoundedJson.h"

using namespace ostrel::backup;
using nlohmann::json;
using ostrel::fuzz::require;

extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passLength, const unsigned char* salt, int saltLength,
                                 int iterations, const EVP_MD* digest, int keyLength, unsigned char* out) {
    std::string message(reinterpret_cast<const char*>(salt), static_cast<std::size_t>(saltLength));
    message += std::to_string(iterations);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(digest, pass, passLength, reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
              &macLength) ||
        keyLength < 0 || static_cast<unsigned int>(keyLength) > macLength)
        return 0;
    std::copy(mac, mac + keyLength, out);
    return 1;
}

namespace {

constexpr std::string_view kPassphrase = "correct horse battery";

// A restore's document: the backup's JSON with its section taken out.
json takeSection(json& document) {
    json section;
    if (document.is_object())
        if (auto it = document.find("secretsEnvelope"); it != document.end()) {
            section = std::move(*it);
            document.erase("secretsEnvelope");
        }
    return section;
}

void open(json document, const json& section, std::string_view passphrase) {
    const json before = document;
    const auto opened = openBackupSecrets(document, section, passphrase);
    if (opened.status != BackupSecretsStatus::Ok) {
        require(opened.secrets.values.empty() && opened.accounts.values.empty(), "a refused section returned secrets");
        require(document == before, "a refused section changed the document");
        backupSecretsErrorBody(opened.status).dump();
    }
}

}  // namespace

// Input: a byte that picks the form (bit 0: the rest is a backup document with its section;
// else a document, a NUL byte and a plaintext that is sealed with the passphrase first) and
// the passphrase given (bits 1-2: the right one, a wrong one, none, one too long).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 64 * 1024) return -1;
    static const std::string tooLong(kMaxPassphraseBytes + 1, 'p');
    const std::string_view passphrases[] = {kPassphrase, "wrong horse battery", "", tooLong};
    const std::string_view passphrase = passphrases[(data[0] >> 1) & 3];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    if (data[0] & 1) {
        json document = ostrel::platform::parseBoundedJson(input, ostrel::platform::kMaxStoredJsonDepth + 2);
        if (document.is_discarded()) return 0;
        const json section = takeSection(document);
        open(std::move(document), section, passphrase);
        return 0;
    }
    const auto nul = input.find('\0');
    json document = ostrel::platform::parseBoundedJson(input.substr(0, nul), ostrel::platform::kMaxStoredJsonDepth);
    if (document.is_discarded()) document = json::object();
    const std::string_view plaintext = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    json section;
    require(sealBackupSecrets(kPassphrase, plaintext, section) == BackupSecretsStatus::Ok, "sealing failed");
    std::string back;
    require(openSecretsEnvelope(kPassphrase, section, back) == BackupSecretsStatus::Ok && back == plaintext,
            "a sealed plaintext does not open");
    open(std::move(document), section, passphrase);
    return 0;
}
