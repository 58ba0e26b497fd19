// The UDT dialogs against the real gateway: the definition editor's rows and
// checks, a new instance, an instance's overrides, and folder promotion, each
// sending one request at a time.
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"
#include "clients/CountingProxy.h"

#include "tags/FolderToUdtDialog.h"
#include "tags/UdtEditorDialog.h"
#include "tags/UdtInstanceDialogs.h"
#include "window/ModalDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>

namespace udtdialogs {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

// Makes the asynchronous fetch look like a plain call by running the event loop until the callback
// sets done. The callback writes to locals by reference; context is declared after them and so is
// destroyed before them. On a timeout the list is empty and a warning is logged, so the caller's
// own check is what fails.
QList<UdtDefinition> knownDefinitions(KestorTagClient &client)
{
    QList<UdtDefinition> out;
    bool done = false;
    QObject context;
    client.fetchUdts(&context, [&](bool, const QList<UdtDefinition> &definitions, const QString &) {
        out = definitions;
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, kEditorWaitMs))
        qWarning("no UDT list");
    return out;
}

// Asks the gateway anew on each call, so a definition made by a dialog a moment ago is in the
// list.
QStringList knownDefinitionNames(KestorTagClient &client)
{
    QStringList names;
    for (const UdtDefinition &d : knownDefinitions(client))
        names << d.name;
    return names;
}

// The editor's columns are 0 name, 1 type, 2 default value or expression, 3 units. The type is a
// combo box set as a cell widget, so it is not reached through item(). The result is null if the
// cell holds no combo box.
QComboBox *typeComboAt(QTableWidget *table, int row)
{
    return qobject_cast<QComboBox *>(table->cellWidget(row, 1));
}

} // namespace

// The tests share one gateway and run in the order they are declared. Definitions and instances
// made by one stay for those after it, so each uses names of its own, and overrides are cleared
// again by the tests that set them.
class TestUdtDialogs : public QObject
{
    Q_OBJECT
private slots:
    // If a check fails here QTest skips all the tests, so they may use the gateway and the client
    // without checking them.
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        QVERIFY(m_gateway->start());
        m_client = std::make_unique<KestorTagClient>(m_gateway->baseUrl(), m_gateway->token());
    }

    // Taken down in the reverse order of set-up, so the client is gone before the gateway it talks
    // to.
    void cleanupTestCase()
    {
        m_client.reset();
        m_gateway.reset();
    }

    void editorRowsAndChecks()
    {
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        // This holds only while no promotion has added a definition, so this test has to stay
        // ahead of those.
        QCOMPARE(known.size(), 3);
        // A nested type the list does not know stays as it was, not "bool".
        UdtDefinition pump;
        pump.name = QStringLiteral("Pump");
        // The fields in order are name, type, referenced definition, expression, units and default
        // value. The three rows cover a nested type, an expression with blanks around it, and a
        // plain type with units and a default.
        pump.members << UdtMemberDef{QStringLiteral("Drive"), QStringLiteral("udt"), QStringLiteral("Ghost"), {}, {}, {}}
                     << UdtMemberDef{QStringLiteral("Calc"), QStringLiteral("expression"), {}, QStringLiteral("  {x} * 2 "), {}, {}}
                     << UdtMemberDef{QStringLiteral("Rpm"), QStringLiteral("int32"), {}, {}, QStringLiteral("rpm"), QVariant(qint64(7))};
        windowtest::ModalDriver driver;
        UdtEditorDialog editor(known, pump);
        showUnderTest(editor);
        auto *table = editor.findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        // For a nested member the box shows the name of the referenced definition, not the word
        // "udt". The result further down has to split it again into type and reference.
        QCOMPARE(typeComboAt(table, 0)->currentText(), QStringLiteral("Ghost"));
        // A nested member has no default of its own, so its cell cannot be edited or even
        // selected.
        QCOMPARE(table->item(0, 2)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
        QCOMPARE(table->item(2, 2)->text(), QStringLiteral("7"));
        // A type turned into a definition clears its default; back to int32 it is editable again, empty.
        typeComboAt(table, 2)->setCurrentText(QStringLiteral("Motor"));
        QCOMPARE(table->item(2, 2)->text(), QString());
        QCOMPARE(table->item(2, 2)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
        typeComboAt(table, 2)->setCurrentText(QStringLiteral("int32"));
        QVERIFY(table->item(2, 2)->flags().testFlag(Qt::ItemIsEditable));
        // Typed in exponent form on purpose: the int32 member must come out as the whole number
        // 1000 at the end.
        table->item(2, 2)->setText(QStringLiteral("1e3"));
        // Moving the first row up does nothing; down keeps every row's texts.
        table->setCurrentCell(0, 0);
        // Row 0 has nothing above it, so the click must leave the order alone and not run past the
        // top of the table.
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditor_arrow_upward")), Qt::LeftButton);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Drive"));
        // Drive and Calc change places, so the order from here on is Calc, Drive, Rpm. The row
        // indexes and the result below count on it.
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditor_arrow_downward")), Qt::LeftButton);
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("Drive"));
        QCOMPARE(typeComboAt(table, 1)->currentText(), QStringLiteral("Ghost"));
        // The expression travels with its row and keeps its blanks: the text is not trimmed on the
        // way.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("  {x} * 2 "));

        auto *name = editor.findChild<QLineEdit *>(QStringLiteral("udtEditorName"));
        auto *error = editor.findChild<QLabel *>(QStringLiteral("udtEditorError"));
        auto *apply = editor.findChild<QPushButton *>(QStringLiteral("udtEditorApply"));
        // Motor is one of the gateway's definitions, while the definition being edited is Pump, so
        // the name would clash.
        name->setText(QStringLiteral("Motor"));
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(error->text(), QStringLiteral("Name 'Motor' is already used by another definition."));
        name->setText(QStringLiteral("Pump"));
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditor_add")), Qt::LeftButton);
        // The trailing blank must not hide the clash: names are compared trimmed, and the message
        // shows the trimmed name.
        table->item(3, 0)->setText(QStringLiteral("Calc "));
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(error->text(), QStringLiteral("Duplicate member name: 'Calc'"));
        // The remove button acts on the current row, so the faulty row is selected first. The next
        // Apply then finds nothing left to refuse and closes the dialog.
        table->setCurrentCell(3, 0);
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditor_remove")), Qt::LeftButton);
        QTest::mouseClick(apply, Qt::LeftButton);
        QVERIFY(!editor.isVisible());
        const UdtDefinition result = editor.result();
        QCOMPARE(result.members.size(), 3);
        // Ghost is still unknown to the list, yet the member goes out as a nested type with its
        // reference whole, so saving does not damage a definition that refers to it.
        QCOMPARE(result.members.at(1).type, QStringLiteral("udt"));
        QCOMPARE(result.members.at(1).udtRef, QStringLiteral("Ghost"));
        QCOMPARE(result.members.at(0).expression, QStringLiteral("  {x} * 2 "));
        QCOMPARE(result.members.at(2).defaultValue, QVariant(qint64(1000)));
    }

    // A member added from the keyboard is named by what is typed next: the new row's name is
    // being edited, its text chosen.
    void anAddedMemberIsNamedByTheNextKeys()
    {
        windowtest::ModalDriver driver;
        UdtEditorDialog editor(knownDefinitions(*m_client), UdtDefinition{});
        showUnderTest(editor);
        editor.activateWindow();
        // Without an active window the application has no focus widget, and the keys below would
        // have nowhere to go.
        QVERIFY(QTest::qWaitForWindowActive(&editor, kEditorWaitMs));
        auto *table = editor.findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        auto *add = editor.findChild<QPushButton *>(QStringLiteral("udtEditor_add"));
        editor.findChild<QLineEdit *>(QStringLiteral("udtEditorName"))->setText(QStringLiteral("Conveyor"));
        // Two rounds, because the second starts with a row already there and must open the new
        // row, not the first one.
        for (const char *name : {"Flow", "Level"}) {
            // Space presses the button that has the focus. Afterwards the focus must have left the
            // button for the name cell's editor, or the typed letters would be lost on the button.
            add->setFocus(Qt::TabFocusReason);
            QTest::keyClick(add, Qt::Key_Space);
            QVERIFY(QApplication::focusWidget());
            QVERIFY(QApplication::focusWidget() != add);
            // The keys go to whatever holds the focus, as they would for a user. The name comes
            // out exact only if the row's initial text was selected and is replaced.
            QTest::keyClicks(QApplication::focusWidget(), QLatin1String(name));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // The delegate takes the text in from the event loop.
            QTRY_COMPARE_WITH_TIMEOUT(table->item(table->rowCount() - 1, 0)->text(), QLatin1String(name), kEditorWaitMs);
        }
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Flow"));
        // The row added last stays the current one.
        QCOMPARE(table->currentRow(), 1);
    }

    // Applied with no edit, every default goes back as the gateway has it: none stays none (not 0
    // or false), a stored number of another form keeps its form; an edited or retyped row is parsed.
    void anUneditedDefinitionKeepsItsDefaults()
    {
        // Each entry is a way in which parsing the shown text could change a default: null or no
        // default at all, a whole number for a float, a number kept as a string, a fraction in an
        // integer, an empty string.
        const QJsonArray stored = QJsonDocument::fromJson(R"([
            {"name":"Setpoint","type":"int32","units":"bar","defaultValue":null},
            {"name":"Run","type":"bool"},
            {"name":"Gain","type":"float","defaultValue":5},
            {"name":"Count","type":"int32","defaultValue":"12"},
            {"name":"Limit","type":"int64","defaultValue":2.5},
            {"name":"Ratio","type":"double","defaultValue":0.1},
            {"name":"Label","type":"string","defaultValue":""},
            {"name":"Trip","type":"bool","defaultValue":null},
            {"name":"Low","type":"float","defaultValue":null}
        ])").array();
        UdtDefinition pump;
        pump.name = QStringLiteral("Pump");
        for (const QJsonValue &member : stored)
            pump.members << udtMemberFromJson(member.toObject());
        // Presses Apply and returns the resulting members as JSON. If the dialog refuses and stays
        // open its message is logged, since the comparison that fails afterwards would not say
        // why.
        const auto applied = [](UdtEditorDialog &editor) {
            auto *error = editor.findChild<QLabel *>(QStringLiteral("udtEditorError"));
            QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditorApply")), Qt::LeftButton);
            if (editor.isVisible())
                qWarning("not applied: %s", qPrintable(error->text()));
            QJsonArray out;
            for (const UdtMemberDef &m : editor.result().members)
                out.append(udtMemberToJson(m));
            return out;
        };
        // The expectation is the members written straight back, not the literal above, so whatever
        // reading and writing alone do to the form is not blamed on the editor.
        QJsonArray expected;
        for (const UdtMemberDef &m : std::as_const(pump.members))
            expected.append(udtMemberToJson(m));
        {
            // No other definitions are passed, so the name Pump cannot clash and Apply depends on
            // the rows alone.
            UdtEditorDialog editor({}, pump);
            showUnderTest(editor);
            QCOMPARE(applied(editor), expected);
        }
        // A row moved keeps its default; one edited, and one whose type changed, take what they show.
        UdtEditorDialog editor({}, pump);
        showUnderTest(editor);
        auto *table = editor.findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        table->setCurrentCell(0, 0);
        // The order is now Run, Setpoint, Gain, Count, Limit, Ratio, Label, Trip, Low. Row 4 below
        // is therefore Limit, whose stored 2.5 is replaced by 3, and row 8 is Low, which changes
        // from float to double.
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditor_arrow_downward")), Qt::LeftButton);
        table->item(4, 2)->setText(QStringLiteral("3"));
        typeComboAt(table, 8)->setCurrentText(QStringLiteral("double"));
        const QJsonArray out = applied(editor);
        QCOMPARE(out.size(), expected.size());
        // The first two rows have changed places and each took its own default along, so a default
        // kept by row number would fail here.
        QCOMPARE(out.at(0), expected.at(1));
        QCOMPARE(out.at(1), expected.at(0));
        QCOMPARE(out.at(4).toObject().value(QStringLiteral("defaultValue")), QJsonValue(3));
        // Low had no default. Once its type is changed the row is read from what it shows, and an
        // empty double cell gives 0.0, no longer null.
        QCOMPARE(out.at(8).toObject().value(QStringLiteral("defaultValue")), QJsonValue(0.0));
    }

    // An imported definition of hundreds of members among a thousand definitions: every row's
    // box shows the one list of types, and a move changes only the two rows it swaps.
    void aLongDefinitionMovesTwoRows()
    {
        QList<UdtDefinition> known;
        // Pads the number to four digits, giving Def0000 to Def0999, so the Def0005 used below is
        // in the list.
        for (int i = 0; i < 1000; ++i)
            known << UdtDefinition{QStringLiteral("Def%1").arg(i, 4, 10, QLatin1Char('0')), {}, {}, 0, {}};
        known << UdtDefinition{QStringLiteral("Big"), {}, {}, 0, {}};
        UdtDefinition big;
        big.name = QStringLiteral("Big");
        // Row 10 refers to the unknown Ghost, the odd rows to Def0005, and the other even rows are
        // floats with units and their own index as default. Any two neighbours thus differ in
        // kind, and a move has to change types and cell states too.
        for (int i = 0; i < 300; ++i) {
            if (i == 10)
                big.members << UdtMemberDef{QStringLiteral("m10"), QStringLiteral("udt"), QStringLiteral("Ghost"), {}, {}, {}};
            else if (i % 2)
                big.members << UdtMemberDef{QStringLiteral("m%1").arg(i), QStringLiteral("udt"), QStringLiteral("Def0005"), {}, {}, {}};
            else
                big.members << UdtMemberDef{QStringLiteral("m%1").arg(i), QStringLiteral("float"), {}, {}, QStringLiteral("bar"),
                                            QVariant(double(i))};
        }
        UdtEditorDialog editor(known, big);
        showUnderTest(editor);
        auto *table = editor.findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        QCOMPARE(table->rowCount(), 300);
        // With 300 boxes of a thousand entries each, a list per box would mean some 300000
        // entries. The boxes point to one model instead, and the comparison is by address.
        const QAbstractItemModel *shared = typeComboAt(table, 0)->model();
        // Seven plain types and the 1000 others. Big is in the known list but is not offered,
        // since a definition cannot contain itself.
        QCOMPARE(shared->rowCount(), 7 + 1000); // not the definition itself
        QCOMPARE(typeComboAt(table, 299)->model(), shared);
        // Only the row of a type the list does not know offers it.
        QCOMPARE(typeComboAt(table, 10)->currentText(), QStringLiteral("Ghost"));
        // This row has a list of its own with one entry more, so that its type can be shown
        // without being offered to the other rows.
        QCOMPARE(typeComboAt(table, 10)->count(), 7 + 1000 + 1);
        QCOMPARE(typeComboAt(table, 12)->findText(QStringLiteral("Ghost")), -1);

        // The boxes and name items are kept as pointers, so that the checks after each move can
        // tell a row left alone from one rebuilt with the same texts.
        QList<QComboBox *> boxes;
        QList<QTableWidgetItem *> names;
        for (int row = 0; row < table->rowCount(); ++row) {
            boxes << typeComboAt(table, row);
            names << table->item(row, 0);
        }
        // The first move swaps a float with a nested type. The second takes row 11 over row 10,
        // the one with the unknown type, so a box has to give up its own list and another has to
        // get one.
        const struct {
            int from;
            const char *button;
            int to;
        } moves[] = {{150, "udtEditor_arrow_downward", 151}, {11, "udtEditor_arrow_upward", 10}};
        for (const auto &move : moves) {
            const QString fromName = table->item(move.from, 0)->text();
            const QString toName = table->item(move.to, 0)->text();
            const QString fromType = typeComboAt(table, move.from)->currentText();
            const QString toType = typeComboAt(table, move.to)->currentText();
            table->setCurrentCell(move.from, 0);
            QTest::mouseClick(editor.findChild<QPushButton *>(QLatin1String(move.button)), Qt::LeftButton);
            // The selection goes along with the moved row, so pressing the arrow again moves the
            // same member on.
            QCOMPARE(table->currentRow(), move.to);
            QCOMPARE(table->item(move.to, 0)->text(), fromName);
            QCOMPARE(table->item(move.from, 0)->text(), toName);
            QCOMPARE(typeComboAt(table, move.to)->currentText(), fromType);
            QCOMPARE(typeComboAt(table, move.from)->currentText(), toType);
            for (int row = 0; row < table->rowCount(); ++row) {
                // The boxes stay where they are and only their choice changes. This holds for the
                // two swapped rows too, while name items may be exchanged in those two alone.
                QCOMPARE(typeComboAt(table, row), boxes.at(row));
                if (row != move.from && row != move.to)
                    QCOMPARE(table->item(row, 0), names.at(row));
                // Each row's cells follow its own type.
                const bool nested = typeComboAt(table, row)->currentText() != QLatin1String("float");
                QCOMPARE(table->item(row, 3)->flags() == Qt::NoItemFlags, nested);
            }
            // The two swapped rows may hold other items now. The record is brought up to date so
            // that the next move is compared with this state.
            names[move.from] = table->item(move.from, 0);
            names[move.to] = table->item(move.to, 0);
        }
        // The unknown type went up a row with its member, and only that row offers it.
        QCOMPARE(typeComboAt(table, 10)->currentText(), QStringLiteral("Def0005"));
        // Back to the shared list, not left with a private one that still offers Ghost.
        QCOMPARE(typeComboAt(table, 10)->model(), shared);
        QCOMPARE(typeComboAt(table, 11)->currentText(), QStringLiteral("Ghost"));
        QCOMPARE(typeComboAt(table, 11)->count(), 7 + 1000 + 1);
        // The first move put m151, a nested member, into row 150, so its default is blank. Its
        // former neighbour m150 is in row 151 with its default 150 and its units.
        QCOMPARE(table->item(150, 2)->text(), QString());
        QCOMPARE(table->item(151, 2)->text(), QStringLiteral("150"));
        QCOMPARE(table->item(151, 3)->text(), QStringLiteral("bar"));
    }

    // A draft opened on an older list: once the gateway's definitions are read, a type that
    // list lacked is offered by the one shared list, and every row keeps its type.
    void aDraftsTypesFollowTheGatewaysList()
    {
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        // Motor is looked up by name, as its place in the gateway's list is not something the test
        // may count on.
        const auto motor = std::find_if(known.cbegin(), known.cend(), [](const UdtDefinition &d) { return d.name == QLatin1String("Motor"); });
        QVERIFY(motor != known.cend());
        UdtDefinition draft = *motor;
        // The draft uses the definition A, which the gateway has but which the editor below is not
        // given, as its list holds only Motor.
        draft.members = {UdtMemberDef{QStringLiteral("Inner"), QStringLiteral("udt"), QStringLiteral("A"), {}, {}, {}},
                         UdtMemberDef{QStringLiteral("Speed"), QStringLiteral("double"), {}, {}, QStringLiteral("rpm"), QVariant(2.5)}};
        UdtEditorDialog editor({*motor}, *motor);
        editor.restoreDraft(draft);
        auto *table = editor.findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        const QAbstractItemModel *shared = typeComboAt(table, 1)->model();
        // A is unknown at this point, so row 0 starts with a list of its own. This is the state
        // that loading has to undo.
        QVERIFY(typeComboAt(table, 0)->model() != shared);
        // The spy has to be there before loading starts, or a signal sent early would be missed.
        QSignalSpy loaded(&editor, &UdtEditorDialog::currentLoaded);
        editor.loadCurrent(m_client.get());
        QVERIFY(loaded.wait(kEditorWaitMs));
        QCOMPARE(loaded.first().first().toBool(), true);
        // Seven plain types and the gateway's definitions without Motor, the one being edited. The
        // shared model is still the same object: it was filled anew, not replaced.
        QCOMPARE(shared->rowCount(), 7 + known.size() - 1);
        for (int row = 0; row < 2; ++row)
            QCOMPARE(typeComboAt(table, row)->model(), shared);
        // Filling the model anew could make the boxes fall back to their first entry. Both rows
        // must still show the types of the draft, and the default must still be there.
        QCOMPARE(typeComboAt(table, 0)->currentText(), QStringLiteral("A"));
        QCOMPARE(typeComboAt(table, 1)->currentText(), QStringLiteral("double"));
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("2.5"));
        // Each row's cells still follow its own type, not the list's first one.
        QCOMPARE(table->item(0, 2)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
        QVERIFY(table->item(1, 3)->flags().testFlag(Qt::ItemIsEditable));
    }

    // Validate reads the gateway's definitions again: the rows keep their cells as they were, and
    // a form nobody edited closes without asking.
    void aCheckLeavesTheFormAsItWas()
    {
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        const auto motor = std::find_if(known.cbegin(), known.cend(), [](const UdtDefinition &d) { return d.name == QLatin1String("Motor"); });
        QVERIFY(motor != known.cend());
        UdtEditorDialog editor(known, *motor);
        showUnderTest(editor);
        QSignalSpy loaded(&editor, &UdtEditorDialog::currentLoaded);
        // The definitions are loaded once before Validate is pressed, so the check further down is
        // a second read over rows already set up.
        editor.loadCurrent(m_client.get());
        QVERIFY(loaded.wait(kEditorWaitMs));
        auto *table = editor.findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        // The state to be kept: a float row with units that can be edited.
        QCOMPARE(typeComboAt(table, 0)->currentText(), QStringLiteral("float"));
        QVERIFY(table->item(0, 3)->flags().testFlag(Qt::ItemIsEditable));

        windowtest::ModalDriver driver;
        // The answer to the message box is queued before the click that brings the box up.
        driver.then(windowtest::ModalDriver::press());
        QSignalSpy validated(&editor, &UdtEditorDialog::validated);
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("udtEditorValidate")), Qt::LeftButton);
        // Two things end separately here, the validated signal and the answered box, so both are
        // waited for before the rows are looked at.
        QTRY_VERIFY_WITH_TIMEOUT(validated.count() == 1 && driver.drained(), kEditorWaitMs);
        QCOMPARE(validated.first().first().toBool(), true);
        QCOMPARE(typeComboAt(table, 0)->currentText(), QStringLiteral("float"));
        QCOMPARE(typeComboAt(table, 1)->currentText(), QStringLiteral("bool"));
        QVERIFY(table->item(0, 3)->flags().testFlag(Qt::ItemIsEditable));
        // A bool has no units, so the cell is off. It must be so after the second read as well.
        QCOMPARE(table->item(1, 3)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
        // Nothing was edited, so this closes at once. If the second read had marked the form as
        // changed, a question would keep it open and show up as another box in the list below.
        editor.reject();
        QVERIFY(!editor.isVisible());
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Validation: Definition is valid.")});
    }

    void createsAnInstanceOnce()
    {
        windowtest::ModalDriver driver;
        UdtInstancePickerDialog picker(knownDefinitions(*m_client), QStringLiteral("[DEFAULT]"), m_client.get(), nullptr,
                                       QStringLiteral("Motor"));
        showUnderTest(picker);
        auto *ok = picker.findChild<QPushButton *>(QStringLiteral("udtInstanceOk"));
        // The name is still empty. The dialog refuses by itself and stays open, so no request goes
        // out.
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("udtInstanceError"))->text(),
                 QStringLiteral("Instance name is required."));
        // The blanks are trimmed before sending: the path looked for at the end is [DEFAULT]Pump3.
        picker.findChild<QLineEdit *>(QStringLiteral("udtInstanceName"))->setText(QStringLiteral(" Pump3 "));
        QTest::mouseClick(ok, Qt::LeftButton);
        // A second click while the first is on its way would create the instance twice.
        QVERIFY(!ok->isEnabled());
        auto *error = picker.findChild<QLabel *>(QStringLiteral("udtInstanceError"));
        // Waits for either outcome, closed or OK enabled again after a refusal. A refusal then
        // fails at the next check with the gateway's message instead of running out the time.
        QTRY_VERIFY_WITH_TIMEOUT(!picker.isVisible() || ok->isEnabled(), kEditorWaitMs);
        QVERIFY2(picker.result() == QDialog::Accepted, qPrintable(error->text()));
        // Reads the instances with a request of the test's own, so the check does not lean on what
        // the dialog or its client reports.
        const QJsonArray instances =
            m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/instances")).json().value(QStringLiteral("instances")).toArray();
        QStringList paths;
        for (const QJsonValue &i : instances)
            paths << i.toObject().value(QStringLiteral("path")).toString();
        QVERIFY2(paths.contains(QStringLiteral("[DEFAULT]Pump3")), qPrintable(paths.join(',')));
    }

    // Cancel while the new instance is out waits for the gateway's answer: an instance made
    // meanwhile ends the dialog accepted, so the tag tree shows it; a refused one ends it cancelled.
    void cancelDuringANewInstanceWaitsForItsAnswer()
    {
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        // Both answers are tried with the same steps. For the refused one the name is taken
        // already in the Area folder.
        for (const bool refused : {true, false}) {
            // The proxy stands between client and gateway and keeps back the answer, which leaves
            // time to press Escape while the request is surely out.
            CountingProxy proxy(m_gateway->port());
            KestorTagClient client(proxy.baseUrl(), m_gateway->token());
            // The hold must not run into the client's own transfer timeout: the request would then
            // end as an error and not with the gateway's answer.
            client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
            windowtest::ModalDriver driver;
            // Motor1 is an instance the gateway has already.
            UdtInstancePickerDialog picker(known, QStringLiteral("[DEFAULT]Area"), &client, nullptr, QStringLiteral("Motor"));
            showUnderTest(picker);
            picker.findChild<QLineEdit *>(QStringLiteral("udtInstanceName"))
                ->setText(refused ? QStringLiteral("Motor1") : QStringLiteral("Motor7"));
            const QString post = QStringLiteral("POST /api/udts/instances");
            proxy.holdNextReplyTo(post);
            QTest::mouseClick(picker.findChild<QPushButton *>(QStringLiteral("udtInstanceOk")), Qt::LeftButton);
            // The count shows that the request has left the client. Escape pressed before that
            // would test a cancel with nothing to wait for.
            QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kEditorWaitMs);
            // Escape only marks the dialog for closing. It has to stay, because the instance may
            // exist by now and the caller must learn of it.
            QTest::keyClick(&picker, Qt::Key_Escape);
            QVERIFY(picker.isVisible());
            // No "Discard changes?" over a request already out.
            QVERIFY(!QApplication::activeModalWidget() || QApplication::activeModalWidget() == &picker);
            QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("udtInstanceError"))->text(),
                     QStringLiteral("The dialog closes once the gateway has answered."));
            proxy.holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(!picker.isVisible(), kEditorWaitMs);
            // The result follows the gateway's answer, not the Escape: accepted if the instance
            // was made although the user cancelled.
            QCOMPARE(picker.result(), int(refused ? QDialog::Rejected : QDialog::Accepted));
        }
    }

    // The tag client goes (a reconnect) while the new instance is out, so its answer never comes:
    // OK is not left off for good, and the dialog says the outcome is not known.
    void aNewInstanceOutlivesItsClient()
    {
        // Run once with the dialog left alone and once with Escape pressed before the client goes.
        // The two end differently: still open with a message, or closed.
        for (const bool cancelFirst : {false, true}) {
            CountingProxy proxy(m_gateway->port());
            // On the heap and without an owner, because the test deletes it itself halfway
            // through. The definitions below come from m_client, which lives on.
            auto *client = new KestorTagClient(proxy.baseUrl(), m_gateway->token());
            client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
            windowtest::ModalDriver driver;
            UdtInstancePickerDialog picker(knownDefinitions(*m_client), QStringLiteral("[DEFAULT]"), client, nullptr,
                                           QStringLiteral("Motor"));
            showUnderTest(picker);
            picker.findChild<QLineEdit *>(QStringLiteral("udtInstanceName"))->setText(QStringLiteral("Pump8"));
            auto *ok = picker.findChild<QPushButton *>(QStringLiteral("udtInstanceOk"));
            const QString post = QStringLiteral("POST /api/udts/instances");
            // The reply is held and never released in this test, so the only thing that can end
            // the wait is the client going away.
            proxy.holdNextReplyTo(post);
            QTest::mouseClick(ok, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kEditorWaitMs);
            QVERIFY(!ok->isEnabled());
            if (cancelFirst)
                QTest::keyClick(&picker, Qt::Key_Escape);
            // Gone before its answer could come back.
            delete client;
            if (cancelFirst) {
                // Checked right after the delete with no event loop in between, so the dialog has
                // to react to the client's end directly. The cancel asked for earlier is now
                // carried out.
                QVERIFY(!picker.isVisible());
                QCOMPARE(picker.result(), int(QDialog::Rejected));
                continue;
            }
            QVERIFY(picker.isVisible());
            // OK comes back, and the message leaves the outcome open: the request had reached the
            // proxy, so the instance may exist.
            QVERIFY(ok->isEnabled());
            QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("udtInstanceError"))->text(),
                     QStringLiteral("The connection closed before the gateway answered: the instance may have been created."));
            // With no client left, OK says so rather than doing nothing.
            QTest::mouseClick(ok, Qt::LeftButton);
            QVERIFY(picker.isVisible());
            QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("udtInstanceError"))->text(),
                     QStringLiteral("The connection to the gateway closed."));
        }
    }

    void overridesClearOnlyTheirDefault()
    {
        // Runs on every way out, also when a check fails and returns early, so later tests find
        // the instance without overrides.
        const auto cleared = qScopeGuard([this] { storeOverrides(QStringLiteral("[DEFAULT]Area/Motor1"), {}); });
        // Speed has a note beside its default, and Old is not a member of Motor. The dialog is
        // handed these directly.
        const QJsonObject current = QJsonDocument::fromJson(R"({"Speed": {"default": 10, "note": "kept"}, "Old": {"default": 1}})").object();
        windowtest::ModalDriver driver;
        UdtInstanceOverridesDialog dialog(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"), current,
                                          knownDefinitions(*m_client), m_client.get());
        showUnderTest(dialog);
        auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"));
        // There is one row for each member of Motor, Speed and Running. Old gets none, since no
        // member stands behind it.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Speed"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("10"));
        // The name can be read but neither edited nor selected. Only the default in column 2 is
        // meant to change.
        QCOMPARE(table->item(0, 0)->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
        auto *apply = dialog.findChild<QPushButton *>(QStringLiteral("udtOverridesApply"));
        // Running is a bool. The text is checked before anything is sent, and the message names
        // the member, as the table can hold several.
        table->item(1, 2)->setText(QStringLiteral("maybe"));
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("udtInstanceError"))->text(),
                 QStringLiteral("Running: 'maybe' is not a bool (use true or false)."));
        table->item(1, 2)->setText(QStringLiteral("true"));
        // An emptied cell means no override, so the default is to be taken away rather than sent
        // as an empty text or 0.
        table->item(0, 2)->setText(QString());
        QTest::mouseClick(apply, Qt::LeftButton);
        QVERIFY(!apply->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Stays empty if the instance is not listed, and then the check on Running fails.
        QJsonObject stored;
        for (const QJsonValue &i : m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/instances"))
                                        .json()
                                        .value(QStringLiteral("instances"))
                                        .toArray())
            if (i.toObject().value(QStringLiteral("path")) == QLatin1String("[DEFAULT]Area/Motor1"))
                stored = i.toObject().value(QStringLiteral("overrides")).toObject();
        QCOMPARE(stored.value(QStringLiteral("Running")).toObject().value(QStringLiteral("default")), QJsonValue(true));
        // The entry for Speed may still be there. What counts is that it no longer carries a
        // default.
        QVERIFY(!stored.value(QStringLiteral("Speed")).toObject().contains(QStringLiteral("default")));
    }

    // Another engineer sets overrides while this dialog is open: Apply sends the cells edited here
    // over the overrides as the gateway holds them then, so theirs stay, a cell edited here wins.
    void overridesAppliedOverChangesMadeMeanwhile()
    {
        const QString path = QStringLiteral("[DEFAULT]Area/Motor1");
        // The instance's overrides are shared by the tests: left as found, whatever this one met.
        const auto cleared = qScopeGuard([this, &path] { storeOverrides(path, {}); });
        // A failed QVERIFY leaves only this lambda, not the test around it: the failure is
        // recorded and the test goes on.
        const auto setStored = [this, &path](const QJsonObject &overrides) { QVERIFY(storeOverrides(path, overrides)); };
        // Gives the stored default, or an undefined value if the instance, the member or its
        // default is not there. Undefined differs from null, so no override cannot pass for one
        // set to null.
        const auto storedDefault = [this, &path](const char *member) {
            for (const QJsonValue &i : m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/instances"))
                                            .json()
                                            .value(QStringLiteral("instances"))
                                            .toArray())
                if (i.toObject().value(QStringLiteral("path")) == path)
                    return i.toObject().value(QStringLiteral("overrides")).toObject().value(QLatin1String(member)).toObject().value(
                        QStringLiteral("default"));
            return QJsonValue(QJsonValue::Undefined);
        };
        const QJsonObject read = QJsonDocument::fromJson(R"({"Speed": {"default": 10}})").object();
        // The gateway and the dialog start from the same overrides, so every difference later on
        // comes from the two edits below.
        setStored(read);
        windowtest::ModalDriver driver;
        UdtInstanceOverridesDialog dialog(path, QStringLiteral("Motor"), read, knownDefinitions(*m_client), m_client.get());
        showUnderTest(dialog);
        auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Speed"));
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("Running"));
        // The other engineer's changes: one to the cell that is about to be edited here, and one
        // to a cell this dialog still shows as empty.
        setStored(QJsonDocument::fromJson(R"({"Speed": {"default": 12}, "Running": {"default": true}})").object());
        table->item(0, 2)->setText(QStringLiteral("42"));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("udtOverridesApply")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // 42 wins over the other engineer's 12, because this cell was edited here. Running was
        // not, so its true stays, although the dialog never showed it.
        QCOMPARE(storedDefault("Speed"), QJsonValue(42));
        QCOMPARE(storedDefault("Running"), QJsonValue(true));
    }

    // Apply reads the instance's overrides first: a read refused, or an instance gone or renamed
    // meanwhile, sends nothing and gives Apply back; cancelled during a read that fails, the dialog
    // closes.
    void aFailedReadBeforeApplySendsNothing()
    {
        struct Case {
            const char *name;
            const char *path;
            bool refused; // the gateway refuses the read
            bool cancelFirst;
            // The message expected, or null where the dialog closes and shows none.
            const char *said;
        };
        const Case cases[] = {
            {"read refused", "[DEFAULT]Area/Motor1", true, false,
             "Could not read the instance's overrides from the gateway: store busy"},
            {"instance gone", "[DEFAULT]Area/Motor9", false, false,
             "Instance '[DEFAULT]Area/Motor9' was not found on the gateway."},
            {"cancelled, read refused", "[DEFAULT]Area/Motor1", true, true, nullptr},
        };
        const QString read = QStringLiteral("GET /api/udts/instances");
        const QString put = QStringLiteral("PUT /api/udts/instances/overrides");
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        for (const Case &c : cases) {
            CountingProxy proxy(m_gateway->port());
            KestorTagClient client(proxy.baseUrl(), m_gateway->token());
            client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
            windowtest::ModalDriver driver;
            UdtInstanceOverridesDialog dialog(QLatin1String(c.path), QStringLiteral("Motor"), {}, known, &client);
            showUnderTest(dialog);
            // Makes a real edit, so that there would be something to send if the failed read did
            // not stop it.
            dialog.findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"))->item(0, 2)->setText(QStringLiteral("42"));
            auto *apply = dialog.findChild<QPushButton *>(QStringLiteral("udtOverridesApply"));
            auto *error = dialog.findChild<QLabel *>(QStringLiteral("udtInstanceError"));
            // For a refusal the proxy gives the 503 itself. Otherwise the gateway's real answer is
            // held, and it lacks the instance Motor9. Both wait for the release, so that Escape
            // can be pressed during the read.
            if (c.refused)
                proxy.answerNextRequestWhenReleased(read, 503, R"({"error": "store busy"})", "Service Unavailable");
            else
                proxy.holdNextReplyTo(read);
            QTest::mouseClick(apply, Qt::LeftButton);
            // Apply must already be off while the overrides are being read, and not only once the
            // write is out.
            QVERIFY2(!apply->isEnabled(), c.name);
            QTRY_COMPARE_WITH_TIMEOUT(proxy.count(read), 1, kEditorWaitMs);
            if (c.cancelFirst) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
                QVERIFY2(dialog.isVisible(), c.name);
            }
            // Lets the answer through, whichever of the two kinds was set up above.
            proxy.holdReplies(false);
            if (c.cancelFirst) {
                QTRY_VERIFY2_WITH_TIMEOUT(!dialog.isVisible(), c.name, kEditorWaitMs);
                // The read failed, so nothing was changed, and the earlier Escape ends the dialog
                // as cancelled.
                QCOMPARE(dialog.result(), int(QDialog::Rejected));
            } else {
                QTRY_VERIFY2_WITH_TIMEOUT(apply->isEnabled(), c.name, kEditorWaitMs);
                QVERIFY2(dialog.isVisible(), c.name);
                QCOMPARE(error->text(), QLatin1String(c.said));
                // The label's state tells a failure from a mere hint, which uses the same label.
                QCOMPARE(error->property("state").toString(), QStringLiteral("error"));
            }
            // The point of all the cases: without a good read, no write leaves the client.
            QCOMPARE(proxy.count(put), 0);
        }
    }

    // A cell typed while Apply is out is not in it: once the gateway took the rest the dialog stays
    // open with that cell and says so, and Apply sends it.
    void anOverrideTypedDuringApplyIsKept()
    {
        // Apply sends only the cells edited here: what the instance holds already must be known.
        QVERIFY(storeOverrides(QStringLiteral("[DEFAULT]Area/Motor1"), {}));
        const auto cleared = qScopeGuard([this] { storeOverrides(QStringLiteral("[DEFAULT]Area/Motor1"), {}); });
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        UdtInstanceOverridesDialog dialog(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"), {},
                                          knownDefinitions(*m_client), &client);
        showUnderTest(dialog);
        auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"));
        auto *apply = dialog.findChild<QPushButton *>(QStringLiteral("udtOverridesApply"));
        // Asks the gateway for the instance's overrides on each call. An instance that is not
        // listed gives an empty object, the same as one without overrides.
        const auto stored = [this] {
            for (const QJsonValue &i : m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/instances"))
                                            .json()
                                            .value(QStringLiteral("instances"))
                                            .toArray())
                if (i.toObject().value(QStringLiteral("path")) == QLatin1String("[DEFAULT]Area/Motor1"))
                    return i.toObject().value(QStringLiteral("overrides")).toObject();
            return QJsonObject();
        };
        const auto storedDefault = [&stored](const char *member) {
            return stored().value(QLatin1String(member)).toObject().value(QStringLiteral("default"));
        };
        table->item(0, 2)->setText(QStringLiteral("42"));
        const QString put = QStringLiteral("PUT /api/udts/instances/overrides");
        // It is the write that is held, not the read before it, so the values sent are already
        // settled when the second cell is typed.
        proxy.holdNextReplyTo(put);
        QTest::mouseClick(apply, Qt::LeftButton);
        // Once the write is counted its contents are fixed, so the text typed next cannot get into
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(put), 1, kEditorWaitMs);
        table->item(1, 2)->setText(QStringLiteral("false"));
        proxy.holdReplies(false);

        // Here Apply coming back is the sign that the write was taken. The dialog does not close,
        // because that would throw away the cell typed meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        auto *note = dialog.findChild<QLabel *>(QStringLiteral("udtInstanceError"));
        QCOMPARE(note->text(),
                 QStringLiteral("Applied. What you changed while it was applying is not applied yet: Apply again to send it."));
        // Shown as a hint, not as a failure.
        QCOMPARE(note->property("role").toString(), QStringLiteral("hint"));
        // A state left over from a failure would still colour the label as an error, so it must
        // not be set at all.
        QVERIFY(!note->property("state").isValid());
        QCOMPARE(storedDefault("Speed"), QJsonValue(42));
        // Running is undefined on the gateway, not false: the text typed late was really left out
        // of the first write.
        QVERIFY(storedDefault("Running").isUndefined());

        // The second Apply takes the cell kept back. Nothing is typed meanwhile this time, so the
        // dialog closes.
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The second write must not drop what the first one stored.
        QCOMPARE(storedDefault("Speed"), QJsonValue(42));
        QCOMPARE(storedDefault("Running"), QJsonValue(false));
    }

    void promotesAFolderOnce()
    {
        windowtest::ModalDriver driver;
        FolderToUdtDialog dialog(QStringLiteral("[DEFAULT]Area"), m_client.get());
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
        // The dialog reads the folder's preview by itself when it opens. The status ends with this
        // text once the preview is in, and before that the tree has no rows to work on.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("folderToUdtTree"));
        QTreeWidgetItem *top = tree->topLevelItem(0);
        // Column 1 holds a line edit as an item widget, so the name is read from there and not
        // from the item's text. The folder's own name is the first proposal.
        auto *topName = qobject_cast<QLineEdit *>(tree->itemWidget(top, 1));
        QCOMPARE(topName->text(), QStringLiteral("Area"));
        auto *promote = dialog.findChild<QPushButton *>(QStringLiteral("folderToUdtPromote"));
        // The clash needs a second name in the tree, so this step is taken only if the folder has
        // a sub-folder.
        if (top->childCount() > 0) {
            auto *sub = qobject_cast<QLineEdit *>(tree->itemWidget(top->child(0), 1));
            const QString kept = sub->text();
            // The blanks must not hide the clash with the top name. The old name is put back
            // afterwards, so that the real promotion is not refused for it.
            sub->setText(QStringLiteral(" Area "));
            QTest::mouseClick(promote, Qt::LeftButton);
            QCOMPARE(status->text(), QStringLiteral("Duplicate name: 'Area' — all names must be unique."));
            sub->setText(kept);
        }
        topName->setText(QStringLiteral("AreaUdt"));
        // The folder is left as it is and not replaced by an instance. Other tests still need
        // [DEFAULT]Area and its contents.
        dialog.findChild<QCheckBox *>(QStringLiteral("folderToUdtReplace"))->setChecked(false);
        QTest::mouseClick(promote, Qt::LeftButton);
        QVERIFY(!promote->isEnabled());
        // Waits for either the dialog's end or a failure, so that a refusal is reported with its
        // text rather than as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible() || status->text().startsWith(QLatin1String("Promotion failed")),
                                 kEditorWaitMs);
        QVERIFY2(dialog.result() == QDialog::Accepted, qPrintable(status->text()));
        const QStringList names = knownDefinitionNames(*m_client);
        QVERIFY2(names.contains(QStringLiteral("AreaUdt")), qPrintable(names.join(',')));
    }

    // Once the preview is in, the keys typed next name the folder's UDT.
    void aPreviewHandsTheKeysToTheFoldersName()
    {
        windowtest::ModalDriver driver;
        FolderToUdtDialog dialog(QStringLiteral("[DEFAULT]Area"), m_client.get());
        showUnderTest(dialog);
        dialog.activateWindow();
        // The keys below go to the focus widget, and there is one only while the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&dialog, kEditorWaitMs));
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
        // The focus is handed over when the preview arrives, so keys sent earlier would go
        // elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("folderToUdtTree"));
        auto *topName = qobject_cast<QLineEdit *>(tree->itemWidget(tree->topLevelItem(0), 1));
        QVERIFY(QApplication::focusWidget());
        // Sent to whatever has the focus, not to the name field. The exact match that follows
        // shows both that the field has the focus and that its proposed name was selected, since
        // otherwise the letters would be added to it.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("AreaKind"));
        QCOMPARE(topName->text(), QStringLiteral("AreaKind"));
        dialog.reject();
    }

    // While a promotion is out its names and the replace choice are locked, so what the dialog
    // shows is what was sent; a refusal gives them back for another try.
    void aPromotionOutLocksWhatItSent()
    {
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        windowtest::ModalDriver driver;
        FolderToUdtDialog dialog(QStringLiteral("[DEFAULT]Plant"), &client);
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("folderToUdtTree"));
        auto *topName = qobject_cast<QLineEdit *>(tree->itemWidget(tree->topLevelItem(0), 1));
        auto *replace = dialog.findChild<QCheckBox *>(QStringLiteral("folderToUdtReplace"));
        auto *promote = dialog.findChild<QPushButton *>(QStringLiteral("folderToUdtPromote"));
        topName->setText(QStringLiteral("PlantUdt"));
        replace->setChecked(false);
        const QString post = QStringLiteral("POST /api/udts/from-folder");
        // The name is made read-only rather than disabled, while the check box and the button are
        // disabled.
        const auto locked = [&] { return topName->isReadOnly() && !replace->isEnabled() && !promote->isEnabled(); };

        // The first try is answered with an error, so the same dialog can show that a refusal
        // unlocks it before the second try goes through.
        proxy.answerNextRequestTo(post, 500, R"({"error":"busy"})");
        QTest::mouseClick(promote, Qt::LeftButton);
        // Checked directly after the click, with no event loop run: the lock is set when the
        // request is sent, not later.
        QVERIFY(locked());
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Promotion failed: busy"), kEditorWaitMs);
        QVERIFY(!topName->isReadOnly() && replace->isEnabled() && promote->isEnabled());

        proxy.holdNextReplyTo(post);
        QTest::mouseClick(promote, Qt::LeftButton);
        // The refused request was counted too, so the second try brings the count to 2.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 2, kEditorWaitMs);
        QVERIFY(locked());
        topName->setFocus();
        // Typing into the locked field must change nothing. If it did, the dialog would show
        // PlantUdt2 while PlantUdt is being made.
        QTest::keyClicks(topName, QStringLiteral("2"));
        QCOMPARE(topName->text(), QStringLiteral("PlantUdt"));
        // Compares the request itself with what is shown, the name and the replace choice both.
        const QJsonObject sent = QJsonDocument::fromJson(proxy.lastBody(post)).object();
        QCOMPARE(sent.value(QStringLiteral("udtName")).toString(), QStringLiteral("PlantUdt"));
        QCOMPARE(sent.value(QStringLiteral("replaceWithInstance")), QJsonValue(false));
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QVERIFY2(dialog.result() == QDialog::Accepted, qPrintable(status->text()));
        const QStringList names = knownDefinitionNames(*m_client);
        QVERIFY2(names.contains(QStringLiteral("PlantUdt")), qPrintable(names.join(',')));
    }

    // Cancel while the promotion is out waits for the gateway's answer: a folder promoted meanwhile
    // ends the dialog accepted, so the tag tree shows it; a refused one ends it cancelled.
    void cancelDuringAPromotionWaitsForItsAnswer()
    {
        // The refused case comes first and changes nothing on the gateway, so the same folder can
        // be promoted in the second round.
        for (const bool refused : {true, false}) {
            CountingProxy proxy(m_gateway->port());
            KestorTagClient client(proxy.baseUrl(), m_gateway->token());
            client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
            windowtest::ModalDriver driver;
            FolderToUdtDialog dialog(QStringLiteral("[DEFAULT]Tank"), &client);
            showUnderTest(dialog);
            auto *status = dialog.findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
            QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
            auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("folderToUdtTree"));
            // Motor is a type the gateway has already.
            qobject_cast<QLineEdit *>(tree->itemWidget(tree->topLevelItem(0), 1))
                ->setText(refused ? QStringLiteral("Motor") : QStringLiteral("TankUdt"));
            // The folder is not to be replaced by an instance, so the test leaves its tags in
            // place.
            dialog.findChild<QCheckBox *>(QStringLiteral("folderToUdtReplace"))->setChecked(false);
            const QString post = QStringLiteral("POST /api/udts/from-folder");
            proxy.holdNextReplyTo(post);
            QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("folderToUdtPromote")), Qt::LeftButton);
            // Escape must come while the gateway may already have acted. Pressed before the
            // request is out, it would be a plain cancel.
            QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kEditorWaitMs);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(dialog.isVisible());
            QCOMPARE(status->text(), QStringLiteral("The dialog closes once the gateway has answered the promotion."));
            proxy.holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
            // A promotion that went through counts as accepted in spite of the Escape, because the
            // gateway now has a definition the caller has to show.
            QCOMPARE(dialog.result(), int(refused ? QDialog::Rejected : QDialog::Accepted));
        }
        const QStringList names = knownDefinitionNames(*m_client);
        QVERIFY2(names.contains(QStringLiteral("TankUdt")), qPrintable(names.join(',')));
    }

    // The tag client goes (a reconnect) while the promotion is out, so its answer never comes: the
    // dialog is not left locked for good, and says the outcome is not known.
    void aPromotionOutlivesItsClient()
    {
        // Connected straight to the gateway, with no proxy to hold the answer. None is needed:
        // nothing runs the event loop between the click and the delete, so the answer cannot be
        // taken in.
        auto *client = new KestorTagClient(m_gateway->baseUrl(), m_gateway->token());
        windowtest::ModalDriver driver;
        FolderToUdtDialog dialog(QStringLiteral("[DEFAULT]Pump"), client);
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("folderToUdtTree"));
        auto *topName = qobject_cast<QLineEdit *>(tree->itemWidget(tree->topLevelItem(0), 1));
        auto *replace = dialog.findChild<QCheckBox *>(QStringLiteral("folderToUdtReplace"));
        auto *promote = dialog.findChild<QPushButton *>(QStringLiteral("folderToUdtPromote"));
        replace->setChecked(false);
        QTest::mouseClick(promote, Qt::LeftButton);
        // Shows that the promotion is out and the dialog locked, so that the unlocking below
        // proves something.
        QVERIFY(topName->isReadOnly());
        // Gone before its answer could come back.
        delete client;
        // The dialog is unlocked by the time the delete returns. The message says only that the
        // folder may have been promoted, as the request may have reached the gateway.
        QVERIFY(!topName->isReadOnly() && replace->isEnabled() && promote->isEnabled());
        QCOMPARE(status->text(),
                 QStringLiteral("The connection closed before the gateway answered: the folder may have been promoted."));
        QVERIFY(dialog.isVisible());
    }

    // The tag client goes (a reconnect) while Apply is out, so its answer never comes: the dialog
    // is not left busy for good. Cancelled meanwhile it closes; else it says whether the overrides
    // had gone out, and can be applied again or closed.
    void overridesOutliveTheirClient()
    {
        // Apply is a read followed by a write, and the client can go during either. The difference
        // matters to the user: during the read nothing was applied, during the write it is not
        // known.
        struct Case {
            const char *name;
            const char *held; // the request whose answer the client never gets
            bool cancelFirst;
            const char *said;
        };
        const QString put = QStringLiteral("PUT /api/udts/instances/overrides");
        const char *mayBeStored = "The connection closed before the gateway answered: the overrides may not have been stored.";
        const Case cases[] = {
            {"gone during the read", "GET /api/udts/instances", false,
             "The connection closed while the overrides were read: nothing was applied."},
            {"gone during the write", "PUT /api/udts/instances/overrides", false, mayBeStored},
            {"cancelled, gone during the read", "GET /api/udts/instances", true, nullptr},
            {"cancelled, gone during the write", "PUT /api/udts/instances/overrides", true, nullptr},
        };
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        for (const Case &c : cases) {
            CountingProxy proxy(m_gateway->port());
            auto *client = new KestorTagClient(proxy.baseUrl(), m_gateway->token());
            client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
            windowtest::ModalDriver driver;
            // No cell is edited in this test. Apply goes through its read and its write all the
            // same, and Escape at the end has no unsaved text to ask about.
            UdtInstanceOverridesDialog dialog(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"), {}, known,
                                              client);
            showUnderTest(dialog);
            auto *apply = dialog.findChild<QPushButton *>(QStringLiteral("udtOverridesApply"));
            auto *error = dialog.findChild<QLabel *>(QStringLiteral("udtInstanceError"));
            const QString held = QLatin1String(c.held);
            proxy.holdNextReplyTo(held);
            QTest::mouseClick(apply, Qt::LeftButton);
            QVERIFY2(!apply->isEnabled(), c.name);
            QTRY_COMPARE_WITH_TIMEOUT(proxy.count(held), 1, kEditorWaitMs);
            // Confirms which step the dialog is in: no write has gone out while the read is held,
            // and exactly one when the write itself is held.
            QCOMPARE(proxy.count(put), held == put ? 1 : 0);
            if (c.cancelFirst) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
                QVERIFY2(dialog.isVisible(), c.name);
            }
            // Gone before its answer could come back.
            delete client;
            if (c.cancelFirst) {
                // The Escape was put off while the request was out. With the client gone there is
                // no answer left to wait for, so the dialog closes within the delete.
                QVERIFY2(!dialog.isVisible(), c.name);
                QCOMPARE(dialog.result(), int(QDialog::Rejected));
                continue;
            }
            QVERIFY2(dialog.isVisible(), c.name);
            // The dialog can be used again straight after the delete, and the message tells the
            // two steps apart.
            QVERIFY2(apply->isEnabled(), c.name);
            QCOMPARE(error->text(), QLatin1String(c.said));
            // Applied again with no client left, the dialog says so rather than doing nothing.
            QTest::mouseClick(apply, Qt::LeftButton);
            QCOMPARE(error->text(), QStringLiteral("The connection to the gateway closed."));
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY2(!dialog.isVisible(), c.name);
            // The same count as before: the second Apply had no client to send with and added no
            // write.
            QCOMPARE(proxy.count(put), held == put ? 1 : 0);
        }
    }

    // Cancel with something typed asks "Discard changes?" without a loop of its own: Keep editing
    // leaves the dialog up, Discard closes it.
    void cancelAsksWithoutWaiting()
    {
        const QJsonObject current = QJsonDocument::fromJson(R"({"Speed": {"default": 10}})").object();
        const QList<UdtDefinition> known = knownDefinitions(*m_client);
        // One case for each kind of dialog. The dialog is built by a function so that each one is
        // made fresh inside the loop, when its turn comes.
        struct Row {
            const char *name;
            std::function<QDialog *()> make; // the dialog, shown, with an edit made
        };
        const QList<Row> rows{
            {"new instance",
             [&] {
                 auto *picker = new UdtInstancePickerDialog(known, QStringLiteral("[DEFAULT]"), m_client.get(), nullptr,
                                                            QStringLiteral("Motor"));
                 showUnderTest(*picker);
                 picker->findChild<QLineEdit *>(QStringLiteral("udtInstanceName"))->setText(QStringLiteral("Pump9"));
                 return picker;
             }},
            {"instance overrides",
             [&] {
                 auto *overrides = new UdtInstanceOverridesDialog(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"),
                                                                  current, known, m_client.get());
                 showUnderTest(*overrides);
                 // 11 in place of the 10 it was opened with, so there is an unsaved change to ask
                 // about.
                 overrides->findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"))->item(0, 2)->setText(QStringLiteral("11"));
                 return overrides;
             }},
        };
        const QString asked = QStringLiteral("Discard changes?: You have unsaved changes. Discard them?");
        // The depth of event loops the test itself runs at. A question that waited in a loop of
        // its own would show up one level deeper.
        const int level = QThread::currentThread()->loopLevel();
        for (const Row &row : rows) {
            // Takes over the dialog that make() created with new, so it is deleted at the end of
            // each round even if a check fails.
            const std::unique_ptr<QDialog> dialog(row.make());
            windowtest::ModalDriver driver;
            // The answer is queued first, since the question appears as a consequence of reject().
            // That call returns without an answer, which is why the result is waited for on the
            // next line.
            driver.then(windowtest::ModalDriver::press(QStringLiteral("Keep editing")));
            dialog->reject();
            QTRY_VERIFY2_WITH_TIMEOUT(driver.drained(), row.name, kEditorWaitMs);
            QVERIFY2(dialog->isVisible(), row.name);
            // The same dialog is asked a second time: after Keep editing the edit is still there,
            // so cancelling has to ask again.
            driver.then(windowtest::ModalDriver::press(QStringLiteral("Discard")));
            dialog->reject();
            QTRY_VERIFY2_WITH_TIMEOUT(!dialog->isVisible(), row.name, kEditorWaitMs);
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            // One question for each of the two cancels, with the same words.
            QCOMPARE(driver.boxes, (QStringList{asked, asked}));
            // Both questions were up at the test's own loop level, so neither ran a nested loop
            // that the caller would have been stuck in.
            QCOMPARE(driver.loopLevels, (QList<int>{level, level}));
        }
    }

private:
    // Sets an instance's overrides on the gateway, as another engineer would.
    bool storeOverrides(const QString &path, const QJsonObject &overrides)
    {
        // Both flags are set by the callback while qWaitFor runs the event loop. The result is
        // false for a refusal as well as for no answer in time, so a caller need not tell them
        // apart. It uses the shared client, so a test's proxy neither counts nor holds these
        // requests.
        bool done = false, stored = false;
        QObject context;
        m_client->setUdtInstanceOverrides(&context, path, overrides, [&](bool ok, const QString &) {
            stored = ok;
            done = true;
        });
        return QTest::qWaitFor([&done] { return done; }, kEditorWaitMs) && stored;
    }

    // Declared before the client and so destroyed after it, which keeps the order right even if
    // cleanupTestCase did not run.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<KestorTagClient> m_client;
};

TESSAN_TEST(TestUdtDialogs)

} // namespace udtdialogs
#include "TestUdtDialogs.moc"
