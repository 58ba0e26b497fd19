/*
 * Checks the conversion between the library's variants and the gateway's tag values in both
 * directions, then the status-to-quality mapping and the short rendering of values for log lines.
 * The helpers wrap a C++ value in a variant and send it through the conversion, turning a refusal
 * into an empty optional so tables can state it as a result. The write helper reads its own output
 * back, so its tests depend on the reading direction being right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "opcua/UaTypes.h"
#include "opcua/ValueConversion.h"

using namespace ostrel::opcua;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;

namespace {

// Copies the value into memory the variant owns, so the argument may be a temporary. The type
// index must describe T: the library copies by the descriptor and cannot see a mismatch.
template <typename T>
Variant scalar(T value, int type) {
    Variant v;
    UA_Variant_setScalarCopy(v.get(), &value, &UA_TYPES[type]);
    return v;
}

// Fills the output beforehand to hold the conversion to a rule: when it refuses a variant, it
// leaves the caller's value as it was.
std::optional<TagValue> read(const Variant& v) {
    TagValue out{std::string("untouched")};
    if (!variantToTagValue(*v, out)) {
        EXPECT_EQ(out, TagValue(std::string("untouched")));
        return std::nullopt;
    }
    return out;
}

// The written scalar as a double for numbers, or its text; nothing when refused.
std::optional<std::string> write(const TagValue& value, OpcScalarType type) {
    Variant v;
    if (!tagValueToVariant(value, type, *v)) return std::nullopt;
    TagValue back;
    if (!variantToTagValue(*v, back)) return "?";
    // Text gets the prefix "s:" so that the string "5" and the number 5 give different results. A
    // bool prints as 1 or 0.
    return std::visit([](const auto& x) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) return "s:" + x;
        else return std::to_string(x);
    }, static_cast<const ostrel::core::TagValueVariant&>(back));
}

}  // namespace

TEST(ValueConversion, ReadsEveryScalarIntoATagValue) {
    EXPECT_EQ(read(scalar<UA_SByte>(-1, UA_TYPES_SBYTE)), TagValue(std::int32_t{-1}));
    EXPECT_EQ(read(scalar<UA_Byte>(255, UA_TYPES_BYTE)), TagValue(std::int32_t{255}));
    // The largest UInt32 does not fit a signed 32-bit value, so this type is read into 64 bits.
    EXPECT_EQ(read(scalar<UA_UInt32>(4294967295u, UA_TYPES_UINT32)), TagValue(std::int64_t{4294967295}));
    EXPECT_EQ(read(scalar<UA_UInt64>(9223372036854775807ull, UA_TYPES_UINT64)),
              TagValue(std::int64_t{9223372036854775807}));
    // One more than the largest signed 64-bit value is refused, where a plain cast would give a
    // negative number.
    EXPECT_FALSE(read(scalar<UA_UInt64>(9223372036854775808ull, UA_TYPES_UINT64)));
    // A UA_DateTime counts 100 ns steps from 1601, a tag value milliseconds from 1970; this count
    // is exactly the distance between the two, so it reads as 0.
    EXPECT_EQ(read(scalar<UA_DateTime>(116444736000000000, UA_TYPES_DATETIME)), TagValue(std::int64_t{0}));
    EXPECT_EQ(read(scalar<UA_DateTime>(0, UA_TYPES_DATETIME)), TagValue(std::int64_t{-11644473600000}));
    // One step before 1601 belongs to the millisecond before, so the division rounds down. Cutting
    // toward zero would give the same result as the line above.
    EXPECT_EQ(read(scalar<UA_DateTime>(-1, UA_TYPES_DATETIME)), TagValue(std::int64_t{-11644473600001}));
    EXPECT_EQ(read(scalar<UA_Float>(1.5f, UA_TYPES_FLOAT)), TagValue(1.5f));
    EXPECT_EQ(read(scalar<UA_String>(UA_STRING(const_cast<char*>("hé")), UA_TYPES_STRING)), TagValue(std::string("hé")));
    EXPECT_FALSE(read(scalar<UA_LocalizedText>(UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("x")),
                                               UA_TYPES_LOCALIZEDTEXT)));
    Variant array;
    UA_Int32 values[2] = {1, 2};
    // Arrays are refused even when their element type is readable as a scalar.
    UA_Variant_setArrayCopy(array.get(), values, 2, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_FALSE(read(array));
    EXPECT_EQ(describeVariant(*array), "array of Int32");
    EXPECT_EQ(describeVariant(*Variant()), "empty");
    EXPECT_EQ(describeVariant(*scalar<UA_Double>(1, UA_TYPES_DOUBLE)), "Double");
}

// The table sets out which conversions change a value and which are refused. For Int16, 3.7 is cut
// to 3 and -3.7 to -3, while 3.5 is refused for SByte. Numbers outside an integer type's range are
// refused rather than wrapped, as 256 is for Byte, but 1e300 becomes infinity as a Float. A bool
// goes into a Boolean node alone, and text and numbers do not turn into each other.
TEST(ValueConversion, WritesOnlyWhatFitsTheNodesType) {
    using T = OpcScalarType;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        TagValue value;
        T type;
        std::optional<std::string> written;
    } cases[] = {
        {3.0, T::SByte, "3"},         {3.5, T::SByte, std::nullopt},   {3.7, T::Int16, "3"},
        {-3.7, T::Int16, "-3"},       {-1, T::Byte, std::nullopt},     {256, T::Byte, std::nullopt},
        {std::int64_t{4294967296}, T::UInt32, std::nullopt},           {-1, T::UInt64, std::nullopt},
        {true, T::Int32, std::nullopt}, {true, T::Float, std::nullopt}, {true, T::Boolean, "1"},
        {0.4, T::Boolean, "0"},       {2, T::Boolean, "1"},            {nan, T::Boolean, std::nullopt},
        {nan, T::Int64, std::nullopt}, {1e300, T::Float, std::to_string(std::numeric_limits<float>::infinity())},
        {5, T::String, std::nullopt}, {std::string("5"), T::Int32, std::nullopt},
        {std::string("ok"), T::String, "s:ok"},                        {7, T::Unknown, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(write(c.value, c.type), c.written) << static_cast<int>(c.type);
    Variant v;
    // NaN is refused for integers and Boolean but is a valid Double. It is checked apart from the
    // table because NaN compares unequal to itself.
    ASSERT_TRUE(tagValueToVariant(nan, T::Double, *v));
    EXPECT_TRUE(std::isnan(*static_cast<UA_Double*>(v->data)));
}

// A missing value has two outcomes. With a bad status it is simply Bad; with a good status it is
// Bad and also marked unconvertible, since the status promised a value. Where nothing was
// converted the tag value is false.
TEST(ValueConversion, DataValuesCarryTheirStatusIntoTheQuality) {
    const struct {
        UA_StatusCode status;
        bool hasValue;
        TagValue value;
        TagQuality quality;
        bool converted, unconvertible;
    } cases[] = {
        {UA_STATUSCODE_GOOD, true, 5, TagQuality::Good, true, false},
        {0x40000000, true, 5, TagQuality::Uncertain, true, false},
        {UA_STATUSCODE_BADNOTCONNECTED, false, false, TagQuality::Bad, false, false},
        {UA_STATUSCODE_GOOD, false, false, TagQuality::Bad, false, true},
    };
    for (const auto& c : cases) {
        DataValue dv;
        dv->hasStatus = true;
        dv->status = c.status;
        if (c.hasValue) {
            UA_Int32 five = 5;
            UA_Variant_setScalarCopy(&dv->value, &five, &UA_TYPES[UA_TYPES_INT32]);
            dv->hasValue = true;
        }
        const auto r = convertDataValue(*dv);
        EXPECT_EQ(r.value, c.value) << c.status;
        EXPECT_EQ(r.quality, c.quality) << c.status;
        EXPECT_EQ(r.converted, c.converted) << c.status;
        EXPECT_EQ(r.unconvertible, c.unconvertible) << c.status;
    }
    // The same numeric id 6 names Int32 in namespace 0 and nothing in namespace 2, so both parts
    // of the id have to be looked at.
    for (const auto& [id, type] : std::vector<std::pair<UA_NodeId, std::string>>{
             {UA_NODEID_NUMERIC(0, 6), "Int32"}, {UA_NODEID_NUMERIC(0, 13), "Unknown"},
             {UA_NODEID_NUMERIC(0, 0), "Unknown"}, {UA_NODEID_NUMERIC(2, 6), "Unknown"},
             {UA_NODEID_STRING(0, const_cast<char*>("x")), "Unknown"}})
        EXPECT_EQ(scalarTypeName(id), type);
}

// A device's value for a log line is cut before it is rendered, whatever its size or shape.
TEST(ValueConversion, LoggedValuesAreRenderedOnlyAsFarAsTheLineGoes) {
    constexpr std::size_t kLine = 200;
    std::string huge(16 * 1024 * 1024, 'a');
    Variant text;
    UA_String hugeText{huge.size(), reinterpret_cast<UA_Byte*>(huge.data())};
    // Sets a pointer without copying. The variant would still count the data as its own when
    // cleared, so it is reset at the end of the test, before the string and the vectors go away.
    // The checks in between are EXPECTs, which do not return early, so that reset is reached.
    UA_Variant_setScalar(text.get(), &hugeText, &UA_TYPES[UA_TYPES_STRING]);
    Variant numbers;
    std::vector<UA_Int32> many(1'000'000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<UA_Int32>(i);
    UA_Variant_setArray(numbers.get(), many.data(), many.size(), &UA_TYPES[UA_TYPES_INT32]);
    Variant texts;
    // A thousand strings share one 16 MiB buffer, so rendering them in full would produce about 16
    // GB of text.
    std::vector<UA_String> manyTexts(1000, hugeText);
    UA_Variant_setArray(texts.get(), manyTexts.data(), manyTexts.size(), &UA_TYPES[UA_TYPES_STRING]);
    UA_LocalizedText localized = UA_LOCALIZEDTEXT(const_cast<char*>("en"), huge.data());
    Variant structured;
    UA_Variant_setScalar(structured.get(), &localized, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);

    struct Case {
        const char* name;
        const UA_Variant* value;
        std::string starts;
        std::string ends;
    };
    // Cut text ends in dots after its closing quote, and a cut array ends with its full length and
    // element type. A structured value is shown by its type name alone.
    for (const Case& c : {Case{"text", text.get(), "\"aaaa", "a\"..."},
                          Case{"numbers", numbers.get(), "[0, 1, 2, 3", ", ...] (1000000 Int32)"},
                          Case{"texts", texts.get(), "[\"aaaa", ", ...] (1000 String)"},
                          Case{"structured", structured.get(), "LocalizedText", "LocalizedText"}}) {
        const std::string shown = printedShort(*c.value, kLine);
        // With a line of 200 the bound is 464 characters: the limit may be passed by a last
        // element, quotes and the closing note, but not by anything that grows with the value.
        EXPECT_LE(shown.size(), 2 * kLine + 64) << c.name;
        EXPECT_TRUE(shown.starts_with(c.starts)) << c.name << ": " << shown.substr(0, 100);
        EXPECT_TRUE(shown.ends_with(c.ends)) << c.name << ": " << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 100));
    }
    // Values inside the line are shown whole.
    EXPECT_EQ(printedShort(*scalar(UA_STRING(const_cast<char*>("hello")), UA_TYPES_STRING), kLine), "\"hello\"");
    EXPECT_EQ(printedShort(*scalar(UA_Int32{42}, UA_TYPES_INT32), kLine), "42");
    EXPECT_EQ(printedShort(UA_Variant{}, kLine), "empty");
    // The variants above only borrow their data.
    for (UA_Variant* v : {text.get(), numbers.get(), texts.get(), structured.get()}) UA_Variant_init(v);
}
