/*
 * Shows one gateway view as a stack of two pages, a boot screen and the web page, and lets the
 * connection state decide which is in front. The 100 ms tick, probe results, page loads, the trust
 * check and render crashes feed m_connection, and applyConnectionState then carries its state to
 * the screen, the log and the exit dock. Alongside, the project's theme, logo and exit arrow come
 * from two sources, a copy stored on disk and the gateway's answer; the settled flags and the logo
 * numbers keep the stored copy from replacing a newer answer. The window is shown through
 * showKioskShell, which waits a limited time for the stored copy.
 */
#include "KioskShell.h"

#include "AppearanceSettings.h"
#include "BootScreen.h"
#include "BridgeChecks.h"
#include "BridgeSettingsWatcher.h"
#include "ExitDock.h"
#include "GatewayClients.h"
#include "KioskWindow.h"
#include "ProjectLogo.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/trust/GatewayTrustCheck.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/ScreenFit.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>

#include <utility>

namespace ostrel::oculan {

using shell::GatewayHealth;
using State = GatewayConnectionState::State;

namespace {

const char *const kVersionText = "v2026.25";

// How long a shell waits to be shown for what its view showed last, should the disk not answer.
constexpr int kStoredLookWaitMs = 2000;

// Turns a failed load into the one sentence the operator sees. In the HTTP domain the error code
// is the response status, so a 503 reads "The gateway answered HTTP 503."; the engine's own text
// is used only when neither of the other two domains applies.
QString loadErrorReason(const QWebEngineLoadingInfo &info)
{
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return QStringLiteral("The gateway's certificate is not trusted.");
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return QStringLiteral("The gateway answered HTTP %1.").arg(info.errorCode());
    default:
        return QStringLiteral("The screen did not load: %1").arg(oneLineText(info.errorString(), 120));
    }
}

} // namespace

QString gatewayDisplayText(const QUrl &gateway)
{
    return tessan::addressText(gateway);
}

// m_connection is built from m_gateway, so m_gateway must stay declared before it in the class:
// members are initialised in declaration order, whatever the order of this list.
KioskShell::KioskShell(const OculanView &view, bool hubAvailable, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_hubAvailable(hubAvailable)
    , m_gateway(tessan::normaliseGatewayUrl(view.url))
    , m_connection(m_gateway.toString())
{
    setWindowTitle(kioskWindowTitle(view.name));
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_bootScreen = new StartupScreen(m_stack);
    m_stack->addWidget(m_bootScreen);
    m_kioskWindow = new KioskWindow(view, hubAvailable, m_stack, true);
    m_stack->addWidget(m_kioskWindow);
    connect(m_kioskWindow, &KioskWindow::hubReturnRequested, this, &KioskShell::hubReturnRequested);
    connect(m_kioskWindow, &KioskWindow::exitRequested, this, &KioskShell::exitRequested);
    if (m_kioskWindow->hasPageBridge() && !view.id.isEmpty()) {
        m_bridgeSettingsWatcher = new OculanBridgeSettingsWatcher(view.id, view.bridge, this);
        connect(m_bridgeSettingsWatcher, &OculanBridgeSettingsWatcher::settingsChanged, m_kioskWindow->bridge(),
                &OculanBridge::applySettings);
    }
    QWebEnginePage *page = m_kioskWindow->page();
    m_hmiCheck = new HmiPageClient(this);
    // Brings the reason for a refused page. The check is started from two places, the HTTP refusal
    // below and onPageLoaded after another failed load, so an answer whose status is no refusal is
    // dropped here and the state stays as the load left it.
    connect(m_hmiCheck, &HmiPageClient::result, this, [this](int status, const QString &reason) {
        if (!isHmiRefusal(status))
            return;
        m_connection.setRefusalReason(reason);
        applyConnectionState();
    });
    // Followed here rather than by loadFinished, which the engine sends before this with no word
    // of why the load ended.
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        // m_loadError and m_pageRefused describe the current load only: cleared when one starts,
        // set when it fails, and read by onPageLoaded. They must therefore be set before
        // onPageLoaded is called.
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_loadError.clear();
            m_pageRefused = false;
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            m_screenLoaded = true;
            onPageLoaded(true);
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // Stopped before anything took the loaded screen's place: a link the pin refused, a
            // file the screen offers. The screen goes on as it was. A page shown only because its
            // load ran long has no screen to go on with.
            if (pageShown() && m_screenLoaded)
                return;
            // No error came with the stop, so m_loadError is normally still empty from the start
            // of the load and onPageLoaded falls back to its general text.
            onPageLoaded(false);
            return;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            m_screenLoaded = false;
            m_loadError = loadErrorReason(info);
            // Online but refusing the page: ask for it once more to read the gateway's reason.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && isHmiRefusal(info.errorCode())) {
                m_pageRefused = true;
                m_hmiCheck->check(info.url());
            }
            onPageLoaded(false);
            return;
        }
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &KioskShell::onRenderCrash);

    m_probe = new GatewayProbeClient(this);
    connect(m_probe, &GatewayProbeClient::untrustedCertificate, this, &KioskShell::onUntrustedCertificate);
    m_trustCheck = new tessan::GatewayTrustCheck(this);
    connect(m_trustCheck, &tessan::GatewayTrustCheck::finished, this,
            [this](tessan::GatewayTrustCheck::Outcome outcome, const QString &) {
                using Outcome = tessan::GatewayTrustCheck::Outcome;
                // An outcome other than these two leaves m_trustAsked set, which is what keeps
                // onUntrustedCertificate from asking again at the next probe. Trusted clears it,
                // so a certificate that later stops being trusted is asked about anew.
                if (outcome == Outcome::Trusted) {
                    m_trustAsked = false;
                    m_connection.reset();
                    applyConnectionState();
                } else if (outcome == Outcome::Unreachable) {
                    // Nothing was asked: the next untrusted answer asks.
                    m_trustAsked = false;
                    // Takes back the count made when the check was started, since the operator saw
                    // no question.
                    --m_trustPrompts;
                }
            });
    connect(m_probe, &GatewayProbeClient::result, this, &KioskShell::onProbeResult);
    m_clock.start();
    // The dock has to exist before the first applyConnectionState, which raises it without testing
    // the pointer.
    buildExitDock();
    m_tickTimer.setInterval(100);
    connect(&m_tickTimer, &QTimer::timeout, this, &KioskShell::onTick);
    m_tickTimer.start();
    setUpProjectDocument();
    applyConnectionState();
}

KioskShell::~KioskShell()
{
    // Its page may still be loading: the window then outlives the shell until it has.
    m_stack->removeWidget(m_kioskWindow);
    // The member is already null when closeKioskWindow runs, so the shell holds no pointer to a
    // window it has given up.
    closeKioskWindow(std::exchange(m_kioskWindow, nullptr));
}

void KioskShell::buildExitDock()
{
    // Read when the dock is built. The dock is told whether exit is allowed, and m_exitLocked
    // keeps the opposite for closeEvent, so both go by the same reading.
    const bool exitAllowed = bridgeSwitch(currentBridgeLock(), OculanBridgeAction::Exit);
    m_exitLocked = !exitAllowed;
    m_exitDock = new OculanExitDock(this, m_hubAvailable, exitAllowed, QString::fromLatin1(kVersionText), m_view.project,
                                    gatewayDisplayText(m_gateway));
    // Until the stored choice is read (setUpProjectDocument).
    m_exitDock->setExitArrowVisible(true);
    connect(m_exitDock, &OculanExitDock::hubReturnRequested, this, [this] {
        if (m_hubAvailable)
            emit hubReturnRequested();
    });
    connect(m_exitDock, &OculanExitDock::exitRequested, this, &KioskShell::exitRequested);
    // The dock had the keyboard while it was open. It goes back to whichever page is in front: the
    // web page, or the shell itself, whose keyPressEvent handles the Hub shortcut while the boot
    // screen shows.
    connect(m_exitDock, &OculanExitDock::closed, this, [this] {
        if (m_stack->currentWidget() == m_kioskWindow)
            m_kioskWindow->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    });
    // A probe client apart from m_probe, because its result may only change the dock's status.
    // Through m_probe it would reach onProbeResult and could move the connection state or reload
    // the page just because the dock was opened. Status 0 stands until the answer comes.
    m_dockProbe = new GatewayProbeClient(this);
    connect(m_dockProbe, &GatewayProbeClient::result, this,
            [this](GatewayHealth health) { dockStatus(dockStatusOf(health)); });
    connect(m_exitDock, &OculanExitDock::opened, this, [this] {
        if (m_dockProbe->isBusy() || !m_gateway.isValid())
            return;
        m_exitDock->setStatus(0);
        m_dockProbe->probeReady(m_gateway);
    });
}

void KioskShell::setUpProjectDocument()
{
    m_lookDeadline.setSingleShot(true);
    m_lookDeadline.setInterval(kStoredLookWaitMs);
    connect(&m_lookDeadline, &QTimer::timeout, this, [this] {
        qWarning().noquote() << QStringLiteral("[Oculan] The kept look of the project did not come within %1 s; showing the screen without it.")
                                    .arg(kStoredLookWaitMs / 1000);
        showNow();
    });
    // With no project or no usable gateway there is no look to wait for: the shell counts as read
    // and is shown at once when asked. m_brandClient is not created, and the retries and re-reads
    // test for that.
    if (m_view.project.isEmpty() || !m_gateway.isValid()) {
        m_storedLookRead = true;
        return;
    }
    // Read on the file worker, behind every write asked before it (a shell of the same project
    // just closed, say); the cached logo's number is taken now, so the gateway's is newer.
    const quint64 cachedLogo = ++m_logoAsked;
    using Reading = QFutureWatcher<StoredLook>;
    auto *reading = new Reading(this);
    connect(reading, &Reading::finished, this, [this, reading, cachedLogo] {
        reading->deleteLater();
        const StoredLook look = reading->result();
        if (m_lookFixed) {
            // Shown without it: the look stays as shown, but a hidden exit arrow is the project's rule.
            if (look.exitArrow && !m_arrowSettled && m_exitDock)
                m_exitDock->setExitArrowVisible(*look.exitArrow);
            m_storedLookRead = true;
            return;
        }
        onStoredLook(look);
        // Without a logo the stored look is complete now. With one, the shell goes on waiting, and
        // showLogoWhenDecoded calls storedLookDone when the decoding has ended.
        if (look.logo.isEmpty())
            storedLookDone();
        else
            showLogoWhenDecoded(look.logo, cachedLogo, false);
    });
    reading->setFuture(readStoredLookLater(m_gateway, m_view.project));
    m_brandClient = new ProjectBrandClient(this);
    connect(m_brandClient, &ProjectBrandClient::brandResolved, this, &KioskShell::onBrand);
    connect(m_brandClient, &ProjectBrandClient::logoLoaded, this, &KioskShell::onLogo);
    connect(m_brandClient, &ProjectBrandClient::oculanSettingsResolved, this, &KioskShell::onOculanSettings);
    // This fetch counts as the first of the five attempts onProbeResult allows.
    m_brandAttempts = 1;
    m_brandRetryClock.start();
    m_quietReread = false;
    m_lastRereadMs = now();
    m_brandClient->fetch(m_gateway, m_view.project, true);
}

// Applies what the disk had, unless the gateway has answered first: onBrand settles the theme and
// onOculanSettings the arrow, each on its own, so one may still be taken from here when the other
// is not.
void KioskShell::onStoredLook(const StoredLook &look)
{
    if (look.theme && !m_themeSettled)
        applyThemeIfChanged(*look.theme);
    if (look.exitArrow && !m_arrowSettled && m_exitDock)
        m_exitDock->setExitArrowVisible(*look.exitArrow);
}

// The look may be read before or after the shell is asked to show. Read first, it only leaves
// m_storedLookRead for showWhenLookRead to find; asked first, m_showWhenLookRead is set and the
// shell is shown from here.
void KioskShell::storedLookDone()
{
    if (m_storedLookRead)
        return;
    m_storedLookRead = true;
    if (m_showWhenLookRead)
        showNow();
}

void KioskShell::showWhenLookRead()
{
    if (m_storedLookRead || m_lookFixed) {
        showNow();
        return;
    }
    m_showWhenLookRead = true;
    // The two seconds run from the request to show, not from construction, so a shell built ahead
    // of time does not use up its wait unseen.
    m_lookDeadline.start();
}

void KioskShell::showNow()
{
    // Stopping the deadline and clearing the request keep the other of the two ways here from
    // showing the shell a second time. Fixing the look keeps a late stored theme or logo from
    // changing a screen already in view; the gateway's may still do so.
    m_lookDeadline.stop();
    m_showWhenLookRead = false;
    m_lookFixed = true;
    // A windowed view opens no larger than the screen has room for (a laptop at 150 % has 910 x 512).
    const QSize room = tessan::ui::roomOnScreen(this);
    // boundedTo takes the smaller of each dimension: room of 910 x 512 gives 910 x 512, room of
    // 1920 x 700 gives 1280 x 700. When no room is known the full 1280 x 800 is used.
    resize(room.isEmpty() ? QSize(1280, 800) : QSize(1280, 800).boundedTo(room));
    if (m_view.mode == OculanViewMode::Windowed)
        show();
    else
        showFullScreen();
    if (pageShown())
        m_kioskWindow->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

// Decoding may finish in another order than it was asked for, so each logo carries the number it
// was asked under and a lower one never replaces a higher. With the cached logo as 1 and the
// gateway's as 2, if 2 is decoded first m_logoShown becomes 2, and 1 is then stale because 1 <= 2.
void KioskShell::showLogoWhenDecoded(const QByteArray &bytes, quint64 asked, bool fromGateway)
{
    using Decoding = QFutureWatcher<DecodedLogo>;
    auto *decoding = new Decoding(this);
    connect(decoding, &Decoding::finished, this, [this, decoding, bytes, asked, fromGateway] {
        decoding->deleteLater();
        const DecodedLogo logo = decoding->result();
        // A stored logo only counts while the shell waits to be shown with it.
        const bool stale = asked <= m_logoShown || (!fromGateway && m_lookFixed);
        if (!logo.isNull() && !stale) {
            m_logoShown = asked;
            if (!m_bootScreen || m_bootScreen->showProjectLogo(logo)) {
                // Only bytes from the gateway that decoded and that the boot screen took are
                // written to the cache, so a broken logo does not overwrite a good one. Stored
                // bytes came from there and need no writing back.
                if (fromGateway)
                    storeCachedLogoLater(m_gateway, m_view.project, bytes);
            }
        }
        // Called even when the stored logo was stale or did not decode; otherwise the shell would
        // stay hidden until the deadline.
        if (!fromGateway)
            storedLookDone();
    });
    decoding->setFuture(decodeLogoLater(bytes, kBootLogoSize));
}

// Runs on every tick as well as after events, so it must be harmless to repeat: the log, the dock
// and the stack are touched only when something differs from the last call. The remembered values
// start out empty, which makes the first call act in full.
void KioskShell::applyConnectionState()
{
    if (!m_bootScreen)
        return;
    const State state = m_connection.state();
    if (!m_lastLoggedState || *m_lastLoggedState != state) {
        qInfo().noquote() << "[Oculan]" << m_connection.text();
        m_lastLoggedState = state;
        dockStatus(dockStatusOf(state));
    }
    // An empty reason is remembered though not logged, so a failure that clears and then returns
    // with the same text is logged again.
    if (m_connection.reason() != m_lastLoggedReason) {
        m_lastLoggedReason = m_connection.reason();
        if (!m_lastLoggedReason.isEmpty())
            qWarning().noquote() << "[Oculan]" << m_lastLoggedReason;
    }
    m_bootScreen->setStatusText(m_connection.statusText());
    m_bootScreen->setProgress(m_connection.progress());
    const bool showPage = state == State::Connected;
    // Only a change of page moves the focus. Doing it on each call would pull the keyboard back
    // ten times a second, also from an open exit dock.
    if (!m_pageShown || *m_pageShown != showPage) {
        m_pageShown = showPage;
        m_stack->setCurrentWidget(showPage ? static_cast<QWidget *>(m_kioskWindow) : m_bootScreen);
        m_exitDock->raise();
        if (showPage)
            m_kioskWindow->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

void KioskShell::onTick()
{
    // The argument is the timer's interval from the constructor; the two have to change together.
    const bool due = m_connection.tick(100);
    applyConnectionState();
    // Due once 60,000 ms have passed since the last fetch began. While a fetch is still pending
    // the re-read returns without moving m_lastRereadMs, so the following ticks try again.
    if (m_lastRereadMs >= 0 && now() - m_lastRereadMs > 59999)
        rereadProjectDocument(QStringLiteral("the one-minute re-read"));
    if (due && !m_probe->isBusy()) {
        // Emptied before each probe and filled by onUntrustedCertificate, so a certificate reason
        // from an earlier probe is not reported with this one.
        m_probeReason.clear();
        m_probe->probeReady(m_gateway);
    }
}

void KioskShell::onUntrustedCertificate()
{
    // Set ahead of the early return: the reason belongs to this probe's result even when the
    // operator is not asked again.
    m_probeReason = QStringLiteral("The gateway's certificate is not trusted.");
    if (m_trustAsked)
        return;
    // Asked once per launch; after a refusal the shell only waits with growing pauses.
    m_trustAsked = true;
    ++m_trustPrompts;
    // The certificate is read again, asked about and confirmed by a second handshake, each on
    // the event loop: the window stays live while the server takes its time.
    m_trustCheck->start(m_gateway, tessan::KestorTlsTrust::kConfirmTimeoutMs, false);
}

void KioskShell::onProbeResult(GatewayHealth health)
{
    const State previous = m_connection.state();
    const State next = m_connection.onProbeResult(health, m_probeReason);
    m_probeReason.clear();
    applyConnectionState();
    dockStatus(dockStatusOf(health));
    // Retries a project document that has not been read yet, but only when the gateway gave some
    // answer, at most five fetches counting the constructor's, and more than 30 s after the last
    // attempt began. Each retry also moves m_lastRereadMs, which puts off the one-minute re-read.
    if (m_brandClient && !m_brandRead && !m_brandClient->isPending() && health != GatewayHealth::Offline &&
        m_brandAttempts < 5 && m_brandRetryClock.elapsed() > 30000) {
        ++m_brandAttempts;
        m_brandRetryClock.restart();
        m_quietReread = false;
        m_lastRereadMs = now();
        m_brandClient->fetch(m_gateway, m_view.project, true);
    }
    // Loads the page only on the step into Loading; a further result in that state would otherwise
    // restart a load already under way. m_screenLoaded is cleared first, so if this load is
    // stopped it counts as failed and not as a screen that carries on.
    if (next == State::Loading && previous != State::Loading) {
        m_screenLoaded = false;
        m_kioskWindow->reloadView();
    }
}

void KioskShell::dockStatus(int status)
{
    if (!m_exitDock)
        return;
    m_exitDock->setStatus(status);
    // Remembers 2 or 3 until a 1 arrives, and other values in between leave the mark alone: 3, 0,
    // 1 still counts as a return. The mark is used up even if the last fetch began less than 5 s
    // ago and no re-read follows; the one-minute re-read then picks up changes.
    if (status == 2 || status == 3)
        m_unreachableSeen = true;
    if (status == 1 && m_unreachableSeen) {
        m_unreachableSeen = false;
        if (m_lastRereadMs >= 0 && now() - m_lastRereadMs > 4999)
            rereadProjectDocument(QStringLiteral("the gateway is reachable again"));
    }
}

void KioskShell::rereadProjectDocument(const QString &reason)
{
    if (!m_brandClient || m_brandClient->isPending())
        return;
    // Must be set before the fetch, as onBrand reads it when the answer comes, and it would
    // describe the wrong fetch if two could overlap; hence the return above while one is pending.
    // Once a brand has been read, later ones leave theme and logo as they are, while
    // onOculanSettings still applies the exit arrow.
    m_quietReread = m_brandRead;
    m_lastRereadMs = now();
    qDebug().noquote() << QStringLiteral("[Oculan] Re-reading the project document (%1).").arg(reason);
    m_brandClient->fetch(m_gateway, m_view.project, !m_brandRead);
}

void KioskShell::onBrand(const ProjectBrand &brand)
{
    m_brandRead = true;
    if (m_quietReread)
        return;
    // Set even when the brand names no theme: a stored theme still on its way from the disk is
    // older than this answer and must not be laid over it.
    m_themeSettled = true;
    if (brand.chromeTheme)
        applyThemeIfChanged(*brand.chromeTheme);
    const QFuture<std::optional<tessan::OstrelTheme>> stored = storeProjectThemeLater(m_gateway, m_view.project, brand);
    if (!brand.chromeTheme) {
        // The device theme, read on the file worker behind the writes before it.
        using Reading = QFutureWatcher<std::optional<tessan::OstrelTheme>>;
        auto *reading = new Reading(this);
        connect(reading, &Reading::finished, this, [reading] {
            reading->deleteLater();
            if (const std::optional<tessan::OstrelTheme> theme = reading->result())
                applyThemeIfChanged(*theme);
        });
        reading->setFuture(stored);
    }
    // With logos 1 and 2 still decoding, m_logoShown becomes 3 and both are found stale when they
    // finish.
    if (brand.logo.isEmpty()) {
        // Older logos still being decoded are not the project's any more.
        m_logoShown = ++m_logoAsked;
        storeCachedLogoLater(m_gateway, m_view.project, QByteArray());
        m_bootScreen->clearProjectLogo();
    }
}

void KioskShell::onLogo(const QByteArray &bytes)
{
    // Turned away before a number is taken, so an unusable logo does not make a cached one that is
    // still decoding stale.
    if (bytes.isEmpty() || bytes.size() > kMaxLogoBytes)
        return;
    showLogoWhenDecoded(bytes, ++m_logoAsked, true);
}

void KioskShell::onOculanSettings(const OculanProjectSettings &settings)
{
    if (!m_exitDock)
        return;
    m_arrowSettled = true;
    // Settings that came with a problem are applied to the dock but not stored, so the choice kept
    // on disk survives for the next start.
    if (settings.problem.isEmpty())
        storeExitArrowPreferenceLater(m_gateway, m_view.project, settings.showExitArrow);
    m_exitDock->setExitArrowVisible(settings.showExitArrow);
}

void KioskShell::onPageLoaded(bool ok)
{
    // The loading handler has already started the check that asks for the reason, so this returns
    // before the one below and the page is not asked twice.
    if (!ok && m_pageRefused) {
        m_connection.onPageRefused(m_connection.refusal());
        applyConnectionState();
        return;
    }
    QString reason;
    if (!ok)
        reason = m_loadError.isEmpty() ? QStringLiteral("The screen did not load.") : m_loadError;
    m_connection.onPageLoaded(ok, reason);
    // Whatever the browser reported, ask the page once more: a gateway that refuses it says why.
    if (!ok)
        m_hmiCheck->check(m_kioskWindow->pageUrl());
    applyConnectionState();
}

// Does not reload the page itself: that happens in onProbeResult when the connection next enters
// Loading.
void KioskShell::onRenderCrash()
{
    m_screenLoaded = false;
    m_connection.reset();
    applyConnectionState();
}

void KioskShell::keyPressEvent(QKeyEvent *event)
{
    const auto mods = event->modifiers();
    // Reached while the shell has the focus or a child passes the key on. Ctrl and Shift must both
    // be held; further modifiers do not matter.
    if (m_hubAvailable && event->key() == Qt::Key_H && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
        emit hubReturnRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KioskShell::closeEvent(QCloseEvent *event)
{
    // A close from the window manager (Alt+F4) would end the program here, which a machine that
    // locks exiting forbids; the program's own closes (back to the Hub, a permitted exit) still pass.
    const bool endsProgram = !m_hubAvailable || m_view.mode != OculanViewMode::Windowed;
    // spontaneous() is true for a close from the window system and false for one the program asked
    // for. On a locked machine a windowed view opened from the Hub may still be closed this way,
    // since the Hub remains; a full-screen view, or one without a Hub, may not.
    if (event->spontaneous() && m_exitLocked && endsProgram) {
        event->ignore();
        if (!m_closeRefusalLogged) {
            m_closeRefusalLogged = true;
            qInfo().noquote() << "[Oculan] Window close ignored: OSTREL_OCULAN_BRIDGE_OFF locks exit on this machine.";
        }
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        // Closed before it was shown: it stays closed.
        m_lookDeadline.stop();
        m_showWhenLookRead = false;
        m_lookFixed = true;
        emit closed();
    }
}

// Callers use this in place of show(), which would skip the wait for the stored look, the sizing
// and the choice between window and full screen.
void showKioskShell(KioskShell *shell)
{
    shell->showWhenLookRead();
}

} // namespace ostrel::oculan
