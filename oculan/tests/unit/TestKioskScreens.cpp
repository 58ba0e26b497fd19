#include "HeldThreadPool.h"
#include "KioskFixture.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceSettings.h"
#include "BootScreen.h"
#include "DownloadHolding.h"
#include "KioskDownload.h"
#include "ExitDock.h"
#include "GatewayClients.h"
#include "KioskShell.h"
#include "KioskWindow.h"
#include "LaunchLoop.h"
#include "OculanViewStore.h"
#include "ProjectLogo.h"
#include "RelayScript.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QAction>
#include <QFutureWatcher>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslServer>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineLoadingInfo>

#include <algorithm>
#include <atomic>
#include <thread>
#include <csignal>

#include <sys/resource.h>

namespace kioskscreens {

using namespace ostrel::oculan;

namespace {

class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

OculanView viewOf(const QUrl &gateway)
{
    OculanView view;
    view.id = QStringLiteral("line-1");
    view.name = QStringLiteral("Line 1");
    view.url = gateway.toString();
    view.project = QStringLiteral("Line 1");
    return view;
}

// Files the kiosk holds downloads in while it asks where they go (not the locks of the runs).
QStringList heldDownloadNames()
{
    const QString base = downloadHoldingBase();
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList names;
    while (it.hasNext()) {
        const QFileInfo file = it.nextFileInfo();
        if (file.absolutePath() != QDir(base).absolutePath() || !file.fileName().endsWith(QLatin1String(".lock")))
            names << QDir(base).relativeFilePath(file.absoluteFilePath());
    }
    return names;
}

int heldDownloads()
{
    return int(heldDownloadNames().size());
}

// The lock a run that is over left: one taken here, naming a process that has ended.
QByteArray lockOfEndedRun()
{
    QTemporaryDir dir;
    QLockFile probe(dir.filePath(QStringLiteral("probe.lock")));
    if (!probe.tryLock(0))
        return {};
    QFile taken(dir.filePath(QStringLiteral("probe.lock")));
    if (!taken.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = taken.readAll().split('\n');
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    if (!ended.waitForStarted(15000))
        return {};
    lines[0] = QByteArray::number(ended.processId());
    ended.waitForFinished(15000);
    return lines.join('\n');
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}


QByteArray pngOf(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The look a shell has at the moment it is first shown.
class ShownLook : public QObject
{
public:
    ShownLook(KioskShell &shell, OculanBootScreen &boot)
        : m_shell(shell)
        , m_boot(boot)
    {
        shell.installEventFilter(this);
    }
    bool seen = false;
    ostrel::tessan::OstrelTheme theme = ostrel::tessan::OstrelTheme::Daylight;
    bool arrow = false;
    bool logo = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_shell && event->type() == QEvent::Show && !seen) {
            seen = true;
            theme = ostrel::tessan::currentTheme();
            arrow = m_shell.exitDock()->arrowVisible();
            logo = m_boot.showsProjectLogo();
        }
        return false;
    }

private:
    KioskShell &m_shell;
    OculanBootScreen &m_boot;
};

QWebEnginePage *pageOf(KioskShell &shell)
{
    return shell.kioskWindow()->page();
}

bool bridgeReady(KioskShell &shell)
{
    return shell.pageShown() &&
           pageValue(pageOf(shell), QStringLiteral("document.documentElement.getAttribute('data-ostrel-oculan-bridge')"))
                   .toString() == QLatin1String("1");
}

// Every event the test page heard from the kiosk.
QJsonArray pageEvents(KioskShell &shell)
{
    const QString json = pageValue(pageOf(shell), QStringLiteral("JSON.stringify(window.kioskEvents)")).toString();
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

QJsonObject eventFor(KioskShell &shell, const QString &type, const QString &id)
{
    for (const QJsonValue &v : pageEvents(shell)) {
        const QJsonObject e = v.toObject();
        if (e.value(QStringLiteral("type")).toString() == type &&
            e.value(QStringLiteral("detail")).toObject().value(QStringLiteral("id")).toString() == id)
            return e.value(QStringLiteral("detail")).toObject();
    }
    return {};
}

bool pageHeard(KioskShell &shell, const QString &type, const QString &messageStart)
{
    const QJsonArray events = pageEvents(shell);
    return std::any_of(events.cbegin(), events.cend(), [&](const QJsonValue &v) {
        const QJsonObject e = v.toObject();
        return e.value(QStringLiteral("type")).toString() == type &&
               e.value(QStringLiteral("detail")).toObject().value(QStringLiteral("message")).toString().startsWith(messageStart);
    });
}

QString post(KioskShell &shell, const QString &action, const QString &argsJson = QStringLiteral("{}"))
{
    return pageValue(pageOf(shell), QStringLiteral("hostAction('%1', %2)").arg(action, argsJson)).toString();
}

QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(15000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Counts the close requests a widget gets from the window manager.
class WindowManagerCloses : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close && event->spontaneous())
            ++count;
        return false;
    }
};

// Keeps the log's lines: those of the page's console are only kept, every other line also goes
// on as before.
class LogLines
{
public:
    LogLines()
    {
        s_console.clear();
        s_host.clear();
        s_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(s_previous); }
    static QStringList console() { return s_console; }
    static bool hostSaid(const QString &start)
    {
        return std::any_of(s_host.cbegin(), s_host.cend(), [&](const QString &l) { return l.startsWith(start); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && qstrcmp(context.category, "js") == 0) {
            s_console << text;
            return;
        }
        s_host << text;
        s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_console;
    static inline QStringList s_host;
};

// Stands between the kiosk and its gateway and passes everything through, but holds the first
// request for the given path until told how to answer it.
class HoldingProxy : public QObject
{
public:
    HoldingProxy(quint16 gatewayPort, const QByteArray &heldPath)
        : m_gatewayPort(gatewayPort)
        , m_heldStart("GET " + heldPath)
    {
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                take(client);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    bool holding() const { return !m_held.isNull(); }
    void answerHeld(const QByteArray &response)
    {
        if (!m_held)
            return;
        m_held->write(response);
        m_held->disconnectFromHost();
    }

private:
    // Each request on a connection kept open starts a read of its own.
    void take(QTcpSocket *client)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        auto *upstream = new QTcpSocket(client);
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [this, client] {
            if (client != m_held)
                client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
            if (client == m_held)
                return;
            if (!m_heldOnce && client->peek(m_heldStart.size()) == m_heldStart) {
                m_heldOnce = true;
                m_held = client;
                upstream->disconnectFromHost();
                return;
            }
            upstream->write(client->readAll());
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_gatewayPort);
    }

    QTcpServer m_server;
    quint16 m_gatewayPort;
    QByteArray m_heldStart;
    bool m_heldOnce = false;
    QPointer<QTcpSocket> m_held;
};

} // namespace

class TestKioskScreens : public QObject
{
    Q_OBJECT

private slots:
    void savedViewRunsFullScreenAndItsPageReachesEveryHostAction()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        QTemporaryDir out;
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        QSignalSpy exits(&shell, &KioskShell::exitRequested);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        // Permissions are asked every time; none is remembered past the view's switches.
        QCOMPARE(shell.kioskWindow()->profile()->persistentPermissionsPolicy(),
                 QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
        QVERIFY(!shell.kioskWindow()->profile()->isOffTheRecord());

        // Full screen as the window manager sees it, and the page is what is painted.
        const QRect screen = shell.screen()->geometry();
        QVERIFY(waitFor([&] { return shell.isFullScreen() && shell.geometry() == screen; }, 10000));
        const QString geometry = runTool(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("Line 1$"),
                                          QStringLiteral("getwindowgeometry")});
        QVERIFY2(geometry.contains(QStringLiteral("Geometry: %1x%2").arg(screen.width()).arg(screen.height())),
                 qPrintable(geometry));
        const QString shot = out.filePath(QStringLiteral("screen.png"));
        QVERIFY(waitFor([&] {
            runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
            const QImage image(shot);
            return !image.isNull() && image.pixelColor(image.width() / 2, image.height() - 60) == QColor(0x1f, 0x7a, 0x4d);
        }, 20000));

        HostDialogAnswerer dialogs({out.filePath(QStringLiteral("screen.pdf")), out.filePath(QStringLiteral("report.csv")),
                                    out.filePath(QStringLiteral("readings.csv"))});
        LinkCatcher links;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");

        const QString print = post(shell, QStringLiteral("print"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("completed"), print).isEmpty(); }, 20000));
        QCOMPARE(eventFor(shell, QStringLiteral("response"), print).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(eventFor(shell, QStringLiteral("completed"), print).value(QStringLiteral("canceled")), QJsonValue(true));
        QCOMPARE(dialogs.printDialogs, 1);

        const QString pdf = post(shell, QStringLiteral("printToPdf"), QStringLiteral("{fileName: 'Shift report'}"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("completed"), pdf).isEmpty(); }, 30000));
        QCOMPARE(eventFor(shell, QStringLiteral("completed"), pdf).value(QStringLiteral("ok")), QJsonValue(true));
        QFile pdfFile(out.filePath(QStringLiteral("screen.pdf")));
        QVERIFY(pdfFile.open(QIODevice::ReadOnly));
        QVERIFY(pdfFile.read(4) == "%PDF");

        const QString save = post(shell, QStringLiteral("saveFile"),
                                  QStringLiteral("{fileName: '../report.csv', encoding: 'text', content: 'a,b\\n1,2\\n'}"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("completed"), save).isEmpty(); }, 20000));
        QCOMPARE(eventFor(shell, QStringLiteral("completed"), save).value(QStringLiteral("ok")), QJsonValue(true));
        QFile saved(out.filePath(QStringLiteral("report.csv")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("a,b\n1,2\n"));

        const QString link = post(shell, QStringLiteral("openExternalUrl"),
                                  QStringLiteral("{url: 'https://docs.example.com/manual?page=2'}"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("response"), link).isEmpty(); }, 10000));
        QCOMPARE(eventFor(shell, QStringLiteral("response"), link).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(links.opened, QList<QUrl>{QUrl(QStringLiteral("https://docs.example.com/manual?page=2"))});
        QTest::qWait(1100); // links are throttled to one a second
        const QString mail = post(shell, QStringLiteral("openExternalUrl"), QStringLiteral("{url: 'mailto:ops@example.com'}"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("response"), mail).isEmpty(); }, 10000));
        QCOMPARE(eventFor(shell, QStringLiteral("response"), mail).value(QStringLiteral("code")), QJsonValue(QStringLiteral("invalid")));

        post(shell, QStringLiteral("fullScreen"), QStringLiteral("{mode: 'windowed'}"));
        QVERIFY(waitFor([&] { return !shell.isFullScreen(); }, 10000));
        post(shell, QStringLiteral("fullScreen"));
        QVERIFY(waitFor([&] { return shell.isFullScreen(); }, 10000));

        pageValue(pageOf(shell), QStringLiteral("offerDownload('readings.csv', 'x,y'); true"));
        QVERIFY(waitFor([&] { return QFile(out.filePath(QStringLiteral("readings.csv"))).size() == 3; }, 20000));
        QCOMPARE(dialogs.fileDialogTitles,
                 (QStringList{QStringLiteral("Save the screen as a PDF"), QStringLiteral("Save file"),
                              QStringLiteral("Save the download")}));
        // Held while asked about, and moved from there in whole.
        QVERIFY(waitFor([] { return heldDownloads() == 0; }, 20000));
        QCOMPARE(dialogs.loopLevels, QList<int>(dialogs.loopLevels.size(), 0));

        post(shell, QStringLiteral("exit"));
        QVERIFY(waitFor([&] { return exits.size() == 1; }, 10000));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // A project's name comes from the gateway and, like the view's own name, may be of any length
    // in the store: the kiosk shows only as much as a line holds, and the dock's buttons stay on
    // the screen.
    void longNamesAreCutWhereTheKioskShowsThem()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        OculanView view = viewOf(gateway.httpUrl());
        view.name = QString(300000, QLatin1Char('N'));
        view.project = QStringLiteral("Fillers-cappers-labellers-").repeated(4000);
        KioskShell shell(view, true);
        showKioskShell(&shell);
        // Shown once what the project showed last has been read.
        QVERIFY(waitFor([&] { return shell.isVisible(); }, 30000));
        QVERIFY(QTest::qWaitForWindowExposed(&shell, 30000));
        for (QWidget *window : {static_cast<QWidget *>(&shell), static_cast<QWidget *>(shell.kioskWindow())}) {
            const QString title = window->windowTitle();
            QVERIFY2(title.startsWith(QStringLiteral("Ostrel Oculan — NNNN")), qPrintable(title.left(40)));
            QVERIFY(title.size() <= QStringLiteral("Ostrel Oculan — ").size() + kMaxShownNameChars + 1);
        }
        auto *project = shell.findChild<QLabel *>(QStringLiteral("oculanDockProject"));
        QVERIFY(project);
        QVERIFY(project->text().startsWith(QStringLiteral("Fillers-cappers-labellers-")));
        QVERIFY(project->text().size() <= kMaxShownNameChars + 1);
        shell.exitDock()->open();
        const auto onScreen = [&](QWidget *button) {
            return button && button->isVisible() && shell.rect().contains(QRect(button->mapTo(&shell, QPoint()), button->size()));
        };
        QVERIFY(waitFor([&] { return onScreen(shell.exitDock()->backButton()) && onScreen(shell.exitDock()->exitButton()); },
                        10000));
        shell.exitDock()->close();
    }

    void exitDockOffersOnlyWhatTheLaunchAllows()
    {
        KioskGateway gateway;
        OculanView view = viewOf(gateway.httpUrl());
        view.project.clear();
        {
            KioskShell fromHub(view, true);
            QPushButton *back = fromHub.exitDock()->backButton();
            QVERIFY(back && fromHub.exitDock()->exitButton());
            QSignalSpy hub(&fromHub, &KioskShell::hubReturnRequested);
            showKioskShell(&fromHub);
            QTest::keyClick(&fromHub, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
            fromHub.exitDock()->open();
            QVERIFY(waitFor([&] { return back->isVisible() && back->mapToGlobal(QPoint(0, 0)).y() < fromHub.height(); }, 5000));
            QTest::mouseClick(back, Qt::LeftButton);
            QCOMPARE(hub.size(), 2);
            fromHub.exitDock()->close();
        }
        qputenv("OSTREL_OCULAN_BRIDGE_OFF", "exit");
        QTest::ignoreMessage(QtInfoMsg, "[Oculan] Exit dock without Exit Oculan: OSTREL_OCULAN_BRIDGE_OFF locks exit on this machine.");
        KioskShell unattended(view, false);
        qunsetenv("OSTREL_OCULAN_BRIDGE_OFF");
        QVERIFY(!unattended.exitDock()->backButton());
        QVERIFY(!unattended.exitDock()->exitButton());
        QSignalSpy hub(&unattended, &KioskShell::hubReturnRequested);
        QTest::keyClick(&unattended, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(hub.size(), 0);
    }

    void windowManagerCloseEndsTheProgramOnlyWhereExitIsAllowed_data()
    {
        QTest::addColumn<QByteArray>("lock");
        QTest::addColumn<bool>("hubAvailable");
        QTest::addColumn<bool>("windowed");
        QTest::addColumn<bool>("closes");
        QTest::newRow("unattended, exit locked") << QByteArray("exit") << false << false << false;
        QTest::newRow("from the Hub full screen, exit locked") << QByteArray("exit") << true << false << false;
        QTest::newRow("unattended windowed, exit locked") << QByteArray("exit") << false << true << false;
        QTest::newRow("from the Hub windowed, exit locked: back to the Hub") << QByteArray("exit") << true << true << true;
        QTest::newRow("unattended, nothing locked") << QByteArray() << false << false << true;
    }

    // Alt+F4 through the real window manager.
    void windowManagerCloseEndsTheProgramOnlyWhereExitIsAllowed()
    {
        QFETCH(QByteArray, lock);
        QFETCH(bool, hubAvailable);
        QFETCH(bool, windowed);
        QFETCH(bool, closes);
        OculanView view = viewOf(QUrl(QStringLiteral("http://127.0.0.1:1")));
        view.project.clear();
        view.mode = windowed ? OculanViewMode::Windowed : OculanViewMode::Kiosk;
        qputenv("OSTREL_OCULAN_BRIDGE_OFF", lock);
        if (!closes)
            QTest::ignoreMessage(QtInfoMsg, "[Oculan] Window close ignored: OSTREL_OCULAN_BRIDGE_OFF locks exit on this machine.");
        KioskShell shell(view, hubAvailable);
        qunsetenv("OSTREL_OCULAN_BRIDGE_OFF");
        QSignalSpy closed(&shell, &KioskShell::closed);
        WindowManagerCloses requests;
        shell.installEventFilter(&requests);
        showKioskShell(&shell);
        QVERIFY(QTest::qWaitForWindowExposed(&shell, 30000));
        // A key sent while the window is still taking the focus is lost on a busy host: sent again
        // every few seconds until the window manager has asked the window to close.
        QElapsedTimer sinceKey;
        QVERIFY(waitFor([&] {
            if (requests.count > 0)
                return true;
            if (!sinceKey.isValid() || sinceKey.elapsed() > 3000) {
                const QString id = QString::number(shell.winId());
                runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
                runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
                sinceKey.start();
            }
            return false;
        }, 60000));
        QCOMPARE(closed.size(), closes ? 1 : 0);
        QCOMPARE(shell.isVisible(), !closes);
        if (!closes) {
            shell.close(); // the program's own close, as the Hub return does, still passes
            QCOMPARE(closed.size(), 1);
        }
    }

    void viewAddressFromTheStoreIsLoggedOnOneShortLine()
    {
        OculanView view;
        view.url = QStringLiteral("https://") + QString(5000, QLatin1Char('\n'));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[OculanBridge\\] Bridge not installed")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Oculan\\] View has no usable URL: .{1,130}$")));
        KioskWindow window(view, false, nullptr, false);
        QVERIFY(window.url().isEmpty());
        // A password in an address that is not usable stays out of the log.
        OculanView secret;
        secret.url = QStringLiteral("https://operator:s3cret@");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[OculanBridge\\] Bridge not installed")));
        QTest::ignoreMessage(QtWarningMsg, "[Oculan] View has no usable URL: https://");
        KioskWindow withSecret(secret, false, nullptr, false);

        OculanView named = viewOf(QUrl(QStringLiteral("http://127.0.0.1:9")));
        named.project = QString(5000, QLatin1Char('p'));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Loading http://127\\.0\\.0\\.1:9/runtime/p{1,240}\u2026$")));
        KioskWindow loading(named, false, nullptr, false);
    }

    // A window closed while its page loads leaves the page to finish alone: deleted mid-load, it
    // left the engine starting its renderer, and the engine's shutdown at the program's end
    // crashed over that work. A window of the same view made meanwhile takes the storage back
    // at once; a window closed after its load takes its page along.
    void closedWindowLetsItsPageFinishLoading_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("reopened");
        QTest::addColumn<bool>("quitting");
        QTest::newRow("closed in the turn its load was asked for") << false << false << false;
        QTest::newRow("closed while loading, then opened again") << false << true << false;
        QTest::newRow("closed once loaded") << true << false << false;
        QTest::newRow("closed while loading, as the session ends") << false << false << true;
    }

    void closedWindowLetsItsPageFinishLoading()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, reopened);
        QFETCH(bool, quitting);
        // Told to quit outside its own loop, the application refuses every new loop until one runs.
        const auto resume = qScopeGuard([quitting] {
            if (!quitting)
                return;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QApplication::exec();
        });
        KioskGateway gateway;
        QVERIFY(gateway.start());
        const OculanView view = viewOf(gateway.httpUrl());
        auto window = std::make_unique<KioskWindow>(view, false, nullptr, false);
        window->show();
        const QPointer<QWebEnginePage> page = window->page();
        const QPointer<QWebEngineProfile> profile = window->profile();
        QSignalSpy finished(page.data(), &QWebEnginePage::loadFinished);
        if (loaded)
            QVERIFY(finished.wait(30000));
        window.reset();
        QCOMPARE(page.isNull(), loaded);
        if (reopened) {
            KioskWindow again(view, false, nullptr, true);
            QVERIFY(page.isNull());
            QVERIFY(profile.isNull());
            QVERIFY(again.profile() != nullptr);
            return;
        }
        if (quitting) {
            // What the session manager sends as the session ends, with the Hub open.
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
        }
        releaseClosedPages();
        QVERIFY(page.isNull());
        // It went when its load ended, not at the deadline.
        QCOMPARE(finished.size(), 1);
        if (loaded)
            QTRY_VERIFY_WITH_TIMEOUT(profile.isNull(), 20000); // released a turn after its page, as ever
        else
            QVERIFY(profile.isNull());
    }

    // Its owner done with it while its page loads, a window stays, hidden, until the load has
    // ended: its page keeps its web channel (taken from a page still loading, the engine crashed
    // at times at the program's end), and nothing the page asks of its bridge is done meanwhile.
    void windowClosedByItsOwnerStaysUntilItsPageLoaded()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        auto window = std::make_unique<KioskWindow>(viewOf(gateway.httpUrl()), false, nullptr, false);
        window->show();
        const QPointer<KioskWindow> kept(window.get());
        const QPointer<QWebEnginePage> page = window->page();
        const QPointer<QWebEngineProfile> profile = window->profile();
        OculanBridge *bridge = window->bridge();
        QVERIFY(bridge != nullptr);
        QSignalSpy finished(page.data(), &QWebEnginePage::loadFinished);
        QVERIFY(window->isLoading());
        const auto asked = [&] {
            return bridge->call(QStringLiteral("fullScreen"), {}, QStringLiteral("Main"), QStringLiteral("button"),
                                QStringLiteral("r1")).value(QStringLiteral("ok")).toBool();
        };
        QVERIFY(asked());
        // The full screen it was granted just before comes too late to show the closed window.
        closeKioskWindow(window.release());
        QVERIFY(!kept.isNull());
        QVERIFY(kept->isHidden());
        QVERIFY(page->webChannel() != nullptr);
        QVERIFY(!asked());
        QCoreApplication::sendPostedEvents(bridge, QEvent::MetaCall);
        QVERIFY(kept->isHidden());
        // A deadline past the program's own, so a slow load on a loaded host still ends first.
        releaseClosedPages(30000);
        QVERIFY(kept.isNull());
        QVERIFY(page.isNull());
        // It went when its load ended, not at the deadline.
        QCOMPARE(finished.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(profile.isNull(), 20000); // released a turn after its page, as ever
    }

    // Qt keeps an accessible interface for a window from its title on, whether or not anything
    // reads it, and forgets it only as the window goes. One kept past its window was handed to
    // the next window made at the same address, which crashed on it as it took its title.
    void closedWindowLeavesNoAccessibleInterfaceBehind()
    {
        auto *window = new KioskWindow(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, false);
        const QPointer<KioskWindow> kept(window);
        const QAccessible::Id id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(window));
        QVERIFY(id != 0);
        QVERIFY(window->isLoading());
        closeKioskWindow(window);
        QVERIFY(!kept.isNull());
        releaseClosedPages(30000);
        QVERIFY(kept.isNull());
        QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
    }

    // Unattended, the program's end closes the shell and waits for its page, however it ends: the
    // application used to quit with the shell and its page alive, and the engine shut down under
    // them at the program's end.
    void unattendedEndLeavesNoPageAlive_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("byWindow");
        QTest::newRow("exit asked as the page starts loading") << false << false;
        QTest::newRow("exit asked once the page loaded") << true << false;
        QTest::newRow("window closed as the page starts loading") << false << true;
    }

    void unattendedEndLeavesNoPageAlive()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, byWindow);
        KioskGateway gateway;
        QVERIFY(gateway.start());
        QPointer<KioskShell> shell;
        QPointer<QWebEnginePage> page;
        QPointer<QWebEngineProfile> profile;
        bool ended = false;
        const auto tidy = qScopeGuard([&] {
            delete shell.data();
            releaseClosedPages();
        });
        // Runs once the unattended loop is under way, before the shell's first probe is answered.
        QTimer::singleShot(0, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<KioskShell *>(widget))
                    shell = found;
            }
            if (!shell)
                return QCoreApplication::quit();
            page = shell->kioskWindow()->page();
            profile = shell->kioskWindow()->profile();
            const auto end = [&] {
                if (std::exchange(ended, true))
                    return;
                if (byWindow)
                    shell->close();
                else
                    shell->kioskWindow()->requestExit();
            };
            if (loaded)
                connect(page, &QWebEnginePage::loadFinished, shell, end);
            else
                connect(page, &QWebEnginePage::loadStarted, shell, end);
        });
        // Should the loop never end, it ends here and the test fails.
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, qApp, &QCoreApplication::quit);
        deadline.start(60000);
        const int code = runUnattended(viewOf(gateway.httpUrl()));
        QCOMPARE(code, 0);
        QVERIFY(ended);
        QVERIFY(shell.isNull());
        QVERIFY(page.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(profile.isNull(), 20000); // released a turn after its page, as ever
    }

    void pageConsoleTextIsLoggedOnOneShortLine()
    {
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        QSignalSpy loaded(window->page(), &QWebEnginePage::loadFinished);
        window->page()->load(QUrl(QStringLiteral("about:blank")));
        QVERIFY(loaded.wait(20000));
        LogLines log;
        window->page()->runJavaScript(
            QStringLiteral("console.error('forged\\n[Oculan] Exit Oculan from the exit dock.' + 'x'.repeat(5000))"));
        QVERIFY(waitFor([] { return !LogLines::console().isEmpty(); }, 20000));
        const QString line = LogLines::console().first();
        QVERIFY2(line.startsWith(QStringLiteral("forged [Oculan] Exit Oculan")), qPrintable(line.left(80)));
        QVERIFY(!line.contains(QLatin1Char('\n')));
        QVERIFY2(line.size() <= 401, qPrintable(QString::number(line.size())));
    }

    // A page writing to its console in a loop: the log takes a bounded number of its lines a
    // minute and says how many it left out once the next minute begins.
    void pageConsoleFloodIsBoundedAndSaid()
    {
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        qint64 now = 0;
        window->kioskPage()->setClock([&now] { return now; });
        QSignalSpy loaded(window->page(), &QWebEnginePage::loadFinished);
        window->page()->load(QUrl(QStringLiteral("about:blank")));
        QVERIFY(loaded.wait(20000));
        LogLines log;
        const int budget = KioskPage::kConsoleLinesPerMinute;
        window->page()->runJavaScript(QStringLiteral("for (let i = 0; i < %1; ++i) console.error('line ' + i)").arg(budget + 50));
        KioskPage *page = window->kioskPage();
        QVERIFY(waitFor([&] { return LogLines::console().size() == budget && page->consoleLinesLeftOut() == 50; }, 20000));
        QCOMPARE(LogLines::console().at(budget - 1), QStringLiteral("line %1").arg(budget - 1));
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[Oculan] The page wrote")));
        now += 60000;
        window->page()->runJavaScript(QStringLiteral("console.error('next minute')"));
        QVERIFY(waitFor([] { return LogLines::console().contains(QStringLiteral("next minute")); }, 20000));
        QCOMPARE(LogLines::console().size(), budget + 1);
        QVERIFY(LogLines::hostSaid(QStringLiteral("[Oculan] The page wrote 50 more lines to its console than the log takes "
                                                  "(%1 a minute); they were left out.").arg(budget)));
    }

    // A real click on a screen's file field: no file dialog may open over the kiosk.
    void pageFilePickerStaysShut()
    {
        HostDialogAnswerer dialogs({});
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        QSignalSpy loaded(window->page(), &QWebEnginePage::loadFinished);
        window->page()->load(QUrl(QStringLiteral("about:blank")));
        window->resize(800, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        QVERIFY(waitFor([&] { return !loaded.isEmpty(); }, 20000));
        QCOMPARE(pageValue(window->page(),
                           QStringLiteral("document.body.innerHTML = '<input id=\"f\" type=\"file\" style=\"position:fixed;"
                                          "left:0;top:0;width:100%;height:100%\">'; true")),
                 QVariant(true));
        LogLines log;
        // Clicked again every few seconds: a click sent while the window is still taking the focus is lost.
        QElapsedTimer sinceClick;
        QVERIFY(waitFor([&] {
            if (LogLines::hostSaid(QStringLiteral("[Oculan] Refused a file picker")) || !dialogs.fileDialogTitles.isEmpty())
                return true;
            if (!sinceClick.isValid() || sinceClick.elapsed() > 3000) {
                const QString id = QString::number(window->window()->winId());
                runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
                runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                                                    QStringLiteral("400"), QStringLiteral("300"), QStringLiteral("click"),
                                                    QStringLiteral("1")});
                sinceClick.start();
            }
            return false;
        }, 60000));
        QCOMPARE(dialogs.fileDialogTitles, QStringList());
    }

    // Print, PDF and save ask without a loop of their own: the call returns with the dialog up,
    // and a window closed meanwhile takes its dialog along and answers nothing.
    void hostDialogsWaitInNoLoopOfTheirOwnAndGoWithTheWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("print") << "print";
        QTest::newRow("PDF") << "pdf";
        QTest::newRow("save file") << "save";
    }

    void hostDialogsWaitInNoLoopOfTheirOwnAndGoWithTheWindow()
    {
        QFETCH(QString, action);
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        QSignalSpy completed(window->bridge(), &OculanBridge::completed);
        bool returned = false;
        bool returnedFirst = false;
        int level = -1;
        QPointer<QDialog> met;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (met || !(qobject_cast<QPrintDialog *>(modal) || qobject_cast<QFileDialog *>(modal)))
                return;
            met = qobject_cast<QDialog *>(modal);
            level = QThread::currentThread()->loopLevel();
            returnedFirst = returned;
            window.reset(); // the window goes while its dialog is up
        });
        poll.start(20);
        if (action == QLatin1String("print"))
            window->printScreen(QStringLiteral("r1"));
        else if (action == QLatin1String("pdf"))
            window->printScreenToPdf(QStringLiteral("r1"), QStringLiteral("screen.pdf"));
        else
            window->saveFileAs(QStringLiteral("r1"), QStringLiteral("report.csv"), QByteArray("a,b\n"));
        returned = true;
        QVERIFY(waitFor([&] { return level >= 0; }, 30000));
        QCOMPARE(level, 0);
        QVERIFY(returnedFirst);
        QVERIFY(!window);
        QVERIFY(waitFor([&] { return met.isNull(); }, 30000));
        QVERIFY(completed.isEmpty());
    }

    // The engine takes a download only inside its handler; its question opens without a loop of
    // its own. A view closed while it is up cancels the download, and nothing is saved; a Cancel
    // is said as one. Either way the download's holding folder goes.
    void downloadQuestionWaitsInNoLoopOfItsOwn_data()
    {
        QTest::addColumn<bool>("closeView");
        QTest::newRow("view closed during the question") << true;
        QTest::newRow("operator cancels") << false;
    }

    void downloadQuestionWaitsInNoLoopOfItsOwn()
    {
        QFETCH(bool, closeView);
        KioskGateway gateway;
        QVERIFY(gateway.start());
        auto shell = std::make_unique<KioskShell>(viewOf(gateway.httpUrl()), true);
        showKioskShell(shell.get());
        QVERIFY(waitFor([&] { return bridgeReady(*shell); }, 60000));
        QPointer<QWebEngineProfile> profile = shell->kioskWindow()->profile();
        QPointer<QFileDialog> met;
        int level = -1;
        QString held;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (met || !files || files->windowTitle() != QLatin1String("Save the download"))
                return;
            met = files;
            level = QThread::currentThread()->loopLevel();
            if (const KioskDownload *asked = shell->kioskWindow()->askedDownload())
                held = asked->heldFile();
            if (closeView)
                shell.reset();
            else
                files->reject();
        });
        poll.start(20);
        LogLines log;
        pageValue(pageOf(*shell), QStringLiteral("offerDownload('readings.csv', 'x,y'); true"));
        QVERIFY(waitFor([&] { return level >= 0; }, 30000));
        QCOMPARE(level, 0);
        QVERIFY(waitFor([&] { return met.isNull(); }, 30000));
        QVERIFY2(waitFor([&] { return heldDownloads() == 0; }, 30000), qPrintable(heldDownloadNames().join(QStringLiteral(", "))));
        // The engine, slow under load, may put the file in place after it said the download was
        // cancelled: it goes then too.
        QVERIFY(!held.isEmpty());
        QVERIFY(writeFile(held, "x,y"));
        QVERIFY2(waitFor([&] { return heldDownloads() == 0; }, 30000), qPrintable(heldDownloadNames().join(QStringLiteral(", "))));
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(!QFile::exists(QDir(downloads).filePath(QStringLiteral("readings.csv"))));
        QVERIFY(LogLines::hostSaid(QStringLiteral("[OculanBridge] download \"readings.csv\"")));
        if (!closeView) {
            QVERIFY(waitFor([&] { return LogLines::hostSaid(QStringLiteral("[OculanBridge] Download readings.csv canceled by the operator")); }, 10000));
            return;
        }
        QVERIFY(!shell);
        QTRY_VERIFY_WITH_TIMEOUT(profile.isNull(), 30000);
        // Nobody pressed Cancel, and the bridge that would say so went with the view.
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[OculanBridge] Download readings.csv")));
    }

    // A download waits in the holding folder while its question is up, and nobody may be there to
    // answer: past the limit it is cancelled and said, and the question goes. A page holds one
    // download at a time. What runs that are over left in the holding folder goes when a view
    // starts, on a worker that the view's start does not wait for, and what the engine left beside
    // a download goes when it ends.
    void downloadLeftUnansweredIsBoundedAndTheHoldingFolderCleared()
    {
        const QDir base(downloadHoldingBase());
        const auto leave = [&](const QString &folder) {
            return writeFile(base.filePath(folder + QStringLiteral("/1-readings.csv")), "x,y");
        };
        QVERIFY(leave(QStringLiteral("crashed")));
        QVERIFY(leave(QStringLiteral("ended")));
        const QByteArray endedLock = lockOfEndedRun();
        QVERIFY(!endedLock.isEmpty());
        QVERIFY(writeFile(base.filePath(QStringLiteral("ended.lock")), endedLock));
        // Another kiosk of the same account, running now.
        QLockFile other(base.filePath(QStringLiteral("other.lock")));
        QVERIFY(other.tryLock(0));
        QVERIFY(leave(QStringLiteral("other")));
        // A link is removed, never what it points to.
        QTemporaryDir elsewhere;
        QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("keep.txt")), "kept"));
        QVERIFY(QFile::link(elsewhere.path(), base.filePath(QStringLiteral("link"))));

        KioskDownload::setUnansweredLimit(256 * 1024);
        const auto restore = qScopeGuard([] { KioskDownload::setUnansweredLimit(0); });
        qint64 now = 0;
        KioskGateway gateway;
        QVERIFY(gateway.start());
        PoolHold pool;
        pool.hold();
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        QVERIFY(base.exists(QStringLiteral("crashed")));
        pool.release();
        QVERIFY(waitFor([&] { return !base.exists(QStringLiteral("crashed")) && !base.exists(QStringLiteral("ended.lock")); },
                        30000));
        QVERIFY(!base.exists(QStringLiteral("ended")));
        QVERIFY(!QFileInfo(base.filePath(QStringLiteral("link"))).isSymLink());
        QVERIFY(QFile::exists(elsewhere.filePath(QStringLiteral("keep.txt"))));
        QVERIFY(base.exists(QStringLiteral("other/1-readings.csv")));
        other.unlock();
        QVERIFY(QDir(base.filePath(QStringLiteral("other"))).removeRecursively());

        OculanBridge *bridge = shell.kioskWindow()->bridge();
        bridge->setClock([&] { return now; });
        QList<QPointer<QFileDialog>> asked;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (files && files->windowTitle() == QLatin1String("Save the download") && !asked.contains(files))
                asked << files;
        });
        poll.start(20);
        LogLines log;

        pageValue(pageOf(shell), QStringLiteral("offerDownload('first.csv', 'x,y'); true"));
        QVERIFY(waitFor([&] { return asked.size() == 1 && heldDownloads() == 1; }, 30000));
        now += 5000;
        pageValue(pageOf(shell), QStringLiteral("offerDownload('second.csv', 'z'); true"));
        QVERIFY(waitFor([&] {
            return pageHeard(shell, QStringLiteral("notice"),
                             QStringLiteral("Download: Oculan is already printing or saving a file."));
        }, 30000));
        QCOMPARE(heldDownloads(), 1);
        QDirIterator held(downloadHoldingBase(), QDir::Files, QDirIterator::Subdirectories);
        QString runFolder;
        while (held.hasNext()) {
            const QFileInfo file = held.nextFileInfo();
            if (file.fileName().endsWith(QLatin1String("first.csv")))
                runFolder = file.absolutePath();
        }
        QVERIFY(!runFolder.isEmpty());
        asked.first()->reject();
        QVERIFY(waitFor([&] { return heldDownloads() == 0 && !bridge->isBusy(); }, 30000));

        // What the engine leaves in the run's folder goes when the next download ends.
        QVERIFY(writeFile(QDir(runFolder).filePath(QStringLiteral("stray.csv.download")), "left"));
        now += 5000;
        pageValue(pageOf(shell), QStringLiteral("offerDownload('big.csv', 'x'.repeat(1024 * 1024)); true"));
        const QString failed =
            QStringLiteral("Could not save big.csv: it grew past 256.0 kB before a place to save it was chosen; start it "
                           "again and choose the place sooner.");
        QVERIFY(waitFor([&] { return LogLines::hostSaid(QStringLiteral("[OculanBridge] Download big.csv failed: ") + failed); },
                        30000));
        QVERIFY(waitFor([&] { return pageHeard(shell, QStringLiteral("notice"), QStringLiteral("Download: ") + failed); }, 30000));
        QVERIFY(waitFor([&] { return heldDownloads() == 0 && !bridge->isBusy(); }, 30000));
        QVERIFY(waitFor([&] { return std::none_of(asked.cbegin(), asked.cend(), [](const QPointer<QFileDialog> &d) {
                                  return d && d->isVisible();
                              }); }, 30000));
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(!QFile::exists(QDir(downloads).filePath(QStringLiteral("big.csv"))));
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[OculanBridge] Download big.csv canceled")));
    }

    // A run that ended between making its lock and writing it leaves the lock empty or garbled:
    // once older than any run takes to write one, it goes with its folder. Younger, or still held
    // by a process, it stays.
    void unwrittenLockOfAnEndedRunIsSweptOnceOld_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("ageMinutes");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("swept");
        QTest::newRow("empty, old") << QByteArray() << 60 << false << true;
        QTest::newRow("zeros of a power cut, old") << QByteArray(64, '\0') << 60 << false << true;
        QTest::newRow("no number, old") << QByteArray("run\noculan\nhost\n") << 11 << false << true;
        QTest::newRow("empty, being written") << QByteArray() << 0 << false << false;
        QTest::newRow("empty, just under the age") << QByteArray() << 9 << false << false;
        QTest::newRow("empty, stamped ahead of the clock") << QByteArray() << -60 << false << false;
        QTest::newRow("garbled, held by a process") << QByteArray("garbled") << 60 << true << false;
    }

    void unwrittenLockOfAnEndedRunIsSweptOnceOld()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ageMinutes);
        QFETCH(bool, held);
        QFETCH(bool, swept);
        const QDir base(downloadHoldingBase());
        const QString lockPath = base.filePath(QStringLiteral("unwritten.lock"));
        const QString folder = base.filePath(QStringLiteral("unwritten"));
        const auto tidy = qScopeGuard([&] {
            QFile::remove(lockPath);
            QDir(folder).removeRecursively();
        });
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("1-readings.csv")), "x,y"));
        QLockFile holder(lockPath);
        if (held)
            QVERIFY(holder.tryLock(0));
        {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(lock.write(content), content.size());
            QVERIFY(lock.flush());
            QVERIFY(lock.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60LL * ageMinutes),
                                     QFileDevice::FileModificationTime));
        }
        clearDownloadLeftovers();
        QCOMPARE(QFileInfo::exists(lockPath), !swept);
        QCOMPARE(QFileInfo::exists(folder), !swept);
    }

    // A PDF put in the place of an older one replaces it only whole: on a disk that cannot take
    // the new one, the older file stays as it was and the page hears the PDF was not written.
    void pdfThatDoesNotFitLeavesTheOlderFileAsItWas()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("screen.pdf"));
        {
            QFile older(path);
            QVERIFY(older.open(QIODevice::WriteOnly));
            QCOMPARE(older.write("the older report"), 16);
        }
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        HostDialogAnswerer dialogs({path});
        // The save dialog asks before it replaces the file: yes.
        QTimer replace;
        connect(&replace, &QTimer::timeout, this, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                    yes->click();
            }
        });
        replace.start(50);
        // A full disk: a file size limit, which binds root too.
        struct rlimit limit {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const struct rlimit unlimited = limit;
        const auto xfsz = std::signal(SIGXFSZ, SIG_IGN);
        const auto restore = qScopeGuard([unlimited, xfsz] {
            ::setrlimit(RLIMIT_FSIZE, &unlimited);
            std::signal(SIGXFSZ, xfsz);
        });
        // The limit binds the whole test process, the engine's own files and shared memory too (the
        // page's fetches fail and it reloads), so it holds only while the PDF is written: the write
        // waits behind the held pool until the engine has made the PDF, and the event loop does not
        // run until the limit is gone again.
        PoolHold pool;
        pool.hold();
        const QString pdf = post(shell, QStringLiteral("printToPdf"), QStringLiteral("{fileName: 'screen'}"));
        QVERIFY(waitFor([&] { return !shell.kioskWindow()->findChildren<QFutureWatcherBase *>().isEmpty(); }, 60000));
        limit.rlim_cur = 8;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        pool.release();
        const bool writeEnded = QThreadPool::globalInstance()->waitForDone(30000);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        QVERIFY(writeEnded);
        // Read once: the stand-in page reloads itself when a health check of its fails.
        QJsonObject done;
        QVERIFY(waitFor([&] { return !(done = eventFor(shell, QStringLiteral("completed"), pdf)).isEmpty(); }, 30000));
        QCOMPARE(done.value(QStringLiteral("ok")), QJsonValue(false));
        QCOMPARE(done.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Could not write %1.").arg(QDir::toNativeSeparators(path)));
        QCOMPARE(dialogs.fileDialogTitles, QStringList{QStringLiteral("Save the screen as a PDF")});
        QFile older(path);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("the older report"));
        // Nothing half written is left beside it.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("screen.pdf")});
    }

    // A PDF saved under a name without ".pdf" is written to that name with ".pdf" added: a file of
    // that name already there is replaced only when the operator says so, as for the name typed.
    // The window asks, once, whatever the dialog: a native one would ask about the name as typed.
    void pdfNamedWithoutItsSuffixAsksBeforeReplacingAFile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("replaced");
        QTest::newRow("no suffix") << QStringLiteral("report") << QStringLiteral("report.pdf");
        QTest::newRow("another suffix") << QStringLiteral("report.v2") << QStringLiteral("report.v2.pdf");
        QTest::newRow("its own suffix") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
    }
    void pdfNamedWithoutItsSuffixAsksBeforeReplacingAFile()
    {
        QFETCH(QString, typed);
        QFETCH(QString, replaced);
        QTemporaryDir out;
        const QString older = out.filePath(replaced);
        {
            QFile file(older);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the older report");
        }
        HostDialogAnswerer dialogs({out.filePath(typed)});
        QStringList asked;
        QStringList askedBy;
        QTimer no;
        connect(&no, &QTimer::timeout, this, [&asked, &askedBy] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (QAbstractButton *button = box->button(QMessageBox::No)) {
                    asked << box->text();
                    askedBy << box->objectName();
                    button->click();
                }
            }
        });
        no.start(50);
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        QSignalSpy completed(window->bridge(), &OculanBridge::completed);
        window->printScreenToPdf(QStringLiteral("p1"), QStringLiteral("screen.pdf"));
        QVERIFY(waitFor([&] { return completed.size() == 1; }, 30000));
        QCOMPARE(completed.at(0), (QVariantList{QStringLiteral("p1"), false, true, QString()}));
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(replaced), qPrintable(asked.first()));
        QCOMPARE(askedBy, QStringList{QStringLiteral("oculanReplacePdfQuestion")});
        QVERIFY(dialogs.lastFileDialogOptions.testFlag(QFileDialog::DontConfirmOverwrite));
        QFile file(older);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the older report"));
    }

    // The save dialogs a screen opens are no file manager: anyone at the station could rename or
    // delete the machine's files from them (their context menu, the Delete key), as the engine's
    // own picker, which the kiosk keeps shut, would let them. They are Qt's own on any platform
    // theme, where that holds.
    void saveDialogsLeaveTheMachinesFilesAsTheyAre_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::newRow("save file") << false;
        QTest::newRow("save the screen as a PDF") << true;
    }

    void saveDialogsLeaveTheMachinesFilesAsTheyAre()
    {
        QFETCH(bool, pdf);
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        QSignalSpy completed(window->bridge(), &OculanBridge::completed);
        QPointer<QFileDialog> seen;
        if (pdf)
            window->printScreenToPdf(QStringLiteral("r1"), QStringLiteral("Overview.pdf"));
        else
            window->saveFileAs(QStringLiteral("r1"), QStringLiteral("readings.csv"), QByteArray("a,b\n"));
        // Both open their dialog without waiting on it.
        QVERIFY(waitFor([&] {
            seen = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            return !seen.isNull();
        }, 20000));
        // Whatever chooser the platform theme would offer instead.
        QVERIFY(seen->testOption(QFileDialog::DontUseNativeDialog));
        auto *model = seen->findChild<QFileSystemModel *>();
        QVERIFY(model);
        QVERIFY(model->isReadOnly());
        for (const char *name : {"qt_rename_action", "qt_delete_action"}) {
            auto *action = seen->findChild<QAction *>(QLatin1String(name));
            QVERIFY2(action && !action->isEnabled(), name);
        }
        seen->reject();
        QVERIFY(waitFor([&] { return completed.size() == 1; }, 20000));
        QCOMPARE(completed.at(0).at(2), QVariant(true)); // canceled
    }

    // Save file writes on a worker: while the pool is held the window goes on, and a window closed
    // before the write ends still leaves the whole file and answers nothing on its gone bridge.
    void savedFilesAreWrittenOffTheGuiThread()
    {
        QTemporaryDir out;
        const QString first = out.filePath(QStringLiteral("first.csv"));
        const QString second = out.filePath(QStringLiteral("second.csv"));
        HostDialogAnswerer dialogs({first, second});
        auto window = std::make_unique<KioskWindow>(viewOf(QUrl(QStringLiteral("http://127.0.0.1:9"))), false, nullptr, true);
        QSignalSpy completed(window->bridge(), &OculanBridge::completed);
        PoolHold pool;
        pool.hold();
        window->saveFileAs(QStringLiteral("r1"), QStringLiteral("first.csv"), QByteArray("a,b\n1,2\n"));
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QVERIFY(waitFor([&] { return ticked; }, 10000));
        QVERIFY(!QFile::exists(first));
        QVERIFY(completed.isEmpty());
        pool.release();
        QVERIFY(waitFor([&] { return completed.size() == 1; }, 20000));
        QCOMPARE(completed.at(0), (QVariantList{QStringLiteral("r1"), true, false, QStringLiteral("Saved %1.").arg(first)}));

        const QByteArray rows = QByteArray("x,y\n").repeated(100000);
        pool.hold();
        window->saveFileAs(QStringLiteral("r2"), QStringLiteral("second.csv"), rows);
        QVERIFY(waitFor([&] { return dialogs.fileDialogTitles.size() == 2; }, 20000)); // answered, the write held
        window.reset();
        pool.release();
        QVERIFY(waitFor([&] { return QFile::exists(second); }, 20000));
        QFile saved(second);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), rows);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(dialogs.fileDialogTitles, (QStringList{QStringLiteral("Save file"), QStringLiteral("Save file")}));
    }

    // What the project asked for is shown at once and kept for the next start on the file
    // worker, in the order asked; the next start shows it before the gateway answers.
    void projectLookIsKeptOffTheGuiThreadForTheNextStart()
    {
        using ostrel::tessan::OstrelTheme;
        QImage image(12, 4, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Brand", "brandKit": {"chromeTheme": "night", "logo": "logo.png"},
                                 "oculan": {"showExitArrow": false}}])");
        gateway.addAsset(QStringLiteral("Brand"), QStringLiteral("logo.png"), png);
        QVERIFY(gateway.start());
        const OstrelTheme before = ostrel::tessan::currentTheme();
        const auto restore = qScopeGuard([before] { applyThemeIfChanged(before); });
        applyThemeIfChanged(OstrelTheme::Daylight);
        OculanView view = viewOf(gateway.httpUrl());
        view.project = QStringLiteral("Brand");
        const QUrl url = ostrel::tessan::normaliseGatewayUrl(view.url);
        const QString themeKey = QStringLiteral("oculan/projectTheme/") + projectSettingsKey(url, view.project);
        {
            PoolHold files(OculanViewStore::worker());
            files.hold();
            KioskShell shell(view, false);
            auto *boot = shell.findChild<OculanBootScreen *>();
            QVERIFY(waitFor([&] {
                return !shell.exitDock()->arrowVisible() && boot->showsProjectLogo() &&
                       ostrel::tessan::currentTheme() == OstrelTheme::Night;
            }, 60000));
            // Shown, while the worker that keeps it is held: nothing is on the disk yet.
            const auto settings = kioskSettings();
            QVERIFY(!readExitArrowPreference(*settings, url, view.project));
            QVERIFY(!settings->contains(themeKey));
            QVERIFY(readCachedLogo(url, view.project).isEmpty());
        }
        // Kept once the worker runs, the shell gone meanwhile.
        QVERIFY(OculanViewStore::finishSaves(30000));
        {
            const auto settings = kioskSettings();
            QVERIFY(readExitArrowPreference(*settings, url, view.project) == std::optional<bool>(false));
            QCOMPARE(settings->value(themeKey).toString(), QStringLiteral("night"));
            QCOMPARE(readCachedLogo(url, view.project), png);
        }
        // Writes of one key follow each other as asked: the last one stays.
        struct Writes {
            QList<QByteArray> logos;
            QList<bool> arrows;
        };
        for (const Writes &w : {Writes{{png + "x", QByteArray()}, {false, true}},
                                Writes{{png + "y", png}, {true, false}}}) {
            {
                PoolHold files(OculanViewStore::worker());
                files.hold();
                for (const QByteArray &logo : w.logos)
                    storeCachedLogoLater(url, view.project, logo);
                for (const bool arrow : w.arrows)
                    storeExitArrowPreferenceLater(url, view.project, arrow);
            }
            QVERIFY(OculanViewStore::finishSaves(30000));
            QCOMPARE(readCachedLogo(url, view.project), w.logos.last());
            QVERIFY(readExitArrowPreference(*kioskSettings(), url, view.project) == std::optional<bool>(w.arrows.last()));
        }

        // The next start, with the gateway away: the logo and the arrow as the project last asked.
        gateway.stop();
        KioskShell again(view, false);
        auto *boot = again.findChild<OculanBootScreen *>();
        QVERIFY(waitFor([&] { return boot->showsProjectLogo(); }, 30000));
        QVERIFY(!again.exitDock()->arrowVisible());
    }

    // What a view showed last is read on the file worker: the shell is built without waiting for
    // it and shown once it is read, in that look. A disk that does not answer in time lets the
    // shell show without it, and the late answer changes nothing of what shows.
    void storedLookIsReadOffTheGuiThreadAndShownFirst_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("read in time") << false;
        QTest::newRow("disk stuck past the wait") << true;
    }

    void storedLookIsReadOffTheGuiThreadAndShownFirst()
    {
        QFETCH(bool, stuck);
        using ostrel::tessan::OstrelTheme;
        KioskGateway gateway;
        QVERIFY(gateway.start());
        gateway.stop();
        OculanView view = viewOf(gateway.httpUrl());
        view.project = stuck ? QStringLiteral("Stuck") : QStringLiteral("Kept");
        const QUrl url = ostrel::tessan::normaliseGatewayUrl(view.url);
        {
            const auto settings = kioskSettings();
            settings->setValue(QStringLiteral("oculan/projectTheme/") + projectSettingsKey(url, view.project),
                               QStringLiteral("night"));
            storeExitArrowPreference(*settings, url, view.project, false);
        }
        storeCachedLogo(url, view.project, pngOf({12, 4}));
        const OstrelTheme before = ostrel::tessan::currentTheme();
        const auto restore = qScopeGuard([before] { applyThemeIfChanged(before); });
        applyThemeIfChanged(OstrelTheme::Daylight);
        PoolHold files(OculanViewStore::worker());
        files.hold();
        KioskShell shell(view, false);
        auto *boot = shell.findChild<OculanBootScreen *>();
        ShownLook atShow(shell, *boot);
        showKioskShell(&shell);
        // Built and asked to show while the disk holds the read: nothing was read on this thread.
        QVERIFY(!shell.isVisible());
        QCOMPARE(ostrel::tessan::currentTheme(), OstrelTheme::Daylight);
        QVERIFY(shell.exitDock()->arrowVisible());
        QVERIFY(!boot->showsProjectLogo());
        if (!stuck)
            files.release();
        QVERIFY(waitFor([&] { return atShow.seen; }, 30000));
        QCOMPARE(atShow.theme, stuck ? OstrelTheme::Daylight : OstrelTheme::Night);
        QCOMPARE(atShow.arrow, stuck);
        QCOMPARE(atShow.logo, !stuck);
        if (stuck) {
            files.release();
            // The late answer reaches the shell, which keeps the look it shows but hides the exit
            // arrow as the project chose.
            QVERIFY(waitFor([&] { return shell.storedLookRead(); }, 30000));
            QCOMPARE(ostrel::tessan::currentTheme(), OstrelTheme::Daylight);
            QVERIFY(!shell.exitDock()->arrowVisible());
            QVERIFY(!boot->showsProjectLogo());
        }
    }

    // A project without a theme of its own falls back to the device theme, which is read on the
    // file worker once the project's document has been read.
    void deviceThemeForAProjectWithoutOneIsReadOffTheGuiThread()
    {
        using ostrel::tessan::OstrelTheme;
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Plain", "brandKit": {}, "oculan": {"showExitArrow": false}}])");
        QVERIFY(gateway.start());
        {
            const auto settings = kioskSettings();
            settings->setValue(QStringLiteral("oculan/deviceTheme"), QStringLiteral("night"));
            settings->remove(QStringLiteral("oculan/lastProjectTheme"));
            settings->sync();
        }
        const OstrelTheme before = ostrel::tessan::currentTheme();
        const auto restore = qScopeGuard([before] { applyThemeIfChanged(before); });
        applyThemeIfChanged(OstrelTheme::Daylight);
        OculanView view = viewOf(gateway.httpUrl());
        view.project = QStringLiteral("Plain");
        PoolHold files(OculanViewStore::worker());
        files.hold();
        KioskShell shell(view, false);
        // The document was read (the arrow goes with it), the device theme waits for the disk.
        QVERIFY(waitFor([&] { return !shell.exitDock()->arrowVisible(); }, 60000));
        QCOMPARE(ostrel::tessan::currentTheme(), OstrelTheme::Daylight);
        files.release();
        QVERIFY(waitFor([&] { return ostrel::tessan::currentTheme() == OstrelTheme::Night; }, 30000));
    }

    // Logos are decoded on a worker; the gateway's, asked for after the cached one, stays shown
    // though the cached one (a large picture) ends its decode later.
    void projectLogoIsDecodedOffTheGuiThreadAndTheNewestWins()
    {
        const QByteArray cached = pngOf({4096, 4096});
        const QByteArray fresh = pngOf({12, 4});
        QVERIFY(cached.size() <= kMaxLogoBytes);
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Logo", "brandKit": {"chromeTheme": "night", "logo": "logo.png"},
                                 "oculan": {"showExitArrow": false}}])");
        gateway.addAsset(QStringLiteral("Logo"), QStringLiteral("logo.png"), fresh);
        QVERIFY(gateway.start());
        const ostrel::tessan::OstrelTheme before = ostrel::tessan::currentTheme();
        const auto restore = qScopeGuard([before] { applyThemeIfChanged(before); });
        OculanView view = viewOf(gateway.httpUrl());
        view.project = QStringLiteral("Logo");
        const QUrl url = ostrel::tessan::normaliseGatewayUrl(view.url);
        storeCachedLogo(url, view.project, cached);
        PoolHold pictures;
        pictures.hold();
        KioskShell shell(view, false);
        auto *boot = shell.findChild<OculanBootScreen *>();
        const auto decodes = [&] { return shell.findChildren<QFutureWatcherBase *>(Qt::FindDirectChildrenOnly).size(); };
        // Both wait for their decode: the cached one read, the gateway's fetched after its document.
        QVERIFY(waitFor([&] { return decodes() == 2 && !shell.exitDock()->arrowVisible(); }, 60000));
        QVERIFY(!boot->showsProjectLogo());
        pictures.release();
        QVERIFY(waitFor([&] { return decodes() == 0; }, 60000));
        QCOMPARE(boot->projectLogoPicture().size(), QSize(12, 4));
        QVERIFY(OculanViewStore::finishSaves(30000));
        QCOMPARE(readCachedLogo(url, view.project), fresh);
    }

    // A shell started just after another one of the same project closed sees the choice that one
    // kept, though it was still being written.
    void nextShellSeesTheChoiceTheLastOneKept()
    {
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Next", "oculan": {"showExitArrow": false}}])");
        QVERIFY(gateway.start());
        OculanView view = viewOf(gateway.httpUrl());
        view.project = QStringLiteral("Next");
        const QUrl url = ostrel::tessan::normaliseGatewayUrl(view.url);
        PoolHold files(OculanViewStore::worker());
        files.hold();
        QPointer<QWebEngineProfile> profile;
        {
            KioskShell first(view, false);
            profile = first.kioskWindow()->profile();
            QVERIFY(waitFor([&] { return !first.exitDock()->arrowVisible(); }, 60000));
        }
        // The next one takes the same browser profile once this one let it go.
        releaseClosedPages();
        QVERIFY(waitFor([&] { return profile.isNull(); }, 20000));
        QVERIFY(!readExitArrowPreference(*kioskSettings(), url, view.project));
        gateway.stop();
        KioskShell next(view, false);
        files.release();
        QVERIFY(waitFor([&] { return next.storedLookRead(); }, 30000));
        QVERIFY(!next.exitDock()->arrowVisible());
    }

    // The unattended end waits for the last write still going to the disk: one let go once the
    // shell is gone is on the disk when the launch returns; one held past the end's deadline
    // does not hold the end beyond it, and the log says the changes may be lost.
    void unattendedEndWaitsForTheLastWrite_data()
    {
        QTest::addColumn<bool>("heldPast");
        QTest::newRow("write let go once the shell is gone") << false;
        QTest::newRow("write held past the deadline") << true;
    }

    void unattendedEndWaitsForTheLastWrite()
    {
        QFETCH(bool, heldPast);
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Until", "oculan": {"showExitArrow": false}},
                                 {"name": "Past", "oculan": {"showExitArrow": false}}])");
        QVERIFY(gateway.start());
        OculanView view = viewOf(gateway.httpUrl());
        view.project = heldPast ? QStringLiteral("Past") : QStringLiteral("Until");
        const QUrl url = ostrel::tessan::normaliseGatewayUrl(view.url);
        QVERIFY(!readExitArrowPreference(*kioskSettings(), url, view.project));
        // Holds the file worker ahead of every read and write of the run.
        const auto gate = std::make_shared<QSemaphore>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        OculanViewStore::worker()->start([gate] { gate->acquire(); });
        bool asked = false;
        QTimer drive;
        connect(&drive, &QTimer::timeout, this, [&] {
            KioskShell *shell = nullptr;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<KioskShell *>(widget))
                    shell = found;
            }
            // Once the project's choice is shown, and so asked to be kept.
            if (asked || !shell || shell->exitDock()->arrowVisible())
                return;
            asked = true;
            if (!heldPast)
                connect(shell, &QObject::destroyed, shell, [gate] { gate->release(); });
            shell->kioskWindow()->requestExit();
        });
        drive.start(20);
        // Should the loop never end, it ends here and the test fails.
        QTimer loopDeadline;
        loopDeadline.setSingleShot(true);
        connect(&loopDeadline, &QTimer::timeout, qApp, &QCoreApplication::quit);
        loopDeadline.start(60000);
        // Should the end wait for good, the write is let go at this deadline, and the test fails.
        QSemaphore ended;
        std::atomic<bool> lateRelease = false;
        std::thread endDeadline([&] {
            if (!ended.tryAcquire(1, 90000)) {
                lateRelease = true;
                gate->release();
            }
        });
        if (heldPast)
            QTest::ignoreMessage(QtWarningMsg, "[Oculan] Ending before the saved views and settings were written; the last changes may be lost.");
        const int code = runUnattended(view);
        const std::optional<bool> onDisk = readExitArrowPreference(*kioskSettings(), url, view.project);
        ended.release();
        endDeadline.join();
        QCOMPARE(code, 0);
        QVERIFY(asked);
        QVERIFY(!lateRelease);
        QVERIFY(onDisk == (heldPast ? std::nullopt : std::optional<bool>(false)));
        if (heldPast) {
            gate->release();
            QVERIFY(OculanViewStore::finishSaves(30000));
            QVERIFY(readExitArrowPreference(*kioskSettings(), url, view.project) == std::optional<bool>(false));
        }
    }

    // A screen that opens the camera again and again (a scanner each time its panel opens) runs
    // for months in one document: the kiosk keeps what it may have to withdraw, not every request.
    void cameraOpenedAgainAndAgainHoldsOneGrant()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        QWebEnginePage *page = pageOf(shell);
        pageValue(page, QStringLiteral(
            "window.cameraOpened = 0; window.cameraFailed = '';"
            "(async function () {"
            "  for (var i = 0; i < 12; ++i) {"
            "    try {"
            "      var stream = await navigator.mediaDevices.getUserMedia({ video: true });"
            "      stream.getTracks().forEach(function (t) { t.stop(); });"
            "      ++window.cameraOpened;"
            "    } catch (e) { window.cameraFailed = String(e); return; }"
            "  }"
            "})(); true"));
        QVERIFY2(waitFor([&] { return pageValue(page, QStringLiteral("window.cameraOpened")).toInt() == 12 ||
                                      !pageValue(page, QStringLiteral("window.cameraFailed")).toString().isEmpty(); }, 30000),
                 qPrintable(pageValue(page, QStringLiteral("window.cameraFailed")).toString()));
        QCOMPARE(pageValue(page, QStringLiteral("window.cameraFailed")).toString(), QString());
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 1);

        // The one kept is what the switch withdraws: once, and the page starts again without it.
        LogLines log;
        pageValue(page, QStringLiteral("window.beforeWithdrawal = true"));
        OculanBridgeSettings noCamera;
        setBridgeSwitch(noCamera, OculanBridgeAction::Camera, false);
        shell.kioskWindow()->bridge()->applySettings(noCamera);
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 0);
        QVERIFY(LogLines::hostSaid(QStringLiteral("[OculanBridge] Revoked the camera grant for")));
        QVERIFY(waitFor([&] { return bridgeReady(shell) && !pageValue(page, QStringLiteral("window.beforeWithdrawal")).toBool(); },
                        30000));
        pageValue(page, QStringLiteral("window.cameraFailed = '';"
                                       "navigator.mediaDevices.getUserMedia({ video: true })"
                                       "  .catch(function (e) { window.cameraFailed = e.name; }); true"));
        QVERIFY(waitFor([&] { return !pageValue(page, QStringLiteral("window.cameraFailed")).toString().isEmpty(); }, 30000));
        QCOMPARE(pageValue(page, QStringLiteral("window.cameraFailed")).toString(), QStringLiteral("NotAllowedError"));
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 0);
    }

    // A link on a screen to a page outside the gateway (a manual, a supplier's site), refused, or
    // to a file the gateway hands out as a download: the engine starts and stops a load that never
    // replaces the screen. Neither the boot screen nor a reload comes, and the camera the screen
    // holds stays withdrawable by its switch.
    void linkThatLeavesNoNewPageLeavesTheScreenAsItIs_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("download");
        QTest::newRow("outside the gateway") << QStringLiteral("http://127.0.0.2:9/manual") << false;
        QTest::newRow("a file of the gateway") << QStringLiteral("/api/projects/Line%201/assets/readings.dat") << true;
    }

    void linkThatLeavesNoNewPageLeavesTheScreenAsItIs()
    {
        QFETCH(QString, href);
        QFETCH(bool, download);
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Line 1", "screens": []}])");
        gateway.addAsset(QStringLiteral("Line 1"), QStringLiteral("readings.dat"), QByteArray("1,2,3"));
        QVERIFY(gateway.start());
        // Before the shell: its page may still tell of a load while it is torn down.
        bool ended = false;
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        QWebEnginePage *page = pageOf(shell);
        pageValue(page, QStringLiteral("window.cameraHeld = ''; window.beforeLink = true;"
                                       "navigator.mediaDevices.getUserMedia({ video: true })"
                                       "  .then(function (s) { window.stream = s; window.cameraHeld = 'yes'; })"
                                       "  .catch(function (e) { window.cameraHeld = String(e); }); true"));
        QVERIFY(waitFor([&] { return !pageValue(page, QStringLiteral("window.cameraHeld")).toString().isEmpty(); }, 30000));
        QCOMPARE(pageValue(page, QStringLiteral("window.cameraHeld")).toString(), QStringLiteral("yes"));
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 1);
        const int loads = gateway.pageLoads();

        LogLines log;
        HostDialogAnswerer answers({});
        connect(page, &QWebEnginePage::loadingChanged, &shell, [&ended](const QWebEngineLoadingInfo &info) {
            ended = ended || info.status() != QWebEngineLoadingInfo::LoadStartedStatus;
        });
        pageValue(page, QStringLiteral("var a = document.createElement('a'); a.href = '%1';"
                                       "document.body.appendChild(a); a.click(); true").arg(href));
        QVERIFY(waitFor([&] { return ended; }, 30000));
        QCOMPARE(shell.connection().state(), GatewayConnectionState::State::Connected);
        QVERIFY(shell.pageShown());
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[Oculan] Waiting for")));
        if (download)
            QVERIFY(waitFor([&] { return answers.fileDialogTitles.contains(QStringLiteral("Save the download")); }, 30000));
        else
            QVERIFY(LogLines::hostSaid(QStringLiteral("[Oculan] Blocked navigation outside the gateway origin: ") + href));
        QVERIFY(pageValue(page, QStringLiteral("window.beforeLink === true")).toBool());
        QCOMPARE(gateway.pageLoads(), loads);
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 1);

        OculanBridgeSettings noCamera;
        setBridgeSwitch(noCamera, OculanBridgeAction::Camera, false);
        shell.kioskWindow()->bridge()->applySettings(noCamera);
        QVERIFY(LogLines::hostSaid(QStringLiteral("[OculanBridge] Revoked the camera grant for")));
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 0);
    }

    // A gateway that answers its screen with 503 (no HMI installed) is said so at once, in its own
    // words once they are read: no "retrying" and no "did not load" on the way.
    void gatewayWithoutHmiIsSaidSoAtOnce()
    {
        KioskGateway gateway(false);
        QVERIFY(gateway.start());
        LogLines log;
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY2(waitFor([&] { return shell.connection().state() == GatewayConnectionState::State::Unavailable &&
                                      shell.connection().reason().startsWith(QLatin1String("Frontend build not found")); },
                         60000),
                 qPrintable(shell.connection().reason()));
        QVERIFY(!shell.pageShown());
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[Oculan] Waiting for %1 — retrying in").arg(shell.connection().target())));
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[Oculan] The screen did not load")));
    }

    // A screen that asks for the camera again while a link of its own is still on its way (a file
    // whose answer is slow to come) still holds one grant once that load stops.
    void cameraAskedForDuringAStoppedLoadHoldsOneGrant()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        HoldingProxy proxy(quint16(gateway.httpUrl().port()), "/slow-file");
        QVERIFY(proxy.listen());
        // Before the shell: its page may still tell of a load while it is torn down.
        bool ended = false;
        KioskShell shell(viewOf(proxy.url()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        QWebEnginePage *page = pageOf(shell);
        const QString openCamera = QStringLiteral(
            "window.cameraHeld = '';"
            "navigator.mediaDevices.getUserMedia({ video: true })"
            "  .then(function (s) { s.getTracks().forEach(function (t) { t.stop(); }); window.cameraHeld = 'yes'; })"
            "  .catch(function (e) { window.cameraHeld = String(e); }); true");
        const auto cameraHeld = [&] {
            return waitFor([&] { return !pageValue(page, QStringLiteral("window.cameraHeld")).toString().isEmpty(); }, 30000) &&
                   pageValue(page, QStringLiteral("window.cameraHeld")).toString() == QLatin1String("yes");
        };
        pageValue(page, openCamera);
        QVERIFY(cameraHeld());

        connect(page, &QWebEnginePage::loadingChanged, &shell, [&ended](const QWebEngineLoadingInfo &info) {
            ended = ended || info.status() != QWebEngineLoadingInfo::LoadStartedStatus;
        });
        pageValue(page, QStringLiteral("var a = document.createElement('a'); a.href = '/slow-file';"
                                       "document.body.appendChild(a); a.click(); true"));
        QVERIFY(waitFor([&] { return proxy.holding(); }, 30000));
        pageValue(page, openCamera);
        QVERIFY(cameraHeld());
        page->triggerAction(QWebEnginePage::Stop);
        QVERIFY(waitFor([&] { return ended; }, 30000));
        QCOMPARE(shell.connection().state(), GatewayConnectionState::State::Connected);
        QCOMPARE(shell.kioskWindow()->mediaGrantCount(), 1);
    }

    // A screen whose first load runs long is shown before it has loaded. Should that load then
    // stop (here its answer sends it away from the gateway) there is no screen to go on with:
    // the station retries rather than stay blank with no probe to bring it back.
    void longLoadThatStopsBeforeAnyScreenIsRetried()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        HoldingProxy proxy(quint16(gateway.httpUrl().port()), "/runtime/");
        QVERIFY(proxy.listen());
        KioskShell shell(viewOf(proxy.url()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return proxy.holding(); }, 30000));
        QVERIFY(waitFor([&] { return shell.pageShown(); }, 30000));

        LogLines log;
        proxy.answerHeld("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:9/elsewhere\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n");
        QVERIFY(waitFor([&] { return LogLines::hostSaid(QStringLiteral("[Oculan] Waiting for %1 — retrying in").arg(proxy.url().toString())); },
                        30000));
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
    }

    // The kiosk reads each request whole on its screen's thread before it can refuse it: one of
    // hundreds of megabytes held the screen for seconds. The relay answers those itself; a file
    // merely over the limit still reaches the bridge, which says by how much.
    void requestFarTooLargeIsAnsweredByTheRelay()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        LogLines log;
        const QString huge = post(shell, QStringLiteral("saveFile"),
                                  QStringLiteral("{fileName: 'a.csv', encoding: 'text', content: 'x'.repeat(%1)}")
                                      .arg(kMaxRelayedRequestChars));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("response"), huge).isEmpty(); }, 30000));
        const QJsonObject refused = eventFor(shell, QStringLiteral("response"), huge);
        QCOMPARE(refused.value(QStringLiteral("code")), QJsonValue(QStringLiteral("invalid")));
        QCOMPARE(refused.value(QStringLiteral("error")), QJsonValue(QStringLiteral("The request is too large for Oculan to take.")));
        QVERIFY(!LogLines::hostSaid(QStringLiteral("[OculanBridge] saveFile")));

        const QString over = post(shell, QStringLiteral("saveFile"),
                                  QStringLiteral("{fileName: 'a.csv', encoding: 'text', content: 'x'.repeat(11 * 1024 * 1024)}"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("response"), over).isEmpty(); }, 30000));
        QCOMPARE(eventFor(shell, QStringLiteral("response"), over).value(QStringLiteral("error")),
                 QJsonValue(QStringLiteral("The file is 11.0 MB; a screen can save files up to 10.0 MB.")));
    }

    void gatewayRestartReturnsToTheBootScreenAndBack()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        KioskShell shell(viewOf(gateway.httpUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));

        gateway.stop();
        QVERIFY(waitFor([&] { return !shell.pageShown(); }, 30000));
        const QString waiting = shell.bootScreen()->statusText();
        QVERIFY2(waiting.startsWith(QStringLiteral("Waiting for %1").arg(gateway.httpUrl().toString())), qPrintable(waiting));
        QVERIFY2(waiting.contains(QLatin1Char('\n')), qPrintable(waiting)); // and why

        QVERIFY(gateway.start());
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
    }

    // The print dialog's own file printer saves the screen as a PDF wherever the operator picks:
    // it is offered only where saving a PDF is, for the view and on the machine.
    void printDialogOffersAFileOnlyWherePdfIsOn_data()
    {
        QTest::addColumn<bool>("viewSwitch");
        QTest::addColumn<QByteArray>("machineLock");
        QTest::addColumn<bool>("offered");
        QTest::newRow("on") << true << QByteArray() << true;
        QTest::newRow("off for the view") << false << QByteArray() << false;
        QTest::newRow("locked on the machine") << true << QByteArray("printToPdf") << false;
    }

    void printDialogOffersAFileOnlyWherePdfIsOn()
    {
        QFETCH(bool, viewSwitch);
        QFETCH(QByteArray, machineLock);
        QFETCH(bool, offered);
        KioskGateway gateway;
        QVERIFY(gateway.start());
        const QByteArray lockBefore = qgetenv("OSTREL_OCULAN_BRIDGE_OFF");
        qputenv("OSTREL_OCULAN_BRIDGE_OFF", machineLock);
        const auto restore = qScopeGuard([&] { qputenv("OSTREL_OCULAN_BRIDGE_OFF", lockBefore); });
        OculanView view = viewOf(gateway.httpUrl());
        setBridgeSwitch(view.bridge, OculanBridgeAction::PrintToPdf, viewSwitch);
        KioskShell shell(view, true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));

        QStringList printers;
        QTimer look;
        connect(&look, &QTimer::timeout, &look, [&] {
            auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            for (const QComboBox *box : dialog->findChildren<QComboBox *>())
                for (int i = 0; i < box->count(); ++i)
                    printers << box->itemText(i);
            dialog->reject();
            look.stop();
        });
        look.start(50);
        const QString print = post(shell, QStringLiteral("print"));
        QVERIFY(waitFor([&] { return !eventFor(shell, QStringLiteral("completed"), print).isEmpty(); }, 20000));
        QVERIFY(!printers.isEmpty());
        QCOMPARE(printers.contains(QStringLiteral("Print to File (PDF)")), offered);
    }

    void certificateIsTrustedOnceAndAChangeIsAskedAboutAgain()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        {
            // Spare refusals: a prompt asked again is answered and counted, not left open.
            DialogAnswerer declined({QString(), QString(), QString()});
            KioskShell shell(viewOf(gateway.httpsUrl()), true);
            int untrusted = 0;
            for (GatewayProbeClient *probe : shell.findChildren<GatewayProbeClient *>())
                connect(probe, &GatewayProbeClient::untrustedCertificate, &shell, [&untrusted] { ++untrusted; });
            showKioskShell(&shell);
            QVERIFY(waitFor([&] { return declined.seen.size() == 1; }, 30000));
            // The shell goes on probing and meets the certificate again, twice, without asking again.
            const int declinedAt = untrusted;
            QVERIFY(waitFor([&] { return untrusted >= declinedAt + 2; }, 60000));
            QCOMPARE(shell.trustPrompts(), 1);
            QCOMPARE(declined.seen.size(), 1);
            QCOMPARE(declined.seen.first().title, QStringLiteral("Trust Kestor server?"));
            QVERIFY(!shell.pageShown());
            QVERIFY2(shell.bootScreen()->statusText().endsWith(QLatin1String("The gateway's certificate is not trusted.")),
                     qPrintable(shell.bootScreen()->statusText()));
            QCOMPARE(gateway.pageLoads(), 0); // the page was never even requested
        }
        DialogAnswerer trusted({QStringLiteral("Trust && Connect"), QStringLiteral("Trust && Connect")});
        KioskShell shell(viewOf(gateway.httpsUrl()), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        QCOMPARE(trusted.seen.size(), 1);

        const int loadsBefore = gateway.pageLoads();
        gateway.stop();
        gateway.dropCertificate();
        QVERIFY(gateway.start());
        QVERIFY(waitFor([&] { return trusted.seen.size() == 2; }, 60000));
        QCOMPARE(trusted.seen.last().title, QStringLiteral("Kestor server certificate CHANGED"));
        QVERIFY(waitFor([&] { return bridgeReady(shell); }, 60000));
        QVERIFY2(gateway.pageLoads() - loadsBefore <= 3, qPrintable(QString::number(gateway.pageLoads() - loadsBefore)));
    }

    void trustIsConfirmedWithoutHoldingTheWindow()
    {
        QTemporaryDir dir;
        const TestCertificate cert = makeCertificate(dir, QStringLiteral("kiosk"), QStringLiteral("127.0.0.1"));
        QVERIFY(!cert.certificate.isNull());
        // A TLS server on the window's own thread: it finishes the confirming handshake after
        // "Trust & Connect" only while the window's event loop runs.
        QSslServer server;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert.certificate);
        tls.setPrivateKey(cert.key);
        server.setSslConfiguration(tls);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&server] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        const QUrl url(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
        // The second answer closes a refusal, should the confirmation fail.
        DialogAnswerer answers({QStringLiteral("Trust && Connect"), QString()});
        KioskShell shell(viewOf(url), true);
        showKioskShell(&shell);
        QVERIFY(waitFor([&] { return ostrel::tessan::KestorTlsTrust::isPinned(url, cert.certificate); }, 30000));
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().title, QStringLiteral("Trust Kestor server?"));
        // Asked from the probe's answer without a loop of its own, under which the probe could go.
        QCOMPARE(answers.seen.first().loopLevel, 0);
        QCOMPARE(shell.trustPrompts(), 1);
    }
};

UIKIT_TEST(TestKioskScreens)

} // namespace kioskscreens
#include "TestKioskScreens.moc"
