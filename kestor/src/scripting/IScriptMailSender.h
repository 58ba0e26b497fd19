#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::scripting {

// The gateway's mail sender as scripts use it.
class IScriptMailSender {
public:
    virtual ~IScriptMailSender() = default;
    virtual bool isConfigured() const = 0;
    // Throws with the failure's text when the message could not be sent.
    virtual void sendHtml(const std::vector<std::string>& recipients, const std::string& subject,
                          const std::string& body, bool html) = 0;
};

// The reason an address is refused, or nothing for an acceptable one.
std::optional<std::string> validateEmailAddress(const std::string& address);

}  // namespace ostrel::scripting
