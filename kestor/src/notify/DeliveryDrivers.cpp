/*
 * Adapts the mail, SMS and voice senders to one delivery interface that reports success as a bool.
 * Each send hands its channel, its log texts and a lambda with the actual call to the shared
 * deliver template, which refuses a request for another channel and turns exceptions into log
 * lines and false.
 */
#include "notify/DeliveryDrivers.h"

#include <spdlog/spdlog.h>

#include "notify/MailSender.h"
#include "notify/SmsSender.h"
#include "platform/LogText.h"

namespace ostrel::api {

using core::notify::DeliveryRequest;
using core::notify::NotificationChannel;

namespace {

// The strings are runtime formats, so the build does not check them: refusal has one slot for the
// address, the other two have a second one for the error text.
struct Texts {
    NotificationChannel channel;
    const char* refusal;
    const char* failure;
    const char* unexpected;
};

// `Error` is the sender's own exception type, logged with the failure text; its handler stands
// first because handlers are tried in order. True means only that the call returned without
// throwing.
template <typename Error, typename Call>
bool deliver(const Texts& t, const DeliveryRequest& request, Call&& call) {
    const std::string address = sanitizedForLog(request.address);
    if (request.channel != t.channel) {
        spdlog::warn(fmt::runtime(t.refusal), address);
        return false;
    }
    try {
        call();
        return true;
    } catch (const Error& e) {
        spdlog::error(fmt::runtime(t.failure), address, sanitizedForLog(e.what(), 600));
    } catch (const std::exception& e) {
        spdlog::error(fmt::runtime(t.unexpected), address, sanitizedForLog(e.what(), 600));
    } catch (...) {
        spdlog::error(fmt::runtime(t.unexpected), address, "unknown error");
    }
    return false;
}

}  // namespace

bool EmailDeliveryDriver::accepts(NotificationChannel channel) const { return channel == NotificationChannel::Email; }
bool SmsDeliveryDriver::accepts(NotificationChannel channel) const { return channel == NotificationChannel::Sms; }
bool VoiceDeliveryDriver::accepts(NotificationChannel channel) const { return channel == NotificationChannel::Voice; }

// The lambda captures by reference, which works because deliver runs it before returning.
bool EmailDeliveryDriver::send(const DeliveryRequest& request, const std::atomic<bool>& abort) {
    return deliver<MailSendError>(
        {NotificationChannel::Email, "[EmailDeliveryDriver] Asked to send a non-email request to {} — refusing.",
         "[EmailDeliveryDriver] Failed to send to {}: {}", "[EmailDeliveryDriver] Unexpected error sending to {}: {}"},
        request, [&] { sender_->sendText({request.address}, request.subject, request.body, &abort); });
}

// Passes the body only; a subject in the request is not used, and the same holds for voice calls.
bool SmsDeliveryDriver::send(const DeliveryRequest& request, const std::atomic<bool>& abort) {
    return deliver<SmsSendError>(
        {NotificationChannel::Sms, "[SmsDeliveryDriver] Asked to send a non-SMS request to {} — refusing.",
         "[SmsDeliveryDriver] Failed to send to {}: {}", "[SmsDeliveryDriver] Unexpected error sending to {}: {}"},
        request, [&] { sender_->send(request.address, request.body, &abort); });
}

bool VoiceDeliveryDriver::send(const DeliveryRequest& request, const std::atomic<bool>& abort) {
    return deliver<VoiceSendError>(
        {NotificationChannel::Voice, "[VoiceDeliveryDriver] Asked to send a non-voice request to {} — refusing.",
         "[VoiceDeliveryDriver] Failed to call {}: {}", "[VoiceDeliveryDriver] Unexpected error calling {}: {}"},
        request, [&] { sender_->call(request.address, request.body, &abort); });
}

}  // namespace ostrel::api
