/*
 * Stands in for a device driver, with its behaviour and its records kept in a state object that
 * the test shares with it. The test changes that state from its own thread while connection code
 * calls the driver, so one mutex guards the fields on both sides. Reads and writes work on the
 * same map of values, which lets an accepted write show up in the next read. Delays and held
 * writes wait with the mutex released, so the test can still inspect or change the state
 * meanwhile.
 */
#pragma once
// A scriptable driver for connection tests: what it answers is set by the test, what it was
// asked is recorded.

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/IDriver.h"
#include "support/Eventually.h"

namespace ostrel::test {

// Code that touches the fields directly must hold m; the methods below lock it themselves and
// would deadlock if called with it held.
struct FakeDriverState {
    std::mutex m;
    bool up = false;
    bool connectSucceeds = true;
    std::string connectError = "peer refused";
    std::map<std::string, drivers::DriverValue> values;  // by address; unknown addresses read Bad
    bool shortAnswer = false;                           // one value too few
    bool writeSucceeds = true;
    std::set<std::string> refusedAddresses;  // values the device will not take there
    bool writesUnanswered = false;           // a peer gone quiet: writes time out, the link stays up
    std::uint64_t unanswered = 0;            // writes left unanswered
    int writeAttempts = 0;                   // writes that reached the driver
    std::optional<core::TagValue> heldAfterWrite;  // what the device keeps instead of the written value
    std::vector<std::pair<std::string, core::TagValue>> writes;
    std::vector<std::vector<std::string>> reads;
    std::vector<drivers::AsyncEvent> events;
    int connects = 0;                             // attempts begun
    std::chrono::milliseconds connectDelay{0};  // a peer or name lookup that takes its time
    bool caseBlindAddresses = false;            // canonical addresses are upper case
    bool holdWrites = false;                    // a stalled peer: each write waits until let go
    int writesHeld = 0;                         // writes that began waiting
    int letGoes = 0;                            // each lets go the writes waiting then
    std::condition_variable writeLetGo;

    // Releases the writes now waiting and stops holding new ones. The count is raised as well as
    // the flag cleared because waiting writes watch the count: a test may set holdWrites again at
    // once without trapping those already let go.
    void letWritesGo() {
        {
            std::lock_guard l(m);
            holdWrites = false;
            ++letGoes;
        }
        writeLetGo.notify_all();
    }

    void set(const std::string& address, core::TagValue v) {
        std::lock_guard l(m);
        values[address] = {std::move(v), std::nullopt, std::nullopt};
    }
    void setBad(const std::string& address) {
        std::lock_guard l(m);
        // The address stays known but reads Bad, like one that was never set.
        values[address] = {false, std::nullopt, core::TagQuality::Bad};
    }
    // Drops the link without the driver noticing a call; a later successful connect() brings it
    // back with the values intact.
    void dropLink() {
        std::lock_guard l(m);
        up = false;
    }
    std::size_t readCount() {
        std::lock_guard l(m);
        return reads.size();
    }
};

// Shares ownership of the state, so the test can still read the records after the driver is gone.
class FakeDriver final : public drivers::IDriver {
public:
    explicit FakeDriver(std::shared_ptr<FakeDriverState> s) : s_(std::move(s)) {}

    bool connect() override {
        std::chrono::milliseconds delay;
        {
            std::lock_guard l(s_->m);
            // Counted before the delay, so a test can see an attempt that is still under way.
            ++s_->connects;
            delay = s_->connectDelay;
        }
        // Sleeps without the lock; otherwise a slow connect would also block the test and the
        // driver's other calls.
        std::this_thread::sleep_for(delay);
        std::lock_guard l(s_->m);
        // Read after the delay, so the outcome can still be changed while the attempt runs.
        s_->up = s_->connectSucceeds;
        error_ = s_->up ? "" : s_->connectError;
        return s_->up;
    }
    void disconnect() override {
        std::lock_guard l(s_->m);
        s_->up = false;
    }
    bool isConnected() const override {
        std::lock_guard l(s_->m);
        return s_->up;
    }
    std::string driverType() const override { return "fake"; }
    // With caseBlindAddresses set, "hr10" becomes "HR10". Reads and writes don't apply this
    // themselves: they look up the address exactly as given.
    std::string canonicalAddress(const std::string& address) const override {
        std::lock_guard l(s_->m);
        if (!s_->caseBlindAddresses) return address;
        std::string upper = address;
        // The cast to unsigned char matters: toupper is undefined for negative char values.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    std::string lastError() const override {
        std::lock_guard l(s_->m);
        return error_;
    }
    // The checks run in order: hold, count the attempt, leave unanswered, refuse, accept. A held
    // write is therefore not counted as an attempt until let go, and meets the settings in force
    // at that moment.
    bool writeTag(const std::string& address, int, const core::TagValue& value) override {
        std::unique_lock l(s_->m);
        if (s_->holdWrites) {
            ++s_->writesHeld;
            // Waits for the count to move on from the one noted here: a write that starts at 2
            // goes on at 3. A spurious wake-up finds the count unchanged and waits again.
            const int waitingSince = s_->letGoes;
            s_->writeLetGo.wait(l, [&] { return s_->letGoes != waitingSince; });
        }
        ++s_->writeAttempts;
        // Only an open link can leave a write unanswered; with the link down the write fails below
        // without raising this count, which is how callers tell silence from refusal.
        if (s_->up && s_->writesUnanswered) {
            ++s_->unanswered;
            return false;
        }
        if (!s_->up || !s_->writeSucceeds || s_->refusedAddresses.contains(address)) return false;
        s_->writes.emplace_back(address, value);
        // The record above keeps what was asked, while reads return what the device holds: with
        // heldAfterWrite at 5, writing 9 records 9 and reads back 5.
        s_->values[address] = {s_->heldAfterWrite.value_or(value), std::nullopt, std::nullopt};
        return true;
    }
    std::uint64_t unansweredExchanges() const override {
        std::lock_guard l(s_->m);
        return s_->unanswered;
    }
    // Single reads go through readValue() and leave no entry in reads; the batch form below goes
    // through readTagsTimestamped(), so it is recorded and can come up short.
    core::TagValue readTag(const std::string& a, int t) override { return readValue(a, t).value; }
    std::vector<core::TagValue> readTags(const std::vector<std::string>& a, int t) override {
        std::vector<core::TagValue> out;
        for (auto& v : readTagsTimestamped(a, t)) out.push_back(v.value);
        return out;
    }
    drivers::DriverValue readValue(const std::string& address, int) override {
        std::lock_guard l(s_->m);
        auto it = s_->values.find(address);
        if (!s_->up || it == s_->values.end()) return {false, std::nullopt, core::TagQuality::Bad};
        return it->second;
    }
    std::vector<drivers::DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int) override {
        std::lock_guard l(s_->m);
        // Recorded before the link is looked at, so polls over a dropped link count too.
        s_->reads.push_back(addresses);
        std::vector<drivers::DriverValue> out;
        for (const auto& a : addresses) {
            auto it = s_->values.find(a);
            if (!s_->up || it == s_->values.end()) out.push_back({false, std::nullopt, core::TagQuality::Bad});
            else out.push_back(it->second);
        }
        // Drops the last value, so three addresses get two answers; an empty batch stays empty.
        if (s_->shortAnswer && !out.empty()) out.pop_back();
        return out;
    }
    std::vector<drivers::AsyncEvent> pollAsyncEvents(int) override {
        std::lock_guard l(s_->m);
        auto out = std::move(s_->events);
        // A moved-from vector has no specified content, so it is cleared to make sure each event
        // is delivered once.
        s_->events.clear();
        return out;
    }

private:
    std::shared_ptr<FakeDriverState> s_;
    // Lives in the driver but is guarded by the state's mutex, like the rest. It is set by
    // connect() alone, so dropping the link leaves it as it was.
    std::string error_;
};

}  // namespace ostrel::test
