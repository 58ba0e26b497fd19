/*
 * Drives the bridge from page script and makes the asynchronous answers look like plain return
 * values. Everything goes through value(), which runs a script and keeps the event loop turning
 * until the result arrives. call() numbers each request, starts it in the page and polls the
 * page's table of answers for that number, while the event queries read the list the page has
 * recorded since it loaded.
 */
#include "bridge/CanvasPageDriver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWebEnginePage>

namespace ostrel::tessan::test {

// This file's own helpers, named apart: the test files are compiled together.
namespace canvaspagedriver {

const char *const kStandInPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head>
<body><script>
window.events = [];
window.answers = {};
window.ready = false;
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.tessanBridge;
  bridge.hostEvent.connect(function (type, payload) { window.events.push({type: type, payload: payload}); });
  bridge.postMessage("ready", {page: "stand-in"});
  window.ready = true;
});
window.call = function (id, method, args) {
  bridge[method].apply(bridge, args.concat([function (result) { window.answers[id] = {result: result}; }]));
};
window.eventsOf = function (type) { return window.events.filter(function (e) { return e.type === type; }); };
</script></body></html>
)";

QString jsonText(const QJsonValue &value)
{
    // An array of one, without its brackets: any JSON value as page script text.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace canvaspagedriver

bool writeStandInPage(const QString &folder)
{
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile copy(folder + QStringLiteral("/qwebchannel.js"));
    QFile html(folder + QStringLiteral("/index.html"));
    // Nothing is written unless all three files open.
    if (!library.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) || !html.open(QIODevice::WriteOnly))
        return false;
    return copy.write(library.readAll()) > 0 && html.write(canvaspagedriver::kStandInPage) > 0;
}

QVariant CanvasPageDriver::value(const QString &script) const
{
    QVariant result;
    bool done = false;
    // World 0 is the page's main world, where its own script keeps events and answers.
    m_page->runJavaScript(script, 0, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    // On a timeout the result stays an invalid QVariant, which reads as false, 0 or an empty map.
    if (!QTest::qWaitFor([&] { return done; }, kPageWaitMs))
        qWarning("page script not answered: %s", qPrintable(script.left(80)));
    return result;
}

bool CanvasPageDriver::waitUntilReady() const
{
    return QTest::qWaitFor([this] { return value(QStringLiteral("window.ready === true")).toBool(); }, kPageWaitMs);
}

QVariant CanvasPageDriver::call(const QString &method, const QVariantList &args)
{
    const QString id = QString::number(++m_calls);
    // This starts the call and no more; its result comes later through the channel. Passing the
    // three texts to one arg() fills the places in a single pass, so a "%1" inside an argument is
    // left alone.
    value(QStringLiteral("call(%1, %2, %3)")
              .arg(id, canvaspagedriver::jsonText(method),
                   QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(args)).toJson(QJsonDocument::Compact))));
    const QString answer = QStringLiteral("window.answers[%1]").arg(id);
    // Waits for the entry, not for its result: a slot that answers null still leaves an entry
    // behind.
    if (!QTest::qWaitFor([&] { return value(answer + QStringLiteral(" !== undefined")).toBool(); }, kPageWaitMs)) {
        qWarning("no answer to %s", qPrintable(method));
        // A text no slot is expected to return, so comparing it with true or false fails.
        return QStringLiteral("no answer");
    }
    return value(answer + QStringLiteral(".result"));
}

int CanvasPageDriver::eventCount(const QString &type) const
{
    return value(QStringLiteral("eventsOf(%1).length").arg(canvaspagedriver::jsonText(type))).toInt();
}

bool CanvasPageDriver::waitForEvent(const QString &type, int count, int timeoutMs) const
{
    // Counts run from the page load, so a caller waiting for a new event passes the earlier count
    // plus one.
    return QTest::qWaitFor([&] { return eventCount(type) >= count; }, timeoutMs);
}

QVariantMap CanvasPageDriver::lastEvent(const QString &type) const
{
    return value(QStringLiteral("(function(){var e = eventsOf(%1); return e.length ? e[e.length - 1].payload : null;})()")
                     .arg(canvaspagedriver::jsonText(type)))
        .toMap();
}

} // namespace ostrel::tessan::test
