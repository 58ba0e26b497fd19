// Changing the set of properties: new custom properties and members, style keys,
// pens, a page's custom properties and parameters; removal and reset; renaming a
// custom key in place; the parameters a component passes to a view.
#include "InspectorFixture.h"
#include "OpenedMenu.h"
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "inspector/InspectorValues.h"
#include "inspector/KeyPaths.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonDocument>
#include <QToolTip>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QUndoStack>

namespace inspectormembers {

using namespace inspectortest;
using namespace ostrel::tessan::test;
using ostrel::tessan::inspector::jsonEqual;
using ostrel::tessan::inspector::setValueAtPath;
using ostrel::tessan::inspector::valueAtPath;

namespace {

// Clicks the button and picks an entry of the "Value", "Object", "Array" menu it leaves up.
bool addByKind(QPushButton *button, const QString &kind)
{
    QMenu *menu = menuLeftUpBy([button] { button->click(); }, QStringLiteral("inspectorNewValueMenu"));
    return menu && pickMenuEntry(menu, kind);
}

// What goes while a row's menu is up.
enum Gone { RowsRebuilt, RowsDeleted, InspectorDeleted };

QVariantMap propsOf(const QVariantMap &component)
{
    return component.value(QStringLiteral("props")).toMap();
}

QLabel *keyLabel(QWidget *inspector, const QString &path)
{
    for (QLabel *label : inspector->findChildren<QLabel *>())
        if (label->property("propPath").toString() == path)
            return label;
    return nullptr;
}

// Double-clicks the key of the row at `path` and types `name` into the rename field that then
// holds the keys, ending with Return; false when no field of that row took them.
bool renameByKeys(QWidget *inspector, const QString &path, const QString &name)
{
    QLabel *label = keyLabel(inspector, path);
    if (!label)
        return false;
    QTest::mouseDClick(label, Qt::LeftButton);
    auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (!edit || edit->property("propPath").toString() != path)
        return false;
    edit->selectAll();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
    return true;
}

} // namespace

class TestInspectorMembers : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setComponentSchemas(schemaFixture());
        m_inspector->resize(380, 700);
        m_inspector->show();
        QVERIFY(QTest::qWaitForWindowActive(m_inspector.get(), 30000));
    }
    void cleanup()
    {
        m_inspector.reset();
        m_stack.reset();
    }

    void addsCustomPropertiesAndMembers()
    {
        m_inspector->populateFromJson("c1", component("c1", "gauge", {{"customProps", QVariantMap{{"obj", QVariantMap()}}}}));
        settle();
        for (const char *expected : {"key", "key_1", "key_2"}) {
            QVERIFY(addByKind(m_inspector->findChild<QPushButton *>("inspectorAddProperty"), "Value"));
            QCOMPARE(m_stack->undoText(), QStringLiteral("Add property"));
            QVERIFY2(propsOf(m_inspector->currentComponent()).contains(expected), expected);
            settle();
        }
        QCOMPARE(m_stack->count(), 3);
        // A dismissed menu adds nothing.
        QVERIFY(!addByKind(m_inspector->findChild<QPushButton *>("inspectorAddProperty"), "none"));
        QCOMPARE(m_stack->count(), 3);

        // Members of an object: "key", then "key_1"; each one undo step.
        const auto addMember = [this](const QString &kind) {
            QPushButton *add = nullptr;
            for (QPushButton *button : m_inspector->findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("+ Add object member…"))
                    add = button;
            QVERIFY(add);
            QVERIFY(addByKind(add, kind));
            settle();
        };
        addMember("Value");
        addMember("Array");
        QCOMPARE(m_stack->undoText(), QStringLiteral("Add member"));
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap().value("obj").toMap(),
                 (QVariantMap{{"key", QString()}, {"key_1", QVariantList()}}));
        m_stack->undo();
        m_stack->undo();
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap().value("obj").toMap(), QVariantMap());
    }

    // A name holding "." read as a path: a member added to its row, or the row renamed, would land
    // in the member before the dot. Refused with a word why, before the kind is asked for.
    void aDottedRowIsNeitherAddedToNorRenamed_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("member added") << false;
        QTest::newRow("renamed") << true;
    }
    void aDottedRowIsNeitherAddedToNorRenamed()
    {
        QFETCH(bool, rename);
        const QVariantMap props{{"text", "A"}, {"a", QVariantMap{{"b", 1}}}, {"a.b", QVariantMap{{"k", "x"}}}};
        m_inspector->populateFromJson("c1", component("c1", "label", props));
        settle();
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        if (rename) {
            QLabel *name = keyLabel(m_inspector.get(), "a.b");
            QVERIFY(name);
            QTest::mouseDClick(name, Qt::LeftButton);
            auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY(edit);
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("c"));
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QPushButton *add = nullptr;
            for (QPushButton *button : m_inspector->findChildren<QPushButton *>())
                if (button->property("focusKey").toString() == QLatin1String("add:a.b"))
                    add = button;
            QVERIFY(add);
            if (QMenu *menu = menuLeftUpBy([add] { add->click(); }, QStringLiteral("inspectorNewValueMenu")))
                QVERIFY(pickMenuEntry(menu, QStringLiteral("Value")));
        }
        settle();
        QCOMPARE(m_stack->count(), 0);
        QVERIFY(jsonEqual(propsOf(m_inspector->currentComponent()), props));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("A property whose name holds \".\" cannot be changed here."));
    }

    void appendsATabWithoutAsking()
    {
        m_inspector->populateFromJson("t", component("t", "tab", {{"tabs", QVariantList{QVariantMap{{"name", "One"}}}}}));
        settle();
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "tabs.0.name")->text(), QStringLiteral("One"));
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "tabs.0.icon")->text(), QString());
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "tabs.0.icon"), QStringLiteral("home"));
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("tabs").toList().at(0).toMap().value("icon").toString(),
                 QStringLiteral("home"));
    }

    void removesOrResets()
    {
        QVariantMap start = component("c1", "label", {{"text", "A"}, {"items", QVariantList{1}}, {"backgroundColor", "#fff"}});
        m_inspector->populateFromJson("c1", start);
        settle();
        m_inspector->findChild<QPushButton *>("propReset_text")->click();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Reset to default"));
        settle();
        // The declared property is back to its default, shown as such.
        QVERIFY(m_inspector->findChild<QWidget *>("propUnset_text"));
        QPushButton *removeItem = nullptr;
        for (QWidget *editor : m_inspector->findChildren<QWidget *>())
            if (editor->property("propertyName").toString() == QLatin1String("items.0"))
                removeItem = editor->parentWidget()->findChildren<QPushButton *>().last();
        QVERIFY(removeItem);
        removeItem->click();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Remove property"));
        QVERIFY(!propsOf(m_inspector->currentComponent()).contains("items"));

        // A screen root keeps its viewport settings.
        QVariantMap root = component("r", "coordinate", {{"backgroundColor", "#000000"}});
        root.insert("isRoot", true);
        m_inspector->populateFromJson("r", root);
        settle();
        const int steps = m_stack->count();
        QVERIFY(!m_inspector->findChild<QWidget *>("propReset_backgroundColor"));
        QCOMPARE(m_stack->count(), steps);
    }

    // Another component shown while a row's menu is up (a pull, a selection from the page): the
    // menu's answer does not reach the component shown now, and the rows going leave the menu be.
    // A member's row is inside its object's block, which alone is hidden on a rebuild. The
    // inspector going (its window closed) takes the menu with it, once.
    void aRowMenuAnsweredAfterARebuildChangesNothing_data()
    {
        QTest::addColumn<int>("gone");
        QTest::addColumn<QString>("path");
        QTest::newRow("rows rebuilt") << int(RowsRebuilt) << QStringLiteral("text");
        QTest::newRow("rows rebuilt and deleted") << int(RowsDeleted) << QStringLiteral("text");
        QTest::newRow("a member's row, rows rebuilt") << int(RowsRebuilt) << QStringLiteral("customProps.obj.inner");
        QTest::newRow("inspector deleted") << int(InspectorDeleted) << QStringLiteral("text");
    }
    void aRowMenuAnsweredAfterARebuildChangesNothing()
    {
        QFETCH(int, gone);
        QFETCH(QString, path);
        const auto shown = [](const QString &id, const QString &text) {
            QVariantMap made = label(id, text);
            QVariantMap props = propsOf(made);
            props.insert("customProps", QVariantMap{{"obj", QVariantMap{{"inner", text}}}});
            made.insert("props", props);
            return made;
        };
        m_inspector->populateFromJson("c1", shown("c1", "A"));
        settle();
        QWidget *row = editorFor(m_inspector.get(), path);
        while (row && row->contextMenuPolicy() != Qt::CustomContextMenu)
            row = row->parentWidget();
        QVERIFY(row);
        const QPointer<QMenu> opened = menuLeftUpBy([row] { emit row->customContextMenuRequested(QPoint(4, 4)); });
        QVERIFY(opened);
        if (gone == InspectorDeleted) {
            m_inspector.reset();
        } else {
            m_inspector->populateFromJson("c2", shown("c2", "B"));
            if (gone == RowsDeleted)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(opened);
            opened->setActiveAction(opened->actions().first());
            QTest::keyClick(opened, Qt::Key_Return);
        }
        QCOMPARE(m_stack->count(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!opened);
        if (gone == InspectorDeleted)
            return;
        QCOMPARE(m_inspector->currentComponent().value("id").toString(), QStringLiteral("c2"));
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("text").toString(), QStringLiteral("B"));
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap().value("obj").toMap().value("inner"),
                 QVariant(QStringLiteral("B")));
    }

    // A style property name refused is quoted as typed in the tip that says why, markup and all.
    void aRefusedStyleNameIsQuotedAsTyped()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        m_inspector->findChild<QPushButton *>("inspectorAddStyleProperty")->click();
        auto *dialog = m_inspector->findChild<QInputDialog *>("addStylePropertyPrompt");
        QVERIFY(dialog && dialog->isVisible());
        const QString typed = QStringLiteral("<b>x</b>");
        dialog->setTextValue(typed);
        dialog->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::text().isEmpty(), 30000);
        const QString shown = ostrel::tessan::test::shownText(QToolTip::text());
        QVERIFY2(shown.startsWith(QStringLiteral("\"%1\" is not a style property name").arg(typed)), qPrintable(shown));
        QCOMPARE(m_stack->count(), 0);
        QToolTip::hideText();
    }

    // Another component shown while the kind menu or the style name prompt is up: the answer
    // adds nothing to the one shown now, and none of the first one's values travel into it. The
    // same component changed meanwhile (a pull) gets the member on top of that change.
    void anAddAnsweredAfterAnotherSelectionAddsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("sameComponent");
        QTest::newRow("a member") << "+ Add object member…" << false;
        QTest::newRow("a property") << "inspectorAddProperty" << false;
        QTest::newRow("a style property") << "inspectorAddStyleProperty" << false;
        QTest::newRow("a member, the same component pulled meanwhile") << "+ Add object member…" << true;
    }
    void anAddAnsweredAfterAnotherSelectionAddsNothing()
    {
        QFETCH(QString, button);
        QFETCH(bool, sameComponent);
        const QVariantMap obj{{"obj", QVariantMap()}};
        m_inspector->populateFromJson("c1", component("c1", "gauge", {{"customProps", obj}}));
        settle();
        QPushButton *add = m_inspector->findChild<QPushButton *>(button);
        for (QPushButton *each : m_inspector->findChildren<QPushButton *>())
            if (!add && each->text() == button)
                add = each;
        QVERIFY(add);
        const QVariantMap other = sameComponent ? component("c1", "gauge", {{"customProps", obj}, {"title", "pulled"}})
                                                : label("c2", "B");
        if (button == QLatin1String("inspectorAddStyleProperty")) {
            add->click();
            auto *dialog = m_inspector->findChild<QInputDialog *>("addStylePropertyPrompt");
            QVERIFY(dialog && dialog->isVisible());
            m_inspector->populateFromJson(other.value("id").toString(), other);
            dialog->setTextValue(QStringLiteral("color"));
            dialog->accept();
        } else {
            QMenu *menu = menuLeftUpBy([add] { add->click(); }, QStringLiteral("inspectorNewValueMenu"));
            QVERIFY(menu);
            m_inspector->populateFromJson(other.value("id").toString(), other);
            QVERIFY(pickMenuEntry(menu, QStringLiteral("Value")));
        }
        settle();
        if (!sameComponent) {
            QCOMPARE(m_stack->count(), 0);
            QVERIFY(jsonEqual(m_inspector->currentComponent(), other));
            return;
        }
        QCOMPARE(m_stack->count(), 1);
        const QVariantMap props = propsOf(m_inspector->currentComponent());
        QCOMPARE(props.value("title").toString(), QStringLiteral("pulled"));
        QCOMPARE(props.value("customProps").toMap().value("obj").toMap(), (QVariantMap{{"key", QString()}}));
    }

    // The inspector deleted (its window closed) while the kind menu is up: the menu goes with it,
    // once, and nothing is added.
    void anAddMenuUpWhileTheInspectorIsDeletedAddsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("a member") << "+ Add object member…";
        QTest::newRow("a property") << "inspectorAddProperty";
    }
    void anAddMenuUpWhileTheInspectorIsDeletedAddsNothing()
    {
        QFETCH(QString, button);
        m_inspector->populateFromJson("c1", component("c1", "gauge", {{"customProps", QVariantMap{{"obj", QVariantMap()}}}}));
        settle();
        QPushButton *add = m_inspector->findChild<QPushButton *>(button);
        for (QPushButton *each : m_inspector->findChildren<QPushButton *>())
            if (!add && each->text() == button)
                add = each;
        QVERIFY(add);
        const QPointer<QMenu> opened = menuLeftUpBy([add] { add->click(); }, QStringLiteral("inspectorNewValueMenu"));
        QVERIFY(opened);
        m_inspector.reset();
        QVERIFY(!opened);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_stack->count(), 0);
    }

    // The inspector deleted while one of its dialogs is up (its window closed): the dialog goes
    // with it, once, and nothing is written.
    void aDialogUpWhileTheInspectorIsDeletedGoesOnceAndWritesNothing_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("style") << "style";
        QTest::newRow("events") << "events";
        QTest::newRow("params") << "params";
    }
    void aDialogUpWhileTheInspectorIsDeletedGoesOnceAndWritesNothing()
    {
        QFETCH(QString, opener);
        m_inspector->setProjectScreens({QVariantMap{{"name", "Pumps"}, {"params", QVariantMap{{"pump", QVariantMap{{"defaultValue", 5}}}}}}});
        if (opener == QLatin1String("params"))
            m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", 1}}}}));
        else
            m_inspector->populateFromJson("b", component("b", "button", {{"label", "Go"}}));
        settle();
        bool answered = false;
        QPointer<QDialog> opened;
        whenModal([this, &answered, &opened](QWidget *top) {
            opened = qobject_cast<QDialog *>(top);
            QVERIFY(opened);
            answered = true;
            m_inspector.reset();
        });
        PropertyEditor *inspector = m_inspector.get();
        QPushButton *params = inspector->findChild<QPushButton *>("inspectorEditViewParams");
        QVERIFY(opener != QLatin1String("params") || params);
        if (opener == QLatin1String("style"))
            inspector->openStyleEditorDialog();
        else if (opener == QLatin1String("events"))
            inspector->openConfigureEventsDialog();
        else
            params->click();
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QVERIFY(!m_inspector);
        QVERIFY(!opened);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_stack->count(), 0);
    }

    void renamesACustomKeyInPlace()
    {
        QVariantMap start = component("c1", "gauge", {{"customProps", QVariantMap{{"key", 1}, {"taken", 2}}}});
        start.insert("bindings", QVariantMap{{"customProps.key", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}}}});
        m_inspector->populateFromJson("c1", start);
        settle();
        QLabel *label = keyLabel(m_inspector.get(), "customProps.key");
        QVERIFY(label);
        QTest::mouseDClick(label, Qt::LeftButton);
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(edit);
        QCOMPARE(edit->property("propPath").toString(), QStringLiteral("customProps.key"));
        // Onto a name the object already has: refused with a word why, both stay, the field stays open.
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("taken"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap(), (QVariantMap{{"key", 1}, {"taken", 2}}));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.takeFirst().first().toString(), QStringLiteral("A property named \"taken\" already exists."));
        QCOMPARE(QApplication::focusWidget(), edit);
        // A dotted name would read as a path: refused with a word why, the field stays open.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("motor.speed"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(status.count(), 1);
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap(), (QVariantMap{{"key", 1}, {"taken", 2}}));
        QCOMPARE(QApplication::focusWidget(), edit);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("speed"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Rename customProps.key"));
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap(), (QVariantMap{{"speed", 1}, {"taken", 2}}));
        QCOMPARE(m_inspector->currentComponent().value("bindings").toMap().keys(), QStringList{"customProps.speed"});
        m_stack->undo();
        QVERIFY(jsonEqual(m_inspector->currentComponent(), start));
    }

    // F2 on a row's field, and Rename in the row's menu, start the rename a double-click on the name starts.
    void renamesFromTheKeys()
    {
        m_inspector->populateFromJson("c1", component("c1", "gauge", {{"customProps", QVariantMap{{"key", "v"}, {"other", 2}}}}));
        settle();
        m_inspector->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_inspector.get(), 30000));
        QWidget *value = editorFor(m_inspector.get(), "customProps.key");
        QVERIFY(value);
        value->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(value->hasFocus(), 30000);
        QTest::keyClick(value, Qt::Key_F2);
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(edit);
        QCOMPARE(edit->property("propPath").toString(), QStringLiteral("customProps.key"));
        QCOMPARE(edit->selectedText(), QStringLiteral("key"));
        // F2 again in the field being renamed opens no second one.
        QTest::keyClick(edit, Qt::Key_F2);
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(edit, QStringLiteral("speed"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Rename customProps.key"));
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("customProps").toMap(), (QVariantMap{{"speed", "v"}, {"other", 2}}));
        settle();

        QWidget *row = editorFor(m_inspector.get(), "customProps.other");
        while (row && row->contextMenuPolicy() != Qt::CustomContextMenu)
            row = row->parentWidget();
        QVERIFY(row);
        const QPointer<QMenu> menu = menuLeftUpBy([row] { emit row->customContextMenuRequested(QPoint(4, 4)); });
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(1)->shortcut(), QKeySequence(Qt::Key_F2));
        QVERIFY(pickMenuEntry(menu, QStringLiteral("Rename")));
        edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(edit);
        QCOMPARE(edit->property("propPath").toString(), QStringLiteral("customProps.other"));
    }

    // A style row's name is a key of the component's style, even when its props hold a "style" of their own.
    void renamesAStyleKeyInTheStyle()
    {
        QVariantMap start = component("l1", "label", {{"style", QVariantMap{{"cursor", "default"}}}},
                                      {{"style", QVariantMap{{"cursor", "pointer"}, {"boxShadow", "none"}}}});
        start.insert("bindings", QVariantMap{{"style.cursor", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}}}});
        m_inspector->populateFromJson("l1", start);
        m_inspector->setInspectorCategory("style");
        settle();
        // The Style section's row, not one a props section might show for props.style.
        QLabel *name = nullptr;
        for (QLabel *label : m_inspector->findChildren<QLabel *>())
            if (label->property("propPath").toString() == QLatin1String("style.cursor") && label->isVisibleTo(m_inspector.get()))
                name = label;
        QVERIFY(name);
        QTest::mouseDClick(name, Qt::LeftButton);
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(edit);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("cursor2"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Rename style.cursor"));
        const QVariantMap now = m_inspector->currentComponent();
        QCOMPARE(now.value("style").toMap(), (QVariantMap{{"cursor2", "pointer"}, {"boxShadow", "none"}}));
        QCOMPARE(propsOf(now).value("style").toMap(), (QVariantMap{{"cursor", "default"}}));
        QCOMPARE(now.value("bindings").toMap().keys(), QStringList{"style.cursor2"});
        m_stack->undo();
        QVERIFY(jsonEqual(m_inspector->currentComponent(), start));
    }

    void addsAndRemovesPens()
    {
        const QVariantList three{QVariantMap{{"id", "pen-1"}}, QVariantMap{{"id", "pen-2"}}, QVariantMap{{"id", "pen-3"}}};
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"pens", three}}));
        settle();
        m_inspector->findChild<QPushButton *>("inspectorAddPen")->click();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Add pen"));
        const QVariantMap added = propsOf(m_inspector->currentComponent()).value("pens").toList().last().toMap();
        QCOMPARE(added.value("id").toString(), QStringLiteral("pen-4"));
        QCOMPARE(added.value("label").toString(), QStringLiteral("Pen 4"));
        QCOMPARE(added.value("color").toString(), QStringLiteral("#a855f7"));
        settle();
        // Pen 2 goes; the next new pen does not take pen-4 a second time.
        m_inspector->findChild<QPushButton *>("inspectorRemovePen_1")->click();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Remove pen"));
        settle();
        m_inspector->findChild<QPushButton *>("inspectorAddPen")->click();
        QStringList ids;
        for (const QVariant &pen : propsOf(m_inspector->currentComponent()).value("pens").toList())
            ids << pen.toMap().value("id").toString();
        QCOMPARE(ids, (QStringList{"pen-1", "pen-3", "pen-4", "pen-5"}));

        m_inspector->populateFromJson("t1", component("t1", "trend-chart", {{"pens", QVariantList{QVariantMap{{"id", "pen-1"}}}}}));
        settle();
        m_inspector->findChild<QPushButton *>("inspectorRemovePen_0")->click();
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("pens"), QVariant(QVariantList()));
    }

    // Space on a pen's remove button: the focus stays in the list, on the button of the pen that
    // took its place, of the one before once the last goes, and on "+ Add Pen" once none is left.
    void removingPensFromTheKeysKeepsTheFocusInTheList()
    {
        const QVariantList three{QVariantMap{{"id", "pen-1"}}, QVariantMap{{"id", "pen-2"}}, QVariantMap{{"id", "pen-3"}}};
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"pens", three}}));
        settle();
        const auto pressRemove = [this](int index) {
            auto *remove = m_inspector->findChild<QPushButton *>(QStringLiteral("inspectorRemovePen_%1").arg(index));
            QVERIFY(remove);
            remove->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(remove->hasFocus(), 30000);
            QTest::keyClick(remove, Qt::Key_Space);
            settle();
        };
        const auto focusKey = [] {
            return QApplication::focusWidget() ? QApplication::focusWidget()->property("focusKey").toString() : QString();
        };
        pressRemove(1);
        QTRY_COMPARE_WITH_TIMEOUT(focusKey(), QStringLiteral("inspectorRemovePen_1"), 30000);
        pressRemove(1);
        QTRY_COMPARE_WITH_TIMEOUT(focusKey(), QStringLiteral("inspectorRemovePen_0"), 30000);
        pressRemove(0);
        QTRY_COMPARE_WITH_TIMEOUT(focusKey(), QStringLiteral("inspectorAddPen"), 30000);
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("pens"), QVariant(QVariantList()));
        QCOMPARE(m_stack->count(), 3);
    }

    void removingAListEntryMovesTheBindingsBehindIt_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("button");
        QTest::newRow("pen") << "trend-chart" << "pens" << "inspectorRemovePen_0";
        QTest::newRow("list element") << "label" << "customProps.rows" << "remove:customProps.rows.0";
    }

    // Bindings address entries by their place: once the first goes, the second's binding is the
    // first's, and the removed entry's own binding goes with it (it would drive the next one).
    void removingAListEntryMovesTheBindingsBehindIt()
    {
        QFETCH(QString, type);
        QFETCH(QString, list);
        QFETCH(QString, button);
        const QVariantList three{QVariantMap{{"id", "pen-1"}, {"tagPath", ""}}, QVariantMap{{"id", "pen-2"}, {"tagPath", ""}},
                                 QVariantMap{{"id", "pen-3"}, {"tagPath", ""}}};
        QVariantMap props;
        setValueAtPath(props, list.split('.'), three);
        const auto tag = [](const char *path) { return QVariantMap{{"type", "tag"}, {"path", QString::fromLatin1(path)}}; };
        const QVariantMap bindings{{list + ".0.tagPath", tag("[default]A")},
                                   {list + ".1.tagPath", tag("[default]B")},
                                   {list + ".2.tagPath", tag("[default]C")},
                                   {list + ".10", tag("[default]Far")},
                                   {list, tag("[default]Whole")},
                                   {"text", tag("[default]Text")}};
        const QVariantMap start = component("c", type, props, {{"bindings", bindings}});
        m_inspector->populateFromJson("c", start);
        settle();
        QPushButton *remove = nullptr;
        for (QPushButton *candidate : m_inspector->findChildren<QPushButton *>())
            if (candidate->objectName() == button || candidate->property("focusKey").toString() == button)
                remove = candidate;
        QVERIFY(remove);
        remove->click();
        const QVariantMap now = m_inspector->currentComponent();
        QCOMPARE(valueAtPath(propsOf(now), list.split('.')).toList().size(), 2);
        QCOMPARE(now.value("bindings").toMap(), (QVariantMap{{list + ".0.tagPath", tag("[default]B")},
                                                            {list + ".1.tagPath", tag("[default]C")},
                                                            {list + ".9", tag("[default]Far")},
                                                            {list, tag("[default]Whole")},
                                                            {"text", tag("[default]Text")}}));
        m_stack->undo();
        QVERIFY(jsonEqual(m_inspector->currentComponent(), start));
    }

    // An element of a list inside a list cannot be removed: its bindings stay where they are.
    void aRemoveThatRemovesNothingKeepsTheBindings()
    {
        const QVariantList inner{"a", "b", "c"};
        const auto tag = [](const char *path) { return QVariantMap{{"type", "tag"}, {"path", QString::fromLatin1(path)}}; };
        const QVariantMap bindings{{"customProps.m.0.0", tag("[default]A")},
                                   {"customProps.m.0.1", tag("[default]B")},
                                   {"customProps.m.0.2", tag("[default]C")}};
        const QVariantMap start = component("c", "label", {{"customProps", QVariantMap{{"m", QVariantList{QVariant(inner)}}}}},
                                            {{"bindings", bindings}});
        m_inspector->populateFromJson("c", start);
        settle();
        QPushButton *remove = nullptr;
        for (QPushButton *candidate : m_inspector->findChildren<QPushButton *>())
            if (candidate->property("focusKey").toString() == QLatin1String("remove:customProps.m.0.1"))
                remove = candidate;
        QVERIFY(remove);
        remove->click();
        QVERIFY(jsonEqual(m_inspector->currentComponent(), start));
        QCOMPARE(m_stack->count(), 0);
    }

    void entryNamesFromTheFileAreShownAsText_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("field");
        QTest::newRow("pen") << "trend-chart" << "pens" << "label";
        QTest::newRow("tab") << "tab" << "tabs" << "name";
        QTest::newRow("layout") << "breakpoint-container" << "layouts" << "name";
        // No field: the names are a member's keys, each a row's name in the names' column.
        QTest::newRow("property") << "label" << "notes" << "";
    }

    // A pen's label, a tab's name or a property's name heads its entry as the text it is: markup in
    // it is not drawn, a long one is cut to one line, and one of several lines is shown on one.
    void entryNamesFromTheFileAreShownAsText()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QString, field);
        const QString markup = QStringLiteral("<b>Pump</b><br>2<br>3<br>4<h1>5</h1>");
        const QString plain = QStringLiteral("Pump 1");
        const QString lines = QStringLiteral("P\n2\r\n3\u20284\u20295\n6\n7\n8");
        // Wider than the column in words that fit it: a property's name wraps at its blanks.
        const QString wordLines = QStringLiteral("Pump\nflow rate\r\nof the\u2028north\u2029tank");
        const QString wordsSpaced = QStringLiteral("Pump flow rate  of the north tank");
        // A wrapped label never finishes laying out a line of 65 536 blanks.
        const QString manyLines = QStringLiteral("Pump") + QString(70000, QLatin1Char('\n')) + QStringLiteral("flow");
        const QStringList names{plain, markup, lines, wordLines, wordsSpaced, manyLines};
        QVariantList entries;
        QVariantMap keys;
        for (const QString &name : names) {
            entries << QVariantMap{{field, name}};
            keys.insert(name, 1);
        }
        m_inspector->populateFromJson("c", component("c", type, {{key, field.isEmpty() ? QVariant(keys) : QVariant(entries)}}));
        settle();
        QLabel *plainHead = nullptr;
        QLabel *markupHead = nullptr;
        QLabel *linesHead = nullptr;
        QLabel *wordLinesHead = nullptr;
        QLabel *wordsSpacedHead = nullptr;
        QLabel *manyLinesHead = nullptr;
        for (QLabel *label : m_inspector->findChildren<QLabel *>()) {
            const QString full = label->property("fullText").isValid() ? label->property("fullText").toString() : label->text();
            if (full == plain)
                plainHead = label;
            else if (full == markup)
                markupHead = label;
            else if (full == lines)
                linesHead = label;
            else if (full == wordLines)
                wordLinesHead = label;
            else if (full == wordsSpaced)
                wordsSpacedHead = label;
            else if (full == manyLines)
                manyLinesHead = label;
        }
        QVERIFY(plainHead);
        QVERIFY(markupHead);
        QVERIFY(linesHead);
        QVERIFY(wordLinesHead);
        QVERIFY(wordsSpacedHead);
        QVERIFY(manyLinesHead);
        // What it shows is the name's start, as the characters it is.
        const QString shown = shownText(markupHead);
        QVERIFY2(shown.size() > 3 && markup.startsWith(shown.chopped(1)), qPrintable(shown));
        QCOMPARE(markupHead->sizeHint().height(), plainHead->sizeHint().height());
        // A name of several lines heads its entry on one; a property's name may still wrap at its blanks.
        if (!field.isEmpty())
            QCOMPARE(linesHead->sizeHint().height(), plainHead->sizeHint().height());
        // Its line breaks are blanks: as tall as the same words on one line.
        QCOMPARE(wordLinesHead->wordWrap(), wordsSpacedHead->wordWrap());
        QCOMPARE(wordLinesHead->heightForWidth(wordLinesHead->width()), wordsSpacedHead->heightForWidth(wordsSpacedHead->width()));
        QCOMPARE(manyLinesHead->sizeHint().height(), plainHead->sizeHint().height());
    }

    void longListsShowASummaryAndKeepTheRest_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("summary");
        QTest::newRow("tabs") << "tab" << "tabs" << "name" << "5000 items, the first";
        QTest::newRow("layouts") << "breakpoint-container" << "layouts" << "name" << "5000 items, the first";
        QTest::newRow("pens") << "trend-chart" << "pens" << "label" << "5000 pens, the first";
    }

    // A list imported with thousands of entries: the editor builds a bounded share of them on every
    // rebuild, and an edit to one that is shown keeps all the others.
    void longListsShowASummaryAndKeepTheRest()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QString, field);
        QFETCH(QString, summary);
        QVariantList entries;
        QVariantList axes;
        for (int i = 0; i < 5000; ++i) {
            entries << QVariantMap{{field, QString()}, {"minWidth", i}};
            axes << QVariantMap{{"id", QStringLiteral("axis-%1").arg(i)}};
        }
        entries.last() = QVariantMap{{field, QStringLiteral("Last")}, {"minWidth", 5000}};
        entries.first() = QVariantMap{{field, QStringLiteral("First")}, {"yAxis", "left"}, {"minWidth", 0}};
        m_inspector->populateFromJson("c", component("c", type, {{key, entries}, {"axes", axes}}));
        settle();
        int editors = 0;
        for (QWidget *widget : m_inspector->findChildren<QWidget *>())
            editors += widget->property("propertyName").toString().startsWith(key + '.') ? 1 : 0;
        QVERIFY2(editors <= 1100, qPrintable(QString::number(editors)));
        auto *shown = m_inspector->findChild<QLabel *>("propSummary_" + key);
        QVERIFY(shown);
        QVERIFY2(shown->text().startsWith(summary), qPrintable(shown->text()));
        if (type == QLatin1String("trend-chart")) {
            // Each pen's axis combo offers the first axes only; another id can still be typed.
            auto *axis = editorFor<QComboBox>(m_inspector.get(), "pens.0.yAxis");
            QVERIFY(axis);
            QVERIFY2(axis->count() <= 102, qPrintable(QString::number(axis->count())));
            QVERIFY(m_inspector->findChild<QPushButton *>("inspectorAddPen"));
        }

        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), key + ".0." + field), QStringLiteral("Renamed"));
        const QVariantList after = propsOf(m_inspector->currentComponent()).value(key).toList();
        QCOMPARE(after.size(), 5000);
        QCOMPARE(after.first().toMap().value(field).toString(), QStringLiteral("Renamed"));
        QCOMPARE(after.last().toMap().value(field).toString(), QStringLiteral("Last"));
    }

    // The axes offered to a pen: left, right and the chart's own ids once each. An id too long to
    // be one is not offered (every pen's list matched against it froze the panel), yet a pen that
    // uses it still shows it.
    void aPenIsOfferedTheChartsAxes()
    {
        const QString longId(300, QLatin1Char('a'));
        const QVariantList axes{QVariantMap{{"id", "right"}}, QVariantMap{{"id", longId}}, QVariantMap{{"id", "flow"}},
                                QVariantMap{{"id", ""}}, QVariantMap{{"id", "flow"}}};
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"pens", QVariantList{QVariantMap{{"yAxis", longId}}}},
                                                                          {"axes", axes}}));
        settle();
        auto *axis = editorFor<QComboBox>(m_inspector.get(), "pens.0.yAxis");
        QVERIFY(axis);
        QStringList offered;
        for (int i = 0; i < axis->count(); ++i)
            offered << axis->itemText(i);
        QCOMPARE(offered, (QStringList{"left", "right", "flow"}));
        QCOMPARE(axis->currentText(), longId);
    }

    void aListOfAnotherTypeShowsNoEntries_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("pens, a text") << "trend-chart" << "pens" << QVariant("abc");
        QTest::newRow("pens, an object") << "trend-chart" << "pens" << QVariant(QVariantMap{{"0", QVariantMap{{"label", "A"}}}});
        QTest::newRow("tabs, a text") << "tab" << "tabs" << QVariant("abc");
        QTest::newRow("layouts, a text") << "breakpoint-container" << "layouts" << QVariant("abc");
        QTest::newRow("branches, a text") << "pipe" << "branches" << QVariant("abc");
    }

    // A text read as a list would be one entry per character, and an edit in one of those rows
    // would write the list back as characters, or as an object.
    void aListOfAnotherTypeShowsNoEntries()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        m_inspector->populateFromJson("c", component("c", type, {{key, value}}));
        settle();
        for (QWidget *widget : m_inspector->findChildren<QWidget *>())
            QVERIFY2(!widget->property("propertyName").toString().startsWith(key + '.'),
                     qPrintable(widget->property("propertyName").toString()));
        QVERIFY(!m_inspector->findChild<QPushButton *>("inspectorRemovePen_0"));
        QVERIFY(!m_inspector->findChild<QWidget *>("inspectorPipeBranches"));
        if (type != QLatin1String("trend-chart"))
            return;
        // A new pen starts the list.
        m_inspector->findChild<QPushButton *>("inspectorAddPen")->click();
        const QVariant pens = propsOf(m_inspector->currentComponent()).value("pens");
        QCOMPARE(pens.typeId(), int(QMetaType::QVariantList));
        QCOMPARE(pens.toList().size(), 1);
        QCOMPARE(pens.toList().at(0).toMap().value("id").toString(), QStringLiteral("pen-1"));
    }

    void addsStyleKeysOnce()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        m_inspector->setInspectorCategory("style");
        settle();
        for (int i = 0; i < 2; ++i) {
            const auto nested = closeIfNested(QStringLiteral("addStylePropertyPrompt"));
            m_inspector->findChild<QPushButton *>("inspectorAddStyleProperty")->click();
            auto *dialog = m_inspector->findChild<QInputDialog *>("addStylePropertyPrompt");
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Add style property"));
            dialog->setTextValue(QStringLiteral(" color "));
            dialog->accept();
            settle();
        }
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Add style property"));
        QCOMPARE(m_inspector->currentComponent().value("style").toMap(), (QVariantMap{{"color", QString()}}));
    }

    void editsAPageWithoutUndo()
    {
        QSignalSpy pages(m_inspector.get(), &PropertyEditor::pagePropsUpdateRequested);
        m_inspector->loadPageProps("Main", {{"title", "Main"}}, {{"property", 1}, {"property_1", 2}}, {});
        settle();
        QVERIFY(addByKind(m_inspector->findChild<QPushButton *>("inspectorAddProperty"), "Value"));
        QCOMPARE(pages.count(), 1);
        QVERIFY(pages.last().at(2).toMap().contains("property_2"));
        for (const char *expected : {"param", "param_1", "param_2"}) {
            settle();
            QVERIFY(addByKind(m_inspector->findChild<QPushButton *>("inspectorAddParam"), "Object"));
            QVERIFY2(pages.last().at(3).toMap().contains(expected), expected);
        }
        settle();
        // A committed value reaches the window once the event loop turns.
        const int before = int(pages.count());
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "title"), QStringLiteral("Overview"));
        QCOMPARE(pages.count(), before);
        QTRY_COMPARE_WITH_TIMEOUT(pages.count(), before + 1, 30000);
        QCOMPARE(pages.last().at(1).toMap().value("title").toString(), QStringLiteral("Overview"));
        QCOMPARE(m_stack->count(), 0);
    }

    // Keys that sort after the hundred shown: the added or renamed one still gets its row.
    void aKeyAddedOrRenamedPastTheCapGetsItsRow()
    {
        QVariantMap many;
        for (int i = 0; i < 150; ++i)
            many.insert(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), i);
        m_inspector->loadPageProps("Main", {{"title", "Main"}}, many, {});
        settle();
        QVERIFY(renameByKeys(m_inspector.get(), QStringLiteral("customProps.a000"), QStringLiteral("zz")));
        settle();
        QVERIFY(keyLabel(m_inspector.get(), "customProps.zz"));

        QVERIFY(addByKind(m_inspector->findChild<QPushButton *>("inspectorAddProperty"), "Value"));
        settle();
        QVERIFY(keyLabel(m_inspector.get(), "customProps.property"));

        m_inspector->populateFromJson("c1", component("c1", "label", many));
        settle();
        QVERIFY(addByKind(m_inspector->findChild<QPushButton *>("inspectorAddProperty"), "Value"));
        settle();
        QVERIFY(keyLabel(m_inspector.get(), "key"));
    }

    // A page's custom property renamed onto a taken name: refused with a word why, nothing sent.
    void aPageRenameOntoATakenNameSaysWhy()
    {
        QSignalSpy pages(m_inspector.get(), &PropertyEditor::pagePropsUpdateRequested);
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        m_inspector->loadPageProps("Main", {{"title", "Main"}}, {{"property", 1}, {"property_1", 2}}, {});
        settle();
        QVERIFY(renameByKeys(m_inspector.get(), QStringLiteral("customProps.property"), QStringLiteral("property_1")));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("A property named \"property_1\" already exists."));
        QCOMPARE(pages.count(), 0);
    }

    // Every name the page offers to rename is renamed where it sits, and only there: a custom
    // property, a member inside one or inside a parameter's object, a page property. The page is
    // sent once, its other maps as they were, and the old name's row is gone.
    void aPageRenamesEveryNameItOffers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantMap>("renamed");
        QTest::newRow("custom property") << "customProps.obj" << "custom"
                                         << QVariantMap{{"renamed", QVariantMap{{"a", 1}, {"b", 2}}}};
        QTest::newRow("member of a custom property") << "customProps.obj.a" << "custom"
                                                     << QVariantMap{{"obj", QVariantMap{{"renamed", 1}, {"b", 2}}}};
        QTest::newRow("member of a parameter") << "PARAMS.p.x" << "params"
                                               << QVariantMap{{"p", QVariantMap{{"renamed", 1}}}};
        QTest::newRow("page property") << "title" << "props" << QVariantMap{{"renamed", "Main"}};
    }
    void aPageRenamesEveryNameItOffers()
    {
        QFETCH(QString, path);
        QFETCH(QString, member);
        QFETCH(QVariantMap, renamed);
        QSignalSpy pages(m_inspector.get(), &PropertyEditor::pagePropsUpdateRequested);
        const QVariantMap props{{"title", "Main"}};
        const QVariantMap custom{{"obj", QVariantMap{{"a", 1}, {"b", 2}}}};
        const QVariantMap params{{"p", QVariantMap{{"x", 1}}}};
        m_inspector->loadPageProps("Main", props, custom, params);
        settle();
        QVERIFY(renameByKeys(m_inspector.get(), path, QStringLiteral("renamed")));
        QCOMPARE(pages.count(), 1);
        const QVariantMap sent{{"props", pages.first().at(1)}, {"custom", pages.first().at(2)}, {"params", pages.first().at(3)}};
        const QVariantMap before{{"props", props}, {"custom", custom}, {"params", params}};
        for (const QString &key : {QStringLiteral("props"), QStringLiteral("custom"), QStringLiteral("params")})
            QCOMPARE(sent.value(key).toMap(), key == member ? renamed : before.value(key).toMap());
        QCOMPARE(m_inspector->currentComponent().value(member).toMap(), renamed);
        settle();
        QVERIFY(!keyLabel(m_inspector.get(), path));
    }

    // A component's prop renamed onto such a name would look deleted, or drive its classes or
    // meta: refused with a word why, no step.
    void aComponentPropertyKeepsANameItsRowShows()
    {
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        m_inspector->populateFromJson("c1", component("c1", "label", {{"extra", 1}}));
        settle();
        QVERIFY(renameByKeys(m_inspector.get(), QStringLiteral("extra"), QStringLiteral("styleClass")));
        settle();
        QCOMPARE(m_stack->count(), 0);
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().first().toString(), QStringLiteral("A component property cannot be named \"styleClass\"."));
        QCOMPARE(m_inspector->currentComponent().value("props").toMap(), (QVariantMap{{"extra", 1}}));
    }

    // A page property renamed onto a name the Props section builds no row for would look deleted:
    // refused with a word why, nothing sent. A member inside a property, or a custom property, may
    // take such a name.
    void aPagePropertyKeepsANameItsRowShows_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("renamedPath");
        for (const char *hidden : {"customProps", "meta", "style", "styleClass", "SESSION PROPS", "SESSION CUSTOM", "PARAMS"})
            QTest::newRow(hidden) << "title" << hidden << QString();
        QTest::newRow("member of a page property") << "frame.width" << "style" << "frame.style";
        QTest::newRow("custom property") << "customProps.obj" << "meta" << "customProps.meta";
    }
    void aPagePropertyKeepsANameItsRowShows()
    {
        QFETCH(QString, path);
        QFETCH(QString, newName);
        QFETCH(QString, renamedPath);
        QSignalSpy pages(m_inspector.get(), &PropertyEditor::pagePropsUpdateRequested);
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        const QVariantMap props{{"title", "Main"}, {"frame", QVariantMap{{"width", 1}}}};
        m_inspector->loadPageProps("Main", props, {{"obj", 1}}, {});
        settle();
        QVERIFY(renameByKeys(m_inspector.get(), path, newName));
        settle();
        if (renamedPath.isEmpty()) {
            QCOMPARE(status.count(), 1);
            QCOMPARE(status.first().first().toString(), QStringLiteral("A page property cannot be named \"%1\".").arg(newName));
            QCOMPARE(pages.count(), 0);
            QCOMPARE(m_inspector->currentComponent().value("props").toMap(), props);
            QVERIFY(keyLabel(m_inspector.get(), path));
        } else {
            QCOMPARE(status.count(), 0);
            QCOMPARE(pages.count(), 1);
            QVERIFY(keyLabel(m_inspector.get(), renamedPath));
        }
    }

    void editsTheParamsAViewGets()
    {
        m_inspector->setProjectScreens({QVariantMap{{"name", "Pumps"}, {"params", QVariantMap{{"pump", QVariantMap{{"defaultValue", 5}}}}}}});
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", 1}, {"b", 2}}}}));
        settle();
        QLabel *count = nullptr;
        for (QLabel *label : m_inspector->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("{2}"))
                count = label;
        QVERIFY(count);
        whenModal([](QWidget *top) {
            QCOMPARE(top->windowTitle(), QStringLiteral("Params"));
            static_cast<QDialog *>(top)->accept();
        });
        m_inspector->findChild<QPushButton *>("inspectorEditViewParams")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_stack->undoText(), QStringLiteral("Edit params"), 30000);
        // The declared parameter the view did not get is filled in with its default.
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("params").toMap().value("pump").toDouble(), 5.0);
    }

    // A reload while the params are up: OK lays the one param changed there over the params the
    // component has now, the declared one it lacks filled in.
    void paramsOkAfterAReloadKeepsWhatItBrought()
    {
        m_inspector->setProjectScreens({QVariantMap{{"name", "Pumps"}, {"params", QVariantMap{{"pump", QVariantMap{{"defaultValue", 5}}}}}}});
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", "x"}, {"b", "y"}}}}));
        settle();
        const QVariantMap reloaded =
            component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", "x"}, {"b", "z"}, {"c", "w"}}}});
        bool answered = false;
        whenModal([this, reloaded, &answered](QWidget *top) {
            m_inspector->populateFromJson("e", reloaded);
            auto *table = top->findChild<QTableWidget *>("paramTable");
            QVERIFY(table);
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 0)->text() == QLatin1String("a"))
                    qobject_cast<QLineEdit *>(table->cellWidget(row, 2))->setText("changed");
            answered = true;
            static_cast<QDialog *>(top)->accept();
        });
        m_inspector->findChild<QPushButton *>("inspectorEditViewParams")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        settle();
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("params").toMap(),
                 (QVariantMap{{"a", "changed"}, {"b", "z"}, {"c", "w"}, {"pump", 5.0}}));
    }

    // A param both the dialog and a reload changed: OK asks first. Keep editing leaves the dialog
    // up and writes nothing; Replace puts the dialog's value in, the reload's other change kept.
    void paramsBothChangedAreAskedAboutAtOk()
    {
        m_inspector->setProjectScreens({QVariantMap{{"name", "Pumps"}}});
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", "x"}, {"b", "y"}}}}));
        settle();
        m_inspector->findChild<QPushButton *>("inspectorEditViewParams")->click();
        const QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto *table = dialog->findChild<QTableWidget *>("paramTable");
        QVERIFY(table);
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == QLatin1String("a"))
                qobject_cast<QLineEdit *>(table->cellWidget(row, 2))->setText("mine");
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", "theirs"}, {"b", "z"}}}}));
        settle();
        const auto answer = [&dialog](const QString &button) {
            dialog->accept();
            QPointer<QMessageBox> ask;
            // Before the question is answered the dialog stays up and nothing is written.
            QTRY_VERIFY_WITH_TIMEOUT(dialog && (ask = dialog->findChild<QMessageBox *>("changedMeanwhileBox")) && ask->isVisible(),
                                     30000);
            QVERIFY2(ask->text().contains("\n\na\n\n"), qPrintable(ask->text()));
            for (QAbstractButton *b : ask->buttons())
                if (b->text() == button)
                    b->click();
            QTRY_VERIFY_WITH_TIMEOUT(!ask, 30000);
        };
        answer(QStringLiteral("Keep editing"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(m_stack->count(), 0);
        answer(QStringLiteral("Replace"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("params").toMap(), (QVariantMap{{"a", "mine"}, {"b", "z"}}));
    }

    // Another component shown while the params are up: OK writes to neither, and says so.
    void paramsOkOnceAnotherIsShownWritesNothing()
    {
        m_inspector->setProjectScreens({QVariantMap{{"name", "Pumps"}}});
        m_inspector->populateFromJson("e1", component("e1", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", "x"}}}}));
        settle();
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        m_inspector->findChild<QPushButton *>("inspectorEditViewParams")->click();
        // Up without waiting, so the reload runs while it is.
        const QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const QVariantMap other = component("e2", "embedded-view", {{"viewName", "Pumps"}, {"params", QVariantMap{{"a", "y"}}}});
        m_inspector->populateFromJson("e2", other);
        settle();
        auto *table = dialog->findChild<QTableWidget *>("paramTable");
        QVERIFY(table && table->rowCount() == 1);
        qobject_cast<QLineEdit *>(table->cellWidget(0, 2))->setText("changed");
        dialog->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(propsOf(m_inspector->currentComponent()).value("params").toMap(), (QVariantMap{{"a", "y"}}));
        QCOMPARE(status.size(), 1);
        QVERIFY2(status.first().first().toString().contains("e1"), qPrintable(status.first().first().toString()));
    }

    // An object or a list param, passed or declared, is edited as JSON text and stored as what the
    // text holds; text that is no JSON object or list is refused with a plain message.
    void anObjectOrListParamKeepsItsKind_data()
    {
        QTest::addColumn<QVariant>("passed");
        QTest::addColumn<QVariant>("declared");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored");
        const QVariantMap object{{"a", 1}};
        QTest::newRow("passed object") << QVariant(object) << QVariant(5) << R"({"a":2,"b":[true]})"
                                       << QVariant(QVariantMap{{"a", 2}, {"b", QVariantList{true}}});
        QTest::newRow("passed list") << QVariant(QVariantList{1, 2}) << QVariant() << "[3]" << QVariant(QVariantList{3});
        QTest::newRow("declared object") << QVariant() << QVariant(object) << R"({"a":3})" << QVariant(QVariantMap{{"a", 3}});
        QTest::newRow("flattened text of a declared object")
            << QVariant(R"({"a":1})") << QVariant(object) << R"({"a":4})" << QVariant(QVariantMap{{"a", 4}});
        QTest::newRow("no JSON") << QVariant(object) << QVariant() << "{a:" << QVariant();
    }
    void anObjectOrListParamKeepsItsKind()
    {
        QFETCH(QVariant, passed);
        QFETCH(QVariant, declared);
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        QVariantMap declaredParams;
        if (declared.isValid())
            declaredParams.insert("p", QVariantMap{{"defaultValue", declared}});
        m_inspector->setProjectScreens({QVariantMap{{"name", "Pumps"}, {"params", declaredParams}}});
        QVariantMap params;
        if (passed.isValid())
            params.insert("p", passed);
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Pumps"}, {"params", params}}));
        settle();
        // Looked at once the dialog is closed: a failed check in it would leave it up.
        bool answered = false;
        int rows = 0;
        QString shownText;
        bool okEnabled = false, errorShown = false;
        whenModal([&](QWidget *top) {
            answered = true;
            auto *table = top->findChild<QTableWidget *>("paramTable");
            rows = table ? table->rowCount() : 0;
            auto *value = table ? qobject_cast<QLineEdit *>(table->cellWidget(0, 2)) : nullptr;
            auto *ok = top->findChild<QPushButton *>("paramOk");
            if (value && ok) {
                shownText = value->text();
                value->setText(typed);
                okEnabled = ok->isEnabled();
                errorShown = top->findChild<QLabel *>("paramError")->isVisibleTo(top);
            }
            if (okEnabled)
                ok->click();
            else
                static_cast<QDialog *>(top)->reject();
        });
        m_inspector->findChild<QPushButton *>("inspectorEditViewParams")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        settle();
        QCOMPARE(rows, 1);
        // Shown as the JSON it holds.
        const QVariant shown = passed.isValid() && passed.typeId() != QMetaType::QString ? passed : declared;
        QVERIFY2(jsonEqual(QJsonDocument::fromJson(shownText.toUtf8()).toVariant(), shown), qPrintable(shownText));
        QCOMPARE(okEnabled, stored.isValid());
        QCOMPARE(errorShown, !stored.isValid());
        QCOMPARE(m_stack->count(), stored.isValid() ? 1 : 0);
        if (stored.isValid())
            QVERIFY(jsonEqual(propsOf(m_inspector->currentComponent()).value("params").toMap().value("p"), stored));
    }

private:
    std::unique_ptr<QUndoStack> m_stack;
    std::unique_ptr<PropertyEditor> m_inspector;
};

TESSAN_TEST(TestInspectorMembers)

} // namespace inspectormembers
#include "TestInspectorMembers.moc"
