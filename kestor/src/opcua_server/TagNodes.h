#pragma once
// How tags look as OPC UA nodes: their node ids, the status a tag quality reads
// as, and the value conversions both ways. Pure functions.

#include <cstdint>
#include <optional>
#include <string>

#include <open62541/types.h>

#include "core/TagValue.h"

namespace ostrel::opcua_server {

inline constexpr const char* kTagNamespaceUri = "urn:ostrel:tags";

// Owned string node ids "folder:<key>" and "tag:<full path>"; the caller clears them.
UA_NodeId folderNodeId(UA_UInt16 namespaceIndex, const std::string& folderKey);
UA_NodeId tagNodeId(UA_UInt16 namespaceIndex, const std::string& fullPath);
// The full tag path of a tag variable of that namespace, or nothing.
std::optional<std::string> tagPathFromNodeId(UA_UInt16 namespaceIndex, const UA_NodeId& nodeId);

UA_StatusCode qualityStatusCode(core::TagQuality quality);
// The OPC UA data type of a node built for the value alternative `typeIndex` (0..5).
const UA_DataType* nodeDataType(std::size_t typeIndex);

// Both fill their output only on success.
bool tagValueToVariant(const core::TagValue& value, std::size_t nodeTypeIndex, UA_Variant& out);
bool variantToTagValue(const UA_Variant& variant, std::size_t nodeTypeIndex, core::TagValue& out);

// The value as the audit trail shows it (floats as a stream prints them).
std::string tagValueToString(const core::TagValue& value);

}  // namespace ostrel::opcua_server
