#pragma once
// Work that may take a while (reading or writing a large file) runs on a
// thread pool (the global one unless given); `done` gets the result on the GUI
// thread, unless `context` is gone.
//
// Work that throws never takes the designer down: the failure is logged once, on
// the worker, with `what` was being done ("reading the import file"), and
// `failed` gets the reason (escaped, cut short) on the GUI thread instead of
// `done`. `failed` either handles it itself (returns nothing) or returns the
// Result that `done` then gets, so that the caller's own failure path runs.
//
// A `done` that throws is logged too, and `failed` then runs with the reason, so
// that nothing it was to settle stays pending; unless `done` had already called
// offThreadDoneSettled(), once what it changes was changed (the failure path
// would then undo or count it twice). What `failed` throws is only logged.
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace ostrel::tessan {

// A pool of one thread, one per `Tag`: work given to it runs one piece at a time,
// in the order given.
template <typename Tag>
QThreadPool *serialQueue()
{
    static QThreadPool *const queue = [] {
        static QThreadPool pool;
        pool.setMaxThreadCount(1);
        return &pool;
    }();
    return queue;
}

// What an exception says, fit for a log line or a message: one line, control
// characters escaped, cut short.
QString offThreadFailureText(std::exception_ptr error);
void logOffThreadFailure(const char *what, const QString &reason);

// Lets a test make work fail: called on the worker with each work's `what` before
// the work runs; what it throws stands for the work's own failure. Empty: none.
void setOffThreadFaultForTests(std::function<void(const char *what)> fault);
void runOffThreadFaultForTests(const char *what);

// Said from within `done` once its change is made: what it throws after is only logged.
void offThreadDoneSettled();

// Whether the `done` running in this scope said it settled. Scopes nest: a `done` that
// runs an event loop (a message box) lets other handlers run inside it, each with its own.
class OffThreadSettling
{
public:
    OffThreadSettling();
    ~OffThreadSettling();
    OffThreadSettling(const OffThreadSettling &) = delete;
    OffThreadSettling &operator=(const OffThreadSettling &) = delete;
    bool settled() const { return m_settled; }

private:
    friend void offThreadDoneSettled();
    bool m_settled = false;
    OffThreadSettling *m_outer;
};

template <typename Result>
struct OffThreadOutcome {
    std::optional<Result> value;
    QString failure;
};

template <typename Result, typename Work, typename Done, typename Failed>
void runOffThread(QObject *context, const char *what, Work work, Done done, Failed failed, QThreadPool *pool = nullptr)
{
    using Outcome = OffThreadOutcome<Result>;
    auto *watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, context,
                     [watcher, what, done = std::move(done), failed = std::move(failed)]() mutable {
        watcher->deleteLater();
        const QFuture<Outcome> future = watcher->future();
        Outcome outcome;
        if (future.resultCount() > 0) {
            outcome = future.result();
        } else {
            // Dropped from its pool before it ran.
            outcome.failure = QStringLiteral("the work did not run");
            logOffThreadFailure(what, outcome.failure);
        }
        // Nothing may leave a slot: it would end the program.
        const auto handlingFailed = [what] {
            const QString why = offThreadFailureText(std::current_exception());
            logOffThreadFailure(what, QStringLiteral("handling its end: ") + why);
            return why;
        };
        const auto runFailed = [&](const QString &why) {
            // A settling said in here is not the outer `done`'s.
            OffThreadSettling ownScope;
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<Failed &, const QString &>>)
                    failed(why);
                else
                    done(failed(why));
            } catch (...) {
                handlingFailed();
            }
        };
        if (!outcome.value) {
            runFailed(outcome.failure);
            return;
        }
        std::optional<QString> doneFailed;
        {
            OffThreadSettling settling;
            try {
                done(*outcome.value);
            } catch (...) {
                const QString why = handlingFailed();
                if (!settling.settled())
                    doneFailed = why;
            }
        }
        if (doneFailed)
            runFailed(*doneFailed);
    });
    watcher->setFuture(QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(),
                                         [work = std::move(work), what]() mutable {
                                             Outcome outcome;
                                             try {
                                                 runOffThreadFaultForTests(what);
                                                 outcome.value.emplace(work());
                                             } catch (...) {
                                                 outcome.failure = offThreadFailureText(std::current_exception());
                                                 logOffThreadFailure(what, outcome.failure);
                                             }
                                             return outcome;
                                         }));
}

} // namespace ostrel::tessan
