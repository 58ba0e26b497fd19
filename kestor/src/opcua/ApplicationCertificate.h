#pragma once
// The application instance certificate of the gateway's OPC UA client and server, and the
// small readers that take certificates apart. Byte strings are held in std::string.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::opcua {

struct GeneratedCertificate {
    std::string certificateDer;
    std::string privateKeyPem;  // unencrypted PKCS #8
};

// Where the lines of preparing a pair go instead of the log: a failure (an error: a pair
// refused, not generated or not written) or the reuse of a pair (information). `cause` is the
// line but for what differs between two tries that fail alike (a temporary file's name).
using CertificateLines = std::function<void(bool failure, const std::string& line, const std::string& cause)>;

// Keeps a usable pair at the two paths or writes a new self-signed one. A pair that is present
// but does not parse or does not match is refused (false) and left untouched. Calls are
// serialised process-wide, so two callers never write two halves of different pairs.
bool ensureApplicationCertificate(const std::string& certPath, const std::string& keyPath,
                                  const std::string& applicationUri, const std::string& commonName,
                                  const CertificateLines& lines = {});

std::optional<GeneratedCertificate> generateApplicationCertificate(const std::string& applicationUri,
                                                                   const std::string& commonName,
                                                                   const CertificateLines& lines = {});

// The whole file, or nothing for an empty path or a file that cannot be opened.
std::optional<std::string> tryReadFileBytes(const std::string& path);
// 64 lower-case hex digits of SHA-256 over the bytes; nothing for empty input.
std::optional<std::string> derFingerprintSha256(std::string_view der);
// OpenSSL's one-line subject ("/O=.../CN=..."), at most 511 characters.
std::optional<std::string> certificateSubject(std::string_view der);
// The first URI of the subjectAltName.
std::optional<std::string> certificateApplicationUri(std::string_view der);

}  // namespace ostrel::opcua
