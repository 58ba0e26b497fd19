#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "clients/ISessionTokens.h"

namespace ostrel::tessan::test {

struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const;
};

// Blocking request for test set-up (bounded by its own time-out).
HttpAnswer httpCall(const QString &method, const QString &url, const QByteArray &body = {},
                    const QString &token = {}, const QByteArray &extraHeader = {}, const QByteArray &extraValue = {});

// The real gateway on a loopback port in a data directory of its own, with its
// first administrator commissioned and signed in.
class GatewayFixture
{
public:
    // `project` gets the loopback listener in its "kestor" section.
    explicit GatewayFixture(QJsonObject project = {});
    ~GatewayFixture();

    bool start();
    void stop();
    bool signIn();
    QString baseUrl() const;
    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    QString token() const { return m_token; }
    // The gateway's data directory (its "downloads" folder among others).
    QString dataDir() const { return m_dir.path(); }
    HttpAnswer call(const QString &method, const QString &path, const QJsonObject &body = {}) const;
    // Everything the gateway printed since it started (what has reached this process so far).
    QByteArray output();

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_process;
    QByteArray m_output;
    QString m_token;
    bool m_commissioned = false;
};

// Signs in over the gateway's REST route whenever the clients report a refused token.
class PasswordSessionTokens : public ISessionTokens
{
public:
    PasswordSessionTokens(QString baseUrl, QString token) : m_baseUrl(std::move(baseUrl)), m_token(std::move(token)) {}
    QString accessToken() const override { return m_token; }
    void requestRefresh() override;
    int refreshes = 0;

private:
    QString m_baseUrl;
    QString m_token;
};

quint16 freePort();

} // namespace ostrel::tessan::test
