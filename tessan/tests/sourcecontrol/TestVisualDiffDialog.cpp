// The visual diff dialog over diffs the model makes: a screen's component
// changes as a tree, a text's lines as a table, and both empty states.
#include "TessanTestRegistry.h"

#include "model/ScreenDiff.h"
#include "ui/sourcecontrol/PreparedDiff.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include "ostrel/net/TextCut.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace visualdiffdialog {

using namespace ostrel::tessan;

namespace {

// Builds one component object for the fixtures. The id and type go in last, so they replace
// entries with the same keys in fields.
QJsonObject component(const QString &id, const QString &type, QJsonObject fields = {}, const QJsonArray &children = {})
{
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("type"), type);
    // An empty child list leaves the key out altogether, so a leaf has no "children" entry instead
    // of an empty array.
    if (!children.isEmpty())
        fields.insert(QStringLiteral("children"), children);
    return fields;
}

// The fixed name "Main" is what the window title check in screenDiffAsATree expects to read back.
QJsonObject screen(const QJsonObject &root)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Main")}, {QStringLiteral("root"), root}};
}

// Before: a pump inside a group, a label and a label that goes. After: the root wider,
// the label's text changed and a note added, the pump moved up to the root, a new label.
ScreenDiff plantDiff()
{
    // The ids tie the two trees together: g1, l1 and p1 stand in both, "gone" only here and n1
    // only in the later tree. The root has no id, and its row appears as "Screen Root".
    const QJsonObject before = screen(QJsonObject{
        {"type", "coordinate"},
        {"width", 800},
        {"children", QJsonArray{component("g1", "group", {}, {component("p1", "pump", {{"x", 10}})}),
                                component("l1", "label", {{"props", QJsonObject{{"text", "Old"}}}}),
                                component("gone", "label")}}});
    // g1 loses its child here, yet the expected rows hold no entry for g1: the move is told by p1
    // alone. n1 carries its name in props.meta.name, and the tree shows that name, "Inlet", in
    // place of the id.
    const QJsonObject after = screen(QJsonObject{
        {"type", "coordinate"},
        {"width", 1024},
        {"children", QJsonArray{component("g1", "group"),
                                component("l1", "label", {{"props", QJsonObject{{"text", "New"}, {"note", "hi"}}}}),
                                component("p1", "pump", {{"x", 20}}),
                                component("n1", "label",
                                          {{"props", QJsonObject{{"meta", QJsonObject{{"name", "Inlet"}}}}}})}}});
    return diffScreens(before, after);
}

// Reads a cell as the user would see it: the text of a label set on the cell if there is one, else
// the item's own text. A cell without a widget gives a null pointer, which qobject_cast passes on
// as null, so it falls through to the item.
QString cellText(QTreeWidget *tree, QTreeWidgetItem *item, int column)
{
    if (auto *label = qobject_cast<QLabel *>(tree->itemWidget(item, column)))
        return label->text();
    return item->text(column);
}

// Flattens a tree into strings so that a single comparison covers content and order. A top-level
// row joins its three columns with " | ".
QStringList rowsOf(QTreeWidget *tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        rows << QStringList{cellText(tree, item, 0), cellText(tree, item, 1), cellText(tree, item, 2)}.join(" | ");
        // Child rows are indented by two spaces and leave out column 1. Only this one level below
        // the top is read, so deeper items would go unnoticed.
        for (int c = 0; c < item->childCount(); ++c)
            rows << QStringLiteral("  ") + item->child(c)->text(0) + QStringLiteral(" | ") + item->child(c)->text(2);
    }
    return rows;
}

} // namespace

// QTest runs the private slots in the order they are declared, and formatDiffValue_data feeds its
// rows to formatDiffValue. The slots share the current theme, so one that changes it has to put it
// back.
class TestVisualDiffDialog : public QObject
{
    Q_OBJECT
private slots:
    void screenDiffAsATree()
    {
        // The dialog deletes itself on close, so a QPointer watches it instead of an owning
        // pointer. It turns null once the dialog is gone, which the last check of this slot relies
        // on.
        QPointer<VisualDiffDialog> dialog = VisualDiffDialog::openScreenDiff(plantDiff(), "v1", "v2", nullptr);
        // Opening returns a dialog that is built but not shown; the caller shows it. Its contents
        // can therefore be checked without a window on screen.
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->objectName(), QStringLiteral("visualDiffDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Screen diff — Main"));
        QCOMPARE(dialog->size(), QSize(760, 560));
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // The version names are passed in lower case and come out in capitals.
        QCOMPARE(dialog->findChild<QLabel *>("gitVisualDiffHeader")->text(), QStringLiteral("COMPARING V1 → V2"));
        // p1 both moved and had x changed from 10 to 20, but it counts once, as moved. The two
        // changed ones are the root and l1.
        QCOMPARE(dialog->findChild<QLabel *>("gitVisualDiffSummary")->text(),
                 QStringLiteral("1 added · 1 removed · 1 moved · 2 changed"));
        auto *tree = dialog->findChild<QTreeWidget *>("gitVisualDiffTree");
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Component"));
        QCOMPARE(tree->headerItem()->text(2), QStringLiteral("Detail"));
        // isHidden looks at whether the widget itself was hidden. isVisible would be false here
        // for any child, since the dialog has not been shown yet.
        QVERIFY(!tree->isHidden());
        QVERIFY(!dialog->findChild<QWidget *>("gitVisualDiffEmpty"));
        // The order matters too: the root first, then gone, l1, n1 (shown as "Inlet") and p1.
        // Changed fields hang below their component with nested keys joined by a dot, and a value
        // missing before reads "(none)".
        const QStringList expected{
            "Screen Root | Changed | 1 field(s)",
            "  width | 800  →  1024",
            "gone | Removed | from screen root",
            "l1 | Changed | 2 field(s)",
            "  props.note | (none)  →  hi",
            "  props.text | Old  →  New",
            "Inlet | Added | into screen root",
            "p1 | Moved | g1 → screen root",
            "  x | 10  →  20",
        };
        QCOMPARE(rowsOf(tree), expected);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            QVERIFY(tree->topLevelItem(i)->isExpanded());
        // Each kind in its state's colour, as an item of the tree: no widget per row.
        QCOMPARE(tree->topLevelItem(0)->foreground(1).color(), paletteColorCopy(OstrelTheme::Daylight, ColorToken::accent));
        // The indexes follow the expected rows above without their indented lines: 1 is the
        // removed one, 3 the added one and 4 the moved one.
        QCOMPARE(tree->topLevelItem(1)->foreground(1).color(), paletteColorCopy(OstrelTheme::Daylight, ColorToken::error));
        QCOMPARE(tree->topLevelItem(3)->foreground(1).color(), paletteColorCopy(OstrelTheme::Daylight, ColorToken::success));
        QCOMPARE(tree->topLevelItem(4)->foreground(1).color(), paletteColorCopy(OstrelTheme::Daylight, ColorToken::warning));
        QVERIFY(!tree->itemWidget(tree->topLevelItem(1), 1));

        // Escape closes it, and closing deletes it.
        dialog->show();
        // The key press needs a window that is really up, so the test waits for it to be exposed
        // before sending Escape.
        QVERIFY(QTest::qWaitForWindowExposed(dialog, 30000));
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Deletion on close is deferred to the event loop. The retrying check keeps that loop
        // running until the pointer clears, where a plain check would look too early.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 30000);
    }

    void textDiffAsColouredLines()
    {
        for (const OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            // The theme is set before the dialog opens, so the colours checked below belong to
            // this round's theme.
            setCurrentThemeState(theme);
            std::unique_ptr<VisualDiffDialog> dialog(VisualDiffDialog::openTextDiff(
                diffLines("a\nb\nc", "a\nB\nc"), "Main.json", "saved", "proposed", nullptr));
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Diff — Main.json"));
            auto *tree = dialog->findChild<QTreeWidget *>("gitTextDiffTree");
            QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Before"));
            // The columns are the line number before, the number after and the text. A changed
            // line becomes two rows, the old one without a number after and the new one without a
            // number before.
            QCOMPARE(rowsOf(tree), (QStringList{"1 | 1 | a", "2 |  | b", " | 2 | B", "3 | 3 | c"}));
            // The added colour differs between the two themes, while the removed colour checked
            // below is the same in both.
            const QColor added(theme == OstrelTheme::Night ? "#3bd186" : "#17955a");
            for (int column = 0; column < 3; ++column) {
                // An unchanged line has no brush of its own, so the tree's normal text colour
                // applies.
                QCOMPARE(tree->topLevelItem(0)->foreground(column).style(), Qt::NoBrush);
                QCOMPARE(tree->topLevelItem(1)->foreground(column).color(), QColor("#e12d39"));
                QCOMPARE(tree->topLevelItem(2)->foreground(column).color(), added);
            }
            // Enter presses Close.
            QSignalSpy accepted(dialog.get(), &QDialog::accepted);
            dialog->findChild<QPushButton *>("gitVisualDiffClose")->click();
            QCOMPARE(accepted.count(), 1);
            // The click has already closed the dialog, so it is handed to the event loop instead
            // of being deleted here. deleteLater may be called on an object whose deletion is
            // already pending; it is still deleted once.
            dialog.release()->deleteLater();
        }
        // Puts the shared theme back for the slots that follow.
        setCurrentThemeState(OstrelTheme::Daylight);
    }

    void emptyStates()
    {
        const QJsonObject same = screen(QJsonObject{{"type", "coordinate"}, {"children", QJsonArray{component("a", "label")}}});
        std::unique_ptr<VisualDiffDialog> screenDialog(VisualDiffDialog::openScreenDiff(diffScreens(same, same), "a", "b", nullptr));
        QCOMPARE(screenDialog->findChild<QLabel *>("gitVisualDiffSummary")->text(),
                 QStringLiteral("0 added · 0 removed · 0 moved · 0 changed"));
        // The tree exists even with nothing to list; it is hidden and the empty state's title and
        // detail take its place. The summary still shows, with zeros.
        QVERIFY(screenDialog->findChild<QTreeWidget *>("gitVisualDiffTree")->isHidden());
        QCOMPARE(screenDialog->findChild<QLabel *>("ostrelEmptyStateTitle")->text(), QStringLiteral("No component changes"));
        QCOMPARE(screenDialog->findChild<QLabel *>("ostrelEmptyStateDetail")->text(),
                 QStringLiteral("This screen's component tree is identical between the two versions."));

        // Identical texts still list every line; only no rows at all is "No differences".
        std::unique_ptr<VisualDiffDialog> identical(VisualDiffDialog::openTextDiff(diffLines("x\ny", "x\ny"), "t", "a", "b", nullptr));
        auto *tree = identical->findChild<QTreeWidget *>("gitTextDiffTree");
        QVERIFY(!tree->isHidden());
        QCOMPARE(rowsOf(tree), (QStringList{"1 | 1 | x", "2 | 2 | y"}));
        QCOMPARE(tree->topLevelItem(1)->foreground(2).style(), Qt::NoBrush);
        // An empty list of diff lines is the one input here that brings up the empty state, unlike
        // the identical texts above, which gave two plain rows.
        std::unique_ptr<VisualDiffDialog> none(VisualDiffDialog::openTextDiff({}, "t", "a", "b", nullptr));
        QVERIFY(none->findChild<QTreeWidget *>("gitTextDiffTree")->isHidden());
        QCOMPARE(none->findChild<QLabel *>("ostrelEmptyStateTitle")->text(), QStringLiteral("No differences"));
        QCOMPARE(none->findChild<QLabel *>("ostrelEmptyStateDetail")->text(),
                 QStringLiteral("Both versions of this file are identical."));
    }

    // Each row pairs a JSON value with its expected text. The column names and types have to match
    // the QFETCH calls in formatDiffValue.
    void formatDiffValue_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << QJsonValue(3) << "3";
        QTest::newRow("negative integer") << QJsonValue(-42) << "-42";
        QTest::newRow("fraction") << QJsonValue(2.5) << "2.5";
        QTest::newRow("large") << QJsonValue(1e20) << "1e+20";
        // The switch lies at 1e15: a whole number below it is written out in full, while from
        // there on the short form with six significant digits is used. In that form this value
        // would round to 1e+15 and lose its digits.
        QTest::newRow("just below 1e15") << QJsonValue(999999999999999.0) << "999999999999999";
        QTest::newRow("1e15") << QJsonValue(1e15) << "1e+15";
        QTest::newRow("small") << QJsonValue(0.000012345678) << "1.23457e-05";
        // A key that is absent and a key holding null are different states, so they get different
        // texts.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "(none)";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "null";
        // A string on its own is shown raw, without quotes or escapes. Inside an array or object
        // it keeps its JSON quotes, as the array row shows.
        QTest::newRow("string") << QJsonValue("say \"hi\"") << "say \"hi\"";
        QTest::newRow("false") << QJsonValue(false) << "false";
        QTest::newRow("array") << QJsonValue(QJsonArray{1, "a"}) << "[1,\"a\"]";
        QTest::newRow("object") << QJsonValue(QJsonObject{{"k", true}}) << "{\"k\":true}";
    }

    void formatDiffValue()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(VisualDiffDialog::formatDiffValue(value), text);
    }

    void changeDetailOfEachKind()
    {
        // A move within one parent, from index 0 to 1. The detail names the parents and not the
        // positions, so both sides read the same.
        ComponentChange moved{ComponentChangeKind::Moved, "p", "", "", "g1", "g1", 0, 1, {}};
        QCOMPARE(VisualDiffDialog::changeDetail(moved), QStringLiteral("g1 → g1"));
        ComponentChange removed{ComponentChangeKind::Removed, "p", "", "", "g2", "", 0, -1, {}};
        QCOMPARE(VisualDiffDialog::changeDetail(removed), QStringLiteral("from g2"));
        // The detail gives the number of changed fields, here two, and not their names, which the
        // tree lists as child rows.
        ComponentChange changed{ComponentChangeKind::Changed, "p", "", "", "", "", 0, 0, {{"a", 1, 2}, {"b", 1, 2}}};
        QCOMPARE(VisualDiffDialog::changeDetail(changed), QStringLiteral("2 field(s)"));
        // A kind that has no wording of its own gives an empty text.
        ComponentChange unknown{ComponentChangeKind(9), "p", "", "", "", "", 0, 0, {}};
        QCOMPARE(VisualDiffDialog::changeDetail(unknown), QString());
    }
    // A proposal is a model's text: a name, a value or a line of megabytes held the dialog seconds on
    // each paint. Each cell and the title show their start and "…"; the counts stay whole.
    void longTextsAreShownCut()
    {
        const QString big = QStringLiteral("start") + QString(5000000, QChar(u'x'));
        // Expected texts are built with the same cut and limit constant, so this test keeps
        // holding when the limit changes.
        const auto cut = [](const QString &text) { return cutWithEllipsis(text, kMaxShownDiffCellChars); };
        // The long text is put in the screen's name, a property, the component's name and even a
        // field's key, since each of them can come from the proposal.
        const QJsonObject after{
            {"name", big},
            {"root", QJsonObject{{"type", "coordinate"},
                                 {"children", QJsonArray{component("a", "label",
                                                                   {{"props", QJsonObject{{"text", big},
                                                                                          {"meta", QJsonObject{{"name", big}}}}},
                                                                    {big, 1}})}}}}};
        std::unique_ptr<VisualDiffDialog> screenDialog(
            VisualDiffDialog::openScreenDiff(diffScreens(QJsonObject(), after), "a", "b", nullptr));
        // The fixed prefix stays outside the cut: the limit applies to the name alone.
        QCOMPARE(screenDialog->windowTitle(), QStringLiteral("Screen diff — ") + cut(big));
        QCOMPARE(screenDialog->findChild<QLabel *>("gitVisualDiffSummary")->text(),
                 QStringLiteral("1 added · 0 removed · 0 moved · 1 changed"));
        auto *tree = screenDialog->findChild<QTreeWidget *>("gitVisualDiffTree");
        // Against an empty earlier screen the root counts as changed and takes row 0, so the added
        // label is row 1.
        QTreeWidgetItem *label = tree->topLevelItem(1);
        QCOMPARE(label->text(0), cut(big));
        QCOMPARE(label->text(1), QStringLiteral("Added"));

        const QJsonObject before{{"root", QJsonObject{{"type", "coordinate"}}}};
        const QJsonObject changed{{"root", QJsonObject{{"type", "coordinate"}, {"note", big}, {big, true}}}};
        // The new dialog is built before reset deletes the old one. The tree pointer from the old
        // dialog is dead after this line and has to be looked up again.
        screenDialog.reset(VisualDiffDialog::openScreenDiff(diffScreens(before, changed), "a", "b", nullptr));
        tree = screenDialog->findChild<QTreeWidget *>("gitVisualDiffTree");
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QCOMPARE(root->childCount(), 2);
        QCOMPARE(root->child(0)->text(0), QStringLiteral("note"));
        // Each value is cut on its own before the arrow text is put together, so the side before
        // the arrow stays whole.
        QCOMPARE(root->child(0)->text(2), QStringLiteral("(none)  →  ") + cut(big));
        QCOMPARE(root->child(1)->text(0), cut(big));
        QCOMPARE(root->child(1)->text(2), QStringLiteral("(none)  →  true"));

        // The long text serves both as file name and as the added second line, which covers the
        // title and the text column in one dialog.
        std::unique_ptr<VisualDiffDialog> textDialog(
            VisualDiffDialog::openTextDiff(diffLines(QStringLiteral("a"), QStringLiteral("a\n") + big), big, "a", "b", nullptr));
        QCOMPARE(textDialog->windowTitle(), QStringLiteral("Diff — ") + cut(big));
        auto *lines = textDialog->findChild<QTreeWidget *>("gitTextDiffTree");
        QCOMPARE(lines->topLevelItemCount(), 2);
        QCOMPARE(lines->topLevelItem(0)->text(2), QStringLiteral("a"));
        QCOMPARE(lines->topLevelItem(1)->text(1), QStringLiteral("2"));
        QCOMPARE(lines->topLevelItem(1)->text(2), cut(big));
    }

    // A text of a million lines made an item each (gigabytes, seconds to open and to close): the
    // first rows show, the last says how many lines are left out.
    void aTextOfManyLinesShowsItsFirstRows()
    {
        const qsizetype shown = kMaxShownDiffRows;
        QStringList lines;
        for (qsizetype n = 0; n < shown + 5; ++n)
            lines << QStringLiteral("line %1").arg(n + 1);
        // With nothing on the before side, each line is an added row, so the diff holds exactly
        // five rows more than the limit.
        std::unique_ptr<VisualDiffDialog> dialog(
            VisualDiffDialog::openTextDiff(diffLineLists({}, lines), "big.py", "a", "b", nullptr));
        auto *tree = dialog->findChild<QTreeWidget *>("gitTextDiffTree");
        // The closing note is an extra row on top of the limit; it does not take the place of a
        // line.
        QCOMPARE(tree->topLevelItemCount(), int(shown + 1));
        QCOMPARE(rowsOf(tree).first(), QStringLiteral(" | 1 | line 1"));
        // The last real line sits at index shown - 1. One arg call fills both %1 markers, as the
        // row number and the line's own number are equal.
        QCOMPARE(rowsOf(tree).at(int(shown - 1)), QStringLiteral(" | %1 | line %1").arg(shown));
        QCOMPARE(rowsOf(tree).last(), QStringLiteral(" |  | …and 5 more line(s) not shown here."));

        // Up to the limit, every line stands.
        lines.resize(shown);
        // Exactly at the limit there is nothing left out, so no note row is added. Both sides are
        // equal here, which gives one row per line with both numbers filled in.
        dialog.reset(VisualDiffDialog::openTextDiff(diffLineLists(lines, lines), "big.py", "a", "b", nullptr));
        tree = dialog->findChild<QTreeWidget *>("gitTextDiffTree");
        QCOMPARE(tree->topLevelItemCount(), int(shown));
        QCOMPARE(rowsOf(tree).last(), QStringLiteral("%1 | %1 | line %1").arg(shown));
    }
};

TESSAN_TEST(TestVisualDiffDialog)

} // namespace visualdiffdialog
#include "TestVisualDiffDialog.moc"
