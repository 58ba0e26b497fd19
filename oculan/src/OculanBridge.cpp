/*
 * Decides whether a page may have the kiosk do something, and has the host do it. A screen's
 * request is tested in a fixed order: the page's origin, the effective switches, a throttle, then
 * a busy slot that prints, saves and download prompts share. Printing and saving are queued, so
 * call() answers at once, the host starts later, and finishRequest() frees the slot and emits the
 * outcome. A download frees it through downloadPromptClosed() instead. Two log budgets keep a page
 * that repeats itself from filling the log, while its requests are still answered.
 */
#include "OculanBridge.h"

#include "BridgeChecks.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>

namespace ostrel::oculan {

namespace {

// Applied to each action on its own: a print does not throttle a PDF, though the busy slot can
// still refuse it.
constexpr qint64 kThrottleMs = 1000;
// 10 * 1024 * 1024 bytes, which is 10 MiB.
constexpr qint64 kMaxSaveBytes = 10485760;

// The timer starts at the first call and is shared by the whole process, so its values serve only
// for differences. Being monotonic, it keeps the throttle and the log minutes right when the wall
// clock is set.
qint64 processMonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

const QString &busyMessage()
{
    static const QString text = QStringLiteral("Oculan is already printing or saving a file. Try again when it finishes.");
    return text;
}

const QString &throttledMessage()
{
    static const QString text = QStringLiteral("Oculan just did this. Wait a moment and try again.");
    return text;
}

// Called once with true and once with false, it splits bridgeActions() into two lists with no row
// missing.
QStringList actionNames(const OculanBridgeSettings &settings, bool on)
{
    QStringList names;
    for (const auto &row : bridgeActions()) {
        if (bridgeSwitch(settings, row.action) == on)
            names.append(row.name);
    }
    return names;
}

} // namespace

// Both names come with the page's request, hence the limit of 80 on each. The two-argument arg()
// fills both places in one pass: a screen named "%2" stays as that text and is not replaced by the
// component.
QString describeSource(const QString &screen, const QString &component)
{
    return QStringLiteral("screen \"%1\", component \"%2\"").arg(oneLineText(screen, 80), oneLineText(component, 80));
}

// The checks read m_effective, the settings combined with the lock; m_settings keeps what was
// asked for. Refusals and carried-out actions have separate budgets, so a page that floods the log
// with refused requests cannot use up the lines that record what was really done.
OculanBridge::OculanBridge(const QUrl &pinnedUrl, const OculanBridgeSettings &settings, OculanBridgeHost *host,
                           QObject *parent, const OculanBridgeSettings &lock)
    : QObject(parent)
    , m_pinnedUrl(pinnedUrl)
    , m_lock(lock)
    , m_settings(settings)
    , m_effective(effectiveBridgeSettings(settings, lock))
    , m_host(host)
    , m_clock(processMonotonicMs)
    , m_requestLog(kLogLinesPerMinute, [](int count) {
        qWarning().noquote() << QStringLiteral("[OculanBridge] The page asked for %1 more things than the log takes "
                                               "(%2 lines a minute); they were answered but left out of the log.")
                                    .arg(count)
                                    .arg(kLogLinesPerMinute);
    })
    , m_actionLog(kLogLinesPerMinute, [](int count) {
        qWarning().noquote() << QStringLiteral("[OculanBridge] %1 more requests were carried out than the log takes "
                                               "(%2 lines a minute); they were left out of the log.")
                                    .arg(count)
                                    .arg(kLogLinesPerMinute);
    })
{
}

// A yes uses up a line of the budget and a no is counted as left out, so ask once for each line,
// just before writing it.
bool OculanBridge::mayLogRequest()
{
    return m_requestLog.take(m_clock());
}

bool OculanBridge::mayLogAction()
{
    return m_actionLog.take(m_clock());
}

// Holds a value for each row of bridgeActions(), including those that are settings and not screen
// actions. The values come from m_effective, so a page sees what the lock leaves it.
QVariantMap OculanBridge::capabilities() const
{
    QVariantMap map;
    for (const auto &row : bridgeActions())
        map.insert(row.name, bridgeSwitch(m_effective, row.action));
    return map;
}

// Asked of the host afresh each time, because the page can change during the bridge's life.
// Without a host the URL is empty.
QUrl OculanBridge::currentPageUrl() const
{
    return m_host ? m_host->pageUrl() : QUrl();
}

// An action never accepted is not throttled. One accepted at 5000 is refused at 5999 and passes at
// 6000. Refusals leave m_lastAccepted alone, so a page that keeps asking does not prolong its own
// wait.
bool OculanBridge::throttled(OculanBridgeAction action, qint64 now) const
{
    const auto it = m_lastAccepted.constFind(int(action));
    return it != m_lastAccepted.constEnd() && now - it.value() < kThrottleMs;
}

// Builds the answer for the page: ok is false, code is a fixed word for scripts to test, error is
// the text for people. The answer is the same whether or not the log still has room for the line.
QVariantMap OculanBridge::refuse(const QString &action, const QString &screen, const QString &component,
                                 const QString &code, const QString &message)
{
    if (mayLogRequest())
        qWarning().noquote() << QStringLiteral("[OculanBridge] %1 from %2 refused (%3): %4")
                                    .arg(oneLineText(action, 40), describeSource(screen, component), code, message);
    return {{QStringLiteral("ok"), false}, {QStringLiteral("code"), code}, {QStringLiteral("error"), message}};
}

// Returns an answer at once; for a print or a save, ok means only that it was accepted, and its
// outcome comes later through completed() with the same requestId. The order of the tests decides
// which code a page sees: a second print within a second is "throttled" even while the first still
// holds the busy slot.
QVariantMap OculanBridge::call(const QString &action, const QVariantMap &args, const QString &screen,
                               const QString &component, const QString &requestId)
{
    const QUrl page = currentPageUrl();
    // The origin comes first, so a foreign page learns nothing about which actions exist or are
    // switched on. It is tested on each call, since the window may have moved to another page
    // since the last.
    if (!m_host || !isGatewayOrigin(page, m_pinnedUrl))
        return refuse(action, screen, component, QStringLiteral("origin"),
                      QStringLiteral("Oculan takes requests only from the gateway it opened (%1), not from %2.")
                          .arg(originOf(m_pinnedUrl), urlForLog(page)));
    const auto found = findBridgeAction(action);
    if (!found)
        return refuse(action, screen, component, QStringLiteral("unknown"),
                      QStringLiteral("This Oculan does not know the action \"%1\". Update Oculan.")
                          .arg(oneLineText(action, 40)));
    const BridgeActionInfo *row = bridgeActionInfo(*found);
    // Some rows are only switches, such as those for downloads or the camera. A page cannot
    // trigger them by name and gets the same code as for an action that does not exist.
    if (!row->screenAction)
        return refuse(action, screen, component, QStringLiteral("unknown"),
                      QStringLiteral("\"%1\" is a Oculan setting, not a screen action.").arg(row->name));
    if (!bridgeSwitch(m_effective, *found))
        return refuse(action, screen, component, QStringLiteral("disabled"), row->offMessage);
    const qint64 now = m_clock();
    const bool throttles = *found == OculanBridgeAction::Print || *found == OculanBridgeAction::PrintToPdf ||
                           *found == OculanBridgeAction::OpenExternalUrl || *found == OculanBridgeAction::SaveFile;
    if (throttles && throttled(*found, now))
        return refuse(action, screen, component, QStringLiteral("throttled"), throttledMessage());

    const QVariantMap accepted{{QStringLiteral("ok"), true}};
    const QString source = describeSource(screen, component);
    switch (*found) {
    case OculanBridgeAction::Print:
    case OculanBridgeAction::PrintToPdf: {
        if (m_busy)
            return refuse(action, screen, component, QStringLiteral("busy"), busyMessage());
        // The outcome is reported by id alone, so without one the page could never match
        // completed() to its request. This has to be tested before m_busy is set, or the refusal
        // would leave the slot taken.
        if (requestId.trimmed().isEmpty())
            return refuse(action, screen, component, QStringLiteral("invalid"), QStringLiteral("The request carried no id."));
        const bool pdf = *found == OculanBridgeAction::PrintToPdf;
        const QString suggested = pdf ? pdfFileName(args.value(QStringLiteral("fileName")).toString()) : QString();
        // Taken now and not when the host starts: the call below is queued, and a second request
        // arriving before it runs must already find the slot busy. From here on finishRequest()
        // has to be called, whatever the outcome, or later prints, saves and downloads stay
        // refused.
        m_busy = true;
        m_lastAccepted.insert(int(*found), now);
        if (mayLogAction())
            qInfo().noquote() << QStringLiteral("[OculanBridge] %1 from %2 accepted%3")
                                     .arg(row->name, source,
                                          pdf ? QStringLiteral(" (suggested file %1)").arg(suggested) : QString());
        // Queued so that the page has its answer before the host starts work that may open a
        // dialog. The lambda holds copies, as the arguments are gone by then, and Qt drops the
        // call if this bridge is destroyed first.
        OculanBridgeHost *host = m_host;
        if (pdf)
            QMetaObject::invokeMethod(this, [host, requestId, suggested] { host->printScreenToPdf(requestId, suggested); },
                                      Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(this, [host, requestId] { host->printScreen(requestId); }, Qt::QueuedConnection);
        return accepted;
    }
    case OculanBridgeAction::FullScreen: {
        const QString modeText = args.value(QStringLiteral("mode")).toString();
        const auto mode = parseFullScreenMode(modeText);
        if (!mode.recognised)
            return refuse(action, screen, component, QStringLiteral("invalid"),
                          QStringLiteral("\"%1\" is not a full screen mode (toggle, fullScreen or windowed).")
                              .arg(oneLineText(modeText, 40)));
        // Full screen changes are not throttled, so their lines go to the request budget and leave
        // the action budget to the rest.
        if (mayLogRequest())
            qInfo().noquote() << QStringLiteral("[OculanBridge] fullScreen (%1) from %2 accepted")
                                     .arg(modeText.isEmpty() ? QStringLiteral("toggle") : oneLineText(modeText, 40), source);
        OculanBridgeHost *host = m_host;
        const int value = int(mode.mode);
        QMetaObject::invokeMethod(this, [host, value] { host->setFullScreenMode(value); }, Qt::QueuedConnection);
        return accepted;
    }
    case OculanBridgeAction::Exit: {
        if (mayLogAction())
            qInfo().noquote() << QStringLiteral("[OculanBridge] exit from %1 accepted; closing Oculan").arg(source);
        OculanBridgeHost *host = m_host;
        QMetaObject::invokeMethod(this, [host] { host->requestExit(); }, Qt::QueuedConnection);
        return accepted;
    }
    case OculanBridgeAction::OpenExternalUrl: {
        const UrlCheck check = checkExternalUrl(args.value(QStringLiteral("url")).toString());
        if (!check.ok)
            return refuse(action, screen, component, QStringLiteral("invalid"), check.message);
        // The query and fragment are left out of both the log and the error text.
        const QString shown = oneLineText(check.url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment), 120);
        // Called directly and not queued, because the answer depends on whether the system opened
        // it. The time is noted only after success, so a failed attempt can be repeated at once.
        if (!m_host->openExternalUrl(check.url))
            return refuse(action, screen, component, QStringLiteral("failed"),
                          QStringLiteral("The system did not open %1.").arg(shown));
        m_lastAccepted.insert(int(*found), now);
        if (mayLogAction())
            qInfo().noquote() << QStringLiteral("[OculanBridge] openExternalUrl %1 from %2 accepted").arg(shown, source);
        return accepted;
    }
    case OculanBridgeAction::SaveFile: {
        if (m_busy)
            return refuse(action, screen, component, QStringLiteral("busy"), busyMessage());
        if (requestId.trimmed().isEmpty())
            return refuse(action, screen, component, QStringLiteral("invalid"), QStringLiteral("The request carried no id."));
        // Done before the slot is taken, so content that is turned down leaves nothing to release.
        const SaveFilePreparation prepared = prepareSaveFile(args, kMaxSaveBytes);
        if (!prepared.ok)
            return refuse(action, screen, component, QStringLiteral("invalid"), prepared.message);
        m_busy = true;
        m_lastAccepted.insert(int(*found), now);
        const QString asked = args.value(QStringLiteral("fileName")).toString();
        if (mayLogAction())
            qInfo().noquote() << QStringLiteral("[OculanBridge] saveFile from %1 accepted (%2 bytes, suggested file %3%4)")
                                     .arg(source, QString::number(prepared.content.size()), prepared.fileName,
                                          prepared.fileName != asked
                                              ? QStringLiteral(", asked for \"%1\"").arg(oneLineText(asked, 80))
                                              : QString());
        OculanBridgeHost *host = m_host;
        const QString name = prepared.fileName;
        const QByteArray content = prepared.content;
        QMetaObject::invokeMethod(this, [host, requestId, name, content] { host->saveFileAs(requestId, name, content); },
                                  Qt::QueuedConnection);
        return accepted;
    }
    // Reached only by a row marked as a screen action that has no case above.
    default:
        break;
    }
    return refuse(action, screen, component, QStringLiteral("unknown"),
                  QStringLiteral("This Oculan does not know the action \"%1\". Update Oculan.").arg(oneLineText(action, 40)));
}

// Ends a print or save that call() accepted. The id is not compared with the running request, so
// the host should call this once for each, at its end.
void OculanBridge::finishRequest(const QString &requestId, bool ok, bool canceled, const QString &message)
{
    // Freed before completed() is emitted, so that a slot reacting to it does not find the bridge
    // still busy.
    m_busy = false;
    const QString id = oneLineText(requestId, 40);
    if (ok)
        qInfo().noquote() << QStringLiteral("[OculanBridge] Request %1 finished: %2")
                                 .arg(id, message.isEmpty() ? QStringLiteral("done") : message);
    else if (canceled)
        qInfo().noquote() << QStringLiteral("[OculanBridge] Request %1 canceled by the operator").arg(id);
    else
        qWarning().noquote() << QStringLiteral("[OculanBridge] Request %1 failed: %2").arg(id, message);
    // Carries the full id, not the shortened one of the log, so the page can match it.
    emit completed(requestId, ok, canceled, message);
}

// Sends the page's own window.print() through the same tests as a screen's request, with a fixed
// id because an empty one would be refused. No caller takes the answer here, so a refusal is shown
// as a notice.
void OculanBridge::printFromWindow()
{
    const QVariantMap answer = call(QStringLiteral("print"), {}, QStringLiteral("(window.print)"), QStringLiteral("(page)"),
                                    QStringLiteral("window-print"));
    if (!answer.value(QStringLiteral("ok")).toBool())
        emit notice(QStringLiteral("Print: %1").arg(answer.value(QStringLiteral("error")).toString()));
}

void OculanBridge::applySettings(const OculanBridgeSettings &settings)
{
    m_settings = settings;
    const OculanBridgeSettings next = effectiveBridgeSettings(settings, m_lock);
    // A change that the lock cancels out ends here: nothing is logged or announced.
    if (next == m_effective)
        return;
    // True only when a switch goes from on to off. With the camera turned off and the microphone
    // turned on in one change it is still true; turning either on alone does not count.
    const bool revoked =
        (bridgeSwitch(m_effective, OculanBridgeAction::Camera) && !bridgeSwitch(next, OculanBridgeAction::Camera)) ||
        (bridgeSwitch(m_effective, OculanBridgeAction::Microphone) && !bridgeSwitch(next, OculanBridgeAction::Microphone));
    // Must be set before the signal and the callback below, since capabilities() reads it and
    // listeners may ask again.
    m_effective = next;
    const QStringList on = actionNames(m_effective, true);
    const QStringList off = actionNames(m_effective, false);
    qInfo().noquote() << QStringLiteral("[OculanBridge] Settings changed; on: %1; off: %2")
                             .arg(on.isEmpty() ? QStringLiteral("(none)") : on.join(QStringLiteral(", ")),
                                  off.isEmpty() ? QStringLiteral("(none)") : off.join(QStringLiteral(", ")));
    emit capabilitiesChanged(capabilities());
    if (revoked && m_mediaRevoked)
        m_mediaRevoked(m_effective);
}

// Returning true takes the busy slot until downloadPromptClosed() is called, so the caller must
// call that however the question ends.
bool OculanBridge::acceptDownload(const QUrl &downloadUrl, const QString &suggestedFileName)
{
    const QUrl page = currentPageUrl();
    const QString what = QStringLiteral("download \"%1\" (%2) from page %3")
                             .arg(oneLineText(suggestedFileName, 80), urlForLog(downloadUrl), urlForLog(page));
    const qint64 now = m_clock();
    QString reason;
    if (!bridgeSwitch(m_effective, OculanBridgeAction::Downloads)) {
        reason = bridgeActionInfo(OculanBridgeAction::Downloads)->offMessage;
    } else if (const auto source = checkDownloadSource(downloadUrl, page, m_pinnedUrl); !source.ok) {
        reason = source.message;
    } else if (m_busy) {
        reason = busyMessage();
    } else if (throttled(OculanBridgeAction::Downloads, now)) {
        reason = throttledMessage();
    }
    // An empty reason is what marks the download as accepted, so each test above has to give a
    // message when it refuses.
    if (reason.isEmpty()) {
        m_busy = true;
        m_downloadPromptOpen = true;
        m_lastAccepted.insert(int(OculanBridgeAction::Downloads), now);
        if (mayLogAction())
            qInfo().noquote() << QStringLiteral("[OculanBridge] %1 accepted; asking the operator where to save it").arg(what);
        return true;
    }
    if (mayLogRequest())
        qWarning().noquote() << QStringLiteral("[OculanBridge] %1 refused: %2").arg(what, reason);
    emit notice(QStringLiteral("Download: %1").arg(reason));
    return false;
}

// Does nothing unless a download's question holds the slot. If it is called twice and a print was
// accepted in between, the second call leaves the print's slot alone.
void OculanBridge::downloadPromptClosed()
{
    if (!m_downloadPromptOpen)
        return;
    m_downloadPromptOpen = false;
    m_busy = false;
}

// Leaves m_busy untouched: the slot belongs to the question, not the transfer, and another request
// may hold it by now. Only a failure raises a notice; an operator who canceled already knows.
void OculanBridge::downloadFinished(const QString &fileName, bool ok, bool canceled, const QString &message)
{
    const QString name = oneLineText(fileName, 80);
    if (ok) {
        qInfo().noquote() << QStringLiteral("[OculanBridge] Download %1 saved: %2").arg(name, message);
    } else if (canceled) {
        qInfo().noquote() << QStringLiteral("[OculanBridge] Download %1 canceled by the operator").arg(name);
    } else {
        qWarning().noquote() << QStringLiteral("[OculanBridge] Download %1 failed: %2").arg(name, message);
        emit notice(QStringLiteral("Download: %1").arg(message));
    }
}

// Puts the decision of permissionDecision() into the log and, when denied, before the operator.
// Neither the throttle nor the busy slot applies.
bool OculanBridge::decidePermission(PermissionKind kind, const QString &permissionName, const QUrl &origin)
{
    QString what;
    QString title;
    switch (kind) {
    case PermissionKind::Camera:
        what = QStringLiteral("camera");
        title = QStringLiteral("Camera");
        break;
    case PermissionKind::Microphone:
        what = QStringLiteral("microphone");
        title = QStringLiteral("Microphone");
        break;
    case PermissionKind::CameraAndMicrophone:
        what = QStringLiteral("camera and microphone");
        title = QStringLiteral("Camera and microphone");
        break;
    // Other kinds have no wording of their own, so the name given with the request is quoted,
    // shortened to 40.
    default:
        what = QStringLiteral("\"%1\"").arg(oneLineText(permissionName, 40));
        title = QStringLiteral("Permission");
        break;
    }
    const QString originText = urlForLog(origin);
    const QString pageText = urlForLog(currentPageUrl());
    const PermissionDecision decision = permissionDecision(kind, permissionName, origin, m_pinnedUrl, m_effective);
    if (decision.granted) {
        if (mayLogAction())
            qInfo().noquote() << QStringLiteral("[OculanBridge] Permission request for %1 from origin %2 (page %3) granted")
                                     .arg(what, originText, pageText);
        return true;
    }
    if (mayLogRequest())
        qWarning().noquote() << QStringLiteral("[OculanBridge] Permission request for %1 from origin %2 (page %3) denied: %4")
                                    .arg(what, originText, pageText, decision.reason);
    // Sent even when the log budget is spent, so the operator still learns why the screen got no
    // access.
    emit notice(QStringLiteral("%1: %2").arg(title, decision.reason));
    return false;
}

} // namespace ostrel::oculan
