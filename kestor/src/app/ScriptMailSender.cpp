/*
 * Forwards the script module's mail calls unchanged to the shared sender, which must not be null
 * because both methods dereference it.
 */
#include "app/ScriptMailSender.h"

#include "notify/MailSender.h"

namespace ostrel::app {

bool ScriptMailSender::isConfigured() const { return sender_->isConfigured(); }

void ScriptMailSender::sendHtml(const std::vector<std::string>& recipients, const std::string& subject,
                                const std::string& body, bool html) {
    sender_->sendHtml(recipients, subject, body, html);
}

}  // namespace ostrel::app
