// The pipeline editor on a real X server at 1366 x 768 with the designer's look: a
// pipeline whose cards carry an error, a warning and a hint badge, fitted into view
// and photographed; a node is then linked with real mouse events.
#include "PipelineTestSupport.h"
#include "TessanTestRegistry.h"

#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineNodePropertyWidget.h"

#include <QDir>
#include <QHBoxLayout>
#include <QProcess>
#include <QSignalSpy>
#include <QUndoStack>
#include <QVBoxLayout>

namespace pipelinebadgesroad {

using namespace pipelinetest;

class TestPipelineBadgesRoad : public QObject
{
    Q_OBJECT

    QWidget window;
    PipelineEditorWidget *editor = nullptr;

    QString screenshot(const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        window.repaint();
        QCoreApplication::processEvents();
        const QString path = folder + QLatin1Char('/') + name;
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window.winId()), path});
        return path;
    }

private slots:
    void initTestCase()
    {
        // The editor with the toolbar above and the two panels the main window docks beside it.
        editor = new PipelineEditorWidget(&window);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(editor->toolbar());
        auto *row = new QHBoxLayout;
        row->addWidget(editor->nodeTypePanel());
        row->addWidget(editor, 1);
        editor->propertyWidget()->setFixedWidth(340);
        row->addWidget(editor->propertyWidget());
        column->addLayout(row, 1);
        window.resize(1366, 768);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));

        // A zero delay is an error; an unknown profile and a node a Splitter feeds twice are
        // warnings, one that both ends of a Switch feed is a hint.
        const QJsonArray nodes{node("s", "start", 0, 140),
                               node("n", "notification", 230, 140, {{"profile", "night-shift"}}),
                               node("w", "switch", 460, 20, {{"expression", "{alarm.priority} >= 3"}}),
                               node("h", "log", 690, 20, {{"message", "High alarm {alarm.name}"}}),
                               node("x", "splitter", 460, 260),
                               node("m", "log", 690, 260, {{"message", "Alarm {alarm.name} raised"}}),
                               node("d", "delay", 920, 140, {{"duration", 0}}),
                               node("e", "end", 1150, 140)};
        const QJsonArray edges{link("1", "s", "out", "n", "in"),   link("2", "n", "out", "w", "in"),
                               link("3", "n", "out", "x", "in"),   link("4", "w", "true", "h", "in"),
                               link("5", "w", "false", "h", "in"), link("6", "x", "out0", "m", "in"),
                               link("7", "x", "out1", "m", "in"),  link("8", "h", "out", "d", "in"),
                               link("9", "d", "out", "e", "in")};
        QJsonArray pipelines{pipelineToJson(record(nodes, edges, QStringLiteral("Tank farm")))};
        editor->setModule(alarmPipelineConfigFromJson({{"enabled", true}, {"pipelines", pipelines}}));
        editor->setNotificationProfiles({{"day-shift", "Day shift"}}, true);
        // Wider than the view: the fit shrinks it.
        QTRY_VERIFY_WITH_TIMEOUT(editor->view()->transform().m11() < 0.95, 30000);
    }

    void badgesShowAndThePictureIsTaken()
    {
        PipelineScene *scene = editor->scene();
        QVERIFY(!scene->nodeItem("n")->hasError() && !scene->nodeItem("n")->hintsOnly());
        QVERIFY(!scene->nodeItem("n")->problems().isEmpty());
        QVERIFY(scene->nodeItem("d")->hasError());
        QVERIFY(scene->nodeItem("h")->hintsOnly() && !scene->nodeItem("h")->problems().isEmpty());
        QVERIFY(!scene->nodeItem("m")->hintsOnly() && !scene->nodeItem("m")->hasError());
        QVERIFY(!scene->nodeItem("m")->problems().isEmpty());
        QVERIFY(scene->nodeItem("e")->problems().isEmpty());
        // Fitted: every card is inside the view.
        const QRect viewport = editor->view()->viewport()->rect();
        for (PipelineNodeItem *n : scene->nodeItems())
            QVERIFY(viewport.contains(editor->view()->mapFromScene(n->sceneBoundingRect()).boundingRect()));
        scene->nodeItem("n")->setSelected(true);
        QTRY_COMPARE_WITH_TIMEOUT(editor->propertyWidget()->currentPage(), 2, 30000);
        const QString path = screenshot(QStringLiteral("pipeline-badges.png"));
        QVERIFY2(QFileInfo(path).size() > 10000, qPrintable(path));
    }

    void aLinkDrawnWithTheMouse()
    {
        PipelineScene *scene = editor->scene();
        QSignalSpy changed(editor, &PipelineEditorWidget::moduleChanged);
        QWidget *viewport = editor->view()->viewport();
        const QPoint from = editor->view()->mapFromScene(scene->nodeItem("m")->portScenePos(QStringLiteral("out")));
        const QPoint to = editor->view()->mapFromScene(scene->nodeItem("e")->portScenePos(QStringLiteral("in")));
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        QCOMPARE(scene->edgeItems().size(), 10);
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Connect nodes"));
    }
};

TESSAN_TEST(TestPipelineBadgesRoad)

} // namespace pipelinebadgesroad
#include "TestPipelineBadgesRoad.moc"
