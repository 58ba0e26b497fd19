/*
 * Plays the controller and the tag library for driver tests. A test fills `objects`; `create`
 * turns an attribute string into a handle, and each handle works on its own copy of the bytes. A
 * blocking read, or the `status` poll that ends an asynchronous one, copies the object into the
 * handle, the getters and setters touch only that copy, and `write` puts it back. One mutex guards
 * the handles and counters, and a second one serves only the held listing read. The plain public
 * settings are not atomic, so set them before another thread uses the object.
 */
#pragma once
// The tag layer in memory: named objects with their bytes, reads that finish after a set
// number of status polls (or never), and counters of what the driver asked for.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/ab/ITagApi.h"

namespace ostrel::test {

class FakeTagApi final : public drivers::ab::ITagApi {
public:
    using Bytes = std::vector<std::uint8_t>;

    std::map<std::string, Bytes> objects;  // "@tags", "@udt/N", tag names
    // With N, a read reports pending N times and finishes on poll N + 1; with 0 the first poll
    // finishes it.
    int pollsToFinish = 0;                  // status polls an asynchronous read takes
    bool silent = false;                    // reads and creations never finish
    // Counts attempts, including those that then fail because the object is missing or the
    // creation times out.
    std::map<std::string, int> creates;     // by object name
    // The highest number of asynchronous reads pending at once. Blocking reads and pending
    // creations do not count.
    int maxInFlight = 0;
    std::atomic<int> statusPolls{0};
    // Set: a listing read waits for `releaseListing`, then ends aborted, as one a stop cut short,
    // or completes, as one the stop came too late for.
    std::atomic<bool> holdListing{false};
    std::atomic<bool> heldListingCompletes{false};
    std::atomic<bool> listingHeld{false};

    // The flag changes under the mutex so that a waiting read cannot miss the signal between its
    // check and its sleep. It is never reset, so after one release later listing reads pass
    // without waiting.
    void releaseListing() {
        {
            std::lock_guard lock(holdMutex_);
            released_ = true;
        }
        releasedSignal_.notify_all();
    }

    std::int32_t create(const std::string& attributes, int timeoutMs) override {
        std::lock_guard lock(mutex_);
        const auto at = attributes.find("&name=");
        if (at == std::string::npos) return drivers::ab::tagstatus::kBadConfig;
        // The name is everything after "&name=", so it has to be the last attribute.
        const std::string name = attributes.substr(at + 6);
        ++creates[name];
        Tag t;
        t.name = name;
        t.special = name.starts_with("@") || name.ends_with(".@tags");
        // An exact object name wins. Otherwise the last dot is taken as a bit number: "Status.3"
        // becomes object "Status" with bit 3, provided "Status" exists. The part behind the dot
        // has to be numeric in that case.
        if (!t.special && !objects.contains(name)) {
            const auto dot = name.rfind('.');
            if (dot == std::string::npos || !objects.contains(name.substr(0, dot)))
                return drivers::ab::tagstatus::kNotFound;
            t.name = name.substr(0, dot);
            t.bit = std::stoi(name.substr(dot + 1));
        }
        const auto h = next_++;
        // Names starting with "@" or ending in ".@tags" get a handle at once, even when no such
        // object exists. The absence shows up only at a blocking read.
        if (!t.special) {
            if (silent && timeoutMs > 0) return drivers::ab::tagstatus::kTimeout;
            t.data = objects[t.name];
            // A zero timeout means an asynchronous creation: the handle is returned at once, and
            // `status` has to be polled until it is ready.
            if (timeoutMs == 0) {
                t.pending = true;  // a creation, not counted as a read in flight
                t.polls = pollsToFinish;
            }
        }
        tags_[h] = t;
        return h;
    }
    int read(std::int32_t h, int timeoutMs) override {
        // Waits before `mutex_` is taken, so other threads can still poll, abort or destroy
        // handles while the listing hangs. The limit of 20 seconds keeps a test that never
        // releases it from hanging. How the read ends is decided after the wait, so a test may
        // still choose that while it is held.
        if (holdListing && timeoutMs > 0 && isSpecial(h)) {
            listingHeld = true;
            std::unique_lock lock(holdMutex_);
            releasedSignal_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            if (!heldListingCompletes) return drivers::ab::tagstatus::kAbort;
        }
        std::lock_guard lock(mutex_);
        auto& t = tags_.at(h);
        // A handle with an unfinished creation or read takes no second read: a blocking call times
        // out and an asynchronous one is told it is busy.
        if (t.pending) return timeoutMs > 0 ? drivers::ab::tagstatus::kTimeout : drivers::ab::tagstatus::kBusy;
        if (timeoutMs > 0) {
            if (silent) return drivers::ab::tagstatus::kTimeout;
            if (!objects.contains(t.name)) return drivers::ab::tagstatus::kNotFound;
            t.data = objects[t.name];
            return drivers::ab::tagstatus::kOk;
        }
        startLocked(t);
        return drivers::ab::tagstatus::kPending;
    }
    int write(std::int32_t h, int) override {
        std::lock_guard lock(mutex_);
        auto& t = tags_.at(h);
        // Stores the whole copy at once, whatever the timeout. Two handles on one object therefore
        // overwrite each other's changes, and the last write wins.
        objects[t.name] = t.data;
        return drivers::ab::tagstatus::kOk;
    }
    int status(std::int32_t h) override {
        ++statusPolls;
        std::lock_guard lock(mutex_);
        auto& t = tags_.at(h);
        if (!t.pending) return drivers::ab::tagstatus::kOk;
        // While `silent` is set the countdown does not move, so the polls left are still there
        // when it is cleared.
        if (silent || t.polls-- > 0) return drivers::ab::tagstatus::kPending;
        t.pending = false;
        if (t.counted) --inFlight_;
        t.counted = false;
        // The bytes are taken at completion, not at the start, so a change made to the object
        // during the read is seen.
        t.data = objects[t.name];
        return drivers::ab::tagstatus::kOk;
    }
    int abort(std::int32_t h) override {
        std::lock_guard lock(mutex_);
        auto& t = tags_.at(h);
        // `counted` is cleared together with the decrement, so a later `destroy` does not lower
        // the count again.
        if (t.counted) --inFlight_;
        t.pending = t.counted = false;
        return 0;
    }
    int destroy(std::int32_t h) override {
        std::lock_guard lock(mutex_);
        // An unknown handle is ignored here, while the other calls that look a handle up throw for
        // one.
        if (auto it = tags_.find(h); it != tags_.end()) {
            if (it->second.counted) --inFlight_;
            tags_.erase(it);
        }
        return 0;
    }
    int size(std::int32_t h) override {
        std::lock_guard lock(mutex_);
        return static_cast<int>(data(h).size());
    }
    std::string decodeError(int status) const override { return "status " + std::to_string(status); }
    int getBit(std::int32_t h, int bit) override {
        std::lock_guard lock(mutex_);
        // Adds the bit from the tag name: bit 0 of "Status.3" is bit 3 of the object. Ordinary
        // tags hold -1, which counts as 0.
        const auto b = static_cast<std::size_t>(bit + std::max(tags_.at(h).bit, 0));
        const auto& d = data(h);
        return b / 8 < d.size() ? (d[b / 8] >> (b % 8)) & 1 : drivers::ab::tagstatus::kOutOfBounds;
    }
    int setBit(std::int32_t h, int bit, int value) override {
        std::lock_guard lock(mutex_);
        auto& d = tags_.at(h).data;
        const auto b = static_cast<std::size_t>(bit);
        if (b / 8 >= d.size()) return drivers::ab::tagstatus::kOutOfBounds;
        d[b / 8] = static_cast<std::uint8_t>(value ? d[b / 8] | (1 << (b % 8)) : d[b / 8] & ~(1 << (b % 8)));
        return 0;
    }
    std::uint64_t getUInt(std::int32_t h, int offset, int width) override {
        std::lock_guard lock(mutex_);
        auto& t = tags_.at(h);
        const auto& d = data(h);
        if (offset < 0 || static_cast<std::size_t>(offset + width) > d.size()) {
            // The returned 0 could also be a real value, so the caller has to ask `lastStatus` to
            // tell them apart. A successful call clears the status again.
            t.last = drivers::ab::tagstatus::kOutOfBounds;
            return 0;
        }
        t.last = 0;
        std::uint64_t v = 0;
        // Starts at the highest byte because the data is little-endian: the bytes 2A 01 read with
        // width 2 give 0x012A = 298.
        for (int i = width - 1; i >= 0; --i) v = v << 8 | d[static_cast<std::size_t>(offset + i)];
        return v;
    }
    int setUInt(std::int32_t h, int offset, int width, std::uint64_t value) override {
        std::lock_guard lock(mutex_);
        auto& d = tags_.at(h).data;
        if (offset < 0 || static_cast<std::size_t>(offset + width) > d.size()) return drivers::ab::tagstatus::kOutOfBounds;
        for (int i = 0; i < width; ++i) d[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return 0;
    }
    int lastStatus(std::int32_t h) override {
        std::lock_guard lock(mutex_);
        return tags_.at(h).last;
    }
    // Template texts are zero-terminated; tag strings are Logix STRINGs.
    int getStringLength(std::int32_t h, int offset) override {
        std::lock_guard lock(mutex_);
        const auto& d = data(h);
        if (offset < 0 || static_cast<std::size_t>(offset) >= d.size()) return drivers::ab::tagstatus::kOutOfBounds;
        if (tags_.at(h).special) {
            // Stops at the end of the data too, so a text without its zero is still measured
            // within bounds.
            int n = 0;
            while (static_cast<std::size_t>(offset + n) < d.size() && d[static_cast<std::size_t>(offset + n)]) ++n;
            return n;
        }
        // One byte is enough for the length, since a STRING here holds at most 82 characters.
        return static_cast<int>(d[static_cast<std::size_t>(offset)]);
    }
    int getStringTotalLength(std::int32_t h, int offset) override {
        // Called before the lock is taken: `getStringLength` locks the same mutex, which is not
        // recursive.
        const int n = getStringLength(h, offset);
        std::lock_guard lock(mutex_);
        // A template text takes its characters plus the zero, so "abc" takes 4. A STRING takes 88
        // bytes whatever its length.
        return tags_.at(h).special ? n + 1 : 88;
    }
    int getString(std::int32_t h, int offset, char* buffer, int length) override {
        const bool special = [&] {
            std::lock_guard lock(mutex_);
            return tags_.at(h).special;
        }();
        std::lock_guard lock(mutex_);
        const auto& d = data(h);
        // The characters of a STRING start behind its 4-byte length; template texts have no such
        // header. Exactly `length` bytes are copied and no zero is added, so the buffer must have
        // room for that many.
        const std::size_t start = static_cast<std::size_t>(offset) + (special ? 0 : 4);
        if (start + static_cast<std::size_t>(length) > d.size()) return drivers::ab::tagstatus::kOutOfBounds;
        std::memcpy(buffer, d.data() + start, static_cast<std::size_t>(length));
        return 0;
    }
    int setString(std::int32_t h, int offset, const std::string& text) override {
        std::lock_guard lock(mutex_);
        auto& d = tags_.at(h).data;
        // The full 88 bytes must fit behind the offset, even for a short text.
        if (text.size() > 82 || static_cast<std::size_t>(offset) + 88 > d.size()) return drivers::ab::tagstatus::kTooLarge;
        d[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(text.size());
        // Characters of a longer earlier text stay behind the new end; the length byte marks where
        // the text stops.
        std::memcpy(d.data() + offset + 4, text.data(), text.size());
        return 0;
    }

private:
    // Takes the lock itself, so it must not be called with `mutex_` held.
    bool isSpecial(std::int32_t h) {
        std::lock_guard lock(mutex_);
        return tags_.at(h).special;
    }

    struct Tag {
        std::string name;
        bool special = false;
        // Bit number taken from the name, or -1 when the name has none.
        int bit = -1;
        Bytes data;
        bool pending = false;
        // Set only for asynchronous reads. It is separate from `pending` so that creations can be
        // pending without entering the in-flight count.
        bool counted = false;
        int polls = 0;
        int last = 0;
    };
    // The caller must hold `mutex_`.
    void startLocked(Tag& t) {
        t.pending = t.counted = true;
        t.polls = pollsToFinish;
        maxInFlight = std::max(maxInFlight, ++inFlight_);
    }
    // The caller must hold `mutex_`. The bytes of a special object are loaded on first use, so
    // getters work without a read before them. Once loaded they stay as they are until a read
    // replaces them.
    const Bytes& data(std::int32_t h) {
        auto& t = tags_.at(h);
        if (t.special && t.data.empty() && objects.contains(t.name)) t.data = objects[t.name];
        return t.data;
    }

    std::mutex mutex_;
    std::mutex holdMutex_;
    std::condition_variable releasedSignal_;
    bool released_ = false;
    std::map<std::int32_t, Tag> tags_;
    std::int32_t next_ = 1;
    int inFlight_ = 0;
};

// One listing entry in the layout the tag layer gives the driver.
inline std::vector<std::uint8_t> listingEntry(std::uint32_t instance, std::uint16_t type, const std::string& name,
                                              std::uint32_t dim0 = 0, std::size_t declaredLength = 0) {
    std::vector<std::uint8_t> e;
    // Appends the low `width` bytes of the value, lowest first.
    auto put = [&e](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) e.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(instance, 4);
    put(type, 2);
    // The element size is always 4 here, whatever type is passed.
    put(4, 2);
    // Three dimensions follow, of which a test can set only the first. With the length field the
    // fixed part is 22 bytes, so an entry named "Motor" has 27.
    put(dim0, 4);
    put(0, 4);
    put(0, 4);
    // A nonzero `declaredLength` replaces the real length, which lets a test build an entry whose
    // length field disagrees with its name bytes. Zero means the real length.
    put(declaredLength ? declaredLength : name.size(), 2);
    e.insert(e.end(), name.begin(), name.end());
    return e;
}

}  // namespace ostrel::test
