/*
 * Starts a headless chromium and drives a page of it over the DevTools protocol. The browser picks
 * its own port and prints it; attach() asks that port for its pages, opens the web socket of the
 * first one and sorts incoming messages into answers, kept by id, and event names. The other page
 * methods go through call(), which sends a numbered command and runs the event loop until the
 * answer with that number is there. So the browser has to be started and the page attached before
 * anything else is asked of it.
 */
#include "DevToolsPage.h"

#include "clients/GatewayFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <unistd.h>

namespace canvastest {

bool DevToolsPage::attach(quint16 port, int timeoutMs)
{
    QString target;
    // Asked again until a page turns up, because the port may answer before a page exists. Other
    // kinds of target in the list are passed over.
    const bool listed = QTest::qWaitFor([&] {
        const ostrel::tessan::test::HttpAnswer list =
            ostrel::tessan::test::httpCall(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:%1/json/list").arg(port));
        for (const QJsonValue &entry : QJsonDocument::fromJson(list.body).array()) {
            const QJsonObject page = entry.toObject();
            if (page.value(QStringLiteral("type")).toString() == QLatin1String("page")) {
                target = page.value(QStringLiteral("webSocketDebuggerUrl")).toString();
                break;
            }
        }
        return !target.isEmpty();
    }, timeoutMs);
    if (!listed) {
        qWarning("no DevTools page listed on port %u within %d ms", unsigned(port), timeoutMs);
        return false;
    }
    // Connected before the socket opens, so no message is missed. Answers carry the id of their
    // command; a message without one is an event, of which only the method name is kept.
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(QStringLiteral("id")))
            m_answers.insert(message.value(QStringLiteral("id")).toInt(), message);
        else
            m_events << message.value(QStringLiteral("method")).toString();
    });
    m_socket.open(QUrl(target));
    if (!QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs)) {
        qWarning("the DevTools socket did not connect within %d ms", timeoutMs);
        return false;
    }
    // call() gives an empty object only when no answer came in time. Each of the four waits in
    // this method has the full timeoutMs, so the default of 60000 can add up to about four
    // minutes.
    return !call(QStringLiteral("Page.enable"), {}, timeoutMs).isEmpty() && !call(QStringLiteral("Runtime.enable"), {}, timeoutMs).isEmpty();
}

QJsonObject DevToolsPage::call(const QString &method, const QJsonObject &params, int timeoutMs)
{
    const int id = ++m_nextId;
    m_socket.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", params}}).toJson(QJsonDocument::Compact)));
    // Waiting by id lets events and other answers arrive in between. An answer that comes after
    // its deadline stays under its own number and cannot be mistaken for that of a later command.
    if (!QTest::qWaitFor([&] { return m_answers.contains(id); }, timeoutMs)) {
        qWarning("no DevTools answer to %s", qPrintable(method));
        return {};
    }
    return m_answers.take(id);
}

bool DevToolsPage::setColorScheme(const QString &scheme)
{
    const QJsonArray features{QJsonObject{{"name", "prefers-color-scheme"}, {"value", scheme}}};
    return !call(QStringLiteral("Emulation.setEmulatedMedia"), {{"features", features}}, 20000).contains(QStringLiteral("error"));
}

// Does not wait for the new page to finish loading; follow it with waitFor() on something the page
// shows.
bool DevToolsPage::navigate(const QString &url)
{
    return !call(QStringLiteral("Page.navigate"), {{"url", url}}, 20000).contains(QStringLiteral("error"));
}

QJsonValue DevToolsPage::evaluate(const QString &expression, int timeoutMs)
{
    // returnByValue brings the value itself instead of a handle to an object in the page. It lies
    // two levels down: for "1+2" the answer holds {"result":{"result":{"value":3}}} among other
    // members.
    const QJsonObject answer =
        call(QStringLiteral("Runtime.evaluate"), {{"expression", expression}, {"returnByValue", true}}, timeoutMs);
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    if (result.contains(QStringLiteral("exceptionDetails")))
        return {};
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool DevToolsPage::waitFor(const QString &expression, int timeoutMs)
{
    // toBool() is true only for a real boolean, so an expression that yields a number, a text or
    // an element never ends the wait; write "!!x" for those. A script that throws counts as not
    // yet, so it may touch elements that are still to come.
    return QTest::qWaitFor([&] { return evaluate(expression).toBool(); }, timeoutMs);
}

HeadlessBrowser::~HeadlessBrowser()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asked to end first, and killed only after ten seconds. The second wait lets a killed
        // process be gone before the members are destroyed, since the profile folder is deleted
        // with them; after a normal end it returns at once.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HeadlessBrowser::start()
{
    QStringList arguments{QStringLiteral("--headless=new"), QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"), QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("--remote-debugging-address=127.0.0.1"),
                          QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("--window-size=1366,768"),
                          QStringLiteral("about:blank")};
    // The browser's sandbox cannot start as root; only the test turns it off.
    if (geteuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
    // Chromium prints the line with its port on standard error; merging the channels lets
    // readAll() see it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("chromium"), arguments);
    if (!m_process.waitForStarted(20000))
        return false;
    QByteArray output;
    static const QRegularExpression listening(QStringLiteral("DevTools listening on ws://127\\.0\\.0\\.1:(\\d+)/"));
    const bool seen = QTest::qWaitFor([&] {
        output += m_process.readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            m_port = quint16(match.captured(1).toUInt());
        return m_port != 0 || m_process.state() == QProcess::NotRunning;
    }, 60000);
    if (m_port == 0)
        qWarning("chromium did not open its DevTools port (%s):\n%s",
                 seen ? "it stopped" : "not within the start's deadline", output.right(2000).constData());
    return m_port != 0;
}

} // namespace canvastest
