#pragma once
// The gateway's one SMTP client: one multipart MIME message per call over
// libcurl, settings replaceable at run time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::api {

struct SmtpSettings {
    std::string host;
    std::int32_t port = 587;
    std::string username;
    std::string password;
    std::string fromAddress;
    bool useTls = true;
    std::int32_t timeoutMs = 0;
    // Extra trust anchors (a PEM file) for the server certificate; empty: the system's.
    std::string caFile;
};

struct MailAttachment {
    std::vector<std::uint8_t> bytes;
    std::string fileName;
    std::string contentType;
};

class MailSendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the sender will talk to the server: the URL and whether TLS is required.
struct SmtpTransport {
    std::string url;
    bool implicitTls = false;
    bool requireTls = false;
    std::int64_t timeoutMs = 60000;
    std::int64_t connectTimeoutMs = 15000;
};
SmtpTransport smtpTransportFor(const SmtpSettings& settings);

std::optional<std::string> validateEmailAddress(std::string_view address);
std::string encodeMailSubject(std::string_view subject);
// The attachment part's Content-Disposition header line: an ASCII filename (other bytes as "_")
// and the name itself as RFC 2231 UTF-8 percent-encoding, so no byte of the name reaches the
// header as it stands.
std::string attachmentDisposition(std::string_view fileName);

class MailSender {
public:
    explicit MailSender(SmtpSettings settings) : settings_(std::move(settings)) {}
    MailSender(const MailSender&) = delete;
    MailSender& operator=(const MailSender&) = delete;

    void reconfigure(SmtpSettings settings);
    bool isConfigured() const;

    // `abort` (may be null), once set, cuts the transfer short: the message then fails.
    void sendText(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                  const std::atomic<bool>* abort = nullptr);
    void sendHtml(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                  bool html);
    void sendWithAttachments(const std::vector<std::string>& recipients, const std::string& reportName,
                             const std::vector<std::uint8_t>& bytes, const std::string& fileName,
                             const std::atomic<bool>* abort = nullptr);
    void send(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
              const std::optional<MailAttachment>& attachment, const std::string& contentType,
              const std::atomic<bool>* abort = nullptr);

private:
    mutable std::mutex mutex_;
    SmtpSettings settings_;
};

}  // namespace ostrel::api
