#pragma once
// Ownership of open62541 values and its status codes as exceptions.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <open62541/types.h>

namespace ostrel::opcua {

// A Bad status of the library, with its symbolic name in the message.
class UaError : public std::runtime_error {
public:
    UaError(UA_StatusCode code, std::string_view what);
    UA_StatusCode code() const noexcept { return code_; }

private:
    UA_StatusCode code_;
};

// The library's symbolic name, such as "BadNotWritable".
std::string statusName(UA_StatusCode code);
constexpr bool isGood(UA_StatusCode code) { return code < 0x40000000u; }
constexpr bool isUncertain(UA_StatusCode code) { return code >= 0x40000000u && code < 0x80000000u; }
constexpr bool isBad(UA_StatusCode code) { return code >= 0x80000000u; }
// Throws UaError("<what>: <name>") for a Bad status.
void throwIfBad(UA_StatusCode code, std::string_view what);

// Owns one value of a library type; copies are deep, moves leave an empty value behind.
template <typename T, std::size_t TypeIndex>
class Owned {
public:
    Owned() { UA_init(&value_, type()); }
    explicit Owned(const T& value) {
        UA_init(&value_, type());
        throwIfBad(UA_copy(&value, &value_, type()), "copy");
    }
    Owned(const Owned& other) : Owned(other.value_) {}
    Owned(Owned&& other) noexcept : value_(other.value_) { UA_init(&other.value_, type()); }
    Owned& operator=(Owned other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Owned() { UA_clear(&value_, type()); }

    // Takes over what `raw` holds; `raw` is left empty.
    static Owned adopt(T& raw) noexcept {
        Owned out;
        out.value_ = raw;
        UA_init(&raw, type());
        return out;
    }
    static const UA_DataType* type() { return &UA_TYPES[TypeIndex]; }

    T* get() noexcept { return &value_; }
    const T* get() const noexcept { return &value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }
    T& operator*() noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }

private:
    T value_;
};

using Variant = Owned<UA_Variant, UA_TYPES_VARIANT>;
using DataValue = Owned<UA_DataValue, UA_TYPES_DATAVALUE>;
using NodeId = Owned<UA_NodeId, UA_TYPES_NODEID>;
using ByteString = Owned<UA_ByteString, UA_TYPES_BYTESTRING>;

// A library string or byte string as std::string (a null pointer gives "").
std::string toStdString(const UA_String& text);
// `UA_print` of any value, for debug lines.
std::string printed(const void* value, const UA_DataType* type);
// A value from a peer for a log line: texts and arrays are cut to about `maxBytes` before
// they are rendered, and a value of a structured type is named, not rendered, so the work
// and memory stay within the line however large the value.
std::string printedShort(const UA_Variant& value, std::size_t maxBytes);

}  // namespace ostrel::opcua
