/*
 * Queries the account database through the reentrant getpw calls, each with its own buffer. A
 * failed query and an unknown account are treated alike.
 */
#include "platform/SystemAccounts.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace ostrel::platform {

namespace {

std::size_t bufferSize() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

}  // namespace

std::optional<AccountIds> lookupAccount(const std::string& name) {
    std::vector<char> buffer(bufferSize());
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return AccountIds{found->pw_uid, found->pw_gid};
}

std::string accountName(uid_t uid) {
    std::vector<char> buffer(bufferSize());
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::to_string(uid);
    // pw_name points into the local buffer, so the text is copied into the returned string before
    // the buffer goes away.
    return found->pw_name;
}

}  // namespace ostrel::platform
