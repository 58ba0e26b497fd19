#pragma once

#include <memory>

#include "drivers/ab/ITagApi.h"

namespace ostrel::drivers::ab {

// The tag layer over EtherNet/IP: one TCP session per gateway, unconnected CIP requests
// (symbolic Read/Write Tag, fragmented for large values, the Symbol object's instance list,
// Template reads) pipelined on it and matched by sender context. No thread of its own:
// synchronous calls pump the session until their deadline, asynchronous ones are progressed
// by `status`.
class EipTagApi final : public ITagApi {
public:
    EipTagApi();
    ~EipTagApi() override;
    EipTagApi(const EipTagApi&) = delete;
    EipTagApi& operator=(const EipTagApi&) = delete;

    std::int32_t create(const std::string& attributes, int timeoutMs) override;
    int read(std::int32_t handle, int timeoutMs) override;
    int write(std::int32_t handle, int timeoutMs) override;
    int status(std::int32_t handle) override;
    int abort(std::int32_t handle) override;
    int destroy(std::int32_t handle) override;
    int size(std::int32_t handle) override;
    std::string decodeError(int status) const override;

    int getBit(std::int32_t handle, int bit) override;
    int setBit(std::int32_t handle, int bit, int value) override;
    std::uint64_t getUInt(std::int32_t handle, int offset, int width) override;
    int setUInt(std::int32_t handle, int offset, int width, std::uint64_t value) override;
    int lastStatus(std::int32_t handle) override;

    int getStringLength(std::int32_t handle, int offset) override;
    int getStringTotalLength(std::int32_t handle, int offset) override;
    int getString(std::int32_t handle, int offset, char* buffer, int bufferLength) override;
    int setString(std::int32_t handle, int offset, const std::string& text) override;
    void startReads(std::span<const std::int32_t> handles, std::span<int> out) override;
    void statuses(std::span<const std::int32_t> handles, std::span<int> out) override;
    void idle(int maxMs) override;
    void setStopFlag(const std::atomic<bool>* stop) override;

    // Most operations in flight at once over all handles.
    static constexpr int kMaxInFlight = 1000;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::drivers::ab
