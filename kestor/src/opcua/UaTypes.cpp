/*
 * Turns library statuses into exceptions and library values into text for messages and logs.
 * printedShort builds on printed, which builds on toStdString, and limits its input before
 * rendering it.
 */
#include "opcua/UaTypes.h"

#include <format>

namespace ostrel::opcua {

UaError::UaError(UA_StatusCode code, std::string_view what)
    : std::runtime_error(std::format("{}: {}", what, statusName(code))), code_(code) {}

// A code without a name is shown as eight hex digits, so the message still identifies it.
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
    // UA_print allocated the text, so it is freed once copied.
    UA_String_clear(&out);
    return text;
}

std::string printedShort(const UA_Variant& value, std::size_t maxBytes) {
    const UA_DataType* type = value.type;
    if (!type) return "empty";
    const bool text = type == &UA_TYPES[UA_TYPES_STRING] || type == &UA_TYPES[UA_TYPES_BYTESTRING] ||
                      type == &UA_TYPES[UA_TYPES_XMLELEMENT];
    // An empty array also has length 0; its null or sentinel data pointer tells it from a scalar.
    const bool scalar = value.arrayLength == 0 && value.data > UA_EMPTY_ARRAY_SENTINEL;
    const std::string name = type->typeName ? type->typeName : "?";
    if (!text && !type->pointerFree) return scalar ? name : "array of " + name;
    const auto element = [&](std::size_t i) {
        const void* at = static_cast<const char*>(value.data) + i * type->memSize;
        if (!text) return printed(at, type);
        // A shallow copy, so shortening it leaves the peer's value intact; it must not be cleared.
        UA_String cut = *static_cast<const UA_String*>(at);
        const bool longer = cut.length > maxBytes;
        if (longer) cut.length = maxBytes;
        return printed(&cut, type) + (longer ? "..." : "");
    };
    if (scalar) return element(0);
    std::string out = "[";
    std::size_t i = 0;
    // The size is tested before each element, so the last may overshoot: with maxBytes 10, Int32
    // values 100000, 200000, 300000 give "[100000, 200000, ...] (3 Int32)".
    for (; i < value.arrayLength && out.size() < maxBytes; ++i) out += (i ? ", " : "") + element(i);
    if (i < value.arrayLength) out += ", ...";
    return out + "] (" + std::to_string(value.arrayLength) + " " + name + ")";
}

}  // namespace ostrel::opcua
