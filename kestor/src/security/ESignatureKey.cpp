#include "security/ESignatureKey.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "security/CryptoUtils.h"

namespace ostrel::security {

namespace {

std::string trimmed(std::string text) {
    constexpr const char* kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::string checkedStrength(std::string key, const std::string& source) {
    if (key.size() >= kMinESignatureKeyBytes) return key;
    throw WeakKeyError("[ESignature] the e-signature HMAC key in " + source + " is " + std::to_string(key.size()) +
                       " bytes; at least " + std::to_string(kMinESignatureKeyBytes) +
                       " are required. Put at least that many random bytes there (`openssl rand -hex 32`).");
}

}  // namespace

std::string loadESignatureHmacKey(const std::string& keyFilePath) {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("OSTREL_ESIGNATURE_HMAC_KEY"); env && *env) {
        std::string key = checkedStrength(env, "OSTREL_ESIGNATURE_HMAC_KEY");
        spdlog::info("[ESignature] Using HMAC key from OSTREL_ESIGNATURE_HMAC_KEY environment variable.");
        return key;
    }
    const fs::path path(keyFilePath);
    if (fs::exists(path)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("[ESignature] cannot read HMAC key file: " + keyFilePath);
        std::ostringstream content;
        content << in.rdbuf();
        std::string key = trimmed(content.str());
        if (key.empty()) throw std::runtime_error("[ESignature] HMAC key file is empty: " + keyFilePath);
        key = checkedStrength(std::move(key), "'" + keyFilePath + "'");
        spdlog::info("[ESignature] loaded HMAC key from '{}'.", keyFilePath);
        return key;
    }
    std::string key;
    try {
        key = CryptoUtils::randomBytes(32);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("[ESignature] failed to generate HMAC key: ") + e.what());
    }
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    try {
        platform::writeFileAtomic(path, key, true);
    } catch (const std::exception& e) {
        throw std::runtime_error("[ESignature] cannot write HMAC key file: " + keyFilePath + ": " + e.what());
    }
    platform::restrictToOwner(path);
    spdlog::warn(
        "[ESignature] generated new e-signature audit HMAC key -> '{}'. This file secures the tamper-evident chain — "
        "protect it like a private key; anyone holding it can forge chain entries.",
        keyFilePath);
    return key;
}

}  // namespace ostrel::security
