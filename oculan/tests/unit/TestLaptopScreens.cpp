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
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace laptopscreens {

using namespace ostrel::oculan;

namespace {

// The id and name are fixed, so a test that stores several views must give each its own, as
// hubFits does with line1, line2 and so on.
OculanView laptopView(const QUrl &gateway)
{
    OculanView v;
    v.id = QStringLiteral("line");
    v.name = QStringLiteral("Line 1");
    v.url = gateway.toString();
    v.project = QStringLiteral("Line 1");
    return v;
}

// Takes the whole X display, not one window, so whatever is on the screen at that moment is in the
// picture. A shot of the same name replaces the earlier one. The exit code of the import command
// is not looked at, so no test result depends on a picture.
void kioskShot(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // The wait runs the event loop, so a window shown or a theme applied just before is painted
    // when the picture is taken.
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
    // Back to Daylight, so that whatever runs next in this process does not start in the Night
    // theme.
    applyThemeIfChanged(OstrelTheme::Daylight);
}

// Shows the window itself, so callers pass one that is not shown yet. A failed QVERIFY returns
// from this helper only: the failure is recorded, but the calling test goes on with its next line.
void expectFits(QWidget *window)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    const QString off = offScreenParts(window); // where the window manager put it
    QVERIFY2(off.isEmpty(), qPrintable(off));
}

} // namespace

// TestMain picks the screen by the class name: this one gets 1366 x 768 without a scale factor.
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
        // Saved before the Hub is made, because the Hub is handed no views and shows those of the
        // store. The path must be resolved first, since a store without one refuses to save.
        QVERIFY(store.save());
        {
            // The Hub lives in this block only, so it is gone from the display before the boot
            // screen is photographed.
            OculanHubDialog hub;
            QVERIFY(waitFor([&] { return hub.viewsShown(); }, 30000));
            expectFits(&hub);
            // While there is no card, value(0) is null, so it is tested before its text is read.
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
        // Listens from before the first click and over both answers: still 0 after Cancel, and
        // exactly 1 after Exit Oculan.
        QSignalSpy exits(&shell, &KioskShell::exitRequested);
        showKioskShell(&shell);
        shell.exitDock()->open();
        auto *exit = shell.findChild<QPushButton *>(QStringLiteral("oculanDockExit"));
        QVERIFY(exit);
        {
            // In place before the click, so the dialog finds it waiting. Each answerer lives for
            // one block, so its list holds just the dialog of its own click.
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
        // 1920 / 1.5 = 1280 and 1080 / 1.5 = 720. Without the scale factor the test stops here
        // instead of passing on a roomier screen.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));
        ViewEditDialog dialog{OculanView{}};
        expectFits(&dialog);
        OculanHubDialog hub;
        QVERIFY(waitFor([&] { return hub.viewsShown(); }, 30000));
        expectFits(&hub);
    }
};

// A 1366 x 768 laptop at 150 %: 910 x 512 to the program. The Hub (empty, with a view per
// row and more than fit, and counting down) and the view dialog (adding and editing) open
// inside the screen with every button on it, and none asks for more than the screen has.
class TestLaptopScaledScreens : public QObject
{
    Q_OBJECT

    static QString leastTooLarge(QWidget *window)
    {
        const QSize room = window->screen()->availableGeometry().size();
        // The larger of the set minimum and the layout's own, width and height apart: 400 x 600
        // and 500 x 300 give 500 x 600.
        const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
        if (least.width() <= room.width() && least.height() <= room.height())
            return {};
        return QStringLiteral("%1 asks for at least %2x%3 on a %4x%5 screen")
            .arg(window->windowTitle())
            .arg(least.width())
            .arg(least.height())
            .arg(room.width())
            .arg(room.height());
    }

    static void expectUsable(QWidget *window)
    {
        // Comes first because it shows the window. Being on the screen does not prove that the
        // contents have room, so the least size is compared afterwards.
        expectFits(window);
        const QString least = leastTooLarge(window);
        QVERIFY2(least.isEmpty(), qPrintable(least));
    }

private slots:
    void initTestCase()
    {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // 1366 / 1.5 is 910.67, so 910 and 911 both pass; 768 / 1.5 is exactly 512. A failure here
        // skips every test of the class.
        QVERIFY(qAbs(screen.width() - 910) <= 1 && screen.height() == 512);
    }

    void hubFits_data()
    {
        QTest::addColumn<int>("views");
        QTest::addColumn<bool>("countdown");
        QTest::newRow("no views") << 0 << false;
        QTest::newRow("one view") << 1 << false;
        QTest::newRow("more views than fit") << 9 << false;
        QTest::newRow("counting down") << 2 << true;
    }
    void hubFits()
    {
        QFETCH(int, views);
        QFETCH(bool, countdown);
        OculanViewStore store;
        store.resolvePath();
        // The rows share one process and one data folder, so each row saves its full list, the
        // empty one included.
        store.views.clear();
        for (int i = 1; i <= views; ++i) {
            OculanView v = laptopView(QUrl(QStringLiteral("http://127.0.0.1:1")));
            v.id = QStringLiteral("line%1").arg(i);
            v.name = QStringLiteral("Line %1 packaging and palletising").arg(i);
            // Only the last view opens by itself: of the two in the countdown row, line2.
            v.autoLaunch = countdown && i == views;
            // Reading the file caps the delay at 120 seconds, which still has to outlast the
            // measuring and the picture below.
            v.autoLaunchDelaySeconds = 600;
            store.views.append(v);
        }
        QVERIFY(store.save());
        OculanHubDialog hub;
        QVERIFY(waitFor([&] { return hub.viewsShown(); }, 30000));
        if (countdown) {
            hub.armAutoLaunch();
            QVERIFY(hub.countdownShown());
        }
        // Measured after the countdown is armed, so the room it takes counts too.
        expectUsable(&hub);
        // The three cards of a row are seen whole, beside the bar that scrolls the rows.
        auto *cards = hub.findChild<QScrollArea *>(QStringLiteral("oculanHubCards"));
        QVERIFY(cards);
        QVERIFY2(!cards->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("cards %1 wide in %2").arg(cards->widget()->width()).arg(cards->viewport()->width())));
        // The row's name becomes part of the file name: "no views" gives
        // kiosk-laptop-150-hub-no-views.png.
        kioskShot(QStringLiteral("kiosk-laptop-150-hub-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        if (countdown)
            hub.reject();
    }

    void viewDialogFits_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("add view") << true;
        QTest::newRow("edit view") << false;
    }
    void viewDialogFits()
    {
        QFETCH(bool, adding);
        ViewEditDialog dialog{adding ? OculanView{} : laptopView(QUrl(QStringLiteral("https://plant-gw:8443")))};
        expectUsable(&dialog);
        kioskShot(QStringLiteral("kiosk-laptop-150-view-%1.png").arg(adding ? QStringLiteral("add") : QStringLiteral("edit")));
    }

    // A view set to open in an ordinary window opens inside the screen too.
    void windowedViewFits()
    {
        OculanView view = laptopView(QUrl(QStringLiteral("http://127.0.0.1:1")));
        // Without a project or landing the address is the bare gateway. No gateway is started, as
        // only the window's place matters.
        view.project.clear();
        view.mode = OculanViewMode::Windowed;
        KioskShell shell(view, true);
        showKioskShell(&shell);
        QVERIFY(QTest::qWaitForWindowExposed(&shell, 30000));
        const QString off = offScreenParts(&shell);
        QVERIFY2(off.isEmpty(), qPrintable(off));
        kioskShot(QStringLiteral("kiosk-laptop-150-windowed.png"));
    }
};

// TestMain finds a class by this name and also derives the display from it: the ending "Screens"
// brings the X server and window manager, and the full name the size and scale. Renaming a class
// means changing TestMain too.
UIKIT_TEST(TestLaptopScreens)
UIKIT_TEST(TestScaledScreens)
UIKIT_TEST(TestLaptopScaledScreens)

} // namespace laptopscreens
#include "TestLaptopScreens.moc"
