// Bindings from the keys on a real screen, through a modal binding editor: Ctrl+B in
// a row makes a binding and leaves the focus on the row's chip; Space on the chip and
// Escape keeps it there; Return on the chip and a cleared binding gives the focus
// back to the row's field. A bound position field is a chip in the same way.
#include "InspectorFixture.h"
#include "ModalBindings.h"
#include "RoadKeys.h"
#include "TessanTestRegistry.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QSpinBox>
#include <QUndoStack>

namespace inspectorbindingkeysroad {

using namespace inspectortest;
using ostrel::tessan::ui::BindingChip;

class TestInspectorBindingKeysRoad : public QObject
{
    Q_OBJECT

private slots:
    void focusStaysOnTheRowThroughItsBinding()
    {
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemaFixture());
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        xdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        inspector.populateFromJson("c1", label("c1", "A"));
        settle();
        QWidget *text = editorFor(&inspector, "text");
        QVERIFY(text);
        clickInto(text);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 30000);

        // Ctrl+B, a path, Return: bound, and the focus on the chip that now stands for the field.
        bool done = false;
        inEditor({"type:[DEFAULT]Tank1/Level", "Return"}, &done);
        xdo({"key", "--delay", "40", "ctrl+b"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(stack.undoText(), QStringLiteral("Bind Text"));
        QPointer<BindingChip> chip;
        QTRY_VERIFY_WITH_TIMEOUT((chip = inspector.findChild<BindingChip *>("bindingChip:text")) && chip->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(chip->hasFocus(), 30000);

        // Space on the chip, Escape in the editor: nothing changes and the focus stays.
        done = false;
        inEditor({"Escape"}, &done);
        xdo({"key", "--delay", "40", "space"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(bindings.opened, 2);
        QCOMPARE(stack.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(chip && chip->hasFocus(), 30000);

        // Return on the chip, the path cleared: unbound, and the focus on the field again.
        done = false;
        inEditor({"ctrl+a", "BackSpace", "Return"}, &done);
        xdo({"key", "--delay", "40", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(stack.undoText(), QStringLiteral("Clear binding of Text"));
        text = editorFor(&inspector, "text");
        QTRY_VERIFY_WITH_TIMEOUT(text && text->isVisible() && text->hasFocus(), 30000);
    }

    void boundPositionFieldIsAChip()
    {
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemaFixture());
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        xdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        inspector.populateFromJson("c1", label("c1", "A"));
        inspector.setInspectorCategory("layout");
        settle();
        auto *width = inspector.findChild<QSpinBox *>("inspectorWidth");
        QVERIFY(width && width->isVisible());
        clickInto(width);
        QTRY_VERIFY_WITH_TIMEOUT(width->hasFocus(), 30000);

        // Ctrl+B in the field: bound, the field gives way to a chip that has the focus.
        bool done = false;
        inEditor({"type:[DEFAULT]Tank1/Width", "Return"}, &done);
        xdo({"key", "--delay", "40", "ctrl+b"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(stack.count(), 1);
        QPointer<BindingChip> chip;
        QTRY_VERIFY_WITH_TIMEOUT((chip = inspector.findChild<BindingChip *>("bindingChip:width")) && chip->isVisible(), 30000);
        QVERIFY(width->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(chip->hasFocus(), 30000);

        // The chip is a Tab stop: away and back with the keys.
        xdo({"key", "--delay", "40", "shift+Tab"});
        QTRY_VERIFY_WITH_TIMEOUT(chip && !chip->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "Tab"});
        QTRY_VERIFY_WITH_TIMEOUT(chip && chip->hasFocus(), 30000);

        // Space opens the binding; Escape changes nothing and leaves the focus on the chip.
        done = false;
        inEditor({"Escape"}, &done);
        xdo({"key", "--delay", "40", "space"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(bindings.opened, 2);
        QCOMPARE(stack.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(chip && chip->hasFocus(), 30000);

        // Return opens it too; a cleared path unbinds, and the field is back with the focus.
        done = false;
        inEditor({"ctrl+a", "BackSpace", "Return"}, &done);
        xdo({"key", "--delay", "40", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(stack.count(), 2);
        QVERIFY(!inspector.currentComponent().value("bindings").toMap().contains("width"));
        QTRY_VERIFY_WITH_TIMEOUT(width->isVisible() && width->isEnabled() && width->hasFocus(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector.findChild<BindingChip *>("bindingChip:width"), 30000);
    }
};

TESSAN_TEST(TestInspectorBindingKeysRoad)

} // namespace inspectorbindingkeysroad
#include "TestInspectorBindingKeysRoad.moc"
