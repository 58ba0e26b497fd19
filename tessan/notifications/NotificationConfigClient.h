#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkRequest;

namespace ostrel::tessan {

// The gateway's alarm notification settings over REST: GET and PUT of
// /api/config/notifications. Each call reports once, through its callback; a
// client deleted first never calls back. Replaced, never re-pointed, when the
// gateway or the token changes.
class NotificationConfigClient : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(bool ok, const QJsonDocument &document, const QString &error)>;
    static constexpr int kTimeoutMs = 10000;

    NotificationConfigClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    ~NotificationConfigClient() override;

    void fetchConfig(Callback callback);
    void saveConfig(const QJsonDocument &document, Callback callback);

    // Every PUT reply's body, and a GET reply's when that GET failed.
    const QByteArray &lastBody() const { return m_lastBody; }
    // The "warnings" of the last successful save.
    const QJsonArray &warnings() const { return m_warnings; }
    // The "errors" of the last failed save as a status line shows them; empty when it listed none.
    const QString &failureDetail() const { return m_failureDetail; }

signals:
    void authExpired();

private:
    QNetworkRequest authorizedRequest() const;

    QString m_baseUrl;
    QString m_token;
    QNetworkAccessManager m_manager;
    QByteArray m_lastBody;
    QJsonArray m_warnings;
    QString m_failureDetail;
};

} // namespace ostrel::tessan
