#pragma once
// Work that may take a while (reading or writing a large file) runs on the
// thread pool; `done` gets the result on the GUI thread, unless `context` is gone.
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel::tessan {

template <typename Result, typename Work, typename Done>
void runOffThread(QObject *context, Work work, Done done)
{
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, context, [watcher, done] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace ostrel::tessan
