#pragma once
// Work that may take a while (reading or writing a large file) runs on a
// thread pool (the global one unless given); `done` gets the result on the GUI
// thread, unless `context` is gone.
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel::tessan {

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
