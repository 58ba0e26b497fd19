#include "reporting/ReportFtpCredentials.h"

#include <algorithm>

#include "outbound/SecretPlaceholder.h"
#include "security/ISecretStore.h"

namespace ostrel::reporting {

namespace {

constexpr std::size_t kMaxSignInBytes = 16384;

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace

std::string reportFtpSecretName(std::string_view name) { return std::string(kReportFtpSecretPrefix) + std::string(name); }

std::string checkReportFtpCredentialName(std::string_view name) {
    if (api::isValidSecretName(name)) return {};
    return "a credential name is 1 to 64 letters, digits, '.', '_' or '-'";
}

std::string checkReportFtpSignIn(std::string_view user, std::string_view password) {
    if (user.empty()) return "'username' must not be empty";
    if (user.find(':') != std::string_view::npos) return "'username' must not contain ':'";
    if (user.size() + password.size() > kMaxSignInBytes) return "'username' and 'password' are too long";
    if (hasControlCharacter(user) || hasControlCharacter(password))
        return "'username' and 'password' must not contain control characters";
    return {};
}

void storeReportFtpCredential(security::ISecretStore& store, std::string_view name, std::string_view user,
                              std::string_view password) {
    std::string value;
    value.reserve(user.size() + 1 + password.size());
    value.append(user).append(":").append(password);
    store.put(reportFtpSecretName(name), value);
    std::fill(value.begin(), value.end(), '\0');
}

bool removeReportFtpCredential(security::ISecretStore& store, std::string_view name) {
    const std::string full = reportFtpSecretName(name);
    if (!store.get(full)) return false;
    store.remove(full);
    return true;
}

std::vector<std::string> listReportFtpCredentials(const security::ISecretStore& store) {
    std::vector<std::string> out;
    for (const auto& name : store.listNames())
        if (name.starts_with(kReportFtpSecretPrefix) && name.size() > kReportFtpSecretPrefix.size())
            out.push_back(name.substr(kReportFtpSecretPrefix.size()));
    return out;
}

}  // namespace ostrel::reporting
