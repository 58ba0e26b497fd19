/*
 * Walks the reports of one project and returns the first reason it may not be saved, or an empty
 * text. Each report is parsed by the same parser the scheduler uses, then its name, its cron texts
 * and its file-transfer sign-in are checked in that order. Nothing is changed and no state is kept
 * between calls.
 */
#include "reporting/ReportSaveRules.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "reporting/CronExpression.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportFtpCredentials.h"

namespace ostrel::reporting {

namespace {

bool holdsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, a signed char would turn a UTF-8 byte such as 0xC3 negative, below
        // 0x20, and refuse accented names.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

}  // namespace

std::string checkReportsForSave(const nlohmann::json& project, const security::SecretResolver& secrets) {
    if (!project.is_object()) return {};
    const auto reporting = project.find("reporting");
    if (reporting == project.end() || !reporting->is_object()) return {};
    const auto reports = reporting->find("reports");
    if (reports == reporting->end() || !reports->is_array()) return {};
    for (const auto& entry : *reports) {
        ReportData definition;
        try {
            definition = parseReportDefinition(entry);
        } catch (const std::exception&) {
            continue;  // not an object: the scheduler and the render say so
        }
        if (holdsControlCharacter(definition.name))
            return "Report name must not contain control characters";
        const std::string label = "Report '" + definition.name + "'";
        for (std::size_t i = 0; i < definition.schedules.size(); ++i) {
            const auto& cron = definition.schedules[i].cronExpression;
            // An empty cron text is allowed; the scheduler passes over such a schedule.
            if (cron.empty()) continue;
            try {
                CronExpression::parse(cron);
            } catch (const CronParseError& e) {
                // The schedule number counts from 0, as in the scheduler's log lines.
                return label + " schedule " + std::to_string(i) + " has invalid cron '" + cron + "': " + e.what();
            }
        }
        // A sign-in stored for one server is not paired with another; one stored before sign-ins
        // carried their server does not hold the save up (its delivery says what is missing).
        const auto& d = definition.distribution;
        if (!d.ftpUrl.empty() && !d.ftpCredentialRef.empty())
            if (const auto binding = reportFtpBinding(secrets, d.ftpCredentialRef)) {
                // A URL from which no server can be read is refused too, since it cannot be shown
                // to match the stored one.
                const auto server = ftpServerOf(d.ftpUrl);
                if (!server || *server != binding->server)
                    return label + ": the sign-in '" + d.ftpCredentialRef + "' belongs to " + binding->server +
                           ", not to " + (server ? *server : std::string("this URL"));
            }
    }
    return {};
}

}  // namespace ostrel::reporting
