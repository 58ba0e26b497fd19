#pragma once

#include <string>

namespace ostrel::security {

// The HMAC key of the signature chain: OSTREL_ESIGNATURE_HMAC_KEY when set
// and not empty, else the trimmed key file, else a new random key written
// owner-only to the key file. Throws std::runtime_error with one sentence.
std::string loadESignatureHmacKey(const std::string& keyFilePath);

}  // namespace ostrel::security
