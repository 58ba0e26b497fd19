/*
 * Turns exceptions into short failure texts, tracks which `done` is running on each thread, and
 * holds the hook through which tests make work fail. runOffThread in the header puts an
 * OffThreadSettling around `done`; offThreadDoneSettled() marks the innermost one, and the catch
 * there reads settled() to decide whether `failed` still runs. Scopes link through m_outer, so
 * they must end in reverse order, on the thread that made them.
 */
#include "model/OffThread.h"

#include "ostrel/net/LogText.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <new>
#include <stdexcept>
#include <utility>

namespace ostrel::tessan {

namespace {

// In characters: up to 4 * 200 = 800 bytes are read, as one UTF-8 character can take four.
constexpr int kReasonChars = 200;

QMutex faultLock;
// The innermost `done` running on this thread.
thread_local OffThreadSettling *settlingNow = nullptr;
std::function<void(const char *)> &faultForTests()
{
    static std::function<void(const char *)> fault;
    return fault;
}

} // namespace

// Rethrows to sort by type, so `error` must hold an exception.
QString offThreadFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("out of memory");
    } catch (const std::exception &e) {
        // Read no further than needed: the text can be anything.
        const char *text = e.what();
        // The text may quote what a file or the gateway held.
        const QString reason
            = logText(QString::fromUtf8(text, text ? qstrnlen(text, 4 * kReasonChars) : 0), kReasonChars);
        return reason.isEmpty() ? QStringLiteral("an unexpected error") : reason;
    } catch (...) {
        return QStringLiteral("an unexpected error");
    }
}

void logOffThreadFailure(const char *what, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("[OffThread] %1 failed: %2").arg(QString::fromLatin1(what), reason);
}

OffThreadSettling::OffThreadSettling()
    : m_outer(std::exchange(settlingNow, this))
{
}

OffThreadSettling::~OffThreadSettling()
{
    settlingNow = m_outer;
}

void offThreadDoneSettled()
{
    if (settlingNow)
        settlingNow->m_settled = true;
}

void setOffThreadFaultForTests(std::function<void(const char *what)> fault)
{
    const QMutexLocker locker(&faultLock);
    faultForTests() = std::move(fault);
}

void runOffThreadFaultForTests(const char *what)
{
    // Called after the lock is released: a hook may block, throw or set another hook without
    // holding faultLock.
    std::function<void(const char *)> fault;
    {
        const QMutexLocker locker(&faultLock);
        fault = faultForTests();
    }
    if (fault)
        fault(what);
}

} // namespace ostrel::tessan
