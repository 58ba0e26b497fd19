#pragma once
// Delivers a scheduled report's output: a file below the report-output folder,
// an e-mail to the listed recipients and an upload by FTP, FTPS (implicit TLS)
// or SFTP, within the gateway-wide delivery limits. Every refusal and every
// transfer result is audited.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "security/ISecretStore.h"

namespace ostrel::api {
class MailSender;
}
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::reporting {

struct ReportData;

struct ReportDeliveryLimits {
    std::int32_t maxRecipientsPerReport = 0;  // 0 or less: no limit
    std::int32_t maxDeliveriesPerHour = 0;
};

struct DeliveryContext {
    std::filesystem::path reportOutputDir;
    security::SecretResolver secretResolver;
    // SFTP servers are trusted only with a host key listed here (ssh-keyscan format).
    std::filesystem::path knownHostsFile;
    // Extra trust anchors (PEM) for FTPS servers; empty: the system's.
    std::string ftpsCaFile;
    // Ends a transfer early when the gateway stops.
    std::stop_token stop;
};

template <typename T>
struct Refusable {
    std::optional<T> value;
    std::string reason;  // set when value is empty
};

class ReportDistributor {
public:
    // True when every channel that was attempted succeeded, or none was configured.
    static bool deliver(const ReportData& definition, std::string_view bytes, const std::string& ext,
                        api::MailSender* mailSender, security::AuditLogger* auditLogger, const DeliveryContext& context);
    static void setLimits(const ReportDeliveryLimits& limits);
    static ReportDeliveryLimits limits();

    static bool uploadFtp(const ReportData& definition, std::string_view bytes, const std::string& ext,
                          security::AuditLogger* auditLogger, const DeliveryContext& context);
    static Refusable<std::filesystem::path> resolveDeliveryPath(const std::filesystem::path& reportOutputDir,
                                                                const std::string& filePath);
    // Empty when the URL is acceptable, else the reason.
    static std::string checkFtpUrl(std::string_view url);
    static Refusable<std::string> resolveFtpCredential(const std::string& ref,
                                                       const security::SecretResolver& secretResolver);

    // The sliding-hour window (monotonic nanoseconds); the next two are for tests.
    static bool takeDeliverySlot(std::int64_t nowNs, std::int32_t maxDeliveriesPerHour);
    static void resetDeliveryWindow();
};

}  // namespace ostrel::reporting
