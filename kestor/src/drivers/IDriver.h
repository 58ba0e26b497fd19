#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/TagValue.h"

namespace ostrel::drivers {

// One value read from a device. No quality means Good; no time means "stamp on receipt".
struct DriverValue {
    core::TagValue value{false};
    std::optional<std::int64_t> sourceTimestampMs;
    std::optional<core::TagQuality> quality;
};

// One node of a device's browse tree.
struct BrowseNode {
    std::string path;
    std::string dataType;
    bool hasChildren = false;
};

// Something the device sent unasked, in the driver's own address syntax.
struct AsyncEvent {
    std::string address;
    DriverValue value;
};

// A field-protocol driver. It starts no thread: its device connection calls it from the poll
// thread, from threads that write tags and from browse requests, so every driver serialises
// its own exchanges. Failures come back as results, never as exceptions.
class IDriver {
public:
    virtual ~IDriver() = default;

    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    // Asks a blocking connect on another thread to give up; takes no lock.
    virtual void requestStop() {}
    virtual bool isConnected() const = 0;
    virtual std::string driverType() const = 0;
    virtual std::string lastError() const = 0;
    // The spelling in which two ways of writing one address compare equal ("bi7" and "BI007"
    // name one DNP3 point); an address the driver cannot read comes back as it is.
    virtual std::string canonicalAddress(const std::string& address) const;

    virtual std::vector<std::string> listTags(int timeoutMs);
    virtual std::vector<BrowseNode> browseRoot(int timeoutMs);
    virtual std::vector<BrowseNode> browseLevel(const std::string& path, int timeoutMs);

    virtual bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) = 0;
    // Exchanges the device left unanswered (timed out, or the link dropped under them) since the
    // driver was made; it only grows. Compared across a failed write, it tells a device that is
    // not there from one that refused the value.
    virtual std::uint64_t unansweredExchanges() const { return 0; }
    virtual core::TagValue readTag(const std::string& address, int timeoutMs) = 0;
    virtual std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) = 0;
    virtual DriverValue readValue(const std::string& address, int timeoutMs) = 0;
    virtual std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses,
                                                         int timeoutMs) = 0;
    virtual std::vector<AsyncEvent> pollAsyncEvents(int timeoutMs);
};

}  // namespace ostrel::drivers
