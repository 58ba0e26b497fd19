/*
 * Hooks a connection's progress callback for the object's lifetime, turning a stop request or
 * passed deadline into an interrupted statement.
 */
#include "historian/SqliteDeadline.h"

#include <sqlite3.h>

namespace ostrel::historian {

namespace {

constexpr int kStepsBetweenChecks = 1000;

}  // namespace

SqliteDeadline::SqliteDeadline(sqlite3* db, std::chrono::steady_clock::time_point deadline, std::stop_token stop)
    : db_(db), deadline_(deadline), stop_(std::move(stop)) {
    if (db_ != nullptr) sqlite3_progress_handler(db_, kStepsBetweenChecks, &SqliteDeadline::check, this);
}

SqliteDeadline::~SqliteDeadline() {
    // SQLite keeps one progress handler per connection, so this must run while the connection is
    // still open.
    if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int SqliteDeadline::check(void* self) {
    auto* d = static_cast<SqliteDeadline*>(self);
    if (d->stop_.stop_requested()) d->stopped_ = true;
    else if (std::chrono::steady_clock::now() >= d->deadline_) d->timedOut_ = true;
    // Nonzero makes SQLite interrupt the statement; the flags are never reset.
    return d->interrupted() ? 1 : 0;
}

}  // namespace ostrel::historian
