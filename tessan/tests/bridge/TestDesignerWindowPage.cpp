// The designer signed in to the real gateway, its window hosting a stand-in
// canvas page named by OSTREL_TESSAN_DESIGNER_URL: the page creates, renames
// and saves a view; the gateway has it, the renamed references and every other
// key as before, and the child project only its own screens.
#include "TessanTestRegistry.h"

#include "app/TessanMainWindow.h"
#include "bridge/BridgeTestSupport.h"
#include "bridge/CanvasPageDriver.h"
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "session/KestorConnectionStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace designerwindowpage {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Lists the names of the screens a project holds itself, in stored order. A screen without an
// "inherited" key reads as false and so counts as own.
QStringList ownScreens(const QJsonObject &project)
{
    QStringList out;
    for (const QJsonValue &s : project.value(QStringLiteral("screens")).toArray())
        if (!s.toObject().value(QStringLiteral("inherited")).toBool())
            out << s.toObject().value(QStringLiteral("name")).toString();
    return out;
}

} // namespace

class TestDesignerWindowPage : public QObject
{
    Q_OBJECT
private slots:
    void aViewCreatedRenamedAndSavedFromThePage()
    {
        GatewayFixture gateway(plantProjects());
        QVERIFY(gateway.start());
        QTemporaryDir pageDir;
        QVERIFY(writeStandInPage(pageDir.path()));
        // Set before the window is built, as this is how the hosted canvas learns which page to
        // load.
        qputenv("OSTREL_TESSAN_DESIGNER_URL", pageDir.filePath(QStringLiteral("index.html")).toLocal8Bit());
        // Both projects are read before the window exists, through the same endpoint as after the
        // save, so the two states can be compared value by value.
        const QJsonObject plantBefore = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        const QJsonObject childBefore = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();

        KestorConnection connection;
        connection.id = QStringLiteral("local");
        connection.name = QStringLiteral("Local");
        connection.url = gateway.baseUrl();
        LogCapture log;
        TessanMainWindow window(gateway.token(), connection, QStringLiteral("Plant"), QString());
        // The spy is attached before show(), so a load that finishes early is still counted.
        QSignalSpy complete(&window, &TessanMainWindow::loadingComplete);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, kPageWaitMs);
        QCOMPARE(window.bridge()->listScreens().size(), 2);
        QVERIFY(window.canvasView());
        CanvasPageDriver page(window.canvasView()->page());
        // Calls into the page are made only once it reports ready; createScreen and the rest run
        // inside it.
        QVERIFY(page.waitUntilReady());

        QCOMPARE(page.call(QStringLiteral("createScreen"), {QStringLiteral("Pump")}), QVariant(true));
        QCOMPARE(page.call(QStringLiteral("renameScreen"), {QStringLiteral("Overview"), QStringLiteral("Overview 2")}),
                 QVariant(true));
        // The save's outcome comes back as an event, not as a return value, so the test waits for
        // that event before it asks the gateway what was stored.
        page.call(QStringLiteral("saveProjectScreens"));
        QVERIFY(page.waitForEvent(QStringLiteral("projectScreensSaved"), 1));
        QCOMPARE(log.count(QStringLiteral("[TessanBridge] Successfully saved project: \"Plant\"")), 1);

        const QJsonObject plant = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        // A rename keeps the view's place in the list, and a created view goes to the end.
        QCOMPARE(ownScreens(plant), (QStringList{"Main", "Overview 2", "Pump"}));
        const QJsonObject main = plant.value("screens").toArray().at(0).toObject();
        // Main's first child embeds the renamed view, so its viewName has to follow from
        // "Overview" to "Overview 2".
        QCOMPARE(main.value("root").toObject().value("children").toArray().at(0).toObject().value("props").toObject()
                     .value("viewName").toString(),
                 QStringLiteral("Overview 2"));
        const QJsonObject page0 = plant.value("pages").toArray().at(0).toObject();
        // The whole object is compared: the docked view follows the rename, while its size and the
        // "extra" key come through the save untouched.
        QCOMPARE(page0.value("dockLeft").toObject(), (QJsonObject{{"view", "Overview 2"}, {"size", 220}, {"extra", "kept"}}));
        // Every member the designer did not change is as before; the save gave a new revision.
        QVERIFY(plant.value("updatedAt").toString() != plantBefore.value("updatedAt").toString());
        // Walks the keys of the earlier state, so a key the save dropped reads as undefined and
        // fails. The three keys skipped here are expected to differ.
        for (auto it = plantBefore.begin(); it != plantBefore.end(); ++it)
            if (it.key() != QLatin1String("screens") && it.key() != QLatin1String("pages") &&
                it.key() != QLatin1String("updatedAt"))
                QCOMPARE(plant.value(it.key()), it.value());
        // The loop passed over pages and screens, so one additional key inside each is checked by
        // itself.
        QCOMPARE(page0.value("legacyKey"), QJsonValue(true));
        QCOMPARE(main.value("custom").toInt(), 1);

        // Child's stored content holds only its own screens.
        const QJsonObject child = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).json();
        // The literal list below guards against both reads being empty. Child's own "Overview"
        // also keeps its name although Plant's was renamed.
        QCOMPARE(ownScreens(child), ownScreens(childBefore));
        QCOMPARE(ownScreens(child), (QStringList{"Local", "Overview"}));
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }
};

TESSAN_TEST(TestDesignerWindowPage)

} // namespace designerwindowpage
#include "TestDesignerWindowPage.moc"
