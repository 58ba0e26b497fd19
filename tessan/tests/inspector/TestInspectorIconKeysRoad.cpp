// An icon field from the keys on a real screen: Alt+Down in the field opens the icon
// library (its button takes no focus), the icon chosen there is committed and the
// focus comes back to the field; Ctrl+B in the same field still opens its binding.
#include "InspectorFixture.h"
#include "ModalBindings.h"
#include "RoadKeys.h"
#include "TessanTestRegistry.h"

#include <QListWidget>
#include <QUndoStack>

namespace inspectoriconkeysroad {

using namespace inspectortest;

namespace {

QVariantMap schemasWithIcon()
{
    QVariantMap schemas = schemaFixture();
    QVariantMap button = schemas.value(QStringLiteral("button")).toMap();
    QVariantList props = button.value(QStringLiteral("props")).toList();
    props << schemaEntry("icon", "string", QString());
    button.insert(QStringLiteral("props"), props);
    schemas.insert(QStringLiteral("button"), button);
    return schemas;
}

} // namespace

class TestInspectorIconKeysRoad : public QObject
{
    Q_OBJECT

private slots:
    void iconLibraryOpensFromTheField()
    {
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemasWithIcon());
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector));
        roadXdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        inspector.populateFromJson("b1", component("b1", "button", {{"label", "Go"}, {"icon", "home"}}));
        settle();
        auto *icon = editorFor<QLineEdit>(&inspector, "icon");
        QVERIFY(icon && icon->isVisible());
        clickInto(icon);
        QTRY_VERIFY(icon->hasFocus());

        // Ctrl+B keeps its meaning in the field: the binding editor, Escape, nothing changed.
        bool done = false;
        inEditor({"Escape"}, &done);
        roadXdo({"key", "--delay", "40", "ctrl+b"});
        QTRY_VERIFY(done);
        QCOMPARE(bindings.opened, 1);
        QCOMPARE(stack.count(), 0);
        QTRY_VERIFY(icon->hasFocus());

        // Alt+Down: the library opens on the field's icon; another one chosen with Return is committed.
        QString opened;
        QString chosen;
        done = false;
        whenModal([&](QWidget *top) {
            const auto close = qScopeGuard([top] {
                if (top->isVisible())
                    qobject_cast<QDialog *>(top)->reject();
            });
            QVERIFY(QTest::qWaitForWindowActive(top, 30000));
            auto *grid = top->findChild<QListWidget *>("iconGrid");
            QVERIFY(grid && grid->count() > 1);
            QTRY_VERIFY_WITH_TIMEOUT(grid->currentItem(), 30000);
            opened = grid->currentItem()->data(Qt::UserRole).toString();
            QListWidgetItem *other = grid->item(grid->row(grid->currentItem()) == 0 ? 1 : 0);
            chosen = other->data(Qt::UserRole).toString();
            grid->setCurrentItem(other);
            grid->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(grid->hasFocus(), 30000);
            roadXdo({"key", "--delay", "40", "Return"});
            QTRY_VERIFY_WITH_TIMEOUT(!top->isVisible(), 30000);
            done = true;
        }, [](QWidget *top) { return top->objectName() == QLatin1String("iconLibraryDialog"); });
        roadXdo({"key", "--delay", "40", "alt+Down"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(opened, QStringLiteral("home"));
        QVERIFY(!chosen.isEmpty() && chosen != opened);
        QTRY_COMPARE(inspector.currentComponent().value("props").toMap().value("icon").toString(), chosen);
        QCOMPARE(stack.count(), 1);
        icon = editorFor<QLineEdit>(&inspector, "icon");
        QTRY_VERIFY(icon && icon->hasFocus());
    }
};

TESSAN_TEST(TestInspectorIconKeysRoad)

} // namespace inspectoriconkeysroad
#include "TestInspectorIconKeysRoad.moc"
