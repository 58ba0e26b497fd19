/*
 * Checks the conversions between TagValue and open62541 variants in both directions, then the node
 * ids, status codes and text forms. A node type is an index: 0 Boolean, 1 Int32, 2 Int64, 3 Float,
 * 4 Double, 5 String. Two helpers turn each result into one "type:value" text or "fails", so a
 * single comparison catches a wrong type as well as a wrong value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "opcua_server/TagNodes.h"

using namespace ostrel::opcua_server;
using ostrel::core::TagValue;

namespace {

// The variant as "<type>:<value>", or "fails".
std::string shown(const TagValue& value, std::size_t type) {
    UA_Variant v;
    UA_Variant_init(&v);
    if (!tagValueToVariant(value, type, v)) return "fails";
    std::string out;
    if (v.type == &UA_TYPES[UA_TYPES_BOOLEAN]) out = std::string("Boolean:") + (*static_cast<UA_Boolean*>(v.data) ? "1" : "0");
    else if (v.type == &UA_TYPES[UA_TYPES_INT32]) out = "Int32:" + std::to_string(*static_cast<UA_Int32*>(v.data));
    else if (v.type == &UA_TYPES[UA_TYPES_INT64]) out = "Int64:" + std::to_string(*static_cast<UA_Int64*>(v.data));
    else if (v.type == &UA_TYPES[UA_TYPES_FLOAT]) out = "Float:" + tagValueToString(*static_cast<UA_Float*>(v.data));
    else if (v.type == &UA_TYPES[UA_TYPES_DOUBLE]) out = "Double:" + tagValueToString(*static_cast<UA_Double*>(v.data));
    else if (v.type == &UA_TYPES[UA_TYPES_STRING]) {
        // A UA_String has no terminating zero, so the length must be passed along.
        const auto* s = static_cast<UA_String*>(v.data);
        out = "String:" + std::string(reinterpret_cast<char*>(s->data), s->length);
    }
    // Frees what the variant owns, which is fine by now because `out` holds its own copy of the
    // text.
    UA_Variant_clear(&v);
    return out;
}

// T must be the C type that `type` describes, as the library copies raw bytes by that description;
// callers therefore name T outright. The type in the result is that of the TagValue, not of the
// variant.
template <typename T>
std::string written(T raw, const UA_DataType* type, std::size_t nodeType) {
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_setScalarCopy(&v, &raw, type);
    TagValue out;
    const bool ok = variantToTagValue(v, nodeType, out);
    UA_Variant_clear(&v);
    if (!ok) return "fails";
    return std::string(ostrel::core::tagValueTypeName(out)) + ":" + tagValueToString(out);
}

}  // namespace

TEST(OpcUaTagNodes, ValuesBecomeVariantsOfTheNodeType) {
    struct Case {
        TagValue value;
        std::size_t type;
        std::string expected;
    };
    // Fractions are cut towards zero (2.7 gives 2, -2.7 gives -2), and 0.4 becomes false where a
    // plain C++ cast would give true. Numbers an integer cannot hold fail: 3000000000 is above the
    // Int32 limit of 2147483647, and NaN has no integer form. The rules are not symmetric: 7
    // converts to Boolean, but true does not convert to Int32. Text and numbers do not convert
    // into each other, not even "1".
    const std::vector<Case> cases = {
        {true, 0, "Boolean:1"},
        {true, 1, "fails"},
        {std::int32_t{7}, 0, "Boolean:1"},
        {std::int32_t{7}, 2, "Int64:7"},
        {std::int32_t{7}, 5, "fails"},
        {std::int64_t{3000000000}, 2, "Int64:3000000000"},
        {std::int64_t{3000000000}, 1, "fails"},
        {2.7, 1, "Int32:2"},
        {-2.7, 2, "Int64:-2"},
        {0.4, 0, "Boolean:0"},
        {1e300, 1, "fails"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "fails"},
        {std::int64_t{-5}, 3, "Float:-5"},
        {1.5f, 4, "Double:1.5"},
        {3.14159265, 3, "Float:3.14159"},
        {std::string("abc"), 5, "String:abc"},
        {std::string("1"), 1, "fails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tagValueToString(c.value) + " to " + std::to_string(c.type));
        EXPECT_EQ(shown(c.value, c.type), c.expected);
    }
}

// Int64 5 fits an Int32 node, while 2147483648 is one above its limit and fails. A UInt16 is
// refused by its type, although 4 would fit. A double beyond the float range of about 3.4e38 is
// accepted and becomes infinity.
TEST(OpcUaTagNodes, WrittenVariantsMustFitTheNodeType) {
    EXPECT_EQ(written<UA_Int64>(5, &UA_TYPES[UA_TYPES_INT64], 1), "int32:5");
    EXPECT_EQ(written<UA_Int64>(2147483648LL, &UA_TYPES[UA_TYPES_INT64], 1), "fails");
    EXPECT_EQ(written<UA_Int32>(-4, &UA_TYPES[UA_TYPES_INT32], 2), "int64:-4");
    EXPECT_EQ(written<UA_UInt16>(4, &UA_TYPES[UA_TYPES_UINT16], 1), "fails");
    EXPECT_EQ(written<UA_Double>(1e39, &UA_TYPES[UA_TYPES_DOUBLE], 3), "float:inf");
    EXPECT_EQ(written<UA_Float>(0.5f, &UA_TYPES[UA_TYPES_FLOAT], 4), "double:0.5");
    EXPECT_EQ(written<UA_Boolean>(true, &UA_TYPES[UA_TYPES_BOOLEAN], 1), "fails");
    EXPECT_EQ(written<UA_Double>(2.0, &UA_TYPES[UA_TYPES_DOUBLE], 5), "fails");

    UA_Int32 items[2] = {1, 2};
    UA_Variant array;
    UA_Variant_init(&array);
    // The variant only points at the local array, so it must not be cleared, which would try to
    // free stack memory. The element type matches the node, so it is the array shape that gets
    // refused.
    UA_Variant_setArray(&array, items, 2, &UA_TYPES[UA_TYPES_INT32]);
    TagValue out;
    EXPECT_FALSE(variantToTagValue(array, 1, out));
}

TEST(OpcUaTagNodes, NodeIdsQualityAndAuditText) {
    // The id owns its string and has to be cleared by the caller, unlike `bare` below, which
    // points at a literal.
    UA_NodeId id = tagNodeId(3, "[DEFAULT]Line1/Speed");
    EXPECT_EQ(tagPathFromNodeId(3, id), "[DEFAULT]Line1/Speed");
    EXPECT_EQ(tagPathFromNodeId(2, id), std::nullopt);
    UA_NodeId_clear(&id);
    UA_NodeId folder = folderNodeId(3, "DEFAULT/Line1");
    EXPECT_EQ(tagPathFromNodeId(3, folder), std::nullopt);
    UA_NodeId_clear(&folder);
    UA_NodeId bare = UA_NODEID_STRING(3, const_cast<char*>("tag:"));
    EXPECT_EQ(tagPathFromNodeId(3, bare), std::nullopt);
    // The namespace matches here, so the refusal comes from the id being numeric.
    EXPECT_EQ(tagPathFromNodeId(0, UA_NODEID_NUMERIC(0, 85)), std::nullopt);

    // The top two bits of a status code give its severity: 00 good, 01 uncertain, 10 bad. Stale
    // thus still reads as uncertain, and a value outside the enum, like 42, falls to bad rather
    // than passing as good.
    EXPECT_EQ(qualityStatusCode(ostrel::core::TagQuality::Good), 0x00000000u);
    EXPECT_EQ(qualityStatusCode(ostrel::core::TagQuality::Uncertain), 0x40000000u);
    EXPECT_EQ(qualityStatusCode(ostrel::core::TagQuality::Stale), 0x40900000u);
    EXPECT_EQ(qualityStatusCode(ostrel::core::TagQuality::Bad), 0x80000000u);
    EXPECT_EQ(qualityStatusCode(static_cast<ostrel::core::TagQuality>(42)), 0x80000000u);

    // Doubles are shown with six significant digits, so 1234567 loses its last one.
    EXPECT_EQ(tagValueToString(TagValue(1234567.0)), "1.23457e+06");
    EXPECT_EQ(tagValueToString(TagValue(false)), "false");
    EXPECT_EQ(tagValueToString(TagValue(std::int64_t{-9})), "-9");
}
