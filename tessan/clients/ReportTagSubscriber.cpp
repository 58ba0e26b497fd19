/*
 * Turns the first non-empty gateway URL into one socket client and passes each tag update it
 * receives to the engine. The paths the engine reports are mirrored into the client's
 * subscriptions, either rebuilt whole for another report or adjusted by difference after an edit.
 */
#include "clients/ReportTagSubscriber.h"

#include "clients/TagWebSocketClient.h"

namespace ostrel::tessan {

ReportTagSubscriber::ReportTagSubscriber(IReportLiveValues *engine, const QStringList &gatewayUrls, const QString &token,
                                         QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    QString first;
    for (const QString &url : gatewayUrls) {
        if (!url.isEmpty()) {
            first = url;
            break;
        }
    }
    // An empty list leaves first empty, which gives an empty URL; m_client then stays null, and
    // the later methods check for that.
    const QUrl url = socketUrl(first);
    if (!url.isValid() || url.isEmpty()) {
        qDebug("[ReportTagSubscriber] No valid Kestor URL provided; live tag preview disabled.");
        return;
    }
    // Signed in as the session: the gateway answers anonymous subscribes to non-public tags with a refusal.
    m_client = new TagWebSocketClient(url, token, this);
    connect(m_client, &TagWebSocketClient::tagUpdated, this, [this](const TagUpdate &update) {
        if (!m_engine)
            return;
        // The typed value is passed on because the update's text is empty for a JSON number or
        // boolean.
        m_engine->setLiveValue(update.path, update.typedValue);
        emit valuesChanged();
    });
    connect(m_client, &TagWebSocketClient::tokenRefused, this, &ReportTagSubscriber::tokenRefused);
}

void ReportTagSubscriber::setToken(const QString &token)
{
    if (m_client)
        m_client->setToken(token);
}

void ReportTagSubscriber::setReport(const ReportData *report)
{
    // Used only as a null check: the paths come from the engine, which must already hold this
    // report.
    m_report = report;
    refresh();
}

void ReportTagSubscriber::refresh()
{
    if (!m_client)
        return;
    // Dropped before the report is checked, so a null report ends with nothing subscribed.
    for (const QString &path : std::as_const(m_subscribedPaths))
        m_client->removeSubscription(path);
    m_subscribedPaths.clear();
    if (!m_engine || !m_report)
        return;
    m_subscribedPaths = m_engine->tagSourcePaths();
    for (const QString &path : std::as_const(m_subscribedPaths))
        m_client->addSubscription(path);
}

void ReportTagSubscriber::syncPaths()
{
    if (!m_client || !m_engine || !m_report)
        return;
    const QStringList wanted = m_engine->tagSourcePaths();
    if (wanted == m_subscribedPaths)
        return;
    // From A, B to B, C this removes A and adds C, while B stays subscribed throughout.
    for (const QString &path : std::as_const(m_subscribedPaths))
        if (!wanted.contains(path))
            m_client->removeSubscription(path);
    for (const QString &path : wanted)
        if (!m_subscribedPaths.contains(path))
            m_client->addSubscription(path);
    m_subscribedPaths = wanted;
}

} // namespace ostrel::tessan
