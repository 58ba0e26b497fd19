#pragma once

#include <optional>
#include <string>

namespace ostrel::tls {

// The gateway's own TLS certificate and key (PEM, key owner-only).

// The gateway's own pair: kept only when the key belongs to the certificate
// and the certificate has not expired; otherwise the old files are moved
// aside (".replaced-<UTC time>") and a new self-signed pair is made. False
// when a path is empty or the pair could not be made.
bool ensureSelfSignedCertificate(const std::string& certPath, const std::string& keyPath);

// A pair the operator configured is never written: why it cannot be served
// (unreadable, key of another certificate, expired), or nothing when it can.
std::optional<std::string> configuredCertificateProblem(const std::string& certPath, const std::string& keyPath);
bool generateSelfSignedCertificate(const std::string& certPath, const std::string& keyPath);

// "DNS:localhost,IP:127.0.0.1,IP:::1" plus this computer's DNS name when it is
// a plain host name.
std::string buildSubjectAltNames();
std::string subjectAltNamesFor(const std::string& hostName);

// SHA-256 of the first certificate in the file, as "AB:CD:...".
std::optional<std::string> certificateFingerprint(const std::string& certPath);

}  // namespace ostrel::tls
