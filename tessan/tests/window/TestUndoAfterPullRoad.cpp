// The window's history after the gateway's copy replaced the local one (a pull, a reload after
// someone else saved): its steps were taken on the old copy, and undoing one of them must not
// put that copy back over what came from the gateway.
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"

#include <QAction>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace undoafterpullroad {

using namespace ostrel::tessan;
using namespace windowtest;

class TestUndoAfterPullRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    QStringList viewNames() const
    {
        QStringList names;
        for (const QVariant &s : window->bridge()->listScreens())
            names << s.toMap().value(QStringLiteral("name")).toString();
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void undoAfterAPullKeepsWhatCameFromTheGateway()
    {
        // A step of this session, saved.
        QVERIFY(window->renameView(QStringLiteral("Pumps"), QStringLiteral("Pumps 2")));
        QAction *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
        QVERIFY(undo);
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        window->saveProject();
        QVERIFY(saved.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);

        // A colleague adds a view on the gateway; this designer takes the gateway's copy.
        QJsonObject project = gw.project(QStringLiteral("Plant"));
        QJsonArray screens = project.value(QStringLiteral("screens")).toArray();
        screens.append(QJsonObject{{"name", "Remote"},
                                   {"root", QJsonObject{{"id", "root-remote"}, {"type", "coordinate"}, {"width", 800},
                                                        {"height", 600}, {"children", QJsonArray()}}}});
        project.insert(QStringLiteral("screens"), screens);
        for (const char *derived : {"updatedAt", "hasStylesheet"})
            project.remove(QString::fromLatin1(derived));
        const auto posted = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), project);
        QCOMPARE(posted.status / 100, 2);
        window->pullProject();
        QTRY_VERIFY_WITH_TIMEOUT(viewNames().contains(QStringLiteral("Remote")), 30000);
        QVERIFY(!window->isWindowModified());

        // Undo has nothing of the old copy left to put back.
        undo->trigger();
        QVERIFY(viewNames().contains(QStringLiteral("Remote")));
        QVERIFY(viewNames().contains(QStringLiteral("Pumps 2")));
        QVERIFY(!window->isWindowModified());
    }
};

TESSAN_TEST(TestUndoAfterPullRoad)

} // namespace undoafterpullroad
#include "TestUndoAfterPullRoad.moc"
