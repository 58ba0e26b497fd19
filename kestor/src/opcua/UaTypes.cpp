#include "opcua/UaTypes.h"

#include <format>

namespace ostrel::opcua {

UaError::UaError(UA_StatusCode code, std::string_view what)
    : std::runtime_error(std::format("{}: {}", what, statusName(code))), code_(code) {}

std::string statusName(UA_StatusCode code) {
    const char* name = UA_StatusCode_name(code);
    return name ? std::string(name) : std::format("0x{:08X}", code);
}

void throwIfBad(UA_StatusCode code, std::string_view what) {
    if (isBad(code)) throw UaError(code, what);
}

std::string toStdString(const UA_String& text) {
    if (!text.data || text.length == 0) return {};
    return std::string(reinterpret_cast<const char*>(text.data), text.length);
}

std::string printed(const void* value, const UA_DataType* type) {
    UA_String out = UA_STRING_NULL;
    if (UA_print(value, type, &out) != UA_STATUSCODE_GOOD) return "?";
    std::string text = toStdString(out);
    UA_String_clear(&out);
    return text;
}

}  // namespace ostrel::opcua
