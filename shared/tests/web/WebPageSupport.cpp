#include "WebPageSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>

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
    QVariant value;
    bool done = false;
    page->runJavaScript(script, 0, [&](const QVariant &v) {
        value = v;
        done = true;
    });
    waitFor([&] { return done; }, timeoutMs);
    return value;
}
