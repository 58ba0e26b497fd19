#pragma once

#include <memory>

#include "scripting/IScriptMailSender.h"

namespace ostrel::api {
class MailSender;
}

namespace ostrel::app {

// The gateway's mail sender as the script module's ostrel.mail sees it.
class ScriptMailSender final : public scripting::IScriptMailSender {
public:
    explicit ScriptMailSender(std::shared_ptr<api::MailSender> sender) : sender_(std::move(sender)) {}
    bool isConfigured() const override;
    void sendHtml(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                  bool html) override;

private:
    std::shared_ptr<api::MailSender> sender_;
};

}  // namespace ostrel::app
