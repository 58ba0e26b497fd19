// The report binding picker: the texts it composes from parameters, data sources and
// expressions, its preview against the report with the colour swatch, and its hints.
#include "TessanTestRegistry.h"

#include "NestedLoopGuard.h"
#include "ScriptedPrompts.h"
#include "ShownBoxes.h"
#include "bindings/BindingPickerDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace reportbindingpicker {

using namespace ostrel::tessan;

namespace {

// The tests address these entries by row, so the order counts: parameters are site 0, colour 1 and
// the unnamed one 2; data sources are history 0 and speed 1. The colour default is there to turn
// the swatch on.
ReportData pickerReport()
{
    ReportData report;
    ReportParameter site;
    site.name = QStringLiteral("site");
    site.defaultValue = QStringLiteral("North");
    ReportParameter colour;
    colour.name = QStringLiteral("colour");
    colour.defaultValue = QStringLiteral("#ff0000");
    // Left with neither name nor default, so its row has to fall back to the placeholder texts for
    // both.
    ReportParameter unnamed;
    report.parameters = {site, colour, unnamed};
    ReportDataSource history;
    history.name = QStringLiteral("history");
    history.type = QStringLiteral("tagHistory");
    ReportDataSource speed;
    speed.name = QStringLiteral("speed");
    speed.type = QStringLiteral("tag");
    // The definition begins with a bracket of its own, which is why the preview expected further
    // down shows two in a row.
    speed.definition = QStringLiteral("[DEFAULT]Pump/Speed");
    report.dataSources = {history, speed};
    return report;
}

// Searches the whole widget tree by class and object name and gives null when nothing matches. The
// tests use the result directly, so the object names set in the dialog are part of what they rely
// on.
template <typename T>
T *pickerChild(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

class TestReportBindingPicker : public QObject
{
    Q_OBJECT
private slots:
    // Escape asks before a typed expression goes; untouched, or back as it was, it just closes.
    void escapeAsksBeforeAComposedBindingGoes()
    {
        // While this lives the discard question is answered from the script and recorded. It has
        // to exist before the first Escape, or the question would open as a real box.
        tessantest::ScriptedPrompts prompts;
        // The picker takes the report by address, so the report is declared first and outlives it.
        const ReportData report = pickerReport();
        BindingPickerDialog picker(&report, QStringLiteral("{param.site}"), QStringLiteral("text"));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker, 30000));
        auto *expression = pickerChild<QPlainTextEdit>(&picker, "bindingPickerExpression");
        // The expression editor sits on the third tab; a widget on a tab that is not current is
        // not visible and cannot take the focus.
        pickerChild<QTabWidget>(&picker, "bindingPickerTabs")->setCurrentIndex(2);
        expression->setFocus();
        QTest::keyClicks(expression, "{param.site} + \" line\"");
        // The answer is queued before the key press, because the question is asked while Escape is
        // being handled.
        prompts.answer(QMessageBox::Cancel);
        QTest::keyClick(&picker, Qt::Key_Escape);
        QCOMPARE(prompts.messageTitles(), QStringList{"Discard changes?"});
        QVERIFY(picker.isVisible());
        // Cancel has to leave the typed work whole. The string line holds the expression with the
        // "=" the picker put in front of it.
        QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), QStringLiteral("={param.site} + \" line\""));
        // The blanks around the text are deliberate: the picker opened with "{param.site}", and "
        // {param.site} " still counts as that binding, so there is nothing to discard.
        pickerChild<QLineEdit>(&picker, "bindingPickerString")->setText(QStringLiteral(" {param.site} "));
        QTest::keyClick(&picker, Qt::Key_Escape);
        QVERIFY(!picker.isVisible());
        // Still the one message from the first Escape, so the second one closed the picker without
        // asking.
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(picker.result(), int(QDialog::Rejected));
    }

    // Without a prompt driver the question opens over the picker without waiting: Escape returns
    // with it up, and only Discard closes the picker.
    void theDiscardQuestionWaitsForNothing()
    {
        const ReportData report = pickerReport();
        BindingPickerDialog picker(&report, QStringLiteral("{param.site}"), QStringLiteral("text"));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker, 30000));
        pickerChild<QLineEdit>(&picker, "bindingPickerString")->setText(QStringLiteral("{param.colour}"));
        // Watches for nested event loops and is read at the end. It is set up before the first
        // Escape so that both rounds of the question fall under it.
        tessantest::NestedLoopGuard guard;
        // Looked up afresh at each step, since the first box goes away and a second one opens
        // later. Null means that no box is up, which the checks below rely on.
        const auto question = [&picker] { return tessantest::shownBox(&picker, QStringLiteral("discardChangesBox")); };
        QTest::keyClick(&picker, Qt::Key_Escape);
        QVERIFY(question() && picker.isVisible());
        tessantest::pressButton(question(), QStringLiteral("Keep editing"));
        QVERIFY(!question() && picker.isVisible());
        QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), QStringLiteral("{param.colour}"));
        // Closing from code takes the same path as Escape: the binding still differs from the one
        // the picker opened with, so reject() brings the question back instead of closing.
        picker.reject();
        QVERIFY(question());
        tessantest::pressButton(question(), QStringLiteral("Discard"));
        QVERIFY(!picker.isVisible());
        QCOMPARE(picker.result(), int(QDialog::Rejected));
        QCOMPARE(guard.nested, 0);
    }

    // With a null report both lists hold one placeholder row in place of entries, and an empty
    // context gives the general title and no hint.
    void withoutAReport()
    {
        BindingPickerDialog picker(nullptr, QStringLiteral("{ds.x.y}"), QString());
        QCOMPARE(picker.windowTitle(), QStringLiteral("Insert binding"));
        QCOMPARE(pickerChild<QListWidget>(&picker, "bindingPickerParameters")->item(0)->text(),
                 QStringLiteral("(No parameters defined in this report)"));
        QCOMPARE(pickerChild<QListWidget>(&picker, "bindingPickerSources")->item(0)->text(),
                 QStringLiteral("(No data sources defined in this report)"));
        // Nothing can resolve the reference without a report, so the preview falls back to the
        // binding text itself.
        QCOMPARE(pickerChild<QLabel>(&picker, "bindingPickerPreview")->text(), QStringLiteral("{ds.x.y}"));
        QVERIFY(pickerChild<QLabel>(&picker, "bindingPickerHint")->isHidden());
        // An empty binding can be accepted.
        pickerChild<QLineEdit>(&picker, "bindingPickerString")->clear();
        QCOMPARE(pickerChild<QLabel>(&picker, "bindingPickerPreview")->text(), QStringLiteral("(empty)"));
        pickerChild<QPushButton>(&picker, "bindingPickerAccept")->click();
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QVERIFY(picker.selectedBinding().isEmpty());
    }

    // Parameters, data sources and the expression editor all write into the one string line, and
    // the preview follows that line. The steps build on each other: the picker stays the same
    // throughout, so each check starts from what the step before left behind.
    void composesBindings()
    {
        const ReportData report = pickerReport();
        // The "fill" context is what brings up the colour hint checked below; the "text" and
        // "dataSource" contexts are covered by the other tests.
        BindingPickerDialog picker(&report, QString(), QStringLiteral("fill"));
        auto *string = pickerChild<QLineEdit>(&picker, "bindingPickerString");
        auto *parameters = pickerChild<QListWidget>(&picker, "bindingPickerParameters");
        QCOMPARE(parameters->item(0)->text(), QStringLiteral("site [default: North]"));
        QCOMPARE(parameters->item(2)->text(), QStringLiteral("(unnamed) [default: \u2014]"));
        // Changing the current row from code picks it, unlike the focus arriving by Tab, which a
        // later test covers.
        parameters->setCurrentRow(0);
        QCOMPARE(string->text(), QStringLiteral("{param.site}"));
        // The preview shows what the binding gives with the parameter's default: "{param.site}"
        // reads "North". That is no colour, so the swatch stays hidden.
        QCOMPARE(pickerChild<QLabel>(&picker, "bindingPickerPreview")->text(), QStringLiteral("North"));
        QVERIFY(pickerChild<QLabel>(&picker, "bindingPickerSwatch")->isHidden());
        // A colour result shows its swatch.
        parameters->setCurrentRow(1);
        // The picker is never shown in this test, so isVisible() would be false for any child.
        // isHidden() turns false once the label itself has been told to show.
        QVERIFY(!pickerChild<QLabel>(&picker, "bindingPickerSwatch")->isHidden());
        // "#ff0000" arrives as red 255 with full alpha. Just the start of the style is compared,
        // which leaves the rest of the swatch's look free to change.
        QVERIFY(pickerChild<QLabel>(&picker, "bindingPickerSwatch")->styleSheet().startsWith(
            QStringLiteral("background: rgba(255,0,0,255);")));
        QCOMPARE(pickerChild<QLabel>(&picker, "bindingPickerHint")->text(),
                 QStringLiteral("Color bindings accept #RRGGBB, rgb(…), or named colors."));
        // A data source with an empty field reads "value"; with a field, that field.
        auto *sources = pickerChild<QListWidget>(&picker, "bindingPickerSources");
        auto *field = pickerChild<QLineEdit>(&picker, "bindingPickerField");
        field->clear();
        sources->setCurrentRow(0);
        QCOMPARE(string->text(), QStringLiteral("{ds.history.value}"));
        // Editing the field composes the binding again for the row that is still current, with the
        // blanks around the name removed: " avg " gives "{ds.history.avg}".
        field->setText(QStringLiteral(" avg "));
        QCOMPARE(string->text(), QStringLiteral("{ds.history.avg}"));
        sources->setCurrentRow(1);
        // A tag data source previews as its definition in square brackets, so
        // "[DEFAULT]Pump/Speed" gains an outer pair.
        QCOMPARE(pickerChild<QLabel>(&picker, "bindingPickerPreview")->text(), QStringLiteral("[[DEFAULT]Pump/Speed]"));
        // Expressions get their "=", once; a blank one keeps the last binding.
        auto *expression = pickerChild<QPlainTextEdit>(&picker, "bindingPickerExpression");
        expression->setPlainText(QStringLiteral("now()"));
        QCOMPARE(string->text(), QStringLiteral("=now()"));
        expression->setPlainText(QStringLiteral("=now()"));
        QCOMPARE(string->text(), QStringLiteral("=now()"));
        expression->setPlainText(QStringLiteral("  "));
        QCOMPARE(string->text(), QStringLiteral("=now()"));
        // The blanks stay in the string line while editing and are trimmed from the accepted
        // binding.
        string->setText(QStringLiteral("  {param.site}  "));
        pickerChild<QPushButton>(&picker, "bindingPickerAccept")->click();
        QCOMPARE(picker.selectedBinding(), QStringLiteral("{param.site}"));
    }

    void longBindingsStayWhole()
    {
        // Past the 32767 characters a line edit keeps by default: an expression typed in, and
        // one the shape already had, come back whole.
        const ReportData report = pickerReport();
        // 7 + 40000 + 1 = 40008 characters, and 40009 with the "=", so a line edit left at its
        // default limit would cut it.
        const QString body = QStringLiteral("concat(") + QString(40000, QLatin1Char('x')) + QLatin1Char(')');
        {
            BindingPickerDialog picker(&report, QString(), QStringLiteral("text"));
            pickerChild<QPlainTextEdit>(&picker, "bindingPickerExpression")->setPlainText(body);
            pickerChild<QPushButton>(&picker, "bindingPickerAccept")->click();
            // The sizes are compared first, so a cut binding fails with two short numbers before
            // the long texts are compared.
            QCOMPARE(picker.selectedBinding().size(), body.size() + 1);
            QCOMPARE(picker.selectedBinding(), QLatin1Char('=') + body);
        }
        // The opposite direction: the stored binding is split into "=" and body for the editor,
        // and accepting it untouched has to put the two together again without loss.
        BindingPickerDialog picker(&report, QLatin1Char('=') + body, QStringLiteral("text"));
        QCOMPARE(pickerChild<QPlainTextEdit>(&picker, "bindingPickerExpression")->toPlainText(), body);
        pickerChild<QPushButton>(&picker, "bindingPickerAccept")->click();
        QCOMPARE(picker.selectedBinding(), QLatin1Char('=') + body);
    }

    // In this context the picker chooses a whole data source, so a pick gives the bare name
    // "history" instead of a "{ds.…}" reference, and the field name has no use.
    void forADataSource()
    {
        const ReportData report = pickerReport();
        BindingPickerDialog picker(&report, QStringLiteral("=format(x)"), QStringLiteral("dataSource"));
        QCOMPARE(picker.windowTitle(), QStringLiteral("Choose data source"));
        QCOMPARE(pickerChild<QPushButton>(&picker, "bindingPickerAccept")->text(), QStringLiteral("Use data source"));
        QCOMPARE(pickerChild<QTabWidget>(&picker, "bindingPickerTabs")->currentIndex(), 1);
        // The field may be hidden itself or sit in a container that is. isVisibleTo() covers the
        // second case, and it works although the picker is never shown, as it asks what showing
        // the picker would reveal.
        QVERIFY(pickerChild<QLineEdit>(&picker, "bindingPickerField")->isHidden() ||
                !pickerChild<QLineEdit>(&picker, "bindingPickerField")->isVisibleTo(&picker));
        // The current binding opens in the expression editor without its "=".
        QCOMPARE(pickerChild<QPlainTextEdit>(&picker, "bindingPickerExpression")->toPlainText(), QStringLiteral("format(x)"));
        QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), QStringLiteral("=format(x)"));
        auto *sources = pickerChild<QListWidget>(&picker, "bindingPickerSources");
        // Row 1 is the "tag" source. It stays in the list but disabled, with the reason in its
        // tooltip.
        QListWidgetItem *tag = sources->item(1);
        QVERIFY(!(tag->flags() & Qt::ItemIsEnabled));
        QCOMPARE(tag->toolTip(), QStringLiteral("A tag data source is a single value, not rows. Use a tag history, query, "
                                                "named query or script data source here."));
        sources->setCurrentRow(0);
        QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), QStringLiteral("history"));
        QCOMPARE(pickerChild<QLabel>(&picker, "bindingPickerHint")->text(),
                 QStringLiteral("Charts and tables need a data source that returns rows."));
    }
    // Tabbing into a list makes its first row current but picks nothing: Enter keeps the
    // binding the dialog opened with. Space or an arrow key on a row picks it.
    void tabbingIntoAListKeepsTheBinding_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("picked");
        // Both lists must behave alike under the keyboard; they differ in the form of the picked
        // text, a reference for a parameter and a bare name for a data source.
        QTest::newRow("parameter") << QStringLiteral("text") << QStringLiteral("bindingPickerParameters")
                                   << QStringLiteral("{param.site}");
        QTest::newRow("data source") << QStringLiteral("dataSource") << QStringLiteral("bindingPickerSources")
                                     << QStringLiteral("history");
    }

    void tabbingIntoAListKeepsTheBinding()
    {
        QFETCH(QString, context);
        QFETCH(QString, list);
        QFETCH(QString, picked);
        const ReportData report = pickerReport();
        // Brings the focus into the list the way a user does, by Tab from the tab bar. Calling
        // setFocus() on the list would skip the very step under test. Gives null when the window
        // never becomes active or the list is not reached.
        const auto tabInto = [&list](BindingPickerDialog &picker) -> QListWidget * {
            picker.show();
            picker.activateWindow();
            if (!QTest::qWaitForWindowActive(&picker, 30000))
                return nullptr;
            pickerChild<QTabWidget>(&picker, "bindingPickerTabs")->tabBar()->setFocus(Qt::TabFocusReason);
            auto *target = picker.findChild<QListWidget *>(list);
            // Each Tab goes to the widget that has the focus at that moment. The limit of 20 turns
            // a broken tab order into a failed check instead of an endless loop.
            for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            return QApplication::focusWidget() == target ? target : nullptr;
        };
        {
            // Neither list can compose "=now()", so a row picked by accident would show at once in
            // the string line.
            BindingPickerDialog picker(&report, QStringLiteral("=now()"), context);
            QListWidget *target = tabInto(picker);
            QVERIFY(target);
            QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), QStringLiteral("=now()"));
            QTest::keyClick(target, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!picker.isVisible(), 30000);
            QCOMPARE(picker.result(), int(QDialog::Accepted));
            QCOMPARE(picker.selectedBinding(), QStringLiteral("=now()"));
        }
        // The first picker has been accepted and closed, so the picking keys get a new one that
        // starts from the same binding.
        BindingPickerDialog picker(&report, QStringLiteral("=now()"), context);
        QListWidget *target = tabInto(picker);
        QVERIFY(target);
        QTest::keyClick(target, Qt::Key_Space);
        QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), picked);
        // Just the parameter list has a second row to move to: in the "dataSource" context the row
        // below history is the disabled tag source.
        if (context == QLatin1String("text")) {
            QTest::keyClick(target, Qt::Key_Down);
            QCOMPARE(pickerChild<QLineEdit>(&picker, "bindingPickerString")->text(), QStringLiteral("{param.colour}"));
        }
    }
};

TESSAN_TEST(TestReportBindingPicker)

} // namespace reportbindingpicker
#include "TestReportBindingPicker.moc"
