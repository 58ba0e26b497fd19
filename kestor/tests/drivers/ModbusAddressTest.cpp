/*
 * Drives two address parsers with tables of input text and expected outcomes. `parseModbusAddress`
 * returns an optional address and explains a refusal in the log, while `parseClickAddress` returns
 * a result that carries either the address or the error text, so the two tables are checked
 * differently. CLICK names end up as the same `ModbusAddress` values, an area, a zero-based offset
 * and a value type. The last test walks the CLICK type table itself and checks that the final
 * address of each row still fits in 16 bits.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "drivers/modbus/ClickAddress.h"
#include "drivers/modbus/ModbusAddress.h"

using namespace ostrel::drivers;
using A = ModbusArea;
using V = ModbusValueType;

namespace {

// One input with its outcome. A row is either accepted, with `expected` set and `logLine` null, or
// rejected, with `std::nullopt` and a message; a null `logLine` also demands that nothing at all
// was logged.
struct AddressCase {
    const char* text;
    std::optional<ModbusAddress> expected;
    const char* logLine;  // the rejection's message, when rejected
};

}  // namespace

// The same text can be valid in both syntaxes with different results: `C5` here is coil 5, while
// CLICK's `C1` is coil 16384. `DS1` is refused here and accepted by the CLICK parser, so neither
// function can stand in for the other.
TEST(ModbusAddress, ParsesAndRejectsAsTheGrammarSays) {
    // Without a suffix, registers default to `Int16` and bit areas to `Bool`. The offset is taken
    // literally: `HR40001` is offset 40001, with no conversion from the traditional numbering.
    // Only the starting offset is range-checked, so `HR65535:int32` parses although its second
    // register would be 65536. Prefix and type ignore case, and messages quote the address as
    // typed but the type in lower case, as `DI3:Float32` shows. `CO5` matches prefix `C`, which
    // leaves `O5` as a bad offset.
    const AddressCase cases[] = {
        {"HR0", ModbusAddress{A::HoldingRegisters, 0, V::Int16}, nullptr},
        {"HR65535", ModbusAddress{A::HoldingRegisters, 65535, V::Int16}, nullptr},
        {"HR100:float32", ModbusAddress{A::HoldingRegisters, 100, V::Float32}, nullptr},
        {"hr7:INT32", ModbusAddress{A::HoldingRegisters, 7, V::Int32}, nullptr},
        {"Hr7:Int32", ModbusAddress{A::HoldingRegisters, 7, V::Int32}, nullptr},
        {"IR30:uint16", ModbusAddress{A::InputRegisters, 30, V::UInt16}, nullptr},
        {"HR1:float64", ModbusAddress{A::HoldingRegisters, 1, V::Float64}, nullptr},
        {"HR40001", ModbusAddress{A::HoldingRegisters, 40001, V::Int16}, nullptr},
        {"HR65535:int32", ModbusAddress{A::HoldingRegisters, 65535, V::Int32}, nullptr},
        {"C5", ModbusAddress{A::Coils, 5, V::Bool}, nullptr},
        {"C3:bool", ModbusAddress{A::Coils, 3, V::Bool}, nullptr},
        {"DI2", ModbusAddress{A::DiscreteInputs, 2, V::Bool}, nullptr},
        {"", std::nullopt, "[ModbusDriver] Rejected empty address"},
        {"HR65536", std::nullopt, "[ModbusDriver] Rejected address 'HR65536' — offset must be an integer 0-65535"},
        {"HR-1", std::nullopt, "[ModbusDriver] Rejected address 'HR-1' — offset must be an integer 0-65535"},
        {"HR+1", std::nullopt, "[ModbusDriver] Rejected address 'HR+1' — offset must be an integer 0-65535"},
        {"HR0x10", std::nullopt, "[ModbusDriver] Rejected address 'HR0x10' — offset must be an integer 0-65535"},
        {"HR1.5", std::nullopt, "[ModbusDriver] Rejected address 'HR1.5' — offset must be an integer 0-65535"},
        {"HR 5", std::nullopt, "[ModbusDriver] Rejected address 'HR 5' — offset must be an integer 0-65535"},
        {"HR", std::nullopt, "[ModbusDriver] Rejected address 'HR' — missing offset"},
        {"C", std::nullopt, "[ModbusDriver] Rejected address 'C' — missing offset"},
        {":5", std::nullopt, "[ModbusDriver] Rejected address ':5' — unknown area prefix (expected HR/IR/C/DI)"},
        {"HR5:", std::nullopt, "[ModbusDriver] Rejected address 'HR5:' — unknown type ''"},
        {"HR5:int16:x", std::nullopt, "[ModbusDriver] Rejected address 'HR5:int16:x' — unknown type 'int16:x'"},
        {"CO5", std::nullopt, "[ModbusDriver] Rejected address 'CO5' — offset must be an integer 0-65535"},
        {"D5", std::nullopt, "[ModbusDriver] Rejected address 'D5' — unknown area prefix (expected HR/IR/C/DI)"},
        {"DS1", std::nullopt, "[ModbusDriver] Rejected address 'DS1' — unknown area prefix (expected HR/IR/C/DI)"},
        {"C3:int16", std::nullopt,
         "[ModbusDriver] Rejected address 'C3:int16' — coil/discrete-input areas are implicitly bool, explicit type "
         "'int16' not allowed"},
        {"DI3:Float32", std::nullopt,
         "[ModbusDriver] Rejected address 'DI3:Float32' — coil/discrete-input areas are implicitly bool, explicit "
         "type 'float32' not allowed"},
        {"HR3:bool", std::nullopt,
         "[ModbusDriver] Rejected address 'HR3:bool' — bool type not allowed on register areas (HR/IR)"},
        {"IR3:bool", std::nullopt,
         "[ModbusDriver] Rejected address 'IR3:bool' — bool type not allowed on register areas (HR/IR)"},
        // The checks run in order: prefix, offset, type.
        {"X5:foo", std::nullopt, "[ModbusDriver] Rejected address 'X5:foo' — unknown area prefix (expected HR/IR/C/DI)"},
        {"HRx:foo", std::nullopt, "[ModbusDriver] Rejected address 'HRx:foo' — offset must be an integer 0-65535"},
        {"HR5:foo", std::nullopt, "[ModbusDriver] Rejected address 'HR5:foo' — unknown type 'foo'"},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps one rejection's message from satisfying, or spoiling,
        // the check of the next row.
        LogCapture log;
        auto got = parseModbusAddress(c.text);
        EXPECT_EQ(got, c.expected) << c.text;
        // The table holds the message alone; the captured line starts with its level, so `error `
        // is put in front and the severity is checked too.
        if (c.logLine) EXPECT_TRUE(log.has(std::string("error ") + c.logLine)) << c.text;
        else EXPECT_TRUE(log.lines().empty()) << c.text;
    }
}

// Counts are in 16-bit registers, so a 32-bit type takes 2 and a 64-bit type 4. `Bool` counts as 1
// although it lives in the bit areas.
TEST(ModbusAddress, RegisterCountsAndNames) {
    EXPECT_EQ(registerCount(V::Int16), 1);
    EXPECT_EQ(registerCount(V::Bool), 1);
    EXPECT_EQ(registerCount(V::Float32), 2);
    EXPECT_EQ(registerCount(V::UInt64), 4);
    EXPECT_EQ(areaName(A::DiscreteInputs), "DI");
    // 9 is outside the named areas; the function must return a printable placeholder for it.
    EXPECT_EQ(areaName(static_cast<A>(9)), "?");
}

namespace {

// One CLICK name with its outcome. `reason` must be set on each row whose `expected` is empty,
// because it is compared with the error text there.
struct ClickCase {
    const char* text;
    std::optional<ModbusAddress> expected;
    const char* reason;  // when refused
};

}  // namespace

// Covers the first and last index of many memory types, where an off-by-one in base, stride or
// limit shows up.
TEST(ClickAddress, ResolvesMemoryNamesThroughTheTable) {
    // Plain types count from 1 and step by their register width: `DF500` is 28672 + 499 * 2 =
    // 29670. X and Y points have 32 per hundred in two groups of 16, so `X836` is 8 * 32 + 16 + 15
    // = 287. XD and YD count from 0 with a `U` half one register up: `XD8U` is 57344 + 8 * 2 + 1 =
    // 57361. `SC50` and `SD29` keep the offset of their sequence but move to another area than
    // their neighbours. A prefix needs something after it, so `CT` is read as `C` followed by `T`.
    const ClickCase cases[] = {
        {"DS1", ModbusAddress{A::HoldingRegisters, 0, V::Int16}, nullptr},
        {"ds1", ModbusAddress{A::HoldingRegisters, 0, V::Int16}, nullptr},
        {"Ds1", ModbusAddress{A::HoldingRegisters, 0, V::Int16}, nullptr},
        {"DS4500", ModbusAddress{A::HoldingRegisters, 4499, V::Int16}, nullptr},
        {"DD1", ModbusAddress{A::HoldingRegisters, 16384, V::Int32}, nullptr},
        {"DD2", ModbusAddress{A::HoldingRegisters, 16386, V::Int32}, nullptr},
        {"DH1", ModbusAddress{A::HoldingRegisters, 24576, V::UInt16}, nullptr},
        {"DF1", ModbusAddress{A::HoldingRegisters, 28672, V::Float32}, nullptr},
        {"DF500", ModbusAddress{A::HoldingRegisters, 29670, V::Float32}, nullptr},
        {"C1", ModbusAddress{A::Coils, 16384, V::Bool}, nullptr},
        {"C2000", ModbusAddress{A::Coils, 18383, V::Bool}, nullptr},
        {"X001", ModbusAddress{A::DiscreteInputs, 0, V::Bool}, nullptr},
        {"X016", ModbusAddress{A::DiscreteInputs, 15, V::Bool}, nullptr},
        {"X021", ModbusAddress{A::DiscreteInputs, 16, V::Bool}, nullptr},
        {"X036", ModbusAddress{A::DiscreteInputs, 31, V::Bool}, nullptr},
        {"X101", ModbusAddress{A::DiscreteInputs, 32, V::Bool}, nullptr},
        {"X836", ModbusAddress{A::DiscreteInputs, 287, V::Bool}, nullptr},
        {"Y001", ModbusAddress{A::Coils, 8192, V::Bool}, nullptr},
        {"Y101", ModbusAddress{A::Coils, 8224, V::Bool}, nullptr},
        {"T1", ModbusAddress{A::DiscreteInputs, 45056, V::Bool}, nullptr},
        {"CT1", ModbusAddress{A::DiscreteInputs, 49152, V::Bool}, nullptr},
        {"SC1", ModbusAddress{A::DiscreteInputs, 61440, V::Bool}, nullptr},
        {"SC50", ModbusAddress{A::Coils, 61489, V::Bool}, nullptr},
        {"SC49", ModbusAddress{A::DiscreteInputs, 61488, V::Bool}, nullptr},
        {"SC52", ModbusAddress{A::DiscreteInputs, 61491, V::Bool}, nullptr},
        {"XD0", ModbusAddress{A::InputRegisters, 57344, V::UInt16}, nullptr},
        {"XD0U", ModbusAddress{A::InputRegisters, 57345, V::UInt16}, nullptr},
        {"XD1", ModbusAddress{A::InputRegisters, 57346, V::UInt16}, nullptr},
        {"XD8U", ModbusAddress{A::InputRegisters, 57361, V::UInt16}, nullptr},
        {"YD0", ModbusAddress{A::HoldingRegisters, 57856, V::UInt16}, nullptr},
        {"YD8U", ModbusAddress{A::HoldingRegisters, 57873, V::UInt16}, nullptr},
        {"TD1", ModbusAddress{A::HoldingRegisters, 45056, V::Int16}, nullptr},
        {"CTD1", ModbusAddress{A::HoldingRegisters, 49152, V::Int32}, nullptr},
        {"CTD250", ModbusAddress{A::HoldingRegisters, 49650, V::Int32}, nullptr},
        {"SD1", ModbusAddress{A::InputRegisters, 61440, V::Int16}, nullptr},
        {"SD29", ModbusAddress{A::HoldingRegisters, 61468, V::Int16}, nullptr},
        {"SD30", ModbusAddress{A::InputRegisters, 61469, V::Int16}, nullptr},
        {"SD1000", ModbusAddress{A::InputRegisters, 62439, V::Int16}, nullptr},
        {"", std::nullopt, "empty CLICK address"},
        {"dsx", std::nullopt, "'dsx' — 'X' is not a whole number after the DS prefix"},
        {"X17", std::nullopt,
         "'X17' — X points exist only at *01-*16 and *21-*36 within each hundred (e.g. X001-X016, X021-X036, then "
         "X101); X17 is not a point"},
        {"X100", std::nullopt,
         "'X100' — X points exist only at *01-*16 and *21-*36 within each hundred (e.g. X001-X016, X021-X036, then "
         "X101); X100 is not a point"},
        {"X0", std::nullopt, "'X0' — X index must be 1-836"},
        {"X837", std::nullopt, "'X837' — X index must be 1-836"},
        {"xd9", std::nullopt, "'xd9' — XD index must be 0-8"},
        {"XDU", std::nullopt, "'XDU' — 'U' is not a whole number after the XD prefix"},
        {"DS1U", std::nullopt, "'DS1U' — '1U' is not a whole number after the DS prefix"},
        {"DS0", std::nullopt, "'DS0' — DS index must be 1-4500"},
        {"DS4501", std::nullopt, "'DS4501' — DS index must be 1-4500"},
        {"DS-1", std::nullopt, "'DS-1' — DS index must be 1-4500"},
        {"DS+1", std::nullopt, "'DS+1' — '+1' is not a whole number after the DS prefix"},
        {"TXTA", std::nullopt, "'TXTA' — 'A' is not a whole number after the TXT prefix"},
        {"CT", std::nullopt, "'CT' — 'T' is not a whole number after the C prefix"},
        {"DD1:int16", std::nullopt, "'DD1:int16' — '1:INT16' is not a whole number after the DD prefix"},
        {"C", std::nullopt,
         "'C' does not start with a known CLICK memory type (X, Y, C, T, CT, SC, DS, DD, DH, DF, XD, YD, TD, CTD, SD, "
         "TXT)"},
        {"Q5", std::nullopt,
         "'Q5' does not start with a known CLICK memory type (X, Y, C, T, CT, SC, DS, DD, DH, DF, XD, YD, TD, CTD, SD, "
         "TXT)"},
        {"HR5", std::nullopt, "'HR5' does not start with a known CLICK memory type (X, Y, C, T, CT, SC, DS, DD, DH, DF, XD, YD, TD, CTD, SD, TXT)"},
    };
    for (const auto& c : cases) {
        auto r = parseClickAddress(c.text);
        // The `expected` optional decides which half of the result counts: the address on success,
        // the error on refusal. It must be tested before it is dereferenced below.
        if (c.expected) {
            EXPECT_TRUE(r.ok) << c.text << ": " << r.error;
            EXPECT_EQ(r.address, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(r.ok) << c.text;
            // The whole message is compared, so rewording an error in the parser means changing
            // this table as well.
            EXPECT_EQ(r.error, c.reason) << c.text;
        }
    }
}

// TXT is a recognised prefix, so it must get its own explanation and not the unknown-type message.
// Index 0 and index 1 have to end in the same refusal, which shows that the index plays no part in
// it.
TEST(ClickAddress, TextMemoryIsRefusedBeforeAnyRangeCheck) {
    for (const char* name : {"TXT1", "TXT0"}) {
        auto r = parseClickAddress(name);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.find("CLICK type TXT is not addressable through Modbus here") != std::string::npos)
            << r.error;
    }
}

// Guards the table against a new or edited row whose highest index would run past the last Modbus
// offset.
TEST(ClickAddress, EveryRowStaysInsideTheModbusRange) {
    for (const auto& row : clickTypes()) {
        // Computes the last register or bit a row can reach. For point rows it is the end of the
        // last hundred: X, up to 836, gives 0 + 32 * 8 + 31 = 287, the offset of `X836`. For the
        // others, `stride - 1` adds the rest of the final element: DF, 1 to 500 in steps of 2,
        // gives 28672 + 499 * 2 + 1 = 29671, the second half of `DF500`.
        long last = row.indexing == ClickIndexing::Point
                        ? row.baseOffset + 32L * (row.maxIndex / 100) + 31
                        : row.baseOffset + static_cast<long>(row.maxIndex - row.minIndex) * row.stride + row.stride - 1;
        EXPECT_LE(last, 65535) << row.prefix;
    }
}
