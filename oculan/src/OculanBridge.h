#pragma once
// The one object a page reaches over the web channel to ask the host for an action.
#include "BridgeActions.h"
#include "BridgeDecisions.h"
#include "LogBudget.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace ostrel::oculan {

class OculanBridgeHost
{
public:
    virtual ~OculanBridgeHost() = default;
    virtual QUrl pageUrl() const = 0;
    virtual void printScreen(const QString &requestId) = 0;
    virtual void printScreenToPdf(const QString &requestId, const QString &suggestedFileName) = 0;
    virtual void setFullScreenMode(int mode) = 0;
    virtual void requestExit() = 0;
    virtual bool openExternalUrl(const QUrl &url) = 0;
    virtual void saveFileAs(const QString &requestId, const QString &suggestedFileName, const QByteArray &content) = 0;
};

class OculanBridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int protocolVersion READ protocolVersion CONSTANT)
    Q_PROPERTY(QVariantMap capabilities READ capabilities NOTIFY capabilitiesChanged)

public:
    using Clock = std::function<qint64()>;
    using MediaRevokedHandler = std::function<void(const OculanBridgeSettings &)>;

    OculanBridge(const QUrl &pinnedUrl, const OculanBridgeSettings &settings, OculanBridgeHost *host,
                 QObject *parent, const OculanBridgeSettings &lock);

    int protocolVersion() const { return 1; }
    QVariantMap capabilities() const;
    const OculanBridgeSettings &effective() const { return m_effective; }
    bool isBusy() const { return m_busy; }

    Q_INVOKABLE QVariantMap call(const QString &action, const QVariantMap &args, const QString &screen,
                                 const QString &component, const QString &requestId);

    void finishRequest(const QString &requestId, bool ok, bool canceled, const QString &message);
    void printFromWindow();
    void applySettings(const OculanBridgeSettings &settings);
    void setMediaRevokedHandler(MediaRevokedHandler handler) { m_mediaRevoked = std::move(handler); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The host's window was closed: every request from then on is refused.
    void withdrawHost() { m_host = nullptr; }

    bool acceptDownload(const QUrl &downloadUrl, const QString &suggestedFileName);
    void downloadPromptClosed();
    void downloadFinished(const QString &fileName, bool ok, bool canceled, const QString &message);
    bool decidePermission(PermissionKind kind, const QString &permissionName, const QUrl &origin);

    // A page can ask without end: the log takes this many lines a minute of what it asked for.
    static constexpr int kLogLinesPerMinute = 100;
    // Whether a line about a page's request may go to the log now (the host's too): refusals and
    // what a page may ask for as often as it likes.
    bool mayLogRequest();
    // Whether a line about a request carried out (throttled, or granted once) may go to the log now.
    // Apart from refusals, so that a flood of those cannot keep it out.
    bool mayLogAction();
    // Lines of this minute left out so far.
    int requestLinesLeftOut() const { return m_requestLog.leftOut(); }
    int actionLinesLeftOut() const { return m_actionLog.leftOut(); }

signals:
    void capabilitiesChanged(const QVariantMap &capabilities);
    void completed(const QString &requestId, bool ok, bool canceled, const QString &message);
    void notice(const QString &message);

private:
    QVariantMap refuse(const QString &action, const QString &screen, const QString &component, const QString &code,
                       const QString &message);
    QUrl currentPageUrl() const;
    bool throttled(OculanBridgeAction action, qint64 now) const;

    QUrl m_pinnedUrl;
    OculanBridgeSettings m_lock;
    OculanBridgeSettings m_settings;
    OculanBridgeSettings m_effective;
    OculanBridgeHost *m_host;
    bool m_busy = false;
    bool m_downloadPromptOpen = false;
    Clock m_clock;
    QHash<int, qint64> m_lastAccepted;
    MediaRevokedHandler m_mediaRevoked;
    LogBudget m_requestLog;
    LogBudget m_actionLog;
};

QString describeSource(const QString &screen, const QString &component);

} // namespace ostrel::oculan
