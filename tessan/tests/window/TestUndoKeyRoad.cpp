// Where Ctrl+Z and the redo keys go, with real key events on a real X server: a
// docked panel gets the designer's Undo and Redo, text fields, spin boxes, editable
// combo boxes and the canvas page keep their own, a floating panel is left alone.
#include "TessanTestRegistry.h"

#include "app/UndoKeyRouter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace undokeyroad {

using namespace ostrel::tessan;

class TestUndoKeyRoad : public QObject
{
    Q_OBJECT

    QMainWindow *window = nullptr;
    QAction *undo = nullptr;
    QAction *redo = nullptr;
    QLineEdit *line = nullptr;
    QSpinBox *spin = nullptr;
    QComboBox *combo = nullptr;
    QTreeWidget *tree = nullptr;
    QDockWidget *dock = nullptr;
    QWebEngineView *canvas = nullptr;
    UndoKeyRouter *router = nullptr;
    int undos = 0;
    int redos = 0;

    void focusOn(QWidget *widget)
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget->window(), 30000));
        widget->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(widget->hasFocus() || (widget->focusProxy() && widget->focusProxy()->hasFocus()) ||
                    widget->isAncestorOf(QApplication::focusWidget()), 30000);
    }

private slots:
    void initTestCase()
    {
        window = new QMainWindow;
        undo = new QAction(QStringLiteral("Undo"), window);
        undo->setShortcut(QKeySequence::Undo);
        redo = new QAction(QStringLiteral("Redo"), window);
        redo->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Y")), QKeySequence(QStringLiteral("Ctrl+Shift+Z"))});
        window->addAction(undo);
        window->addAction(redo);
        connect(undo, &QAction::triggered, this, [this] { ++undos; });
        connect(redo, &QAction::triggered, this, [this] { ++redos; });
        auto *central = new QWidget(window);
        auto *layout = new QVBoxLayout(central);
        line = new QLineEdit(central);
        spin = new QSpinBox(central);
        combo = new QComboBox(central);
        combo->setEditable(true);
        canvas = new QWebEngineView(central);
        QSignalSpy loaded(canvas, &QWebEngineView::loadFinished);
        canvas->setHtml(QStringLiteral("<body>canvas</body>"));
        layout->addWidget(line);
        layout->addWidget(spin);
        layout->addWidget(combo);
        layout->addWidget(canvas, 1);
        window->setCentralWidget(central);
        tree = new QTreeWidget;
        tree->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("Main")}));
        dock = new QDockWidget(QStringLiteral("Project"), window);
        dock->setWidget(tree);
        window->addDockWidget(Qt::LeftDockWidgetArea, dock);
        router = new UndoKeyRouter(window, undo, redo, window);
        qApp->installEventFilter(router);
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
        QVERIFY(loaded.count() > 0 || loaded.wait(60000));
    }
    void cleanupTestCase()
    {
        qApp->removeEventFilter(router);
        delete window;
    }

    void dockedPanelGetsTheDesignersUndo()
    {
        focusOn(tree);
        undos = redos = 0;
        QTest::keyClick(tree, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undos, 1);
        QTest::keyClick(tree, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(redos, 1);
        QTest::keyClick(tree, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(redos, 2);
        QCOMPARE(undos, 1);
    }

    void textFieldsKeepTheirOwn()
    {
        focusOn(line);
        undos = 0;
        QTest::keyClicks(line, QStringLiteral("tank"));
        QTest::keyClick(line, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(line->text(), QString());
        QCOMPARE(undos, 0);

        focusOn(spin);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undos, 0);

        // An editable combo box keeps the focus itself while its line edit takes the typing.
        focusOn(combo);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pump"));
        QCOMPARE(combo->currentText(), QStringLiteral("pump"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(combo->currentText(), QString());
        QCOMPARE(undos, 0);
    }

    void canvasPageKeepsItsKeys()
    {
        focusOn(canvas);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(router->targetFor(&press, focus), nullptr);
        QVERIFY(UndoKeyRouter::keepsOwnKeys(focus));
    }

    void floatingPanelIsLeftAlone()
    {
        dock->setFloating(true);
        dock->show();
        QVERIFY(QTest::qWaitForWindowExposed(dock, 30000));
        dock->activateWindow();
        tree->setFocus(Qt::OtherFocusReason);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(router->targetFor(&press, tree), nullptr);
        dock->setFloating(false);
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        focusOn(tree);
        QCOMPARE(router->targetFor(&again, tree), undo);
    }
};

TESSAN_TEST(TestUndoKeyRoad)

} // namespace undokeyroad
#include "TestUndoKeyRoad.moc"
