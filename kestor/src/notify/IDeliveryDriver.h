#pragma once

#include "notify/NotificationTypes.h"

namespace ostrel::core::notify {

// One channel and the sender behind it. Never throws: failures are false and a log line.
class IDeliveryDriver {
public:
    virtual ~IDeliveryDriver() = default;
    virtual bool accepts(NotificationChannel channel) const = 0;
    virtual bool send(const DeliveryRequest& request) = 0;
};

}  // namespace ostrel::core::notify
