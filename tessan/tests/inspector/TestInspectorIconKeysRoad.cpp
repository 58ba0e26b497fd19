// An icon field from the keys on a real screen: Alt+Down in the field opens the icon
// library (its button takes no focus), the icon chosen there is committed and the
// focus comes back to the field; Ctrl+B in the same field still opens its binding.
#include "InspectorFixture.h"
#include "ModalBindings.h"
#include "RoadKeys.h"
#include "TessanTestRegistry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUndoStack>

namespace inspectoriconkeysroad {

using namespace inspectortest;

namespace {

// The entry is added to copies: value(), toMap() and toList() hand back values, not references
// into the map. The list therefore goes back into the button and the button back into the schemas;
// without both inserts the returned map would equal the plain fixture and no icon row could be
// relied on.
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
        // The inspector holds raw pointers to the stack and the bindings, so it is declared last:
        // locals are destroyed in reverse order and it goes before what it points to.
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemasWithIcon());
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        // The keys below are sent through xdo to whichever window is active, not to a widget as
        // QTest::keyClick does. The inspector has to be the active window first, or the keys would
        // end elsewhere.
        xdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        inspector.populateFromJson("b1", component("b1", "button", {{"label", "Go"}, {"icon", "home"}}));
        settle();
        auto *icon = editorFor<QLineEdit>(&inspector, "icon");
        QVERIFY(icon && icon->isVisible());
        clickInto(icon);
        QTRY_VERIFY_WITH_TIMEOUT(icon->hasFocus(), 30000);

        // Ctrl+B keeps its meaning in the field: the binding editor, Escape, nothing changed.
        bool done = false;
        // The Escape is arranged before Ctrl+B is sent, since the editor it answers does not exist
        // yet. Waiting on done shows that the answer was given; after it, one opening is counted
        // and the undo stack is still empty.
        inEditor({"Escape"}, &done);
        xdo({"key", "--delay", "40", "ctrl+b"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(bindings.opened, 1);
        QCOMPARE(stack.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(icon->hasFocus(), 30000);

        // Alt+Down: the library opens on the field's icon; another one chosen with Return is committed.
        QString opened;
        QString chosen;
        // Reset because the Ctrl+B step left it true: the wait after Alt+Down would otherwise pass
        // at once, before the library was handled.
        done = false;
        whenModal([&](QWidget *top) {
            // A failed QVERIFY returns from this lambda only, which would leave the modal dialog
            // open and the test waiting behind it. The guard rejects the dialog on every way out;
            // after a successful Return it is hidden already and the guard does nothing.
            const auto close = qScopeGuard([top] {
                if (top->isVisible())
                    qobject_cast<QDialog *>(top)->reject();
            });
            QVERIFY(QTest::qWaitForWindowActive(top, 30000));
            auto *grid = top->findChild<QListWidget *>("iconGrid");
            QVERIFY(grid && grid->count() > 1);
            QTRY_VERIFY_WITH_TIMEOUT(grid->currentItem(), 30000);
            opened = grid->currentItem()->data(Qt::UserRole).toString();
            // Takes an entry that is surely not the current one: from row 0 it goes to row 1, from
            // row 5 to row 0. Row 1 exists because the count was checked to be above one.
            QListWidgetItem *other = grid->item(grid->row(grid->currentItem()) == 0 ? 1 : 0);
            chosen = other->data(Qt::UserRole).toString();
            grid->setCurrentItem(other);
            // Making an item current does not move the keyboard focus. Return has to reach the
            // grid itself, so the focus is set and waited for before the key is sent.
            grid->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(grid->hasFocus(), 30000);
            xdo({"key", "--delay", "40", "Return"});
            // Only a dialog that has closed sets done. If Return leaves it open, this check fails,
            // done stays false and the outer wait fails too.
            QTRY_VERIFY_WITH_TIMEOUT(!top->isVisible(), 30000);
            done = true;
        }, [](QWidget *top) { return top->objectName() == QLatin1String("iconLibraryDialog"); });
        xdo({"key", "--delay", "40", "alt+Down"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(opened, QStringLiteral("home"));
        QVERIFY(!chosen.isEmpty() && chosen != opened);
        // The pick is read from the component's data, not from the field, so text merely shown but
        // not committed would not pass. The single undo step is the pick's alone, as the count was
        // 0 after Ctrl+B.
        QTRY_COMPARE_WITH_TIMEOUT(inspector.currentComponent().value("props").toMap().value("icon").toString(), chosen, 30000);
        QCOMPARE(stack.count(), 1);
        // The field is looked up again because a commit may replace the row; the pointer taken
        // before it could then refer to a deleted widget.
        icon = editorFor<QLineEdit>(&inspector, "icon");
        QTRY_VERIFY_WITH_TIMEOUT(icon && icon->hasFocus(), 30000);
    }

    // The rows rebuilt while the library is open: the pick lands in the new field, as one undo
    // step, while the same component is shown, and is dropped once another one is.
    void aPickOutlivesRowsRebuiltMeanwhile_data()
    {
        // The steps column serves twice: as the expected number of undo steps and, read as true or
        // false, as whether the pick is kept. With 1 the icon must equal the chosen one, with 0 it
        // must still be "home".
        QTest::addColumn<QString>("shownMeanwhile");
        QTest::addColumn<int>("steps");
        QTest::newRow("same component, rows made anew") << "b1" << 1;
        QTest::newRow("another component") << "b2" << 0;
    }

    void aPickOutlivesRowsRebuiltMeanwhile()
    {
        QFETCH(QString, shownMeanwhile);
        QFETCH(int, steps);
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemasWithIcon());
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        inspector.populateFromJson("b1", component("b1", "button", {{"label", "Go"}, {"icon", "home"}}));
        settle();
        // A QPointer turns null when its widget is destroyed. The handler below uses that to prove
        // that the rows really were replaced while the library was open.
        const QPointer<QLineEdit> icon = editorFor<QLineEdit>(&inspector, "icon");
        QVERIFY(icon);
        QPushButton *browse = nullptr;
        // The button is searched for around the field and recognised by the start of its tool tip.
        // If none matches, browse stays null and the check after the loop fails before click() is
        // reached.
        for (QPushButton *button : icon->parentWidget()->findChildren<QPushButton *>())
            if (button->toolTip().startsWith(QLatin1String("Browse icon library")))
                browse = button;
        QVERIFY(browse);

        QString chosen;
        bool rebuilt = false;
        whenModal([&](QWidget *top) {
            const auto close = qScopeGuard([top] {
                if (top->isVisible())
                    qobject_cast<QDialog *>(top)->reject();
            });
            // The same component's rows are made anew when the component types arrive again.
            if (shownMeanwhile == QLatin1String("b1"))
                inspector.setComponentSchemas(schemasWithIcon());
            else
                inspector.populateFromJson(shownMeanwhile,
                                           component(shownMeanwhile, "button", {{"label", "Stop"}, {"icon", "home"}}));
            settle();
            // Settling first lets the old field be deleted. If the rows had been kept, icon would
            // still be set, rebuilt would stay false and the test would fail instead of passing
            // without having tested a rebuild.
            rebuilt = !icon;
            auto *grid = top->findChild<QListWidget *>("iconGrid");
            QVERIFY(grid && grid->count() > 1);
            QTRY_VERIFY_WITH_TIMEOUT(grid->currentItem(), 30000);
            QListWidgetItem *other = grid->item(grid->row(grid->currentItem()) == 0 ? 1 : 0);
            chosen = other->data(Qt::UserRole).toString();
            grid->setCurrentItem(other);
            // Ok is clicked in code, which needs neither an active window nor keyboard focus; that
            // is why this test never activates the inspector.
            top->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }, [](QWidget *top) { return top->objectName() == QLatin1String("iconLibraryDialog"); });
        browse->click();
        QTRY_VERIFY_WITH_TIMEOUT(rebuilt, 30000);
        QVERIFY(!chosen.isEmpty() && chosen != QLatin1String("home"));
        settle();
        QCOMPARE(inspector.selectedId(), shownMeanwhile);
        // Both components start with "home", so for "b2" an unchanged "home" means that the pick
        // made for "b1" did not leak into the component now shown.
        QCOMPARE(inspector.currentComponent().value("props").toMap().value("icon").toString(),
                 steps ? chosen : QStringLiteral("home"));
        QCOMPARE(stack.count(), steps);
    }

    // The same in page mode, for an icon among the page's properties, its custom properties and its
    // parameters: the page's rows made anew while the library is open (the view changed meanwhile)
    // still take the pick for the view shown; another view shown drops it.
    void aPagePickOutlivesRowsRebuiltMeanwhile_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("shownMeanwhile");
        QTest::addColumn<bool>("taken");
        // Three scopes with two cases each make six rows. The scope also goes into the row's name,
        // so a failure tells which of the page's maps was being tested.
        for (const char *scope : {"props", "custom", "params"}) {
            QTest::addRow("%s, same view, rows made anew", scope) << scope << "Main" << true;
            QTest::addRow("%s, another view", scope) << scope << "Other" << false;
        }
    }

    void aPagePickOutlivesRowsRebuiltMeanwhile()
    {
        QFETCH(QString, scope);
        QFETCH(QString, shownMeanwhile);
        QFETCH(bool, taken);
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        const QVariantMap withIcon{{"icon", "home"}};
        // The icon goes into exactly one of the three maps. For scope "custom" and view "Main" the
        // page gets props {title: Main}, custom {icon: home} and no parameters, so only one row
        // can have an icon field.
        const auto load = [&](const QString &view) {
            QVariantMap props{{"title", view}};
            if (scope == QLatin1String("props"))
                props.insert(withIcon);
            inspector.loadPageProps(view, props, scope == QLatin1String("custom") ? withIcon : QVariantMap(),
                                    scope == QLatin1String("params") ? withIcon : QVariantMap());
        };
        // The row's path differs from where the value is stored: custom properties and parameters
        // have a prefix in the path, while the value is read back from the component's own
        // "custom" or "params" map.
        const QString path = scope == QLatin1String("props")    ? QStringLiteral("icon")
                             : scope == QLatin1String("custom") ? QStringLiteral("customProps.icon")
                                                                : QStringLiteral("PARAMS.icon");
        const QString member = scope == QLatin1String("params") ? QStringLiteral("params") : scope;
        const auto stored = [&] { return inspector.currentComponent().value(member).toMap().value("icon").toString(); };
        load(QStringLiteral("Main"));
        settle();
        const QPointer<QLineEdit> icon = editorFor<QLineEdit>(&inspector, path);
        QVERIFY(icon);
        QPushButton *browse = nullptr;
        for (QPushButton *button : icon->parentWidget()->findChildren<QPushButton *>())
            if (button->toolTip().startsWith(QLatin1String("Browse icon library")))
                browse = button;
        QVERIFY(browse);
        // Created after the first load, so it counts only what happens from the library's opening
        // on. Loading the page again inside the handler must not ask for an update either.
        QSignalSpy updates(&inspector, &PropertyEditor::pagePropsUpdateRequested);

        QString chosen;
        bool rebuilt = false;
        whenModal([&](QWidget *top) {
            const auto close = qScopeGuard([top] {
                if (top->isVisible())
                    qobject_cast<QDialog *>(top)->reject();
            });
            load(shownMeanwhile);
            settle();
            rebuilt = !icon;
            auto *grid = top->findChild<QListWidget *>("iconGrid");
            QVERIFY(grid && grid->count() > 1);
            QTRY_VERIFY_WITH_TIMEOUT(grid->currentItem(), 30000);
            QListWidgetItem *other = grid->item(grid->row(grid->currentItem()) == 0 ? 1 : 0);
            chosen = other->data(Qt::UserRole).toString();
            grid->setCurrentItem(other);
            top->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }, [](QWidget *top) { return top->objectName() == QLatin1String("iconLibraryDialog"); });
        browse->click();
        QTRY_VERIFY_WITH_TIMEOUT(rebuilt, 30000);
        QVERIFY(!chosen.isEmpty() && chosen != QLatin1String("home"));
        settle();
        QCOMPARE(stored(), taken ? chosen : QStringLiteral("home"));
        QCOMPARE(updates.count(), taken ? 1 : 0);
        // The arguments are read only when a request is expected: first() on an empty list is not
        // allowed. The request must name the view shown when the pick landed.
        if (taken)
            QCOMPARE(updates.first().at(0).toString(), shownMeanwhile);
    }
};

TESSAN_TEST(TestInspectorIconKeysRoad)

} // namespace inspectoriconkeysroad
#include "TestInspectorIconKeysRoad.moc"
