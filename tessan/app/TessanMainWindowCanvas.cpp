// The canvas host: the web page and where it comes from, the theme it is
// given, the view tabs above it, and what the page tells the window.
#include "app/TessanMainWindowMembers.h"
#include "ostrel/shell/KitSettings.h"

#include "browser/ProjectBrowserPanel.h"
#include "inspector/PropertyEditor.h"

#include "app/CanvasInputWatch.h"
#include "app/DiagnosticLog.h"
#include "model/ComponentJsonReader.h"
#include "model/OffThread.h"
#include "app/SplashScreen.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/ThumbnailNames.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ui/canvas/CanvasNavigation.h"
#include "ui/canvas/CanvasPage.h"
#include "ui/views/PageConfigWidget.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/ZoomCluster.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSaveFile>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <memory>
#include <utility>

namespace ostrel::tessan {

namespace {

const QString kEmbeddedPage = QStringLiteral(":/tessan/web/index.html");
const QString kEmbeddedBase = QStringLiteral("qrc:///tessan/web/");
constexpr int kThumbnailMaxWidth = 800;

struct ThumbnailWrites;

QString themeScript(OstrelTheme theme)
{
    return QStringLiteral("(function(){var a=function(){document.documentElement.setAttribute('data-theme','%1');};"
                          "if(document.documentElement){a();}else{new MutationObserver(function(m,o){if(document."
                          "documentElement){a();o.disconnect();}}).observe(document,{childList:true});}})();")
        .arg(theme == OstrelTheme::Night ? QStringLiteral("dark") : QStringLiteral("light"));
}

} // namespace

void TessanMainWindow::buildCanvasHost()
{
    d->webView = new QWebEngineView;
    d->webView->setObjectName(QStringLiteral("canvasView"));
    d->canvasPage = createCanvasPage(d->webView);
    d->webView->setPage(d->canvasPage);
    d->canvasPage->setBackgroundColor(tokenColor(ColorToken::surface));
    applyCanvasTheme(currentTheme());
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, d->webView,
            [this](OstrelTheme theme) { applyCanvasTheme(theme); });
    // The page shows no context menu of the browser's own.
    d->webView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(d->canvasPage, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                DiagnosticLog::instance()->append(
                    2, QStringLiteral("<webengine>"), 0,
                    QStringLiteral("Render process terminated (status=%1, exitCode=%2)").arg(int(status)).arg(exitCode));
                dropPendingViewSwitches();
                forgetCanvasSelection();
                // Nor a flush: what it had not sent is gone with it.
                d->canvasPageReady = false;
                onCanvasFlushed(d->canvasFlushToken, true);
            });
    // A page gone or loading anew will not answer the picture a view switch waits on, nor a flush.
    connect(d->canvasPage, &QWebEnginePage::loadStarted, this, [this] {
        dropPendingViewSwitches();
        forgetCanvasSelection();
        d->canvasPageReady = false;
        onCanvasFlushed(d->canvasFlushToken, true);
    });
    d->canvasInputs = new CanvasInputWatch(d->webView, this);
    qApp->installEventFilter(d->canvasInputs);

    // Made in its place in the stack, and its parts in it: a built widget moved under another
    // parent has its style rules resolved again.
    d->canvasHost = new QWidget(d->centralStack);
    d->canvasHost->setObjectName(QStringLiteral("canvasPage"));
    d->canvasHost->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(ThemeColors::surface)));
    d->canvasFrame = new QWidget(d->canvasHost);
    d->canvasFrame->setObjectName(QStringLiteral("canvasFrame"));
    auto *frameLayout = new QVBoxLayout(d->canvasFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(d->webView);
    d->canvasScroll = new QScrollArea(d->canvasHost);
    d->canvasScroll->setWidget(d->canvasFrame);
    d->canvasScroll->setWidgetResizable(true);
    d->canvasScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->canvasScroll->setFrameShape(QFrame::NoFrame);
    d->canvasScroll->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: %1; }QScrollArea > QWidget > QWidget { background-color: %1; }")
            .arg(QLatin1String(ThemeColors::surface)));

    d->zoomCluster = new ZoomCluster;
    d->zoomCluster->setObjectName(QStringLiteral("zoomCluster"));
    connect(d->zoomCluster, &ZoomCluster::zoomOpRequested, this, &TessanMainWindow::sendCanvasZoom);
    d->zoomRow = new QWidget(d->canvasHost);
    d->zoomRow->setObjectName(QStringLiteral("zoomRow"));
    auto *zoomLayout = new QHBoxLayout(d->zoomRow);
    zoomLayout->setContentsMargins(0, 3, 8, 3);
    zoomLayout->addStretch();
    zoomLayout->addWidget(d->zoomCluster);

    d->viewTabs = new QTabBar(d->canvasHost);
    d->viewTabs->setObjectName(QStringLiteral("viewTabs"));
    d->viewTabs->setTabsClosable(true);
    d->viewTabs->setMovable(false);
    d->viewTabs->setExpanding(false);
    d->viewTabs->setDrawBase(false);
    connect(d->viewTabs, &QTabBar::currentChanged, this, &TessanMainWindow::onViewTabChanged);
    connect(d->viewTabs, &QTabBar::tabBarClicked, this, &TessanMainWindow::onViewTabClicked);
    connect(d->viewTabs, &QTabBar::tabCloseRequested, this, &TessanMainWindow::onViewTabCloseRequested);
    d->tabSeparator = new QFrame(d->canvasHost);
    d->tabSeparator->setFrameShape(QFrame::HLine);
    d->tabSeparator->setFrameShadow(QFrame::Plain);
    d->tabSeparator->setFixedHeight(1);
    d->tabSeparator->setStyleSheet(QStringLiteral("color: %1; background: %1;").arg(QLatin1String(ThemeColors::border)));

    auto *hostLayout = new QVBoxLayout(d->canvasHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    hostLayout->addWidget(d->viewTabs);
    hostLayout->addWidget(d->tabSeparator);
    hostLayout->addWidget(d->canvasScroll, 1);
    hostLayout->addWidget(d->zoomRow);
}

void TessanMainWindow::applyCanvasTheme(OstrelTheme theme)
{
    if (!d->canvasPage)
        return;
    const QString script = themeScript(theme);
    QWebEngineScriptCollection &scripts = d->canvasPage->scripts();
    for (const QWebEngineScript &old : scripts.find(QStringLiteral("ostrel-theme")))
        scripts.remove(old);
    QWebEngineScript themeAtStart;
    themeAtStart.setName(QStringLiteral("ostrel-theme"));
    themeAtStart.setSourceCode(script);
    themeAtStart.setInjectionPoint(QWebEngineScript::DocumentCreation);
    themeAtStart.setWorldId(QWebEngineScript::MainWorld);
    themeAtStart.setRunsOnSubFrames(false);
    scripts.insert(themeAtStart);
    d->canvasPage->runJavaScript(script, QWebEngineScript::MainWorld);
    d->canvasPage->setBackgroundColor(tokenColor(ColorToken::surface));
    // The host's own chrome around the page follows too.
    if (d->canvasScroll)
        d->canvasScroll->setStyleSheet(
            QStringLiteral("QScrollArea { background-color: %1; }QScrollArea > QWidget > QWidget { background-color: %1; }")
                .arg(QLatin1String(ThemeColors::surface)));
    if (d->canvasHost)
        d->canvasHost->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(ThemeColors::surface)));
    if (d->tabSeparator)
        d->tabSeparator->setStyleSheet(
            QStringLiteral("color: %1; background: %1;").arg(QLatin1String(ThemeColors::border)));
}

void TessanMainWindow::setDesignerOrigin(const QUrl &url)
{
    setCanvasOrigin(d->canvasPage, url);
}

void TessanMainWindow::loadDesignerPage()
{
    const QString configured = qEnvironmentVariable("OSTREL_TESSAN_DESIGNER_URL").trimmed();
    if (!configured.isEmpty()) {
        QUrl url(configured, QUrl::TolerantMode);
        if (!url.isValid() || url.scheme().isEmpty())
            url = QUrl::fromLocalFile(QFileInfo(configured).absoluteFilePath());
        const bool allowRemote = qEnvironmentVariable("OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER").trimmed() == QLatin1String("1");
        const bool trusted = isTrustedDesignerUrl(url);
        if (trusted || allowRemote) {
            setDesignerOrigin(url);
            d->webView->setUrl(url);
            if (trusted) {
                d->modeLabel->setText(tr("Mode: Runtime Bundle (Configured)"));
            } else {
                // Said every time: the canvas now runs code from a host nobody vetted.
                qWarning().noquote() << QStringLiteral("[TessanMainWindow] Loading an untrusted designer URL because "
                                                       "OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER=1:")
                                     << logSafeText(url.toString());
                d->modeLabel->setText(tr("Mode: Remote Designer URL (Unchecked)"));
            }
            setStatus(tr("Loading configured designer bundle: %1").arg(url.toString()));
            return;
        }
        setStatus(tr("Blocked untrusted configured designer URL: %1").arg(url.toString()));
        d->modeLabel->setText(tr("Mode: Designer URL Blocked"));
        qWarning().noquote() << QStringLiteral("[TessanMainWindow] Blocked OSTREL_TESSAN_DESIGNER_URL (set "
                                               "OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER=1 to override):")
                             << logSafeText(url.toString());
    }

    QString bundle = findDesignerBundle(QDir::currentPath());
    if (bundle.isEmpty())
        bundle = findDesignerBundle(QCoreApplication::applicationDirPath());
    if (!bundle.isEmpty()) {
        QUrl url = QUrl::fromLocalFile(bundle);
        url.setQuery(QStringLiteral("v=%1").arg(QDateTime::currentMSecsSinceEpoch()));
        setDesignerOrigin(url);
        d->webView->setUrl(url);
        d->modeLabel->setText(tr("Mode: Designer Bundle"));
        setStatus(tr("Loading designer bundle: %1").arg(bundle));
        return;
    }

    setDesignerOrigin(QUrl(kEmbeddedBase));
    QFile page(kEmbeddedPage);
    if (page.open(QIODevice::ReadOnly)) {
        d->webView->setHtml(QString::fromUtf8(page.readAll()), QUrl(kEmbeddedBase));
        d->modeLabel->setText(tr("Mode: Embedded Bootstrap"));
        setStatus(tr("Loading embedded designer bootstrap…"));
        return;
    }
    d->webView->setHtml(QStringLiteral("<h3 style='color:%1;font-family:sans-serif;padding:24px'>Designer bootstrap not "
                                       "found in resources.</h3>")
                            .arg(tokenHex(ColorToken::text)),
                        QUrl());
    d->modeLabel->setText(tr("Mode: Error"));
}

void TessanMainWindow::onHostEvent(const QString &type, const QVariantMap &payload)
{
    if (type == QLatin1String("ready")) {
        const QString page = payload.value(QStringLiteral("page")).toString();
        if (!page.isEmpty())
            setStatus(tr("Designer ready: %1").arg(page));
        pushCanvasGridSettings();
        // Input that reached an earlier page made no edit this one has to send.
        d->canvasPageReady = true;
        d->canvasInputsFlushed = d->canvasInputs ? d->canvasInputs->count() : 0;
        d->coordinator->markDesignerReady(400);
        // A reloaded page shows the view it showed before.
        if (!d->currentView.isEmpty() && d->openViews.contains(d->currentView))
            d->bridge->postMessage(QStringLiteral("screenSelected"), {{QStringLiteral("name"), d->currentView}});
        resendCanvasModes();
        // A page loaded anew starts at 100 %, whatever the one before was zoomed to.
        if (d->zoomCluster)
            d->zoomCluster->setZoom(1.0);
    } else if (type == QLatin1String("editsFlushed")) {
        bool ok = false;
        const quint64 token = payload.value(QStringLiteral("token")).toString().toULongLong(&ok);
        if (ok)
            onCanvasFlushed(token, false);
    } else if (type == QLatin1String("openViewProperties")) {
        // The dialog is modal: it opens after the page's call has returned, not inside it.
        const QString name = payload.value(QStringLiteral("name")).toString();
        QTimer::singleShot(0, this, [this, name] { editViewProperties(name); });
    } else if (type == QLatin1String("openCanvas")) {
        // The page names the view; openScreen opens only one the project has.
        openScreen(payload.value(QStringLiteral("name")).toString());
    }
}

QString TessanMainWindow::viewTitle(const QString &view) const
{
    return QStringLiteral("Ostrel Tessan — %1 / %2%3[*]")
        .arg(d->projectName, view, inheritedTitleSuffix(d->bridge->latestProjectScreens(), view));
}

void TessanMainWindow::onViewTabChanged(int index)
{
    const bool leaving = !d->currentView.isEmpty();
    const auto select = [this] {
        // The view current once the picture of the one left is taken (the user may have moved on).
        if (!d->currentView.isEmpty())
            d->bridge->postMessage(QStringLiteral("screenSelected"), {{QStringLiteral("name"), d->currentView}});
        for (const auto &[type, payload] : std::exchange(d->afterViewSwitch, {}))
            d->bridge->postMessage(type, payload);
    };
    if (index < 0 || index >= d->openViews.size()) {
        if (leaving)
            captureThumbnail();
        return;
    }
    const QString view = d->openViews.at(index);
    // The canvas drops its selection for another view without reporting it; the inspector
    // must not go on editing a component of the view left behind.
    if (view != d->currentView && d->inspector)
        d->inspector->clearJsonSelection();
    if (leaving) {
        ++d->viewSwitchesPending;
        captureThumbnail([this, select, round = d->viewSwitchRound] {
            if (round != d->viewSwitchRound)
                return;
            --d->viewSwitchesPending;
            select();
        });
    }
    d->currentView = view;
    // A tab clicked to is shown with its own size, not that of the view shown before it.
    if (const QSize size = viewRootSize(d->bridge->latestProjectScreens(), view); size.isValid())
        d->canvasRootSize = size;
    clearSelectionState();
    if (d->projectBrowser)
        d->projectBrowser->selectScreen(view);
    if (!leaving)
        select();
    applyWindowTitle(viewTitle(view));
    refreshBreadcrumb();
    updateUndoRedoActions();
}

void TessanMainWindow::onViewTabClicked(int index)
{
    if (index < 0 || index >= d->openViews.size() || d->centralStack->currentWidget() == d->canvasHost)
        return;
    openScreen(d->openViews.at(index));
}

void TessanMainWindow::onViewTabCloseRequested(int index)
{
    if (index < 0 || index >= d->openViews.size())
        return;
    d->openViews.removeAt(index);
    d->viewTabs->removeTab(index);
    if (d->openViews.isEmpty())
        showPageConfiguration();
}

bool TessanMainWindow::openScreen(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QVariantMap model = d->bridge->latestProjectScreens();
    // Asked for by name (a problem row, an embedded view's target, the source-control dock): a view
    // the project neither has nor inherits would get a tab with nothing behind it, its edits refused.
    if (namedEntry(model.value(QStringLiteral("screens")).toList(), name).isEmpty()
        && namedEntry(model.value(QStringLiteral("inheritedScreens")).toList(), name).isEmpty()) {
        setStatus(tr("View \"%1\" is not in the open project.").arg(kestornet::shownTypedValue(name)));
        return false;
    }
    const QString source = inheritedSourceOf(name, model);
    int index = d->openViews.indexOf(name);
    if (index < 0) {
        d->openViews.append(name);
        d->viewOpeningOf.insert(name, ++d->viewOpenings);
        // The tab bar's change signal must find the view in the list already.
        index = d->viewTabs->addTab(name);
    }
    d->viewTabs->setTabToolTip(index, source.isEmpty() ? QString() : tr("Inherited from %1 (read-only)").arg(source));
    d->centralStack->setCurrentWidget(d->canvasHost);
    // A tab bar given its first tab while hidden never tells the layout it grew: it would stay
    // 0 px high until something (a theme switch) made the layout look again.
    d->viewTabs->updateGeometry();
    if (d->viewTabs->currentIndex() == index) {
        if (d->currentView != name) {
            d->currentView = name;
            if (d->projectBrowser)
                d->projectBrowser->selectScreen(name);
            d->bridge->postMessage(QStringLiteral("screenSelected"), {{QStringLiteral("name"), name}});
        }
        applyWindowTitle(viewTitle(name));
    } else {
        d->viewTabs->setCurrentIndex(index);
    }
    if (!source.isEmpty())
        setStatus(inheritedReadOnlyMessage(name, source));
    // An inherited view has its size too; one without keeps the size last shown.
    if (const QSize size = viewRootSize(model, name); size.isValid())
        d->canvasRootSize = size;
    const WorkspacePages pages = d->workspacePages.value(kHallixWorkspace);
    if (pages.components)
        d->componentsStack->setCurrentWidget(pages.components);
    if (pages.properties)
        d->propertiesStack->setCurrentWidget(pages.properties);
    refreshBreadcrumb();
    setPipeToolsEnabled(!d->previewAction->isChecked() && currentViewIsCoordinate());
    updateUndoRedoActions();
    return true;
}

void TessanMainWindow::showPageConfiguration()
{
    applyWindowTitle(QStringLiteral("Ostrel Tessan — %1 / Pages[*]").arg(d->projectName));
    setStatus(tr("Page Configuration"));
    d->currentView.clear();
    clearSelectionState();
    feedPageConfiguration(d->bridge->latestProjectScreens());
    // The pages are the project's, not a view's: the inspector edits the session.
    showSessionInInspector();
    d->centralStack->setCurrentWidget(d->pageConfigPage);
    refreshBreadcrumb();
    updateUndoRedoActions();
}

bool TessanMainWindow::currentViewIsCoordinate() const
{
    if (d->currentView.isEmpty())
        return false;
    const QVariantMap view = namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(),
                                        d->currentView);
    return view.value(QStringLiteral("root")).toMap().value(QStringLiteral("type")).toString() ==
           QLatin1String("coordinate");
}

void TessanMainWindow::dropPendingViewSwitches()
{
    // The messages held for them went to a page that is no more; a page loaded anew opens its view itself.
    ++d->viewSwitchRound;
    d->viewSwitchesPending = 0;
    d->afterViewSwitch.clear();
}

void TessanMainWindow::postToOpenedView(const QString &type, const QVariantMap &payload)
{
    if (d->viewSwitchesPending > 0)
        d->afterViewSwitch.append({type, payload});
    else
        d->bridge->postMessage(type, payload);
}

void TessanMainWindow::captureThumbnail(std::function<void()> then)
{
    if (!d->webView || d->currentView.isEmpty()) {
        if (then)
            then();
        return;
    }
    const QString folder = projectThumbnailsDir(d->recoveryConnectionKey, d->projectName);
    if (folder.isEmpty() || fileNameForThumbnail(d->currentView).isEmpty()) {
        if (then)
            then();
        return;
    }
    // The view as it is left, taken now: by the time the page has answered, another project may
    // be opening and the canvas hidden. Its folder is made with the file, on a worker.
    const QImage grabbed = d->webView->grab().toImage();
    // The view's surface only, not the page around it (scroll bars, badges): the page says where
    // the surface is, as it was when grabbed (it answers before it shows anything else).
    // The view is known by its opening: renamed before the answer, its picture goes under its new name.
    const ComponentPasteTarget view = pasteTargetFor(d->currentView);
    QPointer<TessanMainWindow> self(this);
    const std::shared_ptr<bool> alive = d->alive;
    d->canvasPage->runJavaScript(
        QStringLiteral("(function(){var s=document.getElementById('stage');if(!s||!s.getClientRects().length)return null;"
                       "var r=s.getBoundingClientRect(),w=window.innerWidth,h=window.innerHeight;"
                       "var x=Math.max(0,r.left),y=Math.max(0,r.top);"
                       "return [x,y,Math.min(w,r.right)-x,Math.min(h,r.bottom)-y];})()"),
        [self, alive, folder, view, grabbed, then](const QVariant &surface) {
            // The page answers pending scripts as it is destroyed with the window.
            if (!self || !*alive)
                return;
            // With another project open meanwhile, the view keeps the name it was left with, in
            // the folder of the project it belongs to.
            const QString now = self->viewNamedNow(view);
            const QString file = fileNameForThumbnail(now.isEmpty() ? view.screenName : now);
            if (!file.isEmpty())
                self->writeThumbnail(folder, file, grabbed, surface.toList());
            if (then)
                then();
        });
}

void TessanMainWindow::writeThumbnail(const QString &folder, const QString &file, const QImage &grabbed,
                                      const QVariantList &surface)
{
    if (grabbed.isNull())
        return;
    QRect area;
    if (surface.size() == 4) {
        const qreal ratio = grabbed.devicePixelRatio();
        area = QRect(qRound(surface.at(0).toDouble() * ratio), qRound(surface.at(1).toDouble() * ratio),
                     qRound(surface.at(2).toDouble() * ratio), qRound(surface.at(3).toDouble() * ratio))
                   .intersected(grabbed.rect());
    }
    // Making the folder, cutting, checking, scaling and encoding a large canvas take a while: on a
    // worker, written whole or not at all, one picture after the other so the latest stays.
    const QString path = folder + QLatin1Char('/') + file;
    runOffThread<bool>(
        this, "writing a view's thumbnail",
        [grabbed, area, folder, path] {
            if (!QDir().mkpath(folder)) {
                qWarning().noquote() << QStringLiteral("[TessanMainWindow] Failed to create thumbnail directory:") << folder;
                return true;
            }
            const QImage image = area.width() >= 2 && area.height() >= 2 ? grabbed.copy(area) : grabbed;
            // A canvas that has not painted yet never replaces a good picture.
            if (QFileInfo::exists(path) && isBlankGrab(image))
                return true;
            const QImage scaled =
                image.width() > kThumbnailMaxWidth ? image.scaledToWidth(kThumbnailMaxWidth, Qt::SmoothTransformation) : image;
            QSaveFile out(path);
            return out.open(QIODevice::WriteOnly) && scaled.save(&out, "PNG") && out.commit();
        },
        [folder, file](bool written) {
            // The file is named after the view, which is the project's text.
            if (!written)
                qWarning().noquote() << QStringLiteral("[TessanMainWindow] Failed to write thumbnail:")
                                     << folder + QLatin1Char('/') + logText(file);
        },
        [](const QString &) { return false; }, serialQueue<ThumbnailWrites>());
}

void TessanMainWindow::focusCanvas()
{
    if (!d->webView)
        return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus != d->webView && !d->webView->isAncestorOf(focus))
        focus->clearFocus();
    d->webView->setFocus(Qt::OtherFocusReason);
    if (QWidget *proxy = d->webView->focusProxy())
        proxy->setFocus(Qt::OtherFocusReason);
}

void TessanMainWindow::sendCanvasZoom(const QString &op)
{
    if (pipelineEditCommand(op) || reportCanvasCommand(op) || scriptGraphCommand(op))
        return;
    if (d->bridge)
        d->bridge->postMessage(QStringLiteral("canvasZoom"), {{QStringLiteral("op"), op}});
}

void TessanMainWindow::pushCanvasGridSettings()
{
    if (!d->bridge)
        return;
    d->bridge->postMessage(QStringLiteral("canvasGridSettings"),
                           {{QStringLiteral("showGrid"), shell::kitSettings::value(QStringLiteral("canvas/showGrid"), false).toBool()},
                            {QStringLiteral("snapToGrid"),
                             shell::kitSettings::value(QStringLiteral("canvas/snapToGrid"), false).toBool()}});
}

} // namespace ostrel::tessan
