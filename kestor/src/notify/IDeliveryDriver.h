#pragma once

#include <atomic>

#include "notify/NotificationTypes.h"

namespace ostrel::core::notify {

// One channel and the sender behind it. Never throws: failures are false and a log line.
class IDeliveryDriver {
public:
    virtual ~IDeliveryDriver() = default;
    virtual bool accepts(NotificationChannel channel) const = 0;
    // `abort` cuts a transfer in progress short (at stop); the message is then not delivered.
    virtual bool send(const DeliveryRequest& request, const std::atomic<bool>& abort) = 0;
};

}  // namespace ostrel::core::notify
