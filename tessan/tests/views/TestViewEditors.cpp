// The params editor, the property picker, the tag path template field and the
// icon library dialog, offscreen.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "ui/views/IconLibraryDialog.h"
#include "ui/views/ParamEditorDialog.h"
#include "ui/views/PropertyPickerDialog.h"
#include "ui/views/TagPathTemplateEdit.h"

#include "ostrel/icons/IconLibrary.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/style/OstrelStyle.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace vieweditors {

using namespace ostrel::tessan;

namespace {

// Finds a descendant by class and object name and ends the run when there is none, so the tests
// below can use the pointer at once.
template <typename T>
T *childNamed(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// One row of the params table as read at one moment. The editor belongs to the table, and a change
// of type can replace it (a string row has a line edit, a boolean row a check box), so rows must
// be read again after setRowType.
struct ParamRow {
    QString name;
    QString type;
    QWidget *editor;
};

// Column 0 holds the name item, column 1 the type combo and column 2 the editor. The type is the
// combo's data, not its label. The cast is not checked: a row without a combo in column 1 would
// crash here.
QList<ParamRow> paramRows(ParamEditorDialog &dialog)
{
    auto *table = childNamed<QTableWidget>(&dialog, "paramTable");
    QList<ParamRow> rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows.append({table->item(r, 0)->text(), qobject_cast<QComboBox *>(table->cellWidget(r, 1))->currentData().toString(),
                     table->cellWidget(r, 2)});
    return rows;
}

// Picks the type by its data, as paramRows reads it. Changing the index emits the combo's signals
// just as a user's choice does, so the dialog converts the row's value before this returns.
void setRowType(ParamEditorDialog &dialog, int row, const char *type)
{
    auto *combo = qobject_cast<QComboBox *>(childNamed<QTableWidget>(&dialog, "paramTable")->cellWidget(row, 1));
    // findData gives -1 for an unknown type, which would leave the combo with no choice at all, so
    // the name must match one of its entries exactly.
    combo->setCurrentIndex(combo->findData(QLatin1String(type)));
}

// Gives a check box a text of its own, so that one string comparison covers both the kind of
// editor and its value. An editor of another class, such as the tag path row's container, gives an
// empty string.
QString editorText(QWidget *editor)
{
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text();
    if (auto *box = qobject_cast<QCheckBox *>(editor))
        return box->isChecked() ? QStringLiteral("[x]") : QStringLiteral("[ ]");
    return {};
}

// The tree as text: one line per item, indented by depth, with its path when it has one.
QStringList treeLines(QTreeWidget *tree)
{
    QStringList lines;
    // A std::function, because the walk calls itself and a lambda held in auto cannot name itself.
    // Parents come before their children, in the order the tree shows them.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
        const QString path = item->data(0, Qt::UserRole).toString();
        // Two blanks per level, then the label, then the path kept in the item's user data. A leaf
        // at depth 2 reads "    a = session.custom.units.a", and a group without a path is just
        // its label.
        lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0) + (path.isEmpty() ? QString() : " = " + path);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

// Without MatchRecursive only top-level items would be searched. Case matters, as the picker's
// tree holds both "title" and "Title". The first match wins, so a label used here should occur
// once; null means there is none.
QTreeWidgetItem *itemWithText(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

// Each slot builds the widgets it tests and reaches their parts by object name, or calls the
// dialog's row slots directly. What lies outside a widget, such as the default locale, the
// clipboard or the theme, is shared by all slots in the process.
class TestViewEditors : public QObject
{
    Q_OBJECT
private slots:
    void paramsFromValuesAndDeclarations()
    {
        // The first map holds the set values, the second the declared defaults. "speed" comes
        // first with its set value 5, not the declared 1; the params that are only declared follow
        // in key order with their defaults.
        ParamEditorDialog dialog({{"speed", 5}}, {{"speed", 1}, {"label", "x"}, {"on", true}, {"tag", "[default]A/B"}}, nullptr);
        const QList<ParamRow> rows = paramRows(dialog);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].name + rows[0].type + editorText(rows[0].editor), QStringLiteral("speednumber5"));
        QCOMPARE(rows[1].name + rows[1].type + editorText(rows[1].editor), QStringLiteral("labelstringx"));
        QCOMPARE(rows[2].name + rows[2].type + editorText(rows[2].editor), QStringLiteral("onboolean[x]"));
        // A tag path is kept as plain text, so nothing marks the row as one when it is opened and
        // it shows as a string.
        QCOMPARE(rows[3].type, QStringLiteral("string"));
        QCOMPARE(dialog.params(), (QVariantMap{{"speed", 5.0}, {"label", "x"}, {"on", true}, {"tag", "[default]A/B"}}));
    }

    void paramRowsAndNames()
    {
        ParamEditorDialog dialog({}, {}, nullptr);
        auto *table = childNamed<QTableWidget>(&dialog, "paramTable");
        auto *ok = childNamed<QPushButton>(&dialog, "paramOk");
        auto *error = childNamed<QLabel>(&dialog, "paramError");
        QVERIFY(ok->isEnabled());
        // Each new row takes the first free name: "param", then "param_1", then "param_2".
        dialog.onAddRow();
        dialog.onAddRow();
        dialog.onAddRow();
        QCOMPARE(table->item(0, 0)->text() + table->item(1, 0)->text() + table->item(2, 0)->text(),
                 QStringLiteral("paramparam_1param_2"));
        // Names are compared without the blanks around them, so " param " clashes with row 0.
        table->item(1, 0)->setText(QStringLiteral(" param "));
        QVERIFY(!ok->isEnabled());
        QCOMPARE(error->text(), QStringLiteral("Duplicate param name \"param\"."));
        // Blanking row 0 also ends the clash, which leaves the missing name as the only complaint.
        table->item(0, 0)->setText(QStringLiteral("  "));
        QCOMPARE(error->text(), QStringLiteral("Every param needs a name."));
        table->item(0, 0)->setText(QStringLiteral("a"));
        QVERIFY(ok->isEnabled());
        QVERIFY(error->isHidden());
        // param is free again: renamed param_1 took it... then removed.
        table->setCurrentCell(2, 0);
        // Takes out "param_2" and leaves "a" and " param ". The second still occupies "param", so
        // the next new row gets "param_1": the number is the first free one, not a running count.
        dialog.onRemoveRow();
        dialog.onAddRow();
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("param_1"));
        // The rows below move up after each removal, so row 0 is the right target three times.
        for (int i = 0; i < 3; ++i) {
            table->setCurrentCell(0, 0);
            dialog.onRemoveRow();
        }
        // An empty table is a valid answer and gives an empty map.
        QVERIFY(ok->isEnabled());
        QCOMPARE(dialog.params(), QVariantMap());
    }

    void typeChangesKeepTheValue()
    {
        // A QVariantMap is sorted by key, so rows 0 to 6 are a, a2, b, c, d, e and f. The row
        // numbers below rest on that.
        ParamEditorDialog dialog({{"a", true}, {"a2", true}, {"b", "12.5"}, {"c", "no"}, {"d", "  padded"}, {"e", 0.30000000000000004},
                                  {"f", "1e3"}},
                                 {}, nullptr);
        // The same value true becomes the word "true" as a string and "1" as a number, which is
        // why two rows start with it.
        setRowType(dialog, 0, "string");
        QCOMPARE(editorText(paramRows(dialog)[0].editor), QStringLiteral("true"));
        setRowType(dialog, 1, "number");
        QCOMPARE(editorText(paramRows(dialog)[1].editor), QStringLiteral("1"));
        setRowType(dialog, 2, "number");
        QCOMPARE(editorText(paramRows(dialog)[2].editor), QStringLiteral("12.5"));
        // "no" is a text like any other and counts as true. The texts that give false are tried in
        // the loop further down.
        setRowType(dialog, 3, "boolean");
        QCOMPARE(editorText(paramRows(dialog)[3].editor), QStringLiteral("[x]"));
        // Not converted at all: the number is merely shown shortened, 0.30000000000000004 as 0.3.
        QCOMPARE(editorText(paramRows(dialog)[5].editor), QStringLiteral("0.3"));
        setRowType(dialog, 6, "number");
        const QVariantMap out = dialog.params();
        QCOMPARE(out.value("b").typeId(), int(QMetaType::Double));
        QCOMPARE(out.value("b").toDouble(), 12.5);
        QCOMPARE(out.value("c"), QVariant(true));
        QCOMPARE(out.value("d").toString(), QStringLiteral("  padded"));
        QCOMPARE(out.value("f").toDouble(), 1000.0);
        // Empty text, "0" and "false" in capitals turn into an unchecked box. A fresh dialog for
        // each text keeps an earlier conversion from mattering.
        for (const char *text : {"", "0", "FALSE"}) {
            ParamEditorDialog flag({{"x", QString::fromLatin1(text)}}, {}, nullptr);
            setRowType(flag, 0, "boolean");
            QCOMPARE(flag.params().value("x"), QVariant(false));
        }
        // A tag path row: a line and a browse button; it reopens as a string.
        setRowType(dialog, 4, "tagPath");
        // This editor is a container, so the button is searched inside it and the value is read
        // through params(). The leading blanks must survive this change of type as well.
        QVERIFY(paramRows(dialog)[4].editor->findChild<QPushButton *>(QStringLiteral("paramBrowseTag")));
        QCOMPARE(dialog.params().value("d").toString(), QStringLiteral("  padded"));
    }

    // A number is shown with 12 digits; one left as it opened comes back with every digit it had
    // (an epoch time in milliseconds, an asset id), also through a change of the row's type.
    void untouchedNumbersKeepEveryDigit()
    {
        // A whole number of 13 digits, which a double holds exactly. Cut to 12 digits it reads
        // 1.73557441235e+12, or 1735574412350, so reading the shown text back would be 5 off.
        const double stamp = 1735574412345.0;
        ParamEditorDialog dialog({{"asText", stamp}, {"big", qlonglong(1735574412345)}, {"e", 0.30000000000000004},
                                  {"id", stamp}, {"text", "1735574412345"}, {"typed", stamp}},
                                 {}, nullptr);
        QCOMPARE(editorText(paramRows(dialog)[3].editor), QStringLiteral("1.73557441235e+12"));
        // Rows are in key order: asText, big, e, id, text, typed. The new text must come from the
        // number itself and not from the short form in the field.
        setRowType(dialog, 0, "string");
        QCOMPARE(editorText(paramRows(dialog)[0].editor), QStringLiteral("1735574412345"));
        setRowType(dialog, 4, "number");
        // Here the text does change, so the new 2.5 counts and the number the row opened with must
        // be given up.
        qobject_cast<QLineEdit *>(paramRows(dialog)[5].editor)->setText(QStringLiteral("2.5"));
        const QVariantMap out = dialog.params();
        for (const char *name : {"big", "id", "text"}) {
            // A qlonglong and a text turned into a number both come back as double, like the
            // number that was a double from the start.
            QCOMPARE(out.value(name).typeId(), int(QMetaType::Double));
            QVERIFY2(out.value(name).toDouble() == stamp, name);
        }
        // Compared with == on purpose: QCOMPARE on doubles allows a small relative difference and
        // would take 0.3 for 0.30000000000000004.
        QVERIFY(out.value("e").toDouble() == 0.30000000000000004);
        QCOMPARE(out.value("asText"), QVariant(QStringLiteral("1735574412345")));
        QVERIFY(out.value("typed").toDouble() == 2.5);
    }

    // An object or list row is checked as it is typed, each row on its own text: breaking one,
    // mending it and typing in the others each give the answer of the texts as they stand.
    void objectAndListRowsAreCheckedAsTyped()
    {
        // As compact JSON one entry, such as {"id":799,"label":"row 799"}, has 28 characters and a
        // comma, so 800 of them come to about 23200.
        QVariantList rows;
        // Short of the 32767 characters a line edit takes when its text is set.
        for (int i = 0; i < 800; ++i)
            rows << QVariantMap{{"id", i}, {"label", QStringLiteral("row %1").arg(i)}};
        ParamEditorDialog dialog({{"list", rows}, {"shape", QVariantMap{{"w", 1}}}, {"title", "x"}}, {}, nullptr);
        const QList<ParamRow> params = paramRows(dialog);
        QCOMPARE(params.size(), 3);
        auto *list = qobject_cast<QLineEdit *>(params[0].editor);
        auto *shape = qobject_cast<QLineEdit *>(params[1].editor);
        auto *title = qobject_cast<QLineEdit *>(params[2].editor);
        // Stops here if a row has another kind of editor, since the pointers are used unchecked
        // from now on.
        QVERIFY(list && shape && title);
        auto *ok = childNamed<QPushButton>(&dialog, "paramOk");
        auto *error = childNamed<QLabel>(&dialog, "paramError");
        QVERIFY(ok->isEnabled());
        const QString broken =
            QStringLiteral("The value of \"shape\" must be a JSON object or list, such as {\"a\": 1} or [1, 2].");
        // Unfinished JSON, as it stands while someone is typing. The message has to name this row.
        shape->setText(QStringLiteral("{\"w\": "));
        QCOMPARE(error->text(), broken);
        // The title is fine by itself, but editing it must not wipe out the complaint about
        // "shape".
        title->setText(QStringLiteral("xy"));
        QCOMPARE(error->text(), broken);
        shape->setText(QStringLiteral("{\"w\": 2}"));
        QVERIFY(ok->isEnabled());
        // Drops the closing bracket of the long list. The message is the same with the other row's
        // name in it.
        list->setText(list->text().chopped(1));
        QVERIFY(!ok->isEnabled());
        QCOMPARE(error->text(), QString(broken).replace(QStringLiteral("shape"), QStringLiteral("list")));
        // Putting the bracket back mends the list. The edit of the title that follows must not
        // bring back an old verdict on it.
        list->setText(list->text() + QLatin1Char(']'));
        title->setText(QStringLiteral("xyz"));
        QVERIFY2(ok->isEnabled(), qPrintable(error->text()));
        // The whole list makes the trip through its text. QVariant compares numbers by value, so
        // it does not matter if the ids come back in another numeric type.
        QCOMPARE(dialog.params().value("list").toList(), rows);
        QCOMPARE(dialog.params().value("shape"), QVariant(QVariantMap{{"w", 2}}));
    }

    // A line edit cuts a text set or pasted into it at 32767 characters unless told otherwise: a
    // longer name edited in its cell keeps its end, and a longer value pasted comes back whole.
    void longNamesAndPastedValuesStayWhole()
    {
        // 40003 characters. The "END" sits past the limit, so a cut would show as a missing tail.
        const QString longName = QString(40000, QLatin1Char('n')) + QStringLiteral("END");
        const QString pasted = QString(40000, QLatin1Char('t')) + QStringLiteral("END");
        ParamEditorDialog dialog({{longName, "x"}, {"unit", "m"}}, {}, nullptr);
        // The cell's editor needs a window that is really shown, so this dialog is exposed first.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        auto *table = childNamed<QTableWidget>(&dialog, "paramTable");
        QCOMPARE(table->item(0, 0)->text(), longName);
        table->setFocus();
        table->setCurrentCell(0, 0);
        table->editItem(table->item(0, 0));
        // The view deletes the editor some time after it closes, and the QPointer turns null when
        // that happens, which the wait below relies on. focusWidget() gives the focused child of
        // the dialog even when its window is not the active one.
        const QPointer<QLineEdit> nameEditor = qobject_cast<QLineEdit *>(dialog.focusWidget());
        QVERIFY(nameEditor && nameEditor->parentWidget() == table->viewport());
        // A cell's editor opens with its text selected, so typing at once would replace the name.
        // Moving to the end without selecting makes "!" an addition.
        nameEditor->end(false);
        QTest::keyClicks(nameEditor, QStringLiteral("!"));
        QTest::keyClick(nameEditor, Qt::Key_Return);
        // The cell takes the editor's text once it closes.
        QTRY_VERIFY_WITH_TIMEOUT(!nameEditor, 30000);
        QCOMPARE(table->item(0, 0)->text(), longName + QLatin1Char('!'));
        auto *unit = qobject_cast<QLineEdit *>(paramRows(dialog)[1].editor);
        QVERIFY(unit);
        // Goes through the clipboard because pasting is another way into a line edit than setText.
        // The selection makes the paste replace "m" instead of adding to it.
        QApplication::clipboard()->setText(pasted);
        unit->selectAll();
        unit->paste();
        QCOMPARE(dialog.params(), (QVariantMap{{longName + QLatin1Char('!'), "x"}, {"unit", pasted}}));
    }

    // Whatever the user's locale, a number field only takes what the dialog reads back.
    void aNumberIsReadAsTyped()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // QVERIFY and QCOMPARE return from the slot when they fail. The guard puts the old locale
        // back on that way out too, or later tests would run with the German one.
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        // Built after the default has changed, because widgets take their locale when they are
        // constructed.
        ParamEditorDialog dialog({{"x", 1.5}}, {}, nullptr);
        auto *line = qobject_cast<QLineEdit *>(paramRows(dialog)[0].editor);
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("1.5"));
        line->clear();
        QTest::keyClicks(line, QStringLiteral("2,5"));
        bool ok = false;
        const double shown = line->text().toDouble(&ok);
        QVERIFY2(ok, qPrintable(line->text()));
        QCOMPARE(dialog.params().value("x").toDouble(), shown);
    }

    void propertyPickerTree()
    {
        // One component for each case: the root, one with an empty id, which gets no row, one with
        // a binding, one with a name in its meta, and one with nothing but an id.
        const QVariantList components{
            QVariantMap{{"id", "root"}, {"type", "flex-column"}, {"props", QVariantMap{}}},
            QVariantMap{{"id", ""}, {"type", "label"}},
            QVariantMap{{"id", "g1"}, {"type", "gauge"}, {"props", QVariantMap{{"value", 3}}},
                        {"bindings", QVariantMap{{"needle", "x"}}}},
            QVariantMap{{"id", "l1"}, {"type", "label"}, {"props", QVariantMap{{"meta", QVariantMap{{"name", " Title "}}}}}},
            QVariantMap{{"id", "n1"}},
        };
        // The schema adds "label" to the props of the label component. "style.color", with a dot
        // in its key, does not appear in the tree.
        const QVariantMap schemas{{"label", QVariantMap{{"props", QVariantList{QVariantMap{{"key", "label"}},
                                                                               QVariantMap{{"key", "style.color"}}}}}}};
        // The entries of "units" stand directly under Custom, without a row for "units" itself,
        // though their paths still contain it.
        PropertyPickerDialog dialog({{"units", QVariantMap{{"a", 1}, {"b", QVariantMap{{"c", 2}}}}}}, {},
                                    {{"speed", QVariantMap{{"defaultValue", 5}}}}, components, nullptr, schemas);
        auto *tree = childNamed<QTreeWidget>(&dialog, "propertyTree");
        // Only leaves carry a path. A component is labelled by its trimmed meta name, else by its
        // type as in "(unnamed gauge)", else "(unnamed)". Its own props come first, then the known
        // ones not yet listed, then bindings: the gauge shows value, max, min and needle.
        QCOMPARE(treeLines(tree),
                 (QStringList{"Session", "  Custom", "    a = session.custom.units.a", "    b",
                              "      c = session.custom.units.b.c", "Page", "  Custom", "  Params",
                              "    speed = page.params.speed", "  Props", "    path = page.props.path",
                              "    title = page.props.title", "    primaryView = page.props.primaryView",
                              "    pageId = page.props.pageId", "    name = page.props.name", "View", "  Root",
                              "    label = view.root.props.label", "    value = view.root.props.value",
                              "  (unnamed gauge)", "    value = view.g1.props.value", "    max = view.g1.props.max",
                              "    min = view.g1.props.min", "    needle = view.g1.props.needle", "  Title",
                              "    meta", "      name = view.l1.props.meta.name", "    label = view.l1.props.label",
                              "  (unnamed)", "    label = view.n1.props.label", "    value = view.n1.props.value"}));
        auto *select = childNamed<QPushButton>(&dialog, "propertySelect");
        QVERIFY(!select->isEnabled());
        // A group has no path to give, so Select stays off and a double click does not close the
        // dialog.
        tree->setCurrentItem(itemWithText(tree, QStringLiteral("Params")));
        QVERIFY(!select->isEnabled());
        emit tree->itemDoubleClicked(itemWithText(tree, QStringLiteral("Params")), 0);
        QCOMPARE(dialog.result(), 0);
        tree->setCurrentItem(itemWithText(tree, QStringLiteral("speed")));
        QVERIFY(select->isEnabled());
        QCOMPARE(dialog.selectedPath(), QStringLiteral("page.params.speed"));
        // Emitting the signal does not move the current item, which is still "speed". The path
        // must therefore come from the item that was double-clicked.
        emit tree->itemDoubleClicked(itemWithText(tree, QStringLiteral("title")), 0);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedPath(), QStringLiteral("page.props.title"));
    }

    // A component's id comes from the view file: its row's tip shows it as written.
    void propertyPickerTipsIdsAsWritten()
    {
        // Qt shows a tool tip as rich text when it looks like markup. Set unchanged, this id would
        // appear as a bold "l1" with an image instead of its characters.
        const QString id = QStringLiteral("<b>l1</b><img src=\"/no/such.png\">");
        PropertyPickerDialog dialog({}, {}, {}, {QVariantMap{{"id", id}, {"type", "label"}}}, nullptr, {});
        auto *tree = childNamed<QTreeWidget>(&dialog, "propertyTree");
        // Collects every tip in the tree that is not empty. The comparison with a list of one also
        // checks that no other row has a tip.
        QStringList tips;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (!(*it)->toolTip(0).isEmpty())
                tips << test::shownText((*it)->toolTip(0));
        QCOMPARE(tips, QStringList{id});
    }

    // A template is written back when its field is left: one longer than a line edit takes when
    // its text is set (32767 characters) is held, and sent back, whole.
    void aLongTagPathTemplateStaysWhole()
    {
        TagPathTemplateEdit edit;
        QSignalSpy edited(&edit, &TagPathTemplateEdit::edited);
        // 9 characters, 8000 times 5 and 18 more make 40027, well past the limit, with the param
        // at the far end where a cut would take it off.
        const QString path = QStringLiteral("[DEFAULT]") + QStringLiteral("Area/").repeated(8000) + QStringLiteral("{view.params.pump}");
        edit.setText(path);
        QCOMPARE(edit.text(), path);
        // Sent by hand, as the field is never shown and has no focus to lose. It stands for
        // leaving the field and must give one edited signal with the full text.
        emit childNamed<QLineEdit>(&edit, "tagPathTemplateText")->editingFinished();
        QCOMPARE(edited.count(), 1);
        QCOMPARE(edited.at(0).at(0).toString(), path);
    }

    void tagPathTemplates()
    {
        TagPathTemplateEdit edit;
        auto *insert = childNamed<QToolButton>(&edit, "tagPathInsertParam");
        auto *line = childNamed<QLineEdit>(&edit, "tagPathTemplateText");
        // With nothing to insert, the menu holds one disabled entry that says so, instead of being
        // empty.
        QCOMPARE(insert->menu()->actions().size(), 1);
        QCOMPARE(insert->menu()->actions().first()->text(), QStringLiteral("No view params declared"));
        QVERIFY(!insert->menu()->actions().first()->isEnabled());
        // No params have been declared yet, so there is nothing to check against and the text is
        // not marked.
        edit.setText(QStringLiteral("{view.params.anything}"));
        QVERIFY(line->styleSheet().isEmpty());

        QSignalSpy edited(&edit, &TagPathTemplateEdit::edited);
        QSignalSpy changed(&edit, &TagPathTemplateEdit::textChanged);
        edit.setViewParams({QStringLiteral("pump"), QStringLiteral("line")});
        // Texts with the tip each should give. "valve" is used twice but named once, in order of
        // appearance. A page param is not checked, and "a-b" is not taken for a view param, so
        // neither brings a complaint.
        const struct {
            const char *text;
            QString toolTip;
        } cases[] = {
            {"[DEFAULT]Area/{view.params.pump}/Speed", QString()},
            {"[DEFAULT]{view.params.valve}/{view.params.valve}/{view.params.x}", "Unknown view param(s): valve, x"},
            {"{page.params.anything}", QString()},
            {"{view.params.a-b}", QString()},
        };
        for (const auto &c : cases) {
            edit.setText(QLatin1String(c.text));
            QCOMPARE(line->toolTip(), c.toolTip);
            // The mark on the field and the tip must come and go together.
            QCOMPARE(line->styleSheet().isEmpty(), c.toolTip.isEmpty());
        }
        QVERIFY(changed.size() >= 4);
        edit.setViewParams({QStringLiteral("valve"), QStringLiteral("x")});
        QVERIFY(line->styleSheet().isEmpty());

        edit.setViewParams({QStringLiteral("pump")});
        edit.setText(QStringLiteral("[DEFAULT]Area/"));
        // The param goes in at the cursor, so its place is set before the menu entry is triggered.
        line->setCursorPosition(line->text().size());
        // Forgets the signals so far, so that the count below belongs to the insertion alone.
        edited.clear();
        insert->menu()->actions().first()->trigger();
        QCOMPARE(edit.text(), QStringLiteral("[DEFAULT]Area/{view.params.pump}"));
        // Choosing a param counts as a finished edit without leaving the field, and the signal
        // carries the whole template, not just the inserted part.
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited[0][0].toString(), edit.text());
    }

    void iconPages()
    {
        // The font and the index are fetched separately from the sources. Without either of them
        // the test is skipped, not failed.
        if (TessanIcons::family().isEmpty() || !IconLibrary::instance().available)
            QSKIP("icon font and index not fetched (./dev.sh env)");
        const IconLibrary &library = IconLibrary::instance();
        const int total = int(library.entries.size());
        // The steps below need a third page to open on and pages to move between.
        QVERIFY2(total > 2 * IconLibraryDialog::kPageSize, "the shipped index is expected to span several pages");
        // Rounds up, so a part-filled last page counts: with 600 a page, 1250 icons give (1250 +
        // 599) / 600 = 3.
        const int pages = (total + IconLibraryDialog::kPageSize - 1) / IconLibraryDialog::kPageSize;
        // The icon at position 1250 (from 1) opens on page 3, current, with OK enabled.
        const QString wanted = library.entries.at(1249).name;
        IconLibraryDialog dialog(wanted);
        auto *grid = childNamed<QListWidget>(&dialog, "iconGrid");
        auto *status = childNamed<QLabel>(&dialog, "iconStatus");
        // page() counts from 0, and index 1249 divided by 600 is 2. The page box counts from 1 and
        // therefore shows 3.
        QCOMPARE(dialog.page(), 2);
        QCOMPARE(grid->currentItem()->text(), wanted);
        QVERIFY(childNamed<QPushButton>(&dialog, "iconOk")->isEnabled());
        QCOMPARE(childNamed<QSpinBox>(&dialog, "iconPageBox")->value(), 3);
        QCOMPARE(childNamed<QLabel>(&dialog, "iconPageCount")->text(), QStringLiteral("of %1").arg(pages));

        // The last page through the page box, then the first with the buttons.
        childNamed<QSpinBox>(&dialog, "iconPageBox")->setValue(pages);
        // The last page holds what is left over: with 1250 icons and 3 pages that is 50, shown as
        // 1201–1250.
        QCOMPARE(grid->count(), total - (pages - 1) * IconLibraryDialog::kPageSize);
        QCOMPARE(status->text(), QStringLiteral("Showing %1–%2 of %3").arg((pages - 1) * 600 + 1).arg(total).arg(total));
        QVERIFY(!childNamed<QPushButton>(&dialog, "iconNext")->isEnabled());
        // One click fewer than there are pages leads from the last page to the first.
        for (int i = 1; i < pages; ++i)
            childNamed<QPushButton>(&dialog, "iconPrevious")->click();
        QCOMPARE(dialog.page(), 0);
        QCOMPARE(grid->count(), IconLibraryDialog::kPageSize);
        QCOMPARE(status->text(), QStringLiteral("Showing 1–600 of %1").arg(total));
        QVERIFY(!childNamed<QPushButton>(&dialog, "iconPrevious")->isEnabled());

        // A search returns to page 1 after the pause; nothing matches a multi-icon text.
        childNamed<QSpinBox>(&dialog, "iconPageBox")->setValue(2);
        // Set from the second page, so that the return to the first can be seen. The comma does
        // not split the text into two searches.
        childNamed<QLineEdit>(&dialog, "iconSearch")->setText(QStringLiteral("arrow_back,home"));
        // The search starts only after a pause, so the status is polled. The page and the pager
        // are read once it has changed, as before that they would still show the old list.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("0 icons"), 30000);
        QCOMPARE(dialog.page(), 0);
        QVERIFY(childNamed<QWidget>(&dialog, "iconPager")->isHidden());

        // Previews are drawn once per name and theme.
        const int cached = IconLibraryDialog::previewCacheSize();
        // Opens on the first page, whose previews the dialog above has already drawn, so the
        // shared cache must not grow. The braces matter: with round ones this line would declare a
        // function.
        IconLibraryDialog again{QString()};
        QCOMPARE(IconLibraryDialog::previewCacheSize(), cached);
        // Previews depend on the theme, so the same first page is drawn again after the switch.
        // The old ones stay in the cache, which grows by exactly one page.
        OstrelStyle::applyTheme(*qApp, currentTheme() == OstrelTheme::Night ? OstrelTheme::Daylight : OstrelTheme::Night);
        IconLibraryDialog other{QString()};
        QCOMPARE(IconLibraryDialog::previewCacheSize(), cached + IconLibraryDialog::kPageSize);
    }

    void anUnavailableIndex()
    {
        // Both warnings must be announced before the load that prints them. Qt Test also fails a
        // test when an announced message does not come, so these lines check the warnings as well.
        QTest::ignoreMessage(QtWarningMsg, "[IconLibrary] Failed to open material-symbols.json from qrc");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Icon library unavailable")));
        const IconLibrary none = IconLibrary::load(QStringLiteral("/nonexistent/index.json"), QString());
        // The library is passed in place of the shared instance and is declared first, so it
        // outlives the dialog.
        IconLibraryDialog dialog(QStringLiteral("home"), nullptr, &none);
        QCOMPARE(childNamed<QLabel>(&dialog, "iconStatus")->text(), QStringLiteral("Icon library unavailable"));
        QVERIFY(childNamed<QWidget>(&dialog, "iconPager")->isHidden());
        QCOMPARE(childNamed<QListWidget>(&dialog, "iconGrid")->count(), 0);
        // An icon name was given, but with no entries there is nothing to select, so OK must stay
        // off.
        QVERIFY(!childNamed<QPushButton>(&dialog, "iconOk")->isEnabled());
    }
};

TESSAN_TEST(TestViewEditors)

} // namespace vieweditors
#include "TestViewEditors.moc"
