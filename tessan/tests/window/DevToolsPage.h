#pragma once
// One page of a browser driven over its DevTools protocol: the headless browser the HMI test
// starts, or the kiosk's web engine with remote debugging on.
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

namespace canvastest {

class DevToolsPage : public QObject
{
public:
    // Attaches to the first page of the browser whose DevTools answer on that port.
    bool attach(quint16 port, int timeoutMs = 60000);
    bool navigate(const QString &url);
    // The value of a script expression in the page; an invalid value when it threw or did not answer.
    QJsonValue evaluate(const QString &expression, int timeoutMs = 20000);
    bool waitFor(const QString &expression, int timeoutMs = 30000);
    // The page as a browser set to the "light" or "dark" colour scheme shows it.
    bool setColorScheme(const QString &scheme);
    // Methods of events the page sent (for example "Page.javascriptDialogOpening").
    QStringList events() const { return m_events; }

private:
    QJsonObject call(const QString &method, const QJsonObject &params, int timeoutMs);
    QWebSocket m_socket;
    int m_nextId = 0;
    QHash<int, QJsonObject> m_answers;
    QStringList m_events;
};

// Debian's chromium, headless, with a profile of its own; its DevTools port comes from its output.
class HeadlessBrowser
{
public:
    ~HeadlessBrowser();
    bool start();
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    QTemporaryDir m_profile;
    quint16 m_port = 0;
};

} // namespace canvastest
