/*
 * Maps tags to OPC UA nodes and back, holding no state between calls. Node ids are prefixed
 * strings, so a client's node id can be turned back into a tag path without a lookup table. Value
 * conversion hinges on a type index from 0 to 5: nodeDataType gives the node's declared type for
 * it, and both converters use the same index, so the three have to keep one numbering. Reads go
 * out through tagValueToVariant and qualityStatusCode, while client writes come in through
 * variantToTagValue, which checks the type strictly.
 */
#include "opcua_server/TagNodes.h"

#include "opcua/ValueConversion.h"

#include <limits>
#include <sstream>

namespace ostrel::opcua_server {

namespace {

UA_NodeId stringNodeId(UA_UInt16 ns, const std::string& text) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.namespaceIndex = ns;
    id.identifierType = UA_NODEIDTYPE_STRING;
    // s only borrows the bytes of text for the copy, which reads them, so the const_cast never
    // leads to a write. The id ends up with its own buffer and may outlive text.
    UA_String s;
    s.length = text.size();
    s.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));
    UA_String_copy(&s, &id.identifier.string);
    return id;
}

}  // namespace

UA_NodeId folderNodeId(UA_UInt16 ns, const std::string& key) { return stringNodeId(ns, "folder:" + key); }
UA_NodeId tagNodeId(UA_UInt16 ns, const std::string& fullPath) { return stringNodeId(ns, "tag:" + fullPath); }

std::optional<std::string> tagPathFromNodeId(UA_UInt16 ns, const UA_NodeId& id) {
    if (id.namespaceIndex != ns || id.identifierType != UA_NODEIDTYPE_STRING) return std::nullopt;
    const std::string text(reinterpret_cast<const char*>(id.identifier.string.data), id.identifier.string.length);
    // The size test refuses a bare "tag:" with no path behind it. For example "tag:a/b" gives
    // "a/b", while "folder:a" gives nothing.
    if (text.size() < 5 || !text.starts_with("tag:")) return std::nullopt;
    return text.substr(4);
}

UA_StatusCode qualityStatusCode(core::TagQuality quality) {
    switch (quality) {
        case core::TagQuality::Good: return UA_STATUSCODE_GOOD;
        case core::TagQuality::Uncertain: return UA_STATUSCODE_UNCERTAIN;
        case core::TagQuality::Stale: return UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
        // Any quality not listed above reads as bad, so a newly added one is not reported as good
        // by accident.
        default: return UA_STATUSCODE_BAD;
    }
}

const UA_DataType* nodeDataType(std::size_t typeIndex) {
    switch (typeIndex) {
        case 0: return &UA_TYPES[UA_TYPES_BOOLEAN];
        case 1: return &UA_TYPES[UA_TYPES_INT32];
        case 2: return &UA_TYPES[UA_TYPES_INT64];
        case 3: return &UA_TYPES[UA_TYPES_FLOAT];
        case 4: return &UA_TYPES[UA_TYPES_DOUBLE];
        // Index 5 and everything above it land here, so callers that must refuse unknown indexes
        // check the range themselves.
        default: return &UA_TYPES[UA_TYPES_STRING];
    }
}

bool tagValueToVariant(const core::TagValue& value, std::size_t type, UA_Variant& out) {
    // Without this test an index such as 9 would be treated as a string node, because of the
    // default in nodeDataType.
    if (type > 5) return false;
    return opcua::tagValueToVariant(value, opcua::scalarTypeOf(nodeDataType(type)->typeId), out);
}

bool variantToTagValue(const UA_Variant& v, std::size_t type, core::TagValue& out) {
    // Accepts scalars only. open62541 marks an empty array with length 0 and the sentinel as its
    // data pointer, so the length alone does not tell it from a scalar.
    if (!v.type || !v.data || v.arrayLength != 0 || v.data <= UA_EMPTY_ARRAY_SENTINEL) return false;
    const UA_DataType* t = v.type;
    // Built-in types are compared by their address in the UA_TYPES table, not by their type id.
    auto is = [t](int index) { return t == &UA_TYPES[index]; };
    switch (type) {
        case 0:
            if (!is(UA_TYPES_BOOLEAN)) return false;
            out = static_cast<bool>(*static_cast<const UA_Boolean*>(v.data));
            return true;
        case 1:
            if (is(UA_TYPES_INT32)) {
                out = static_cast<std::int32_t>(*static_cast<const UA_Int32*>(v.data));
                return true;
            }
            if (is(UA_TYPES_INT64)) {
                const auto n = *static_cast<const UA_Int64*>(v.data);
                // The range is tested before the cast, so 2147483647 is accepted and 2147483648 is
                // refused instead of wrapping.
                if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                    return false;
                out = static_cast<std::int32_t>(n);
                return true;
            }
            return false;
        case 2:
            if (is(UA_TYPES_INT64)) out = static_cast<std::int64_t>(*static_cast<const UA_Int64*>(v.data));
            else if (is(UA_TYPES_INT32)) out = static_cast<std::int64_t>(*static_cast<const UA_Int32*>(v.data));
            else return false;
            return true;
        case 3:
            // A double is rounded to the nearest float rather than refused: 16777217.0 is stored
            // as 16777216.
            if (is(UA_TYPES_FLOAT)) out = static_cast<float>(*static_cast<const UA_Float*>(v.data));
            else if (is(UA_TYPES_DOUBLE)) out = static_cast<float>(*static_cast<const UA_Double*>(v.data));
            else return false;
            return true;
        case 4:
            if (is(UA_TYPES_DOUBLE)) out = static_cast<double>(*static_cast<const UA_Double*>(v.data));
            else if (is(UA_TYPES_FLOAT)) out = static_cast<double>(*static_cast<const UA_Float*>(v.data));
            else return false;
            return true;
        case 5: {
            if (!is(UA_TYPES_STRING)) return false;
            const auto* s = static_cast<const UA_String*>(v.data);
            // A UA_String has no terminating zero, so the length has to be passed.
            out = std::string(reinterpret_cast<const char*>(s->data), s->length);
            return true;
        }
        default: return false;
    }
}

std::string tagValueToString(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // bool needs its own branch, since std::to_string would show it as 1 or 0.
            if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_floating_point_v<T>) {
                // The stream's default of six significant digits applies: 1234567.0 prints as
                // 1.23457e+06, where std::to_string would give 1234567.000000.
                std::ostringstream out;
                out << v;
                return out.str();
            } else return std::to_string(v);
        },
        static_cast<const core::TagValueVariant&>(value));
}

}  // namespace ostrel::opcua_server
