// From an edited row to an undo step: the unchanged test, typed values, the
// editors that must not write what nobody chose, several components in one step,
// geometry, the Display switch, the layouts checks, and undo and redo that
// restore every state exactly.
#include "InspectorFixture.h"
#include "TessanTestRegistry.h"

#include "inspector/InspectorValues.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QUndoStack>

namespace inspectorcommits {

using namespace inspectortest;
using ostrel::tessan::inspector::jsonEqual;

namespace {

// A missing "props" or a missing key gives an invalid variant, so a test can tell "not stored"
// with isValid() from a stored empty text or a stored 0.
QVariant propOf(const QVariantMap &component, const QString &key)
{
    return component.value(QStringLiteral("props")).toMap().value(key);
}

} // namespace

// Checks what an edit in the inspector writes. Tests load a component, edit a row as a user would,
// then count undo steps and read the update signals. The stack count tells whether anything was
// committed, m_updates holds what was sent out for a single component, and currentComponent() is
// what the panel now has. Edits of several components go out through another signal, which the
// tests that need it spy on themselves.
class TestInspectorCommits : public QObject
{
    Q_OBJECT
private slots:
    // The window has to be active, or the focus changes that commit an edit would not happen; a
    // failure here makes QtTest skip the test function. The spy needs the inspector and so comes
    // last.
    void init()
    {
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setComponentSchemas(schemaFixture());
        m_inspector->resize(380, 700);
        m_inspector->show();
        QVERIFY(QTest::qWaitForWindowActive(m_inspector.get(), 30000));
        m_updates = std::make_unique<QSignalSpy>(m_inspector.get(), &PropertyEditor::componentJsonUpdateRequested);
    }
    // Taken down in reverse order of making: the spy watches the inspector, and the inspector was
    // handed the stack.
    void cleanup()
    {
        m_updates.reset();
        m_inspector.reset();
        m_stack.reset();
    }

    // Typing and leaving has to give one step for the whole edit. The selected "A" is replaced by
    // "B" and Tab commits it. The same text typed once more must be compared with the stored value
    // and dropped, with neither a step nor an update.
    void typingIsOneStepAndTheSameTextNone()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        auto *text = editorFor<QLineEdit>(m_inspector.get(), "text");
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("B"));
        QTest::keyClick(text, Qt::Key_Tab);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit text"));
        QCOMPARE(propOf(m_updates->last().at(0).toMap(), "text").toString(), QStringLiteral("B"));
        // The rows are rebuilt; the focus is where the Tab sent it, on the row's new reset button.
        settle();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), m_inspector->findChild<QWidget *>("propReset_text"), 30000);
        // "B" again: nothing changed, no step, no update.
        const int updates = int(m_updates->count());
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("B"));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_updates->count(), updates);
    }

    // Scrolling the panel over a choice or a number box changes nothing until the box has the focus.
    void theWheelChangesOnlyAFocusedBox_data()
    {
        // The two boxes are found in different ways: "align" by its property path and "inspectorX"
        // by its object name. The test function tells them apart by the "inspector" prefix.
        QTest::addColumn<QString>("box");
        QTest::newRow("choice row") << "align";
        QTest::newRow("position") << "inspectorX";
    }
    void theWheelChangesOnlyAFocusedBox()
    {
        QFETCH(QString, box);
        m_inspector->populateFromJson("c1", component("c1", "label", {{"text", "A"}, {"align", "left"}}));
        settle();
        // A QPointer turns null when its widget is deleted. That makes it a test in itself: if it
        // is still set after the wheel, the row was not rebuilt, and so nothing was committed.
        const QPointer<QWidget> editor = box.startsWith(QLatin1String("inspector")) ? m_inspector->findChild<QWidget *>(box)
                                                                                   : editorFor<QWidget>(m_inspector.get(), box);
        QVERIFY(editor);
        auto *text = editorFor<QLineEdit>(m_inspector.get(), "text");
        // Reads the displayed text from either kind of box, so the same before and after compare
        // works for the choice and for the number.
        const auto shown = [&editor] {
            if (auto *combo = qobject_cast<QComboBox *>(editor))
                return combo->currentText();
            return qobject_cast<QSpinBox *>(editor)->text();
        };
        const QString before = shown();
        text->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 30000);
        wheelDownOver(editor);
        settle();
        // Nothing written, so the rows were not rebuilt either.
        QVERIFY(editor);
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(shown(), before);
        // The wheel must not hand over the focus either. Otherwise the first notch would focus the
        // box and the next would change its value while the user only meant to scroll.
        QVERIFY(!editor->hasFocus());
        text->setFocus(Qt::OtherFocusReason);
        QCOMPARE(m_stack->count(), 0);

        // Given the focus, the box takes the wheel.
        editor->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor->hasFocus(), 30000);
        wheelDownOver(editor);
        // Focused, the same wheel movement has to change the shown value. The step is counted only
        // after the focus has moved on, so the check holds whether the box commits at once or when
        // it is left.
        QVERIFY(shown() != before);
        text->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(m_stack->count(), 1, 30000);
    }

    // A long list or a deep nesting builds a bounded number of rows, with a line for the rest;
    // an edit of a shown row keeps every value left out.
    void bigValuesShowASummaryAndKeepTheRest()
    {
        // One row for each value would need 40000 editors here, two for each of the 20000 items.
        // The nested maps test the other direction: each of the 40 passes wraps the value in
        // another map, with "bottom" at the innermost level.
        QVariantList data;
        for (int i = 0; i < 20000; ++i)
            data << QVariantMap{{"v", QStringLiteral("r%1").arg(i)}, {"w", "x"}};
        QVariant deep = QStringLiteral("bottom");
        for (int i = 0; i < 40; ++i)
            deep = QVariantMap{{"n", deep}};
        const QVariantMap props{{"data", data}, {"deep", deep}, {"text", "A"}};
        m_inspector->populateFromJson("t1", component("t1", "gauge", props));
        settle();
        // Widgets that edit a value carry a "propertyName" property, so counting those counts the
        // editors and leaves labels and buttons out.
        int editors = 0;
        for (QWidget *widget : m_inspector->findChildren<QWidget *>())
            editors += widget->property("propertyName").isValid() ? 1 : 0;
        // The limit is a loose ceiling and not the exact number: it takes in the rows of both big
        // values and the ordinary ones, and lies far below 40000.
        QVERIFY2(editors < 1100, qPrintable(QString::number(editors)));
        auto *summary = m_inspector->findChild<QLabel *>("propSummary_data");
        QVERIFY(summary);
        QVERIFY2(summary->text().startsWith(QStringLiteral("20000 items")), qPrintable(summary->text()));
        // The summary of the nesting is named after the path where the rows stop, such as
        // propSummary_deep.n.n. The pattern takes one or more ".n", so the depth of the cut is
        // left open.
        QVERIFY(!m_inspector->findChildren<QLabel *>(QRegularExpression("^propSummary_deep(\\.n)+$")).isEmpty());

        // The path reads as list "data", index 0, member "v". The commit must start from the
        // stored list and not from the rows on show, or the items with no row would be lost. Item
        // 19999 and the deep value are checked for that reason.
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "data.0.v"), QStringLiteral("first"));
        QCOMPARE(m_stack->count(), 1);
        const QVariantMap written = m_updates->last().at(0).toMap().value("props").toMap();
        const QVariantList after = written.value("data").toList();
        QCOMPARE(after.size(), 20000);
        QCOMPARE(after.at(0).toMap().value("v").toString(), QStringLiteral("first"));
        QCOMPARE(after.at(19999).toMap(), data.at(19999).toMap());
        QVERIFY(jsonEqual(written.value("deep"), deep));
    }

    // Thousands of keys at the top of a section build a bounded number of rows, with a line for
    // the rest; an edit of a shown row keeps every key left out, and the filter finds one of them.
    void manyKeysShowASummaryAndKeepTheRest_data()
    {
        // "where" is the map that holds the many keys, "category" the tab that shows it, and
        // "summary" the name of the section's closing line. Custom properties are stored apart but
        // shown in the props category, under a section of their own.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("summary");
        QTest::newRow("props") << "props" << "props" << "section:props";
        QTest::newRow("custom") << "customProps" << "props" << "section:custom";
        QTest::newRow("style") << "style" << "style" << "section:style";
        QTest::newRow("meta") << "meta" << "meta" << "section:meta";
    }
    void manyKeysShowASummaryAndKeepTheRest()
    {
        QFETCH(QString, where);
        QFETCH(QString, category);
        QFETCH(QString, summary);
        QVariantMap many;
        // The numbers are padded to four digits so that the map's text order is also the number
        // order: k0000 comes first and k2999 last. Without the padding "k10" would sort before
        // "k2", and which keys fall among the first 100 would be hard to tell.
        for (int i = 0; i < 3000; ++i)
            many.insert(QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("v%1").arg(i));
        QVariantMap props{{"text", "A"}};
        QVariantMap extra;
        // The keys go to one of three places: straight into the props, into "style" on the
        // component itself, or into a named map inside the props, as for customProps and meta.
        if (where == QLatin1String("props"))
            props.insert(many);
        else if (where == QLatin1String("style"))
            extra.insert("style", many);
        else
            props.insert(where, many);
        // Rows are named by their path from the component's props, so keys directly in there have
        // no prefix, while the others read like "style.k0000" or "customProps.k0000".
        const QString prefix = where == QLatin1String("props") ? QString() : where + QLatin1Char('.');
        m_inspector->populateFromJson("c1", component("c1", "label", props, extra));
        m_inspector->setInspectorCategory(category);
        settle();
        int rows = 0;
        for (QWidget *widget : m_inspector->findChildren<QWidget *>())
            rows += widget->property("propertyName").toString().startsWith(prefix + QLatin1Char('k')) ? 1 : 0;
        // This is a range and not exactly 100, because the section's other rows may use up part of
        // the allowance and are not counted in the loop above.
        QVERIFY2(rows > 0 && rows <= 100, qPrintable(QString::number(rows)));
        auto *line = m_inspector->findChild<QLabel *>(QStringLiteral("propSummary_") + summary);
        QVERIFY(line);
        // The count takes in the rows the section has besides: the schema's, a name.
        QVERIFY2(QRegularExpression("^30\\d\\d properties, the first 100 shown").match(line->text()).hasMatch(),
                 qPrintable(line->text()));

        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), prefix + "k0000"), QStringLiteral("first"));
        QCOMPARE(m_stack->count(), 1);
        const QVariantMap component = m_updates->last().at(0).toMap();
        // Reads the map back from the place it was put, so that one compare with the expected keys
        // serves every data row.
        const QVariantMap written = where == QLatin1String("props") ? component.value("props").toMap()
                                    : where == QLatin1String("style")
                                        ? component.value("style").toMap()
                                        : component.value("props").toMap().value(where).toMap();
        // All 3000 keys are expected with only k0000 changed, so a write that kept just the shown
        // rows would fail. In the props case "text" lives in the same map and has to be expected
        // too.
        QVariantMap expected = many;
        expected.insert("k0000", "first");
        if (where == QLatin1String("props"))
            expected.insert("text", "A");
        QCOMPARE(written, expected);

        // A key left out is found by its name.
        QVERIFY(!editorFor(m_inspector.get(), prefix + "k2999"));
        // The last key has no row until the filter asks for it, which shows that the filter
        // searches the stored keys and not the built rows. The new rows may come with a delay,
        // hence the wait.
        m_inspector->findChild<QLineEdit *>(QStringLiteral("inspectorFilter"))->setText(QStringLiteral("k2999"));
        QTRY_VERIFY_WITH_TIMEOUT(editorFor(m_inspector.get(), prefix + "k2999"), 30000);
    }

    // The keys several selected components share are capped the same way.
    void manySharedKeysShowASummary()
    {
        QVariantMap many;
        for (int i = 0; i < 3000; ++i)
            many.insert(QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')), i);
        // Both components have exactly the same 3000 keys, so each key is shared. No other rows
        // take part here, which is why the row count and the total in the line can be exact,
        // unlike in the single-component test.
        m_inspector->populateMultiFromJson({component("a", "label", many), component("b", "label", many)});
        settle();
        int rows = 0;
        for (QWidget *widget : m_inspector->findChildren<QWidget *>())
            rows += widget->property("propertyName").toString().startsWith(QLatin1Char('k')) ? 1 : 0;
        QCOMPARE(rows, 100);
        auto *line = m_inspector->findChild<QLabel *>(QStringLiteral("propSummary_section:props"));
        QVERIFY(line);
        // The filter waits for a single selection: the line does not send the user to it.
        QCOMPARE(line->text(), QStringLiteral("3000 properties, the first 100 shown"));
    }

    void absentPropertiesStayAbsent()
    {
        // The component is loaded without props. An empty field alone would look the same as a
        // stored empty text; the placeholder is what tells the user that the property is not
        // there.
        m_inspector->populateFromJson("t", component("t", "trend-chart"));
        settle();
        auto *title = editorFor<QLineEdit>(m_inspector.get(), "title");
        QCOMPARE(title->placeholderText(), QStringLiteral("not set"));
        // Typed and wiped again: an empty text on an absent property writes nothing.
        title->setFocus();
        QTest::keyClicks(title, QStringLiteral("x"));
        QTest::keyClick(title, Qt::Key_Backspace);
        // Sent by hand in place of leaving the field. The text is empty again, and an empty text
        // on an absent property has to count as unchanged.
        emit title->editingFinished();
        // The schema default typed into an absent property writes nothing either.
        m_inspector->populateFromJson("c", component("c", "label"));
        settle();
        // "Label" is what the property amounts to when absent. Storing it would change nothing
        // visible but would put a key into the project that nobody chose.
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("Label"));
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(m_updates->count(), 0);
    }

    // A name holding "." read as a path would write into another member, or over it.
    void aDottedNameIsNeitherWrittenNorRemovedAsAPath_data()
    {
        QTest::addColumn<bool>("several");
        QTest::addColumn<bool>("remove");
        QTest::newRow("typed, one component") << false << false;
        QTest::newRow("removed, one component") << false << true;
        QTest::newRow("typed, two components") << true << false;
    }
    void aDottedNameIsNeitherWrittenNorRemovedAsAPath()
    {
        QFETCH(bool, several);
        QFETCH(bool, remove);
        // The keys are set to collide: read as a path, "a.b" means member "b" of "a", so a write
        // would turn "keep" into a map. That "a" still holds "keep" at the end shows that no such
        // write took place.
        const QVariantMap props{{"text", "A"}, {"a", "keep"}, {"a.b", "x"}};
        if (several)
            m_inspector->populateMultiFromJson({component("c1", "label", props), component("c2", "label", props)});
        else
            m_inspector->populateFromJson("c1", component("c1", "label", props));
        settle();
        const QString shown = editorFor<QLineEdit>(m_inspector.get(), "a.b")->text();
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        QSignalSpy multi(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested);
        if (remove) {
            QPushButton *button = nullptr;
            // The remove button is picked out by its focusKey property, which carries the
            // property's name as it stands, dot included.
            for (QPushButton *candidate : m_inspector->findChildren<QPushButton *>())
                if (candidate->property("focusKey").toString() == QLatin1String("remove:a.b"))
                    button = candidate;
            QVERIFY(button);
            button->click();
        } else {
            auto *field = editorFor<QLineEdit>(m_inspector.get(), "a.b");
            QVERIFY(field);
            typeAndLeave(field, QStringLiteral("y"));
        }
        settle();
        QCOMPARE(propOf(m_inspector->currentComponent(), "a"), QVariant(QStringLiteral("keep")));
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(m_updates->count(), 0);
        QCOMPARE(multi.count(), 0);
        // The edit is refused and not silently dropped: there has to be one status message, and no
        // step or update on either signal.
        QCOMPARE(status.count(), 1);
        // The row shows what it showed before the edit.
        QTRY_COMPARE_WITH_TIMEOUT(editorFor<QLineEdit>(m_inspector.get(), "a.b")->text(), shown, 30000);
        // The other rows are written as before.
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("B"));
        QCOMPARE(m_stack->count(), 1);
    }

    // A field may show a value that is not stored, such as 0 for a missing shrink. Leaving it has
    // to be judged by whether the user changed it, not by whether the shown value differs from the
    // stored one.
    void leavingAFieldWritesNothing()
    {
        // A missing flex shrink shows 0; tabbing through it must not store that 0.
        QVariantMap item = label("c1", "A");
        item.insert("parentType", "flex-row");
        m_inspector->populateFromJson("c1", item);
        m_inspector->setInspectorCategory("layout");
        settle();
        auto *shrink = m_inspector->findChild<QSpinBox *>("inspectorFlex_shrink");
        QCOMPARE(shrink->value(), 0);
        shrink->setFocus();
        // Emitted by hand, this is the signal a spin box sends when it is left or confirmed. With
        // nothing changed in between, it must not commit.
        emit shrink->editingFinished();
        auto *x = m_inspector->findChild<QSpinBox *>("inspectorX");
        x->setFocus();
        emit x->editingFinished();
        QCOMPARE(m_stack->count(), 0);
        // A changed value is written, and only then.
        shrink->setFocus();
        // One key press takes the box from 0 to 1. The result is stored in the "flex" map inside
        // the props, though the row stands in the layout category.
        QTest::keyClick(shrink, Qt::Key_Up);
        emit shrink->editingFinished();
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit flex.shrink"));
        QCOMPARE(propOf(m_inspector->currentComponent(), "flex").toMap().value("shrink").toInt(), 1);

        // The root's scale shows "100" when unset; leaving it stores nothing.
        QVariantMap root = component("r", "coordinate");
        root.insert("isRoot", true);
        m_inspector->populateFromJson("r", root);
        m_inspector->setInspectorCategory("props");
        settle();
        auto *scale = editorFor<QLineEdit>(m_inspector.get(), "scalePercent");
        QCOMPARE(scale->text(), QStringLiteral("100"));
        // Still one step, the one from the shrink edit above: leaving the scale field with its
        // shown "100" adds none.
        emit scale->editingFinished();
        QCOMPARE(m_stack->count(), 1);
    }

    // Escape takes back what was typed into a field; leaving it afterwards writes nothing.
    void escapeTakesBackTheTyping_data()
    {
        // "editor" is either a property path or an object name, and "shown" is the text the field
        // must have before the typing and again after Escape. The cases cover plain line edits,
        // number boxes and an editable list.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text field") << "label" << "props" << "text" << "A";
        QTest::newRow("schema number") << "label" << "props" << "fontSize" << "14";
        QTest::newRow("position grid") << "label" << "layout" << "inspectorX" << "10";
        QTest::newRow("size") << "label" << "layout" << "inspectorWidth" << "120";
        QTest::newRow("a pen's axis, typed into its list") << "trend-chart" << "props" << "pens.0.yAxis" << "left";
    }
    void escapeTakesBackTheTyping()
    {
        QFETCH(QString, type);
        QFETCH(QString, category);
        QFETCH(QString, editor);
        QFETCH(QString, shown);
        // One component serves all the cases, so it carries a text, a font size and a pen; each
        // case looks at only one of them.
        m_inspector->populateFromJson("c1", component("c1", type, {{"text", "A"}, {"fontSize", 14},
                                                                   {"pens", QVariantList{QVariantMap{{"yAxis", "left"}}}}}));
        m_inspector->setInspectorCategory(category);
        settle();
        // Tried as a property path first and then as an object name, since the position boxes are
        // found under the latter.
        QWidget *field = editorFor<QWidget>(m_inspector.get(), editor);
        if (!field)
            field = m_inspector->findChild<QWidget *>(editor);
        QVERIFY(field);
        // The keys have to go to a line edit. The field is one itself, or it is a box with one
        // inside.
        auto *line = qobject_cast<QLineEdit *>(field);
        if (!line)
            line = field->findChild<QLineEdit *>();
        QVERIFY(line);
        field->setFocus(Qt::TabFocusReason);
        // For a spin box or an editable combo box the inner line edit has the box as its focus
        // proxy, and hasFocus() follows the proxy. The wait therefore works for these just as for
        // a plain field.
        QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), 30000);
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("77"));
        QTest::keyClick(line, Qt::Key_Escape);
        // Escape puts the old text back but leaves the focus in the field. The Tab that follows is
        // then a normal leave, which has to find nothing to write.
        QCOMPARE(line->text(), shown);
        QVERIFY(line->hasFocus());
        QTest::keyClick(line, Qt::Key_Tab);
        settle();
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(m_updates->count(), 0);
        // Typing after an Escape still writes, as one step.
        field = editorFor<QWidget>(m_inspector.get(), editor);
        if (!field)
            field = m_inspector->findChild<QWidget *>(editor);
        line = qobject_cast<QLineEdit *>(field) ? qobject_cast<QLineEdit *>(field) : field->findChild<QLineEdit *>();
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), 30000);
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("7"));
        QTest::keyClick(line, Qt::Key_Escape);
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("12"));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(m_stack->count(), 1);
    }

    // A number row showing what it can of the stored value (clamped to its range, its least for a
    // text) writes nothing when the keys only pass through it; typing a number writes it, even the
    // one it shows.
    void passingThroughANumberRowKeepsItsValue_data()
    {
        // Each case stores a value its box cannot show as it is. The boxes clamp it: 200 with a
        // top of 96 shows 96, 2.5 with a least of 6 shows 6, and a text such as "large" shows the
        // least value.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("shown");
        QTest::newRow("schema, above") << "label" << "fontSize" << QVariant(200) << 96.0;
        QTest::newRow("schema, below") << "label" << "fontSize" << QVariant(2.5) << 6.0;
        QTest::newRow("schema, text") << "label" << "fontSize" << QVariant(QStringLiteral("large")) << 6.0;
        QTest::newRow("catalogue, above") << "tabs" << "tabGap" << QVariant(100) << 48.0;
        QTest::newRow("catalogue, text") << "tabs" << "tabGap" << QVariant(QStringLiteral("wide")) << 0.0;
        QTest::newRow("view root, above") << "root" << "fixedScale" << QVariant(50) << 10.0;
        QTest::newRow("several, above") << "several" << "fontSize" << QVariant(200) << 96.0;
    }
    void passingThroughANumberRowKeepsItsValue()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(double, shown);
        QSignalSpy several(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested);
        // The same key is loaded in three ways: shared by two components, on the root of a view,
        // or on a single component. Each has its own row to check, with the same expectations.
        if (kind == "several") {
            m_inspector->populateMultiFromJson({component("a", "label", {{key, stored}}), component("b", "label", {{key, stored}})});
        } else if (kind == "root") {
            QVariantMap root = component("r", "coordinate", {{"viewMode", "fixed"}, {key, stored}});
            root.insert("isRoot", true);
            m_inspector->populateFromJson("r", root);
        } else {
            m_inspector->populateFromJson("c1", component("c1", kind, {{key, stored}}));
        }
        settle();
        auto *number = editorFor<QDoubleSpinBox>(m_inspector.get(), key);
        QVERIFY(number);
        QCOMPARE(number->value(), shown);
        number->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(number->hasFocus(), 30000);
        QTest::keyClick(number, Qt::Key_Tab);
        QVERIFY(!number->hasFocus());
        settle();
        QCOMPARE(m_stack->count(), 0);
        // An edit of several components is reported on a different signal from an edit of one. The
        // sum has to be 0, so a write through either is caught.
        QCOMPARE(m_updates->count() + several.count(), 0);
        // Compared with the stored value and not with the shown one: 200 must still be 200 and
        // "large" still a text, though the box said 96 or 6.
        QCOMPARE(propOf(m_inspector->currentComponent(), key), stored);

        number = editorFor<QDoubleSpinBox>(m_inspector.get(), key);
        number->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(number->hasFocus(), 30000);
        // The number typed is the one already on show. A spin box selects its content when focused
        // by Tab, so the typing replaces it. The box's value ends as it began, so a compare of box
        // values would miss the edit; that the user typed has to count. A stored 200 becomes 96
        // here.
        QTest::keyClicks(number, QString::number(shown));
        QTest::keyClick(number, Qt::Key_Tab);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(propOf(m_inspector->currentComponent(), key).toDouble(), shown);
    }

    void bigNumbersKeepTheirDigits()
    {
        // 3000000000 is above 2147483647, the most a 32-bit int and so a QSpinBox can hold; the
        // cast keeps the literal in a 64-bit type. Such numbers have to get a text field.
        m_inspector->populateFromJson("c", component("c", "gauge", {{"big", qlonglong(3000000000)}, {"huge", 5e12}}));
        settle();
        // A spin box would clamp them and write the clamped number back.
        auto *big = editorFor<QLineEdit>(m_inspector.get(), "big");
        QVERIFY(big);
        QCOMPARE(big->text(), QStringLiteral("3000000000"));
        QVERIFY(editorFor<QLineEdit>(m_inspector.get(), "huge"));
        emit big->editingFinished();
        QCOMPARE(m_stack->count(), 0);
        typeAndLeave(big, QStringLiteral("4000000000"));
        QCOMPARE(m_stack->count(), 1);
        // The typed digits come back as a number and not as text. It is stored as a double, which
        // holds a whole number of this size exactly.
        QCOMPARE(propOf(m_inspector->currentComponent(), "big"), QVariant(4000000000.0));

        // Shared by several: the same, one step for all of them.
        const QVariantMap props{{"big", qlonglong(3000000000)}, {"huge", 5e12}};
        m_inspector->populateMultiFromJson({component("a", "gauge", props), component("b", "gauge", props)});
        settle();
        big = editorFor<QLineEdit>(m_inspector.get(), "big");
        QVERIFY(big);
        QCOMPARE(big->text(), QStringLiteral("3000000000"));
        auto *huge = editorFor<QLineEdit>(m_inspector.get(), "huge");
        QVERIFY(huge);
        // The text of the large number is in exponent form, so a row's text can differ from the
        // digits stored. That is one more reason not to write a row back when it was not edited.
        QCOMPARE(huge->text(), QStringLiteral("5e+12"));
        emit big->editingFinished();
        QCOMPARE(m_stack->count(), 1);
        typeAndLeave(big, QStringLiteral("4000000000"));
        QCOMPARE(m_stack->count(), 2);
        const QVariantList shared = m_inspector->selectedComponents();
        QCOMPARE(shared.size(), 2);
        for (const QVariant &entry : shared) {
            // Both components get the new number from the single step, and "huge", whose row was
            // not touched, keeps its value in each.
            QCOMPARE(propOf(entry.toMap(), "big"), QVariant(4000000000.0));
            QCOMPARE(propOf(entry.toMap(), "huge"), QVariant(5e12));
        }
    }

    // A number the schema declares with no bound that a spin box cannot hold (past a billion) is a
    // text field, on one component and on several, typed back as a number; a declared range keeps its box.
    void aSchemaNumberPastItsBoxKeepsItsDigits()
    {
        // The value is well past the billion up to which this schema number uses a box, so the row
        // has to be a line edit. Confirming it unchanged writes nothing, and the typed replacement
        // is stored as a number.
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"timeRange", qlonglong(5000000000)}}));
        settle();
        auto *range = editorFor<QLineEdit>(m_inspector.get(), "timeRange");
        QVERIFY(range);
        QCOMPARE(range->text(), QStringLiteral("5000000000"));
        emit range->editingFinished();
        QCOMPARE(m_stack->count(), 0);
        typeAndLeave(range, QStringLiteral("6000000000"));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(propOf(m_inspector->currentComponent(), "timeRange"), QVariant(6000000000.0));

        // Refreshed in place across the bound, either way: the row the builder gives.
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"timeRange", 60}}));
        settle();
        QCOMPARE(editorFor<QDoubleSpinBox>(m_inspector.get(), "timeRange")->value(), 60.0);
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"timeRange", 2000000000}}));
        settle();
        range = editorFor<QLineEdit>(m_inspector.get(), "timeRange");
        QVERIFY(range);
        QCOMPARE(range->text(), QStringLiteral("2000000000"));

        const QVariantMap props{{"timeRange", qlonglong(5000000000)}};
        m_inspector->populateMultiFromJson({component("a", "trend-chart", props), component("b", "trend-chart", props)});
        settle();
        range = editorFor<QLineEdit>(m_inspector.get(), "timeRange");
        QVERIFY(range);
        QCOMPARE(range->text(), QStringLiteral("5000000000"));
        emit range->editingFinished();
        QCOMPARE(m_stack->count(), 1);
        typeAndLeave(range, QStringLiteral("7000000000"));
        QCOMPARE(m_stack->count(), 2);
        for (const QVariant &entry : m_inspector->selectedComponents())
            QCOMPARE(propOf(entry.toMap(), "timeRange"), QVariant(7000000000.0));

        // The label's font size is bounded by its schema: its box, clamped to the bound, on one and on several.
        m_inspector->populateFromJson("l", component("l", "label", {{"fontSize", qlonglong(5000000000)}}));
        settle();
        QCOMPARE(editorFor<QDoubleSpinBox>(m_inspector.get(), "fontSize")->value(), 96.0);
        const QVariantMap big{{"fontSize", qlonglong(5000000000)}};
        m_inspector->populateMultiFromJson({component("a", "label", big), component("b", "label", big)});
        settle();
        QCOMPARE(editorFor<QDoubleSpinBox>(m_inspector.get(), "fontSize")->value(), 96.0);
        QCOMPARE(m_stack->count(), 2);
    }

    void typedTextTakesItsType_data()
    {
        // "stored" fixes both value and type. In a custom property 42 is read as a number, quotes
        // round it keep it a text, and "True" with a capital is not taken for a truth value. Style
        // values stay text whatever they look like.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("number") << "customProps.note" << "42" << QVariant(42);
        QTest::newRow("quoted number") << "customProps.note" << "\"42\"" << QVariant(QStringLiteral("42"));
        QTest::newRow("capital True") << "customProps.note" << "True" << QVariant(QStringLiteral("True"));
        QTest::newRow("style stays text") << "style.width" << "42" << QVariant(QStringLiteral("42"));
    }
    void typedTextTakesItsType()
    {
        QFETCH(QString, path);
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        m_inspector->populateFromJson("c", component("c", "gauge", {{"customProps", QVariantMap{{"note", "hello"}}}},
                                                    {{"style", QVariantMap{{"width", "10px"}}}}));
        m_inspector->setInspectorCategory(path.startsWith("style.") ? "style" : "props");
        settle();
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), path), typed);
        const QVariantMap now = m_inspector->currentComponent();
        const QVariant value = path.startsWith("style.") ? now.value("style").toMap().value("width")
                                                         : propOf(now, "customProps").toMap().value("note");
        // The type is checked by itself because QVariant calls equal numbers of different types
        // equal: 42 as an int and as a double would pass the second compare alone.
        QCOMPARE(value.typeId(), stored.typeId());
        QCOMPARE(value, stored);
    }

    void severalComponentsChangeInOneStep()
    {
        // The third component differs, so the shared field is a mixed one. It shows the value of
        // the first, 10.
        const QVariantList three{component("a", "gauge", {{"max", 10}}), component("b", "gauge", {{"max", 10}}),
                                 component("c", "gauge", {{"max", 20}})};
        QSignalSpy multi(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested);
        m_inspector->populateMultiFromJson(three);
        settle();
        auto *max = editorFor<QSpinBox>(m_inspector.get(), "max");
        QCOMPARE(max->value(), 10);
        // Confirming the shown value of a mixed field writes nothing.
        max->setFocus();
        // Writing the 10 on show would turn the third component's 20 into 10 although nobody
        // changed anything. Only an edited value may be spread over the selection.
        emit max->editingFinished();
        QCOMPARE(m_stack->count(), 0);
        max->setValue(15);
        emit max->editingFinished();
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit max"));
        // The signal for several components is awaited, as it need not come within the commit
        // itself. It carries the whole selection in one list.
        QTRY_COMPARE_WITH_TIMEOUT(multi.count(), 1, 30000);
        const QVariantList written = multi.last().at(0).toList();
        QCOMPARE(written.size(), 3);
        for (const QVariant &entry : written)
            QCOMPARE(propOf(entry.toMap(), "max").toInt(), 15);
        m_stack->undo();
        QTRY_COMPARE_WITH_TIMEOUT(multi.count(), 2, 30000);
        // The undo has to restore each component's own value, 10, 10 and 20, and not one common
        // value for all of them.
        QVERIFY(jsonEqual(multi.last().at(0), three));
    }

    // Undoing a shared edit and the step before it in one go (the history jumped back two steps):
    // the shared edit's write lands before the older step's, so the older state is what stays.
    void undoingASharedEditAndAnOlderStepAtOnceKeepsTheOlderState()
    {
        // This map stands in for the project: component id to its "max". The slot below writes
        // into it by reference, so settle() has to let pending writes land before the map is read
        // or goes out of scope.
        QHash<QString, int> stored{{"a", 10}, {"b", 10}};
        connect(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested, this,
                [&stored](const QVariantList &components) {
                    for (const QVariant &entry : components)
                        stored.insert(entry.toMap().value("id").toString(), propOf(entry.toMap(), "max").toInt());
                });
        // The canvas's step stands in here: it writes its state at once, both ways.
        struct Direct : QUndoCommand
        {
            // The command swaps the whole map in both directions, at once and without a signal.
            // Its writes therefore cannot wait, while those of the inspector's own step may.
            QHash<QString, int> *target;
            QHash<QString, int> before, after;
            void undo() override { *target = before; }
            void redo() override { *target = after; }
        };
        auto *older = new Direct;
        older->target = &stored;
        older->before = stored;
        older->after = {{"a", 5}, {"b", 5}};
        // QUndoStack::push() takes ownership and calls redo() right away, so "stored" goes from 10
        // to 5 here. The components loaded next carry 5 to match.
        m_stack->push(older);
        m_inspector->populateMultiFromJson({component("a", "gauge", {{"max", 5}}), component("b", "gauge", {{"max", 5}})});
        settle();
        auto *max = editorFor<QSpinBox>(m_inspector.get(), "max");
        QVERIFY(max);
        max->setFocus();
        max->setValue(15);
        emit max->editingFinished();
        QCOMPARE(m_stack->count(), 2);
        settle();
        QCOMPARE(stored, (QHash<QString, int>{{"a", 15}, {"b", 15}}));
        // Going to index 0 undoes both steps in one call: the shared edit back to 5, then the
        // older step back to 10. If the write of 5 were delivered only after the call, it would
        // land on top of the 10.
        m_stack->setIndex(0);
        settle();
        QCOMPARE(stored, (QHash<QString, int>{{"a", 10}, {"b", 10}}));
        // The way forward has the same trap the other way round: the older step sets 5, the shared
        // edit sets 15, and 15 has to be what remains.
        m_stack->setIndex(2);
        settle();
        QCOMPARE(stored, (QHash<QString, int>{{"a", 15}, {"b", 15}}));
    }

    // A component of a view the window keeps read-only (an inherited one): an edit makes no
    // step and writes nothing, and the row shows the stored value again. The own view's edits go on.
    void aReadOnlyViewTakesNoEdits()
    {
        // The inspector asks this function by view name before it takes an edit; here only the
        // view called "Inherited" is closed.
        m_inspector->setViewEditable([](const QString &view) { return view != QLatin1String("Inherited"); });
        QSignalSpy refused(m_inspector.get(), &PropertyEditor::readOnlyEditRefused);
        QSignalSpy multi(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested);
        // Takes the component by value, so the view name is set on a copy and the fixture's map
        // can be passed straight in.
        const auto in = [](QVariantMap c, const char *view) {
            c.insert(QStringLiteral("screenName"), QString::fromLatin1(view));
            return c;
        };
        // The panel is made anew after a refusal: each look finds its editor again.
        const auto shownText = [this] {
            // While the panel is being rebuilt there may be no editor at all. An empty text, or -1
            // for the angle below, is no value the waits look for, so they keep polling and do not
            // follow a null pointer.
            const QLineEdit *text = editorFor<QLineEdit>(m_inspector.get(), "text");
            return text ? text->text() : QString();
        };
        const auto shownAngle = [this] {
            const QDoubleSpinBox *box = m_inspector->findChild<QDoubleSpinBox *>("inspectorAngle");
            return box ? box->value() : -1.0;
        };
        m_inspector->populateFromJson("c1", in(label("c1", "A"), "Inherited"));
        settle();
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("B"));
        QTRY_COMPARE_WITH_TIMEOUT(shownText(), QStringLiteral("A"), 30000);
        m_inspector->setInspectorCategory("layout");
        auto *angle = m_inspector->findChild<QDoubleSpinBox *>("inspectorAngle");
        angle->setFocus();
        angle->setValue(45);
        emit angle->editingFinished();
        QTRY_COMPARE_WITH_TIMEOUT(shownAngle(), 0.0, 30000);
        // One component may be edited and the other may not. The whole edit has to be refused:
        // writing just the editable one would leave the selection half changed.
        m_inspector->populateMultiFromJson({in(label("a", "A"), "Own"), in(label("b", "A"), "Inherited")});
        settle();
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("C"));
        QTRY_COMPARE_WITH_TIMEOUT(shownText(), QStringLiteral("A"), 30000);
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(m_updates->count(), 0);
        QCOMPARE(multi.count(), 0);
        // One refusal for each attempt: the text, the angle and the shared text. Each names the
        // closed view, also where the selection has a component from the open one.
        QCOMPARE(refused.count(), 3);
        for (const QList<QVariant> &one : std::as_const(refused))
            QCOMPARE(one.at(0).toString(), QStringLiteral("Inherited"));

        m_inspector->populateFromJson("c2", in(label("c2", "A"), "Own"));
        settle();
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("B"));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(propOf(m_updates->last().at(0).toMap(), "text").toString(), QStringLiteral("B"));
        QCOMPARE(refused.count(), 3);
    }

    // Each field writes itself only: a size the boxes cannot show stays as stored.
    void aGeometryEditWritesOnlyItsField()
    {
        // Both stored sizes are outside what the boxes show, so the boxes hold other numbers than
        // the component. Building the new geometry from all the boxes would overwrite 10000 and 0
        // when only x was edited.
        m_inspector->populateFromJson("c1", component("c1", "coordinate", {}, {{"width", 10000}, {"height", 0}}));
        m_inspector->setInspectorCategory("layout");
        settle();
        auto *x = m_inspector->findChild<QSpinBox *>("inspectorX");
        x->setFocus();
        x->setValue(15);
        emit x->editingFinished();
        QCOMPARE(m_stack->count(), 1);
        QVariantMap moved = m_updates->last().at(0).toMap();
        QCOMPARE(moved.value("x").toInt(), 15);
        QCOMPARE(moved.value("width").toInt(), 10000);
        QCOMPARE(moved.value("height").toInt(), 0);
        // The component has no rotation, and moving it must not add one with default values.
        QVERIFY(!moved.contains("rotation"));
        auto *height = m_inspector->findChild<QSpinBox *>("inspectorHeight");
        height->setFocus();
        height->setValue(600);
        // Once edited, the height itself is written, while the width beside it still keeps the
        // stored 10000 that its box cannot show.
        emit height->editingFinished();
        moved = m_updates->last().at(0).toMap();
        QCOMPARE(moved.value("height").toInt(), 600);
        QCOMPARE(moved.value("width").toInt(), 10000);
    }

    // The component starts without a rotation. Setting the angle alone has to store the anchor as
    // well, "50% 50%", so that the stored map is complete.
    void aRotationEditWritesTheRotationWhole()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        m_inspector->setInspectorCategory("layout");
        auto *angle = m_inspector->findChild<QDoubleSpinBox *>("inspectorAngle");
        angle->setFocus();
        angle->setValue(45);
        emit angle->editingFinished();
        QCOMPARE(m_stack->undoText(), QStringLiteral("Move/resize"));
        const QVariantMap moved = m_updates->last().at(0).toMap();
        QCOMPARE(moved.value("rotation").toMap(), (QVariantMap{{"anchor", "50% 50%"}, {"angle", 45.0}}));
        QCOMPARE(moved.value("x").toInt(), 10);
        auto *anchor = m_inspector->findChild<QLineEdit *>("inspectorAnchor");
        // The blanks round the anchor are cut off before it is stored. It is a second edit and so
        // a step of its own.
        typeAndLeave(anchor, QStringLiteral("  0% 0%  "));
        QCOMPARE(m_inspector->currentComponent().value("rotation").toMap().value("anchor").toString(), QStringLiteral("0% 0%"));
        QCOMPARE(m_stack->count(), 2);
    }

    // A component with no "display" entry counts as shown, so the box starts ticked and the first
    // click stores false under "meta" in the props.
    void theDisplaySwitchIsUndoable()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        m_inspector->setInspectorCategory("layout");
        auto *display = m_inspector->findChild<QCheckBox *>("inspectorDisplay");
        QVERIFY(display->isEnabled());
        display->click();
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit meta.display"));
        QCOMPARE(propOf(m_updates->last().at(0).toMap(), "meta").toMap().value("display"), QVariant(false));
        m_stack->undo();
        // The component has to be exactly what it was, with no "meta" at all. Writing display as
        // true would look the same in the box but would not be the old state.
        QVERIFY(jsonEqual(m_updates->last().at(0), label("c1", "A")));
        QVERIFY(display->isChecked());

        // With three selected: one step, one list.
        QSignalSpy multi(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested);
        m_inspector->populateMultiFromJson({label("a", "A"), label("b", "B"), label("c", "C")});
        display->click();
        // Still one: the first step had been undone, and pushing a new command onto the stack
        // drops the undone ones.
        QCOMPARE(m_stack->count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(multi.count(), 1, 30000);
        for (const QVariant &entry : multi.last().at(0).toList())
            QCOMPARE(propOf(entry.toMap(), "meta").toMap().value("display"), QVariant(false));
        // With several components selected, the current one is the first of the selection.
        QCOMPARE(m_inspector->currentComponent().value("id").toString(), QStringLiteral("a"));
    }

    // A text longer than a line edit takes when it is set (32767 characters) is shown whole on
    // every way the rows get it, so a character typed at its end keeps all of it.
    void aLongTextKeepsItsEndThroughEveryRefresh_data()
    {
        QTest::addColumn<bool>("multi");
        QTest::newRow("one component, refreshed in place") << false;
        QTest::newRow("shared row of a multi-selection") << true;
    }

    void aLongTextKeepsItsEndThroughEveryRefresh()
    {
        QFETCH(bool, multi);
        // The text has 40003 characters and a marked end. Cut at 32767 it would lose the "END",
        // and the next commit would store the shortened text.
        const QString longText = QString(40000, QLatin1Char('a')) + QStringLiteral("END");
        QSignalSpy multiWrites(m_inspector.get(), &PropertyEditor::multiComponentJsonUpdateRequested);
        if (multi) {
            m_inspector->populateMultiFromJson({label("a", longText), label("b", longText)});
        } else {
            // A short text comes first, so the row exists already when the long one arrives and
            // has to be updated, which is a different path from building the row.
            m_inspector->populateFromJson("c1", label("c1", QStringLiteral("short")));
            settle();
            // The same component again, as after a move on the canvas: its rows are refreshed in place.
            m_inspector->populateFromJson("c1", label("c1", longText));
        }
        settle();
        auto *text = editorFor<QLineEdit>(m_inspector.get(), "text");
        QVERIFY(text);
        QCOMPARE(text->text().size(), longText.size());
        text->setFocus(Qt::OtherFocusReason);
        // The cursor goes to the end without selecting, so the "!" is added and replaces nothing.
        text->end(false);
        QTest::keyClicks(text, QStringLiteral("!"));
        emit text->editingFinished();
        if (multi) {
            QCOMPARE(multiWrites.size(), 1);
            for (const QVariant &entry : multiWrites.last().at(0).toList())
                QCOMPARE(propOf(entry.toMap(), "text").toString(), longText + QLatin1Char('!'));
        } else {
            QCOMPARE(propOf(m_inspector->currentComponent(), "text").toString(), longText + QLatin1Char('!'));
        }
    }

    void aLongPenAxisKeepsItsEnd_data()
    {
        // The row can be built with the long value in it, or be built with "left" and given the
        // long value later. Both ways have to lift the field's length limit.
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("row built") << false;
        QTest::newRow("row refreshed in place") << true;
    }
    // A pen's axis past what a field holds by default is shown whole, so typing at its end
    // writes it back whole.
    void aLongPenAxisKeepsItsEnd()
    {
        QFETCH(bool, inPlace);
        const QString longAxis = QString(40000, QLatin1Char('a')) + QStringLiteral("END");
        // Makes the same chart with another axis name; the id stays "t", so a second load counts
        // as a refresh of the component already shown.
        const auto chart = [](const QString &axis) {
            return component("t", "trend-chart", {{"pens", QVariantList{QVariantMap{{"yAxis", axis}}}}});
        };
        if (inPlace) {
            m_inspector->populateFromJson("t", chart(QStringLiteral("left")));
            settle();
        }
        m_inspector->populateFromJson("t", chart(longAxis));
        settle();
        auto *axis = editorFor<QComboBox>(m_inspector.get(), "pens.0.yAxis");
        QVERIFY(axis);
        QCOMPARE(axis->currentText().size(), longAxis.size());
        axis->setFocus(Qt::OtherFocusReason);
        axis->lineEdit()->end(false);
        QTest::keyClicks(axis->lineEdit(), QStringLiteral("!"));
        // The axis row is an editable list, so typing and the commit signal go through the line
        // edit inside it and not through the combo box.
        emit axis->lineEdit()->editingFinished();
        const QVariantList pens = propOf(m_inspector->currentComponent(), "pens").toList();
        QCOMPARE(pens.at(0).toMap().value("yAxis").toString(), longAxis + QLatin1Char('!'));
    }

    // A long text in a row built the first time (a page's, which no refresh sets again) takes
    // typing, and Escape brings it back whole.
    void aLongTextKeepsItsEndThroughEscape()
    {
        const QString longText = QString(40000, QLatin1Char('a')) + QStringLiteral("END");
        // A page is loaded by its own method, not as a component, and nothing loads it a second
        // time here. Row building and Escape are thus the only two that set the text.
        m_inspector->loadPageProps("Main", {{"note", longText}}, {}, {});
        settle();
        auto *text = editorFor<QLineEdit>(m_inspector.get(), "note");
        QVERIFY(text);
        text->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 30000);
        text->end(false);
        // One character is removed so that Escape has something to take back. Putting the old text
        // back is one more place where it could be cut, hence the check of the full length.
        QTest::keyClick(text, Qt::Key_Backspace);
        QTest::keyClick(text, Qt::Key_Escape);
        QCOMPARE(text->text().size(), longText.size());
        text->end(false);
        QTest::keyClicks(text, QStringLiteral("!"));
        emit text->editingFinished();
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("note").toString(), longText + QLatin1Char('!'));
    }

    // The name of a layout has to be unique within its container, and this is checked when a name
    // is committed.
    void layoutsAreChecked()
    {
        m_inspector->populateFromJson("bp", component("bp", "breakpoint-container",
                                                      {{"layouts", QVariantList{QVariantMap{{"name", "Main"}, {"minWidth", 0}},
                                                                                QVariantMap{{"name", "Side"}, {"minWidth", 600}}}}}));
        settle();
        // With the blanks cut off and upper and lower case ignored, " main " is the first layout's
        // "Main". The edit is refused, and the field has to go back to "Side" rather than keep
        // showing a name that was not stored.
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "layouts.1.name"), QStringLiteral(" main "));
        QCOMPARE(m_stack->count(), 0);
        settle();
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "layouts.1.name")->text(), QStringLiteral("Side"));
        auto *width = editorFor<QSpinBox>(m_inspector.get(), "layouts.0.minWidth");
        QVERIFY(width);
        // A free name is taken, again without its blanks: " Wide " is stored as "Wide".
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "layouts.1.name"), QStringLiteral(" Wide "));
        QCOMPARE(propOf(m_inspector->currentComponent(), "layouts").toList().at(1).toMap().value("name").toString(),
                 QStringLiteral("Wide"));
    }

    void aLayoutWidthIsShownRounded_data()
    {
        // Halves are rounded away from zero: 599.5 shows 600 and -0.5 shows -1. An absent width
        // shows 0. 1e12 and 1e300 do not fit an int, so they are shown as text in exponent form.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("half up") << QVariant(599.5) << "600";
        QTest::newRow("half below zero") << QVariant(-0.5) << "-1";
        QTest::newRow("absent") << QVariant() << "0";
        QTest::newRow("past 32 bits") << QVariant(1e12) << "1e+12";
        QTest::newRow("huge") << QVariant(1e300) << "1e+300";
    }
    // A width no 32-bit box holds is shown whole, not wrapped into a negative one, and keeps its
    // value when the keys pass through it.
    void aLayoutWidthIsShownRounded()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QVariantMap layout{{"name", "Main"}};
        // An invalid variant stands for the absent case; the key is then left out altogether
        // instead of being stored empty.
        if (stored.isValid())
            layout.insert("minWidth", stored);
        m_inspector->populateFromJson("bp", component("bp", "breakpoint-container", {{"layouts", QVariantList{layout}}}));
        settle();
        QWidget *editor = editorFor(m_inspector.get(), "layouts.0.minWidth");
        QVERIFY(editor);
        auto *line = qobject_cast<QLineEdit *>(editor);
        auto *spin = qobject_cast<QSpinBox *>(editor);
        // Which editor is used depends on the size of the value, and either is accepted here. The
        // cases shown in a number box end after the text check; the rest is about the text field.
        QVERIFY(line || spin);
        QCOMPARE(line ? line->text() : spin->text(), shown);
        if (!line)
            return;
        // Confirmed unchanged, the text "1e+12" must not be read back and stored.
        emit line->editingFinished();
        QCOMPARE(m_stack->count(), 0);
        // Typed past 32 bits, it is written as typed.
        typeAndLeave(line, QStringLiteral("3000000000"));
        QCOMPARE(propOf(m_inspector->currentComponent(), "layouts").toList().at(0).toMap().value("minWidth").toDouble(), 3e9);
    }

    // Covers the three ends a colour picker can have: accepted, cancelled, and accepted after the
    // selection has moved on.
    void coloursArePickedWithTheirAlpha()
    {
        m_inspector->populateFromJson("c1", label("c1", "A"));
        settle();
        auto *swatch = editorFor<QPushButton>(m_inspector.get(), "color");
        QCOMPARE(swatch->text(), QStringLiteral("#A9B7C6"));
        // The picker is up once the click returns: it waits in no loop of its own.
        const auto picker = [this](QPushButton *button) -> QColorDialog * {
            const auto nested = closeIfNested(QStringLiteral("inspectorColorPicker"));
            button->click();
            auto *dialog = m_inspector->findChild<QColorDialog *>("inspectorColorPicker");
            return dialog && dialog->isVisible() ? dialog : nullptr;
        };
        QColorDialog *dialog = picker(swatch);
        QVERIFY(dialog);
        QCOMPARE(dialog->currentColor(), QColor(0xa9, 0xb7, 0xc6));
        // An alpha of 128 is 80 in hex. It is stored last, as #rrggbbaa, whereas QColor's own name
        // with alpha puts it first and would give #80ff0000.
        dialog->setCurrentColor(QColor(255, 0, 0, 128));
        dialog->accept();
        QCOMPARE(propOf(m_inspector->currentComponent(), "color").toString(), QStringLiteral("#ff000080"));
        // Cancelled: nothing.
        settle();
        // The swatch is looked up for each round, because the commit before it has rebuilt the
        // rows.
        dialog = picker(editorFor<QPushButton>(m_inspector.get(), "color"));
        QVERIFY(dialog);
        dialog->reject();
        QCOMPARE(m_stack->count(), 1);
        // Picked once another component is shown: it goes to neither.
        settle();
        dialog = picker(editorFor<QPushButton>(m_inspector.get(), "color"));
        QVERIFY(dialog);
        // The picker was opened for c1 and stays open while c2 is loaded. Its answer must not
        // reach c2, whose colour has to remain unset, and no step may be pushed for c1.
        m_inspector->populateFromJson("c2", label("c2", "B"));
        dialog->setCurrentColor(QColor(0, 255, 0));
        dialog->accept();
        QCOMPARE(m_stack->count(), 1);
        QVERIFY(!propOf(m_inspector->currentComponent(), "color").isValid());
    }

    void undoAndRedoRestoreEveryState()
    {
        RecordingBindings bindings;
        m_inspector->setBindings(&bindings);
        QVariantMap start = label("c1", "A");
        start.insert("props", QVariantMap{{"text", "A"}, {"customProps", QVariantMap{{"key", 1}}}});
        m_inspector->populateFromJson("c1", start);
        settle();
        // The list grows by one state after each edit: 0 the start, 1 the new text, 2 the binding,
        // 3 the renamed key, 4 the display switch. Five states and four steps, so undoing step n
        // has to lead to state n - 1.
        QList<QVariantMap> states{m_inspector->currentComponent()};

        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("B"));
        states << m_inspector->currentComponent();
        settle();
        QVERIFY(bindings.drop(editorFor(m_inspector.get(), "text"), QStringLiteral("[DEFAULT]Tank1/Level")));
        QCOMPARE(m_stack->undoText(), QStringLiteral("Bind Text"));
        states << m_inspector->currentComponent();
        settle();
        // Rename by double-clicking the custom key's label.
        QLabel *key = nullptr;
        // The label is found by the path it carries in its propPath property, since custom keys
        // have labels that can be renamed.
        for (QLabel *l : m_inspector->findChildren<QLabel *>())
            if (l->property("propPath").toString() == QLatin1String("customProps.key"))
                key = l;
        QVERIFY(key);
        QTest::mouseDClick(key, Qt::LeftButton);
        // The double click puts a line edit in place and gives it the focus, so the focus widget
        // is the rename field. The cast gives null if anything else has the focus.
        auto *rename = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(rename);
        rename->selectAll();
        QTest::keyClicks(rename, QStringLiteral("speed"));
        QTest::keyClick(rename, Qt::Key_Return);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Rename customProps.key"));
        QVERIFY(propOf(m_inspector->currentComponent(), "customProps").toMap().contains("speed"));
        states << m_inspector->currentComponent();
        m_inspector->setInspectorCategory("layout");
        m_inspector->findChild<QCheckBox *>("inspectorDisplay")->click();
        states << m_inspector->currentComponent();
        QCOMPARE(m_stack->count(), 4);

        // Counts from state 3 down to 0, one undo each. Both the panel's component and the last
        // update sent out have to equal the saved state, so panel and project cannot drift apart.
        for (int i = states.size() - 2; i >= 0; --i) {
            m_stack->undo();
            QVERIFY2(jsonEqual(m_inspector->currentComponent(), states.at(i)), qPrintable(QString::number(i)));
            QVERIFY(jsonEqual(m_updates->last().at(0), states.at(i)));
        }
        // Forward again from state 1 to 4. A redo has to reproduce the same values, including the
        // id of the binding made by the drop.
        for (int i = 1; i < states.size(); ++i) {
            m_stack->redo();
            QVERIFY2(jsonEqual(m_inspector->currentComponent(), states.at(i)), qPrintable(QString::number(i)));
        }
    }

    // The step belongs to component a, while the panel has moved on to b. A step therefore has to
    // know its own component and not write into whichever one is shown.
    void undoWhileAnotherComponentIsShown()
    {
        m_inspector->populateFromJson("a", label("a", "A"));
        settle();
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "text"), QStringLiteral("A2"));
        m_inspector->populateFromJson("b", label("b", "B"));
        settle();
        // The project gets the component back; the panel keeps showing the one selected.
        m_stack->undo();
        QVERIFY(jsonEqual(m_updates->last().at(0), label("a", "A")));
        QCOMPARE(m_inspector->currentComponent().value("id").toString(), QStringLiteral("b"));
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text")->text(), QStringLiteral("B"));
    }

    // A null stack is allowed. The edit is then written straight away, with one update and the new
    // text in the component, and cannot be undone.
    void withoutAnUndoStackEditsApplyAtOnce()
    {
        PropertyEditor bare(nullptr);
        bare.setComponentSchemas(schemaFixture());
        QSignalSpy updates(&bare, &PropertyEditor::componentJsonUpdateRequested);
        bare.populateFromJson("c1", label("c1", "A"));
        settle();
        typeAndLeave(editorFor<QLineEdit>(&bare, "text"), QStringLiteral("B"));
        QCOMPARE(updates.count(), 1);
        QCOMPARE(propOf(bare.currentComponent(), "text").toString(), QStringLiteral("B"));
    }

private:
    // The order matters on destruction, which runs from the bottom up: the spy first, then the
    // inspector it watches, then the stack the inspector points to.
    std::unique_ptr<QUndoStack> m_stack;
    std::unique_ptr<PropertyEditor> m_inspector;
    std::unique_ptr<QSignalSpy> m_updates;
};

TESSAN_TEST(TestInspectorCommits)

} // namespace inspectorcommits
#include "TestInspectorCommits.moc"
