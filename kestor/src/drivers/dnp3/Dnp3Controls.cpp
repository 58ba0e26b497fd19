// Tag writes to binary and analog outputs: DIRECT_OPERATE, or SELECT then OPERATE.
#include "drivers/dnp3/Dnp3Driver.h"

#include <chrono>
#include <cmath>
#include <string>
#include <variant>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/ExactConversions.h"

namespace ostrel::drivers {

// One output command, kept unchanged from SELECT to OPERATE so that both carry the same object.
// Exactly one of crob and analog must be set: controlStep() dereferences analog whenever crob is
// empty.
struct Dnp3Driver::ControlCommand {
    std::string point;  // "BO3", "AO12": how the messages name it
    std::uint8_t index = 0;
    std::optional<Dnp3Crob> crob;
    std::optional<Dnp3AnalogOutput> analog;
};

namespace {

// Any nonzero number counts as on, so 2 and 0.5 both switch on. NaN, infinities and non-numeric
// values yield nullopt, so no relay moves on a value without a clear meaning.
std::optional<bool> dnp3BinaryState(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<bool> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v;
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) return v != 0;
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                if (!std::isfinite(v)) return std::nullopt;
                return v != 0;
            } else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(value));
}

const char* dnp3ControlStepName(std::uint8_t function) {
    switch (function) {
    case dnp3fn::kSelect: return "SELECT";
    case dnp3fn::kOperate: return "OPERATE";
    default: return "DIRECT_OPERATE";
    }
}

}  // namespace

// Checks run from cheap to costly: the address and its type need no lock, the connection does. The
// mutex is then held until the command ends, so no other holder can slip a request between SELECT
// and OPERATE.
bool Dnp3Driver::writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) {
    const auto parsed = Dnp3Address::parse(address);
    const auto shown = api::sanitizedForLog(address);
    if (!parsed) {
        spdlog::error("[Dnp3Driver] writeTag() rejected malformed address '{}'", shown);
        return false;
    }
    if (!Dnp3Address::isWritable(parsed->pointType)) {
        spdlog::error("[Dnp3Driver] writeTag('{}') rejected — this object type is read-only in DNP3", shown);
        return false;
    }
    std::lock_guard lock(mutex_);
    // Read under the mutex, because the link may have gone down while this call waited for it.
    if (!connected_.load()) {
        spdlog::error("[Dnp3Driver] writeTag('{}') failed — not connected", shown);
        return false;
    }
    // Loses nothing, since the parser refuses an index above 255.
    const auto index = static_cast<std::uint8_t>(parsed->index);
    if (parsed->pointType == Dnp3PointType::BinaryOutput) {
        const auto state = dnp3BinaryState(value);
        if (!state) {
            spdlog::error("[Dnp3Driver] writeTag('{}') rejected — value not representable as a binary control", shown);
            return false;
        }
        return writeBinaryOutput(index, *state, timeoutMs);
    }
    // Refuses a value that does not convert exactly, so the output never receives a rounded or
    // clipped number.
    const auto number = exactInt32(value);
    if (!number) {
        spdlog::error("[Dnp3Driver] writeTag('{}') rejected — value not representable as a 32-bit analog output",
                      shown);
        return false;
    }
    return writeAnalogOutput(index, *number, timeoutMs);
}

bool Dnp3Driver::writeBinaryOutput(std::uint8_t index, bool state, int timeoutMs) {
    // The name is rebuilt from the index, so log lines show "BO3" even when the tag was spelled
    // "bo03".
    return control({"BO" + std::to_string(index), index, latchCrob(state), std::nullopt}, timeoutMs);
}

bool Dnp3Driver::writeAnalogOutput(std::uint8_t index, std::int32_t value, int timeoutMs) {
    return control({"AO" + std::to_string(index), index, std::nullopt, Dnp3AnalogOutput{value, 0}}, timeoutMs);
}

// timeoutMs applies to each step, so SELECT followed by OPERATE can take about twice as long.
// OPERATE is sent only after a SELECT that was echoed, accepted and quick enough.
bool Dnp3Driver::control(const ControlCommand& command, int timeoutMs) {
    if (config_.controlMode == Dnp3ControlMode::DirectOperate)
        return controlStep(command, dnp3fn::kDirectOperate, timeoutMs);
    const auto t0 = std::chrono::steady_clock::now();
    if (!controlStep(command, dnp3fn::kSelect, timeoutMs)) return false;
    // Counted from before the SELECT was sent, so it never understates the age of the selection.
    // With a limit of 5000 ms, 5000 still passes and 5001 is refused. The steady clock keeps clock
    // changes out of the result.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (elapsed > config_.selectTimeoutMs) {
        spdlog::error("[Dnp3Driver] writeTag({}) SELECT took {} ms, exceeding the configured select timeout of {} ms "
                      "— refusing to OPERATE on a stale select",
                      command.point, elapsed, config_.selectTimeoutMs);
        return false;
    }
    return controlStep(command, dnp3fn::kOperate, timeoutMs);
}

// Sends one step and accepts it only if the answer is a single fragment, parses, echoes the
// command and reports status 0. Any failure is logged with the point and the step, and returns
// false.
bool Dnp3Driver::controlStep(const ControlCommand& command, std::uint8_t function, int timeoutMs) {
    const char* step = dnp3ControlStepName(function);
    // A fresh number for each step. DNP3 expects OPERATE to carry the number right after that of
    // its SELECT, so no other request may draw one in between.
    const auto seq = nextSequence();
    const auto request = command.crob ? buildCrobRequest(seq, function, command.index, *command.crob)
                                      : buildAnalogOutputRequest(seq, function, command.index, *command.analog);
    const auto t = transact(request, seq, timeoutMs);
    if (!t.ok || t.fragments.empty()) {
        spdlog::error("[Dnp3Driver] writeTag({}) {} failed — transaction I/O error", command.point, step);
        return false;
    }
    if (t.fragments.size() > 1) {
        spdlog::error("[Dnp3Driver] writeTag({}) {} got an unexpected multi-fragment response", command.point, step);
        return false;
    }
    const auto response = parseControlResponse(t.fragments.front());
    if (!response.ok) {
        spdlog::error("[Dnp3Driver] writeTag({}) {} response parse failed — {}", command.point, step, response.error);
        return false;
    }
    // Done before the echo and status checks, so the device indications are handled even when the
    // command is then refused.
    checkIin(response.iin);
    // Stays false when the answer carries the other kind of object. The status is left out of the
    // comparison because the outstation sets it, and it is judged separately below.
    bool echoed = false;
    if (command.crob && response.crob) {
        const auto& sent = *command.crob;
        const auto& got = *response.crob;
        echoed = got.controlCode == sent.controlCode && got.count == sent.count && got.onTimeMs == sent.onTimeMs &&
                 got.offTimeMs == sent.offTimeMs;
    } else if (command.analog && response.analogOutput) {
        echoed = response.analogOutput->value == command.analog->value;
    }
    if (!echoed) {
        spdlog::error("[Dnp3Driver] writeTag({}) {} echo did not match the command sent{}", command.point, step,
                      function == dnp3fn::kSelect ? " — refusing to OPERATE" : "");
        return false;
    }
    // A faithful echo alone is not success: the outstation echoes the command and puts its refusal
    // in the status, for example 2 for "no-select".
    if (response.status != 0) {
        spdlog::error("[Dnp3Driver] writeTag({}) {} rejected by outstation — {}", command.point, step,
                      controlStatusName(response.status));
        return false;
    }
    return true;
}

}  // namespace ostrel::drivers
