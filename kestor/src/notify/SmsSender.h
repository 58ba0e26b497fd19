#pragma once
// Text messages and voice calls through the SMS provider's REST API.

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/TextCodecs.h"

namespace ostrel::api {

struct SmsSettings {
    std::string accountSid;
    std::string authToken;
    std::string fromNumber;
    // Where the provider's REST API is and extra trust anchors for it; the
    // gateway takes both from its environment.
    std::string apiHost = "api.twilio.com";
    std::string caFile;
};

class SmsSendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class VoiceSendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A SID is letters and digits only: it goes into the request path.
bool isValidAccountSid(std::string_view sid);
using platform::xmlEscape;
std::string formEscape(std::string_view text);

class ProviderSender {
public:
    explicit ProviderSender(SmsSettings settings) : settings_(std::move(settings)) {}
    ProviderSender(const ProviderSender&) = delete;
    ProviderSender& operator=(const ProviderSender&) = delete;
    void reconfigure(SmsSettings settings);
    bool isConfigured() const;

protected:
    SmsSettings copy() const;

private:
    mutable std::mutex mutex_;
    SmsSettings settings_;
};

class SmsSender : public ProviderSender {
public:
    using ProviderSender::ProviderSender;
    // `abort` (may be null), once set, cuts the request short: the message then fails.
    void send(const std::string& to, const std::string& body, const std::atomic<bool>* abort = nullptr);
};

class VoiceSender : public ProviderSender {
public:
    using ProviderSender::ProviderSender;
    void call(const std::string& to, const std::string& message, const std::atomic<bool>* abort = nullptr);
};

}  // namespace ostrel::api
