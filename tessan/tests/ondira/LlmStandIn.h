#pragma once
// The language-model provider stand-in the gateway's own tests use, on a loopback port of its own.
#include "clients/GatewayFixture.h"
#include "support/BuildPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace ostrel::tessan::test {

class LlmStandIn
{
public:
    bool start()
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QString::fromStdString(ostrel::test::sourceDir()) +
                           QStringLiteral("/kestor/tests/support/llm_provider.py"),
                       QStringLiteral("--port"), QStringLiteral("0")});
        QByteArray out;
        while (process.waitForReadyRead(30000)) {
            out += process.readAllStandardOutput();
            const qsizetype at = out.indexOf("READY ");
            if (at >= 0 && out.indexOf('\n', at) > at) {
                port = out.mid(at + 6, out.indexOf('\n', at) - at - 6).trimmed().toInt();
                return port > 0;
            }
        }
        return false;
    }
    ~LlmStandIn()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // The replies the next requests get, one per request. What an earlier script left queued
    // (the reply of a question stopped before the gateway asked the model) is dropped first,
    // so no test's question gets another's reply.
    void script(const QJsonArray &replies) const
    {
        reset();
        httpCall(QStringLiteral("POST"), baseUrl() + QStringLiteral("/__script"), QJsonDocument(replies).toJson());
    }

    // Drops the replies still queued: one a stopped question never fetched would otherwise go
    // to the next question.
    void reset() const { httpCall(QStringLiteral("POST"), baseUrl() + QStringLiteral("/__reset"), QByteArray("{}")); }

    QProcess process;
    int port = 0;
};

} // namespace ostrel::tessan::test
