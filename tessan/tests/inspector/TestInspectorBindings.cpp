// Bindings: a tag dropped on a row, the binding editor's answer, a tag picked for a
// trend chart or a label, and what marks a bound row (chip, bind button, names).
#include "InspectorFixture.h"
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "inspector/InspectorValues.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>

namespace inspectorbindings {

using namespace inspectortest;
using ostrel::tessan::inspector::jsonEqual;
using ostrel::tessan::ui::BindingChip;

namespace {

// Qt gives a null interface for a null object, so a button that was not found yields an empty
// name. The compare then fails on the text and nothing is dereferenced, which lets a findChild
// result be passed in unchecked.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// A component with no "bindings" member gives an empty map, so contains() on the result is false
// and value() is an invalid variant whose toMap() is empty again. Callers can chain lookups with
// no check of their own.
QVariantMap bindingsOf(const QVariantMap &component)
{
    return component.value(QStringLiteral("bindings")).toMap();
}

} // namespace

// Checks how the inspector makes, changes and clears bindings, with RecordingBindings in the place
// of the binding editor. A test sets its answer first: a filled map is the binding to commit, an
// empty map removes the binding, and a reset answer is a cancel. It then clicks, drops or presses
// a key, and reads the recorded request, the undo stack and the inspector's current component. The
// rows are rebuilt after a commit, so tests call settle() and look their widgets up again.
class TestInspectorBindings : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before each test function, so stack, recorder and inspector start empty
    // every time and the step counts in the tests are absolute. The stack and the recorder come
    // first because the inspector is handed plain pointers to both.
    void init()
    {
        m_stack = std::make_unique<QUndoStack>();
        m_bindings = std::make_unique<RecordingBindings>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setBindings(m_bindings.get());
        m_inspector->setComponentSchemas(schemaFixture());
        m_inspector->setKestorContext(QStringLiteral("https://gw:8443"), QStringLiteral("tok"), QStringLiteral("Plant"));
        m_inspector->resize(380, 700);
        m_inspector->show();
    }
    // The inspector goes first, as it was given pointers to the other two. A test may have deleted
    // it already; resetting an empty unique_ptr does nothing.
    void cleanup()
    {
        m_inspector.reset();
        m_bindings.reset();
        m_stack.reset();
    }

    // The row starts out bound to an expression, so this covers replacing a binding as well as
    // making one, then clearing it through the chip and undoing the clear.
    void aDroppedTagBindsInOneStep()
    {
        QVariantMap start = label("c1", "A");
        start.insert("bindings", QVariantMap{{"text", QVariantMap{{"type", "expression"}, {"expression", "1+1"}}}});
        m_inspector->populateFromJson("c1", start);
        settle();
        QPushButton *bind = m_inspector->findChild<QPushButton *>("propBind_text");
        QVERIFY(bind);
        QCOMPARE(accessibleName(bind), QStringLiteral("Edit the binding of Text…"));
        // The drop replaces the whole expression binding by a tag binding.
        QVERIFY(m_bindings->drop(editorFor(m_inspector.get(), "text"), QStringLiteral("[DEFAULT]Tank1/Level")));
        // Removing the expression and adding the tag have to be one undo step; two would let an
        // undo stop at a row with no binding.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Bind Text"));
        const QVariantMap binding = bindingsOf(m_inspector->currentComponent()).value("text").toMap();
        // QVariantMap returns its keys sorted, hence the alphabetical list. An "expression" key
        // left over from the replaced binding would make it four keys and fail here.
        QCOMPARE(binding.keys(), (QStringList{"id", "path", "type"}));
        // The id is new on each run, so only its form can be checked: lower-case hex in groups of
        // 8-4-4-4-12, without the braces QUuid puts round it by default.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(binding.value("id").toString()).hasMatch());
        QCOMPARE(binding.value("type").toString(), QStringLiteral("tag"));
        QCOMPARE(binding.value("path").toString(), QStringLiteral("[DEFAULT]Tank1/Level"));
        auto *chip = m_inspector->findChild<BindingChip *>("bindingChip:text");
        QVERIFY(chip);
        QCOMPARE(chip->text(), QStringLiteral("[DEFAULT]Tank1/Level"));
        QVERIFY(editorFor(m_inspector.get(), "text")->isHidden());

        // A chip click opens the binding editor on the binding; removing it there clears it.
        m_bindings->answer = QVariantMap();
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(m_bindings->requests.last().windowTitle, QStringLiteral("Binding: text"));
        QCOMPARE(m_bindings->requests.last().binding, binding);
        QCOMPARE(m_bindings->requests.last().projectName, QStringLiteral("Plant"));
        QCOMPARE(m_stack->undoText(), QStringLiteral("Clear binding of Text"));
        settle();
        QVERIFY(!m_inspector->findChild<BindingChip *>("bindingChip:text"));
        QCOMPARE(accessibleName(m_inspector->findChild<QPushButton *>("propBind_text")), QStringLiteral("Bind Text…"));
        QVERIFY(editorFor(m_inspector.get(), "text")->isVisible());

        // Undo puts the tag binding and its chip back.
        m_stack->undo();
        settle();
        // The whole map is compared, id included: the undo has to bring back the stored binding,
        // not make a like one with a fresh id.
        QCOMPARE(bindingsOf(m_inspector->currentComponent()).value("text").toMap(), binding);
        QVERIFY(m_inspector->findChild<BindingChip *>("bindingChip:text"));
    }

    // A property's key is the project's text: the Bind button's tip names it as written, bound or
    // not, where a key holding a picture would have it loaded to show the tip.
    void bindTipsNameTheKeyAsWritten()
    {
        // The key looks like markup on purpose. If it reached the tip as rich text, the tags would
        // vanish and "level" would be shown in bold.
        const QString key = QStringLiteral("<b>level</b>");
        QVariantMap start = component("c1", QStringLiteral("label"), {{QStringLiteral("text"), QStringLiteral("A")}, {key, 5}});
        m_inspector->populateFromJson("c1", start);
        settle();
        QPushButton *bind = m_inspector->findChild<QPushButton *>(QStringLiteral("propBind_") + key);
        QVERIFY(bind);
        QCOMPARE(ostrel::tessan::test::shownText(bind->toolTip()), QStringLiteral("Bind <b>level</b>…"));
        // The same component id is loaded again, now with a binding under that key, so the tip has
        // to change from the "Bind" wording to the "Edit" one. The button is looked up again as
        // the row may have been rebuilt.
        start.insert("bindings", QVariantMap{{key, QVariantMap{{"type", "expression"}, {"expression", "1+1"}}}});
        m_inspector->populateFromJson("c1", start);
        settle();
        bind = m_inspector->findChild<QPushButton *>(QStringLiteral("propBind_") + key);
        QVERIFY(bind);
        QCOMPARE(ostrel::tessan::test::shownText(bind->toolTip()), QStringLiteral("Edit the binding of <b>level</b>…"));
    }

    // The Bind buttons take no focus: Ctrl+B on a row opens its binding, and a bound row's chip is a Tab stop.
    void bindingsOpenFromTheKeys()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        m_inspector->activateWindow();
        // Qt gives keyboard focus only to a widget in the active window, so the hasFocus() waits
        // below could not succeed before this.
        QVERIFY(QTest::qWaitForWindowActive(m_inspector.get(), 30000));
        QWidget *text = editorFor(m_inspector.get(), "text");
        text->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 30000);
        const QVariantMap binding{{"type", "tag"}, {"path", "[DEFAULT]Tank1/Level"}};
        // This map has no id, unlike one made by a drop. The inspector has to store the editor's
        // answer as it came, since the requests in the loop below are compared with this same map.
        m_bindings->answer = binding;
        QTest::keyClick(text, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(m_bindings->requests.size(), 1);
        QCOMPARE(m_bindings->requests.last().windowTitle, QStringLiteral("Binding: text"));
        QCOMPARE(m_stack->undoText(), QStringLiteral("Bind Text"));
        settle();
        auto *chip = m_inspector->findChild<BindingChip *>("bindingChip:text");
        QVERIFY(chip && chip->isVisible());
        QVERIFY(chip->focusPolicy() & Qt::TabFocus);
        chip->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(chip->hasFocus(), 30000);
        // Space and Ctrl+B must both open the editor on the chip. The answer is a cancel each
        // time, so nothing is committed, the rows stay and the same chip pointer serves both
        // passes. With one request recorded before the loop, the passes bring the count to 2 and
        // then 3.
        for (const auto &[key, modifiers] : {std::pair{Qt::Key_Space, Qt::KeyboardModifiers()},
                                             std::pair{Qt::Key_B, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
            m_bindings->answer.reset();
            const qsizetype asked = m_bindings->requests.size();
            QTest::keyClick(chip, key, modifiers);
            QCOMPARE(m_bindings->requests.size(), asked + 1);
            QCOMPARE(m_bindings->requests.last().binding, binding);
        }
        // Cleared from the keys as well.
        m_bindings->answer = QVariantMap();
        QTest::keyClick(chip, Qt::Key_Return);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Clear binding of Text"));
        // A position field names its own key in the shared row.
        m_bindings->answer = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]Y"}};
        auto *y = m_inspector->findChild<QSpinBox *>("inspectorY");
        QVERIFY(y);
        y->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(y->hasFocus(), 30000);
        QTest::keyClick(y, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(m_bindings->requests.last().windowTitle, QStringLiteral("Binding: y"));
    }

    // The editor is told when the property's binding in the component shown changes while it
    // is up (a reload), so an OK that edited nothing leaves the newer one.
    void theEditorKnowsOfABindingChangedWhileItIsUp()
    {
        QVariantMap start = label("c1", "A");
        start.insert("bindings", QVariantMap{{"text", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}}}});
        m_inspector->populateFromJson("c1", start);
        settle();
        m_bindings->answer.reset();
        m_inspector->findChild<QPushButton *>("propBind_text")->click();
        QCOMPARE(m_bindings->requests.size(), 1);
        // The callback is copied out of the request and asked after the click has returned, which
        // plays the part of an editor still open while the component is loaded again underneath
        // it.
        const auto changedElsewhere = m_bindings->requests.last().changedElsewhere;
        QVERIFY(changedElsewhere);
        QVERIFY(!changedElsewhere());
        // Another property's binding, or the same binding again: no change to this one.
        QVariantMap other = start;
        // The text binding is equal in value but sits in a new map beside a second binding. The
        // check therefore has to compare this property's binding by value; comparing the whole
        // "bindings" map would report a change here.
        other.insert("bindings", QVariantMap{{"text", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}}},
                                             {"style.color", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]C"}}}});
        m_inspector->populateFromJson("c1", other);
        settle();
        QVERIFY(!changedElsewhere());
        // The path goes from A to B. The callback keeps comparing with the binding from when the
        // editor was opened, so once the binding is missing altogether, as in the next step, it
        // still counts as changed.
        QVariantMap reloaded = start;
        reloaded.insert("bindings", QVariantMap{{"text", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]B"}}}});
        m_inspector->populateFromJson("c1", reloaded);
        settle();
        QVERIFY(changedElsewhere());
        // Removed elsewhere counts too.
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        QVERIFY(changedElsewhere());
    }

    // Another component shown while the manager was up (a reload shows the session): its answer is
    // made nowhere, and the status line says so rather than nothing.
    void anAnswerForAComponentNoLongerShownIsSaidNotSaved()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        m_bindings->answer = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]B"}};
        // The hook runs between the request and the answer, so c2 is already shown when the
        // binding meant for c1 comes back. Putting it into the shown component would bind the
        // wrong one. It is cleared after the click so that later requests do not switch
        // components.
        m_bindings->whileOpen = [this] { m_inspector->populateFromJson("c2", label("c2", "B")); };
        m_inspector->findChild<QPushButton *>("propBind_text")->click();
        m_bindings->whileOpen = nullptr;
        QCOMPARE(m_bindings->requests.size(), 1);
        QCOMPARE(m_stack->count(), 0);
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().first().toString(),
                 QStringLiteral("The binding edit was not saved: c1 is no longer shown in the inspector."));

        // An OK that changed nothing made no edit to tell of.
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        status.clear();
        // c1 has no binding, so an empty answer equals what it had. Nothing is lost when it is
        // dropped, and a message would tell of an edit that was not made.
        m_bindings->answer = QVariantMap();
        m_bindings->whileOpen = [this] { m_inspector->populateFromJson("c2", label("c2", "B")); };
        m_inspector->findChild<QPushButton *>("propBind_text")->click();
        m_bindings->whileOpen = nullptr;
        QVERIFY2(status.isEmpty(), qPrintable(status.value(0).value(0).toString()));
    }

    // Runs the possible answers one after the other on one component: the same binding, a cancel,
    // a removal and a new binding. The first two must leave the stack at 0, so the inspector has
    // to compare the answer with the stored binding before it pushes a step.
    void theEditorsAnswerIsCommitted()
    {
        QVariantMap start = label("c1", "A");
        start.insert("style", QVariantMap{{"color", "#ff0000"}});
        const QVariantMap script{{"type", "script"}, {"source", "return 1"}};
        start.insert("bindings", QVariantMap{{"style.color", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}}}, {"text", script}});
        m_inspector->populateFromJson("c1", start);
        settle();
        // A script binding shows in its text field as such.
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text")->text(), QStringLiteral("<script>"));
        // The same binding back: nothing changes.
        m_bindings->answer = script;
        m_inspector->findChild<QPushButton *>("propBind_text")->click();
        QCOMPARE(m_stack->count(), 0);
        // Cancelled: nothing either.
        m_bindings->answer.reset();
        m_inspector->findChild<QPushButton *>("propBind_text")->click();
        QCOMPARE(m_stack->count(), 0);
        // Removed for a style key.
        m_inspector->setInspectorCategory("style");
        // The style rows belong to another category, hence the switch before the click. The
        // binding is stored under the full key "style.color", while the undo text carries the
        // row's label, "Color".
        m_bindings->answer = QVariantMap();
        m_inspector->findChild<QPushButton *>("propBind_style.color")->click();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Clear binding of Color"));
        QVERIFY(!bindingsOf(m_inspector->currentComponent()).contains("style.color"));
        // A position field's binding.
        m_bindings->answer = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]X"}};
        m_inspector->findChild<QPushButton *>("propBind_x")->click();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Bind X"));
        // The bound X box is still found but no longer takes input, so a typed number cannot
        // compete with the tag. The button's isBound property carries the same state.
        QVERIFY(!m_inspector->findChild<QSpinBox *>("inspectorX")->isEnabled());
        QVERIFY(m_inspector->findChild<QPushButton *>("propBind_x")->property("isBound").toBool());
    }

    // On a trend chart a picked tag goes into the pens and not into a binding, so no request may
    // be recorded. The first chart has a pen with an empty tagPath, and that one is filled; its
    // label becomes the last part of the path, so "[DEFAULT]Area/Level" gives "Level".
    void aPickedTagFillsATrendChartsPens()
    {
        const QVariantList pens{QVariantMap{{"id", "pen-1"}, {"tagPath", "[DEFAULT]A"}, {"label", "A"}},
                                QVariantMap{{"id", "pen-2"}, {"tagPath", ""}, {"label", "Pen 2"}}};
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"pens", pens}}));
        m_inspector->setTagPath(QStringLiteral("[DEFAULT]Area/Level"));
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit pens"));
        QVariantList now = m_inspector->currentComponent().value("props").toMap().value("pens").toList();
        QCOMPARE(now.size(), 2);
        QCOMPARE(now.at(1).toMap().value("tagPath").toString(), QStringLiteral("[DEFAULT]Area/Level"));
        QCOMPARE(now.at(1).toMap().value("label").toString(), QStringLiteral("Level"));
        // Every pen has a tag: a new one, with an id no other pen has.
        QVariantList gap{QVariantMap{{"id", "pen-1"}, {"tagPath", "[DEFAULT]A"}},
                         QVariantMap{{"id", "pen-3"}, {"tagPath", "[DEFAULT]B"}}};
        m_inspector->populateFromJson("t2", component("t2", "trend-chart", {{"pens", gap}}));
        m_inspector->setTagPath(QStringLiteral("Speed"));
        now = m_inspector->currentComponent().value("props").toMap().value("pens").toList();
        QCOMPARE(now.size(), 3);
        const QVariantMap added = now.at(2).toMap();
        QCOMPARE(added.value("id").toString(), QStringLiteral("pen-4"));
        QCOMPARE(added.value("color").toString(), QStringLiteral("#f97316"));
        QCOMPARE(added.value("label").toString(), QStringLiteral("Speed"));
        QCOMPARE(m_stack->count(), 2);
        m_stack->undo();
        QVERIFY(jsonEqual(m_inspector->currentComponent().value("props").toMap().value("pens"), gap));
        QVERIFY(m_bindings->requests.isEmpty());
    }

    // The tag opens the editor with a ready tag binding as its proposal. The answer equals that
    // proposal but still has to be committed, because the component itself had no binding. Which
    // property is bound depends on the type: "text" for a label, "label" for a button.
    void aPickedTagOpensTheEditorForTheTextOrLabel()
    {
        m_bindings->answer = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]Speed"}};
        m_inspector->populateFromJson("c1", label("c1", "A"));
        m_inspector->setTagPath(QStringLiteral("[DEFAULT]Speed"));
        QCOMPARE(m_bindings->requests.last().propertyPath, QStringLiteral("text"));
        QCOMPARE(m_bindings->requests.last().binding, (QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]Speed"}}));
        QVERIFY(m_bindings->requests.last().windowTitle.isEmpty());
        QCOMPARE(m_stack->undoText(), QStringLiteral("Bind Text"));
        m_inspector->populateFromJson("b1", component("b1", "button", {{"label", "Go"}}));
        m_inspector->setTagPath(QStringLiteral("[DEFAULT]Speed"));
        QCOMPARE(m_bindings->requests.last().propertyPath, QStringLiteral("label"));
    }

    // The inspector deleted while the editor of a picked tag is up (its window closed): nothing is
    // bound, and the inspector is not used after it went.
    void aPickedTagBindsNothingOnceTheInspectorWent()
    {
        m_bindings->answer = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]Speed"}};
        m_inspector->populateFromJson("c1", label("c1", "A"));
        m_bindings->whileOpen = [this] { m_inspector.reset(); };
        // The plain pointer is taken first because the hook empties m_inspector in the middle of
        // the call. When the editor returns, setTagPath is running on a deleted object and must
        // leave without touching a member. The stack outlives the inspector, so its count can
        // still be read.
        PropertyEditor *inspector = m_inspector.get();
        inspector->setTagPath(QStringLiteral("[DEFAULT]Speed"));
        QCOMPARE(m_bindings->requests.size(), 1);
        QVERIFY(!m_inspector);
        QCOMPARE(m_stack->count(), 0);
    }

    // Neither a page nor a selection of several components can be bound. A picked tag, a click on
    // the bind button and a drop are each tried, and must leave the stack empty with no editor
    // asked for.
    void pagesAndSeveralComponentsAreNotBound()
    {
        m_inspector->loadPageProps("Main", {{"title", "x"}}, {}, {});
        m_inspector->setTagPath(QStringLiteral("[DEFAULT]A"));
        m_inspector->populateMultiFromJson({label("a", "A"), label("b", "B")});
        settle();
        m_bindings->answer = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}};
        // The row's bind button comes first in it.
        editorFor(m_inspector.get(), "text")->parentWidget()->findChild<QPushButton *>()->click();
        QVERIFY(m_bindings->drop(editorFor(m_inspector.get(), "text"), QStringLiteral("[DEFAULT]A")));
        QCOMPARE(m_stack->count(), 0);
        QVERIFY(m_bindings->requests.isEmpty());
    }

    // A binding on x closes only the X box: the root's width carries no binding and stays
    // editable.
    void aBoundRootKeepsItsPositionClosed()
    {
        QVariantMap root = component("r", "coordinate");
        root.insert("isRoot", true);
        root.insert("bindings", QVariantMap{{"x", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]X"}}}});
        m_inspector->populateFromJson("r", root);
        QVERIFY(!m_inspector->findChild<QSpinBox *>("inspectorX")->isEnabled());
        QVERIFY(m_inspector->findChild<QSpinBox *>("inspectorWidth")->isEnabled());
    }

private:
    // Members are destroyed in reverse order, so even without cleanup() the inspector would go
    // before the recorder and the stack it points to.
    std::unique_ptr<QUndoStack> m_stack;
    std::unique_ptr<RecordingBindings> m_bindings;
    std::unique_ptr<PropertyEditor> m_inspector;
};

TESSAN_TEST(TestInspectorBindings)

} // namespace inspectorbindings
#include "TestInspectorBindings.moc"
