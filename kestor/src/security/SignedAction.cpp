/*
 * Maps action kinds and signature meanings to text and back. Each parse function and its name
 * function must carry the same literals, or text written by one could not be read by the other.
 */
#include "security/SignedAction.h"

namespace ostrel::security {

std::optional<SignedActionKind> parseSignedActionKind(std::string_view text) {
    // "TagWrite", or "tagWrite" with a trailing space, passes neither test and gives nullopt.
    if (text == "tagWrite") return SignedActionKind::tagWrite;
    if (text == "resourceChange") return SignedActionKind::resourceChange;
    return std::nullopt;
}

std::optional<SignatureMeaning> parseSignatureMeaning(std::string_view text) {
    if (text == "approved") return SignatureMeaning::approved;
    if (text == "reviewed") return SignatureMeaning::reviewed;
    if (text == "responsibility") return SignatureMeaning::responsibility;
    return std::nullopt;
}

std::string signedActionKindName(SignedActionKind kind) {
    // Without a default case, compilers that check switches can warn about an enumerator that has
    // no name here.
    switch (kind) {
    case SignedActionKind::tagWrite:
        return "tagWrite";
    case SignedActionKind::resourceChange:
        return "resourceChange";
    }
    return {};
}

std::string signatureMeaningName(SignatureMeaning meaning) {
    switch (meaning) {
    case SignatureMeaning::approved:
        return "approved";
    case SignatureMeaning::reviewed:
        return "reviewed";
    case SignatureMeaning::responsibility:
        return "responsibility";
    }
    return {};
}

}  // namespace ostrel::security
