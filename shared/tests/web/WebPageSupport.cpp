#include "WebPageSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>

#include <memory>

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

QVariant pageValue(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    // A result that comes after the wait gave up (a busy host) lands in state the callback shares,
    // not on this function's stack, which is gone by then.
    struct Result {
        QVariant value;
        bool done = false;
    };
    const auto result = std::make_shared<Result>();
    page->runJavaScript(script, 0, [result](const QVariant &v) {
        result->value = v;
        result->done = true;
    });
    waitFor([&] { return result->done; }, timeoutMs);
    return result->value;
}
