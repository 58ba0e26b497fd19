// Edits of the project made outside the canvas, on the real gateway: each is one
// undo step with a readable text, undo puts the project back as it was and redo as
// the edit left it; a renamed or deleted view's tab follows the steps.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "ui/views/PageConfigWidget.h"

#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QUndoStack>

#include <functional>
#include <memory>

using namespace ostrel::tessan;
using namespace windowtest;

class TestEditUndoRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QUndoStack *undoStack() const { return window->findChild<QUndoStack *>(); }
    PageConfigWidget *pages() const { return window->findChild<PageConfigWidget *>(); }
    // The project as the edits leave it; the gateway's answer to a save adds its time and folder list.
    QJsonObject project() const
    {
        QJsonObject project = activeProjectObject(window->bridge()->document(), QStringLiteral("Plant"));
        project.remove(QStringLiteral("updatedAt"));
        project.remove(QStringLiteral("folderViews"));
        return project;
    }
    bool savedNow()
    {
        return QTest::qWaitFor([this] { return !window->bridge()->saveInFlight(); }, 20000);
    }
    QStringList tabs() const
    {
        auto *bar = window->findChild<QTabBar *>(QStringLiteral("viewTabs"));
        QStringList names;
        for (int i = 0; bar && i < bar->count(); ++i)
            names << bar->tabText(i);
        return names;
    }

    // The edits, by row name; they run in the order of the rows, each on what the one before left.
    std::function<void()> edit(const QString &name)
    {
        TessanMainWindow *w = window.get();
        const QHash<QString, std::function<void()>> edits{
            {"delete component", [w] { QVERIFY(w->removeComponent(QStringLiteral("title-1"), QStringLiteral("Main"))); }},
            {"rename view", [w] { QVERIFY(w->renameView(QStringLiteral("Pumps"), QStringLiteral("Pumps 2"))); }},
            {"view properties with a new name",
             [w] { w->applyViewProperties(QStringLiteral("Pumps 2"), QStringLiteral("Pumps 3"), {{"title", "Pump room"}}); }},
            {"delete view", [w] { QVERIFY(w->removeView(QStringLiteral("Pumps 3"))); }},
            {"edit page",
             [this] {
                 emit pages()->pageChanged({{"route", "/plant"}, {"pageTitle", "Plant"}, {"primaryView", "Main"}}, QString());
             }},
            {"delete page", [this] { emit pages()->deletePageRequested(QStringLiteral("/plant")); }},
            {"shared page settings", [this] { emit pages()->sharedSettingsChanged({{"updateMode", "notify"}}); }},
            {"session custom properties",
             [w] {
                 w->onComponentJsonUpdateRequested(
                     {{"id", "sessionCustom"}, {"props", QVariantMap{{"SESSION CUSTOM", QVariantMap{{"shift", "A"}}}}}});
             }},
        };
        return edits.value(name);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(undoStack());
        QVERIFY(pages());
    }

    void cleanupTestCase()
    {
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void eachEditIsOneStep_data()
    {
        QTest::addColumn<QString>("undoText");
        QTest::newRow("delete component") << "Delete component from \"Main\"";
        QTest::newRow("rename view") << "Rename view \"Pumps\" to \"Pumps 2\"";
        QTest::newRow("view properties with a new name") << "Properties of view \"Pumps 2\"";
        QTest::newRow("delete view") << "Delete view \"Pumps 3\"";
        QTest::newRow("edit page") << "Edit page \"/plant\"";
        QTest::newRow("delete page") << "Delete page \"/plant\"";
        QTest::newRow("shared page settings") << "Shared page settings";
        QTest::newRow("session custom properties") << "Session custom properties";
    }
    void eachEditIsOneStep()
    {
        QFETCH(QString, undoText);
        const std::function<void()> run = edit(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(run);
        QVERIFY(savedNow());
        const QJsonObject before = project();
        const int steps = undoStack()->count();
        run();
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps + 1);
        QCOMPARE(undoStack()->undoText(), undoText);
        const QJsonObject after = project();
        QVERIFY(after != before);

        undoStack()->undo();
        QCOMPARE(project(), before);
        undoStack()->redo();
        QCOMPARE(project(), after);
    }

    void tabsFollowRenameAndDeleteSteps()
    {
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        QVERIFY(window->renameView(QStringLiteral("Main"), QStringLiteral("Overview")));
        QCOMPARE(tabs(), QStringList{"Overview"});
        undoStack()->undo();
        QCOMPARE(tabs(), QStringList{"Main"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Main"));
        undoStack()->redo();
        QCOMPARE(tabs(), QStringList{"Overview"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Overview"));

        // A tab never shows a view a step took away.
        QVERIFY(window->bridge()->createScreen(QStringLiteral("Spare")));
        window->openScreen(QStringLiteral("Spare"));
        QTRY_COMPARE_WITH_TIMEOUT(tabs(), (QStringList{"Overview", "Spare"}), 30000);
        QVERIFY(window->removeView(QStringLiteral("Spare")));
        QCOMPARE(tabs(), QStringList{"Overview"});
        undoStack()->undo();
        window->openScreen(QStringLiteral("Spare"));
        QTRY_COMPARE_WITH_TIMEOUT(tabs(), (QStringList{"Overview", "Spare"}), 30000);
        undoStack()->redo();
        QCOMPARE(tabs(), QStringList{"Overview"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Overview"));
    }
};

TESSAN_TEST(TestEditUndoRoad)
#include "TestEditUndoRoad.moc"
