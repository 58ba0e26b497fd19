/*
 * Puts the mail, SMS and voice senders behind the one IDeliveryDriver interface, so that a pool
 * can run any of them without knowing the transport. Each driver keeps a bare pointer to a sender
 * it does not own, so the sender must outlive the driver and any pool that uses it.
 */
#pragma once
// The e-mail, SMS and voice delivery drivers.

#include "notify/IDeliveryDriver.h"

namespace ostrel::api {

class MailSender;
class SmsSender;
class VoiceSender;

class EmailDeliveryDriver final : public core::notify::IDeliveryDriver {
public:
    explicit EmailDeliveryDriver(MailSender& sender) : sender_(&sender) {}
    bool accepts(core::notify::NotificationChannel channel) const override;
    // A pool with several threads calls this on the same driver at the same time.
    bool send(const core::notify::DeliveryRequest& request, const std::atomic<bool>& abort) override;

private:
    MailSender* sender_;
};

class SmsDeliveryDriver final : public core::notify::IDeliveryDriver {
public:
    explicit SmsDeliveryDriver(SmsSender& sender) : sender_(&sender) {}
    bool accepts(core::notify::NotificationChannel channel) const override;
    bool send(const core::notify::DeliveryRequest& request, const std::atomic<bool>& abort) override;

private:
    SmsSender* sender_;
};

class VoiceDeliveryDriver final : public core::notify::IDeliveryDriver {
public:
    explicit VoiceDeliveryDriver(VoiceSender& sender) : sender_(&sender) {}
    bool accepts(core::notify::NotificationChannel channel) const override;
    bool send(const core::notify::DeliveryRequest& request, const std::atomic<bool>& abort) override;

private:
    VoiceSender* sender_;
};

}  // namespace ostrel::api
