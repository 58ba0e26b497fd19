/*
 * Starts a gateway filled with two projects and a Developer account, opens designer windows
 * against it, and measures what those windows show on the screen. RoadGateway::start has to
 * succeed before openStandInWindow is used, because the window takes its address and, by default,
 * its token from there. The waiting helpers poll up to a time limit and report failure through
 * false, null or a text, leaving the verdict to the calling test. The layout checks join their
 * findings into one string, empty when nothing was found. The log handler, the designer URL
 * variable and the mouse pointer are shared beyond a single window, so their order of use matters.
 */
#include "WindowFixture.h"

#include "WebPageSupport.h"
#include "RoadXdotool.h"
#include "clients/TagProject.h"
#include "support/BuildPaths.h"

#include "app/TessanMainWindow.h"
#include "inspector/PropertyEditor.h"

#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QAbstractButton>

#include <memory>
#include <optional>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QScrollBar>
#include <QStatusBar>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

namespace windowtest {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

// This file's own helpers, named apart: the test files are compiled together.
namespace windowfixture {

// Qt takes a plain function as message handler, with no object attached, so the static handler
// finds its LogCapture here. There is one slot, so only one capture may live at a time.
LogCapture *activeCapture = nullptr;

// The root of a view at a fixed 1280 by 800; without children the view is empty.
QJsonObject coordinateRoot(const QString &id, const QJsonArray &children = {})
{
    return QJsonObject{{"id", id}, {"type", "coordinate"}, {"width", 1280}, {"height", 800}, {"children", children}};
}

// Two views that differ on purpose: Main has no route but holds one label, Pumps has a route and
// no children. The customMember entry sits beside the usual members at the top level.
QJsonObject plantProject()
{
    const QJsonObject title{{"id", "title-1"},
                            {"type", "label"},
                            {"x", 20},
                            {"y", 20},
                            {"width", 200},
                            {"height", 40},
                            {"props", QJsonObject{{"meta", QJsonObject{{"name", "Title"}}}, {"text", "Plant"}}}};
    return QJsonObject{
        {"name", "Plant"},
        {"description", "North line"},
        {"screens", QJsonArray{QJsonObject{{"name", "Main"}, {"root", coordinateRoot("root-main", {title})}},
                               QJsonObject{{"name", "Pumps"}, {"route", "/pumps"}, {"root", coordinateRoot("root-pumps")}}}},
        {"customMember", QJsonObject{{"kept", true}}}};
}

// The inheritsFrom value must match the name under which plantProject is saved.
QJsonObject childProject()
{
    return QJsonObject{{"name", "Child"},
                       {"inheritsFrom", "Plant"},
                       {"screens", QJsonArray{QJsonObject{{"name", "Local"}, {"root", coordinateRoot("root-local")}}}}};
}

// Members of extra win over those of config, as insert replaces the value of a key already there.
// The merge is one level deep: a nested object in extra replaces the whole nested object and is
// not blended with it.
QJsonObject joined(QJsonObject config, const QJsonObject &extra)
{
    for (auto it = extra.begin(); it != extra.end(); ++it)
        config.insert(it.key(), it.value());
    return config;
}

} // namespace windowfixture

// Only puts the configuration together; nothing runs and developerToken stays empty until start().
RoadGateway::RoadGateway(const QJsonObject &extra)
    : gateway(windowfixture::joined(tagProject(), extra))
{
}

// The steps depend on each other: the gateway must answer before the user can be created, and the
// user must exist before signing in. A failed sign-in does not stop the saving of the projects; it
// shows in the last line as an empty token.
bool RoadGateway::start()
{
    if (!gateway.start())
        return false;
    // The password has to be the one signIn sends, or the sign-in below gets no token.
    const HttpAnswer user = gateway.call(QStringLiteral("POST"), QStringLiteral("/api/config/users"),
                                         {{"username", "dev"}, {"password", "correct horse"}, {"role", "Developer"}});
    // Integer division keeps the class of the status: 200, 201 and 204 all give 2, while 409 gives
    // 4 and counts as a failure.
    if (user.status / 100 != 2) {
        qWarning("creating the Developer failed: %d %s", user.status, user.body.constData());
        return false;
    }
    developerToken = signIn(QStringLiteral("dev"));
    // Plant goes first because Child names it as its parent; saved in this order, the parent is
    // already there when Child arrives.
    for (const QJsonObject &project : {windowfixture::plantProject(), windowfixture::childProject()}) {
        const HttpAnswer saved = gateway.call(QStringLiteral("POST"),
                                              QStringLiteral("/api/projects/") + project.value("name").toString(), project);
        if (saved.status / 100 != 2) {
            qWarning("saving %s failed: %d %s", qPrintable(project.value("name").toString()), saved.status,
                     saved.body.constData());
            return false;
        }
    }
    return !developerToken.isEmpty();
}

// Accounts and projects are not created again and developerToken is not renewed: a test goes on
// with what the gateway itself kept over the stop.
bool RoadGateway::restart()
{
    gateway.stop();
    return gateway.start();
}

// Works for accounts with the shared test password only. An answer without a token gives an empty
// string, which start() treats as failure. The token is handed back and not stored, so signing in
// again leaves developerToken as it was.
QString RoadGateway::signIn(const QString &user) const
{
    const HttpAnswer login =
        httpCall(QStringLiteral("POST"), baseUrl() + QStringLiteral("/api/auth/login"),
                 QJsonDocument(QJsonObject{{"username", user}, {"password", "correct horse"}}).toJson());
    return login.json().value(QStringLiteral("token")).toString();
}

QJsonObject RoadGateway::project(const QString &name) const
{
    return gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).json();
}

QJsonObject RoadGateway::tag(const QString &path) const
{
    // Tag paths contain brackets and slashes, so the whole path is encoded to stay one segment of
    // the URL: "[DEFAULT]Line/Speed" becomes "%5BDEFAULT%5DLine%2FSpeed". The encoded text is pure
    // ASCII, which makes fromLatin1 exact.
    return gateway.call(QStringLiteral("GET"), QStringLiteral("/api/tags/") + QString::fromLatin1(QUrl::toPercentEncoding(path)))
        .json();
}

// The folder is a QTemporaryDir and is deleted with this object, so the object has to outlive the
// windows that load the page from it.
StandInPage::StandInPage()
{
    QFile::copy(QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/tessan/tests/window/page/index.html"),
                path());
    // Qt WebChannel carries this script as a resource inside the program; it is written out as a
    // real file so that it lies next to index.html.
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile copy(m_dir.filePath(QStringLiteral("qwebchannel.js")));
    if (channel.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
        copy.write(channel.readAll());
}

// The pointer is set before the handler is installed, so the first message to reach the handler
// already finds its capture.
LogCapture::LogCapture()
{
    windowfixture::activeCapture = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

// The reverse of the constructor: the earlier handler is back in place before the pointer is
// cleared, so new messages no longer come here once there is no capture to take them.
LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    windowfixture::activeCapture = nullptr;
}

// Messages may come from any thread, hence the mutex around the list. Type and category are not
// stored, so the lines can be searched by text only.
void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (LogCapture *capture = windowfixture::activeCapture) {
        {
            // The inner block ends the lock before the message is passed on, so a slow earlier
            // handler does not hold up other threads that log or a test that reads the lines.
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines << message;
        }
        if (capture->m_previous)
            capture->m_previous(type, context, message);
    }
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

// Counts lines, not occurrences: a line that holds the text twice adds one. The match is
// case-sensitive and may lie anywhere in the line.
int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const QString &line : m_lines)
        if (line.contains(text))
            ++n;
    return n;
}

QStringList LogCapture::lines() const
{
    // The list is copied under the lock, so the caller can walk its copy while other threads go on
    // logging.
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

// The window is the parent and deletes the recorder with itself, so a recorder made with new needs
// no delete, and a pointer to it must not be used after the window is gone.
StatusRecorder::StatusRecorder(TessanMainWindow *window)
    : QObject(window)
{
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [this](const QString &message) {
        // The status bar also signals when a message is cleared, with an empty text; those are
        // left out so that the list holds real messages only.
        if (!message.isEmpty())
            messages << message;
    });
}

QWebEnginePage *canvasPage(TessanMainWindow *window)
{
    return window->canvasView()->page();
}

bool madeActive(QWidget *window, int timeoutMs)
{
    // Raised first: one still active may have been stacked under another meanwhile.
    window->raise();
    // Not started yet, so isValid() is false and the first poll asks at once instead of waiting
    // half a second.
    QElapsedTimer asked;
    int askings = 0;
    // The window manager may refuse a program's own request to take the focus (it came just as a
    // box of ours closed, with nothing focused); asked as a pager asks, it is always granted.
    const bool onX = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto throughTheManager = [window] {
        const ostrel::test::xdotool::Run run = ostrel::test::xdotool::run(
            {QStringLiteral("windowactivate"), QString::number(window->winId())}, 10000);
        if (!run.failure.isEmpty())
            qWarning().noquote() << run.failure;
        else
            qInfo("Window not active after its own requests; asked the window manager");
    };
    // qWaitFor handles events between the polls, which is what lets the news of the activation
    // arrive. The check comes before the asking, so a window already active is not asked for
    // again.
    const bool active = QTest::qWaitFor([window, &asked, &askings, onX, &throughTheManager] {
        if (window->isActiveWindow())
            return true;
        // Asks at most every 500 ms and only looks in between, so the window manager has time to
        // act on a request.
        if (!asked.isValid() || asked.hasExpired(500)) {
            window->raise();
            window->activateWindow();
            // Every fourth request also goes through xdotool, the first time about 1.5 seconds in
            // (requests at 0, 0.5, 1 and 1.5 s). On other platforms the left side is false, and
            // the counter does not even move.
            if (onX && ++askings % 4 == 0)
                throughTheManager();
            // Restarted after the requests, so the time an xdotool run takes does not eat into the
            // next pause.
            asked.start();
        }
        return false;
    }, timeoutMs);
    if (!active) {
        // What holds the activation instead, for the failure's log: a modal box left up, another window.
        const auto named = [](const QWidget *widget) {
            // The four texts go into one arg() call, which fills all places at once; a window
            // title that itself contains "%1" is therefore not filled in again.
            return widget ? QStringLiteral("%1 \"%2\" \"%3\"%4")
                                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                                     widget->windowTitle(), widget->isModal() ? QStringLiteral(" (modal)") : QString())
                          : QStringLiteral("none");
        };
        QStringList shown;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                shown << named(top);
        qWarning().noquote() << "Window never became active; active:" << named(QApplication::activeWindow())
                             << "modal:" << named(QApplication::activeModalWidget()) << "shown:" << shown.join(QStringLiteral("; "));
    }
    return active;
}

QVariant pageRun(TessanMainWindow *window, const QString &script)
{
    return pageValue(canvasPage(window), script);
}

bool switchedTo(TessanMainWindow *window, const QString &project, int timeoutMs)
{
    // Shared with the answer, which may come after a wait that ran out.
    const auto answer = std::make_shared<std::optional<bool>>();
    window->switchProject(project, [answer](bool switched) { *answer = switched; });
    // An empty optional means no answer yet, which a plain bool could not tell from a refusal.
    // Both a timeout and a refusal end as false. The wait must stay on the left: value() is
    // reached only once there is an answer.
    return waitFor([answer] { return answer->has_value(); }, timeoutMs) && answer->value();
}

bool waitForStandIn(TessanMainWindow *window, int timeoutMs)
{
    return waitFor([window] {
        // The typeof test makes a poll before the page has defined standIn come out as false
        // instead of raising a script error.
        return pageRun(window, QStringLiteral("typeof standIn !== 'undefined' && standIn.ready")).toBool();
    }, timeoutMs);
}

// The slots may have gaps, so each one is checked for its file.
QStringList keptSnapshotPaths(const QString &connectionKey, const QString &project)
{
    QStringList paths;
    for (int i = 0; i < CrashRecoveryStore::kKeptSnapshots; ++i)
        if (QFileInfo::exists(CrashRecoveryStore::keptSnapshotPath(connectionKey, project, i)))
            paths << CrashRecoveryStore::keptSnapshotPath(connectionKey, project, i);
    // The age is taken from the file's modification time, not from the slot number. Files with
    // equal times keep their slot order, as the sort is stable.
    std::stable_sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        return QFileInfo(a).lastModified() > QFileInfo(b).lastModified();
    });
    return paths;
}

RecoverySnapshot newestKeptSnapshot(const QString &connectionKey, const QString &project)
{
    const QStringList paths = keptSnapshotPaths(connectionKey, project);
    return paths.isEmpty() ? RecoverySnapshot{} : CrashRecoveryStore::loadFrom(paths.first());
}

void discardRecoverySnapshots(const QString &connectionKey, const QString &project)
{
    CrashRecoveryStore::discard(connectionKey, project);
    // The list of paths is complete before the first file is removed, so the removal cannot
    // disturb the loop.
    for (const QString &path : keptSnapshotPaths(connectionKey, project))
        QFile::remove(path);
}

// The id and name are the same whatever the address, so a connection through a relay differs from
// the direct one in its url alone.
KestorConnection connectionFor(const QString &baseUrl, const QString &project)
{
    KestorConnection connection;
    connection.id = QStringLiteral("road");
    connection.name = QStringLiteral("Road gateway");
    connection.url = baseUrl;
    connection.project = project;
    return connection;
}

std::unique_ptr<TessanMainWindow> openStandInWindow(const RoadGateway &gateway, const StandInPage &page,
                                                    const QString &token, const QString &viaUrl)
{
    // Set before the window is made. The variable belongs to the whole process and stays set
    // afterwards, so each of the two opening functions sets its own value first.
    qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
    auto window = std::make_unique<TessanMainWindow>(token.isEmpty() ? gateway.developerToken : token,
                                                     connectionFor(viaUrl.isEmpty() ? gateway.baseUrl() : viaUrl,
                                                                   QStringLiteral("Plant")),
                                                     QStringLiteral("Plant"), QString());
    QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
    window->showMaximized();
    // The wait runs the event loop, which loading needs to get on. Leaving early with nullptr also
    // destroys the window, as the unique_ptr still owns it.
    if (!complete.wait(90000)) {
        qWarning("the designer window did not finish loading Plant");
        return nullptr;
    }
    // Loading the project and connecting the page are awaited separately. With the default limit
    // of 60 seconds here, opening may take up to 150 seconds before it gives up.
    if (!waitForStandIn(window.get())) {
        qWarning("the stand-in page did not connect to the bridge");
        return nullptr;
    }
    return window;
}

// Takes the bare gateway fixture, so a project named Plant must already be saved there; nothing
// here creates it.
std::unique_ptr<TessanMainWindow> openPlantWindow(const GatewayFixture &gateway)
{
    qputenv("OSTREL_TESSAN_DESIGNER_URL",
            QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
    auto window = std::make_unique<TessanMainWindow>(gateway.token(), connectionFor(gateway.baseUrl(), QStringLiteral("Plant")),
                                                     QStringLiteral("Plant"), QString());
    QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
    window->showMaximized();
    // Unlike openStandInWindow, this one insists on an active window, so it needs a desktop where
    // the window can get the focus.
    if (!QTest::qWaitForWindowActive(window.get(), 30000)) {
        qWarning("the designer window did not become active");
        return nullptr;
    }
    if (!complete.wait(90000)) {
        qWarning("the designer window did not finish loading Plant");
        return nullptr;
    }
    return window;
}

QString layoutProblems(QWidget *root)
{
    QStringList problems;
    const auto named = [](const QWidget *w) {
        return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    };
    // A maximum of 0 means there is nothing to scroll to. A Qt scroll area keeps its bar in a
    // small container widget, so the area named in the report is two parents up.
    for (QScrollBar *bar : root->findChildren<QScrollBar *>())
        if (bar->orientation() == Qt::Horizontal && bar->isVisible() && bar->maximum() > 0 &&
            !bar->parentWidget()->objectName().contains(QLatin1String("Recent")))
            problems << QStringLiteral("sideways scroll bar in %1").arg(named(bar->parentWidget()->parentWidget()));
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // Hidden labels may not have been laid out yet, and labels that are empty or show a
        // picture have no text to cut.
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        // Wrapped text runs out of height, other text out of width, so each kind has its own test.
        // A wrapped label 32 pixels high whose text needs 48 at its present width is reported. The
        // Ignored policy tells the layout that the label may shrink below its text, so such a
        // label is left out.
        if (label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                              : label->width() < label->minimumSizeHint().width() && label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored)
            problems << QStringLiteral("label \"%1\" cut (%2x%3)").arg(label->text().left(40)).arg(label->width()).arg(label->height());
    }
    // The size hint covers the icon and the frame besides the text, so a button squeezed below its
    // preferred width is reported even if the letters themselves would still fit.
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->isVisible() && !button->text().isEmpty() && button->width() < button->sizeHint().width())
            problems << QStringLiteral("%1 \"%2\" cut (%3 < %4)")
                            .arg(named(button), button->text().left(40))
                            .arg(button->width())
                            .arg(button->sizeHint().width());
    return problems.join(QStringLiteral("; "));
}

QString pageEditorProblems(TessanMainWindow *window)
{
    QWidget *editor = window->findChild<QWidget *>(QStringLiteral("pageConfigurationPage"));
    if (!editor || !editor->isVisible())
        return QStringLiteral("the page configuration is not shown");
    QString problems = layoutProblems(editor);
    // Both rectangles are taken in global coordinates, as a dock side may be nested deep inside
    // the editor and its own position would be relative to its parent.
    const QRect shown(editor->mapToGlobal(QPoint(0, 0)), editor->size());
    for (QFrame *side : editor->findChildren<QFrame *>(QStringLiteral("dockSlot"))) {
        if (!side->isVisible())
            continue;
        const QRect at(side->mapToGlobal(QPoint(0, 0)), side->size());
        // Only the sideways position is compared. With the editor at x 300 and 800 wide, its right
        // edge is 1099; a side at 900 that is 250 wide ends at 1149 and is reported.
        if (at.left() < shown.left() || at.right() > shown.right())
            problems += QStringLiteral("; the %1 dock side lies outside the editor").arg(side->property("side").toString());
    }
    return problems;
}

// Changes the window while it measures: it goes through all workspaces on the left tabs and fills
// the inspector with a made-up button. At the end the tabs stand on "hallix", whatever they showed
// before, and the inspector's selection is cleared.
QString sideDockCuts(TessanMainWindow *window)
{
    QStringList cuts;
    auto *tabs = window->findChild<ostrel::tessan::LeftDockTabBar *>(QStringLiteral("leftDockTabs"));
    if (!tabs || !tabs->isVisible())
        return QStringLiteral("the left tabs are not shown");
    const QFontMetrics tabFont(tabs->font());
    for (const ostrel::tessan::WorkspaceDefinition &workspace : ostrel::tessan::workspaceDefinitions()) {
        // The tab labels depend on the workspace, so it is set before labels and tab widths are
        // read.
        tabs->setWorkspaceId(workspace.id);
        for (int i = 0; i < ostrel::tessan::LeftDockTabBar::defaultTabs().size(); ++i) {
            const QString label = tabs->tabLabel(ostrel::tessan::LeftDockTabBar::defaultTabs().at(i));
            if (tabFont.horizontalAdvance(label) > tabs->tabRect(i).width())
                cuts << QStringLiteral("tab \"%1\" (%2 px in %3)").arg(label).arg(tabFont.horizontalAdvance(label)).arg(tabs->tabRect(i).width());
        }
    }
    tabs->setWorkspaceId(QStringLiteral("hallix"));

    PropertyEditor *inspector = window->propertyInspector();
    const QString text = QStringLiteral("Cancel");
    // The button exists only in this call and need not be part of the open project; its text is
    // the one measured below.
    inspector->populateFromJson(QStringLiteral("cut-check"),
                                {{"id", "cut-check"}, {"type", "button"}, {"x", 0}, {"y", 0}, {"width", 120}, {"height", 40},
                                 {"screenName", "Main"}, {"props", QVariantMap{{"text", text}}}});
    QLineEdit *field = nullptr;
    // The inspector may need some time to build its fields, so they are searched anew on each
    // poll. The propertyName property picks out the right line edit.
    const bool shown = QTest::qWaitFor([&] {
        for (QLineEdit *edit : inspector->findChildren<QLineEdit *>())
            if (edit->property("propertyName").toString() == QLatin1String("text") && edit->isVisible())
                field = edit;
        return field != nullptr;
    }, 30000);
    if (!shown) {
        cuts << QStringLiteral("no Text field in the Properties dock");
    } else {
        // Delivers waiting layout requests at once; without it the field could still have the
        // width from before the layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QStyleOptionFrame option;
        option.initFrom(field);
        // initFrom does not fill in the frame width. Left at zero, the style would not take the
        // frame off and the room would come out too large.
        option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        const QMargins margins = field->textMargins();
        // The line edit keeps two pixels of its own on each side of the text.
        const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width()
                         - margins.left() - margins.right() - 4;
        if (field->fontMetrics().horizontalAdvance(text) > room)
            cuts << QStringLiteral("field \"%1\" (%2 px in %3)").arg(text).arg(field->fontMetrics().horizontalAdvance(text)).arg(room);
    }
    inspector->clearJsonSelection();
    return cuts.join(QStringLiteral("; "));
}

// Blocks until ImageMagick's import has finished. The path comes back whether or not the picture
// could be taken, and a picture of the same name is replaced.
QString screenshot(const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return path;
}

namespace windowfixture {

// The colour most pixels of a widget's inner part have on the screen (its ground, as the
// glyph and the border take few), with the widget's area around it left out.
QColor groundOnScreen(QWidget *widget, int inset)
{
    // The picture is taken from the screen and not from the widget, so whatever lies over the
    // widget is in it too. With an inset of 3, a button of 30 by 20 gives an area of 24 by 14.
    const QPoint at = widget->mapToGlobal(QPoint(inset, inset));
    const QImage shot = widget->screen()
                            ->grabWindow(0, at.x(), at.y(), widget->width() - 2 * inset, widget->height() - 2 * inset)
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y)];
    QRgb most = 0;
    // Starts below any real count, so it stays negative only when the picture had no pixels. The
    // invalid colour returned then is not near to anything, and the polling callers simply look
    // again.
    int seen = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > seen) {
            most = it.key();
            seen = it.value();
        }
    return seen < 0 ? QColor() : QColor::fromRgb(most);
}

// Judges by the channel that differs most: 240, 240, 240 and 245, 238, 240 are near (5 at most),
// while 247 in one channel is 7 away and too far. The margin absorbs small differences in drawing.
bool near(const QColor &a, const QColor &b)
{
    return a.isValid() && b.isValid()
           && std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())}) <= 6;
}

} // namespace windowfixture

QString namedQueryButtonFaces(TessanMainWindow *window)
{
    auto *bar = window->findChild<QToolBar *>(QStringLiteral("toolbarDesigner"));
    if (!bar)
        return QStringLiteral("no window toolbar");
    const QList<QPushButton *> buttons{window->findChild<QPushButton *>(QStringLiteral("namedQueryNew")),
                                       window->findChild<QPushButton *>(QStringLiteral("namedQueryRename")),
                                       window->findChild<QPushButton *>(QStringLiteral("namedQueryDelete"))};
    if (buttons.contains(nullptr))
        return QStringLiteral("named-query buttons missing");
    // This is the name Qt itself gives to the button that unfolds a toolbar too long for its
    // window. It is clicked only when the first query button shows no part of itself, since a
    // click on an unfolded toolbar would fold it again.
    auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
    if (buttons.first()->visibleRegion().isEmpty() && more && more->isVisible())
        more->click();
    if (!QTest::qWaitFor([&buttons] { return !buttons.last()->visibleRegion().isEmpty(); }, 20000))
        return QStringLiteral("the named-query buttons are not on the screen");
    // The pointer away from the buttons, so none shows its hover look.
    QCursor::setPos(window->mapToGlobal(window->rect().bottomLeft()));
    // underMouse() changes only when the leave event has been handled, so moving the pointer is
    // not enough and the result has to be awaited.
    if (!QTest::qWaitFor([&buttons] { return std::none_of(buttons.cbegin(), buttons.cend(), [](QPushButton *b) { return b->underMouse(); }); }, 30000))
        return QStringLiteral("a named-query button is still under the pointer moved away");
    QStringList problems;
    const auto describe = [](const QColor &c) { return c.isValid() ? c.name() : QStringLiteral("nothing"); };
    for (QPushButton *button : buttons) {
        // Both colours live outside the polling lambda so that the last reading is at hand for the
        // message and ground for the hover check.
        QColor ground;
        QColor face;
        // Painting reaches the X server in its own time; the faces are read once they settle.
        if (!QTest::qWaitFor([&] {
                ground = windowfixture::groundOnScreen(bar, 1);
                face = windowfixture::groundOnScreen(button, 3);
                return windowfixture::near(face, ground);
            }, 30000)) {
            problems << QStringLiteral("%1: face %2 on a toolbar of %3").arg(button->objectName(), describe(face), describe(ground));
            // Without a resting face that matches the toolbar, a different colour under the
            // pointer would prove nothing, so the hover check is skipped.
            continue;
        }
        // A disabled button has no hover look (Rename and Delete until a query is chosen).
        if (!button->isEnabled())
            continue;
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        QColor hovered;
        // Both conditions must hold in the same poll: the button knows of the pointer and its
        // colour has left the toolbar's. The message tells apart a pointer that was not noticed
        // and a face that did not change.
        if (!QTest::qWaitFor([&] {
                hovered = windowfixture::groundOnScreen(button, 3);
                return button->underMouse() && !windowfixture::near(hovered, ground);
            }, 30000))
            problems << QStringLiteral("%1: under the pointer%2 still %3")
                            .arg(button->objectName(),
                                 button->underMouse() ? QString() : QStringLiteral(" (not seen under it)"),
                                 describe(hovered));
        // Moved away again so that the next button is measured at rest. The paths that continue
        // earlier have not moved the pointer and need no such step.
        QCursor::setPos(window->mapToGlobal(window->rect().bottomLeft()));
    }
    return problems.join(QStringLiteral("; "));
}

} // namespace windowtest
