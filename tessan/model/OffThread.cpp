#include "model/OffThread.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <new>
#include <stdexcept>

namespace ostrel::tessan {

namespace {

constexpr int kReasonChars = 200;

// An exception's text may quote what a file or the gateway held.
QString escapedReason(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (out.size() >= kReasonChars) {
            out += QStringLiteral("…");
            break;
        }
        const char16_t u = c.unicode();
        if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QMutex faultLock;
std::function<void(const char *)> &faultForTests()
{
    static std::function<void(const char *)> fault;
    return fault;
}

} // namespace

QString offThreadFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("out of memory");
    } catch (const std::exception &e) {
        // Read no further than needed: the text can be anything.
        const char *text = e.what();
        const QString reason = escapedReason(QString::fromUtf8(text, text ? qstrnlen(text, 4 * kReasonChars) : 0));
        return reason.isEmpty() ? QStringLiteral("an unexpected error") : reason;
    } catch (...) {
        return QStringLiteral("an unexpected error");
    }
}

void logOffThreadFailure(const char *what, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("[OffThread] %1 failed: %2").arg(QString::fromLatin1(what), reason);
}

void setOffThreadFaultForTests(std::function<void(const char *what)> fault)
{
    const QMutexLocker locker(&faultLock);
    faultForTests() = std::move(fault);
}

void runOffThreadFaultForTests(const char *what)
{
    std::function<void(const char *)> fault;
    {
        const QMutexLocker locker(&faultLock);
        fault = faultForTests();
    }
    if (fault)
        fault(what);
}

} // namespace ostrel::tessan
