#include "KioskWindow.h"

#include "BridgeChecks.h"
#include "DownloadHolding.h"
#include "KioskDownload.h"
#include "RelayScript.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace ostrel::oculan {

namespace Trust = tessan::KestorTlsTrust;

namespace {

constexpr quint32 kBridgeWorld = QWebEngineScript::ApplicationWorld;
// How long a closed window's page may go on loading before it goes anyway.
constexpr int kClosedPageDeadlineMs = 10000;

// Pages of closed windows kept until their load has finished.
QList<QPointer<KioskPage>> &closedPages()
{
    static QList<QPointer<KioskPage>> pages;
    return pages;
}

// Closed windows kept, hidden, until their page's load has finished.
QList<QPointer<KioskWindow>> &closedWindows()
{
    static QList<QPointer<KioskWindow>> windows;
    return windows;
}

// Two profiles on one storage folder may corrupt it: a closed window's page still loading goes,
// with its profile, before a new window of the same view makes its own. The program goes on, so
// the engine has the time to finish what the page leaves.
void dropClosedPagesOf(const QString &storageName)
{
    auto &windows = closedWindows();
    for (const QPointer<KioskWindow> &window : std::as_const(windows)) {
        if (!window || window->profile()->storageName() != storageName)
            continue;
        const QPointer<QWebEngineProfile> profile = window->profile();
        delete window.data();
        delete profile.data();
    }
    windows.removeAll(nullptr);
    auto &pages = closedPages();
    for (const QPointer<KioskPage> &page : std::as_const(pages)) {
        if (!page || page->profile()->storageName() != storageName)
            continue;
        QWebEngineProfile *profile = page->profile();
        delete page.data();
        delete profile;
    }
    pages.removeAll(nullptr);
}

// Cuts every connection of the object's signals but QObject's own: Qt forgets what it keeps
// of a widget (its accessible interface among it) on destroyed(), and a new widget made at
// the same address would be handed what was kept of the old one.
void cutSignalsOf(QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            QObject::disconnect(object, method, nullptr, QMetaMethod());
    }
}

bool closedStillLoading()
{
    closedWindows().removeAll(nullptr);
    closedPages().removeAll(nullptr);
    return !closedWindows().isEmpty() || !closedPages().isEmpty();
}

// Replaces the file only once every byte is in; why it could not, otherwise.
std::optional<QString> writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return std::nullopt;
    return file.errorString();
}

QString documentsPath(const QString &name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name);
}

PermissionKind permissionKindOf(QWebEnginePermission::PermissionType type)
{
    switch (type) {
    case QWebEnginePermission::PermissionType::MediaVideoCapture:
        return PermissionKind::Camera;
    case QWebEnginePermission::PermissionType::MediaAudioCapture:
        return PermissionKind::Microphone;
    case QWebEnginePermission::PermissionType::MediaAudioVideoCapture:
        return PermissionKind::CameraAndMicrophone;
    default:
        return PermissionKind::Other;
    }
}

QString permissionTypeName(QWebEnginePermission::PermissionType type)
{
    const QMetaEnum meta = QMetaEnum::fromType<QWebEnginePermission::PermissionType>();
    const char *key = meta.valueToKey(int(type));
    return key ? QString::fromLatin1(key) : QStringLiteral("permission %1").arg(int(type));
}

QString kindText(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Camera:
        return QStringLiteral("camera");
    case PermissionKind::Microphone:
        return QStringLiteral("microphone");
    default:
        return QStringLiteral("camera and microphone");
    }
}

// A screen opening the camera anew asks again for what it holds: one grant is kept per kind and
// origin, the newest, or a document running for months would pile one up each time.
void keepOneGrant(QList<std::pair<PermissionKind, QWebEnginePermission>> &grants, PermissionKind kind,
                  const QWebEnginePermission &permission)
{
    const auto held = std::find_if(grants.begin(), grants.end(), [&](const auto &grant) {
        return grant.first == kind && grant.second == permission;
    });
    if (held != grants.end())
        held->second = permission;
    else
        grants.append({kind, permission});
}

} // namespace

bool isNavigationAllowed(const QUrl &url, const QUrl &gatewayUrl)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || scheme == QLatin1String("about"))
        return true;
    if (scheme == QLatin1String("data")) {
        qWarning().noquote() << "[Oculan] Blocked data: navigation:" << oneLineText(url.toString(QUrl::RemoveUserInfo), 120);
        return false;
    }
    if (tessan::sameOrigin(url, gatewayUrl))
        return true;
    // A link or a sign-in elsewhere may carry a token in its query.
    qWarning().noquote() << "[Oculan] Blocked navigation outside the gateway origin:" << urlForLog(url, 240);
    return false;
}

bool acceptsCertificate(const QUrl &gatewayUrl, const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty())
        return false;
    const QSslCertificate &first = chain.first();
    if (!Trust::isPinned(gatewayUrl, first))
        return false;
    return Trust::shouldIgnoreSslErrors(gatewayUrl, {QSslError(QSslError::SelfSignedCertificate, first)});
}

bool acceptsCertificateError(const QUrl &gatewayUrl, const QList<QSslCertificate> &chain, const QString &description,
                             const QUrl &failingUrl)
{
    if (acceptsCertificate(gatewayUrl, chain))
        return true;
    // Any host a sub-resource names lands here: its URL is cut short and loses its query.
    qWarning().noquote() << "[Oculan] Rejecting TLS certificate error:" << oneLineText(description, 160)
                         << urlForLog(failingUrl, 240);
    return false;
}

QString fileDialogFilter(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot >= 0 ? fileName.mid(dot + 1) : QString();
    if (suffix.isEmpty())
        return QStringLiteral("All files (*)");
    return QStringLiteral("%1 files (*.%2);;All files (*)").arg(suffix.toUpper(), suffix);
}

QString kioskWindowTitle(const QString &viewName)
{
    if (!viewName.isEmpty() && viewName != QLatin1String("Ostrel Oculan"))
        return QStringLiteral("Ostrel Oculan — %1").arg(shownName(viewName));
    return QStringLiteral("Ostrel Oculan");
}

QString profileStorageName(const OculanView &view)
{
    if (view.id.isEmpty())
        return QStringLiteral("oculan-environment");
    const QByteArray digest = QCryptographicHash::hash(view.id.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("oculan-view-") + QString::fromLatin1(digest.left(20));
}

void releaseClosedPages(int timeoutMs)
{
    if (!closedStillLoading())
        return;
    // Events are handled here without a loop of their own: once the application was told to
    // quit (the session ending), a new loop would return at once and leave the pages alive.
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // ends the wait below at the deadline
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    while (closedStillLoading() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The profiles the pages let go of.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

KioskPage::KioskPage(QWebEngineProfile *profile, const QUrl &gatewayUrl, QObject *parent)
    : QWebEnginePage(profile, parent)
    , gatewayUrl(gatewayUrl)
    , m_clock([] {
        static const QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    })
    , m_console(kConsoleLinesPerMinute, [](int count) {
        qWarning().noquote() << QStringLiteral("[Oculan] The page wrote %1 more lines to its console than the log takes "
                                               "(%2 a minute); they were left out.")
                                    .arg(count)
                                    .arg(kConsoleLinesPerMinute);
    })
{
}

KioskPage::~KioskPage() = default;

bool KioskPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    return isNavigationAllowed(url, gatewayUrl);
}

void KioskPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int, const QString &)
{
    // The engine's own handler writes the page's text to the log as it is; a page can put
    // line breaks or megabytes in it. Same category and levels, one short line.
    static const QLoggingCategory category("js", QtWarningMsg);
    const bool logged = level == JavaScriptConsoleMessageLevel::InfoMessageLevel      ? category.isInfoEnabled()
                        : level == JavaScriptConsoleMessageLevel::WarningMessageLevel ? category.isWarningEnabled()
                                                                                      : category.isCriticalEnabled();
    if (!logged)
        return;
    // A page writing in a loop would fill the station's disk with the same lines.
    if (!m_console.take(m_clock()))
        return;
    const QString text = oneLineText(message, 400);
    switch (level) {
    case JavaScriptConsoleMessageLevel::InfoMessageLevel:
        qCInfo(category).noquote() << text;
        break;
    case JavaScriptConsoleMessageLevel::WarningMessageLevel:
        qCWarning(category).noquote() << text;
        break;
    case JavaScriptConsoleMessageLevel::ErrorMessageLevel:
        qCCritical(category).noquote() << text;
        break;
    }
}

QStringList KioskPage::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &)
{
    // The engine's picker would let anyone at the station browse, rename and delete the
    // machine's files; a screen's file field stays empty.
    qWarning().noquote() << "[Oculan] Refused a file picker the page asked for.";
    return {};
}

KioskWindow::KioskWindow(const OculanView &view, bool hubAvailable, QWidget *parent, bool deferLoad)
    : QWebEngineView(parent)
    , m_view(view)
    , m_gatewayUrl(tessan::normaliseGatewayUrl(view.url))
    , m_hubAvailable(hubAvailable)
{
    setWindowTitle(kioskWindowTitle(view.name));
    // The profile must outlive its page, so it is released only once the page is gone.
    const QString storageName = profileStorageName(view);
    dropClosedPagesOf(storageName);
    m_profile = new QWebEngineProfile(storageName);
    // Every camera or microphone request goes through the view's switches; nothing is remembered.
    m_profile->setPersistentPermissionsPolicy(QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
    m_page = new KioskPage(m_profile, m_gatewayUrl, this);
    connect(m_page, &QObject::destroyed, m_profile, &QObject::deleteLater);
    connect(m_page, &QWebEnginePage::certificateError, this,
            [this](const QWebEngineCertificateError &error) { onCertificateError(error); });
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] { m_loading = false; });
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    installBridge();
    if (!deferLoad)
        loadView();
}

void closeKioskWindow(KioskWindow *window)
{
    if (!window)
        return;
    if (!window->m_loading) {
        delete window;
        return;
    }
    // The page's web channel is left as it is: taken from a page still loading, it crashed the
    // engine at times once the program ended. The window goes on hidden, out of its owner, until
    // the load has finished, and takes its page and then its profile along; meanwhile nothing the
    // page does reaches it or its bridge.
    window->m_closedWhileLoading = true;
    if (window->m_bridge)
        window->m_bridge->withdrawHost();
    // A dialog the page asked for goes with the window, unanswered.
    if (window->m_hostDialog)
        window->m_hostDialog->reject();
    cutSignalsOf(window);
    QObject::disconnect(window->m_page, nullptr, window, nullptr);
    QObject::disconnect(window->m_profile, nullptr, window, nullptr);
    window->hide();
    window->setParent(nullptr);
    QObject::connect(window->m_page, &QWebEnginePage::loadFinished, window, &QObject::deleteLater);
    QTimer::singleShot(kClosedPageDeadlineMs, window, &QObject::deleteLater);
    closedWindows().append(window);
}

KioskWindow::~KioskWindow()
{
    // Its answer would reach a window that is half gone.
    if (QDialog *dialog = m_hostDialog) {
        dialog->disconnect(this);
        delete dialog;
    }
    // A download still asked about goes unanswered with the window.
    if (m_askedDownload)
        m_askedDownload->drop();
    if (!m_loading || m_closedWhileLoading)
        return;
    // A page deleted while it loads leaves the engine starting its renderer and request; the
    // engine shut down over that work crashes at the program's end. The page goes on alone, out
    // of this window, until its load has finished.
    KioskPage *page = m_page;
    page->setWebChannel(nullptr, kBridgeWorld);
    page->setParent(nullptr);
    connect(page, &QWebEnginePage::loadFinished, page, &QObject::deleteLater);
    QTimer::singleShot(kClosedPageDeadlineMs, page, &QObject::deleteLater);
    closedPages().append(page);
}

void KioskWindow::installBridge()
{
    QString library;
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (file.open(QIODevice::ReadOnly))
        library = QString::fromUtf8(file.readAll());
    const QString script = relayScript(library, m_gatewayUrl);
    m_bridge = new OculanBridge(m_gatewayUrl, m_view.bridge, this, this, currentBridgeLock());
    installEngineRequestHandlers();
    if (script.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[OculanBridge] Bridge not installed: %1. Screens on this view fall back to "
                                               "browser behavior.")
                                    .arg(library.isEmpty() ? QStringLiteral("qwebchannel.js is not available")
                                                           : QStringLiteral("the gateway address has no origin"));
        return;
    }
    m_channel = new QWebChannel(this);
    m_page->setWebChannel(m_channel, kBridgeWorld);
    QWebEngineScript relay;
    relay.setName(QStringLiteral("ostrel-oculan-bridge"));
    relay.setWorldId(kBridgeWorld);
    relay.setInjectionPoint(QWebEngineScript::DocumentCreation);
    relay.setRunsOnSubFrames(false);
    relay.setSourceCode(script);
    m_page->scripts().insert(relay);
    m_relayScript = script;
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok && m_page && !m_relayScript.isEmpty() && isGatewayOrigin(m_page->url(), m_gatewayUrl))
            m_page->runJavaScript(m_relayScript, kBridgeWorld);
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, &KioskWindow::onUrlChanged);
    connect(this, &QWebEngineView::printRequested, m_bridge, &OculanBridge::printFromWindow);
    connect(this, &QWebEngineView::printFinished, this, &KioskWindow::onPrintFinished);
    qInfo().noquote() << QStringLiteral("[OculanBridge] Ready for %1 (protocol %2)").arg(originOf(m_gatewayUrl)).arg(1);
}

void KioskWindow::onUrlChanged(const QUrl &url)
{
    if (!m_channel || !m_bridge)
        return;
    const bool onOrigin = isGatewayOrigin(url, m_gatewayUrl);
    if (onOrigin == m_bridgeRegistered)
        return;
    if (onOrigin) {
        m_channel->registerObject(QStringLiteral("ostrelOculan"), m_bridge);
        m_bridgeRegistered = true;
    } else {
        m_channel->deregisterObject(m_bridge);
        m_bridgeRegistered = false;
        qWarning().noquote() << QStringLiteral("[OculanBridge] Withdrawn: the page left the gateway origin (%1).")
                                    .arg(urlForLog(url));
    }
}

void KioskWindow::onCertificateError(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError e = error;
    if (acceptsCertificateError(m_gatewayUrl, e.certificateChain(), e.description(), e.url()))
        e.acceptCertificate();
    else
        e.rejectCertificate();
}

void KioskWindow::loadView()
{
    if (m_loaded)
        return;
    m_loaded = true;
    const QUrl url = runtimeUrl(m_view);
    if (!url.isValid()) {
        qWarning().noquote() << "[Oculan] View has no usable URL:" << oneLineText(addressWithoutUserInfo(m_view.url), 120);
        return;
    }
    // The project name comes from the saved view and may be of any length.
    qInfo().noquote() << "[Oculan] Loading" << oneLineText(url.toString(), 240);
    m_loading = true;
    setUrl(url);
}

void KioskWindow::reloadView()
{
    m_loaded = false;
    loadView();
}

void KioskWindow::keyPressEvent(QKeyEvent *event)
{
    const auto mods = event->modifiers();
    if (m_hubAvailable && event->key() == Qt::Key_H && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
        emit hubReturnRequested();
        event->accept();
        return;
    }
    QWebEngineView::keyPressEvent(event);
}

QUrl KioskWindow::pageUrl() const
{
    return m_page ? m_page->url() : QUrl();
}

QFileDialog *KioskWindow::saveDialog(const QString &title, const QString &path, const QString &filter)
{
    auto *dialog = new QFileDialog(this, title, path, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Opened whenever a screen asks: it saves, and renames or deletes nothing of the machine's.
    // Qt's own dialog, as a platform's chooser (GTK's offers Rename and Delete) is not held to that.
    dialog->setOption(QFileDialog::ReadOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    m_hostDialog = dialog;
    return dialog;
}

void KioskWindow::printScreen(const QString &requestId)
{
    // A request the bridge took just before the window was closed is dropped with it.
    if (m_closedWhileLoading)
        return;
    // Opened without a loop of its own: the page, its bridge or the window may go while it is up.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    auto *dialog = new QPrintDialog(printer.get(), this);
    dialog->setWindowTitle(tr("Print the screen"));
    // Its file printer saves the screen as a PDF wherever the operator picks: not where that is off.
    dialog->setOption(QAbstractPrintDialog::PrintToFile,
                      m_bridge && bridgeSwitch(m_bridge->effective(), OculanBridgeAction::PrintToPdf));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QObject::destroyed, dialog, [printer] {});
    connect(dialog, &QDialog::finished, this, [this, requestId, printer](int result) {
        if (m_closedWhileLoading)
            return;
        if (result != QDialog::Accepted) {
            if (m_bridge)
                m_bridge->finishRequest(requestId, false, true, QString());
            return;
        }
        m_pendingPrinter = printer;
        m_pendingPrintRequest = requestId;
        print(m_pendingPrinter.get());
    });
    m_hostDialog = dialog;
    dialog->open();
}

void KioskWindow::onPrintFinished(bool ok)
{
    const QString requestId = std::exchange(m_pendingPrintRequest, QString());
    m_pendingPrinter.reset();
    if (!requestId.isEmpty() && m_bridge)
        m_bridge->finishRequest(requestId, ok, false,
                                ok ? tr("Sent to the printer.") : tr("The screen could not be printed."));
}

void KioskWindow::printScreenToPdf(const QString &requestId, const QString &suggestedFileName)
{
    if (m_closedWhileLoading)
        return;
    QFileDialog *dialog = saveDialog(tr("Save the screen as a PDF"), documentsPath(suggestedFileName), tr("PDF files (*.pdf)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A native dialog asks about the name as typed, before ".pdf" is added: the window asks itself,
    // about the file that is written, and the dialog does not ask as well.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    connect(dialog, &QDialog::finished, this, [this, dialog, requestId](int result) {
        if (m_closedWhileLoading)
            return;
        QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        if (path.isEmpty()) {
            if (m_bridge)
                m_bridge->finishRequest(requestId, false, true, QString());
            return;
        }
        if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            path += QStringLiteral(".pdf");
        if (!QFileInfo::exists(path))
            return makeScreenPdf(requestId, path);
        auto *box = ui::openMessage(this, QMessageBox::Question, tr("Save the screen as a PDF"),
                                    tr("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path)),
                                    QStringLiteral("oculanReplacePdfQuestion"), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No, [this, requestId, path](QMessageBox::StandardButton answer) {
                                        if (m_closedWhileLoading)
                                            return;
                                        if (answer == QMessageBox::Yes)
                                            makeScreenPdf(requestId, path);
                                        else if (m_bridge)
                                            m_bridge->finishRequest(requestId, false, true, QString());
                                    });
        m_hostDialog = box;
    });
    dialog->open();
}

void KioskWindow::makeScreenPdf(const QString &requestId, const QString &path)
{
    const QPageSize size(QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                            : QPageSize::A4);
    QPageLayout layout(size, QPageLayout::Landscape, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    layout.setMode(QPageLayout::FullPageMode);
    // Made in memory and written as a save file: the engine writing the file itself would
    // cut an older one the operator chose to replace before it knew the new one fits.
    const QPointer<KioskWindow> self(this);
    m_page->printToPdf(
        [self, requestId, path](const QByteArray &pdf) {
            if (self && !self->m_closedWhileLoading) {
                self->writeChosenFile(requestId, path, pdf, false);
            } else if (!pdf.isEmpty()) {
                // The window was closed meanwhile: the file is still written whole, and nobody is told.
                QThreadPool::globalInstance()->start([path, pdf] { writeWhole(path, pdf); });
            }
        },
        layout);
}

void KioskWindow::setFullScreenMode(int mode)
{
    if (m_closedWhileLoading)
        return;
    QWidget *target = window();
    const bool current = target->isFullScreen();
    const bool wanted = mode == 0 ? !current : mode == 1;
    if (wanted == current) {
        // Asked for by the page, as often as it likes.
        if (!m_bridge || m_bridge->mayLogRequest())
            qInfo().noquote() << QStringLiteral("[OculanBridge] Already %1; nothing to change.")
                                     .arg(current ? QStringLiteral("full screen") : QStringLiteral("windowed"));
        return;
    }
    if (wanted)
        target->showFullScreen();
    else
        target->showNormal();
}

void KioskWindow::requestExit()
{
    emit exitRequested();
}

bool KioskWindow::openExternalUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void KioskWindow::saveFileAs(const QString &requestId, const QString &suggestedFileName, const QByteArray &content)
{
    if (m_closedWhileLoading)
        return;
    QFileDialog *dialog = saveDialog(tr("Save file"), documentsPath(suggestedFileName), fileDialogFilter(suggestedFileName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, requestId, content](int result) {
        if (m_closedWhileLoading)
            return;
        const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        if (path.isEmpty()) {
            if (m_bridge)
                m_bridge->finishRequest(requestId, false, true, QString());
            return;
        }
        writeChosenFile(requestId, path, content, true);
    });
    dialog->open();
}

void KioskWindow::writeChosenFile(const QString &requestId, const QString &path, const QByteArray &content, bool sayWhy)
{
    // The chosen place may be slow to take the file: written on a worker, whole even if the
    // window closes first; the page hears the outcome only while the window is there.
    using Written = QFutureWatcher<std::optional<QString>>;
    auto *watcher = new Written(this);
    connect(watcher, &Written::finished, this, [this, watcher, requestId, path, sayWhy] {
        watcher->deleteLater();
        if (!m_bridge)
            return;
        const std::optional<QString> error = watcher->result();
        const QString shown = QDir::toNativeSeparators(path);
        if (!error)
            m_bridge->finishRequest(requestId, true, false, tr("Saved %1.").arg(shown));
        else if (sayWhy)
            m_bridge->finishRequest(requestId, false, false, tr("Could not write %1: %2").arg(shown, *error));
        else
            m_bridge->finishRequest(requestId, false, false, tr("Could not write %1.").arg(shown));
    });
    // A PDF the engine could not make comes empty: nothing is written over the chosen file.
    if (content.isEmpty() && !sayWhy)
        watcher->setFuture(QtFuture::makeReadyValueFuture(std::optional<QString>(QStringLiteral("no PDF was made"))));
    else
        watcher->setFuture(QtConcurrent::run(writeWhole, path, content));
}

void KioskWindow::installEngineRequestHandlers()
{
    // A new document starts with no grants. A load that stops before anything took the shown
    // document's place (a link the pin refused, a file the screen offers) leaves it what it holds.
    // One stopped after its document had taken that place puts the old document's grants back
    // beside the new one's: they let nothing in (every request is asked about anew), but the count
    // includes them and a switch turned off resets them and reloads the screen.
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            // Loads started one over another hold each grant once.
            for (const auto &[kind, permission] : std::exchange(m_mediaGrants, {}))
                keepOneGrant(m_earlierGrants, kind, permission);
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus: {
            // What the document asked for again while the load was under way is what it held.
            QList<std::pair<PermissionKind, QWebEnginePermission>> grants = std::exchange(m_earlierGrants, {});
            for (const auto &[kind, permission] : std::as_const(m_mediaGrants))
                keepOneGrant(grants, kind, permission);
            m_mediaGrants = std::move(grants);
            return;
        }
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadFailedStatus:
            m_earlierGrants.clear();
            return;
        }
    });
    m_bridge->setMediaRevokedHandler([this](const OculanBridgeSettings &switches) { revokeMediaGrants(switches); });
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &KioskWindow::onDownloadRequested);
    // What a run that ended without its own clearing (a crash, a power cut) held goes, on a worker:
    // the holding folder may be large or on a slow network home.
    clearDownloadLeftoversLater();
    connect(m_page, &QWebEnginePage::permissionRequested, this, &KioskWindow::onPermissionRequested);
}

KioskDownload *KioskWindow::askedDownload() const
{
    return m_askedDownload;
}

void KioskWindow::onDownloadRequested(QWebEngineDownloadRequest *download)
{
    if (!download || !m_bridge)
        return;
    if (download->page() && download->page() != m_page)
        return;
    const QString name = download->downloadFileName().isEmpty() ? download->suggestedFileName()
                                                                : download->downloadFileName();
    if (!download->page()) {
        if (claimOnce(download)) {
            download->cancel();
            m_bridge->downloadFinished(name, false, false,
                                       tr("Oculan could not tell which page started the download, so it was not saved."));
        }
        return;
    }
    if (!m_bridge->acceptDownload(download->url(), name)) {
        download->cancel();
        return;
    }
    const QString safe = safeFileName(name);
    QString folder = download->downloadDirectory();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The engine drops a download that is not taken before this handler returns, and the operator
    // answers later: it is taken now into a holding folder, and the question opens without a loop
    // of its own, so the window, its page and its bridge may go while it is up.
    QString why;
    const QPointer<KioskDownload> taken = KioskDownload::take(download, safe, m_bridge, &why);
    if (!taken) {
        m_bridge->downloadPromptClosed();
        m_bridge->downloadFinished(safe, false, false, tr("Could not save %1: %2.").arg(safe, why));
        return;
    }
    m_askedDownload = taken;
    QFileDialog *dialog = saveDialog(tr("Save the download"), QDir(folder).filePath(safe), fileDialogFilter(safe));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(taken, &KioskDownload::abandoned, dialog, &QDialog::reject);
    connect(dialog, &QDialog::finished, this, [this, dialog, taken](int result) {
        if (m_askedDownload == taken)
            m_askedDownload.clear();
        if (m_bridge)
            m_bridge->downloadPromptClosed();
        if (!taken)
            return;
        if (m_closedWhileLoading) {
            taken->drop();
            return;
        }
        taken->answer(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    dialog->open();
}

void KioskWindow::onPermissionRequested(QWebEnginePermission permission)
{
    const PermissionKind kind = permissionKindOf(permission.permissionType());
    const bool granted =
        m_bridge && m_bridge->decidePermission(kind, permissionTypeName(permission.permissionType()), permission.origin());
    if (!granted) {
        permission.deny();
        return;
    }
    permission.grant();
    keepOneGrant(m_mediaGrants, kind, permission);
}

void KioskWindow::revokeMediaGrants(const OculanBridgeSettings &switches)
{
    bool withdrawn = false;
    for (auto *grants : {&m_earlierGrants, &m_mediaGrants}) {
        for (qsizetype i = 0; i < grants->size();) {
            auto &[kind, permission] = (*grants)[i];
            if (!mediaKindTurnedOff(kind, switches)) {
                ++i;
                continue;
            }
            permission.reset();
            qInfo().noquote() << QStringLiteral("[OculanBridge] Revoked the %1 grant for %2: the setting was turned off.")
                                     .arg(kindText(kind), oneLineText(permission.origin().toString(), 120));
            grants->removeAt(i);
            withdrawn = true;
        }
    }
    if (withdrawn && m_page) {
        qInfo().noquote() << "[OculanBridge] Reloading the screen so no camera or microphone stream outlives the setting.";
        m_page->triggerAction(QWebEnginePage::Reload);
    }
}

} // namespace ostrel::oculan
