// The tag group editor against the real gateway: the list it loads, the question
// about tags of a removed group, the "default" refusal, JSON paste, import and
// export, a Save that waits for a successful load, and the boxes the gateway's answers open.
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"
#include "clients/CountingProxy.h"

#include "model/ImportTurns.h"
#include "tags/TagGroupEditorDialog.h"
#include "window/ModalDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

namespace taggroupeditor {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

// Looks the button up by its object name. findChild returns null when no push button has that
// name, and callers use the result unchecked, so the names passed here must match those the dialog
// sets.
QPushButton *groupButton(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// Reads the dialog's working copy, not the rows of the list widget, so the filter and the row that
// counts hidden groups have no effect on the result. The order is that of groups().
QStringList groupNames(const TagGroupEditorDialog &dialog)
{
    QStringList names;
    for (const TagGroupDefinition &g : dialog.groups())
        names << g.name;
    return names;
}

// Uses the group's index in groups() as its row: with "default" and "Fast", "Fast" is row 1. This
// holds while the list shows all groups unfiltered in the same order. An unknown name gives -1,
// which leaves no row current.
void selectGroup(TagGroupEditorDialog &dialog, const QString &name)
{
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("tagGroupList"));
    list->setCurrentRow(int(groupNames(dialog).indexOf(name)));
}

} // namespace

// Tests that share m_gateway rely on it still holding "default" and "Fast" at 250 ms. Those that
// store a changed list start a gateway of their own, except asksBeforeOrphaningTags, which renames
// "Fast" in the shared one. Qt Test runs slots in the order they are declared, so that test has to
// stay last.
class TestTagGroupEditor : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests, and a failed check here stops all of them from running. The
    // client takes its address and token from the gateway, so the gateway is started first.
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        QVERIFY(m_gateway->start());
        m_client = std::make_unique<KestorTagClient>(m_gateway->baseUrl(), m_gateway->token());
    }

    // Releases the client before the gateway it talks to.
    void cleanupTestCase()
    {
        m_client.reset();
        m_gateway.reset();
    }

    // Walks through adding, duplicating, renaming and closing without a click on Save, so the
    // shared gateway's list is the same afterwards.
    void editsTheLocalCopy()
    {
        // Answers are queued with then() before the action that opens a box. The driver records
        // the title and text of the boxes in boxes and the event loop depth of what it answered in
        // loopLevels.
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(m_client.get(), true);
        showUnderTest(dialog);
        // The list arrives in an answer from the gateway, so the wait keeps the event loop turning
        // until it is in. The names below could not be compared before that.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        QCOMPARE(groupNames(dialog), (QStringList{"default", "Fast"}));
        auto *save = groupButton(&dialog, "tagGroupSave");
        QVERIFY(save->isEnabled());

        driver.then(windowtest::ModalDriver::press());
        selectGroup(dialog, QStringLiteral("default"));
        QTest::mouseClick(groupButton(&dialog, "tagGroupRemove"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        // Comparing the whole list checks the text and also that a single box has opened so far.
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Remove tag group: The built-in \"default\" group cannot be "
                                                          "removed — every tag that names no group resolves to it.")});
        // Three clicks give newGroup, newGroup2 and newGroup3. Duplicating newGroup2 then takes
        // the next free number, giving newGroup4 and not something like newGroup22, and the copy
        // goes to the end of the list, not next to its source.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        selectGroup(dialog, QStringLiteral("newGroup2"));
        QTest::mouseClick(groupButton(&dialog, "tagGroupDuplicate"), Qt::LeftButton);
        QCOMPARE(groupNames(dialog), (QStringList{"default", "Fast", "newGroup", "newGroup2", "newGroup3", "newGroup4"}));

        // A name twice: one line each, and Save waits.
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        // Selecting the text first makes the typed name replace the old one. Key clicks act like a
        // user's typing, whereas setText would not make the line edit emit textEdited.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Fast"));
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("tagGroupError"));
        QCOMPARE(error->text(), QStringLiteral("Fast: Name must be unique and non-empty\nFast: Name must be unique and non-empty"));
        QVERIFY(!save->isEnabled());

        // Leased shows the slow rate; Direct hides it again.
        auto *mode = dialog.findChild<QComboBox *>(QStringLiteral("tagGroupMode"));
        mode->setCurrentIndex(1);
        // isVisibleTo asks whether the field would show if the dialog did, so the result depends
        // on the mode and not on the state of the window on screen.
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("tagGroupSlowRate"))->isVisibleTo(&dialog));
        mode->setCurrentIndex(0);
        QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("tagGroupSlowRate"))->isVisibleTo(&dialog));

        // Closing with those edits asks first, without waiting; "Discard" closes.
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Keep editing")));
        QTest::mouseClick(groupButton(&dialog, "tagGroupClose"), Qt::LeftButton);
        // Both conditions are needed: drained() says the queued answer was used, and no active
        // modal widget says the box has gone. The editor itself is shown non-modally here, or the
        // second condition could not hold while it stays open.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Discard")));
        // Escape has to lead to the same question as the Close button, otherwise unsaved edits
        // could be lost by one key press.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Three boxes were answered: the refusal for "default", "Keep editing" and "Discard". A
        // box run with exec() would sit in a nested loop and record a level one higher than the
        // test's own.
        QCOMPARE(driver.loopLevels, QList<int>(3, QThread::currentThread()->loopLevel()));
    }

    // More groups than the list lays out: the first so many, a row saying how many more, and a
    // filter that finds the others by name; the group shown keeps its row whatever the filter finds,
    // and so does one just added past the rows.
    void aLongListIsLaidOutSoFar()
    {
        // Has to be larger than kMaxListedGroups, so that the last group starts without a row.
        // With "default" and "Fast" the project then holds 602 groups.
        constexpr int count = 600;
        constexpr int max = int(TagGroupEditorDialog::kMaxListedGroups);
        QJsonObject project = editorsProject();
        QJsonArray listed = project.value(QStringLiteral("tagGroups")).toArray();
        for (int i = 0; i < count; ++i)
            listed.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("G-%1").arg(i)}, {QStringLiteral("rateMs"), 1000}});
        project.insert(QStringLiteral("tagGroups"), listed);
        // A gateway of its own keeps these 600 groups out of the shared one.
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        const int total = 2 + count;
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("tagGroupList"));
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupFilter"));
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        // Fetches the last row anew on each call, because the item and its text can change
        // whenever the list is filled again.
        const auto note = [list] { return list->item(list->count() - 1); };
        QCOMPARE(list->count(), max + 1);
        QCOMPARE(note()->text(), QStringLiteral("…and %1 more not shown").arg(total - max));
        // Without flags the row can be neither selected nor enabled, so the user cannot make it
        // the current group.
        QCOMPARE(note()->flags(), Qt::NoItemFlags);
        QVERIFY(!filter->isHidden());
        QCOMPARE(name->text(), QStringLiteral("default"));

        // The last is found, shown and edited as itself; "default", shown, keeps its row.
        filter->setText(QStringLiteral(" g-%1 ").arg(count - 1));
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("default"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("G-%1").arg(count - 1));
        // Sets the row directly because selectGroup would not work here: in the filtered list
        // "G-599" is at row 1, while its index in groups() is 601.
        list->setCurrentRow(1);
        QCOMPARE(name->text(), QStringLiteral("G-%1").arg(count - 1));
        name->selectAll();
        // The new name no longer matches the filter, yet the row has to stay because its group is
        // the one shown. The edit must also reach the last group and not the one at index 1 of
        // groups(), which is "Fast".
        QTest::keyClicks(name, QStringLiteral("Last"));
        QCOMPARE(dialog.groups().last().name, QStringLiteral("Last"));
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Last"));
        filter->clear();
        // The rows are the first max groups, one extra for "Last", which lies beyond them but is
        // the group shown, and the row with the count. As "Last" now has a row, that count is one
        // lower than at the start.
        QCOMPARE(list->count(), max + 1 + 1);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Last"));
        QCOMPARE(note()->text(), QStringLiteral("…and %1 more not shown").arg(total - max - 1));

        // A group added past the rows is given one and shown.
        QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        // The 602 groups become 603. Being past the rows laid out must not keep the new group from
        // becoming the current one.
        QCOMPARE(dialog.groups().size(), total + 1);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("newGroup"));
        QCOMPARE(name->text(), QStringLiteral("newGroup"));
        // A name twice is found among them all.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("G-7"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("tagGroupError"))->text(),
                 QStringLiteral("G-7: Name must be unique and non-empty\nG-7: Name must be unique and non-empty"));
        QVERIFY(!groupButton(&dialog, "tagGroupSave")->isEnabled());
    }

    // Takes one dialog through a collision, a document that is too new, an invalid entry and an
    // export, then a second dialog that is read-only. Save is not clicked, so the shared gateway
    // keeps its list.
    void pastesImportsAndExports()
    {
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(m_client.get(), true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        // The pasted rate of 5 differs from the stored 250, so the rate checked after "Skip" shows
        // which of the two groups was kept.
        QApplication::clipboard()->setText(QStringLiteral(R"({"name": "Fast", "rateMs": 5})"));
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Skip")));
        QTest::mouseClick(groupButton(&dialog, "tagGroupPasteJson"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
        QCOMPARE(driver.boxes.last(), QStringLiteral("Tag groups: 1 group(s) already exist: Fast\n\nHow should they be handled?"));
        QCOMPARE(dialog.groups().at(1).rateMs, 250);

        // The list is empty as well as too new. The box has to speak of the version, so the schema
        // is checked before the dialog looks for something to import.
        QApplication::clipboard()->setText(QStringLiteral(R"({"schemaVersion": 7, "tagGroups": []})"));
        driver.then(windowtest::ModalDriver::press());
        QTest::mouseClick(groupButton(&dialog, "tagGroupPasteJson"), Qt::LeftButton);
        // boxes keeps growing over the life of the driver: the collision question was the first
        // entry, and this one makes two.
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, kEditorWaitMs);
        QVERIFY2(driver.boxes.last().startsWith(QStringLiteral("Tag groups: The clipboard was exported by a NEWER version of "
                                                               "Ostrel (schema 7; this build understands up to 5).")),
                 qPrintable(driver.boxes.last()));

        QTemporaryDir dir;
        const QString bad = dir.filePath(QStringLiteral("bad.json"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first entry is valid, as a missing rate is allowed, while the second has a rate of
        // 0. Putting the good one first shows that the import is all or nothing: "Slow" must not
        // be in the list afterwards. The message counts entries from 1, hence "entry 2".
        file.write(R"({"tagGroups": [{"name": "Slow"}, {"name": "Zero", "rateMs": 0}]})");
        file.close();
        // The answers are used in the order queued, so the file choice must come before the button
        // of the box that follows it.
        driver.then(windowtest::ModalDriver::pick(bad)).then(windowtest::ModalDriver::press());
        QTest::mouseClick(groupButton(&dialog, "tagGroupImportFile"), Qt::LeftButton);
        // Waits for the text itself, because boxes.last() still holds the message about the schema
        // until the import has been read and checked.
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.last(),
                                  QStringLiteral("Tag groups: Import refused — entry 2 (\"Zero\") is invalid:\nRate must be "
                                                 "greater than 0 ms"),
                                  kEditorWaitMs);
        QCOMPARE(groupNames(dialog), (QStringList{"default", "Fast"}));

        // Export writes every group; a read-only editor exports too, and its paste does nothing.
        const QString out = dir.filePath(QStringLiteral("groups"));
        driver.then(windowtest::ModalDriver::pick(out));
        QTest::mouseClick(groupButton(&dialog, "tagGroupExportFile"), Qt::LeftButton);
        QFile written(out + QStringLiteral(".json"));
        QTRY_VERIFY_WITH_TIMEOUT(written.exists(), 30000);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject exported = QJsonDocument::fromJson(written.readAll()).object();
        // 5 is the same schema number the refusal above gives as the highest this build
        // understands, so what the editor exports it can also import.
        QCOMPARE(exported.value(QStringLiteral("schemaVersion")).toInt(), 5);
        QCOMPARE(exported.value(QStringLiteral("tagGroups")).toArray().size(), 2);
        dialog.hide();

        // The second argument decides whether the dialog may edit; false makes it read-only.
        TagGroupEditorDialog readOnly(m_client.get(), false);
        showUnderTest(readOnly);
        QTRY_VERIFY_WITH_TIMEOUT(readOnly.isLoaded(), kEditorWaitMs);
        QVERIFY(!groupButton(&readOnly, "tagGroupSave")->isVisibleTo(&readOnly));
        QVERIFY(!groupButton(&readOnly, "tagGroupPasteJson")->isEnabled());
        QApplication::clipboard()->setText(QStringLiteral(R"([{"name": "Other"}])"));
        // A click on the disabled button would not reach the slot. Calling the slot by name goes
        // past the button and checks that the slot itself refuses to paste in a read-only editor.
        QMetaObject::invokeMethod(&readOnly, "onPasteJson");
        QCOMPARE(groupNames(readOnly), (QStringList{"default", "Fast"}));
    }

    // The editor's paste and file import take their turn with the other imports: one read while
    // another import is asking waits until that one is done, then asks.
    void importsAskInTurn_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("paste") << false;
        QTest::newRow("file") << true;
    }

    // The click and the wait for the background work both happen inside the callback given to
    // handleInTurn, so the editor's document is ready while the turn is still held by someone
    // else.
    void importsAskInTurn()
    {
        QFETCH(bool, fromFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fast.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file and the clipboard hold the same group, so both rows lead to the same question.
        file.write(R"({"name": "Fast", "rateMs": 5})");
        file.close();
        QApplication::clipboard()->setText(QStringLiteral(R"({"name": "Fast", "rateMs": 5})"));
        windowtest::ModalDriver driver;
        // The queue is shared between the test and the dialog and is handed over before the first
        // click. Without the shared object the dialog could not know that another import is
        // asking.
        const auto turns = std::make_shared<ImportTurns>();
        TagGroupEditorDialog dialog(m_client.get(), true);
        dialog.setImportTurns(turns);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        // These starting values fail the checks further down. If the callback did not run, or a
        // failed check inside it returned early, -1 boxes and false remain and the test fails
        // instead of passing by accident.
        qsizetype askedMeanwhile = -1;
        bool readIn = false;
        turns->handleInTurn([&] {
            // Another import's question is up: the editor's read comes back meanwhile.
            if (fromFile)
                driver.then(windowtest::ModalDriver::pick(path));
            // Queued now although its box is expected after the callback has returned. Were the
            // editor to ask too early, this answer would be used at once and the count below would
            // be 1.
            driver.then(windowtest::ModalDriver::press(QStringLiteral("Skip")));
            QTest::mouseClick(groupButton(&dialog, fromFile ? "tagGroupImportFile" : "tagGroupPasteJson"), Qt::LeftButton);
            // The file dialog opens without waiting: the file is chosen first.
            if (fromFile)
                QTRY_VERIFY_WITH_TIMEOUT(driver.loopLevels.size() == 1 && !QApplication::activeModalWidget(), kEditorWaitMs);
            // A file is read, then parsed: each off the GUI thread, each answer posted back.
            for (int stage = 0; stage < (fromFile ? 2 : 1); ++stage) {
                // Waits for the pool to finish and then delivers what was posted to this thread.
                // For a file the first pass delivers the bytes read, which starts the parse, and
                // the second delivers the parsed result; a paste needs one pass.
                readIn = QThreadPool::globalInstance()->waitForDone(kEditorWaitMs);
                QCoreApplication::sendPostedEvents();
                QCoreApplication::sendPostedEvents();
            }
            askedMeanwhile = driver.boxes.size();
        });
        // Checked first because having asked nothing means little unless the background work was
        // really done. If the wait had timed out, the editor would have had nothing to ask about
        // yet.
        QVERIFY(readIn);
        QCOMPARE(askedMeanwhile, 0);
        // The turn was given back when the callback returned, so the question that was held up
        // opens now, once.
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.last(), QStringLiteral("Tag groups: 1 group(s) already exist: Fast\n\nHow should they be handled?"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
    }

    // What a paste or file import opens inside its turn is answered where the test runs, not in a
    // loop of its own; each answer still does what it did. The file dialog before it too.
    void importBoxesOpenWithoutWaiting_data()
    {
        // The stored rate of "Fast" is 250 and the pasted one is 5, so the last column tells an
        // overwrite from all the answers and refusals that must leave the list alone.
        QTest::addColumn<QByteArray>("document"); // the clipboard's text; empty: a file over the limit
        QTest::addColumn<QString>("press");       // empty: the box's escape button
        QTest::addColumn<QString>("box");         // how the box starts
        QTest::addColumn<int>("fastRate");        // the "Fast" group's rate after the answer
        const QByteArray fast = R"({"name": "Fast", "rateMs": 5})";
        const QString asked = QStringLiteral("Tag groups: 1 group(s) already exist: Fast");
        QTest::newRow("file over the limit") << QByteArray() << "" << "Import tag groups: big.json is 40 MB" << 250;
        QTest::newRow("document refused") << QByteArray(R"({"schemaVersion": 7, "tagGroups": []})") << ""
                                          << "Tag groups: The clipboard was exported by a NEWER version" << 250;
        QTest::newRow("empty list") << QByteArray(R"({"tagGroups": []})") << ""
                                    << "Tag groups: Nothing to import — the clipboard has an empty list." << 250;
        QTest::newRow("entry refused") << QByteArray(R"([{"name": "Zero", "rateMs": 0}])") << ""
                                       << "Tag groups: Import refused — entry 1 (\"Zero\") is invalid:" << 250;
        QTest::newRow("collision, overwritten") << fast << "Overwrite" << asked << 5;
        QTest::newRow("collision, skipped") << fast << "Skip" << asked << 250;
        // The escape button drops the import, which for a single colliding group gives the same
        // list as "Skip".
        QTest::newRow("collision, cancelled") << fast << "" << asked << 250;
    }
    void importBoxesOpenWithoutWaiting()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, press);
        QFETCH(QString, box);
        QFETCH(int, fastRate);
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.json"));
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(m_client.get(), true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        // An empty document marks the row that goes through a file; the other rows go through the
        // clipboard.
        if (document.isEmpty()) {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Gives the file its length, 40 × 1048576 = 41943040 bytes, without writing any JSON.
            // The box must be about the size, so the limit is applied before the content is
            // parsed.
            QVERIFY(file.resize(40LL * 1048576));
            file.close();
            driver.then(windowtest::ModalDriver::pick(big));
        } else {
            QApplication::clipboard()->setText(QString::fromUtf8(document));
        }
        // Queued after the file choice, if there is one, since the file dialog opens before the
        // box.
        driver.then(windowtest::ModalDriver::press(press));
        QTest::mouseClick(groupButton(&dialog, document.isEmpty() ? "tagGroupImportFile" : "tagGroupPasteJson"),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
        QCOMPARE(driver.boxes.size(), 1);
        QVERIFY2(driver.boxes.first().startsWith(box), qPrintable(driver.boxes.first().left(300)));
        // A file dialog is counted in loopLevels but not in boxes. The file row therefore has two
        // levels for its one box, and the clipboard rows have one.
        QCOMPARE(driver.loopLevels, QList<int>(document.isEmpty() ? 2 : 1, QThread::currentThread()->loopLevel()));
        QCOMPARE(groupNames(dialog), (QStringList{"default", "Fast"}));
        QCOMPARE(dialog.groups().at(1).rateMs, fastRate);
    }

    // The question about groups that exist names a file's groups: however many, and however long
    // each name, it keeps to one box.
    void collisionQuestionIsCut_data()
    {
        QTest::addColumn<int>("groups");
        QTest::addColumn<QString>("name"); // each group's name, then its number
        QTest::addColumn<QString>("tail");
        // Of the 1000 names the question lists ten and counts the other 990.
        QTest::newRow("a thousand groups") << 1000 << QStringLiteral("g") << QStringLiteral(", \u2026and 990 more");
        // The name is 30 lines of 1000 letters joined by 29 line breaks, 30029 characters before
        // its number is added. A limit on the number of groups does not help with it, so the text
        // itself has to be cut, ending in an ellipsis.
        QTest::newRow("a name a box long")
            << 1 << QStringList(30, QString(1000, u'n')).join(u'\n') << QStringLiteral("\u2026");
    }
    void collisionQuestionIsCut()
    {
        QFETCH(int, groups);
        QFETCH(QString, name);
        QFETCH(QString, tail);
        QJsonArray items;
        // The number is padded to four digits, giving g0000 to g0999, so the names differ and do
        // not collide with one another inside the document.
        for (int i = 0; i < groups; ++i)
            items.append(QJsonObject{{QStringLiteral("name"), name + QString::number(i).rightJustified(4, u'0')},
                                     {QStringLiteral("rateMs"), 100}});
        const QString document = QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact));
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(m_client.get(), true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        // The first paste adds them all; the second finds every one there.
        QApplication::clipboard()->setText(document);
        QTest::mouseClick(groupButton(&dialog, "tagGroupPasteJson"), Qt::LeftButton);
        // The two groups more than were pasted are "default" and "Fast". The wait is longer than
        // usual because one row adds a thousand groups.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.groups().size(), groups + 2, 30000);
        QVERIFY(driver.boxes.isEmpty());
        // Queued after the first paste has been checked, so a box opened by that paste by mistake
        // could not use up this answer.
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Skip")));
        QTest::mouseClick(groupButton(&dialog, "tagGroupPasteJson"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.boxes.size(), 1);
        const QString asked = driver.boxes.first();
        // Compares the first 20 characters of the name at most: that is enough to show that the
        // list begins with the first group, and it stays clear of where a long name is cut.
        const QString opening = QStringLiteral("Tag groups: %1 group(s) already exist: %2").arg(groups).arg(name.left(20));
        QVERIFY2(asked.startsWith(opening), qPrintable(asked.left(300)));
        QVERIFY2(asked.endsWith(tail + QStringLiteral("\n\nHow should they be handled?")), qPrintable(asked.right(300)));
        VERIFY_SHOWN_CUT(asked, 24, 600);
    }

    void saveWaitsForASuccessfulLoad()
    {
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press());
        // Nothing is expected to listen on a free port, so the load fails without a gateway having
        // to be stopped. The token does not matter, as no server reads it.
        KestorTagClient gone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()), QStringLiteral("x"));
        TagGroupEditorDialog dialog(&gone, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!driver.boxes.isEmpty(), kEditorWaitMs);
        // Compares the start only, because what follows is the error text of the network layer,
        // which differs between platforms.
        QVERIFY(driver.boxes.first().startsWith(QStringLiteral("Tag groups: Could not load tag groups: ")));
        // Gives the dialog a valid group to save, so that the missing list is what keeps Save
        // disabled and not a lack of changes.
        QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        // An empty list saved now would wipe the gateway's groups.
        QVERIFY(!groupButton(&dialog, "tagGroupSave")->isEnabled());
    }

    // Groups made before the list came stay, after the loaded ones: one the gateway holds as it
    // is adds nothing, one whose name it holds otherwise gets a free name, and the user is told.
    void groupsMadeBeforeTheListCameStay()
    {
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        const QString load = QStringLiteral("GET /api/config/tag-groups");
        // Set before the dialog exists, because it asks for the list without being told to. A hold
        // set later could miss that request.
        proxy.holdNextReplyTo(load);
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press());
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        // One request counted means the load has reached the proxy while its reply is held back,
        // so the groups below are sure to be made before the list comes.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(load), 1, kEditorWaitMs);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        // Each click on Add shows the new group in the name field, which is then typed over. The
        // first keeps the name newGroup, the second takes a name the gateway holds with other
        // values, and the third takes one it holds with the same values.
        for (const QString &typed : {QString(), QStringLiteral("Fast"), QStringLiteral("default")}) {
            QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
            if (!typed.isEmpty()) {
                name->selectAll();
                QTest::keyClicks(name, typed);
            }
        }
        // Makes sure the reply was still held during the typing; otherwise the test would check
        // ordinary edits to a loaded list.
        QVERIFY(!dialog.isLoaded());
        QCOMPARE(groupNames(dialog), (QStringList{"newGroup", "Fast", "default"}));

        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        // The added "Fast" has the default rate of 1000 and the stored one 250, so it becomes
        // "Fast2". The added "default" equals the stored one and is dropped. That leaves the two
        // loaded groups first, then newGroup and Fast2.
        QCOMPARE(groupNames(dialog), (QStringList{"default", "Fast", "newGroup", "Fast2"}));
        QCOMPARE(dialog.groups().at(1).rateMs, 250);
        QCOMPARE(dialog.groups().at(3).rateMs, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Tag groups: The gateway already has groups of these names, so "
                                                          "the groups you added meanwhile were renamed:\nFast → Fast2")});
        QVERIFY(groupButton(&dialog, "tagGroupSave")->isEnabled());
        // Merging the two lists is a local matter: nothing may be sent to the gateway until the
        // user saves.
        QCOMPARE(changeRequests(proxy), QStringList());
    }

    // The boxes opened from the gateway's answers are answered where the test runs, not in a
    // loop of their own that would hold the designer.
    void answersOpenTheirBoxesWithoutWaiting()
    {
        CountingProxy proxy(m_gateway->port());
        KestorTagClient refusing(proxy.baseUrl(), m_gateway->token());
        KestorTagClient gone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()), QStringLiteral("x"));
        // One case of the table: the name is shown when a check fails, save says whether the box
        // comes from a Save or from the load, and box is how its text starts.
        struct Row {
            const char *name;
            KestorTagClient *client;
            bool save;
            QString box;
        };
        const QList<Row> rows{{"load failed", &gone, false, QStringLiteral("Tag groups: Could not load tag groups: ")},
                              {"save refused", &refusing, true, QStringLiteral("Tag groups: Could not save tag groups: ")}};
        for (const Row &row : rows) {
            windowtest::ModalDriver driver;
            driver.then(windowtest::ModalDriver::press());
            TagGroupEditorDialog dialog(row.client, true);
            showUnderTest(dialog);
            if (row.save) {
                QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
                QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
                // The proxy gives this answer itself, so the PUT does not change the shared
                // gateway's list that later tests depend on. It has to be set up before the click
                // that sends the request.
                proxy.answerNextRequestTo(QStringLiteral("PUT /api/config/tag-groups"), 500,
                                          R"({"error":"disk full"})");
                QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
            }
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
            // value(0) gives an empty string when no box opened, so the check fails with a message
            // where first() would assert.
            QVERIFY2(driver.boxes.value(0).startsWith(row.box), qPrintable(QStringLiteral("%1: %2").arg(row.name, driver.boxes.join('|'))));
            QVERIFY2(driver.loopLevels.value(0) == QThread::currentThread()->loopLevel(), row.name);
            // A failed load or save leaves the editor open, so the user's edits are not lost with
            // it.
            QVERIFY2(dialog.isVisible(), row.name);
        }
    }

    // Another engineer saves while the editor is open: adds "Ghost" (the group Pump/Mode names) and
    // maybe changes Fast. Save lays only this editor's change over theirs and asks about Fast only
    // when both changed it.
    void savesOnlyItsOwnChanges_data()
    {
        // This editor changes "Fast" from 250 to 300 in all rows. With 250 on their side just one
        // of the two changed it, and 300 is saved unasked. With 999 both did, so "No" leaves 999
        // and "Yes" writes 300.
        QTest::addColumn<int>("theirFastRate");
        QTest::addColumn<QString>("press"); // empty: no question expected
        QTest::addColumn<int>("savedFastRate");
        QTest::newRow("group added meanwhile") << 250 << QString() << 300;
        QTest::newRow("same group changed, theirs kept") << 999 << QStringLiteral("No") << 999;
        QTest::newRow("same group changed, mine saved") << 999 << QStringLiteral("Yes") << 300;
    }
    void savesOnlyItsOwnChanges()
    {
        QFETCH(int, theirFastRate);
        QFETCH(QString, press);
        QFETCH(int, savedFastRate);
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        const auto group = [](const char *name, int rate) {
            return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("rateMs"), rate}};
        };
        const QJsonObject theirs{{QStringLiteral("groups"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("default")}},
                                                                      group("Fast", theirFastRate), group("Ghost", 2000)}}};
        // Goes straight to the gateway after the dialog has loaded, so the dialog still compares
        // against the older list when it saves.
        QCOMPARE(gateway.call(QStringLiteral("PUT"), QStringLiteral("/api/config/tag-groups"), theirs).status, 200);

        selectGroup(dialog, QStringLiteral("Fast"));
        dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupRate"))->setValue(300);
        // An answer is queued just where a question is expected. In the first row the comparison
        // with an empty list below shows that none was asked.
        if (!press.isEmpty())
            driver.then(windowtest::ModalDriver::press(press));
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        // "No" ends the save but not the editing: the dialog stays open and Save can be clicked
        // again. In the other rows the save goes through and the dialog closes as accepted.
        if (press == QLatin1String("No")) {
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && groupButton(&dialog, "tagGroupSave")->isEnabled(), kEditorWaitMs);
            QVERIFY(dialog.isVisible());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        const QStringList asked =
            press.isEmpty() ? QStringList{}
                            : QStringList{QStringLiteral("Tag groups: While this dialog was open, another save changed these "
                                                         "groups too:\n\nFast\n\nSave your version in place of theirs?")};
        QCOMPARE(driver.boxes, asked);
        QStringList saved;
        int fastRate = -1;
        for (const QJsonValue &g :
             gateway.call(QStringLiteral("GET"), QStringLiteral("/api/config/tag-groups")).json().value(QStringLiteral("groups")).toArray()) {
            saved << g.toObject().value(QStringLiteral("name")).toString();
            if (saved.last() == QLatin1String("Fast"))
                fastRate = g.toObject().value(QStringLiteral("rateMs")).toInt();
        }
        // "Ghost" was not in the list this dialog loaded. Sending that list as it stood would have
        // removed the group again.
        QCOMPARE(saved, (QStringList{"default", "Fast", "Ghost"}));
        QCOMPARE(fastRate, savedFastRate);
        // The tag must still name its group: as "Ghost" is in the list saved, the tag was not
        // moved to "default".
        QCOMPARE(storedTag(gateway, QStringLiteral("Pump/Mode")).value(QStringLiteral("tagGroup")).toString(), QStringLiteral("Ghost"));
    }

    // A change made while a save is on its way is not in it: once the save lands the dialog stays
    // open with that change and says so, and the next Save sends it over the list just saved.
    void aChangeMadeDuringASaveIsKept()
    {
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        // The reply to the save is held back while the test edits, so the client needs a timeout
        // that outlasts this or it would give the save up as failed.
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press());
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        auto *rate = dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupRate"));
        selectGroup(dialog, QStringLiteral("Fast"));
        rate->setValue(300);
        const QString put = QStringLiteral("PUT /api/config/tag-groups");
        proxy.holdNextReplyTo(put);
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        // Once the request has reached the proxy its content is fixed, so the edit that follows
        // cannot be part of this save.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(put), 1, kEditorWaitMs);
        selectGroup(dialog, QStringLiteral("default"));
        // The same spin box serves whichever group is selected, so this now changes "default" and
        // not "Fast".
        rate->setValue(1500);
        proxy.holdReplies(false);

        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Tag groups: Saved. What you changed while it was saving is "
                                                          "not saved yet: Save again to send it.")});
        QVERIFY(dialog.isVisible());
        // A group stored without a rate scans at the default 1000 ms.
        const auto storedRates = [&gateway] {
            QMap<QString, int> rates;
            for (const QJsonValue &g : gateway.call(QStringLiteral("GET"), QStringLiteral("/api/config/tag-groups"))
                                           .json()
                                           .value(QStringLiteral("groups"))
                                           .toArray())
                rates.insert(g.toObject().value(QStringLiteral("name")).toString(),
                             g.toObject().value(QStringLiteral("rateMs")).toInt(1000));
            return rates;
        };
        // The first save carried "Fast" at 300 and left "default" at 1000, as its change to 1500
        // came too late.
        QCOMPARE(storedRates().value(QStringLiteral("Fast")), 300);
        QCOMPARE(storedRates().value(QStringLiteral("default")), 1000);

        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Still the one box from the first save: with nothing changed during the second, the
        // dialog closes without a word.
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(storedRates().value(QStringLiteral("Fast")), 300);
        QCOMPARE(storedRates().value(QStringLiteral("default")), 1500);
    }

    // Another save lands after the editor opened: it changes Fast, adds Ghost (with a note the form
    // does not show) and removes Spare. A save that takes theirs in, with a group added meanwhile,
    // leaves the editor holding what the gateway now does plus that group, with Fast still shown;
    // the next Save keeps their groups and changes.
    void aSecondSaveKeepsWhatAnotherSaveChanged()
    {
        // The editor loads "default", "Fast" and "Spare", and three changes then come from
        // elsewhere: "Fast" goes to 999, "Ghost" is added and "Spare" is gone. Its own changes are
        // "default" at 1500 and one new group.
        QJsonObject project = editorsProject();
        QJsonArray projectGroups = project.value(QStringLiteral("tagGroups")).toArray();
        projectGroups << QJsonObject{{QStringLiteral("name"), QStringLiteral("Spare")}, {QStringLiteral("rateMs"), 700}};
        project.insert(QStringLiteral("tagGroups"), projectGroups);
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press());
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        const QJsonObject ghost{{QStringLiteral("name"), QStringLiteral("Ghost")},
                                {QStringLiteral("rateMs"), 2000},
                                {QStringLiteral("note"), QStringLiteral("pump house")}};
        // A PUT replaces the whole list, so leaving "Spare" out is what removes it.
        const QJsonObject theirs{
            {QStringLiteral("groups"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("default")}},
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("Fast")}, {QStringLiteral("rateMs"), 999}}, ghost}}};
        QCOMPARE(gateway.call(QStringLiteral("PUT"), QStringLiteral("/api/config/tag-groups"), theirs).status, 200);

        auto *rate = dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupRate"));
        selectGroup(dialog, QStringLiteral("default"));
        rate->setValue(1500);
        const QString put = QStringLiteral("PUT /api/config/tag-groups");
        proxy.holdNextReplyTo(put);
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(put), 1, kEditorWaitMs);
        // Added after the request was sent, so this group is not in the first save and has to
        // survive the update of the list that follows it.
        QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        // Selected after the click on Add, which makes the new group current. The merge then
        // happens while "Fast", changed by the other save, is the group shown.
        selectGroup(dialog, QStringLiteral("Fast"));
        proxy.holdReplies(false);

        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Tag groups: Saved. What you changed while it was saving is "
                                                          "not saved yet: Save again to send it.")});
        // "Spare" is gone, the editor's own groups keep their order, and the group taken over from
        // the other save comes after them.
        const QStringList held{"default", "Fast", "newGroup", "Ghost"};
        QCOMPARE(groupNames(dialog), held);
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("tagGroupList"));
        QStringList listed;
        // Checks the rows as well as groups(): after a merge the widget could still show the old
        // list although the data is right.
        for (int row = 0; row < list->count(); ++row)
            listed << list->item(row)->text();
        QCOMPARE(listed, held);
        QVERIFY(list->currentItem());
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Fast"));
        // The form was filled with 250 before. It has to show the rate taken over, or the next
        // edit would start from a value that is no longer stored.
        QCOMPARE(rate->value(), 999);

        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(driver.boxes.size(), 1);
        QStringList names;
        QHash<QString, QJsonObject> saved;
        // Reads the project file instead of asking the gateway, to check what was really written,
        // members the form does not show included.
        for (const QJsonValue &g : QJsonDocument::fromJson(projectFileBytes(gateway)).object().value(QStringLiteral("tagGroups")).toArray()) {
            names << g.toObject().value(QStringLiteral("name")).toString();
            saved.insert(names.last(), g.toObject());
        }
        QCOMPARE(names, held);
        QCOMPARE(saved.value(QStringLiteral("Fast")).value(QStringLiteral("rateMs")).toInt(), 999);
        QCOMPARE(saved.value(QStringLiteral("default")).value(QStringLiteral("rateMs")).toInt(), 1500);
        // Compares the whole object, so the note must have come through a merge and a second save
        // by an editor that does not display it.
        QCOMPARE(saved.value(QStringLiteral("Ghost")), ghost);
        QCOMPARE(storedTag(gateway, QStringLiteral("Pump/Mode")).value(QStringLiteral("tagGroup")).toString(), QStringLiteral("Ghost"));
    }

    // Answering the question about orphaned tags sends nothing while a name is typed twice (here
    // during the save that asked): one of the two would be left out of the list saved, unsaid.
    // Once the name is mended, Save asks again and saves both.
    void aListWithANameTwiceIsNotSent()
    {
        // Renaming "Fast" to "Quick" orphans the tag Tank/Level, so the gateway's answer to the
        // save makes the dialog ask. Holding that answer gives time to type the same name into a
        // second group first.
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        auto *save = groupButton(&dialog, "tagGroupSave");
        selectGroup(dialog, QStringLiteral("Fast"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Quick"));
        const QString put = QStringLiteral("PUT /api/config/tag-groups");
        proxy.holdNextReplyTo(put);
        // Queued before the click because the question opens as soon as the held answer is let
        // through, when the name is already there twice.
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Yes")));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(put), 1, kEditorWaitMs);
        QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Quick"));
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        const QString asked = QStringLiteral("Tag groups: 1 tag(s) use a group you removed. Reassign them to "
                                             "\"default\"?\n\n[DEFAULT]Tank/Level");
        QCOMPARE(driver.boxes, QStringList{asked});
        // Answering "Yes" does not get round the check on names: Save stays disabled until the
        // list is valid again.
        QVERIFY(!save->isEnabled());

        // The cursor is still at the end of the name and nothing is selected, so the two letters
        // turn "Quick" into "Quicker".
        QTest::keyClicks(name, QStringLiteral("er"));
        QVERIFY(dialog.isVisible());
        QVERIFY(save->isEnabled());
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Yes")));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(driver.boxes, (QStringList{asked, asked}));
        // The first save is one request, and its "Yes" sends none because of the double name. The
        // second save is another, and its "Yes" sends the third with the tags reassigned. A count
        // of 4 would mean the invalid list had been sent.
        QCOMPARE(proxy.count(put), 3);
        QStringList saved;
        for (const QJsonValue &g : QJsonDocument::fromJson(projectFileBytes(gateway)).object().value(QStringLiteral("tagGroups")).toArray())
            saved << g.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(saved, (QStringList{"default", "Quick", "Quicker"}));
    }

    // A stored slow rate of two hours and a stale multiplier of 250 are valid: they are shown as they
    // are, and an export or a save of other edits writes them unchanged.
    void keepsLargeStoredValues()
    {
        // Two hours are 2 × 3600 × 1000 = 7200000 ms. The group is leased, the mode in which the
        // form shows the slow rate.
        QJsonObject project = editorsProject();
        QJsonArray groups = project.value(QStringLiteral("tagGroups")).toArray();
        groups.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Slow")}, {QStringLiteral("mode"), QStringLiteral("leased")},
                                  {QStringLiteral("rateMs"), 5000}, {QStringLiteral("slowRateMs"), 7200000},
                                  {QStringLiteral("staleMultiplier"), 250}});
        project.insert(QStringLiteral("tagGroups"), groups);
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        // Gives the two values of "Slow", or a pair of -1 when the group is missing, which cannot
        // equal the stored pair and so fails the comparison.
        const auto slowOf = [](const QJsonArray &list) {
            for (const QJsonValue &g : list)
                if (g.toObject().value(QStringLiteral("name")) == QLatin1String("Slow"))
                    return std::pair{g.toObject().value(QStringLiteral("slowRateMs")).toInt(),
                                     g.toObject().value(QStringLiteral("staleMultiplier")).toInt()};
            return std::pair{-1, -1};
        };
        const std::pair stored{7200000, 250};

        QTemporaryDir dir;
        // This name already ends in ".json" and is used as it is, without a second suffix.
        const QString out = dir.filePath(QStringLiteral("groups.json"));
        driver.then(windowtest::ModalDriver::pick(out));
        QTest::mouseClick(groupButton(&dialog, "tagGroupExportFile"), Qt::LeftButton);
        QFile written(out);
        QTRY_VERIFY_WITH_TIMEOUT(written.exists(), kEditorWaitMs);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(slowOf(QJsonDocument::fromJson(written.readAll()).object().value(QStringLiteral("tagGroups")).toArray()), stored);

        selectGroup(dialog, QStringLiteral("Slow"));
        // A spin box silently limits a value to its range, so the ranges of these two fields have
        // to reach beyond what is stored. With a lower maximum the group would show, and might
        // save, another value.
        QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupSlowRate"))->value(), 7200000);
        QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupStaleMultiplier"))->value(), 250);
        // Gives the save a change that has nothing to do with "Slow", whose values must pass
        // through it untouched.
        QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QJsonArray saved =
            gateway.call(QStringLiteral("GET"), QStringLiteral("/api/config/tag-groups")).json().value(QStringLiteral("groups")).toArray();
        // "default", "Fast", "Slow" and the group just added.
        QCOMPARE(saved.size(), 4);
        QCOMPARE(slowOf(saved), stored);
    }

    // Members of a stored group the form does not show (a note written by hand, the slow rate a
    // direct group keeps for when it is leased again) outlive a save of other edits, and an edit
    // of that group's own fields.
    void keepsMembersItDoesNotShow()
    {
        QJsonObject project = editorsProject();
        QJsonArray groups = project.value(QStringLiteral("tagGroups")).toArray();
        // "Line" names no mode, so it is a direct group whose slow rate is hidden in the form. It
        // is not edited here and has to come back exactly as it is.
        const QJsonObject line{{QStringLiteral("name"), QStringLiteral("Line")},
                               {QStringLiteral("rateMs"), 500},
                               {QStringLiteral("slowRateMs"), 30000},
                               {QStringLiteral("note"), QStringLiteral("Line 1 packers, see shift log")}};
        const QJsonObject press{{QStringLiteral("name"), QStringLiteral("Press")},
                                {QStringLiteral("rateMs"), 800},
                                {QStringLiteral("note"), QStringLiteral("hydraulic press")}};
        groups << line << press;
        project.insert(QStringLiteral("tagGroups"), groups);
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        selectGroup(dialog, QStringLiteral("Press"));
        // "Press" covers the other case: the group itself is edited, so it is written anew and its
        // note has to be carried over from the stored object.
        dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupRate"))->setValue(900);
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QHash<QString, QJsonObject> saved;
        for (const QJsonValue &g : QJsonDocument::fromJson(projectFileBytes(gateway)).object().value(QStringLiteral("tagGroups")).toArray())
            saved.insert(g.toObject().value(QStringLiteral("name")).toString(), g.toObject());
        QCOMPARE(saved.value(QStringLiteral("Line")), line);
        QJsonObject pressSaved = saved.value(QStringLiteral("Press"));
        QCOMPARE(pressSaved.value(QStringLiteral("rateMs")).toInt(), 900);
        QCOMPARE(pressSaved.value(QStringLiteral("note")).toString(), QStringLiteral("hydraulic press"));
    }

    // A renamed group is written over the object stored under its old name, also on a second try
    // after a save that failed; a group removed and added again under its name starts new.
    void aRenamedGroupKeepsItsStoredMembers()
    {
        // Both groups have a note that shows where the saved object came from: "Belt", the renamed
        // "Line", must keep its note, and the "Press" added again must not have one.
        QJsonObject project = editorsProject();
        QJsonArray groups = project.value(QStringLiteral("tagGroups")).toArray();
        groups << QJsonObject{{QStringLiteral("name"), QStringLiteral("Line")},
                              {QStringLiteral("rateMs"), 500},
                              {QStringLiteral("note"), QStringLiteral("Line 1 packers, see shift log")}}
               << QJsonObject{{QStringLiteral("name"), QStringLiteral("Press")},
                              {QStringLiteral("rateMs"), 800},
                              {QStringLiteral("note"), QStringLiteral("hydraulic press")}};
        project.insert(QStringLiteral("tagGroups"), groups);
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        selectGroup(dialog, QStringLiteral("Line"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Belt"));
        selectGroup(dialog, QStringLiteral("Press"));
        // Removing the group and adding one under the same name makes a different group for the
        // editor, although the list of names ends up looking like a rename or no change at all.
        QTest::mouseClick(groupButton(&dialog, "tagGroupRemove"), Qt::LeftButton);
        QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Press"));
        QVERIFY(groupNames(dialog).contains(QStringLiteral("Belt")));
        QVERIFY(groupNames(dialog).contains(QStringLiteral("Press")));

        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press());
        // Here the proxy refuses the request by itself and the gateway still stores "Line". The
        // second try must still know that "Belt" came from it, so the failed save may not drop
        // that link.
        proxy.answerNextRequestTo(QStringLiteral("PUT /api/config/tag-groups"), 500, R"({"error":"disk full"})");
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        QHash<QString, QJsonObject> saved;
        for (const QJsonValue &g : QJsonDocument::fromJson(projectFileBytes(gateway)).object().value(QStringLiteral("tagGroups")).toArray())
            saved.insert(g.toObject().value(QStringLiteral("name")).toString(), g.toObject());
        QVERIFY(!saved.contains(QStringLiteral("Line")));
        const QJsonObject belt = saved.value(QStringLiteral("Belt"));
        QCOMPARE(belt.value(QStringLiteral("rateMs")).toInt(), 500);
        QCOMPARE(belt.value(QStringLiteral("note")).toString(), QStringLiteral("Line 1 packers, see shift log"));
        const QJsonObject press = saved.value(QStringLiteral("Press"));
        // Makes sure the group was saved at all, as an absent one would have no note either.
        QVERIFY(!press.isEmpty());
        QVERIFY2(!press.contains(QStringLiteral("note")), QJsonDocument(press).toJson(QJsonDocument::Compact).constData());
        // A missing rate counts as the default of 1000, so this passes whether the new group's
        // rate is written or left out, and fails just when the old 800 was carried over.
        QVERIFY(press.value(QStringLiteral("rateMs")).toInt(1000) != 800);
    }

    // A group written where the gateway already stores one under its name that this editor did not
    // remove goes over it, keeping what the form does not show: one added here as another designer
    // added it, and one renamed by a save that failed though the gateway applied it.
    void aGroupGoesOverWhatIsStoredUnderItsName_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("added here as there") << false;
        QTest::newRow("renamed, failed save applied") << true;
    }
    void aGroupGoesOverWhatIsStoredUnderItsName()
    {
        QFETCH(bool, renamed);
        const QJsonObject line{{QStringLiteral("name"), QStringLiteral("Line")},
                               {QStringLiteral("rateMs"), 500},
                               {QStringLiteral("note"), QStringLiteral("Line 1 packers, see shift log")}};
        QJsonObject project = editorsProject();
        QJsonArray groups = project.value(QStringLiteral("tagGroups")).toArray();
        // Adds the line to a copy, so groups itself stays without it. When nothing is renamed the
        // dialog loads a list without "Line", which is stored further down by another save.
        if (renamed)
            project.insert(QStringLiteral("tagGroups"), QJsonArray(groups) << line);
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        QString expected = QStringLiteral("Line");
        if (renamed) {
            selectGroup(dialog, QStringLiteral("Line"));
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Belt"));
            expected = QStringLiteral("Belt");
            driver.then(windowtest::ModalDriver::press());
            // Unlike a request the proxy answers itself, this one reaches the gateway, and just
            // its answer is replaced. The gateway then stores "Belt" while the editor believes the
            // save failed and still takes "Line" for the stored name.
            proxy.replaceNextAnswerTo(QStringLiteral("PUT /api/config/tag-groups"), 500, R"({"error":"disk full"})");
            QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
            QCOMPARE(driver.boxes.size(), 1);
            QVERIFY(driver.boxes.first().startsWith(QStringLiteral("Tag groups: Could not save tag groups: ")));
        } else {
            groups << line;
            QCOMPARE(gateway.call(QStringLiteral("PUT"), QStringLiteral("/api/config/tag-groups"),
                                  QJsonObject{{QStringLiteral("groups"), groups}})
                         .status,
                     200);
            // Adds by hand the group the other designer has just stored, with the same name and
            // rate. The note is the one difference, and the form has no field in which it could be
            // seen.
            QTest::mouseClick(groupButton(&dialog, "tagGroupAdd"), Qt::LeftButton);
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Line"));
            dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupRate"))->setValue(500);
        }
        // For the renamed group this is the second try: "Line" is no longer stored, so the note
        // can just come from the object already under "Belt".
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QHash<QString, QJsonObject> saved;
        for (const QJsonValue &g : QJsonDocument::fromJson(projectFileBytes(gateway)).object().value(QStringLiteral("tagGroups")).toArray())
            saved.insert(g.toObject().value(QStringLiteral("name")).toString(), g.toObject());
        QCOMPARE(saved.contains(QStringLiteral("Line")), !renamed);
        const QJsonObject written = saved.value(expected);
        QCOMPARE(written.value(QStringLiteral("rateMs")).toInt(), 500);
        QCOMPARE(written.value(QStringLiteral("note")).toString(), QStringLiteral("Line 1 packers, see shift log"));
    }

    // A value the form cannot show (here an answer the gateway would refuse to store) stays as it
    // was while other fields are edited; the user's own change to it is taken.
    void takesOnlyTheFieldsEdited()
    {
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        // The proxy makes up the answer because these values could not be stored in a real
        // gateway. It has to be in place before the dialog asks for the list.
        proxy.answerNextRequestTo(QStringLiteral("GET /api/config/tag-groups"), 200,
                                  R"({"groups":[{"name":"Odd","rateMs":-5,"staleMultiplier":-2}]})", "OK");
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        auto *rate = dialog.findChild<QSpinBox *>(QStringLiteral("tagGroupRate"));
        // The spin box limits -5 to its minimum of 1, so the form and the group now differ. That
        // makes it visible below whether an edit copies the whole form.
        QCOMPARE(rate->value(), 1);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Odder"));
        QCOMPARE(dialog.groups().at(0).name, QStringLiteral("Odder"));
        // Had the name edit read all fields back, the rate would now be 1 and the user would have
        // changed it without knowing.
        QCOMPARE(dialog.groups().at(0).rateMs, -5);
        QCOMPARE(dialog.groups().at(0).staleMultiplier, -2);
        QVERIFY(!groupButton(&dialog, "tagGroupSave")->isEnabled());
        rate->setValue(300);
        QCOMPARE(dialog.groups().at(0).rateMs, 300);
        QCOMPARE(dialog.groups().at(0).staleMultiplier, -2);
        // The complaint about the rate went away with the new value of 300, and the untouched
        // multiplier of -2 is the one error left.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("tagGroupError"))->text(),
                 QStringLiteral("Odder: Stale multiplier cannot be negative (0 = disabled)"));
    }

    // A driving expression past the 32767 characters a line edit keeps by default: an edit at its
    // end is taken on the whole expression.
    void aLongDrivingExpressionIsEditedWhole()
    {
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        // The start is 27 characters and the repeated part 5 × 8000 = 40000, so the expression has
        // 40027.
        const QString expression = QStringLiteral("{[DEFAULT]Line/Running} > 0") + QStringLiteral(" || 0").repeated(8000);
        const QJsonObject group{{QStringLiteral("name"), QStringLiteral("Run")}, {QStringLiteral("mode"), QStringLiteral("driven")},
                                {QStringLiteral("drivingExpression"), expression}};
        proxy.answerNextRequestTo(
            QStringLiteral("GET /api/config/tag-groups"), 200,
            QJsonDocument(QJsonObject{{QStringLiteral("groups"), QJsonArray{group}}}).toJson(QJsonDocument::Compact), "OK");
        TagGroupEditorDialog dialog(&client, true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        auto *driving = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupDrivingExpression"));
        QVERIFY(expression.size() > 32767);
        // A line edit cuts text set on it to its maximum length, so the field needs a higher limit
        // than the default or the end would be missing before the first edit.
        QCOMPARE(driving->text(), expression);
        driving->setFocus();
        QTest::keyClick(driving, Qt::Key_End);
        // Deletes the final "0", leaving 40026 characters. Had the field held a shortened text,
        // the edit would have written that back and lost the rest.
        QTest::keyClick(driving, Qt::Key_Backspace);
        QCOMPARE(dialog.groups().at(0).drivingExpression, expression.chopped(1));
    }

    // Renaming a group tags use: No keeps the gateway's list, Yes moves the tags to "default".
    void asksBeforeOrphaningTags()
    {
        // Kept to show after "No" that the gateway's list is the same in every member, not just in
        // its names.
        const QJsonObject before = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/config/tag-groups")).json();
        windowtest::ModalDriver driver;
        TagGroupEditorDialog dialog(m_client.get(), true);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), kEditorWaitMs);
        selectGroup(dialog, QStringLiteral("Fast"));
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
        name->selectAll();
        // For the tags a rename is a removal: Tank/Level still names "Fast", which is no longer in
        // the list.
        QTest::keyClicks(name, QStringLiteral("Quick"));
        driver.then(windowtest::ModalDriver::press(QStringLiteral("No")));
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        // Pump/Mode names a group the list never had: it was not removed, so it is not asked about.
        QCOMPARE(driver.boxes.first(), QStringLiteral("Tag groups: 1 tag(s) use a group you removed. Reassign them to "
                                                      "\"default\"?\n\n[DEFAULT]Tank/Level"));
        // Asked from the save's answer, without a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        // Save is enabled again once the refused save is over, and the rename is still in the
        // dialog, so the second click below sends the same change.
        QTRY_VERIFY_WITH_TIMEOUT(groupButton(&dialog, "tagGroupSave")->isEnabled(), 30000);
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/config/tag-groups")).json(), before);

        driver.then(windowtest::ModalDriver::press(QStringLiteral("Yes")));
        QTest::mouseClick(groupButton(&dialog, "tagGroupSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(driver.loopLevels.value(1), QThread::currentThread()->loopLevel());
        QStringList saved;
        for (const QJsonValue &g :
             m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/config/tag-groups")).json().value(QStringLiteral("groups")).toArray())
            saved << g.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(saved, (QStringList{"default", "Quick"}));
        // Accepts a tag that names "default" as well as one that names no group, since both
        // resolve to the same group.
        QVERIFY(storedTag(*m_gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("tagGroup")).toString() != QLatin1String("Fast"));
        // This tag's group was not in the list before, so "Yes" must not reassign it along with
        // the others.
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Pump/Mode")).value(QStringLiteral("tagGroup")).toString(), QStringLiteral("Ghost"));
    }

private:
    // Declared before the client, so that it is destroyed after it even when cleanupTestCase has
    // not run.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<KestorTagClient> m_client;
};

TESSAN_TEST(TestTagGroupEditor)

} // namespace taggroupeditor
#include "TestTagGroupEditor.moc"
