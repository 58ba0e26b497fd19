/*
 * Lets a script send an e-mail through the gateway's configured sender. mailSend refuses anonymous
 * clients, checks the whole message, and only then looks up the sender and takes a blocking slot,
 * so a bad message never occupies one. The send runs inside a WaitScope and its outcome is audited
 * there; a failure is kept as text and raised as a mail error after the scope has closed.
 */
#include <nanobind/stl/string.h>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "scripting/IScriptMailSender.h"
#include "scripting/ScriptApiState.h"
#include "scripting/ScriptModuleSupport.h"
#include "security/AuditLogger.h"

namespace ostrel::scripting {

namespace {

[[noreturn]] void invalidMail(const std::string& message) { raiseModuleError(ErrorFamily::Mail, "INVALID", message); }

// Cuts white space at both ends only. For "  ops  " first is 2 and last is 4, so 3 characters are
// kept; a text of nothing but white space gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Validates the trimmed address, which is also the one stored. A single refused entry raises and
// so stops the whole message before anything is sent. Nested lists are refused too, as each item
// must be a string.
void addRecipient(nb::handle item, std::vector<std::string>& out) {
    if (!PyUnicode_Check(item.ptr())) invalidMail("to must be an address or a list of addresses");
    const std::string address = trimmed(nb::cast<std::string>(item));
    if (auto reason = validateEmailAddress(address)) invalidMail("recipient refused: " + *reason);
    out.push_back(address);
}

void mailSend(nb::handle to, const std::string& subject, const std::string& body, bool html) {
    const ScriptRunContext context = requireScriptRun(ErrorFamily::Mail, "ostrel.mail.send");
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind != 0 && caller.anonymous)
        raiseModuleError(ErrorFamily::Mail, "DISABLED",
                         "e-mail is not available to a script run for a client that has not signed in");
    std::vector<std::string> recipients;
    if (PyUnicode_Check(to.ptr())) addRecipient(to, recipients);
    else if (PyList_Check(to.ptr()) || PyTuple_Check(to.ptr()))
        for (nb::handle item : to) addRecipient(item, recipients);
    else invalidMail("to must be an address or a list of addresses");
    // An empty list or tuple gets this far without an error. Duplicates are not merged, so they
    // count towards the 50.
    if (recipients.empty()) invalidMail("to names no recipient");
    if (recipients.size() > 50) invalidMail("at most 50 recipients per message");
    // Sizes here are bytes of UTF-8, not characters: an accented letter such as é counts as two.
    if (subject.size() > 998) invalidMail("the subject is longer than 998 bytes");
    // A line break in the subject would let a script write its own headers.
    if (subject.find_first_of("\r\n") != std::string::npos) invalidMail("the subject must not contain CR or LF");
    if (body.size() > 1048576) invalidMail("the body is larger than 1 MB");

    auto& state = scriptApiState();
    // Counted before the sender is loaded, so this call never holds a sender without being in the
    // count. The shared pointer then keeps the sender alive until the function ends.
    InFlight counted(state.mailInFlight);
    std::shared_ptr<IScriptMailSender> sender = state.mail.load();
    if (!sender) raiseModuleError(ErrorFamily::Mail, "DISABLED", "e-mail is not available on this gateway");
    if (!sender->isConfigured())
        raiseModuleError(ErrorFamily::Mail, "NOT_CONFIGURED",
                         "the gateway has no mail server set; configure one in Vestrin > Mail Server (SMTP)");
    BlockingSlot slot(ErrorFamily::Mail);
    // Who is sending is worked out before the wait starts, for both the audit entry and the log
    // lines.
    const std::string who = describeCaller();
    const auto [user, role] = auditIdentity();
    std::string failure;
    {
        WaitScope wait(context);
        try {
            sender->sendHtml(recipients, subject, body, html);
        } catch (const std::exception& e) {
            failure = e.what();
            // The text doubles as the failure flag, so an exception with an empty message needs a
            // substitute or it would pass for success.
            if (failure.empty()) failure = "the mail server refused the message";
        } catch (...) {
            failure = "the mail server refused the message";
        }
        // Written for success and failure alike. It records the number of recipients, not their
        // addresses, and is skipped when no audit logger is set.
        if (security::AuditLogger* audit = state.auditLogger.load())
            audit->log(user, role, "SCRIPT_MAIL", who + " -> " + std::to_string(recipients.size()) + " recipient(s)",
                       failure.empty() ? "success" : "failure", "");
    }
    if (!failure.empty()) {
        spdlog::warn("[ScriptMail] {} could not send mail: {}", platform::sanitizedForLog(who),
                     platform::sanitizedForLog(failure));
        raiseModuleError(ErrorFamily::Mail, "SEND_FAILED", failure);
    }
    spdlog::info("[ScriptMail] {} sent mail to {} recipient(s).", platform::sanitizedForLog(who), recipients.size());
}

}  // namespace

// Everything after body is keyword-only, so a script has to write html=True by name; a fourth
// positional argument raises a TypeError.
void defineMailFunctions(nb::module_& mail) {
    using namespace nb::literals;
    mail.def("send", &mailSend, "to"_a, "subject"_a, "body"_a, nb::kw_only(), "html"_a = false,
             "Send an e-mail through the gateway's mail server. to: an address or a list (at most 50); html=True "
             "sends body as HTML. Raises ostrel.mail.MailError with .code NOT_CONFIGURED, INVALID, SEND_FAILED, BUSY "
             "or DISABLED. Works in every kind of script; the wait does not count against the script's time limit.");
}

}  // namespace ostrel::scripting
