#include "drivers/DriverSession.h"

#include <unistd.h>

namespace ostrel::drivers {

// The driver's own destructor disconnects; this only closes what a driver left open.
DriverSession::~DriverSession() {
    if (socket_ >= 0) ::close(socket_);
}

void DriverSession::disconnect() {
    stop_.store(true);
    std::lock_guard lock(mutex_);
    stop_.store(false);
    connected_.store(false);  // asked for: no failure of the device
    closeLink();
}

void DriverSession::requestStop() { stop_.store(true); }

bool DriverSession::isConnected() const { return connected_.load(); }

std::string DriverSession::lastError() const { return lastError_.message(); }

void DriverSession::closeLink() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (connected_.exchange(false)) noteUnanswered();
}

bool DriverSession::failConnect(const std::string& reason) {
    closeLink();
    lastError_.set(reason);
    return false;
}

}  // namespace ostrel::drivers
