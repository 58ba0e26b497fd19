#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <chrono>

namespace ostrel::drivers::ab {

// Status codes of the tag layer: 0 done, 1 pending, negative an error.
namespace tagstatus {
inline constexpr int kOk = 0;
inline constexpr int kPending = 1;
inline constexpr int kAbort = -1;
inline constexpr int kBadConfig = -2;
inline constexpr int kBadConnection = -3;
inline constexpr int kBadData = -4;
inline constexpr int kBadGateway = -6;
inline constexpr int kBadParam = -7;
inline constexpr int kBadReply = -8;
inline constexpr int kBadStatus = -9;
inline constexpr int kBusy = -16;
inline constexpr int kNotFound = -19;
inline constexpr int kNotAllowed = -20;
inline constexpr int kOutOfBounds = -27;
inline constexpr int kRemoteErr = -29;
inline constexpr int kTimeout = -32;
inline constexpr int kTooLarge = -33;
inline constexpr int kTooSmall = -34;
inline constexpr int kUnsupported = -35;
inline constexpr int kNoResources = -37;
inline constexpr int kNullPtr = -36;
}  // namespace tagstatus

// The tag layer the Allen-Bradley driver talks through: one handle per controller object,
// named by an attribute string ("protocol=...&gateway=...&path=...&plc=...&name=...").
// A timeout of 0 starts the operation and returns at once; `status` then reports and
// progresses it, from one thread, without a thread of its own. Creating an ordinary tag
// reads it once to size its buffer; "@tags", "Program:X.@tags" and "@udt/<id>" are read only
// on request. Getters and setters work at byte offsets of the handle's buffer; an offset
// outside it is an error, never a crash.
class ITagApi {
public:
    virtual ~ITagApi() = default;

    virtual std::int32_t create(const std::string& attributes, int timeoutMs) = 0;
    virtual int read(std::int32_t handle, int timeoutMs) = 0;
    virtual int write(std::int32_t handle, int timeoutMs) = 0;
    virtual int status(std::int32_t handle) = 0;
    virtual int abort(std::int32_t handle) = 0;
    virtual int destroy(std::int32_t handle) = 0;
    virtual int size(std::int32_t handle) = 0;
    virtual std::string decodeError(int status) const = 0;

    // Bit `bit` of the buffer; a handle made for "Tag.N" answers bit N at bit 0.
    virtual int getBit(std::int32_t handle, int bit) = 0;
    virtual int setBit(std::int32_t handle, int bit, int value) = 0;
    // Little-endian values; a failed get answers 0 and leaves the reason in `lastStatus`.
    virtual std::uint64_t getUInt(std::int32_t handle, int offset, int width) = 0;
    virtual int setUInt(std::int32_t handle, int offset, int width, std::uint64_t value) = 0;
    // The status of the last getter on this handle (0 when it succeeded).
    virtual int lastStatus(std::int32_t handle) = 0;

    // Strings in the handle's layout: a Logix STRING (4-byte count, 82 characters) for a tag,
    // a zero-terminated text in a template.
    virtual int getStringLength(std::int32_t handle, int offset) = 0;
    virtual int getStringTotalLength(std::int32_t handle, int offset) = 0;
    virtual int getString(std::int32_t handle, int offset, char* buffer, int bufferLength) = 0;
    virtual int setString(std::int32_t handle, int offset, const std::string& text) = 0;

    // `read(h, 0)` and `status(h)` for many handles at once, into `out` (as long as `handles`):
    // a poll cycle asks for hundreds per pass.
    virtual void startReads(std::span<const std::int32_t> handles, std::span<int> out);
    virtual void statuses(std::span<const std::int32_t> handles, std::span<int> out);

    // Waits at most maxMs for the transport to make progress (a reply arriving); callers
    // polling `status` use it instead of a blind sleep.
    virtual void idle(int maxMs);

    // While the flag is up, a connect or a wait in progress gives up (a wait's operation ends
    // aborted), so a controller that does not answer holds no stop. Null: nothing to look at.
    // The flag must outlive its use here.
    virtual void setStopFlag(const std::atomic<bool>* stop) { (void)stop; }
};

inline void ITagApi::startReads(std::span<const std::int32_t> handles, std::span<int> out) {
    for (std::size_t i = 0; i < handles.size(); ++i) out[i] = read(handles[i], 0);
}

inline void ITagApi::statuses(std::span<const std::int32_t> handles, std::span<int> out) {
    for (std::size_t i = 0; i < handles.size(); ++i) out[i] = status(handles[i]);
}

inline void ITagApi::idle(int maxMs) { std::this_thread::sleep_for(std::chrono::milliseconds(maxMs)); }

}  // namespace ostrel::drivers::ab
