#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ostrel::security {

// A shorter key could be guessed, and with it every chain entry forged.
inline constexpr std::size_t kMinESignatureKeyBytes = 32;

// A key that is there but too weak to use: the gateway does not start.
struct WeakKeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The HMAC key of the signature chain: OSTREL_ESIGNATURE_HMAC_KEY when set
// and not empty, else the trimmed key file, else a new random key written
// owner-only to the key file. Throws WeakKeyError for a key shorter than
// kMinESignatureKeyBytes, std::runtime_error with one sentence otherwise.
std::string loadESignatureHmacKey(const std::string& keyFilePath);

}  // namespace ostrel::security
