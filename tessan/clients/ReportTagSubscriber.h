#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

namespace ostrel::tessan {

class TagWebSocketClient;
struct ReportData;

// The part of the report binding engine the live preview feeds.
class IReportLiveValues
{
public:
    virtual ~IReportLiveValues() = default;
    // Non-empty paths of the data sources of kind "tag", in order.
    virtual QStringList tagSourcePaths() const = 0;
    virtual void setLiveValue(const QString &path, const QVariant &value) = 0;
};

// Feeds live tag values of the shown report's tag data sources into the
// binding engine over a /ws/tags connection signed in with the session's token.
class ReportTagSubscriber : public QObject
{
    Q_OBJECT
public:
    ReportTagSubscriber(IReportLiveValues *engine, const QStringList &gatewayUrls, const QString &token,
                        QObject *parent = nullptr);

    void setReport(const ReportData *report);
    // The same report with its tag sources edited: subscribes the new paths and drops the
    // gone ones, keeping the values already shown.
    void syncPaths();
    // The session's new token for the same gateway: the connection signs in again with it.
    void setToken(const QString &token);
    TagWebSocketClient *client() const { return m_client; }
    QStringList subscribedPaths() const { return m_subscribedPaths; }

signals:
    void valuesChanged();
    // The gateway refused the token: a fresh one, through setToken, starts the connection again.
    void tokenRefused();

private:
    void refresh();

    IReportLiveValues *m_engine;
    TagWebSocketClient *m_client = nullptr;
    const ReportData *m_report = nullptr;
    QStringList m_subscribedPaths;
};

} // namespace ostrel::tessan
