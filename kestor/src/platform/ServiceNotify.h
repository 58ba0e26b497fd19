#pragma once
// Readiness and stop notices to the service manager (systemd's notify
// protocol: one datagram to the socket named in $NOTIFY_SOCKET).

#include <string_view>

namespace ostrel::platform {

// True when the process was started by a service manager that listens for notices.
bool serviceManagerListening();

// Sends one notice such as "READY=1". False when there is no socket or the send failed.
bool notifyServiceManager(std::string_view state);

}  // namespace ostrel::platform
