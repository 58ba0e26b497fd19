// The style category of the inspector: the classes row with its warning, a row
// per style value (length, choice and box values with their own editors), what
// the runtime would drop refused, the tab's style groups, and the style editor
// dialog from opening to the one "Edit style" step it commits.
#include "InspectorFixture.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"

#include "ostrel/widgets/BoxModelEditor.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUndoStack>

namespace inspectorstyle {

using namespace inspectortest;
using ostrel::tessan::BoxModelEditor;
using ostrel::tessan::DimensionEdit;

namespace {

// Row texts in index order. It serves the classes box as well as the unit list inside a length
// editor.
QStringList styleComboItems(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Collects the label texts at every depth below the editor, so an extra label inside a box editor
// would change the result. A null editor crashes here, which means the row must exist before this
// is called.
QStringList captionsOf(QWidget *editor)
{
    QStringList out;
    for (QLabel *label : editor->findChildren<QLabel *>())
        out << label->text();
    return out;
}

// The style map sits beside props in the component, while styleClass and tabStyle are inside
// props. A component without a style gives an empty map, so the two cases look the same through
// this helper.
QVariantMap styleOf(PropertyEditor &inspector)
{
    return inspector.currentComponent().value("style").toMap();
}

// Opens the style editor as its link does; the dialog is up when the call returns.
QPointer<QDialog> openStyleEditor(PropertyEditor &inspector)
{
    // Held in a named variable so that it lives until the function returns; a temporary would be
    // gone before the dialog opens.
    const auto nested = closeIfNested(QStringLiteral("styleEditorDialog"));
    // Called by name through the meta object, so renaming the method still compiles and shows up
    // only at run time, as a null result from this function.
    QMetaObject::invokeMethod(&inspector, "openStyleEditorDialog");
    // A dialog that was closed earlier can still be a child under the same name until it is
    // deleted; the visibility check picks the one that is up now.
    for (QDialog *dialog : inspector.findChildren<QDialog *>(QStringLiteral("styleEditorDialog")))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// The style editor opened, act on it, then the button pressed.
void runStyleEditor(PropertyEditor &inspector, std::function<void(QDialog *)> act, QDialogButtonBox::StandardButton press)
{
    // A QPointer, because act may close the dialog and it may be deleted before the button is
    // looked up.
    const QPointer<QDialog> dialog = openStyleEditor(inspector);
    // A failing QVERIFY returns from this helper only; the calling test goes on, and its own
    // checks then fail as well.
    QVERIFY(dialog);
    act(dialog);
    // Skipped when act has already closed the dialog, so a step that ends the dialog itself is not
    // followed by a second press.
    if (dialog && dialog->isVisible())
        dialog->findChild<QDialogButtonBox *>()->button(press)->click();
}

} // namespace

// Tests start from show(), which brings up one component in the style category, and then check
// three things: the editors in the rows, the component the inspector now holds, and the number of
// undo steps. The step count is what tells a refused or unchanged edit from a written one.
class TestInspectorStyle : public QObject
{
    Q_OBJECT

    std::unique_ptr<QUndoStack> m_stack;
    // Declared after the stack so that it is destroyed before it, as cleanup() does by hand.
    std::unique_ptr<PropertyEditor> m_inspector;

    // Takes the id from the component, so the two arguments of populateFromJson cannot disagree.
    // Reloads in the middle of a test call populateFromJson directly instead, because the category
    // is already chosen and settling must sometimes wait.
    void show(const QVariantMap &component)
    {
        m_inspector->populateFromJson(component.value("id").toString(), component);
        m_inspector->setInspectorCategory("style");
        settle();
    }

private slots:
    void init()
    {
        // The stack must exist before the inspector that receives its raw pointer.
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setComponentSchemas(schemaFixture());
        // Given out of order and with both cases of one letter, so the sorted list in the classes
        // box can be told from the order given here. Names used in the tests but absent here, such
        // as "primary" and "big", count as undefined.
        m_inspector->setProjectStyleClasses({"b", "A", "a", "card"});
        m_inspector->resize(380, 700);
        // Focus, key presses and isVisible() checks need a shown window.
        m_inspector->show();
    }
    void cleanup()
    {
        // Same order as the destructor would use: the inspector first, then the stack it points
        // to.
        m_inspector.reset();
        m_stack.reset();
    }

    void sectionRowsFollowTheStyleMap()
    {
        // The third argument becomes the props and the fourth is laid beside them, which is why
        // styleClass and style are passed separately.
        show(component("l1", "label", {{"styleClass", "card primary"}},
                       {{"style", QVariantMap{{"color", "#ff0000"}, {"margin", "1px 2px"}, {"cursor", "pointer"}}}}));
        QVERIFY(editorFor<QPushButton>(m_inspector.get(), "style.color"));
        QVERIFY(editorFor<BoxModelEditor>(m_inspector.get(), "style.margin"));
        QVERIFY(editorFor<QLineEdit>(m_inspector.get(), "style.cursor"));
        // A row exists for a stored key only; fontSize has a default for labels but is not stored
        // here.
        QVERIFY(!editorFor(m_inspector.get(), "style.fontSize"));
        auto *classes = editorFor<QComboBox>(m_inspector.get(), "styleClass");
        QVERIFY(classes);
        // The empty first entry lets the user clear the classes; the project's names follow,
        // sorted.
        QCOMPARE(styleComboItems(classes), (QStringList{"", "A", "a", "b", "card"}));
        // The box is editable, so it can show two classes at once although the list holds single
        // names.
        QCOMPARE(classes->currentText(), QStringLiteral("card primary"));
        auto *warning = m_inspector->findChild<QLabel *>("inspectorStyleClassWarning");
        QVERIFY(warning->isVisible());
        // "card" is a project class and is left out of the warning; only the undefined name is
        // reported.
        QCOMPARE(warning->text(), QStringLiteral("Warning: no style class named 'primary' in this project"));
        // The warning follows the typing before anything is committed.
        classes->setEditText("card");
        QVERIFY(!warning->isVisible());
        QCOMPARE(m_stack->count(), 0);

        // A filter that matches nothing leaves only the two links.
        m_inspector->filterField()->setText("zzz");
        QTRY_VERIFY_WITH_TIMEOUT(!editorFor(m_inspector.get(), "styleClass"), 30000);
        QVERIFY(!editorFor(m_inspector.get(), "style.margin"));
        QVERIFY(m_inspector->findChild<QPushButton *>("inspectorEditStyle"));
        QVERIFY(m_inspector->findChild<QPushButton *>("inspectorAddStyleProperty"));
    }

    void valueRowsTheirEditorsAndCommits()
    {
        // Six keys chosen for their editors: two lengths, one of which also takes "auto", a choice
        // with a value outside its list, two four-part boxes and a plain text.
        show(component("l1", "label", {},
                       {{"style", QVariantMap{{"fontSize", "14px"}, {"lineHeight", "2em"}, {"fontWeight", "650"},
                                              {"borderRadius", "4px"}, {"padding", "2px"}, {"boxShadow", "none"}}}}));
        const auto units = [](DimensionEdit *edit) { return styleComboItems(edit->unitList()); };
        QCOMPARE(units(editorFor<DimensionEdit>(m_inspector.get(), "style.fontSize")), (QStringList{"px", "em", "rem", "%"}));
        QVERIFY(units(editorFor<DimensionEdit>(m_inspector.get(), "style.lineHeight")).contains("auto"));
        auto *weight = editorFor<QComboBox>(m_inspector.get(), "style.fontWeight");
        // 650 is not among the listed weights, so the row falls back to "normal". This is display
        // only: the stack is still empty below, and the dialog shows the same value as "650".
        QCOMPARE(weight->currentText(), QStringLiteral("normal"));
        // Corners and sides are both listed clockwise, the corners from the top left and the sides
        // from the top.
        QVERIFY(captionsOf(editorFor(m_inspector.get(), "style.borderRadius")) == (QStringList{"TL", "TR", "BR", "BL"}));
        QVERIFY(captionsOf(editorFor(m_inspector.get(), "style.padding")) == (QStringList{"T", "R", "B", "L"}));
        // Building editors for values they cannot fully show must not write anything back.
        QCOMPARE(m_stack->count(), 0);

        // An empty length removes the key, as one step.
        emit editorFor<DimensionEdit>(m_inspector.get(), "style.fontSize")->edited(QString());
        QVERIFY(!styleOf(*m_inspector).contains("fontSize"));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Edit style.fontSize"));
        // The removed key takes its row with it, so the rows have to be up to date before another
        // editor is looked up.
        settle();
        // Leaving an editor unchanged is no edit.
        emit editorFor<BoxModelEditor>(m_inspector.get(), "style.padding")->edited("2px");
        QCOMPARE(m_stack->count(), 1);

        // What the runtime would drop is refused, through either kind of row.
        emit editorFor<BoxModelEditor>(m_inspector.get(), "style.padding")->edited("2px; color: red");
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "style.boxShadow"), "0 0 url(x)");
        // Still the one step from removing fontSize: neither refused text reached the stack.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(styleOf(*m_inspector).value("padding"), QVariant("2px"));
        QCOMPARE(styleOf(*m_inspector).value("boxShadow"), QVariant("none"));
        settle();
        // The refused text does not stay in the field; the row shows the stored value again.
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "style.boxShadow")->text(), QStringLiteral("none"));
    }

    void addStylePropertyChecksTheName()
    {
        show(component("l1", "label"));
        // Runs the prompt once from click to accept. A failed QVERIFY inside leaves the lambda and
        // not the test, so the checks after the calls still run.
        const auto add = [this](const QString &name) {
            // The prompt is up once the click returns: it waits in no loop of its own.
            const auto nested = closeIfNested(QStringLiteral("addStylePropertyPrompt"));
            m_inspector->findChild<QPushButton *>("inspectorAddStyleProperty")->click();
            auto *dialog = m_inspector->findChild<QInputDialog *>("addStylePropertyPrompt");
            QVERIFY(dialog && dialog->isVisible());
            dialog->setTextValue(name);
            dialog->accept();
            settle();
        };
        // The hyphenated spelling and a custom property starting with two hyphens are both
        // refused; the camel case name after them is accepted.
        add("border-color");
        add("--mine");
        QCOMPARE(m_stack->count(), 0);
        add("borderColor");
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Add style property"));
        // Looks for the key alone, since the new property has not been given a value by the user
        // yet.
        QVERIFY(styleOf(*m_inspector).contains("borderColor"));
    }

    // A stored classes text longer than a line edit holds by default (a project written by a
    // script): the box shows it whole, so typing at its end writes it whole with the addition.
    // The warning that lists the names it lacks stays short.
    void aLongClassesTextIsEditedWhole()
    {
        // The names c0 to c19999 have 108890 characters between them, and the 19999 spaces bring
        // the text to 128889, well over the 32767 that a QLineEdit accepts by default.
        QStringList names;
        for (int i = 0; i < 20000; ++i)
            names << QStringLiteral("c%1").arg(i);
        const QString stored = names.join(' ');
        QVERIFY(stored.size() > 32767);
        show(component("l1", "label", {{"styleClass", stored}}));
        auto *combo = editorFor<QComboBox>(m_inspector.get(), "styleClass");
        QVERIFY(combo);
        // If the limit of the line edit were left at its default, the text would be cut here, and
        // the commit further down would then store the cut text.
        QCOMPARE(combo->currentText(), stored);
        auto *warning = m_inspector->findChild<QLabel *>("inspectorStyleClassWarning");
        QVERIFY(warning->isVisible());
        // None of the generated names is a project class, so all 20000 are counted, while the
        // names listed after the colon are cut short.
        QVERIFY(warning->text().startsWith(QStringLiteral("Warning: 20000 style classes are not defined in this project: c0, c1, ")));
        // A thousand characters and the ellipsis.
        QVERIFY(warning->text().size() <= 1001);
        combo->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus(), 10000);
        // The cursor must stand at the end, otherwise the addition would land inside a name or
        // replace a selection.
        QTest::keyClick(combo, Qt::Key_End);
        QTest::keyClicks(combo, QStringLiteral(" card"));
        QTest::keyClick(combo, Qt::Key_Return);
        settle();
        // Compared with the full stored text, so the loss of a single character anywhere would
        // show.
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("styleClass").toString(),
                 stored + QStringLiteral(" card"));
        QCOMPARE(m_stack->count(), 1);
    }

    // A reload that changes the style section (a teammate's save: another style value, or new
    // project classes) while a style field is typed in: the rebuilt twin takes the typed text
    // over, with the focus, and Return writes it.
    void reloadOfTheStyleCarriesTheTextBeingTyped_data()
    {
        // The path picks the field to type in, and meanwhile picks what the reload changes:
        // "style" brings a new style map, "classes" a new list of project classes. The last column
        // is the whole value stored after Return.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("written");
        QTest::newRow("text value, style changed") << "style.boxShadow" << "style" << "big";
        QTest::newRow("other key, style changed") << "style.cursor" << "style" << "big";
        QTest::newRow("classes, style changed") << "styleClass" << "style" << "big";
        QTest::newRow("classes, project classes changed") << "styleClass" << "classes" << "big";
        QTest::newRow("text value, project classes changed") << "style.boxShadow" << "classes" << "big";
        // The right side of four.
        QTest::newRow("box side, style changed") << "style.margin" << "style" << "1px big 3px 4px";
    }

    // The order is what is tested: type without committing, reload, let the section rebuild, find
    // the new field at the same path, and only then press Return.
    void reloadOfTheStyleCarriesTheTextBeingTyped()
    {
        QFETCH(QString, path);
        QFETCH(QString, meanwhile);
        QFETCH(QString, written);
        const QVariantMap style{{"boxShadow", "none"}, {"cursor", "pointer"}, {"margin", "1px 2px 3px 4px"}};
        show(component("l1", "label", {{"styleClass", "card"}}, {{"style", style}}));
        // Finds the line edit that takes the typing for a path: the one inside an editable combo,
        // the second field of a box editor, or the editor itself. It is called again after the
        // reload, because the rebuild replaces the widgets. A missing row gives null.
        const auto fieldOf = [this](const QString &at) -> QLineEdit * {
            QWidget *editor = editorFor(m_inspector.get(), at);
            if (auto *combo = qobject_cast<QComboBox *>(editor))
                return combo->lineEdit();
            if (auto *box = qobject_cast<BoxModelEditor *>(editor))
                return box->field(1);
            return qobject_cast<QLineEdit *>(editor);
        };
        // A QPointer turns null when the rebuild deletes the field, so the later comparison does
        // not depend on a dangling address.
        const QPointer<QLineEdit> typed = fieldOf(path);
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(typed->hasFocus(), 10000);
        // Everything is selected so that the typing replaces the old text; without it the result
        // would be a mix of both.
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("big"));
        if (meanwhile == QLatin1String("style")) {
            QVariantMap theirs = style;
            // The added key changes the section without touching the value being typed over, so a
            // conflict on the same key plays no part.
            theirs.insert("opacity", "0.5");
            m_inspector->populateFromJson("l1", component("l1", "label", {{"styleClass", "card"}}, {{"style", theirs}}));
        } else {
            m_inspector->setProjectStyleClasses({"b", "A", "a", "card", "big"});
        }
        settle();
        QLineEdit *twin = fieldOf(path);
        QVERIFY(twin);
        // Makes sure the section really was rebuilt. If the old field were kept, the text would
        // still be there and the test would prove nothing.
        QVERIFY(twin != typed.data());
        QTRY_VERIFY_WITH_TIMEOUT(twin->hasFocus(), 10000);
        QCOMPARE(twin->text(), QStringLiteral("big"));
        // Carrying the text over is not a commit; the step comes only with Return below.
        QCOMPARE(m_stack->count(), 0);
        QTest::keyClick(twin, Qt::Key_Return);
        settle();
        const QVariantMap now = m_inspector->currentComponent();
        // The classes live in props and the style values in the style map; mid(6) drops the
        // leading "style." to get the key.
        const QVariant stored = path == QLatin1String("styleClass") ? now.value("props").toMap().value("styleClass")
                                                                      : now.value("style").toMap().value(path.mid(6));
        // For the margin row "1px 2px 3px 4px" becomes "1px big 3px 4px": the one side typed in
        // changes and the other three are kept.
        QCOMPARE(stored.toString(), written);
        QCOMPARE(m_stack->count(), 1);
    }

    // A reload that rebuilds the style section while a row's editor that is no text field holds
    // the focus: the rebuilt twin's same part holds it again.
    void reloadOfTheStyleKeepsTheFocusInTheRow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("length number") << "style.fontSize";
        QTest::newRow("choice box") << "style.fontWeight";
    }

    void reloadOfTheStyleKeepsTheFocusInTheRow()
    {
        QFETCH(QString, path);
        const QVariantMap style{{"fontSize", "12px"}, {"fontWeight", "bold"}};
        show(component("l1", "label", {}, {{"style", style}}));
        // Names the part that can hold the focus: the number field inside a length editor, or the
        // choice box itself. Finding it the same way before and after the reload is what makes
        // "the same part" comparable.
        const auto partOf = [this](const QString &at) -> QWidget * {
            QWidget *editor = editorFor(m_inspector.get(), at);
            if (auto *length = qobject_cast<DimensionEdit *>(editor))
                return length->numberField();
            return qobject_cast<QComboBox *>(editor);
        };
        const QPointer<QWidget> focused = partOf(path);
        QVERIFY(focused);
        focused->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(focused->hasFocus(), 10000);
        QVariantMap theirs = style;
        // A further key is enough to make the section rebuild, while the value of the focused row
        // stays as it was.
        theirs.insert("opacity", "0.5");
        m_inspector->populateFromJson("l1", component("l1", "label", {}, {{"style", theirs}}));
        settle();
        QWidget *twin = partOf(path);
        QVERIFY(twin);
        // Guards the test itself: with the old widget still in place, the focus would be there
        // without anything having restored it.
        QVERIFY(twin != focused.data());
        QTRY_VERIFY_WITH_TIMEOUT(twin->hasFocus(), 10000);
        // Moving the focus between the old and the new editor must not count as leaving a field
        // and commit something.
        QCOMPARE(m_stack->count(), 0);
    }

    // A long classes text being typed when a teammate's save shortens the stored one: the rebuilt
    // box takes the typing over whole, and Return writes it whole.
    void aLongTypedClassesTextIsCarriedWhole()
    {
        // The same 128889 characters as above, so that what is carried is longer than a line
        // edit's default limit.
        QStringList names;
        for (int i = 0; i < 20000; ++i)
            names << QStringLiteral("c%1").arg(i);
        const QString stored = names.join(' ');
        QVERIFY(stored.size() > 32767);
        show(component("l1", "label", {{"styleClass", stored}}));
        const QPointer<QComboBox> combo = editorFor<QComboBox>(m_inspector.get(), "styleClass");
        QVERIFY(combo);
        combo->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus(), 10000);
        QTest::keyClick(combo, Qt::Key_End);
        // Typed but not committed: the stored text still lacks the addition when the reload
        // arrives.
        QTest::keyClicks(combo, QStringLiteral(" big"));
        // The stored text shrinks to one class, so the long text can come only from what was typed
        // in the old box.
        m_inspector->populateFromJson("l1", component("l1", "label", {{"styleClass", "card"}}));
        settle();
        auto *twin = editorFor<QComboBox>(m_inspector.get(), "styleClass");
        QVERIFY(twin);
        QVERIFY(twin != combo.data());
        QTRY_VERIFY_WITH_TIMEOUT(twin->hasFocus(), 10000);
        // The new box has to accept more than the default length before the text is put in, or it
        // would be cut at this point.
        QCOMPARE(twin->currentText(), stored + QStringLiteral(" big"));
        QTest::keyClick(twin, Qt::Key_Return);
        settle();
        // The typed text wins over the shorter one the reload brought, and it does so as a single
        // step.
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("styleClass").toString(),
                 stored + QStringLiteral(" big"));
        QCOMPARE(m_stack->count(), 1);
    }

    // The project's classes change while a style field is typed in, and another component is
    // shown before the typing is carried: its field of the same key keeps its stored text.
    void typingIsNotCarriedToAnotherComponent()
    {
        // Both components have a boxShadow row, so the path alone cannot tell whose field the text
        // was typed into.
        show(component("l1", "label", {}, {{"style", QVariantMap{{"boxShadow", "none"}}}}));
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), "style.boxShadow");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(typed->hasFocus(), 10000);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("big"));
        // No settle() between this call and the next: the rebuild for the first component must
        // still be pending when the second one is shown.
        m_inspector->setProjectStyleClasses({"b", "A", "a", "card", "big"});
        m_inspector->populateFromJson("l2", component("l2", "label", {}, {{"style", QVariantMap{{"boxShadow", "1px"}}}}));
        settle();
        QLineEdit *theirs = editorFor<QLineEdit>(m_inspector.get(), "style.boxShadow");
        QVERIFY(theirs);
        QCOMPARE(theirs->text(), QStringLiteral("1px"));
        // A line edit counts as modified after typing and not after setText(), so this shows that
        // the typed state was not passed on along with the path.
        QVERIFY(!theirs->isModified());
        QCOMPARE(m_stack->count(), 0);
    }

    // A list gets a row per entry, and a teammate's save may move entries: the row at the typed
    // path may then hold another entry, which the typing must not reach.
    void reloadCarriesNothingIntoAListEntry_data()
    {
        // Both paths end in index 1 of a list named x, once directly in the style and once inside
        // a state of a style group.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("path");
        QTest::newRow("style value") << "label" << "style.x.1";
        QTest::newRow("style group member") << "tab" << "tabStyle.active.x.1";
    }

    void reloadCarriesNothingIntoAListEntry()
    {
        QFETCH(QString, type);
        QFETCH(QString, path);
        // Builds the same component around a given list, placing it in the style map or in
        // tabStyle.active depending on the path, so both loads differ in the entries alone.
        const auto withList = [&](const QVariantList &entries) {
            return path.startsWith(QLatin1String("style."))
                       ? component("c1", type, {}, {{"style", QVariantMap{{"x", entries}}}})
                       : component("c1", type, {{"tabStyle", QVariantMap{{"active", QVariantMap{{"x", entries}}}}}});
        };
        show(withList({"a", "b", "c"}));
        // The path ends in 1, so the typing goes into the row of "b".
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), path);
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(typed->hasFocus(), 10000);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("big"));
        // Entry 0 removed: the row at the path now holds what was entry 2.
        m_inspector->populateFromJson("c1", withList({"b", "c"}));
        settle();
        QLineEdit *twin = editorFor<QLineEdit>(m_inspector.get(), path);
        QVERIFY(twin);
        QVERIFY(twin != typed.data());
        // Index 1 now holds "c". Had "big" been carried over by path, the next commit would have
        // overwritten an entry the user never touched.
        QCOMPARE(twin->text(), QStringLiteral("c"));
        QVERIFY(!twin->isModified());
        QCOMPARE(m_stack->count(), 0);
    }

    void tabStyleGroups()
    {
        const QVariantMap active{{"classes", "x"}, {"backgroundColor", "#fff"}, {"color", "#000"}};
        show(component("t1", "tab", {{"tabStyle", QVariantMap{{"active", active}}}}));
        // Only tabStyle is stored, yet all three groups are offered, so a group can be filled in
        // from nothing.
        for (const char *group : {"menuStyle", "tabStyle", "contentStyle"})
            QVERIFY2(m_inspector->findChild<QWidget *>(QStringLiteral("inspectorStyleGroup_") + group), group);
        // Likewise the three states are there although only "active" has members.
        for (const char *state : {"tabStyle.active", "tabStyle.inactive", "tabStyle.disabled"})
            QVERIFY2(m_inspector->findChild<QWidget *>(QStringLiteral("inspectorStyleState_") + state), state);
        QVERIFY(editorFor(m_inspector.get(), "tabStyle.active.backgroundColor"));
        QVERIFY(editorFor(m_inspector.get(), "tabStyle.active.classes"));
        // Groups ignore the filter.
        m_inspector->filterField()->setText("zzz");
        QTRY_VERIFY_WITH_TIMEOUT(!editorFor(m_inspector.get(), "styleClass"), 30000); // the filter has been applied
        QTRY_VERIFY_WITH_TIMEOUT(!m_inspector->findChild<QPushButton *>("inspectorEditStyle")->isHidden(), 30000);
        // The member row is still there under a filter that it does not match.
        QVERIFY(editorFor(m_inspector.get(), "tabStyle.active.color"));
        // Cleared so that the filter plays no part in the edits that follow.
        m_inspector->filterField()->clear();

        // A member typed into a group is written and its row stays registered after the rebuild.
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "tabStyle.active.classes"), "y");
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("tabStyle").toMap().value("active").toMap().value("classes"),
                 QVariant("y"));
        settle();
        // Finding the editor by path again shows that the rebuilt row was registered under the
        // same name.
        QVERIFY(editorFor(m_inspector.get(), "tabStyle.active.classes"));
        m_inspector->findChild<QPushButton *>("inspectorRemoveStyleGroup_tabStyle")->click();
        // Removing the group drops the whole member from props, not only the members of its
        // states.
        QVERIFY(!m_inspector->currentComponent().value("props").toMap().contains("tabStyle"));
        settle();
        QVERIFY(!editorFor(m_inspector.get(), "tabStyle.active.classes"));
        QCOMPARE(m_stack->count(), 2);
    }

    void styleEditorKeepsWhatItCannotShow()
    {
        // Each stored item is one the dialog cannot express as its own value: a number in a text
        // field, a weight outside the list, a member that is no style key, and a colour governed
        // by a binding.
        show(component("l1", "label", {},
                       {{"style", QVariantMap{{"fontSize", 16}, {"fontWeight", "650"}, {"classes", "keep me"}}},
                        {"bindings", QVariantMap{{"style.color", QVariantMap{{"type", "tag"}, {"path", "[default]T"}}}}}}));
        runStyleEditor(*m_inspector, [](QDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Style"));
            QCOMPARE(dialog->findChild<QLabel *>("styleEditorSubtitle")->text(), QStringLiteral("label"));
            auto *groups = dialog->findChild<QListWidget *>("styleEditorGroups");
            // One entry per style group, the seven runs counted in cataloguesAreComplete.
            QCOMPARE(groups->count(), 7);
            // Without a search one section is shown at a time, starting with Text.
            QVERIFY(dialog->findChild<QWidget *>("styleEditorSection_Text")->isVisible());
            QVERIFY(!dialog->findChild<QWidget *>("styleEditorSection_Border")->isVisible());
            QCOMPARE(dialog->findChild<QLineEdit *>("styleEditorField_fontSize")->text(), QStringLiteral("16"));
            // 16 differs from the label default of 14px, so the field is marked as modified from
            // the start, before any edit.
            QVERIFY(dialog->findChild<QWidget *>("styleEditorModified_fontSize")->isVisible());
            // The dialog shows the odd weight as it is, where the row in the inspector would show
            // "normal".
            QCOMPARE(dialog->findChild<QComboBox *>("styleEditorField_fontWeight")->currentText(), QStringLiteral("650"));
            // A binding exists for style.color, so its field is disabled and cannot be edited
            // here.
            QVERIFY(!dialog->findChild<QWidget *>("styleEditorField_color")->isEnabled());
            // The single change made; the comparison after OK proves that nothing else was
            // written.
            dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing")->setText("2px");
        }, QDialogButtonBox::Ok);
        settle();
        // The fields left alone keep their values as stored, the number a number.
        QCOMPARE(styleOf(*m_inspector),
                 (QVariantMap{{"fontSize", 16}, {"fontWeight", "650"}, {"classes", "keep me"}, {"letterSpacing", "2px"}}));
        QCOMPARE(m_stack->text(m_stack->count() - 1), QStringLiteral("Edit style"));

        // OK with nothing changed is no step, nor is Cancel.
        const int steps = m_stack->count();
        runStyleEditor(*m_inspector, [](QDialog *) {}, QDialogButtonBox::Ok);
        QCOMPARE(m_stack->count(), steps);
        // Set up before Cancel is pressed, so that it is already there when the question appears.
        DialogAnswerer discard({QStringLiteral("Discard")});
        runStyleEditor(*m_inspector, [](QDialog *dialog) {
            dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing")->setText("3px");
        }, QDialogButtonBox::Cancel);
        // Asked without waiting, and answered where the test runs.
        QTRY_COMPARE_WITH_TIMEOUT(discard.seen.size(), 1, 30000);
        // Equal loop levels mean the question was shown without starting an event loop of its own.
        QCOMPARE(discard.seen.first().loopLevel, QThread::currentThread()->loopLevel());
        // Waits until both the question and the dialog are gone, so no modal window outlives the
        // test.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        QCOMPARE(m_stack->count(), steps);
    }

    // Escape, Cancel or the close button with a field changed asks first: "Keep editing" keeps the
    // dialog and the change, "Discard" closes it and writes nothing. With nothing changed (or a
    // change taken back by hand) it closes at once.
    void styleEditorAsksBeforeDroppingChanges()
    {
        enum Close { Escape, CancelButton, CloseButton };
        // The name appears in failure messages, change is applied to the open dialog, close says
        // how it is left, and asks whether the question is expected.
        struct Case {
            const char *name;
            std::function<void(QDialog *)> change;
            Close close;
            bool asks;
        };
        // Returns a function that types the text later. The text is captured by copy because the
        // returned function outlives this call.
        const auto typed = [](const QString &text) {
            return [text](QDialog *dialog) { dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing")->setText(text); };
        };
        const QList<Case> cases{
            {"nothing changed", [](QDialog *) {}, Escape, false},
            {"typed and taken back", [](QDialog *dialog) {
                 auto *size = dialog->findChild<QLineEdit *>("styleEditorField_fontSize");
                 size->setText("18");
                 // The stored value is the number 16 and the field holds text; showing "16" again
                 // must count as unchanged all the same.
                 size->setText("16");
             }, Escape, false},
            {"typed, Escape", typed("2px"), Escape, true},
            {"typed, Cancel", typed("2px"), CancelButton, true},
            {"choice picked, close button", [](QDialog *dialog) {
                 auto *weight = dialog->findChild<QComboBox *>("styleEditorField_fontWeight");
                 weight->setCurrentIndex(weight->findData("600"));
             }, CloseButton, true},
            {"colour reset, Escape", [](QDialog *dialog) {
                 // A colour is stored, so resetting it would remove a key and counts as a change.
                 dialog->findChild<QPushButton *>("styleEditorReset_color")->click();
             }, Escape, true},
        };
        const QVariantMap stored{{"fontSize", 16}, {"color", "#ff0000"}};
        for (const Case &c : cases) {
            // Emptied per case, so the final check can ask for zero steps.
            m_stack->clear();
            show(component("l1", "label", {}, {{"style", stored}}));
            // The answers are in the order of the questions: the first attempt to close is
            // declined, the second is let through.
            DialogAnswerer answers({QStringLiteral("Keep editing"), QStringLiteral("Discard")});
            const QPointer<QDialog> dialog = openStyleEditor(*m_inspector);
            QVERIFY2(dialog, c.name);
            // A failed check leaves no dialog open for the next case.
            const auto guard = qScopeGuard([dialog] {
                if (dialog && dialog->isVisible())
                    dialog->done(QDialog::Rejected);
            });
            c.change(dialog);
            // Kept as a function because a case that asks has to be closed twice in the same way.
            const auto close = [dialog, &c] {
                // A real key press goes to the focused field; when the dialog has none, the key is
                // sent to the dialog itself.
                if (c.close == Escape)
                    QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog.data(), Qt::Key_Escape);
                else if (c.close == CancelButton)
                    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
                else
                    dialog->close();
            };
            close();
            // Asked without waiting: Keep editing is given once the question is up over the dialog.
            if (c.asks)
                QTRY_VERIFY2_WITH_TIMEOUT(answers.seen.size() == 1 && QApplication::activeModalWidget() == dialog, c.name, 30000);
            // Read after the first attempt: the dialog must still be up exactly in the cases that
            // ask.
            const bool kept = dialog && dialog->isVisible();
            if (c.asks && kept) {
                close();
                QTRY_VERIFY2_WITH_TIMEOUT(!dialog || !dialog->isVisible(), c.name, 30000);
            }
            // Noted before settling, and checked after it, so a failing case does not leave work
            // pending for the next.
            const bool closed = !dialog || !dialog->isVisible();
            settle();
            QVERIFY2(closed, c.name);
            QVERIFY2(kept == c.asks, c.name);
            // Two questions for a case that asks, one for each attempt to close, and none for the
            // others.
            QVERIFY2(answers.seen.size() == (c.asks ? 2 : 0), qPrintable(QStringLiteral("%1: %2 questions").arg(c.name).arg(answers.seen.size())));
            for (const DialogAnswerer::Seen &seen : std::as_const(answers.seen))
                QVERIFY2(seen.loopLevel == QThread::currentThread()->loopLevel(), c.name);
            if (c.asks)
                QCOMPARE(answers.seen.at(0).title, QStringLiteral("Discard changes?"));
            // Neither answer may write: the style is as stored and the stack is empty, even after
            // a discarded change.
            QVERIFY2(styleOf(*m_inspector) == stored && m_stack->count() == 0, c.name);
        }
    }

    // OK writes the one field the user changed; undo gives back exactly the style before (types,
    // spellings, values equal to a default), redo the one after.
    void styleEditorWritesOnlyTheChangedField_data()
    {
        // act is a small script: "type:" or "pick:" followed by the value, or "reset". An invalid
        // written value means that the key is expected to disappear.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("act");
        QTest::addColumn<QVariant>("written");
        // Values that would come out different if the dialog rewrote every field: numbers,
        // capitals, uneven spaces and a nested map.
        const QVariantMap odd{{"fontSize", 16},         {"fontWeight", "BOLD"}, {"textAlign", "left"},
                              {"padding", " 2px  4px "}, {"color", "RED"},       {"opacity", 0.5},
                              {"boxShadow", QVariantMap{{"x", 1}}}};
        QTest::newRow("text typed") << odd << "letterSpacing" << "type:1px" << QVariant("1px");
        QTest::newRow("text over a number") << odd << "fontSize" << "type:18px" << QVariant("18px");
        QTest::newRow("choice picked") << odd << "fontWeight" << "pick:600" << QVariant("600");
        // Picking the default removes the key instead of storing "normal".
        QTest::newRow("choice to its default") << odd << "fontWeight" << "pick:normal" << QVariant();
        QTest::newRow("colour reset") << odd << "color" << "reset" << QVariant();
        QTest::newRow("text reset") << odd << "padding" << "reset" << QVariant();
        QTest::newRow("nothing stored") << QVariantMap() << "textAlign" << "pick:center" << QVariant("center");
    }

    void styleEditorWritesOnlyTheChangedField()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, key);
        QFETCH(QString, act);
        QFETCH(QVariant, written);
        QVariantMap start = component("l1", "label", {}, {{"style", stored}});
        // With nothing stored the style member is taken out entirely, so undo has to bring back
        // its absence and not an empty map.
        if (stored.isEmpty())
            start.remove("style");
        show(start);
        const QVariantMap before = m_inspector->currentComponent();
        // key and act are captured by copy, and the changes run while the dialog is open, before
        // OK is pressed for it.
        runStyleEditor(*m_inspector, [key, act](QDialog *dialog) {
            QWidget *field = dialog->findChild<QWidget *>(QStringLiteral("styleEditorField_") + key);
            QVERIFY(field);
            // Both prefixes are five characters long, so mid(5) is the value that follows.
            if (act.startsWith("type:"))
                qobject_cast<QLineEdit *>(field)->setText(act.mid(5));
            if (act.startsWith("pick:")) {
                auto *combo = qobject_cast<QComboBox *>(field);
                combo->setCurrentIndex(combo->findData(act.mid(5)));
            }
            if (act == QLatin1String("reset"))
                dialog->findChild<QPushButton *>(QStringLiteral("styleEditorReset_") + key)->click();
        }, QDialogButtonBox::Ok);
        settle();
        QCOMPARE(m_stack->count(), 1);
        QVariantMap expected = stored;
        // Builds the expected style from the stored one with a single key replaced or removed, so
        // any other difference fails the comparison.
        if (written.isValid())
            expected.insert(key, written);
        else
            expected.remove(key);
        QCOMPARE(styleOf(*m_inspector), expected);
        const QVariantMap after = m_inspector->currentComponent();
        m_stack->undo();
        settle();
        // The whole component is compared and not just its style, so undo may not leave anything
        // behind elsewhere.
        QCOMPARE(m_inspector->currentComponent(), before);
        m_stack->redo();
        settle();
        QCOMPARE(m_inspector->currentComponent(), after);
    }

    // Scrolling the dialog's rows over a choice box changes nothing OK would write; given the
    // focus, the box takes the wheel.
    void styleEditorChoicesTakeTheWheelOnlyWithTheFocus()
    {
        show(component("l1", "label", {}, {{"style", QVariantMap{{"fontWeight", "bold"}}}}));
        runStyleEditor(*m_inspector, [](QDialog *dialog) {
            auto *weight = dialog->findChild<QComboBox *>(QStringLiteral("styleEditorField_fontWeight"));
            QVERIFY(weight);
            auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("styleEditorSearch"));
            // The focus is put in the search field first, because a choice box that happened to
            // have it would rightly react to the wheel.
            search->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
            const QString before = weight->currentText();
            wheelDownOver(weight);
            QCOMPARE(weight->currentText(), before);
            // Turning the wheel over the box must not give it the focus either, or the next turn
            // would change the value.
            QVERIFY(!weight->hasFocus());
            weight->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(weight->hasFocus(), 30000);
            wheelDownOver(weight);
            // The counterpart of the first half: it shows that the simulated wheel does reach the
            // box, so the unchanged text above means something.
            QVERIFY(weight->currentText() != before);
            // Back as it opened: OK writes nothing.
            weight->setCurrentIndex(weight->findText(before));
        }, QDialogButtonBox::Ok);
        settle();
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(styleOf(*m_inspector), (QVariantMap{{"fontWeight", "bold"}}));
    }

    // A reload while the dialog is up: OK lays the one field changed there over the style the
    // component has now, and writes nothing once another component is shown.
    void styleEditorOkAfterAReloadKeepsWhatItBrought_data()
    {
        QTest::addColumn<QString>("reloadedId");
        QTest::addColumn<int>("steps");
        // The OK that cannot be written says so.
        QTest::addColumn<QStringList>("statuses");
        // The same id gives one step and no message; another id gives no step and the message that
        // names the component the dialog was opened for.
        QTest::newRow("the same component") << "l1" << 1 << QStringList();
        QTest::newRow("another component") << "l2" << 0
                                           << QStringList{"The style edit was not saved: l1 is no longer shown in the inspector."};
    }
    void styleEditorOkAfterAReloadKeepsWhatItBrought()
    {
        QFETCH(QString, reloadedId);
        QFETCH(int, steps);
        QFETCH(QStringList, statuses);
        // Set up before the first component is shown, so any message sent along the way ends up in
        // the comparison as well.
        QSignalSpy status(m_inspector.get(), &PropertyEditor::statusRequested);
        show(component("l1", "label", {}, {{"style", QVariantMap{{"color", "#ff0000"}, {"cursor", "pointer"}}}}));
        const QVariantMap reloadedStyle{{"color", "#00ff00"}, {"fontSize", "20px"}};
        const QVariantMap reloaded = component(reloadedId, "label", {}, {{"style", reloadedStyle}});
        // The reload happens inside the open dialog. It changes color, drops cursor and adds
        // fontSize, while the dialog itself changes letterSpacing alone.
        runStyleEditor(*m_inspector, [this, reloaded](QDialog *dialog) {
            m_inspector->populateFromJson(reloaded.value("id").toString(), reloaded);
            auto *spacing = dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing");
            QVERIFY(spacing);
            spacing->setText("1px");
        }, QDialogButtonBox::Ok);
        settle();
        QCOMPARE(m_stack->count(), steps);
        // For the same component the result is the reloaded style plus letterSpacing. The cursor
        // key, present when the dialog opened, must not come back.
        QVariantMap expected = reloadedStyle;
        if (steps)
            expected.insert("letterSpacing", "1px");
        QCOMPARE(m_inspector->currentComponent().value("id").toString(), reloadedId);
        QCOMPARE(styleOf(*m_inspector), expected);
        QStringList told;
        for (const QList<QVariant> &signal : std::as_const(status))
            told << signal.value(0).toString();
        QCOMPARE(told, statuses);
    }

    // A reload changed the very field changed in the dialog: OK asks. Replace writes the dialog's
    // value; Keep editing leaves the dialog up and theirs in place (here then cancelled).
    void styleEditorOkAsksWhenAReloadChangedTheSameField_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("fontSize");
        QTest::addColumn<int>("steps");
        // The last two columns belong together: 30px is the dialog's value, written as one step,
        // and 20px is what the reload brought, with no step.
        QTest::newRow("replace") << "Replace" << "30px" << 1;
        QTest::newRow("keep editing") << "Keep editing" << "20px" << 0;
    }
    // Three values take part: 12px when the dialog opens, 20px from the reload and 30px from the
    // dialog. The field was changed on both sides, which is what makes OK ask.
    void styleEditorOkAsksWhenAReloadChangedTheSameField()
    {
        QFETCH(QString, answer);
        QFETCH(QString, fontSize);
        QFETCH(int, steps);
        show(component("l1", "label", {}, {{"style", QVariantMap{{"fontSize", "12px"}}}}));
        const QVariantMap reloaded = component("l1", "label", {}, {{"style", QVariantMap{{"fontSize", "20px"}}}});
        const QPointer<QDialog> dialog = openStyleEditor(*m_inspector);
        QVERIFY(dialog);
        // Closes the dialog when a check returns early, so it does not stay open over the next
        // test.
        const auto close = qScopeGuard([dialog] {
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        // Comes before the typing, so the conflict has to be judged by the value at opening and
        // not by the order of the two changes.
        m_inspector->populateFromJson("l1", reloaded);
        dialog->findChild<QLineEdit *>("styleEditorField_fontSize")->setText("30px");
        const auto nested = closeIfNested(QStringLiteral("changedMeanwhileBox"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // The question is up over the dialog, which waits for its answer.
        QPointer<QMessageBox> box = dialog->findChild<QMessageBox *>("changedMeanwhileBox");
        QVERIFY(box && box->isVisible());
        QVERIFY(dialog->isVisible());
        // Nothing is written while the question is open.
        QCOMPARE(m_stack->count(), 0);
        // The name is copied now, because the box is expected to be gone when it is checked
        // further down.
        const QString asked = box->objectName();
        for (QAbstractButton *button : box->buttons())
            if (button->text() == answer)
                button->click();
        settle();
        QVERIFY(!box);
        // Noted before the clean-up below closes the dialog, since that would hide the difference
        // between the two answers.
        const bool upAfterAnswer = dialog && dialog->isVisible();
        if (upAfterAnswer) {
            // The 30px is still in the field, so Cancel asks about dropping it and needs an answer
            // too.
            DialogAnswerer discard({QStringLiteral("Discard")});
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), 30000);
        }
        settle();
        QCOMPARE(asked, QStringLiteral("changedMeanwhileBox"));
        // Keep editing, the case without a step, leaves the dialog open; Replace closes it.
        QCOMPARE(upAfterAnswer, steps == 0);
        QCOMPARE(m_stack->count(), steps);
        QCOMPARE(styleOf(*m_inspector), (QVariantMap{{"fontSize", fontSize}}));
    }

    // A changed value the runtime would drop is refused at OK with the reason, its field shown
    // and focused; the dialog stays open until it is mended. One the user left alone is kept.
    void styleEditorRefusesWhatTheRuntimeDrops()
    {
        // The stored boxShadow is itself a value that a row would refuse. It is left alone in the
        // dialog, so it must neither block OK nor be changed.
        show(component("l1", "label", {}, {{"style", QVariantMap{{"boxShadow", "0 0 url(x)"}}}}));
        const QPointer<QDialog> dialog = openStyleEditor(*m_inspector);
        QVERIFY(dialog);
        // A failed check leaves no dialog open for the next test.
        const auto close = qScopeGuard([dialog] {
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        auto *padding = dialog->findChild<QLineEdit *>("styleEditorField_padding");
        // The same text that the padding row refuses in valueRowsTheirEditorsAndCommits.
        padding->setText("2px; color: red");
        QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        ok->click();
        QVERIFY(dialog->isVisible());
        auto *problem = dialog->findChild<QLabel *>("styleEditorProblem");
        QVERIFY(problem && problem->isVisible());
        // The message starts with the field's label, so the user can tell which value is meant.
        QVERIFY(problem->text().startsWith("Padding: "));
        // The dialog opened on Text, so the refusal had to switch to the section that holds the
        // field.
        QVERIFY(dialog->findChild<QWidget *>("styleEditorSection_Spacing")->isVisible());
        // Asks the dialog for its focus widget instead of using hasFocus(), which would also
        // depend on the window being active.
        QCOMPARE(dialog->focusWidget(), padding);
        // Also when a search had left it out.
        dialog->findChild<QLineEdit *>("styleEditorSearch")->setText("radius");
        QVERIFY(!padding->isVisible());
        // The second refusal must make the field visible again although the search does not match
        // it.
        ok->click();
        QVERIFY(dialog->isVisible());
        QVERIFY(padding->isVisible());
        QCOMPARE(dialog->focusWidget(), padding);
        padding->setText("2px");
        // With the value mended, the same button closes the dialog.
        ok->click();
        QVERIFY(!dialog || !dialog->isVisible());
        settle();
        // The old boxShadow is still there next to the new padding, both from a single step.
        QCOMPARE(styleOf(*m_inspector), (QVariantMap{{"boxShadow", "0 0 url(x)"}, {"padding", "2px"}}));
        QCOMPARE(m_stack->count(), 1);
    }

    void styleEditorSearchPreviewAndColours()
    {
        show(component("l1", "label"));
        runStyleEditor(*m_inspector, [](QDialog *dialog) {
            auto *groups = dialog->findChild<QListWidget *>("styleEditorGroups");
            dialog->findChild<QLineEdit *>("styleEditorSearch")->setText("radius");
            // A search looks through all groups at once, so the group list is disabled while it
            // lasts, and several sections can be visible together.
            QVERIFY(!groups->isEnabled());
            QVERIFY(dialog->findChild<QWidget *>("styleEditorSection_Border")->isVisible());
            QVERIFY(dialog->findChild<QWidget *>("styleEditorSection_Look")->isVisible());
            QVERIFY(!dialog->findChild<QWidget *>("styleEditorSection_Text")->isVisible());
            // Within a section that is shown, rows that do not match are still hidden.
            QVERIFY(!dialog->findChild<QWidget *>("styleEditorRow_borderWidth")->isVisible());
            dialog->findChild<QLineEdit *>("styleEditorSearch")->clear();
            QVERIFY(groups->isEnabled());
            // Clearing the search goes back to one section at a time, the one shown before.
            QVERIFY(dialog->findChild<QWidget *>("styleEditorSection_Text")->isVisible());
            QVERIFY(!dialog->findChild<QWidget *>("styleEditorSection_Look")->isVisible());

            auto *preview = dialog->findChild<QLabel *>("styleEditorPreview");
            auto *transform = dialog->findChild<QComboBox *>("styleEditorField_textTransform");
            transform->setCurrentIndex(transform->findData("uppercase"));
            // The preview applies the transform to its own text, so the text of the label can be
            // compared directly.
            QCOMPARE(preview->text(), QStringLiteral("PREVIEW 123"));
            auto *opacity = dialog->findChild<QLineEdit *>("styleEditorField_opacity");
            // The cast relies on the preview carrying an opacity effect at all times, also while
            // the value is 1 or not a number.
            const auto effect = [preview] { return static_cast<QGraphicsOpacityEffect *>(preview->graphicsEffect())->opacity(); };
            // Numbers are brought into the range 0 to 1 for the preview: 1.5 gives 1 and -2 gives
            // 0. Text that is no number gives full opacity.
            opacity->setText("1.5");
            QCOMPARE(effect(), 1.0);
            opacity->setText("-2");
            QCOMPARE(effect(), 0.0);
            opacity->setText("dim");
            QCOMPARE(effect(), 1.0);
            // Resetting clears the field, so none of the trial values reaches the style compared
            // at the end.
            dialog->findChild<QPushButton *>("styleEditorReset_opacity")->click();
            QVERIFY(opacity->text().isEmpty());

            // A translucent pick keeps its alpha, last. The picker is up once the click returns.
            const auto nested = closeIfNested(QStringLiteral("styleEditorColorPicker"));
            dialog->findChild<QPushButton *>("styleEditorColor_backgroundColor")->click();
            auto *colors = dialog->findChild<QColorDialog *>("styleEditorColorPicker");
            QVERIFY(colors && colors->isVisible());
            // An alpha of 128 is 80 in hexadecimal, so the colour is stored as #ff000080. Qt's own
            // form with alpha would put it first, as #80ff0000.
            colors->setCurrentColor(QColor(255, 0, 0, 128));
            colors->accept();
        }, QDialogButtonBox::Ok);
        settle();
        // Exactly two keys: neither the search nor the opacity that was tried and reset leaves a
        // trace.
        QCOMPARE(styleOf(*m_inspector), (QVariantMap{{"textTransform", "uppercase"}, {"backgroundColor", "#ff000080"}}));
    }
};

TESSAN_TEST(TestInspectorStyle)

} // namespace inspectorstyle
#include "TestInspectorStyle.moc"
