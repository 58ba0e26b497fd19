// Find and replace of tag paths in one screen, over a bridge holding a project:
// what matches exactly and as a prefix, the checks before replacing, and the count.
#include "TessanTestRegistry.h"

#include "BindingTestSupport.h"
#include "bindings/FindReplaceBindingsDialog.h"
#include "bridge/TessanBridge.h"
#include "support/FreePort.h"

#include <QCheckBox>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

namespace findreplacebindings {

using namespace ostrel::tessan;
using namespace bindingtest;

namespace {

// A cell without an item gives a null pointer; returning an empty string for it lets a comparison
// fail with a readable message instead of crashing the test.
QString cell(QTableWidget *table, int row, int column)
{
    return table->item(row, column) ? table->item(row, column)->text() : QString();
}

} // namespace

// Drives the dialog through its widgets, looked up by object name, and through onFind() and
// onReplaceAll(), then checks the outcome in the status label, the table and the bridge's
// document. The usual order is to type a path, find, type a replacement, replace. The tests share
// the bridge and the "Main" screen that init() prepares; its path texts are laid out so that a
// prefix search for [DEFAULT]PLC1/Tanks gives three matches, a number many checks rely on.
class TestFindReplaceBindings : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so the edits
    // and renames of one run do not reach the next.
    void init()
    {
        m_bridge = std::make_unique<TessanBridge>();
        // Nothing listens there: the bridge holds the document without a gateway.
        m_bridge->configureGateway(QStringLiteral("http://127.0.0.1:%1").arg(ostrel::test::freeTcpPort()), QString(),
                                   QStringLiteral("Plant"));
        // Three texts hold the path as a whole segment: the note, the binding of l1 and the
        // expression of l2. Two are near misses: in l3 the name goes on as Tanks2, and in l4 the
        // path is preceded by "x/". Adding or changing a path here shifts the counts in the tests
        // below.
        QVERIFY(m_bridge->addScreen(json(R"({"name":"Main","note":"[DEFAULT]PLC1/Tanks/Level","root":{"id":"r","type":"coordinate","children":[{"id":"l1","type":"label","bindings":{"text":{"type":"tag","path":"[DEFAULT]PLC1/Tanks/Level"}}},{"id":"l2","type":"label","bindings":{"text":{"type":"expression","expression":"{[DEFAULT]PLC1/Tanks/Level} * 2"}}},{"id":"l3","type":"label","bindings":{"text":{"type":"tag","path":"[DEFAULT]PLC1/Tanks2"}}},{"id":"l4","type":"label","props":{"text":"x/[DEFAULT]PLC1/Tanks"}}]}})")));
    }

    // Walks one dialog through its states in order; later steps depend on the text and the check
    // box left by earlier ones.
    void findsExactlyOrByPrefix()
    {
        FindReplaceBindingsDialog dialog(m_bridge.get(), QStringLiteral("Main"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Find / Replace Tag Bindings — Main"));
        auto *find = child<QLineEdit>(&dialog, "findTagPathEdit");
        auto *replace = child<QLineEdit>(&dialog, "replaceTagPathEdit");
        auto *prefix = child<QCheckBox>(&dialog, "findPrefixCheck");
        auto *table = child<QTableWidget>(&dialog, "findMatchesTable");
        auto *status = child<QLabel>(&dialog, "findStatusLabel");
        auto *replaceAll = child<QPushButton>(&dialog, "replaceAllBindingsBtn");
        QVERIFY(prefix->isChecked());
        QCOMPARE(status->text(), QStringLiteral("Enter a tag path and click Find."));

        // Searching with an empty field is an input error, so the label's "state" property becomes
        // "error" as well as its text changing.
        child<QPushButton>(&dialog, "findBindingsBtn")->click();
        QCOMPARE(status->text(), QStringLiteral("Enter a tag path to search for."));
        QCOMPARE(status->property("state").toString(), QStringLiteral("error"));

        // The blanks around the path are trimmed before the search, as the message quoted further
        // down shows: it holds the path without them.
        find->setText(QStringLiteral(" [DEFAULT]PLC1/Tanks "));
        dialog.onFind();
        // The screen's own text outside any component, the binding and the expression; never Tanks2 or x/….
        QCOMPARE(table->rowCount(), 3);
        // The first column reads "type (id)". The note belongs to the screen and not to a
        // component, so both parts are empty and the blank and the parentheses remain.
        QCOMPARE(cell(table, 0, 0), QStringLiteral(" ()"));
        QCOMPARE(cell(table, 0, 1), QStringLiteral("note"));
        QCOMPARE(cell(table, 1, 0), QStringLiteral("label (l1)"));
        QCOMPARE(cell(table, 1, 1), QStringLiteral("root.children[0].bindings.text.path"));
        QCOMPARE(cell(table, 2, 2), QStringLiteral("{[DEFAULT]PLC1/Tanks/Level} * 2"));
        QCOMPARE(status->text(), QStringLiteral("3 match(es) found. Enter a replacement and click Replace All."));
        // Matches alone do not enable the button; it also needs a replacement.
        QVERIFY(!replaceAll->isEnabled());
        replace->setText(QStringLiteral("[DEFAULT]PLC2/Tanks"));
        QVERIFY(replaceAll->isEnabled());
        // Changing what is searched asks for a new Find.
        prefix->setChecked(false);
        QVERIFY(!replaceAll->isEnabled());
        // Calls the slot directly because a disabled button ignores clicks. This checks that the
        // slot refuses by itself when the last search no longer fits the criteria.
        dialog.onReplaceAll();
        QCOMPARE(status->text(), QStringLiteral("Run Find again before replacing — the search criteria changed."));
        dialog.onFind();
        // Without the prefix option the path has to match to its end. The screen refers to
        // Tanks/Level and Tanks2 but has no reference that is exactly Tanks.
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(status->text(), QStringLiteral("No matches found for \"[DEFAULT]PLC1/Tanks\" on this screen."));
        // Finding nothing is a normal result, so the error state is cleared.
        QCOMPARE(status->property("state").toString(), QString());

        find->setText(QStringLiteral("[DEFAULT]PLC1/Tanks/Level"));
        dialog.onFind();
        // An exact match is judged on the reference inside an expression and not on the whole
        // text, so {[DEFAULT]PLC1/Tanks/Level} * 2 still counts.
        QCOMPARE(table->rowCount(), 3);
        // The replacement is trimmed before it is compared, so extra blanks do not make it a
        // different path.
        replace->setText(QStringLiteral("  [DEFAULT]PLC1/Tanks/Level "));
        dialog.onReplaceAll();
        QCOMPARE(status->text(), QStringLiteral("Find and Replace paths are identical — nothing to do."));
    }

    // Replaces by prefix and reads the result from the bridge's document, so the check does not
    // rest on the dialog's own message.
    void replacesEveryOccurrence()
    {
        FindReplaceBindingsDialog dialog(m_bridge.get(), QStringLiteral("Main"));
        child<QLineEdit>(&dialog, "findTagPathEdit")->setText(QStringLiteral("[DEFAULT]PLC1/Tanks"));
        child<QLineEdit>(&dialog, "replaceTagPathEdit")->setText(QStringLiteral("[DEFAULT]PLC2/Vessels"));
        dialog.onFind();
        dialog.onReplaceAll();
        QCOMPARE(child<QLabel>(&dialog, "findStatusLabel")->text(), QStringLiteral("Replaced 3 reference(s). Re-run Find to verify."));
        // The listed matches no longer describe the document after a replacement, so the table is
        // emptied and the button goes off until the next search.
        QCOMPARE(child<QTableWidget>(&dialog, "findMatchesTable")->rowCount(), 0);
        QVERIFY(!child<QPushButton>(&dialog, "replaceAllBindingsBtn")->isEnabled());
        QVERIFY(m_bridge->dirty());
        const QString text = QString::fromUtf8(QJsonDocument(m_bridge->document()).toJson(QJsonDocument::Compact));
        // Just the prefix is exchanged: /Level and the rest of the expression stay as they were.
        QVERIFY(text.contains(QLatin1String("{[DEFAULT]PLC2/Vessels/Level} * 2")));
        // The quotes are part of the searched text, so this holds only if the string is exactly
        // the old Tanks2 path.
        QVERIFY(text.contains(QLatin1String("\"[DEFAULT]PLC1/Tanks2\"")));
        QVERIFY(text.contains(QLatin1String("x/[DEFAULT]PLC1/Tanks")));
        // Nothing left to replace.
        dialog.onFind();
        // The search just run is current, so this gets past the check for changed criteria and
        // reports that there was nothing to change.
        dialog.onReplaceAll();
        QCOMPARE(child<QLabel>(&dialog, "findStatusLabel")->text(), QStringLiteral("No references were replaced."));
        // Without a bridge.
        FindReplaceBindingsDialog orphan(nullptr, QStringLiteral("Main"));
        child<QLineEdit>(&orphan, "findTagPathEdit")->setText(QStringLiteral("[A]b"));
        orphan.onFind();
        QCOMPARE(child<QLabel>(&orphan, "findStatusLabel")->text(), QStringLiteral("No project loaded."));
    }

    // A view named like the tag folder being moved keeps its name, and an embed keeps naming it: a rename
    // goes through the views' own rename, which rewrites the places that open it.
    void theViewsOwnNameIsNoTagPath_data()
    {
        QTest::addColumn<QString>("searched");
        QTest::addColumn<QStringList>("found");
        // The view's own "name" is also the text Boiler, yet the expression is the one match
        // expected.
        QTest::newRow("the view itself") << QStringLiteral("Boiler")
                                         << QStringList{QStringLiteral("root.children[0].bindings.text.expression")};
        // What the embed passes the view is still a tag path.
        QTest::newRow("a view embedding it") << QStringLiteral("Overview")
                                             << QStringList{QStringLiteral("root.children[0].props.params.source"),
                                                            QStringLiteral("root.children[1].bindings.text.expression")};
    }
    // Both rows rename Boiler to Boiler1 with the same two views present; what differs is the view
    // the dialog works on. The expected list serves twice, for the properties shown and for the
    // number replaced.
    void theViewsOwnNameIsNoTagPath()
    {
        QFETCH(QString, searched);
        QFETCH(QStringList, found);
        QVERIFY(m_bridge->addScreen(json(R"({"name":"Boiler","root":{"id":"b","type":"coordinate","children":[{"id":"t1","type":"label","bindings":{"text":{"type":"expression","expression":"{Boiler/Temp} + 1"}}}]}})")));
        QVERIFY(m_bridge->addScreen(json(R"({"name":"Overview","root":{"id":"o","type":"coordinate","children":[{"id":"e1","type":"embedded-view","props":{"viewName":"Boiler","params":{"source":"Boiler/Temp"}}},{"id":"t1","type":"label","bindings":{"text":{"type":"expression","expression":"{Boiler/Temp} + 1"}}}]}})")));
        FindReplaceBindingsDialog dialog(m_bridge.get(), searched);
        // Shown so that the visibility check after the replacement means something: the dialog
        // closes when its view is renamed, and replacing tag paths must not count as that.
        dialog.show();
        child<QLineEdit>(&dialog, "findTagPathEdit")->setText(QStringLiteral("Boiler"));
        child<QLineEdit>(&dialog, "replaceTagPathEdit")->setText(QStringLiteral("Boiler1"));
        dialog.onFind();
        auto *table = child<QTableWidget>(&dialog, "findMatchesTable");
        QStringList properties;
        for (int row = 0; row < table->rowCount(); ++row)
            properties << cell(table, row, 1);
        // Compares the order too, so the matches have to come in the order of the children in the
        // view.
        QCOMPARE(properties, found);
        dialog.onReplaceAll();
        QCOMPARE(child<QLabel>(&dialog, "findStatusLabel")->text(),
                 QStringLiteral("Replaced %1 reference(s). Re-run Find to verify.").arg(found.size()));
        QVERIFY(dialog.isVisible());
        QStringList names;
        for (const QVariant &screen : m_bridge->listScreens())
            names << screen.toMap().value(QStringLiteral("name")).toString();
        QVERIFY2(names.contains(QStringLiteral("Boiler")) && !names.contains(QStringLiteral("Boiler1")), qPrintable(names.join(u',')));
        // An exact search for the new path must find as many places as were replaced: one for
        // Boiler, two for Overview.
        QCOMPARE(m_bridge->findTagBindings(searched, QStringLiteral("Boiler1/Temp"), false).size(), found.size());
        const QString text = QString::fromUtf8(QJsonDocument(m_bridge->document()).toJson(QJsonDocument::Compact));
        // Overview is in the project in both rows, so its embed must still name Boiler whichever
        // view was searched.
        QVERIFY2(text.contains(QLatin1String("\"viewName\":\"Boiler\"")), qPrintable(text));
    }

    // Enter where the path is typed searches; only from the replacement does it replace.
    // Its view renamed or deleted while it is up: it closes; another view changing leaves it up.
    void closesWhenItsViewGoes_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("renamed") << false;
        QTest::newRow("deleted") << true;
    }
    // Visibility is checked straight after each change with no event loop in between, so the
    // dialog has to react within the bridge call; a queued reaction would fail here.
    void closesWhenItsViewGoes()
    {
        QFETCH(bool, deleted);
        FindReplaceBindingsDialog dialog(m_bridge.get(), QStringLiteral("Main"));
        dialog.show();
        QVERIFY(m_bridge->addScreen(json(R"({"name":"Pump","root":{"id":"p","type":"coordinate","children":[]}})")));
        QVERIFY(dialog.isVisible());
        // Both calls report success, and a refused change fails at this point instead of looking
        // like a dialog that did not close.
        QVERIFY(deleted ? m_bridge->deleteScreen(QStringLiteral("Main"))
                        : m_bridge->renameScreen(QStringLiteral("Main"), QStringLiteral("Main 2")));
        QVERIFY(!dialog.isVisible());
    }

    // Sends real key presses, since the behaviour depends on which field has the focus and not on
    // calling the slots.
    void enterInTheFindFieldSearchesAndNeverReplaces()
    {
        FindReplaceBindingsDialog dialog(m_bridge.get(), QStringLiteral("Main"));
        auto *find = child<QLineEdit>(&dialog, "findTagPathEdit");
        auto *replace = child<QLineEdit>(&dialog, "replaceTagPathEdit");
        auto *table = child<QTableWidget>(&dialog, "findMatchesTable");
        dialog.show();
        // Waits up to 30 seconds for the window to appear before focus is set and keys are sent.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        find->setFocus();
        find->setText(QStringLiteral("[DEFAULT]PLC1/Tanks"));
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(table->rowCount(), 3);
        // With matches listed and a replacement typed, Replace All could run, which makes the next
        // Enter in the find field the case that matters.
        replace->setText(QStringLiteral("[DEFAULT]PLC2/Vessels"));
        find->setFocus();
        // Key_Enter is the keypad key and Key_Return the main one; Qt reports them as different
        // keys, so both are tried in this field.
        QTest::keyClick(find, Qt::Key_Enter);
        QCOMPARE(table->rowCount(), 3);
        // No reference to the new path exists yet, which shows that the key press replaced
        // nothing.
        QCOMPARE(m_bridge->findTagBindings(QStringLiteral("Main"), QStringLiteral("[DEFAULT]PLC2/Vessels"), true).size(), 0);
        replace->setFocus();
        QTest::keyClick(replace, Qt::Key_Return);
        QCOMPARE(child<QLabel>(&dialog, "findStatusLabel")->text(), QStringLiteral("Replaced 3 reference(s). Re-run Find to verify."));
        // Enter can also trigger a dialog's default button, so this checks that the window was not
        // closed by it.
        QVERIFY(dialog.isVisible());
    }

    // The view reloaded between Find and Replace all (another designer's save): the matches
    // shown are stale, so Replace all waits for a new Find and rewrites nothing it did not list.
    // Another view changing leaves them standing.
    void aChangedViewAsksForANewFind()
    {
        FindReplaceBindingsDialog dialog(m_bridge.get(), QStringLiteral("Main"));
        dialog.show();
        auto *replaceAll = child<QPushButton>(&dialog, "replaceAllBindingsBtn");
        auto *status = child<QLabel>(&dialog, "findStatusLabel");
        child<QLineEdit>(&dialog, "findTagPathEdit")->setText(QStringLiteral("[DEFAULT]PLC1/Tanks"));
        child<QLineEdit>(&dialog, "replaceTagPathEdit")->setText(QStringLiteral("[DEFAULT]PLC2/Vessels"));
        dialog.onFind();
        QCOMPARE(child<QTableWidget>(&dialog, "findMatchesTable")->rowCount(), 3);
        QVERIFY(m_bridge->addScreen(json(R"({"name":"Pump","root":{"id":"p","type":"coordinate","children":[]}})")));
        QVERIFY(replaceAll->isEnabled());

        // Takes a copy of the first screen, and the next line makes sure it is Main before it is
        // changed and written back.
        QVariantMap main = m_bridge->latestProjectScreens().value("screens").toList().first().toMap();
        QCOMPARE(main.value("name").toString(), QStringLiteral("Main"));
        // Adds one more text that the search would match but the table does not list. It makes
        // four matches out of three, so a replacement without a new search would show up in the
        // count.
        main.insert(QStringLiteral("subtitle"), QStringLiteral("[DEFAULT]PLC1/Tanks/Flow"));
        QVERIFY(m_bridge->upsertScreenWithoutUndo(main));
        // The button goes off during the update itself, without an event loop turn.
        QVERIFY(!replaceAll->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("The screen changed since the last Find. Run Find again before replacing."));
        // The button is disabled, so the slot is called directly; it has to refuse too, and the
        // search below for the new path confirms that nothing was written.
        dialog.onReplaceAll();
        QCOMPARE(status->text(), QStringLiteral("Run Find again before replacing — the search criteria changed."));
        QCOMPARE(m_bridge->findTagBindings(QStringLiteral("Main"), QStringLiteral("[DEFAULT]PLC2/Vessels"), true).size(), 0);

        dialog.onFind();
        QCOMPARE(child<QTableWidget>(&dialog, "findMatchesTable")->rowCount(), 4);
        QVERIFY(replaceAll->isEnabled());
        // A real click works here because the new search has enabled the button again.
        replaceAll->click();
        QCOMPARE(status->text(), QStringLiteral("Replaced 4 reference(s). Re-run Find to verify."));
        // The state is empty again after the refused attempt, so a successful replacement does not
        // keep an error look.
        QCOMPARE(status->property("state").toString(), QString());
    }

    // A script or expression of megabytes that names the path: its row shows the start of it,
    // and Replace all still rewrites the whole text.
    void aLongTextIsShownCut()
    {
        // 4 << 20 is 4,194,304 characters. The tail goes into the id as well as the text, so the
        // component column and the text column both have to be cut.
        const QString tail = QString(4 << 20, QLatin1Char('x'));
        const QString id = QStringLiteral("l") + tail;
        const QVariantMap label{{"id", id}, {"type", "label"},
                                {"props", QVariantMap{{"text", QStringLiteral("{[DEFAULT]PLC1/Tanks/Level} ") + tail}}}};
        QVERIFY(m_bridge->addScreen(QVariantMap{
            {"name", "Long"}, {"root", QVariantMap{{"id", "r"}, {"type", "coordinate"}, {"children", QVariantList{label}}}}}));
        FindReplaceBindingsDialog dialog(m_bridge.get(), QStringLiteral("Long"));
        child<QLineEdit>(&dialog, "findTagPathEdit")->setText(QStringLiteral("[DEFAULT]PLC1/Tanks"));
        dialog.onFind();
        auto *table = child<QTableWidget>(&dialog, "findMatchesTable");
        QCOMPARE(table->rowCount(), 1);
        // Allows one character beyond the limit for a text that was cut.
        const qsizetype most = FindReplaceBindingsDialog::kMaxShownCellChars + 1;
        // On failure this prints the length, not a text that may run to megabytes.
        QVERIFY2(cell(table, 0, 0).size() <= most, qPrintable(QString::number(cell(table, 0, 0).size())));
        QVERIFY(cell(table, 0, 0).startsWith(QStringLiteral("label (lxxx")));
        QCOMPARE(cell(table, 0, 1), QStringLiteral("root.children[0].props.text"));
        QVERIFY2(cell(table, 0, 2).size() <= most, qPrintable(QString::number(cell(table, 0, 2).size())));
        QVERIFY(cell(table, 0, 2).startsWith(QStringLiteral("{[DEFAULT]PLC1/Tanks/Level} xxx")));
        child<QLineEdit>(&dialog, "replaceTagPathEdit")->setText(QStringLiteral("[DEFAULT]PLC2/Vessels"));
        dialog.onReplaceAll();
        QCOMPARE(child<QLabel>(&dialog, "findStatusLabel")->text(), QStringLiteral("Replaced 1 reference(s). Re-run Find to verify."));
        // Asks the bridge and not the table, because the table holds just the shortened text.
        const QVariantList rewritten =
            m_bridge->findTagBindings(QStringLiteral("Long"), QStringLiteral("[DEFAULT]PLC2/Vessels"), true);
        QCOMPARE(rewritten.size(), 1);
        // Compares the full string, tail included, so a replacement that worked on the shortened
        // text would fail here.
        QCOMPARE(rewritten.first().toMap().value("currentPath").toString(), QStringLiteral("{[DEFAULT]PLC2/Vessels/Level} ") + tail);
        QCOMPARE(rewritten.first().toMap().value("componentId").toString(), id);
    }

private:
    // Owns the bridge, which the dialogs use through a plain pointer. They are local to a test and
    // are gone before init() replaces the bridge; a dialog kept longer would be left with a
    // dangling pointer.
    std::unique_ptr<TessanBridge> m_bridge;
};

TESSAN_TEST(TestFindReplaceBindings)

} // namespace findreplacebindings
#include "TestFindReplaceBindings.moc"
