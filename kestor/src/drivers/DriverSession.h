#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "drivers/IDriver.h"
#include "drivers/LastError.h"

namespace ostrel::drivers {

// The lifecycle a request/response driver over one socket shares: the socket, whether it is
// usable, the stop flag every wait of an exchange looks at, and the outcome of the last
// connect. The driver holds mutex_ for each exchange, the end of a connect and the disconnect.
class DriverSession : public IDriver {
public:
    ~DriverSession() override;

    // Raises the stop flag first, so a connect or exchange in progress gives up instead of
    // holding the mutex, then closes the link under it.
    void disconnect() override;
    void requestStop() override;
    bool isConnected() const override;
    std::string lastError() const override;
    std::uint64_t unansweredExchanges() const override { return unanswered_.load(); }

protected:
    DriverSession() = default;

    // Callers hold mutex_. Closes the socket and marks the link down; a driver that keeps more
    // per link (a serial port, received bytes) adds to it. A link that was up and is closed other
    // than by disconnect counts as an exchange left unanswered.
    virtual void closeLink();
    void noteUnanswered() { unanswered_.fetch_add(1); }
    // Callers hold mutex_. Closes the link and keeps the reason as the last error; false.
    bool failConnect(const std::string& reason);

    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    LastError lastError_;
    int socket_ = -1;
    // Read without the mutex by isConnected and the device connection; set only once the link
    // is ready for an exchange.
    std::atomic<bool> connected_{false};

private:
    std::atomic<std::uint64_t> unanswered_{0};
};

}  // namespace ostrel::drivers
