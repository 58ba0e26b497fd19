/*
 * Builds the text of the systemd unit from one ServiceUnitSettings value. renderServiceUnit writes
 * the sections line by line and takes its ExecStart value from serviceCommandLine, which quotes
 * and joins the list that serviceArguments puts together. The two account checks are plain string
 * tests and do not ask the system whether the account exists. Nothing here touches a file or keeps
 * state between calls.
 */
#include "app/ServiceUnit.h"

#include <algorithm>
#include <cctype>

namespace ostrel::app {

std::vector<std::string> serviceArguments(const ServiceUnitSettings& settings) {
    std::vector<std::string> args{settings.executable, "--service", "--data-dir", settings.dataDir};
    if (!settings.configPath.empty()) args.insert(args.end(), {"--config", settings.configPath});
    if (!settings.webDist.empty()) args.insert(args.end(), {"--web-dist", settings.webDist});
    if (!settings.logLevel.empty()) args.insert(args.end(), {"--log-level", settings.logLevel});
    return args;
}

std::string quoteUnitArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        // systemd expands "%" and "$" even inside double quotes, so both are doubled: 50%$ becomes
        // "50%%$$".
        switch (c) {
        case '\\': quoted += "\\\\"; break;
        case '"': quoted += "\\\""; break;
        case '%': quoted += "%%"; break;
        case '$': quoted += "$$"; break;
        default: quoted += c;
        }
    }
    return quoted + "\"";
}

std::string serviceCommandLine(const ServiceUnitSettings& settings) {
    std::string line;
    for (const auto& arg : serviceArguments(settings)) {
        if (!line.empty()) line += ' ';
        line += arg.starts_with("--") ? arg : quoteUnitArgument(arg);
    }
    return line;
}

std::string renderServiceUnit(const ServiceUnitSettings& settings) {
    // The other spellings of the system account, such as LocalSystem, mean nothing to Linux, so
    // they all become root.
    const std::string user = isLocalSystemAccount(settings.account) ? "root" : settings.account;
    std::string unit;
    unit += "[Unit]\n";
    unit += std::string("Description=") + kServiceDisplayName + "\n";
    unit += "After=network-online.target\n";
    unit += "Wants=network-online.target\n";
    // Keep restarting however often it fails; the delays below space the tries.
    unit += "StartLimitIntervalSec=0\n";
    unit += "\n[Service]\n";
    // With notify, the start counts as done only when the main process reports that it is ready;
    // TimeoutStartSec bounds that wait.
    unit += "Type=notify\n";
    unit += "NotifyAccess=main\n";
    unit += "ExecStart=" + serviceCommandLine(settings) + "\n";
    unit += "User=" + user + "\n";
    unit += "UMask=0077\n";
    unit += "Restart=on-failure\n";
    // 5 s after the first failure, growing to 60 s.
    unit += "RestartSec=5s\n";
    // The delay takes two increases to get from RestartSec to RestartMaxDelaySec.
    unit += "RestartSteps=2\n";
    unit += "RestartMaxDelaySec=60s\n";
    unit += "TimeoutStartSec=300s\n";
    // The teardown writes databases and puts outputs in their safe state.
    unit += "TimeoutStopSec=120s\n";
    // SIGTERM goes to the main process alone, which can then tear down in order; SIGKILL follows
    // for what is left of the group.
    unit += "KillMode=mixed\n";
    unit += "\n[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

bool isLocalSystemAccount(const std::string& account) {
    std::string lower = account;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "root" || lower == "localsystem" || lower == ".\\localsystem" ||
           lower == "nt authority\\system" || lower == "system";
}

// ostrel and _gw-2 pass, while Ostrel, 2gw and -gw fail on their first character.
bool isValidAccountName(const std::string& account) {
    if (account.empty() || account.size() > 32) return false;
    const unsigned char first = static_cast<unsigned char>(account.front());
    if (!(std::islower(first) || first == '_')) return false;
    return std::all_of(account.begin(), account.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '_' || c == '-';
    });
}

}  // namespace ostrel::app
