#pragma once
// The stand-in canvas page of the tests: an HTML file and a copy of Qt's
// qwebchannel.js in a folder of its own. The page records every host event and
// answers each bridge call by id; the driver calls through it and waits.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QWebEnginePage;

namespace ostrel::tessan::test {

inline constexpr int kPageWaitMs = 30000;

// Writes index.html and qwebchannel.js into the folder; false when it cannot.
bool writeStandInPage(const QString &folder);

class CanvasPageDriver
{
public:
    explicit CanvasPageDriver(QWebEnginePage *page) : m_page(page) {}

    // Runs script in the page and waits for its value.
    QVariant value(const QString &script) const;
    bool waitUntilReady() const;
    // Calls a bridge slot from page script and waits for its answer.
    QVariant call(const QString &method, const QVariantList &args = {});
    int eventCount(const QString &type) const;
    bool waitForEvent(const QString &type, int count, int timeoutMs = kPageWaitMs) const;
    QVariantMap lastEvent(const QString &type) const;

private:
    QWebEnginePage *m_page;
    int m_calls = 0;
};

} // namespace ostrel::tessan::test
