// The property inspector in the designer's window, on the real gateway: a label
// the canvas reports as selected shows in the Properties dock, an edit there is one
// undo step of the window that reaches the project, and undo puts it back.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"

#include <QDockWidget>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

QString titleText(const QJsonObject &project)
{
    for (const QJsonValue &screen : project.value("screens").toArray())
        for (const QJsonValue &child : screen.toObject().value("root").toObject().value("children").toArray())
            if (child.toObject().value("id").toString() == QLatin1String("title-1"))
                return child.toObject().value("props").toObject().value("text").toString();
    return {};
}

} // namespace

class TestInspectorWindowRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    QJsonObject project() const { return activeProjectObject(window->bridge()->document(), QStringLiteral("Plant")); }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void showsAndEditsTheSelectedLabel()
    {
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(inspector);
        QCOMPARE(inspector->parentWidget()->window(), window.get());
        QVERIFY(window->findChild<QDockWidget *>(QStringLiteral("dockProperties"))->isVisible());
        window->openScreen(QStringLiteral("Main"));
        pageRun(window.get(), QStringLiteral("standIn.bridge.notifyComponentSelected('title-1', "
                                             "{id: 'title-1', type: 'label', screenName: 'Main'}); true"));
        auto *type = inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionType"));
        QTRY_COMPARE_WITH_TIMEOUT(type->text(), QStringLiteral("label"), 20000);
        QCOMPARE(inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionName"))->property("fullText").toString(),
                 QStringLiteral("Title"));
        QTRY_VERIFY(inspector->isVisible());
        screenshot(QStringLiteral("window-inspector-label.png"));

        QUndoStack *stack = window->findChild<QUndoStack *>();
        const int steps = stack->count();
        QLineEdit *text = nullptr;
        QTRY_VERIFY((text = [inspector] {
            for (QLineEdit *edit : inspector->findChildren<QLineEdit *>())
                if (edit->property("propertyName").toString() == QLatin1String("text") && edit->isVisible())
                    return edit;
            return static_cast<QLineEdit *>(nullptr);
        }()));
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("North"));
        emit text->editingFinished();
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->undoText(), QStringLiteral("Edit text"));
        QCOMPARE(titleText(project()), QStringLiteral("North"));
        stack->undo();
        QCOMPARE(titleText(project()), QStringLiteral("Plant"));
        stack->redo();
        QCOMPARE(titleText(project()), QStringLiteral("North"));
    }
};

TESSAN_TEST(TestInspectorWindowRoad)
#include "TestInspectorWindowRoad.moc"
