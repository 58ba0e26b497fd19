#pragma once
// Writes the quarantine store off the server thread, at most once per interval:
// a client that retries in a loop must not turn each refusal into a file write.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::opcua_server {

class QuarantineSaver {
public:
    explicit QuarantineSaver(std::function<void()> save,
                             std::chrono::milliseconds interval = std::chrono::seconds(3));
    ~QuarantineSaver();  // writes what is pending
    QuarantineSaver(const QuarantineSaver&) = delete;
    QuarantineSaver& operator=(const QuarantineSaver&) = delete;

    void request();
    // Writes a pending save now, on the caller's thread.
    void flush();

private:
    void run(std::stop_token stop);

    std::function<void()> save_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::mutex saveMutex_;
    std::condition_variable_any wake_;
    bool pending_ = false;
    std::jthread thread_;
};

}  // namespace ostrel::opcua_server
