/*
 * Declares the vocabulary of the DNP3 application layer: function codes, qualifiers, decoded
 * points and the request builders and response parsers that use them. A request is built with a
 * sequence number, sent as a fragment by the driver, and the returned fragment goes to the parser
 * for its kind of answer. Result types start with ok false and carry the reason in error, so check
 * ok before reading the rest.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/TagValue.h"
#include "drivers/dnp3/Dnp3Link.h"

namespace ostrel::drivers {

namespace dnp3fn {
// A confirm gets no answer of its own, unlike the read and control functions.
inline constexpr std::uint8_t kConfirm = 0;
inline constexpr std::uint8_t kRead = 1;
inline constexpr std::uint8_t kSelect = 3;
inline constexpr std::uint8_t kOperate = 4;
inline constexpr std::uint8_t kDirectOperate = 5;
// Both response codes have the top bit set, which no request code here has.
inline constexpr std::uint8_t kResponse = 0x81;
inline constexpr std::uint8_t kUnsolicitedResponse = 0x82;
}  // namespace dnp3fn

// The first byte of every fragment. fir and fin mark the first and last fragment of a message, con
// asks for a confirm, uns marks the unsolicited number series, and seq runs from 0 to 15 and
// wraps.
struct Dnp3AppControl {
    bool fir = false;
    bool fin = false;
    bool con = false;
    bool uns = false;
    std::uint8_t seq = 0;
};

// The internal indications of a response.
struct Dnp3Iin {
    // The flags down to deviceRestart come from the first indication byte, the rest from the
    // second. The members are not all in bit order, so decode() assigns them by name.
    bool broadcast = false;
    bool class1Events = false;
    bool class2Events = false;
    bool class3Events = false;
    bool needTime = false;
    bool localControl = false;
    bool deviceTrouble = false;
    bool deviceRestart = false;
    bool functionNotSupported = false;
    bool objectUnknown = false;
    bool parameterError = false;
    bool eventBufferOverflow = false;
    bool alreadyExecuting = false;
    bool configCorrupt = false;

    static Dnp3Iin decode(std::uint8_t iin1, std::uint8_t iin2);
};

// One object header found in a fragment; the decode functions take it together with the offset
// where its objects begin.
struct Dnp3ObjectHeader {
    std::uint8_t group = 0;
    std::uint8_t variation = 0;
    std::uint8_t qualifier = 0;
    std::uint32_t start = 0;
    std::uint32_t stop = 0;
    std::uint32_t count = 0;
    std::size_t length = 0;
    bool ok = false;
    std::string error;
};

namespace dnp3qualifier {
// 0x00 is followed by a one-byte start and stop index, 0x06 has no range and means all objects,
// and 0x17 has a one-byte count and puts a one-byte index before each object.
inline constexpr std::uint8_t kRange8 = 0x00;
inline constexpr std::uint8_t kAll = 0x06;
inline constexpr std::uint8_t kCount8Index8 = 0x17;
}  // namespace dnp3qualifier

// The layout of static objects, looked up from group and variation by staticObjectKind().
enum class StaticObjectKind : std::int32_t {
    Packed = 0,
    BinaryWithFlags = 1,
    Analog16 = 2,
    Analog32 = 3,
    Counter16 = 4,
    Counter32 = 5,
};

// The layout of event objects, looked up by eventObjectKind(). Some layouts carry a time and one
// does not, which is why the timestamp of an event point is optional.
enum class EventObjectKind : std::int32_t {
    BinaryWithTime = 0,
    Analog32WithTime = 1,
    Analog32 = 2,
};

// The default value is a plain false and looks like a real "off" reading, so it says nothing
// without the flags beside it.
struct Dnp3StaticPoint {
    std::uint8_t group = 0;
    std::uint32_t index = 0;
    bool online = false;
    bool valid = false;
    core::TagValue value{false};
};

struct Dnp3EventPoint {
    std::uint8_t group = 0;
    std::uint32_t index = 0;
    bool online = false;
    bool valid = false;
    core::TagValue value{false};
    std::optional<std::int64_t> timestamp;  // ms since 1970 UTC, as the device stamped it
};

// Control relay output block (group 12 variation 1).
struct Dnp3Crob {
    // On the wire this block takes 11 bytes: 1 + 1 + 4 + 4 + 1. The status is 0 in a request and
    // holds the outstation's verdict in the echo.
    std::uint8_t controlCode = 0;
    std::uint8_t count = 0;
    std::uint32_t onTimeMs = 0;
    std::uint32_t offTimeMs = 0;
    std::uint8_t status = 0;
};

// 32-bit analog output block (group 41 variation 1).
struct Dnp3AnalogOutput {
    std::int32_t value = 0;
    std::uint8_t status = 0;
};

struct Dnp3StaticResponse {
    bool ok = false;
    std::string error;
    Dnp3Iin iin;
    std::vector<Dnp3StaticPoint> points;
};

// Holds current values and change events side by side, for answers that may bring both.
struct Dnp3GeneralResponse {
    bool ok = false;
    std::string error;
    Dnp3Iin iin;
    std::vector<Dnp3StaticPoint> points;
    std::vector<Dnp3EventPoint> events;
};

// An outstation answers a control by echoing its object. The driver compares the echo with what it
// sent and then requires status 0.
struct Dnp3ControlResponse {
    bool ok = false;
    std::string error;
    Dnp3Iin iin;
    std::uint8_t echoIndex = 0;
    std::uint8_t status = 0;
    std::optional<Dnp3Crob> crob;
    std::optional<Dnp3AnalogOutput> analogOutput;
};

// Requests: each a whole single fragment (FIR, FIN, no CON).
Dnp3Bytes buildClass0Poll(std::uint8_t seq);
// Each flag adds one object header, in class order.
Dnp3Bytes buildEventPoll(std::uint8_t seq, bool class1, bool class2, bool class3);
Dnp3Bytes buildConfirm(std::uint8_t seq, bool unsolicited);
Dnp3Crob latchCrob(bool on);
// The same bytes serve SELECT, OPERATE and DIRECT_OPERATE; only the function code and the sequence
// number differ.
Dnp3Bytes buildCrobRequest(std::uint8_t seq, std::uint8_t function, std::uint8_t index, const Dnp3Crob& crob);
Dnp3Bytes buildAnalogOutputRequest(std::uint8_t seq, std::uint8_t function, std::uint8_t index,
                                   const Dnp3AnalogOutput& output);

Dnp3AppControl parseAppControl(std::uint8_t byte);
Dnp3ObjectHeader parseObjectHeader(std::span<const std::uint8_t> fragment, std::size_t offset);
std::optional<StaticObjectKind> staticObjectKind(std::uint8_t group, std::uint8_t variation);
std::optional<EventObjectKind> eventObjectKind(std::uint8_t group, std::uint8_t variation);
// The objects after a header; empty (after a log line) when they are not all there.
std::vector<Dnp3StaticPoint> decodeStaticRangeObjects(const Dnp3ObjectHeader& header,
                                                      std::span<const std::uint8_t> fragment, std::size_t dataOffset);
std::vector<Dnp3EventPoint> decodeEventIndexPrefixedObjects(const Dnp3ObjectHeader& header,
                                                            std::span<const std::uint8_t> fragment,
                                                            std::size_t dataOffset);

// A fragment is parsed whole or refused with the reason in `error`.
Dnp3StaticResponse parseStaticResponse(std::span<const std::uint8_t> fragment);
Dnp3GeneralResponse parseGeneralResponse(std::span<const std::uint8_t> fragment);
Dnp3ControlResponse parseControlResponse(std::span<const std::uint8_t> fragment);

std::string iinNames(const Dnp3Iin& iin);
// True for flags that report a device state or an error, not for waiting events.
bool iinHasCondition(const Dnp3Iin& iin);
std::string controlStatusName(std::uint8_t code);

}  // namespace ostrel::drivers
