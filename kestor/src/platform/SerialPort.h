#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::platform {

enum class SerialParity : std::int32_t { None = 0, Even = 1, Odd = 2 };

struct SerialSettings {
    std::string serialDevice;  // a path under /dev, or a bare name such as ttyUSB0
    std::int32_t baud = 9600;
    SerialParity parity = SerialParity::None;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 1;
};

// A serial line in raw mode with every kind of flow control off. The owner serialises
// open, read, write and close; isOpen may be asked from any thread.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool open(const SerialSettings& settings);
    // Waits up to timeoutMs for input, then returns what one read gives (at most maxBytes);
    // empty on time-out or failure.
    std::vector<std::uint8_t> read(std::size_t maxBytes, int timeoutMs);
    bool write(const std::vector<std::uint8_t>& bytes);
    // Drops input that arrived and was not read.
    void flushInput();
    void close();
    bool isOpen() const { return fd_.load() >= 0; }

    // The path a device name stands for: names without '/' live in /dev.
    static std::string devicePath(const std::string& name);
    // Empty when the path resolves to a character device under /dev; otherwise why not.
    static std::string checkCharacterDevice(const std::string& path);

private:
    std::atomic<int> fd_{-1};
    std::string name_;
    // The name from the project file, escaped and cut for log lines.
    std::string shownName_;
};

}  // namespace ostrel::platform
