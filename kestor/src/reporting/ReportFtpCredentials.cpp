/*
 * Keeps transfer sign-ins as two secrets apiece, the "user:password" text and a JSON record of the
 * one server it belongs to, and decides whether a URL may receive a given sign-in. Servers are
 * compared as plain text, so a binding must hold the normal form that ftpServerOf produces. The
 * check functions return an empty string for a pass and a reason otherwise. Storing runs none of
 * these checks itself, so they belong before it.
 */
#include "reporting/ReportFtpCredentials.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "outbound/SecretPlaceholder.h"
#include "platform/AsciiText.h"
#include "security/ISecretStore.h"

namespace ostrel::reporting {

namespace {

// Counts user and password together, without the ':' that joins them.
constexpr std::size_t kMaxSignInBytes = 16384;

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would be -61 and wrongly count as
        // below 0x20.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace

std::string reportFtpSecretName(std::string_view name) { return std::string(kReportFtpSecretPrefix) + std::string(name); }

std::optional<std::string> ftpServerOf(std::string_view url) {
    const std::string lower = platform::lowerAscii(std::string(url.substr(0, 7)));
    std::string scheme;
    int port = 0;
    if (lower.starts_with("ftp://")) scheme = "ftp", port = 21;
    else if (lower.starts_with("ftps://")) scheme = "ftps", port = 990;
    else if (lower.starts_with("sftp://")) scheme = "sftp", port = 22;
    else return std::nullopt;
    std::string_view authority = url.substr(scheme.size() + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Splits at the last '@', so one inside the user part does not end up in the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view portText;
    // An IPv6 address has colons of its own, so the port is looked for after the ']'. "[::1]:2121"
    // gives host "[::1]" and port 2121; anything but ':' after the bracket is refused.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) portText = rest.substr(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    if (host.empty() || hasControlCharacter(host) || host.find(' ') != std::string_view::npos) return std::nullopt;
    if (!portText.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // The end test refuses trailing text such as "21x", the error code catches numbers too
        // large for int, and the range test catches 0 and negative values.
        if (ec != std::errc() || end != portText.data() + portText.size() || value < 1 || value > 65535)
            return std::nullopt;
        port = value;
    }
    return scheme + "://" + platform::lowerAscii(std::string(host)) + ":" + std::to_string(port);
}

std::string checkReportFtpBinding(const ReportFtpBinding& binding, std::string_view password) {
    if (binding.server.starts_with("ftp://") && !password.empty() && !binding.allowPlainFtp)
        return "a password for a plain ftp:// server travels in clear: use ftps:// or sftp://, or set "
               "'allowPlainFtp' to true";
    return {};
}

std::string checkReportFtpCredentialName(std::string_view name) {
    if (api::isValidSecretName(name)) return {};
    return "a credential name is 1 to 64 letters, digits, '.', '_' or '-'";
}

std::string checkReportFtpSignIn(std::string_view user, std::string_view password) {
    if (user.empty()) return "'username' must not be empty";
    // The stored text is split at its first ':', so user "a:b" with password "c" would read back
    // as user "a" with password "b:c".
    if (user.find(':') != std::string_view::npos) return "'username' must not contain ':'";
    if (user.size() + password.size() > kMaxSignInBytes) return "'username' and 'password' are too long";
    if (hasControlCharacter(user) || hasControlCharacter(password))
        return "'username' and 'password' must not contain control characters";
    return {};
}

void storeReportFtpCredential(security::ISecretStore& store, std::string_view name, std::string_view user,
                              std::string_view password, const ReportFtpBinding& binding) {
    // Both in one change: a sign-in is never stored without the server it may
    // go to, nor an old sign-in left bound to a new server.
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back(std::string(kReportFtpServerPrefix) + std::string(name),
                         nlohmann::json{{"server", binding.server}, {"allowPlainFtp", binding.allowPlainFtp}}.dump());
    // The reference stays valid because nothing is added to entries after this line.
    std::string& value = entries.emplace_back(reportFtpSecretName(name), std::string()).second;
    // Reserving the full size keeps the appends from reallocating, which would leave part of the
    // sign-in in freed memory that wipe cannot reach.
    value.reserve(user.size() + 1 + password.size());
    value.append(user).append(":").append(password);
    const auto wipe = [&] { std::fill(value.begin(), value.end(), '\0'); };
    try {
        store.putAll(entries);
    } catch (...) {
        wipe();
        throw;
    }
    wipe();
}

std::optional<ReportFtpBinding> reportFtpBinding(const security::SecretResolver& secrets,
                                                 std::string_view credentialRef) {
    if (!secrets || !credentialRef.starts_with(kReportFtpSecretPrefix)) return std::nullopt;
    const auto text =
        secrets(std::string(kReportFtpServerPrefix) + std::string(credentialRef.substr(kReportFtpSecretPrefix.size())));
    if (!text) return std::nullopt;
    // With exceptions switched off, bad JSON yields a discarded value, which is not an object, so
    // the test below turns it into "no binding".
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("server") || !parsed["server"].is_string()) return std::nullopt;
    ReportFtpBinding binding;
    binding.server = parsed["server"].get<std::string>();
    const auto plain = parsed.find("allowPlainFtp");
    // A flag that is missing or not a boolean reads as false, the stricter choice.
    binding.allowPlainFtp = plain != parsed.end() && plain->is_boolean() && plain->get<bool>();
    return binding;
}

std::string checkReportFtpTarget(std::string_view url, std::string_view credentialRef,
                                 const security::SecretResolver& secrets) {
    if (!secrets) return {};
    const auto signIn = secrets(credentialRef);
    if (!signIn) return {};
    const std::string ref(credentialRef);
    const auto binding = reportFtpBinding(secrets, credentialRef);
    // A sign-in without a readable server record is refused rather than sent to whatever the URL
    // names.
    if (!binding) return "the sign-in '" + ref + "' is bound to no server: store it again with its 'url'";
    const auto server = ftpServerOf(url);
    if (!server || *server != binding->server)
        return "the sign-in '" + ref + "' belongs to " + binding->server + ", not to " +
               (server ? *server : std::string("this URL"));
    const auto colon = signIn->find(':');
    // Applies the plain-FTP rule again at delivery time to the stored password. Text without a ':'
    // counts as having no password.
    return checkReportFtpBinding(*binding, colon == std::string::npos ? std::string_view() : std::string_view(*signIn).substr(colon + 1));
}

bool removeReportFtpCredential(security::ISecretStore& store, std::string_view name) {
    const std::string full = reportFtpSecretName(name);
    if (!store.get(full)) return false;
    // The sign-in goes first, so an error between the two removals leaves a server record without
    // a sign-in, not a sign-in without its server.
    store.remove(full);
    const std::string server = std::string(kReportFtpServerPrefix) + std::string(name);
    if (store.get(server)) store.remove(server);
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
