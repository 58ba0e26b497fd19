#pragma once
// Work with an answer on the kiosk's file worker (OculanViewStore::worker).
#include "OculanViewStore.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace ostrel::oculan {

// Queued behind everything asked of the worker before it, answering what work answers; should
// work throw, what failed answers instead (on the worker), so a caller waiting on the answer is
// never left without one. Not through QtConcurrent: one waiting on its future would run a task
// still queued itself, ahead of the saves queued before it.
template <typename T, typename Work, typename Failed>
QFuture<T> answerOnFileWorker(Work work, Failed failed)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    OculanViewStore::worker()->start([promise, work = std::move(work), failed = std::move(failed)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            try {
                promise->addResult(failed());
            } catch (...) {
                promise->addResult(T{});
            }
        }
        promise->finish();
    });
    return future;
}

} // namespace ostrel::oculan
