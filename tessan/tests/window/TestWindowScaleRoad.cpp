// The window on a 1920x1080 screen shown at 150 %: it fits, keeps room for the
// canvas between its docks, its side docks cut no tab label or value, and its controls
// reach the keyboard.
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "LaptopRoad.h"

#include "app/TessanMainWindow.h"
#include "browser/ProblemsPanel.h"
#include "browser/ProjectBrowserPanel.h"

#include "ostrel/tags/OstrelTreeWidget.h"

#include <QApplication>
#include <QDockWidget>
#include <QListWidget>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace windowscaleroad {

using namespace ostrel::tessan;
using namespace windowtest;

class TestWindowScaleRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
    }

    void fitsAScaledScreen()
    {
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        TessanMainWindow window(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                QStringLiteral("Plant"), QString());
        QSignalSpy complete(&window, &TessanMainWindow::loadingComplete);
        window.showMaximized();
        QVERIFY(complete.wait(90000));
        window.openScreen(QStringLiteral("Main"));
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const QRect available = qApp->primaryScreen()->availableGeometry();
        QTRY_VERIFY_WITH_TIMEOUT(available.contains(window.frameGeometry()) || window.isMaximized(), 30000);
        QVERIFY(window.width() <= available.width());
        // The canvas keeps a usable width between the docks.
        QTRY_VERIFY_WITH_TIMEOUT(window.canvasView()->width() >= 400, 30000);
        for (const char *name : {"dockProjectPanel", "dockComponents", "dockProperties"})
            QVERIFY2(window.findChild<QDockWidget *>(QString::fromLatin1(name))->isVisible(), name);
        QVERIFY2(sideDockCuts(&window).isEmpty(), qPrintable(sideDockCuts(&window)));
        QTest::qWait(300); // for the picture: the page paints in its own process
        qInfo("screenshot %s", qPrintable(screenshot(QStringLiteral("tessan-main-window-150.png"))));

        // The Project dock's two trees with their branch lines, in both themes.
        ProjectBrowserPanel *browser = window.projectBrowser();
        QTRY_VERIFY_WITH_TIMEOUT(browser->findLeaf(ProjectBrowserPanel::Screen, QStringLiteral("Pumps")), 20000);
        browser->tree()->expandAll();
        ostrel::test::screenshotBothThemes(QStringLiteral("tessan-project-browser-150"));
        window.showLeftDockTab(QStringLiteral("problems"));
        window.problemsPanel()->showProblems(
            {{"error", "brokenTagPath", "Tag not found: [default]Gone/Level", "Main", "c1", "bindings.text.path"},
             {"warning", "noRecognisedContainer", "Nothing on this screen can be rendered", "Pumps", "", ""}});
        QVERIFY(window.problemsPanel()->isVisible());
        ostrel::test::screenshotBothThemes(QStringLiteral("tessan-problems-150"));
        window.showLeftDockTab(QStringLiteral("views"));

        // The page editor fits at 150 % too: nothing cut, no sideways scrolling.
        window.showPageConfiguration();
        auto *list = window.findChild<QListWidget *>(QStringLiteral("pageList"));
        QTRY_VERIFY_WITH_TIMEOUT(list->count() > 2, 20000);
        list->setCurrentRow(2);
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>(QStringLiteral("pageUrl"))->isVisible(), 20000);
        QVERIFY2(pageEditorProblems(&window).isEmpty(), qPrintable(pageEditorProblems(&window)));
        ostrel::test::screenshotBothThemes(QStringLiteral("tessan-page-editor-150"));
        list->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>(QStringLiteral("sharedUpdateMode"))->isVisible(), 20000);
        QVERIFY2(pageEditorProblems(&window).isEmpty(), qPrintable(pageEditorProblems(&window)));
    }
};

TESSAN_TEST(TestWindowScaleRoad)

} // namespace windowscaleroad
#include "TestWindowScaleRoad.moc"
