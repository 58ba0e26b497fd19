/*
 * Builds the application-layer requests byte by byte and decodes the small fixed parts of the
 * answers: the control byte, the two indication bytes and the control status. Every request starts
 * with a control byte that marks a single fragment and carries a 4-bit sequence number, followed
 * by the function code and the object headers. The functions keep no state, so the caller supplies
 * the sequence number and matches the answer to it.
 */
#include "drivers/dnp3/Dnp3Application.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace ostrel::drivers {
namespace {

constexpr std::uint8_t kDnp3SingleFragment = 0xC0;  // FIR and FIN

// Lowest byte first, as DNP3 sends integers: 500 (0x1F4) becomes F4 01 00 00.
void appendDnp3Le32(Dnp3Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

// Each flag is one bit of the two indication bytes; iin1 is the one that comes first in a
// response.
Dnp3Iin Dnp3Iin::decode(std::uint8_t iin1, std::uint8_t iin2) {
    Dnp3Iin iin;
    iin.broadcast = iin1 & 0x01;
    iin.class1Events = iin1 & 0x02;
    iin.class2Events = iin1 & 0x04;
    iin.class3Events = iin1 & 0x08;
    iin.needTime = iin1 & 0x10;
    iin.localControl = iin1 & 0x20;
    iin.deviceTrouble = iin1 & 0x40;
    iin.deviceRestart = iin1 & 0x80;
    iin.functionNotSupported = iin2 & 0x01;
    iin.objectUnknown = iin2 & 0x02;
    iin.parameterError = iin2 & 0x04;
    iin.eventBufferOverflow = iin2 & 0x08;
    iin.alreadyExecuting = iin2 & 0x10;
    iin.configCorrupt = iin2 & 0x20;
    return iin;
}

// Group 60 variation 1 asks for Class 0, the current values. Sequence 5 gives C5 01 3C 01 06.
Dnp3Bytes buildClass0Poll(std::uint8_t seq) {
    return {static_cast<std::uint8_t>(kDnp3SingleFragment | (seq & 0x0F)), dnp3fn::kRead, 60, 1, dnp3qualifier::kAll};
}

// Variations 2, 3 and 4 of group 60 are event classes 1, 2 and 3. Classes 1 and 3 with sequence 2
// give C2 01 3C 02 06 3C 04 06. With no class chosen, the request has no object header.
Dnp3Bytes buildEventPoll(std::uint8_t seq, bool class1, bool class2, bool class3) {
    Dnp3Bytes out{static_cast<std::uint8_t>(kDnp3SingleFragment | (seq & 0x0F)), dnp3fn::kRead};
    if (class1) out.insert(out.end(), {60, 2, dnp3qualifier::kAll});
    if (class2) out.insert(out.end(), {60, 3, dnp3qualifier::kAll});
    if (class3) out.insert(out.end(), {60, 4, dnp3qualifier::kAll});
    return out;
}

// The confirm repeats the sequence number of the fragment it answers, and bit 0x10 tells the two
// number series apart: unsolicited sequence 3 gives D3 00.
Dnp3Bytes buildConfirm(std::uint8_t seq, bool unsolicited) {
    return {static_cast<std::uint8_t>(kDnp3SingleFragment | (unsolicited ? 0x10 : 0) | (seq & 0x0F)),
            dnp3fn::kConfirm};
}

// Control code 3 latches on and 4 latches off. A latch is not a pulse, so both times stay 0.
Dnp3Crob latchCrob(bool on) { return {static_cast<std::uint8_t>(on ? 3 : 4), 1, 0, 0, 0}; }

// One object with a one-byte count and a one-byte index. The request is 18 bytes long: 9 up to the
// repeat count, two 4-byte times and the status.
Dnp3Bytes buildCrobRequest(std::uint8_t seq, std::uint8_t function, std::uint8_t index, const Dnp3Crob& crob) {
    Dnp3Bytes out{static_cast<std::uint8_t>(kDnp3SingleFragment | (seq & 0x0F)),
                  function,
                  12,
                  1,
                  dnp3qualifier::kCount8Index8,
                  1,
                  index,
                  crob.controlCode,
                  crob.count};
    appendDnp3Le32(out, crob.onTimeMs);
    appendDnp3Le32(out, crob.offTimeMs);
    out.push_back(crob.status);
    return out;
}

Dnp3Bytes buildAnalogOutputRequest(std::uint8_t seq, std::uint8_t function, std::uint8_t index,
                                   const Dnp3AnalogOutput& output) {
    Dnp3Bytes out{static_cast<std::uint8_t>(kDnp3SingleFragment | (seq & 0x0F)), function, 41, 1,
                  dnp3qualifier::kCount8Index8, 1, index};
    // The cast keeps the two's complement bits, so -2 is sent as FE FF FF FF.
    appendDnp3Le32(out, static_cast<std::uint32_t>(output.value));
    out.push_back(output.status);
    return out;
}

// 0xE5 gives fir, fin and con set, uns clear and seq 5.
Dnp3AppControl parseAppControl(std::uint8_t byte) {
    return {static_cast<bool>(byte & 0x80), static_cast<bool>(byte & 0x40), static_cast<bool>(byte & 0x20),
            static_cast<bool>(byte & 0x10), static_cast<std::uint8_t>(byte & 0x0F)};
}

// The table sets the order of the names: device state and errors first, waiting events and
// broadcast last. Restart with class 1 events reads "DEVICE_RESTART,CLASS_1_EVENTS".
std::string iinNames(const Dnp3Iin& iin) {
    const std::pair<bool, const char*> ordered[] = {
        {iin.deviceRestart, "DEVICE_RESTART"},
        {iin.deviceTrouble, "DEVICE_TROUBLE"},
        {iin.needTime, "NEED_TIME"},
        {iin.localControl, "LOCAL_CONTROL"},
        {iin.eventBufferOverflow, "EVENT_BUFFER_OVERFLOW"},
        {iin.configCorrupt, "CONFIG_CORRUPT"},
        {iin.parameterError, "PARAMETER_ERROR"},
        {iin.objectUnknown, "OBJECT_UNKNOWN"},
        {iin.functionNotSupported, "FUNCTION_NOT_SUPPORTED"},
        {iin.alreadyExecuting, "ALREADY_EXECUTING"},
        {iin.class1Events, "CLASS_1_EVENTS"},
        {iin.class2Events, "CLASS_2_EVENTS"},
        {iin.class3Events, "CLASS_3_EVENTS"},
        {iin.broadcast, "BROADCAST"},
    };
    std::string out;
    for (const auto& [set, name] : ordered) {
        if (!set) continue;
        if (!out.empty()) out += ',';
        out += name;
    }
    return out.empty() ? "none" : out;
}

// Leaves out broadcast, local control and the three event classes, so iinNames() can list names
// while this returns false.
bool iinHasCondition(const Dnp3Iin& iin) {
    return iin.deviceRestart || iin.deviceTrouble || iin.needTime || iin.eventBufferOverflow || iin.configCorrupt ||
           iin.parameterError || iin.objectUnknown || iin.functionNotSupported || iin.alreadyExecuting;
}

std::string controlStatusName(std::uint8_t code) {
    static constexpr const char* kNames[] = {"success",      "timeout",        "no-select", "format-error",
                                             "not-supported", "already-active", "hardware-error", "local",
                                             "too-many-ops", "not-authorized"};
    // Codes past the table keep their number: 7 gives "local", 10 gives "code-10".
    if (code < std::size(kNames)) return kNames[code];
    return "code-" + std::to_string(code);
}

}  // namespace ostrel::drivers
