#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel::tessan {

// Asks the gateway to render a report of a project, by the two names, from the
// definition stored there. Exactly one of the two signals answers each render() not cancelled,
// with the number render() gave: the client is shared, so each caller takes only its own.
class ReportRenderClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 60000;
    // A larger answer is aborted and reported as a failure.
    static constexpr qint64 kMaxReportBytes = 256LL * 1024 * 1024;

    explicit ReportRenderClient(QObject *parent = nullptr);

    void setBaseUrl(const QString &baseUrl);
    void setToken(const QString &token);
    QString baseUrl() const { return m_baseUrl; }

    // Empty format, page size or orientation are left for the gateway to decide. Gives the
    // render's number (from 1, never 0), carried by its answer and taken by cancelRender().
    quint64 render(const QString &projectName, const QString &reportName, const QJsonObject &parameters,
                   const QString &format, const QString &pageSize = QString(), const QString &orientation = QString());
    // Aborts a render still under way; it answers nothing.
    void cancelRender(quint64 render);

signals:
    void renderFinished(quint64 render, const QByteArray &reportBytes);
    // httpStatus is 0 when no HTTP answer came.
    void renderFailed(quint64 render, int httpStatus, const QString &message);

private:
    QNetworkAccessManager *m_network;
    QString m_baseUrl;
    QString m_token;
    quint64 m_lastRender = 0;
    QHash<quint64, QPointer<QNetworkReply>> m_underWay;
};

} // namespace ostrel::tessan
