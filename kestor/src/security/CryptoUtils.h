#pragma once
// Random bytes and SHA-256 digests as lower-case hex text.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::security::CryptoUtils {

// n bytes from OpenSSL's generator as 2n hex characters. Throws
// std::runtime_error when the generator fails.
std::string randomBytes(std::size_t n);

std::string sha256Hex(std::string_view bytes);

// SHA-256 of a file's contents, read in 1 MiB chunks. Empty text when the
// file cannot be read or `stop` (may be null) is set before a chunk.
std::string sha256FileHex(const std::filesystem::path& path, const std::atomic<bool>* stop = nullptr);

std::string toHex(const unsigned char* data, std::size_t length);

}  // namespace ostrel::security::CryptoUtils
