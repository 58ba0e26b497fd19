/*
 * Maps a two-step outcome to fixed text by its numeric value, so the cases must stay in step with
 * the numbers TwoStepOutcome assigns.
 */
#include "security/TwoStep.h"

namespace ostrel::security {

std::string authOutcomeText(TwoStepOutcome outcome) {
    switch (static_cast<std::int32_t>(outcome)) {
        case 0: return "unavailable";
        case 1: return "not enrolled";
        case 2: return "already enrolled";
        case 3: return "no pending enrollment";
        case 4: return "wrong code";
        case 5: return "unknown challenge";
        case 6: return "throttled";
        case 7: return "account changed";
        case 8: return "required by policy";
        case 9: return "no such user";
        // A value cast from a number outside 0 to 9 lands here.
        default: return "error";
    }
}

}  // namespace ostrel::security
