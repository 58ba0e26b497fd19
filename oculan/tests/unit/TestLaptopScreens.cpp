// The kiosk on a 1366 x 768 laptop and on 1920 x 1080 at 150 %, with a window
// manager and the real gateway: the Add view dialog and its buttons stay on the
// screen, Exit Oculan asks first, and the Hub and the boot screen are
// photographed in both themes.
#include "KioskFixture.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceSettings.h"
#include "BootScreen.h"
#include "ExitDock.h"
#include "HubDialog.h"
#include "KioskShell.h"
#include "OculanViewStore.h"
#include "ViewCard.h"
#include "ViewEditDialog.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace laptopscreens {

using namespace ostrel::oculan;

namespace {

OculanView laptopView(const QUrl &gateway)
{
    OculanView v;
    v.id = QStringLiteral("line");
    v.name = QStringLiteral("Line 1");
    v.url = gateway.toString();
    v.project = QStringLiteral("Line 1");
    return v;
}

void kioskShot(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QTest::qWait(300);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name});
}

void kioskShotsBothThemes(const QString &name)
{
    using ostrel::tessan::OstrelTheme;
    applyThemeIfChanged(OstrelTheme::Daylight);
    kioskShot(name + QStringLiteral("-daylight.png"));
    applyThemeIfChanged(OstrelTheme::Night);
    kioskShot(name + QStringLiteral("-night.png"));
    applyThemeIfChanged(OstrelTheme::Daylight);
}

void expectFits(QWidget *window)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    const QString off = offScreenParts(window); // where the window manager put it
    QVERIFY2(off.isEmpty(), qPrintable(off));
}

} // namespace

class TestLaptopScreens : public QObject
{
    Q_OBJECT
private slots:
    void addViewFits()
    {
        ViewEditDialog dialog{OculanView{}};
        expectFits(&dialog);
    }

    void hubAndBootScreenSayTheGatewayHasNoHmi()
    {
        KioskGateway gateway(false);
        QVERIFY(gateway.start());
        const OculanView view = laptopView(gateway.httpUrl());
        OculanViewStore store;
        store.resolvePath();
        store.views = {view};
        QVERIFY(store.save());
        {
            OculanHubDialog hub;
            QVERIFY(waitFor([&] { return hub.viewsShown(); }, 30000));
            expectFits(&hub);
            QVERIFY(waitFor([&] { return hub.cards().value(0) && hub.cards().value(0)->statusText() == QLatin1String("No HMI"); }, 30000));
            kioskShotsBothThemes(QStringLiteral("kiosk-hub"));
        }
        KioskShell shell(view, true);
        showKioskShell(&shell);
        auto *boot = shell.findChild<OculanBootScreen *>();
        QVERIFY(waitFor([&] { return boot->statusText().contains(QLatin1String("Frontend build not found")); }, 60000));
        kioskShotsBothThemes(QStringLiteral("kiosk-boot"));
    }

    void exitOculanAsksFirst()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        KioskShell shell(laptopView(gateway.httpUrl()), true);
        QSignalSpy exits(&shell, &KioskShell::exitRequested);
        showKioskShell(&shell);
        shell.exitDock()->open();
        auto *exit = shell.findChild<QPushButton *>(QStringLiteral("oculanDockExit"));
        QVERIFY(exit);
        {
            DialogAnswerer answer({QStringLiteral("Cancel")});
            exit->click();
            QVERIFY(waitFor([&] { return answer.seen.size() == 1; }, 30000));
            QCOMPARE(answer.seen.first().title, QStringLiteral("Exit Oculan"));
            QCOMPARE(answer.seen.first().text,
                     QStringLiteral("Exit Oculan?\n\nThis station stops showing its screen until Oculan is started again."));
            // Enter keeps the station running.
            QCOMPARE(answer.seen.first().defaultButton, QStringLiteral("Cancel"));
            // Asked without a loop of its own, under which the dock's shell could go.
            QCOMPARE(answer.seen.first().loopLevel, 0);
        }
        QCOMPARE(exits.size(), 0);
        {
            DialogAnswerer answer({QStringLiteral("Exit Oculan")});
            exit->click();
            QVERIFY(waitFor([&] { return answer.seen.size() == 1; }, 30000));
        }
        QCOMPARE(exits.size(), 1);
    }
};

// The same dialogs at 150 %: 1280 x 720 to the program.
class TestScaledScreens : public QObject
{
    Q_OBJECT
private slots:
    void addViewAndHubFit()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));
        ViewEditDialog dialog{OculanView{}};
        expectFits(&dialog);
        OculanHubDialog hub;
        QVERIFY(waitFor([&] { return hub.viewsShown(); }, 30000));
        expectFits(&hub);
    }
};

UIKIT_TEST(TestLaptopScreens)
UIKIT_TEST(TestScaledScreens)

} // namespace laptopscreens
#include "TestLaptopScreens.moc"
