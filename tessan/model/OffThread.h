#pragma once
// Work that may take a while (reading or writing a large file) runs on a
// thread pool (the global one unless given); `done` gets the result on the GUI
// thread, unless `context` is gone.
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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

template <typename Result, typename Work, typename Done>
void runOffThread(QObject *context, Work work, Done done, QThreadPool *pool = nullptr)
{
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, context, [watcher, done] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), std::move(work)));
}

} // namespace ostrel::tessan
