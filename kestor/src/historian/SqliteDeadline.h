#pragma once
// Ends a running SQLite statement when its deadline passes or its caller stops
// it: SQLite asks every thousand virtual-machine steps, so even a statement
// that never yields a row (an endless recursive query) ends on time.

#include <chrono>
#include <stop_token>

struct sqlite3;

namespace ostrel::historian {

class SqliteDeadline {
public:
    SqliteDeadline(sqlite3* db, std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});
    ~SqliteDeadline();
    SqliteDeadline(const SqliteDeadline&) = delete;
    SqliteDeadline& operator=(const SqliteDeadline&) = delete;

    // Whether a statement was ended by the deadline or by the stop.
    bool timedOut() const { return timedOut_; }
    bool stopped() const { return stopped_; }
    bool interrupted() const { return timedOut_ || stopped_; }

private:
    static int check(void* self);

    sqlite3* db_;
    std::chrono::steady_clock::time_point deadline_;
    std::stop_token stop_;
    bool timedOut_ = false;
    bool stopped_ = false;
};

}  // namespace ostrel::historian
