/*
 * Checks how S7Address::parse turns address texts into area, DB number, offsets and type, and what
 * it logs when it refuses one. Most of it is a table whose rows each run under their own
 * LogCapture, so the logged lines belong to that one text. An accepted address must log nothing,
 * and a refused one exactly one line with fixed wording. Several rows carry two faults at once,
 * which pins down the order of the parser's checks. The remaining tests cover the byte size of the
 * types and how hostile text appears in the log.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "drivers/s7/S7Address.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using A = S7Area;
using T = S7DataType;

namespace ostrel::drivers {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of S7Address and not in the anonymous one below. Without it a failed comparison could show just
// the raw bytes of the struct.
void PrintTo(const S7Address& a, std::ostream* os) {
    *os << "{area " << static_cast<int>(a.area) << ", db " << a.dbNumber << ", byte " << a.byteOffset << ", bit "
        << a.bit << ", type " << static_cast<int>(a.type) << "}";
}
}  // namespace ostrel::drivers

namespace {

// Each row sets one of two outcomes: an accepted text has a value and a null why, a refused one
// has nullopt and its message.
struct Case {
    const char* text;
    std::optional<S7Address> expected;
    const char* why;  // the rejection's text after "— ", when rejected
};

}  // namespace

TEST(S7Address, ParsesEveryFormAndRejectsWithItsMessage) {
    // A word is a signed Int unless WORD or UINT follows, and a double word a Real unless DINT
    // follows. The largest offset, 2097151, is 2^21 - 1: a request item addresses bits in 24 bits,
    // and 2097151 * 8 + 7 = 16777215 just fills them. A number too big for a 32-bit int is
    // "invalid", as DB2147483648 is, while one that fits but is too large is "out of range".
    // Suffixes are reported in upper case, so ":int" appears as ':INT'.
    const Case cases[] = {
        {"DB1.DBX0.3", S7Address{A::DB, 1, 0, 3, T::Bit}, nullptr},
        {"db1.dbx0.3", S7Address{A::DB, 1, 0, 3, T::Bit}, nullptr},
        {"Db1.DbX0.3", S7Address{A::DB, 1, 0, 3, T::Bit}, nullptr},
        {"DB5.DBB2", S7Address{A::DB, 5, 2, 0, T::Byte}, nullptr},
        {"DB5.DBW3", S7Address{A::DB, 5, 3, 0, T::Int}, nullptr},
        {"DB5.DBW4:WORD", S7Address{A::DB, 5, 4, 0, T::Word}, nullptr},
        {"DB5.DBW4:uint", S7Address{A::DB, 5, 4, 0, T::Word}, nullptr},
        {"DB5.DBD8", S7Address{A::DB, 5, 8, 0, T::Real}, nullptr},
        {"DB5.DBD8:DINT", S7Address{A::DB, 5, 8, 0, T::DInt}, nullptr},
        {"DB0.DBB0", S7Address{A::DB, 0, 0, 0, T::Byte}, nullptr},
        {"DB65535.DBB2097151", S7Address{A::DB, 65535, 2097151, 0, T::Byte}, nullptr},
        {"DB-0.DBB-00", S7Address{A::DB, 0, 0, 0, T::Byte}, nullptr},
        {"MB10", S7Address{A::M, 0, 10, 0, T::Byte}, nullptr},
        {"MW12", S7Address{A::M, 0, 12, 0, T::Int}, nullptr},
        {"mw4:uint", S7Address{A::M, 0, 4, 0, T::Word}, nullptr},
        {"MD20", S7Address{A::M, 0, 20, 0, T::Real}, nullptr},
        {"MD20:DINT", S7Address{A::M, 0, 20, 0, T::DInt}, nullptr},
        {"M3.1", S7Address{A::M, 0, 3, 1, T::Bit}, nullptr},
        {"I0.0", S7Address{A::I, 0, 0, 0, T::Bit}, nullptr},
        {"q1.7", S7Address{A::Q, 0, 1, 7, T::Bit}, nullptr},

        {" ", std::nullopt, "unknown area prefix (expected DB/M/I/Q)"},
        {" DB1.DBW0", std::nullopt, "unknown area prefix (expected DB/M/I/Q)"},
        {"DB1.DBW0 ", std::nullopt, "invalid byte offset"},
        {"X1", std::nullopt, "unknown area prefix (expected DB/M/I/Q)"},
        {"DB", std::nullopt, "expected DB<n>.DB[X|B|W|D]<offset>"},
        {"DB1", std::nullopt, "expected DB<n>.DB[X|B|W|D]<offset>"},
        {"DB.DBB0", std::nullopt, "invalid DB number"},
        {"DB+1.DBB0", std::nullopt, "invalid DB number"},
        {"DB0x1.DBB0", std::nullopt, "invalid DB number"},
        {"DB-1.DBB0", std::nullopt, "invalid DB number"},
        {"DB2147483648.DBB0", std::nullopt, "invalid DB number"},
        {"DB1.", std::nullopt, "expected DBX/DBB/DBW/DBD after the DB number"},
        {"DB1.DB", std::nullopt, "expected DBX/DBB/DBW/DBD after the DB number"},
        {"DB1.DBQ0", std::nullopt, "expected DBX/DBB/DBW/DBD after the DB number"},
        {"DB1.DBX0.3:BOOL", std::nullopt, "DBX does not accept a :type suffix"},
        {"DB1.DBX0", std::nullopt, "DBX requires <byte>.<bit>"},
        {"DB1.DBX0.8", std::nullopt, "invalid byte/bit offset (bit must be 0-7)"},
        {"DB1.DBX.1", std::nullopt, "invalid byte/bit offset (bit must be 0-7)"},
        {"DB1.DBX0.1.2", std::nullopt, "invalid byte/bit offset (bit must be 0-7)"},
        {"DB1.DBBx", std::nullopt, "invalid byte offset"},
        {"DB1.DBB0:BYTE", std::nullopt, "DBB does not accept a :type suffix"},
        {"DB1.DBD0:REAL", std::nullopt, "unknown type suffix ':REAL' (only DINT is supported on DBD)"},
        {"DB1.DBW0:int", std::nullopt, "unknown type suffix ':INT' (only WORD/UINT is supported on DBW)"},
        {"DB1.DBW0:", std::nullopt, "unknown type suffix ':' (only WORD/UINT is supported on DBW)"},
        {"DB1.DBW0:WORD:X", std::nullopt, "unknown type suffix ':WORD:X' (only WORD/UINT is supported on DBW)"},
        {"DB1.DBWx:FOO", std::nullopt, "invalid byte offset"},  // offset before suffix on DB forms
        {"MDX", std::nullopt, "invalid MD offset"},
        {"MDx:FOO", std::nullopt, "invalid MD offset"},  // offset before suffix on MD
        {"MD0:REAL", std::nullopt, "unknown type suffix ':REAL' (only DINT is supported on MD)"},
        {"MW0:INT", std::nullopt, "unknown type suffix ':INT' (only WORD/UINT is supported on MW)"},
        {"MWx:FOO", std::nullopt, "unknown type suffix ':FOO' (only WORD/UINT is supported on MW)"},  // suffix first
        {"MWx", std::nullopt, "invalid MW offset"},
        {"MBx:FOO", std::nullopt, "MB does not accept a :type suffix"},
        {"MB", std::nullopt, "invalid MB offset"},
        {"M", std::nullopt, "expected M<byte>.<bit> (or MB/MW/MD)"},
        {"M3.1:BOOL", std::nullopt, "M<byte>.<bit> does not accept a :type suffix"},
        {"MX0.0", std::nullopt, "invalid byte/bit offset (bit must be 0-7)"},
        {"IB0", std::nullopt, "expected I<byte>.<bit>"},
        {"QW2", std::nullopt, "expected Q<byte>.<bit>"},
        {"IB0.1", std::nullopt, "invalid byte/bit offset (bit must be 0-7)"},
        {"I0.0:BOOL", std::nullopt, "I/O addresses do not accept a :type suffix"},
        // Beyond what a request item can carry: refused, not wrapped onto DB1 or a low offset.
        {"DB65536.DBW0", std::nullopt, "DB number out of range (0-65535)"},
        {"DB70000.DBW0", std::nullopt, "DB number out of range (0-65535)"},
        {"DB1.DBW2097152", std::nullopt, "byte offset out of range (0-2097151)"},
        {"DB1.DBX2097152.0", std::nullopt, "byte offset out of range (0-2097151)"},
        {"MD2147483647", std::nullopt, "byte offset out of range (0-2097151)"},
        {"MW2097152", std::nullopt, "byte offset out of range (0-2097151)"},
        {"MB2097152", std::nullopt, "byte offset out of range (0-2097151)"},
        {"I2097152.0", std::nullopt, "byte offset out of range (0-2097151)"},
    };
    // A fresh capture per row keeps one row's line from satisfying or spoiling the next. Each
    // message ends with the address text, so a failure names its row.
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(S7Address::parse(c.text), c.expected) << c.text;
        if (c.why) {
            // The whole line is compared, prefix included. For "X1" it reads: error [S7Address]
            // Rejected 'X1' — unknown area prefix (expected DB/M/I/Q).
            const auto line = std::string("error [S7Address] Rejected '") + c.text + "' — " + c.why;
            EXPECT_TRUE(log.has(line)) << c.text << " → " << (log.lines().empty() ? "" : log.lines().front());
            EXPECT_EQ(log.lines().size(), 1u) << c.text;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.text;
        }
    }
    // The empty text stands outside the table because its line has another shape, with no quoted
    // address and no reason after a dash.
    LogCapture log;
    EXPECT_FALSE(S7Address::parse(""));
    EXPECT_TRUE(log.has("error [S7Address] Rejected empty address"));
}

TEST(S7Address, ByteSizes) {
    EXPECT_EQ(byteSize(T::Bit), 1);
    EXPECT_EQ(byteSize(T::Byte), 1);
    EXPECT_EQ(byteSize(T::Int), 2);
    EXPECT_EQ(byteSize(T::Word), 2);
    EXPECT_EQ(byteSize(T::Real), 4);
    EXPECT_EQ(byteSize(T::DInt), 4);
    // For this out-of-table value the answer is 0, so a caller can tell an unknown type from a
    // real size.
    EXPECT_EQ(byteSize(static_cast<T>(9)), 0);
}

TEST(S7Address, LogsOutsideTextEscapedAndCut) {
    LogCapture log;
    // The leading X makes the parser refuse the text. Its newline, if logged raw, would start a
    // second line that looks like the driver's own. The input is 19 + 300 = 319 characters, so a
    // logged line below 300 shows that the text was cut, and the missing newline that it was
    // escaped.
    EXPECT_FALSE(S7Address::parse("X\n[S7Driver] forged" + std::string(300, 'A')));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front().find('\n'), std::string::npos);
    EXPECT_LT(log.lines().front().size(), 300u);
}
