#include "scripting/IScriptMailSender.h"

namespace ostrel::scripting {

std::optional<std::string> validateEmailAddress(const std::string& address) {
    if (address.empty()) return "address is empty";
    for (unsigned char c : address)
        if (c < 32 || c == 127) return "address contains a control character";
    for (unsigned char c : address)
        if (c > 127) return "address contains a non-ASCII character";
    for (unsigned char c : address)
        if (c == ' ' || c == '\t') return "address contains whitespace";
    for (char c : address) {
        switch (c) {
        case '<': case '>': case ',': case ';': case '"': case '(': case ')':
            return std::string("address contains '") + c + "'";
        default: break;
        }
    }
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at == address.size() - 1)
        return "address is not of the form local@domain";
    return std::nullopt;
}

}  // namespace ostrel::scripting
