#include "app/StartUp.h"

#include "app/SplashScreen.h"
#include "app/TessanMainWindow.h"
#include "app/TessanVersion.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "start/TessanHomeDialog.h"

#include "ostrel/shell/EndSignals.h"
#include "ostrel/shell/KitSettings.h"
#include "ostrel/shell/SettingsGuard.h"
#include "ostrel/style/OstrelStyle.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/PinStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QMessageBox>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

namespace ostrel::tessan {

namespace {
constexpr int kStallTickMs = 25;
constexpr qint64 kStallThresholdMs = 200;
constexpr int kRecoveryWritesAtEndMs = 15000;
// How long the start waits for the settings files, then for the designer's store.
constexpr int kSettingsWaitMs = 5000;
} // namespace

void keepTheDesignerEndOnAbruptExit()
{
    // Bounded as the kiosk's: a stuck disk must not hold the end.
    shell::keepTheEndOnAbruptExit(QStringLiteral("[Tessan]"), [] {
        const QDeadlineTimer end(kRecoveryWritesAtEndMs);
        TessanMainWindow::finishRecoveryWrites(int(end.remainingTime()));
        // A certificate trusted just before, still being written.
        KestorTlsTrust::finishPinWrites(int(end.remainingTime()));
        shell::kitSettings::finishWrites(int(end.remainingTime()));
    });
}

bool isGuiStall(qint64 elapsedMs)
{
    return elapsedMs > kStallThresholdMs;
}

void reportGuiStall(QElapsedTimer &clock)
{
    const qint64 elapsed = clock.restart();
    if (isGuiStall(elapsed))
        qInfo().noquote() << QStringLiteral("[StallWatch] GUI thread blocked %1 ms at %2")
                                 .arg(elapsed)
                                 .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")));
}

void clearTreeExpansionState()
{
    shell::kitSettings::remove(QStringLiteral("projectBrowser/expanded"));
    shell::kitSettings::remove(QStringLiteral("tagBrowser/expanded"));
}

namespace {

// The organisation's file is the kiosk's too, Qt's every Qt program's: never moved, only passed
// over when they may not be read. Only the designer's own is moved aside.
shell::SettingsLook lookAtDesignerSettings(const std::function<bool()> &wanted)
{
    shell::SettingsLook look;
    look.files = shell::lookAtSettingsFiles({{shell::kKitSettingsFile, shell::kKitSettingsMaxBytes, true},
                                             {shell::kOrganisationSettingsFile, shell::kOrganisationSettingsMaxBytes, false},
                                             shell::kQtSettingsGuard},
                                            QStringLiteral("[Tessan]"));
    QStringList left;
    for (const QString &file : {shell::kOrganisationSettingsFile, shell::kQtSettingsFile})
        if (look.files.passedOver.contains(file))
            left << file;
    if (!left.isEmpty() && wanted())
        look.folder = shell::makeUserFolderWithout(left, {shell::kKitSettingsFile}, QStringLiteral("[Tessan]"));
    return look;
}

void followDesignerSettingsLook(const shell::SettingsLook &look)
{
    // The stores then read the user's folder less the files left unread, the system's files still
    // beneath (certificate pins an administrator put there).
    const QStringList unread = shell::followSettingsFilesLook(look.files, QStringLiteral("[Tessan]"));
    const bool left = unread.contains(shell::kOrganisationSettingsFile) || unread.contains(shell::kQtSettingsFile);
    if (!left)
        return;
    if (look.folder) {
        shell::readUserFolderThrough(*look.folder);
        return;
    }
    // Where that folder cannot be made, the designer's store is named by its file, which reads that
    // file alone, and every other store reads nothing of the user's for this run.
    setSettingsStorePath(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(shell::kKitSettingsFile));
    shell::keepUserSettingsInRunFolder();
}

} // namespace

bool guardDesignerSettingsFilesWithin(int timeoutMs, std::function<void()> beforeLook)
{
    return shell::guardSettingsFilesWithin(timeoutMs, QStringLiteral("[Tessan]"), lookAtDesignerSettings,
                                           followDesignerSettingsLook, std::move(beforeLook));
}

int runApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
    QString version = QString::fromLatin1(kTessanVersionText);
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    QApplication::setApplicationVersion(version);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessan/images/ostrel-tessan.png")));
    shell::endOnTerminationSignals(QStringLiteral("[Tessan]"));
    // Before the style reads the theme from the first settings store of the start; the designer's
    // store is then read whole on its worker, and what the start shows comes from that read.
    guardDesignerSettingsFilesWithin(kSettingsWaitMs);
    shell::kitSettings::loadWithin(kSettingsWaitMs);
    keepTheDesignerEndOnAbruptExit();
    OstrelStyle::apply(app);

    if (qEnvironmentVariableIsSet("OSTREL_TESSAN_STALL_WATCH")) {
        qInfo().noquote() << QStringLiteral("[StallWatch] armed (TLS backend: %1)").arg(QSslSocket::sslLibraryVersionString());
        static QElapsedTimer clock;
        clock.start();
        auto *tick = new QTimer(&app);
        tick->setInterval(kStallTickMs);
        QObject::connect(tick, &QTimer::timeout, &app, [] { reportGuiStall(clock); });
        tick->start();
    }
    clearTreeExpansionState();
    return runDesigner();
}

namespace {

enum class Left { Quit, ToStartScreen };

// One project: the start screen's choice opened in the main window until the window closes.
Left runOneProject(int &exitCode)
{
    QString token, refreshToken, projectName;
    KestorConnection connection;
    {
        auto home = std::make_unique<TessanHomeDialog>();
        if (home->exec() != QDialog::Accepted) {
            exitCode = 2;
            return Left::Quit;
        }
        token = home->token();
        refreshToken = home->refreshToken();
        connection = home->connection();
        projectName = home->projectName();
    }

    auto splash = std::make_unique<SplashScreen>();
    splash->show();
    splash->transition(SplashScreen::Connecting);

    std::unique_ptr<TessanMainWindow> window;
    try {
        window = std::make_unique<TessanMainWindow>(token, connection, projectName, refreshToken);
    } catch (const std::exception &e) {
        splash->close();
        ui::plainMessage(nullptr, QMessageBox::Critical, QStringLiteral("Ostrel Tessan"),
                         QStringLiteral("Failed to initialize Tessan:\n%1")
                             .arg(kestornet::shownReplyText(QString::fromUtf8(e.what()))));
        exitCode = 1;
        return Left::Quit;
    } catch (...) {
        splash->close();
        QMessageBox::critical(nullptr, QStringLiteral("Ostrel Tessan"),
                              QStringLiteral("Failed to initialize Tessan (unknown error)."));
        exitCode = 1;
        return Left::Quit;
    }
    TessanMainWindow *w = window.get();
    SplashScreen *s = splash.get();
    QObject::connect(w, &TessanMainWindow::loadingFetchingScreens, s, &SplashScreen::setStepFetchingScreens);
    QObject::connect(w, &TessanMainWindow::loadingDesigner, s, &SplashScreen::setStepLoadingDesigner);
    QObject::connect(w, &TessanMainWindow::loadingComplete, s, &SplashScreen::setStepReady);
    // The window is shown behind the splash as soon as the canvas is ready, so its first frame is
    // drawn while the splash still stands; the splash's dismissal brings it to the front.
    // Once only: a project closed before the splash went stays closed.
    const auto shown = std::make_shared<bool>(false);
    const auto showWindow = [w, s, shown] {
        if (*shown || w->isVisible())
            return;
        *shown = true;
        if (w->restoredGeometry())
            w->show();
        else
            w->showMaximized();
        if (s->isVisible())
            s->raise();
        qInfo("[TessanMainWindow] Shown");
    };
    QObject::connect(w, &TessanMainWindow::designerReady, s, showWindow);
    QObject::connect(s, &SplashScreen::dismissed, w, [w, showWindow] {
        showWindow();
        if (!w->isVisible())
            return;
        w->raise();
        w->activateWindow();
    });
    QObject::connect(w, &TessanMainWindow::loadingFailed, s, [s] {
        if (s->state() != SplashScreen::Dismissed)
            s->transition(SplashScreen::Dismissed);
    });
    exitCode = QApplication::exec();
    // The window is gone from the screen; its sign-out gets a bounded moment to reach the gateway.
    window->waitForSignOut(3000);
    const bool again = window->closedToStartScreen();
    window.reset();
    splash.reset();
    if (again)
        qInfo("[TessanMainWindow] Project closed; back to the start screen");
    return again ? Left::ToStartScreen : Left::Quit;
}

} // namespace

int runDesigner()
{
    int exitCode = 0;
    while (runOneProject(exitCode) == Left::ToStartScreen) {
    }
    return exitCode;
}

} // namespace ostrel::tessan
