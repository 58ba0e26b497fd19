/*
 * Checks the box shorthand helpers and the two editors built around CSS-like values,
 * BoxModelEditor and DimensionEdit. Both editors follow one contract: setting a value from code is
 * silent, a finished user edit emits edited with the new text, and a value the separate fields
 * cannot represent is shown in a single whole field. The tests play the user by setting a field's
 * text and emitting editingFinished by hand, or by changing the unit list's index, while a
 * QSignalSpy counts what is reported.
 */
#include "TestRegistry.h"

#include "ostrel/widgets/BoxModelEditor.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace editors {

using namespace ostrel::tessan;

class TestEditors : public QObject
{
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        // Parts come in the order top, right, bottom, left, and missing ones are filled as in CSS:
        // the bottom copies the top, the left copies the right.
        QTest::newRow("one") << "4px" << QStringList{"4px", "4px", "4px", "4px"};
        QTest::newRow("two") << "4px 8px" << QStringList{"4px", "8px", "4px", "8px"};
        QTest::newRow("three") << "1 2 3" << QStringList{"1", "2", "3", "2"};
        // The helper itself drops a fifth part; the editor has to notice such a value before
        // splitting it, which a later test covers.
        QTest::newRow("five") << "1 2 3 4 5" << QStringList{"1", "2", "3", "4"};
        // Blank text still gives four entries, all empty, so callers can index without checking.
        QTest::newRow("spaces") << "   " << QStringList{"", "", "", ""};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        const auto got = splitBoxShorthand(text);
        QCOMPARE((QStringList{got[0], got[1], got[2], got[3]}), parts);
    }

    void compose_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("shorthand");
        // The shortest form is expected: the left goes when it equals the right, then the bottom
        // when it equals the top, then the right when it equals the top.
        QTest::newRow("pairs") << QStringList{"1", "2", "1", "2"} << "1 2";
        QTest::newRow("three") << QStringList{"1", "2", "3", "2"} << "1 2 3";
        QTest::newRow("same") << QStringList{"1", "1", "1", "1"} << "1";
        QTest::newRow("four") << QStringList{"1", "2", "3", "4"} << "1 2 3 4";
        QTest::newRow("empty") << QStringList{"", "", "", ""} << "";
        // Empty fields keep their place as bare spaces. The left equals the right and is dropped,
        // but the empty bottom differs from the top, so three parts remain: 10px and two empty
        // ones.
        QTest::newRow("only top") << QStringList{"10px", "", "", ""} << "10px  ";
        // The left differs from the right, so all four parts are written, three of them empty.
        QTest::newRow("only left") << QStringList{"", "", "", "5"} << "   5";
    }

    void compose()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, shorthand);
        QCOMPARE(composeBoxShorthand(fields[0], fields[1], fields[2], fields[3]), shorthand);
    }

    void boxEditorReportsUserEditsOnly()
    {
        BoxModelEditor editor(true);
        QSignalSpy spy(&editor, &BoxModelEditor::edited);
        editor.setShorthand(QStringLiteral("4px 8px"));
        // Loading a value is not an edit. Were it reported, showing a stored value would write it
        // back.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(editor.field(1)->text(), QStringLiteral("8px"));
        // setText() does not emit editingFinished, so the test emits it to stand for leaving the
        // field.
        editor.field(2)->setText(QStringLiteral(" 6px "));
        emit editor.field(2)->editingFinished();
        emit editor.field(2)->editingFinished();
        // Both signals are reported although the text did not change between them, as the loaded
        // value is still the old one.
        QCOMPARE(spy.count(), 2);
        // The blanks around 6px are trimmed, and the left is left out because it still equals the
        // right at 8px.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("4px 8px 6px"));
    }

    // A value the four parts cannot show is edited whole: changing what is seen keeps what is not.
    void boxEditorKeepsWhatThePartsCannotShow_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("written");
        QTest::newRow("four parts") << "1px 2px 3px 4px" << false << "1px 9px 3px 4px";
        // Two stored parts fill the fields as 1px, 2px, 1px, 2px. Once the right becomes 9px it no
        // longer equals the left, so four parts must be written.
        QTest::newRow("two parts") << "1px 2px" << false << "1px 9px 1px 2px";
        // The fields that were not touched keep the stored capitals; nothing is rewritten to px.
        QTest::newRow("own spelling") << "2PX" << false << "2PX 9px 2PX 2PX";
        QTest::newRow("fifth part") << "1px 2px 3px 4px 5px" << true << "1px 9px 3px 4px 5px";
        // The spaces inside calc() would be taken for part breaks if the value were split.
        QTest::newRow("calc") << "calc(1px + 2px) 4px" << true << "calc(1px + 9px) 4px";
        QTest::newRow("var") << "var(--x) 2px" << true << "var(--x) 9px";
        QTest::newRow("flag") << "2px !important" << true << "9px !important";
        QTest::newRow("elliptic corners") << "10px 2px / 4px" << true << "10px 9px / 4px";
        // Longer than a line edit keeps unless told: what it cut would be written back.
        const QString longPart = QString(40000, QLatin1Char('1')) + QStringLiteral("px");
        // QLineEdit holds 32767 characters by default and this part has 40002, so the row fails if
        // the limit is not lifted.
        QTest::newRow("part longer than a field holds") << longPart + " 2px" << true << longPart + " 9px";
        const QString longCalc = QStringLiteral("calc(") + QStringLiteral("1px + ").repeated(8000);
        // 8000 repeats of six characters make 48000. They contain 1px alone, so replacing 2px
        // later changes just the end.
        QTest::newRow("longer than a field holds") << longCalc + "2px)" << true << longCalc + "9px)";
    }

    void boxEditorKeepsWhatThePartsCannotShow()
    {
        QFETCH(QString, stored);
        QFETCH(bool, whole);
        QFETCH(QString, written);
        BoxModelEditor editor(false);
        QSignalSpy spy(&editor, &BoxModelEditor::edited);
        editor.setShorthand(stored);
        QCOMPARE(editor.showsWhole(), whole);
        // isHidden() reads the explicit hide flag. isVisible() would be false for all of these
        // fields, because the editor is never shown.
        QCOMPARE(editor.wholeField()->isHidden(), !whole);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(editor.field(i)->isHidden(), whole);
        // Field 1 is the right side, which is why 9px lands in the second place of the rows edited
        // by parts.
        QLineEdit *changed = whole ? editor.wholeField() : editor.field(1);
        if (whole)
            QCOMPARE(changed->text(), stored);
        // Leaving it as shown writes nothing.
        emit changed->editingFinished();
        // An unchanged value must not be composed again, or merely tabbing through would rewrite
        // the stored spelling.
        QCOMPARE(spy.count(), 0);
        changed->setText(whole ? QString(stored).replace(QStringLiteral("2px"), QStringLiteral("9px")) : QStringLiteral("9px"));
        emit changed->editingFinished();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), written);
        // A value the parts can show brings them back.
        editor.setShorthand(QStringLiteral("1px"));
        QVERIFY(!editor.showsWhole());
        QVERIFY(editor.wholeField()->isHidden());
        // Switching back to the four fields is silent as well; the count still stands at the one
        // edit above.
        QCOMPARE(spy.count(), 1);
    }

    void dimension_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        // The test loads 1em first, so a bare number takes over em.
        QTest::newRow("keeps unit") << "12" << "12em" << "em";
        // The unit is matched without regard to case and returned in lower case, unlike in the box
        // editor, which keeps 2PX.
        QTest::newRow("case of unit") << "12PX" << "12px" << "px";
        QTest::newRow("new unit") << "50vh" << "50vh" << "vh";
        // Text that is no plain number and unit comes back untouched, and the unit list stays on
        // the earlier em.
        QTest::newRow("calc kept whole") << "calc(100% - 4px)" << "calc(100% - 4px)" << "em";
        QTest::newRow("trailing point") << "5." << "5." << "em";
        // Here the unit list has no auto entry, so the word is kept as typed, capitals included;
        // with such an entry it is a unit, as dimensionAutoAndUnits shows.
        QTest::newRow("auto without entry") << "AUTO" << "AUTO" << "em";
        QTest::newRow("out of range kept whole") << "99999px" << "99999px" << "em";
        // Numbers are written without trailing zeros.
        QTest::newRow("decimals") << "12.50px" << "12.5px" << "px";
        QTest::newRow("negative") << "-3.25em" << "-3.25em" << "em";
        QTest::newRow("empty") << "" << "" << "em";
    }

    void dimension()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        DimensionEdit edit;
        // A fresh editor reads as empty, not as 0 with some unit.
        QCOMPARE(edit.value(), QString());
        edit.setValue(QStringLiteral("1em"));
        // The spy starts after the first load, and the second load must be silent too.
        QSignalSpy spy(&edit, &DimensionEdit::edited);
        edit.setValue(text);
        QCOMPARE(edit.value(), value);
        QCOMPARE(edit.unitList()->currentText(), unit);
        QCOMPARE(spy.count(), 0);
    }

    // A value the number and unit cannot show is edited whole: a unit picked over it cannot
    // write "0em" in its place, and leaving it as shown writes nothing.
    void dimensionKeepsWhatItCannotShow_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        // Picking another unit keeps the number and converts nothing: 12px becomes 12em. The typed
        // column is unused in rows that are not edited whole.
        QTest::newRow("number and unit") << "12px" << false << "" << "12em";
        QTest::newRow("new unit") << "50vh" << false << "" << "50em";
        QTest::newRow("calc") << "calc(100% - 4px)" << true << "calc(100% - 8px)" << "calc(100% - 8px)";
        QTest::newRow("var") << "var(--gap)" << true << "var(--gap, 4px)" << "var(--gap, 4px)";
        QTest::newRow("flag") << "4px !important" << true << "6px !important" << "6px !important";
        // A third decimal sends the value to the whole field, so it cannot be rounded away; the
        // two decimals of -3.25em above still fit the number field.
        QTest::newRow("more decimals") << "1.125em" << true << "1.25em" << "1.25em";
        QTest::newRow("out of range") << "12000px" << true << "12001px" << "12001px";
        QTest::newRow("auto without the unit") << "auto" << true << "2px" << "2px";
        const QString longCalc = QStringLiteral("calc(") + QStringLiteral("1px + ").repeated(8000);
        QTest::newRow("longer than a field holds") << longCalc + "1px)" << true << longCalc + "2px)" << longCalc + "2px)";
    }

    void dimensionKeepsWhatItCannotShow()
    {
        QFETCH(QString, stored);
        QFETCH(bool, whole);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        DimensionEdit edit;
        QSignalSpy spy(&edit, &DimensionEdit::edited);
        edit.setValue(stored);
        QCOMPARE(edit.showsWhole(), whole);
        QCOMPARE(edit.wholeField()->isHidden(), !whole);
        QCOMPARE(edit.numberField()->isHidden(), whole);
        QCOMPARE(edit.unitList()->isHidden(), whole);
        QCOMPARE(edit.value(), whole ? stored : edit.value());
        // Leaving it as shown writes nothing.
        emit edit.numberField()->editingFinished();
        emit edit.wholeField()->editingFinished();
        // Both fields have signalled by now, the hidden one included, and neither may report an
        // unchanged value.
        QCOMPARE(spy.count(), 0);
        if (whole) {
            QCOMPARE(edit.wholeField()->text(), stored);
            edit.wholeField()->setText(typed);
            emit edit.wholeField()->editingFinished();
        } else {
            // A change of unit is reported at once, without editingFinished. The entry must exist,
            // as findText() would otherwise give -1 and clear the selection.
            edit.unitList()->setCurrentIndex(edit.unitList()->findText(QStringLiteral("em")));
        }
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), written);
        // A value the number and unit can show brings them back.
        edit.setValue(QStringLiteral("3px"));
        QVERIFY(!edit.showsWhole());
        QVERIFY(edit.wholeField()->isHidden());
        QCOMPARE(edit.value(), QStringLiteral("3px"));
        // Returning to number and unit reports nothing, so the count is still that of the single
        // edit.
        QCOMPARE(spy.count(), 1);
    }

    void dimensionAutoAndUnits()
    {
        DimensionEdit edit;
        // With auto in the list the word is an ordinary choice of unit rather than a value to edit
        // whole.
        edit.setUnits({QStringLiteral("px"), QStringLiteral("auto")});
        QSignalSpy spy(&edit, &DimensionEdit::edited);
        edit.setValue(QStringLiteral("auto"));
        QCOMPARE(edit.value(), QStringLiteral("auto"));
        // auto takes no number, so the number field is disabled until a real unit is picked.
        QVERIFY(!edit.numberField()->isEnabled());
        edit.unitList()->setCurrentIndex(0); // the user picks px
        QCOMPARE(spy.count(), 1);
        // No number was set while auto was shown, so the new unit starts from 0.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("0px"));
        QVERIFY(edit.numberField()->isEnabled());

        DimensionEdit units;
        units.setUnits({QStringLiteral("px"), QStringLiteral("em"), QStringLiteral("rem")});
        units.unitList()->setCurrentIndex(1);
        // Created after em was chosen, so that choice is not counted and whatever arrives comes
        // from setUnits.
        QSignalSpy quiet(&units, &DimensionEdit::edited);
        units.setUnits({QStringLiteral("em"), QStringLiteral("%")});
        // The unit is kept by its text, not its index: em moves from place 1 to place 0 and stays
        // selected.
        QCOMPARE(units.unitList()->currentText(), QStringLiteral("em"));
        units.setUnits({QStringLiteral("vw"), QStringLiteral("%")});
        // em is missing from this list, so the first entry is taken.
        QCOMPARE(units.unitList()->currentText(), QStringLiteral("vw"));
        // Neither the kept unit nor the replaced one counts as a user edit.
        QCOMPARE(quiet.count(), 0);
    }
};

UIKIT_TEST(TestEditors)

} // namespace editors
#include "TestEditors.moc"
