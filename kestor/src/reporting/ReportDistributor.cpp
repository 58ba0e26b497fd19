/*
 * Takes one rendered report through up to three channels, in the order file, e-mail, upload. A
 * delivery first copies the limits, then claims one slot in an hourly window, and a channel that
 * fails clears the result without holding back the next one. Targets are checked before bytes
 * move: the file path against the output folder, the upload URL against the stored sign-in and its
 * bound server. The limits and the window are process-wide statics with a mutex apiece, so
 * deliveries on several threads share them. Failures end up in a log line and a false result
 * rather than a special error type.
 */
#include "reporting/ReportDistributor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <vector>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "config/PathRules.h"
#include "notify/MailSender.h"
#include "outbound/OutboundTransfer.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/LogText.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportFtpCredentials.h"
#include "reporting/ReportNaming.h"
#include "security/AuditLogger.h"

namespace ostrel::reporting {

namespace fs = std::filesystem;

namespace {

// 3600 seconds times 10^9 nanoseconds, the unit steadyNowNs returns.
constexpr std::int64_t kHourNs = 3'600'000'000'000LL;
// Must stay equal to kReportFtpSecretPrefix: resolveFtpCredential tests this one, while
// checkReportFtpTarget strips the other to find the server record of the same sign-in.
constexpr const char* kReportFtpPrefix = "report-ftp:";

// Guards g_limits and is held just long enough to copy the struct in or out.
std::mutex g_limitsMutex;
// Starts with both fields at 0, so nothing is limited until setLimits has run.
ReportDeliveryLimits g_limits;

// Start times of the deliveries that were granted. New ones go in at the back and expired ones
// leave at the front, which relies on callers passing rising clock values.
struct DeliveryRateWindow {
    std::mutex mutex;
    std::deque<std::int64_t> starts;
};
// The function-local static is built on first use, which C++ makes thread-safe, and gives the
// whole process one window.
DeliveryRateWindow& deliveryWindow() {
    static DeliveryRateWindow window;
    return window;
}

// The steady clock does not jump when the wall clock is set, so a time change can neither free nor
// block slots. Its epoch is arbitrary: the values mean nothing outside this process run.
std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A null logger makes this a no-op, so callers pass theirs on without testing it.
void auditDelivery(security::AuditLogger* audit, const std::string& action, const std::string& reportName,
                   const std::string& result, const std::string& detail) {
    if (!audit) return;
    // A failed audit write must not cost the run its record.
    try {
        audit->log("scheduler", "System", action, reportName, result, detail);
    } catch (const std::exception& e) {
        spdlog::error("[ReportDistributor] Audit of '{}' failed: {}", platform::sanitizedForLog(reportName),
                      platform::sanitizedForLog(e.what(), 300));
    }
}

std::string logName(const std::string& text) { return platform::sanitizedForLog(text); }

// The URL without a user part, for log lines.
std::string urlForLog(const std::string& url) {
    std::string shown = url;
    const auto scheme = shown.find("://");
    if (scheme != std::string::npos) {
        const auto hostStart = scheme + 3;
        const auto pathStart = shown.find('/', hostStart);
        const auto at = shown.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
        if (at != std::string::npos && at >= hostStart) shown.replace(hostStart, at + 1 - hostStart, "***@");
    }
    return platform::sanitizedForLog(shown, 300);
}

// Read position over borrowed bytes. The view must outlive curl_easy_perform, and offset stays at
// or below bytes.size().
struct UploadSource {
    std::string_view bytes;
    std::size_t offset = 0;
};

// Fills curl's buffer with the next piece and moves the offset on. With 20000 bytes and a
// 16384-byte buffer the calls give 16384, then 3616, then 0, which curl reads as the end of the
// data.
std::size_t readUploadBytes(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* source = static_cast<UploadSource*>(user);
    // The subtraction cannot wrap, because offset grows by n and n is capped at what is left.
    const std::size_t n = std::min(size * count, source->bytes.size() - source->offset);
    std::copy_n(source->bytes.data() + source->offset, n, buffer);
    source->offset += n;
    return n;
}

// A non-zero return makes curl abort the transfer. This is how a gateway stop reaches an upload
// that is already running.
int transferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::stop_token*>(user);
    return stop->stop_requested() ? 1 : 0;
}

// Only a host key listed in the known-hosts file is trusted.
int knownHostKeyOnly(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void*) {
    // A changed key and an unknown host are both turned down. CURLKHSTAT_REJECT also leaves the
    // known-hosts file as it is, so a first contact does not add a key.
    return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

}  // namespace

// A delivery that is already running keeps the copy it took; the new limits count from the next
// one.
void ReportDistributor::setLimits(const ReportDeliveryLimits& limits) {
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

// Returns a copy made under the lock, so both fields come from the same setLimits call.
ReportDeliveryLimits ReportDistributor::limits() {
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

// With a limit of 2 and starts at minute 0 and 30, a call at minute 45 is refused; at minute 60
// the first start is exactly an hour old, drops out, and the call is granted. A limit of 0 or less
// returns before anything is recorded, so those deliveries do not count if a limit is set later.
bool ReportDistributor::takeDeliverySlot(std::int64_t nowNs, std::int32_t maxDeliveriesPerHour) {
    if (maxDeliveriesPerHour <= 0) return true;
    auto& window = deliveryWindow();
    std::lock_guard lock(window.mutex);
    while (!window.starts.empty() && window.starts.front() <= nowNs - kHourNs) window.starts.pop_front();
    // A refused attempt is not recorded, so repeated tries do not prolong the wait.
    if (window.starts.size() >= static_cast<std::size_t>(maxDeliveriesPerHour)) return false;
    window.starts.push_back(nowNs);
    return true;
}

void ReportDistributor::resetDeliveryWindow() {
    auto& window = deliveryWindow();
    std::lock_guard lock(window.mutex);
    window.starts.clear();
}

// Goes from cheap text checks to file system checks and creates nothing. On success the value has
// the links in its existing part resolved.
Refusable<fs::path> ReportDistributor::resolveDeliveryPath(const fs::path& reportOutputDir, const std::string& filePath) {
    Refusable<fs::path> out;
    if (reportOutputDir.empty()) {
        out.reason = "no report-output directory is configured";
        return out;
    }
    if (filePath.empty()) {
        out.reason = "the file path is empty";
        return out;
    }
    const fs::path given(filePath);
    // Compares whole path elements: "a..b.pdf" passes, while "x/../y.pdf" is refused even though
    // it would stay inside the folder.
    for (const auto& element : given)
        if (element == "..") {
            out.reason = "the file path contains '..'";
            return out;
        }
    std::error_code ec;
    // weakly_canonical accepts a tail that does not exist yet, so the output directory need not
    // have been created.
    const fs::path root = fs::weakly_canonical(reportOutputDir, ec);
    if (ec) {
        out.reason = "the report-output directory cannot be resolved";
        return out;
    }
    // An absolute path is accepted as given and has to pass the same containment check below.
    const fs::path candidate = given.is_absolute() ? given : root / given;
    // symlink_status looks at the last element itself without following it. This has to happen
    // before weakly_canonical, which would replace the link with its target. A file that does not
    // exist yet is no link and passes.
    if (fs::is_symlink(fs::symlink_status(candidate, ec))) {
        out.reason = "the file path is a symbolic link";
        return out;
    }
    if (!config::isSafeRelativePath(root, candidate)) {
        out.reason = "the file path is outside the report-output directory";
        return out;
    }
    const fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec) {
        out.reason = "the file path is outside the report-output directory";
        return out;
    }
    out.value = resolved;
    return out;
}

// Lowers at most 7 characters, the length of the longest scheme, and substr clamps shorter input,
// so an empty URL simply fails the scheme test.
std::string ReportDistributor::checkFtpUrl(std::string_view url) {
    const std::string lower = platform::lowerAscii(std::string(url.substr(0, 7)));
    std::size_t schemeLength = 0;
    if (lower.starts_with("ftp://")) schemeLength = 6;
    else if (lower.starts_with("ftps://")) schemeLength = 7;
    else if (lower.starts_with("sftp://")) schemeLength = 7;
    else return "only ftp://, ftps:// and sftp:// URLs are allowed";
    if (url.size() <= schemeLength || url[schemeLength] == '/') return "the URL has no host";
    return {};
}

// The prefix test runs before the lookup, so a reference to some other kind of secret is refused
// without being read. The reasons quote the reference but not the secret's value.
Refusable<std::string> ReportDistributor::resolveFtpCredential(const std::string& ref,
                                                               const security::SecretResolver& secretResolver) {
    Refusable<std::string> out;
    if (!ref.starts_with(kReportFtpPrefix) || ref.size() == std::string_view(kReportFtpPrefix).size()) {
        out.reason = std::string("ftpCredentialRef must name a secret that starts with '") + kReportFtpPrefix +
                     "' (got '" + ref + "')";
        return out;
    }
    if (!secretResolver) {
        out.reason = "no secret store is wired";
        return out;
    }
    const auto value = secretResolver(ref);
    if (!value || value->empty()) {
        out.reason = "'" + ref + "' is not a secret in the gateway secret store";
        return out;
    }
    // The user part must not be empty, but the password may be: "bob:" passes and ":pw" does not.
    if (value->find(':') == std::string::npos || value->front() == ':') {
        out.reason = "the secret '" + ref + "' must hold 'user:password'";
        return out;
    }
    out.value = *value;
    return out;
}

// Runs all checks before a curl handle exists, then uploads in one blocking call. The caller gets
// false for a refusal as well as for a failed transfer.
bool ReportDistributor::uploadFtp(const ReportData& definition, std::string_view bytes, const std::string& ext,
                                  security::AuditLogger* auditLogger, const DeliveryContext& context) {
    const ReportDistribution& d = definition.distribution;
    auto refuse = [&](const std::string& reason) {
        spdlog::error("[ReportDistributor] Refused FTP delivery for '{}': {}", logName(definition.name),
                      platform::sanitizedForLog(reason, 300));
        auditDelivery(auditLogger, "REPORT_FTP", definition.name, "failure", "refused: " + reason);
        return false;
    };
    if (auto reason = checkFtpUrl(d.ftpUrl); !reason.empty()) return refuse(reason);
    // Has to come before checkReportFtpTarget, which passes a sign-in that is not stored and
    // leaves that refusal to this step.
    auto credential = resolveFtpCredential(d.ftpCredentialRef, context.secretResolver);
    if (!credential.value) return refuse(credential.reason);
    // The sign-in goes only to the server it was stored for.
    if (auto reason = checkReportFtpTarget(d.ftpUrl, d.ftpCredentialRef, context.secretResolver); !reason.empty())
        return refuse(reason);
    if (platform::lowerAscii(d.ftpUrl.substr(0, 7)) == "sftp://") {
        // Whoever can write the host keys can stand in for the server.
        std::error_code ec;
        // fs::status follows a link, so the permissions judged are those of the real file. Mode
        // 0644 passes; 0664 has the group-write bit and is refused.
        const auto perms = fs::status(context.knownHostsFile, ec).permissions();
        if (!ec && (perms & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none)
            return refuse("the known-hosts file is writable by other users");
    }

    api::initCurlOnce();
    CURL* h = curl_easy_init();
    if (h == nullptr) {
        spdlog::error("[ReportDistributor] curl init failed");
        return false;
    }
    // The remote file is named after the report: one path segment, whatever the name holds.
    char* escaped = curl_easy_escape(h, fileNameSafe(definition.name).c_str(), 0);
    // A null result from the escape call falls back to a fixed name. The text is copied before
    // curl_free releases it.
    const std::string remoteName = escaped ? std::string(escaped) : std::string("report");
    curl_free(escaped);
    const std::string target = d.ftpUrl + (d.ftpUrl.ends_with('/') ? "" : "/") + remoteName + "." + ext;

    // curl keeps plain pointers to source and stop, so both must stay in scope until
    // curl_easy_perform returns.
    UploadSource source{bytes, 0};
    std::stop_token stop = context.stop;
    const std::string knownHosts = context.knownHostsFile.string();
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "ftp,ftps,sftp");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Uses the control connection's address for the data connection and ignores the one in the
    // server's PASV reply, so a reply cannot send the report to another host.
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h, CURLOPT_USERPWD, credential.value->c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &readUploadBytes);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    // The option is read as a variadic argument, so the value must have exactly the type
    // curl_off_t.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
    // Keeps curl from using signals for its time-outs, which do not mix with a multi-threaded
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Five minutes for the whole transfer, of which connecting may take 15 seconds.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 300000L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // curl calls the progress function only while NOPROGRESS is 0; without this line a stop would
    // go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &transferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    if (!context.ftpsCaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, context.ftpsCaFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
    curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, &knownHostKeyOnly);
    // Limits SSH sign-in to the stored password, given directly or through keyboard-interactive,
    // so key files and agents are not tried.
    curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    const CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);

    if (code != CURLE_OK) {
        // After a stop curl would merely report that a callback aborted the transfer, so the cause
        // is named here instead.
        spdlog::error("[ReportDistributor] FTP upload to '{}' failed: {}", urlForLog(target),
                      stop.stop_requested() ? std::string("the gateway is stopping") : api::curlResultText(code));
        auditDelivery(auditLogger, "REPORT_FTP", definition.name, "failure", "");
        return false;
    }
    spdlog::info("[ReportDistributor] Uploaded '{}' to '{}'", logName(definition.name), urlForLog(target));
    auditDelivery(auditLogger, "REPORT_FTP", definition.name, "success", "");
    return true;
}

// One call uses at most one slot, however many channels the report has. The result starts as true
// and is only ever cleared, so a report without channels counts as delivered.
bool ReportDistributor::deliver(const ReportData& definition, std::string_view bytes, const std::string& ext,
                                api::MailSender* mailSender, security::AuditLogger* auditLogger,
                                const DeliveryContext& context) {
    const ReportDeliveryLimits current = limits();
    const ReportDistribution& d = definition.distribution;
    const std::size_t recipients = d.emailRecipients.size();
    // A recipient list over the limit does not count as a channel. With a limit of 10, a report
    // that has 11 recipients and nothing else spends no slot, yet still reaches the e-mail refusal
    // below and returns false.
    const bool recipientsAllowed = recipients > 0 && (current.maxRecipientsPerReport <= 0 ||
                                                      recipients <= static_cast<std::size_t>(current.maxRecipientsPerReport));
    const bool anyChannel = !d.filePath.empty() || !d.ftpUrl.empty() || recipientsAllowed;
    // The order of the operands matters: takeDeliverySlot records a start, so it must not run when
    // there is nothing to deliver. A refusal here ends the call before the first channel.
    if (anyChannel && !takeDeliverySlot(steadyNowNs(), current.maxDeliveriesPerHour)) {
        spdlog::error("[ReportDistributor] Refused delivery of '{}': the limit of {} deliveries per hour is spent.",
                      logName(definition.name), current.maxDeliveriesPerHour);
        auditDelivery(auditLogger, "REPORT_DELIVERY", definition.name, "failure",
                      "refused: deliveries per hour limit");
        return false;
    }
    bool ok = true;
    if (!d.filePath.empty()) {
        // Creating folders and writing can throw; catching it here lets the e-mail and the upload
        // still take place.
        try {
            auto resolved = resolveDeliveryPath(context.reportOutputDir, d.filePath);
            if (!resolved.value) {
                spdlog::error("[ReportDistributor] Refused file delivery for '{}' to '{}': {}", logName(definition.name),
                              logName(d.filePath), resolved.reason);
                auditDelivery(auditLogger, "REPORT_FILE", definition.name, "failure", "refused: " + resolved.reason);
                ok = false;
            } else {
                fs::create_directories(resolved.value->parent_path());
                // Whole-file replacement: a reader or a crash never sees half a report.
                platform::writeFileAtomic(*resolved.value, bytes, false);
                spdlog::info("[ReportDistributor] Wrote '{}' ({} bytes)", logName(resolved.value->string()),
                             bytes.size());
            }
        } catch (const std::exception& e) {
            spdlog::error("[ReportDistributor] File delivery failed: {}", platform::sanitizedForLog(e.what(), 500));
            ok = false;
        }
    }
    // Tests the raw count rather than recipientsAllowed, so that a list over the limit gets its
    // own refusal and audit entry.
    if (recipients > 0) {
        if (current.maxRecipientsPerReport > 0 && recipients > static_cast<std::size_t>(current.maxRecipientsPerReport)) {
            spdlog::error("[ReportDistributor] Refused email delivery of '{}': {} recipients is over the limit of {}.",
                          logName(definition.name), recipients, current.maxRecipientsPerReport);
            auditDelivery(auditLogger, "REPORT_EMAIL", definition.name, "failure",
                          "refused: recipients per report limit");
            ok = false;
        } else if (mailSender == nullptr) {
            spdlog::warn(
                "[ReportDistributor] Report '{}' has email recipients but no MailSender is configured \u2014 skipping "
                "email.",
                logName(definition.name));
            ok = false;
        } else {
            try {
                const std::vector<std::uint8_t> attachment(bytes.begin(), bytes.end());
                // A stop cuts the transfer short rather than waiting out a silent server's time-out.
                std::atomic<bool> stopping{false};
                // If the stop came earlier, the constructor runs the callback at once and the send
                // starts with the flag set. The flag is declared first so that it outlives the
                // callback, which is unregistered when the block ends.
                const std::stop_callback cut(context.stop, [&stopping] { stopping = true; });
                mailSender->sendWithAttachments(d.emailRecipients, definition.name, attachment,
                                                definition.name + "." + ext, &stopping);
                spdlog::info("[ReportDistributor] Emailed '{}' to {} recipient(s)", logName(definition.name),
                             recipients);
            } catch (const std::exception& e) {
                spdlog::error("[ReportDistributor] Email delivery failed for '{}': {}", logName(definition.name),
                              platform::sanitizedForLog(e.what(), 500));
                auditDelivery(auditLogger, "REPORT_EMAIL", definition.name, "failure", "");
                ok = false;
            }
        }
    }
    // uploadFtp does its own logging, so only the result is folded in. An empty URL is no failure.
    if (!d.ftpUrl.empty() && !uploadFtp(definition, bytes, ext, auditLogger, context)) ok = false;
    return ok;
}

}  // namespace ostrel::reporting
