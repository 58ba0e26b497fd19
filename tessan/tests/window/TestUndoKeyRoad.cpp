// Where Ctrl+Z and the redo keys go, with real key events on a real X server: a
// docked panel gets the designer's Undo and Redo, text fields, spin boxes and editable
// combo boxes keep them for typing of their own and pass them on with none, the canvas
// page keeps its own, a floating panel is left alone.
#include "TessanTestRegistry.h"

#include "app/FieldHistory.h"
#include "app/UndoKeyRouter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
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
    QPlainTextEdit *plain = nullptr;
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
        plain = new QPlainTextEdit(central);
        spin = new QSpinBox(central);
        combo = new QComboBox(central);
        combo->setEditable(true);
        canvas = new QWebEngineView(central);
        QSignalSpy loaded(canvas, &QWebEngineView::loadFinished);
        canvas->setHtml(QStringLiteral("<body>canvas</body>"));
        layout->addWidget(line);
        layout->addWidget(plain);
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

    // A field's own typing is taken back and done again first; once it has none left the keys are
    // the designer's Undo and Redo, as the Edit menu's are there.
    void textFieldsKeepTheirOwnTyping_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("line edit") << "line" << "tank";
        QTest::newRow("plain text edit") << "plain" << "tank";
        QTest::newRow("spin box") << "spin" << "7";
        QTest::newRow("editable combo box") << "combo" << "pump";
    }
    void textFieldsKeepTheirOwnTyping()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QWidget *widget = field == QLatin1String("line")    ? static_cast<QWidget *>(line)
                          : field == QLatin1String("plain") ? static_cast<QWidget *>(plain)
                          : field == QLatin1String("spin")  ? static_cast<QWidget *>(spin)
                                                            : static_cast<QWidget *>(combo);
        const auto text = [&]() -> QString {
            if (widget == plain)
                return plain->toPlainText();
            if (widget == spin)
                return spin->text();
            if (widget == combo)
                return combo->currentText();
            return line->text();
        };
        focusOn(widget);
        const QString before = text();
        // Nothing typed yet: the designer's step.
        undos = redos = 0;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undos, 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(redos, 1);

        // The spin box's text is replaced as a whole, so that its history holds the typing alone.
        if (widget == spin)
            spin->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), typed);
        const QString after = text();
        QVERIFY(after != before);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), before);
        QCOMPARE(undos, 1);
        // Its typing taken back, the next Ctrl+Z is the designer's; a redo of its own comes first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undos, 2);
        QCOMPARE(text(), before);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(text(), after);
        QCOMPARE(redos, 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(redos, 2);
        QCOMPARE(text(), after);
    }

    // The Edit menu and the undo keys weigh the same typing fields but for the spin box, which the
    // menu leaves to the open view; a combo box is one only when editable.
    void typingFieldsOfMenuAndKeys()
    {
        QComboBox fixedCombo;
        QLineEdit *spinLine = spin->findChild<QLineEdit *>();
        QVERIFY(spinLine);
        const struct {
            const char *what;
            QWidget *focus;
            QWidget *forMenu;
            QWidget *forKeys;
        } cases[] = {
            {"line edit", line, line, line},
            {"plain text edit", plain, plain, plain},
            {"editable combo box", combo, combo->lineEdit(), combo->lineEdit()},
            {"fixed combo box", &fixedCombo, nullptr, nullptr},
            {"spin box", spin, nullptr, spinLine},
            {"tree", tree, nullptr, nullptr},
            {"nothing", nullptr, nullptr, nullptr},
        };
        for (const auto &c : cases) {
            QVERIFY2(typingFieldOf(c.focus, SpinBoxes::Excluded) == c.forMenu, c.what);
            QVERIFY2(typingFieldOf(c.focus, SpinBoxes::Included) == c.forKeys, c.what);
        }
    }

    void canvasPageKeepsItsKeys()
    {
        focusOn(canvas);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(router->targetFor(&press, focus), nullptr);
        QVERIFY(UndoKeyRouter::keepsOwnKeys(focus, false));
        QVERIFY(UndoKeyRouter::keepsOwnKeys(focus, true));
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
