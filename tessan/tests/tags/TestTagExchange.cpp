// Tags and UDT definitions as JSON against the real gateway: a folder copied and
// pasted back through the collision question, a large paste's outcomes behind
// details, single copies, definitions imported with Skip, the documents and
// files an import refuses, imports landing in the provider they were asked for, and
// the boxes the answers to copies, exports and imports open.
#include "TessanTestRegistry.h"
#include "ShownCut.h"
#include "HeldThreadPool.h"
#include "TagEditorsFixture.h"

#include "model/ImportTurns.h"
#include "model/OffThread.h"
#include "model/ScreenImport.h"
#include "ostrel/tags/LazyTagTree.h"
#include "tags/ExchangePrompts.h"
#include "tags/FolderToUdtDialog.h"
#include "tags/TagBrowserPanel.h"
#include "tags/TagGroupEditorDialog.h"
#include "tags/TurnBoxes.h"
#include "tags/UdtInstanceDialogs.h"
#include "window/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAtomicInt>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

namespace tagexchange {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

using windowtest::ModalDriver;

// Text that is not JSON, or whose top level is an array, comes back as an empty object. That lets
// the tests poll contains(...) in a QTRY loop right after clearing the clipboard: the condition
// stays false until the copy's answer has arrived, with no parse error to handle.
QJsonObject clipboardObject()
{
    return QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).object();
}

// The QFile is closed and flushed when it goes out of scope, so the bytes are on disk before the
// caller lets a file dialog pick the path.
void writeExchangeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The providers of the project file holding a tag at that path with that initial value.
QStringList providersHolding(const GatewayFixture &gateway, const QString &path, int initialValue)
{
    // Reads what the gateway persisted rather than what the browser displays, so a tag that went
    // to the wrong provider shows up under that provider's name. A provider is listed once for
    // each matching tag, and its name is upper-cased to compare with "DEFAULT" or "LINE2" whatever
    // the case in the file.
    QStringList out;
    const QJsonObject project = QJsonDocument::fromJson(projectFileBytes(gateway)).object();
    // Absent keys read as empty arrays and simply match nothing. A tag without an initial value
    // reads as 0, so a caller has to look for a value other than 0, such as the 99 used below, to
    // tell its own tag from one that merely shares the path.
    for (const QJsonValue &provider : project.value(QStringLiteral("providers")).toArray())
        for (const QJsonValue &tag : provider.toObject().value(QStringLiteral("tags")).toArray())
            if (tag.toObject().value(QStringLiteral("path")).toString() == path
                && tag.toObject().value(QStringLiteral("initialValue")).toInt() == initialValue)
                out << provider.toObject().value(QStringLiteral("name")).toString().toUpper();
    return out;
}

// Counts the log lines holding a text while it lives, passing every line on.
class LinesSeen
{
public:
    // A Qt message handler is a plain function pointer without a context argument, so the text,
    // the count and the previous handler are static. Two instances alive together would overwrite
    // each other's state: keep to one at a time. The text and the zeroed count are stored before
    // the handler is installed, because another thread may log right after that.
    explicit LinesSeen(const QString &text)
    {
        s_text = text;
        s_seen.storeRelease(0);
        s_previous = qInstallMessageHandler(&LinesSeen::handle);
    }
    // Puts back the handler that was in place before. Without it the next log line would still be
    // matched against this instance's text, and the next instance would save this same handler as
    // its previous one and call itself without end.
    ~LinesSeen() { qInstallMessageHandler(s_previous); }
    int count() const { return s_seen.loadAcquire(); }

private:
    // Runs on whichever thread logs, which is why the count is atomic. The text is not written
    // again while the handler is installed, so reading it here needs no lock.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(s_text))
            s_seen.fetchAndAddOrdered(1);
        // Passing the line on keeps the test log complete and leaves the previous handler's own
        // treatment of messages working.
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QString s_text;
    static inline QAtomicInt s_seen;
    static inline QtMessageHandler s_previous = nullptr;
};

// Says which export a data row starts. The test body switches on it to reach the browser's methods
// or the tag group dialog's button.
enum class ExportKind { FolderTags, OneDefinition, AllDefinitions, TagGroups };

} // namespace

} // namespace tagexchange

// The macro specializes a Qt template and has to stand at global scope, hence the namespace closed
// above and opened again below. It must come before the first addColumn<ExportKind> or QFETCH of
// that type, which store the value in the row by its metatype.
Q_DECLARE_METATYPE(tagexchange::ExportKind)

namespace tagexchange {

// One gateway, relay, client and browser serve every test function, and QTest runs the functions
// in the order they are declared. What one leaves on the gateway is there for the next: the folder
// Area must keep exactly its two tags, and importsDefinitionsOneByOne counts on the three
// definitions of the start. A new test that adds tags or definitions should use names of its own
// or remove them again, and its place in the order matters.
class TestTagExchange : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        QVERIFY(m_gateway->start());
        // The relay stands between client and gateway: the client is given the relay's address,
        // not the gateway's. That is how the tests count requests, hold them or their replies, and
        // answer some of them without the gateway.
        m_proxy = std::make_unique<CountingProxy>(m_gateway->port());
        m_client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        // Some tests keep a reply back while they open and answer boxes. If the transfer timeout
        // ran out meanwhile, the request would end as an error and not with the answer the test
        // lets through.
        m_client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
        m_panel = std::make_unique<TagBrowserPanel>();
        m_panel->show();
        m_panel->setTagClient(m_client.get());
        m_panel->setCapabilities(adminCapabilities().names, true);
        m_panel->refresh();
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        // Two separate loads have to come in, the provider and the definitions. Three definitions
        // is also the number that importsDefinitionsOneByOne builds on when it expects five.
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->currentProvider().isEmpty() && udts->topLevelItemCount() == 3, kEditorWaitMs);
    }

    // The reverse of the order of creation. The browser works with a plain pointer to the client,
    // the client talks to the relay and the relay to the gateway, so each goes before what it
    // uses.
    void cleanupTestCase()
    {
        m_panel.reset();
        m_client.reset();
        m_proxy.reset();
        m_gateway.reset();
    }

    void copiedFolderPastesBackThroughTheQuestion()
    {
        // Cleared first so that the wait for "tags" can only be met by this copy and not by text
        // an earlier test left.
        QApplication::clipboard()->clear();
        m_panel->copyFolderTagsJson(QStringLiteral("Area"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("tags")), kEditorWaitMs);
        const QJsonObject copied = clipboardObject();
        // 5 is the schema version written here; refusesWhatItCannotRead shows that a document
        // marked 6 is refused as newer.
        QCOMPARE(copied.value(QStringLiteral("schemaVersion")).toInt(), 5);
        QStringList paths;
        for (const QJsonValue &tag : copied.value(QStringLiteral("tags")).toArray())
            paths << tag.toObject().value(QStringLiteral("path")).toString();
        QCOMPARE(paths, (QStringList{"Area/Flow", "Area/Line/Temp"}));

        // Handlers are used up in order, one for each box or dialog. They are queued before the
        // paste because the boxes open from events that run inside the QTRY waits below, where the
        // test has no chance to step in.
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("Skip"))).then(ModalDriver::press());
        m_proxy->reset();
        m_panel->pasteTagsJson();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("Paste tags JSON: 2 tag(s) already exist:\n\nArea/Flow\nArea/Line/Temp\n\n"
                                                    "How should they be handled?"));
        QCOMPARE(driver.boxes.at(1), QStringLiteral("Paste tags JSON: Area/Flow — skipped\nArea/Line/Temp — skipped"));
        // The same entries both times, first refused, then skipped.
        QCOMPARE(m_proxy->count(QStringLiteral("POST /api/config/tags/import")), 2);
        // The body kept is the last one, so this is the request sent after Skip was pressed. Its
        // tags equal the copied ones whole: the browser does not filter out the colliding entries
        // itself but leaves the skipping to the gateway.
        const QJsonObject second = QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("POST /api/config/tags/import"))).object();
        QCOMPARE(second.value(QStringLiteral("collision")).toString(), QStringLiteral("skip"));
        QCOMPARE(second.value(QStringLiteral("tags")), copied.value(QStringLiteral("tags")));

        // The same from a file: its boxes are the file import's.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("area.json"));
        writeExchangeFile(file, QJsonDocument(copied).toJson());
        // Three handlers run but driver.boxes grows only from 2 to 4: it records message boxes, as
        // "title: text", while the file dialog is answered without an entry.
        driver.then(ModalDriver::pick(file)).then(ModalDriver::press(QStringLiteral("Skip"))).then(ModalDriver::press());
        m_panel->importTagsFromFile();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 4, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(2), QStringLiteral("Import tags: 2 tag(s) already exist:\n\nArea/Flow\nArea/Line/Temp\n\n"
                                                    "How should they be handled?"));
        QCOMPARE(driver.boxes.at(3), QStringLiteral("Import tags: Area/Flow — skipped\nArea/Line/Temp — skipped"));
    }

    void listsALargeImportBehindDetails()
    {
        QJsonArray tags;
        QStringList lines;
        // The numbers are padded to two digits, T00 to T24, so every line has the same form and
        // the expected texts can be built from the same list. No earlier test puts tags under
        // Many, so there is no collision question first.
        for (int i = 0; i < 25; ++i) {
            const QString path = QStringLiteral("Many/T%1").arg(i, 2, 10, QLatin1Char('0'));
            tags.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("dataType"), QStringLiteral("int")}});
            lines << path + QStringLiteral(" — inserted");
        }
        // A bare array rather than the object with "schemaVersion" and "tags" that a copy
        // produces: the paste takes both forms.
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(tags).toJson()));
        QString text, details;
        ModalDriver driver;
        // A handler of its own, because the recorded boxes hold only title and text, and this test
        // also needs the detailed text. It must read both before accepting the box. A failed
        // QVERIFY in here leaves the lambda, not the test function.
        driver.then([&text, &details](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            QVERIFY(box);
            text = box->text();
            details = box->detailedText();
            box->accept();
        });
        m_panel->pasteTagsJson();
        // The text is filled in by the handler, so it stops being empty only once the box was up
        // and has been answered.
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kEditorWaitMs);
        // Twenty lines and a count in the box, every line in its details.
        QCOMPARE(text, (lines.mid(0, 20) << QStringLiteral("…and 5 more")).join(QLatin1Char('\n')));
        QCOMPARE(details, lines.join(QLatin1Char('\n')));
        // T24 is among the five entries the box leaves out; the shortened list concerns the
        // display and not what is imported.
        QVERIFY(!storedTag(*m_gateway, QStringLiteral("Many/T24")).isEmpty());
    }

    void copiesSingleDefinitions()
    {
        QApplication::clipboard()->clear();
        // The path goes in with its provider, "[DEFAULT]Tank/Level", and the copied document holds
        // it without: "Tank/Level". The instance copy further down keeps the provider in its path.
        m_panel->copyTagJson(QStringLiteral("[DEFAULT]Tank/Level"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("path")), kEditorWaitMs);
        QCOMPARE(clipboardObject().value(QStringLiteral("path")).toString(), QStringLiteral("Tank/Level"));
        QVERIFY(clipboardObject().contains(QStringLiteral("alarms")));

        QApplication::clipboard()->clear();
        m_panel->copyUdtInstanceJson(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("udtType")), kEditorWaitMs);
        // The whole object is compared, so an added or missing key fails here as well. An instance
        // without overrides still carries an empty "overrides" object.
        QCOMPARE(clipboardObject(), QJsonDocument::fromJson(R"({"path": "[DEFAULT]Area/Motor1", "udtType": "Motor",
                                                               "overrides": {}})").object());
        m_panel->copyUdtDefinitionJson(QStringLiteral("Motor"));
        // No wait here, unlike the two copies above: the definition has to be on the clipboard by
        // the time copyUdtDefinitionJson returns. If that method came to ask the gateway first,
        // this line would read the instance copied before.
        QCOMPARE(clipboardObject().value(QStringLiteral("name")).toString(), QStringLiteral("Motor"));
        QCOMPARE(clipboardObject().value(QStringLiteral("members")).toArray().size(), 2);
        // A newline and four spaces before a top-level key show that the text is indented JSON,
        // meant to be read and edited by people, not the compact form.
        QVERIFY(QApplication::clipboard()->text().contains(QLatin1String("\n    \"members\"")));
    }

    // A refusal's reason is the gateway's text: the box shows 20 lines of 500 characters of it at most.
    void aRefusalsReasonIsShownCut_data()
    {
        // The column holds the method and the start of the path as the relay matches it. The
        // commands are 0 for the folder copy, 1 for the single tag and 2 for the instance.
        QTest::addColumn<QString>("refused");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("reason");
        // The two reasons strain the two limits separately: 100000 characters without a line break
        // test the length of a line, 5000 short lines test their number.
        const QString longLine(100000, u'r');
        const QString manyLines = QStringLiteral("why\n").repeated(5000);
        QTest::newRow("folder copy, one long line") << "GET /api/config/tags/export" << 0 << longLine;
        QTest::newRow("folder copy, many lines") << "GET /api/config/tags/export" << 0 << manyLines;
        QTest::newRow("tag copy") << "GET /api/config/tags/" << 1 << longLine;
        QTest::newRow("instance copy") << "GET /api/udts/instances" << 2 << manyLines;
    }
    void aRefusalsReasonIsShownCut()
    {
        QFETCH(QString, refused);
        QFETCH(int, command);
        QFETCH(QString, reason);
        ModalDriver driver;
        driver.then(ModalDriver::press());
        // Starts the counts afresh, so the count of 1 below is about this row's request alone.
        m_proxy->reset();
        // The relay answers this one request itself with status 500 and the reason under "error",
        // the key from which the box's text is taken.
        m_proxy->answerNextRequestTo(refused, 500,
                                     QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact));
        if (command == 0)
            m_panel->copyFolderTagsJson(QStringLiteral("Area"));
        else if (command == 1)
            m_panel->copyTagJson(QStringLiteral("[DEFAULT]Tank/Level"));
        else
            m_panel->copyUdtInstanceJson(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"));
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        // One request and one box: a refused copy is reported, not tried again.
        QCOMPARE(m_proxy->count(refused), 1);
        const QString shown = driver.boxes.first();
        // Cutting must keep the beginning. With the many short lines the first 20 characters are
        // "why" and a line break five times over, so this also shows that the reason's line breaks
        // are kept.
        QVERIFY2(shown.contains(reason.left(20)), qPrintable(shown.left(200)));
        // The bounds are a little wider than 20 lines of 500 characters: one line more, and room
        // in a line for what is not part of the reason, such as the title that driver.boxes puts
        // in front of the text.
        VERIFY_SHOWN_CUT(shown, 21, 600);
    }

    // What the gateway's answers to copies and exports open is answered where the test runs, not in
    // a loop of its own that would hold the designer.
    void answersOpenTheirBoxesWithoutWaiting_data()
    {
        QTest::addColumn<QString>("answered"); // the request the relay answers itself; empty: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("box"); // how the box starts; empty: the export's file dialog, cancelled
        // A short reason is shown whole, so the rows can expect it right after the title.
        const QByteArray refusal = R"({"error":"disk full"})";
        QTest::newRow("folder copy refused") << "GET /api/config/tags/export" << 500 << refusal << 0
                                             << "Copy folder tags JSON: disk full";
        QTest::newRow("folder export refused") << "GET /api/config/tags/export" << 500 << refusal << 3
                                               << "Export tags: disk full";
        // No answer is prepared for this row: the request goes on to the real gateway, the export
        // gets its tags, and the first thing to open is the file dialog.
        QTest::newRow("folder export's file") << "" << 0 << QByteArray() << 3 << "";
        QTest::newRow("tag copy refused") << "GET /api/config/tags/" << 500 << refusal << 1 << "Copy tag JSON: disk full";
        // A success status can end in a refusal too. The reply says the tag is not declared, so
        // there is no definition to copy, and a box says so although the gateway answered 200.
        QTest::newRow("tag copy of a runtime-only tag")
            << "GET /api/config/tags/" << 200 << QByteArray(R"({"tag":{},"declared":false})") << 1
            << "Copy tag JSON: '[DEFAULT]Tank/Level' has no persisted config entry";
        QTest::newRow("instance copy refused") << "GET /api/udts/instances" << 500 << refusal << 2
                                               << "Copy instance JSON: disk full";
    }
    void answersOpenTheirBoxesWithoutWaiting()
    {
        QFETCH(QString, answered);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, command);
        QFETCH(QString, box);
        ModalDriver driver;
        // The file dialog leaves no entry in driver.boxes, so the handler notes for itself that
        // what opened was a QFileDialog and then cancels it.
        bool fileDialog = false;
        if (box.isEmpty())
            driver.then([&fileDialog](QWidget *widget) {
                fileDialog = qobject_cast<QFileDialog *>(widget) != nullptr;
                ModalDriver::reject()(widget);
            });
        else
            driver.then(ModalDriver::press());
        if (!answered.isEmpty())
            m_proxy->answerNextRequestTo(answered, status, body);
        if (command == 0)
            m_panel->copyFolderTagsJson(QStringLiteral("Area"));
        else if (command == 1)
            m_panel->copyTagJson(QStringLiteral("[DEFAULT]Tank/Level"));
        else if (command == 2)
            m_panel->copyUdtInstanceJson(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"));
        else
            m_panel->exportFolderTagsToFile(QStringLiteral("Area"));
        // Drained means that the queued handler has been used, so the box or dialog has opened and
        // been answered.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        // value(0) gives an empty string when no box was recorded, so a missing box fails the
        // check with its message rather than reading past the end of the list.
        if (box.isEmpty())
            QVERIFY(fileDialog);
        else
            QVERIFY2(driver.boxes.value(0).startsWith(box), qPrintable(driver.boxes.join(u'|')));
        // loopLevel() counts the nested event loops of a thread. A box run with exec() starts a
        // loop of its own and would be recorded one level deeper, as 1 if the test itself runs at
        // 0. Equal levels show that the box was merely opened and its answer came through the loop
        // already running.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
    }

    // What an import opens while it holds its turn is answered where the test runs too, and each
    // answer still does what it did.
    void importBoxesOpenWithoutWaiting_data()
    {
        QTest::addColumn<int>("command");      // 0: paste tags, 1: paste definitions, 2: tags from a file
        QTest::addColumn<QString>("document"); // the clipboard's text, or the file's name
        QTest::addColumn<QString>("answered"); // the request the relay answers itself; empty: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("presses"); // a button for each box in turn; empty: its escape button
        QTest::addColumn<QStringList>("boxes");   // how each box starts
        QTest::addColumn<QStringList>("sent");    // the changes asked of the gateway, in order
        const QString importCall = QStringLiteral("POST /api/config/tags/import");
        const QString oneTag = QStringLiteral(R"([{"path": "Area/Flow", "dataType": "float"}])");
        QJsonArray many;
        // Twenty-five outcomes for a request that carries a single tag. The result box is built
        // from what the reply lists and not from what was sent, so one small paste is enough to
        // reach the details.
        for (int i = 0; i < 25; ++i)
            many << QJsonObject{{"path", QStringLiteral("Many/T%1").arg(i, 2, 10, QLatin1Char('0'))}, {"outcome", "inserted"}};
        const QString motor =
            QStringLiteral(R"({"udtDefinitions": [{"name": "Motor", "members": [{"name": "Speed", "type": "float"}]}]})");
        QTest::newRow("tag outcomes") << 0 << oneTag << importCall << 200
                                      << QByteArray(R"({"results":[{"path":"Area/Flow","outcome":"inserted"}]})")
                                      << QStringList{""} << QStringList{"Paste tags JSON: Area/Flow — inserted"}
                                      << QStringList{importCall};
        QTest::newRow("tag outcomes behind details")
            << 0 << oneTag << importCall << 200 << QJsonDocument(QJsonObject{{"results", many}}).toJson(QJsonDocument::Compact)
            << QStringList{""} << QStringList{"Paste tags JSON: Many/T00 — inserted\nMany/T01"} << QStringList{importCall};
        // The 409 with its list of collisions is what brings up the question. After Cancel nothing
        // more is sent, so the import call appears once.
        QTest::newRow("tag collision, cancelled")
            << 0 << oneTag << importCall << 409 << QByteArray(R"({"collisions":["Area/Flow"]})") << QStringList{"Cancel"}
            << QStringList{"Paste tags JSON: 1 tag(s) already exist:\n\nArea/Flow"} << QStringList{importCall};
        // The relay answers only the first request. The second, sent after Skip, reaches the real
        // gateway, which holds Area/Flow and answers that it was skipped. Hence two import calls,
        // and an outcome box that no row data provides.
        QTest::newRow("tag collision, skipped")
            << 0 << oneTag << importCall << 409 << QByteArray(R"({"collisions":["Area/Flow"]})") << QStringList{"Skip", ""}
            << QStringList{"Paste tags JSON: 1 tag(s) already exist", "Paste tags JSON: Area/Flow — skipped"}
            << QStringList{importCall, importCall};
        QTest::newRow("tag import refused") << 0 << oneTag << importCall << 500 << QByteArray(R"({"error":"disk full"})")
                                            << QStringList{""} << QStringList{"Paste tags JSON: disk full"}
                                            << QStringList{importCall};
        // The refusal comes from reading the document, before anything is asked of the gateway, so
        // the list of changes is empty.
        QTest::newRow("tag document refused") << 0 << R"({"tags": {}})" << "" << 0 << QByteArray() << QStringList{""}
                                              << QStringList{"Paste tags JSON: The clipboard's 'tags' key is not an array."}
                                              << QStringList();
        // For this command the document column is a file name. The test body creates a file of
        // that name in its temporary folder and gives it its size.
        QTest::newRow("tag file over the limit") << 2 << "big.json" << "" << 0 << QByteArray() << QStringList{""}
                                                 << QStringList{"Import tags: big.json is 40 MB"} << QStringList();
        // Unlike the tags, where the gateway reports the collision in reply to an import, the
        // clash of definitions is found before any change is requested: the question comes up and
        // the list of changes stays empty.
        QTest::newRow("definitions collide, cancelled")
            << 1 << motor << "" << 0 << QByteArray() << QStringList{"Cancel"}
            << QStringList{"Paste definition JSON: 1 definition(s) already exist:\n\nMotor"} << QStringList();
        // Motor is the only entry and it is skipped, so nothing remains to be sent. A closing box
        // says that there was nothing to do, so the paste does not end in silence.
        QTest::newRow("definitions all there, skipped")
            << 1 << motor << "" << 0 << QByteArray() << QStringList{"Skip", ""}
            << QStringList{"Paste definition JSON: 1 definition(s) already exist",
                           "Paste definition JSON: Every definition in this file already exists — nothing to do."}
            << QStringList();
        // Pump is new, so it goes out without a question. The relay refuses it and the failure
        // appears as a line of the summary. The gateway never receives it, which keeps the number
        // of definitions as it was for the tests that follow.
        QTest::newRow("definition import's summary")
            << 1 << R"([{"name": "Pump", "members": [{"name": "Flow", "type": "float"}]}])" << "POST /api/udts" << 500
            << QByteArray(R"({"error":"disk full"})") << QStringList{""}
            << QStringList{"Paste definition JSON: Pump — FAILED: "} << QStringList{"POST /api/udts"};
        // The entry has no name, and the refusal counts entries from 1, so the first one is "entry
        // 1".
        QTest::newRow("definition refused") << 1 << R"([{"members": []}])" << "" << 0 << QByteArray() << QStringList{""}
                                            << QStringList{"Paste definition JSON: Refused — entry 1 is invalid"}
                                            << QStringList();
    }
    void importBoxesOpenWithoutWaiting()
    {
        QFETCH(int, command);
        QFETCH(QString, document);
        QFETCH(QString, answered);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, presses);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, sent);
        QTemporaryDir dir;
        // The path is worked out for every row but used only by the row that picks a file; for the
        // others the document is the clipboard's text.
        const QString file = dir.filePath(document);
        ModalDriver driver;
        if (command == 2) {
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // Resizing gives the file its 40 MB without writing that much data. The size alone
            // decides here, the content plays no part.
            QVERIFY(big.resize(40LL * 1048576));
            big.close();
            driver.then(ModalDriver::pick(file));
        } else {
            QApplication::clipboard()->setText(document);
        }
        // One press for each expected box, in the order in which they open. An empty name leaves a
        // box through its escape button.
        for (const QString &button : std::as_const(presses))
            driver.then(ModalDriver::press(button));
        // The changes compared at the end are those the relay has seen since this point, so
        // requests of earlier rows do not count.
        m_proxy->reset();
        if (!answered.isEmpty())
            m_proxy->answerNextRequestTo(answered, status, body);
        if (command == 0)
            m_panel->pasteTagsJson();
        else if (command == 1)
            m_panel->pasteUdtDefinitionsJson();
        else
            m_panel->importTagsFromFile();
        // Both halves are needed. The queue runs empty as soon as the last expected box is
        // answered, while a box beyond those would stay open as the active modal widget and make
        // the wait fail.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
        // Sizes are compared first, so the loop below can use at() on both lists without running
        // past the shorter one.
        QCOMPARE(driver.boxes.size(), boxes.size());
        for (qsizetype i = 0; i < boxes.size(); ++i)
            QVERIFY2(driver.boxes.at(i).startsWith(boxes.at(i)), qPrintable(driver.boxes.at(i).left(200)));
        // The file dialog before anything was read too.
        QCOMPARE(driver.loopLevels, QList<int>(boxes.size() + (command == 2 ? 1 : 0), QThread::currentThread()->loopLevel()));
        // Compared by their beginning, in the order in which they were made. The sizes are
        // compared as well, so one change too many fails just as one too few does.
        const QStringList changes = changeRequests(*m_proxy);
        QCOMPARE(changes.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i)
            QVERIFY2(changes.at(i).startsWith(sent.at(i)), qPrintable(changes.at(i)));
    }

    // A box that goes unanswered, its browser destroyed while it is up, still ends its import's
    // turn: the next import in line runs.
    void aBoxGoneUnansweredEndsItsTurn()
    {
        // The line of turns is shared with the browser and kept alive from here, so it outlives
        // the browser that is destroyed below. The browser is one of this test's own: the shared
        // m_panel has to survive for the tests that follow.
        const auto turns = std::make_shared<ImportTurns>();
        auto panel = std::make_unique<TagBrowserPanel>();
        panel->setImportTurns(turns);
        panel->setTagClient(m_client.get());
        panel->show();
        // A document that is refused as soon as it is read: it brings up a box while the import
        // holds its turn, with no need for the gateway.
        QApplication::clipboard()->setText(QStringLiteral(R"({"tags": {}})"));
        ModalDriver driver;
        QString shown;
        driver.then([&panel, &shown](QWidget *box) {
            // Read before the browser is destroyed, because the box goes with it and the pointer
            // must not be used afterwards.
            shown = box->windowTitle();
            panel.reset();
        });
        panel->pasteTagsJson();
        QTRY_VERIFY_WITH_TIMEOUT(!panel, kEditorWaitMs);
        QCOMPARE(shown, QStringLiteral("Paste tags JSON"));
        bool ran = false;
        // Queued behind whatever holds the turn. If the vanished box had kept it, this function
        // would stay in line and the wait below would run out.
        turns->handleInTurn([&ran] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, kEditorWaitMs);
    }

    // An answer that throws ends its turn, unless it had already handed the turn to a box of its
    // own: that box holds it until it is answered, so no other import asks meanwhile.
    void anAnswerThatThrowsEndsOnlyATurnItHolds_data()
    {
        QTest::addColumn<bool>("handsOn");
        QTest::newRow("throws holding the turn") << false;
        QTest::newRow("throws after handing it on") << true;
    }
    void anAnswerThatThrowsEndsOnlyATurnItHolds()
    {
        QFETCH(bool, handsOn);
        // A count rather than a flag, so that a turn ended twice is seen too.
        int ended = 0;
        QWidget parent;
        parent.show();
        // A guarded pointer: it stays null until the first box's answer creates the second, and
        // turns null again if that box is deleted, so the conditions below can test it at any
        // time.
        QPointer<QMessageBox> next;
        auto *first = new QMessageBox(QMessageBox::Information, QStringLiteral("First"), QStringLiteral("first"),
                                      QMessageBox::Ok, &parent);
        // The answer's handler receives the function that ends the turn and with it the duty to
        // have it called. It may keep it, in which case leaving the handler ends the turn, even by
        // an exception, or hand it to a further box.
        openHoldingTurn(first, [&ended] { ++ended; },
                        [&next, &parent, handsOn](QAbstractButton *, std::function<void()> endTurn) {
                            if (handsOn) {
                                next = new QMessageBox(QMessageBox::Warning, QStringLiteral("Next"),
                                                       QStringLiteral("next"), QMessageBox::Ok, &parent);
                                // Moved, not copied: once the second box has the function, the
                                // first one's handler no longer holds it, and the exception thrown
                                // right after has no turn left to end.
                                openInTurn(next, std::move(endTurn));
                            }
                            throw std::runtime_error("the answer failed");
                        });
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible(), kEditorWaitMs);
        // The click runs the handler before it returns. The exception thrown there does not come
        // out of click(), otherwise the next line would not be reached.
        first->button(QMessageBox::Ok)->click();
        // Without a second box the turn has ended by now, so the count is 1. With one the count is
        // still 0 and rises to 1 only when that box is answered below.
        QCOMPARE(ended, handsOn ? 0 : 1);
        if (!handsOn)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(next && next->isVisible(), kEditorWaitMs);
        next->button(QMessageBox::Ok)->click();
        QCOMPARE(ended, 1);
    }

    // A tag's outcome carries the gateway's reason: the box shows 20 lines of 500 characters at most.
    void anOutcomesReasonIsShownCut_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("one long line") << QString(100000, u'r');
        QTest::newRow("many lines") << QStringLiteral("why\n").repeated(5000);
    }
    void anOutcomesReasonIsShownCut()
    {
        QFETCH(QString, reason);
        // Copying the folder first gives the paste a valid document, so it gets as far as the
        // import request that the relay then answers.
        QApplication::clipboard()->clear();
        m_panel->copyFolderTagsJson(QStringLiteral("Area"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("tags")), kEditorWaitMs);
        ModalDriver driver;
        driver.then(ModalDriver::press());
        // The reply speaks of Area/Flow alone although the paste holds two tags, so the box has a
        // single outcome and all its length comes from the reason.
        const QJsonObject failed{{QStringLiteral("path"), QStringLiteral("Area/Flow")},
                                 {QStringLiteral("outcome"), QStringLiteral("failed")},
                                 {QStringLiteral("reason"), reason}};
        m_proxy->reset();
        m_proxy->answerNextRequestTo(QStringLiteral("POST /api/config/tags/import"), 200,
                                     QJsonDocument(QJsonObject{{QStringLiteral("results"), QJsonArray{failed}}})
                                         .toJson(QJsonDocument::Compact));
        m_panel->pasteTagsJson();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        const QString shown = driver.boxes.first();
        // The path and the outcome stand before the reason and survive the cut. Only then does the
        // reason begin, with its first 20 characters intact.
        QVERIFY2(shown.startsWith(QStringLiteral("Paste tags JSON: Area/Flow — failed: ") + reason.left(20)),
                 qPrintable(shown.left(200)));
        VERIFY_SHOWN_CUT(shown, 21, 600);
    }

    // The names the gateway says already exist are its own text: the question lists 20 lines of
    // 500 characters of them at most.
    void collidingNamesAreListedCut_data()
    {
        QTest::addColumn<QJsonArray>("names");
        QTest::newRow("one long name") << QJsonArray{QString(100000, u'n')};
        QTest::newRow("a name of many lines") << QJsonArray{QStringLiteral("Area/\n").repeated(5000)};
        // Each of these 30 names has 2005 characters, "Area/" and 2000 more, so both limits apply
        // at once: too many lines, and each of them too long.
        QJsonArray many;
        for (int n = 0; n < 30; ++n)
            many << QStringLiteral("Area/") + QString(2000, u'm');
        QTest::newRow("many long names") << many;
    }
    void collidingNamesAreListedCut()
    {
        QFETCH(QJsonArray, names);
        QApplication::clipboard()->clear();
        m_panel->copyFolderTagsJson(QStringLiteral("Area"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("tags")), kEditorWaitMs);
        ModalDriver driver;
        // A press without a button name leaves the question by its escape button, which counts as
        // Cancel. That is why a single box is expected and no second import follows.
        driver.then(ModalDriver::press());
        m_proxy->reset();
        m_proxy->answerNextRequestTo(QStringLiteral("POST /api/config/tags/import"), 409,
                                     QJsonDocument(QJsonObject{{QStringLiteral("collisions"), names}})
                                         .toJson(QJsonDocument::Compact));
        m_panel->pasteTagsJson();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        const QString shown = driver.boxes.first();
        // The heading counts names, not lines: the one name made of 5000 lines is still "1
        // tag(s)".
        QVERIFY2(shown.startsWith(QStringLiteral("Paste tags JSON: %1 tag(s) already exist:\n\n").arg(names.size())),
                 qPrintable(shown.left(200)));
        // The cut applies to the names only, and the question after them must survive. This also
        // explains the bound of 25 lines: the heading, an empty line, 20 lines of names, one line
        // more, another empty line and the question.
        QVERIFY(shown.endsWith(QStringLiteral("\n\nHow should they be handled?")));
        // The question's own lines around the names.
        VERIFY_SHOWN_CUT(shown, 25, 600);
    }

    // A document the readers refuse is quoted in their refusal (the keys it found): however many
    // lines or however long a line it holds, the box shows 20 lines of 500 characters of it at most.
    void aRefusedDocumentIsShownCut_data()
    {
        QTest::addColumn<QString>("paste");
        QTest::addColumn<QString>("opening");
        QTest::newRow("tags") << "tags" << "Paste tags JSON: The clipboard's JSON object has no 'path' field";
        QTest::newRow("definitions") << "udtDefinitions"
                                     << "Paste definition JSON: The clipboard's JSON object has no 'name' field";
        QTest::newRow("tag groups") << "tagGroups" << "Tag groups: The clipboard's JSON object has no 'name' field";
    }
    void aRefusedDocumentIsShownCut()
    {
        QFETCH(QString, paste);
        QFETCH(QString, opening);
        // The refusal lists the keys of the object, so the keys themselves are made to strain it:
        // one of 100000 characters, and 5000 that each contain a line break. None of them is the
        // "path" or "name" the readers look for.
        QJsonObject hostile{{QString(100000, u'k'), 1}};
        for (int i = 0; i < 5000; ++i)
            hostile.insert(QStringLiteral("line\n%1").arg(i), 1);
        std::unique_ptr<TagGroupEditorDialog> groups;
        if (paste == QLatin1String("tagGroups")) {
            groups = std::make_unique<TagGroupEditorDialog>(m_client.get(), true);
            showUnderTest(*groups);
            // The paste button is used only after the groups have come in, so that the single box
            // to be expected is the refusal.
            QTRY_VERIFY_WITH_TIMEOUT(groups->isLoaded(), kEditorWaitMs);
        }
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(hostile).toJson(QJsonDocument::Compact)));
        ModalDriver driver;
        driver.then(ModalDriver::press());
        m_proxy->reset();
        if (groups)
            QTest::mouseClick(groups->findChild<QPushButton *>(QStringLiteral("tagGroupPasteJson")), Qt::LeftButton);
        else if (paste == QLatin1String("tags"))
            m_panel->pasteTagsJson();
        else
            m_panel->pasteUdtDefinitionsJson();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
        QCOMPARE(driver.boxes.size(), 1);
        const QString shown = driver.boxes.first();
        QVERIFY2(shown.startsWith(opening), qPrintable(shown.left(200)));
        VERIFY_SHOWN_CUT(shown, 21, 600);
        // A refused document must not have changed anything on the gateway, whichever of the three
        // readers refused it.
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // The tag editors' question and the screen import share one choice: what the question answers
    // is what a screen import does with a screen that exists.
    void collisionAnswersAreTheScreenImportsChoices_data()
    {
        QTest::addColumn<QString>("press"); // empty: the box's escape button
        QTest::addColumn<int>("choice");
        QTest::addColumn<QList<int>>("screenActions"); // the plan for an existing screen and a new one
        const int add = int(ScreenImportAction::Add);
        // The plan is made for the screen Main, which exists, and New, which does not. Overwrite
        // and Skip decide about Main only and New is added either way, while Cancel gives an empty
        // plan and so leaves out New as well.
        QTest::newRow("Overwrite") << "Overwrite" << int(CollisionChoice::Overwrite)
                                   << QList<int>{int(ScreenImportAction::Overwrite), add};
        QTest::newRow("Skip") << "Skip" << int(CollisionChoice::Skip) << QList<int>{int(ScreenImportAction::Skip), add};
        QTest::newRow("Cancel") << "Cancel" << int(CollisionChoice::Cancel) << QList<int>{};
        QTest::newRow("closed") << "" << int(CollisionChoice::Cancel) << QList<int>{};
    }
    void collisionAnswersAreTheScreenImportsChoices()
    {
        QFETCH(QString, press);
        QFETCH(int, choice);
        QFETCH(QList<int>, screenActions);
        ModalDriver driver;
        driver.then(ModalDriver::press(press));
        // Empty until the question is answered, which keeps "no answer yet" apart from Cancel,
        // itself a valid answer.
        std::optional<CollisionChoice> answered;
        bool turnEnded = false;
        // The question holds a turn until the function passed to the answer is called. The handler
        // here calls it at once, and the wait below asks for both the answer and the end of the
        // turn.
        askCollisionHandling(m_panel.get(), QStringLiteral("Names"), QStringLiteral("1 tag(s) already exist"),
                             [&turnEnded] { turnEnded = true; },
                             [&answered](CollisionChoice answer, const std::function<void()> &endTurn) {
                                 answered = answer;
                                 endTurn();
                             });
        QTRY_VERIFY_WITH_TIMEOUT(answered.has_value() && turnEnded, kEditorWaitMs);
        QCOMPARE(int(*answered), choice);
        QList<int> actions;
        const QJsonArray screens{QJsonObject{{"name", "Main"}}, QJsonObject{{"name", "New"}}};
        // Uses the answer the box really gave, not the one named in the row, so the way from the
        // button to the plan is tested in one piece.
        for (const PlannedScreen &planned : planScreenImport(screens, {QStringLiteral("Main")}, *answered))
            actions << int(planned.action);
        QCOMPARE(actions, screenActions);
    }

    // The file is written on a worker: while it waits the window goes on with its events,
    // then the bytes land at the chosen path (".json" added) and the result box follows.
    void exportsWriteOffTheGuiThread_data()
    {
        QTest::addColumn<ExportKind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("names");
        // In the expected text %1 stands for the file and %2 for the number of definitions, which
        // is known only once the test runs.
        QTest::addColumn<QString>("box");
        QTest::newRow("folder tags") << ExportKind::FolderTags << "tags" << QStringList{"Area/Flow", "Area/Line/Temp"}
                                     << "Export tags: Exported 2 tag(s) to %1";
        // An empty key means that the document is the definition itself, with its name at the top
        // level and no list around it.
        QTest::newRow("one definition") << ExportKind::OneDefinition << "" << QStringList{"Motor"}
                                        << "Export UDT definition: Exported 'Motor' to %1";
        // No names are listed, because earlier tests may have added definitions. The number found
        // is compared with the browser's tree instead.
        QTest::newRow("all definitions") << ExportKind::AllDefinitions << "udtDefinitions" << QStringList{}
                                         << "Export UDT definitions: Exported %2 definition(s) to %1";
        // A non-empty list is written without a box.
        QTest::newRow("tag groups") << ExportKind::TagGroups << "tagGroups" << QStringList{"default", "Fast"} << "";
    }

    void exportsWriteOffTheGuiThread()
    {
        QFETCH(ExportKind, kind);
        QFETCH(QString, key);
        QFETCH(QStringList, names);
        QFETCH(QString, box);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("out.json"));
        PoolHold pool;
        bool picked = false;
        ModalDriver driver;
        // The pool is held only now, when the file dialog is open: what the export had to read
        // first is done, and the work left over is the writing. The path is picked without an
        // ending, while the file expected is out.json.
        driver.then([&](QWidget *widget) {
            pool.hold();
            picked = true;
            ModalDriver::pick(dir.filePath(QStringLiteral("out")))(widget);
        });
        if (!box.isEmpty())
            driver.then(ModalDriver::press());

        std::unique_ptr<TagGroupEditorDialog> groups;
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        // Taken from the tree before the export starts, to compare later with the number in the
        // box and with the entries in the file.
        const int definitions = udts->topLevelItemCount();
        switch (kind) {
        case ExportKind::FolderTags:
            m_panel->exportFolderTagsToFile(QStringLiteral("Area"));
            break;
        case ExportKind::OneDefinition:
            m_panel->exportUdtDefinitionToFile(QStringLiteral("Motor"));
            break;
        case ExportKind::AllDefinitions:
            m_panel->exportUdtDefinitionsToFile();
            break;
        case ExportKind::TagGroups:
            groups = std::make_unique<TagGroupEditorDialog>(m_client.get(), true);
            showUnderTest(*groups);
            QTRY_VERIFY_WITH_TIMEOUT(groups->isLoaded(), kEditorWaitMs);
            QTest::mouseClick(groups->findChild<QPushButton *>(QStringLiteral("tagGroupExportFile")), Qt::LeftButton);
            break;
        }
        // The dialog has to be gone as well, so that what follows looks at the time after the
        // choice, with the write waiting for a worker.
        QTRY_VERIFY_WITH_TIMEOUT(picked && !QApplication::activeModalWidget(), kEditorWaitMs);
        bool ticked = false;
        // The timer fires only if this thread gets back to its events. Were the window waiting for
        // the write, the flag would stay false and the wait run out.
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, kEditorWaitMs);
        // With the workers held there is neither a file nor a result box. Had the file been
        // written on this thread, it would already exist here.
        QVERIFY(!QFile::exists(file));
        QVERIFY(driver.boxes.isEmpty());

        pool.release();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), kEditorWaitMs);
        if (!box.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(driver.boxes, QStringList{box.arg(file).arg(definitions)}, kEditorWaitMs);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // The text ends with the closing brace and one newline, which shows that the document was
        // written to its end.
        QVERIFY(bytes.endsWith("}\n"));
        const QJsonObject document = QJsonDocument::fromJson(bytes).object();
        QStringList found;
        if (key.isEmpty()) {
            found << document.value(QStringLiteral("name")).toString();
        } else {
            QCOMPARE(document.value(QStringLiteral("schemaVersion")).toInt(), 5);
            const QJsonArray entries = document.value(key).toArray();
            // Tags are identified by "path", definitions and tag groups by "name". One loop reads
            // all three lists by taking whichever of the two an entry has.
            for (const QJsonValue &entry : entries)
                found << entry.toObject().value(entry.toObject().contains(QStringLiteral("path")) ? QStringLiteral("path")
                                                                                                  : QStringLiteral("name"))
                             .toString();
            if (kind == ExportKind::AllDefinitions)
                QCOMPARE(found.size(), definitions);
        }
        // An empty list of names means that the row relies on the count checked above.
        if (!names.isEmpty())
            QCOMPARE(found, names);
        QVERIFY(driver.drained());
    }

    // An export's result comes from its worker: its box, written or not, is answered where the test
    // runs, as is the file dialog before it.
    void exportResultsOpenWithoutWaiting_data()
    {
        QTest::addColumn<ExportKind>("kind");
        QTest::addColumn<bool>("writable"); // false: the chosen folder does not exist
        QTest::addColumn<bool>("noGroups"); // the gateway lists no tag groups
        QTest::addColumn<QString>("box");   // how the box starts; %1 is the file
        QTest::newRow("one definition written")
            << ExportKind::OneDefinition << true << false << "Export UDT definition: Exported 'Motor' to %1";
        QTest::newRow("one definition not written")
            << ExportKind::OneDefinition << false << false << "Export UDT definition: Cannot write %1";
        // The number of definitions is left out of the expected beginning because it depends on
        // the tests before; the exact text is checked in exportsWriteOffTheGuiThread.
        QTest::newRow("all definitions written")
            << ExportKind::AllDefinitions << true << false << "Export UDT definitions: Exported ";
        QTest::newRow("all definitions not written")
            << ExportKind::AllDefinitions << false << false << "Export UDT definitions: Cannot write %1";
        QTest::newRow("tag groups not written") << ExportKind::TagGroups << false << false << "Export tag groups: Cannot write %1";
        // An empty list is written nonetheless, and a box says so, whereas a list with groups is
        // written without a box, which is why that case has no row here.
        QTest::newRow("no tag groups written")
            << ExportKind::TagGroups << true << true << "Export tag groups: Exported an empty list to %1 — no tag groups";
    }
    void exportResultsOpenWithoutWaiting()
    {
        QFETCH(ExportKind, kind);
        QFETCH(bool, writable);
        QFETCH(bool, noGroups);
        QFETCH(QString, box);
        QTemporaryDir dir;
        // The folder "missing" is never created, so opening the file for writing fails for a
        // reason that is the same on any system.
        const QString folder = writable ? dir.path() : dir.filePath(QStringLiteral("missing"));
        const QString file = folder + QStringLiteral("/out.json");
        ModalDriver driver;
        // Two handlers, one for the file dialog and one for the result, which is why two loop
        // levels are expected at the end.
        driver.then(ModalDriver::pick(folder + QStringLiteral("/out"))).then(ModalDriver::press());
        std::unique_ptr<TagGroupEditorDialog> groups;
        m_proxy->reset();
        if (kind == ExportKind::OneDefinition) {
            m_panel->exportUdtDefinitionToFile(QStringLiteral("Motor"));
        } else if (kind == ExportKind::AllDefinitions) {
            m_panel->exportUdtDefinitionsToFile();
        } else {
            // The relay replies with an empty list in place of the gateway, which has groups of
            // its own. It has to be prepared before the dialog is created, since that reply is
            // what the dialog loads.
            if (noGroups)
                m_proxy->answerNextRequestTo(QStringLiteral("GET /api/config/tag-groups"), 200, R"({"groups":[]})");
            groups = std::make_unique<TagGroupEditorDialog>(m_client.get(), true);
            showUnderTest(*groups);
            QTRY_VERIFY_WITH_TIMEOUT(groups->isLoaded(), kEditorWaitMs);
            QCOMPARE(groups->groups().isEmpty(), noGroups);
            QTest::mouseClick(groups->findChild<QPushButton *>(QStringLiteral("tagGroupExportFile")), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kEditorWaitMs);
        QCOMPARE(driver.boxes.size(), 1);
        QVERIFY2(driver.boxes.first().startsWith(box.arg(file)), qPrintable(driver.boxes.first().left(300)));
        // The file must exist exactly when the row could write it. For the missing folder this
        // also shows that the export does not create the folder on its own.
        QCOMPARE(QFile::exists(file), writable);
        // The file dialog before it too.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
    }

    void importsDefinitionsOneByOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("udts.json"));
        // Valve and Heater are new and Motor exists. The existing one stands in the middle to show
        // that skipping it neither stops the import nor changes the order of the summary.
        writeExchangeFile(path, R"({"schemaVersion": 5, "udtDefinitions": [
            {"name": "Valve", "members": [{"name": "Open", "type": "bool"}]},
            {"name": "Motor", "members": [{"name": "Speed", "type": "float"}]},
            {"name": "Heater", "members": [{"name": "Power", "type": "double", "units": "kW"}]}]})");
        ModalDriver driver;
        driver.then(ModalDriver::pick(path)).then(ModalDriver::press(QStringLiteral("Skip"))).then(ModalDriver::press());
        m_proxy->reset();
        m_panel->importUdtDefinitionsFromFile();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("Import UDT definitions: 1 definition(s) already exist:\n\nMotor\n\n"
                                                    "How should they be handled?"));
        QCOMPARE(driver.boxes.at(1), QStringLiteral("Import UDT definitions: Valve — imported\nMotor — skipped (already "
                                                    "exists)\nHeater — imported"));
        // One request for each new definition and none for Motor. The absence of any PUT shows
        // that the skipped definition was not written over.
        QCOMPARE(m_proxy->count(QStringLiteral("POST /api/udts")), 2);
        QCOMPARE(m_proxy->count(QStringLiteral("PUT /api/udts")), 0);
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        // The three definitions of the start and the two imported ones. The tree is read again
        // after the import, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(udts->topLevelItemCount(), 5, kEditorWaitMs);
    }

    void refusesWhatItCannotRead()
    {
        QTemporaryDir dir;
        // One driver serves the whole test. Each step queues its own handlers before it starts,
        // and its box is found at the next index.
        ModalDriver driver;
        // A second entry without a name: nothing is sent.
        const QString unnamed = dir.filePath(QStringLiteral("unnamed.json"));
        // The first entry could be imported by itself. That nothing is sent shows that all entries
        // are checked before the first one goes out, so a bad entry cannot leave half an import
        // behind.
        writeExchangeFile(unnamed, R"([{"name": "Pump", "members": []}, {"members": []}])");
        driver.then(ModalDriver::pick(unnamed)).then(ModalDriver::press());
        m_proxy->reset();
        m_panel->importUdtDefinitionsFromFile();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("Import UDT definitions: Refused — entry 2 is invalid:\n\nThe UDT "
                                                    "definition has no name.\n\nNothing was imported."));
        QVERIFY(changeRequests(*m_proxy).isEmpty());

        // Members damaged into an object: refused, not an overwrite of Motor with no members.
        const QString damaged = dir.filePath(QStringLiteral("damaged.json"));
        writeExchangeFile(damaged, R"({"udtDefinitions": [{"name": "Motor", "members": {"Speed": {"type": "float"}}}]})");
        driver.then(ModalDriver::pick(damaged)).then(ModalDriver::press());
        m_panel->importUdtDefinitionsFromFile();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(1), QStringLiteral("Import UDT definitions: Refused — entry 1 is invalid:\n\nThe members of "
                                                    "'Motor' are not a JSON array.\n\nNothing was imported."));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
        // Takes the box just checked off the list, so the next step finds its own at index 1 again
        // and waits for a size of 2.
        driver.boxes.removeAt(1);

        // Over the import limit: refused before it is parsed.
        const QString big = dir.filePath(QStringLiteral("big.json"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(40LL * 1048576));
        file.close();
        driver.then(ModalDriver::pick(big)).then(ModalDriver::press());
        m_panel->importTagsFromFile();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(1), QStringLiteral("Import tags: big.json is 40 MB, over the 32 MB import limit — this is "
                                                    "almost certainly not a Ostrel JSON export."));

        // One version above the 5 that the copies carry. The list is empty, so the version alone
        // is the reason for the refusal.
        QApplication::clipboard()->setText(QStringLiteral(R"({"schemaVersion": 6, "tags": []})"));
        driver.then(ModalDriver::press());
        m_panel->pasteTagsJson();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 3, kEditorWaitMs);
        QVERIFY2(driver.boxes.at(2).startsWith(QStringLiteral("Paste tags JSON: The clipboard was exported by a NEWER "
                                                              "version of Ostrel (schema 6;")),
                 qPrintable(driver.boxes.at(2)));
        QApplication::clipboard()->setText(QStringLiteral(R"({"tags": {}})"));
        driver.then(ModalDriver::press());
        m_panel->pasteTagsJson();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 4, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(3), QStringLiteral("Paste tags JSON: The clipboard's 'tags' key is not an array."));

        // A clipboard over the import limit is refused before it is read, in a box that waits for nothing.
        QApplication::clipboard()->setText(QString(32 * 1048576 + 1, u' '));
        // The text put on the clipboard has 32 * 1048576 + 1 characters, 33554433, just one over
        // the limit. They are spaces, a single byte each in UTF-8, so characters and bytes give
        // the same number.
        driver.then(ModalDriver::press());
        m_panel->pasteTagsJson();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        // The large text is taken off the clipboard before anything is compared, so that it does
        // not stay behind if one of the comparisons ends the test.
        QApplication::clipboard()->clear();
        QCOMPARE(driver.boxes.at(4), QStringLiteral("Paste tags JSON: The clipboard holds more than 32 MB, over the import "
                                                    "limit — this is almost certainly not a Ostrel JSON export."));
        QCOMPARE(driver.loopLevels.last(), QThread::currentThread()->loopLevel());
        // The relay was last reset before the first file, so this covers every refusal in the
        // test, not only the last one.
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // A paste holds up to the import limit of text: it is parsed on a worker, the GUI thread going on meanwhile.
    void pastesParseOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("paste");
        QTest::addColumn<QString>("box");
        QTest::newRow("tags") << "tags" << "Paste tags JSON: The clipboard was exported by a NEWER version";
        // All three rows end in the same refusal of a newer version, so each paste gives exactly
        // one box, without a collision question and without an import.
        QTest::newRow("definitions") << "udtDefinitions" << "Paste definition JSON: The clipboard was exported by a NEWER version";
        QTest::newRow("tag groups") << "tagGroups" << "Tag groups: The clipboard was exported by a NEWER version";
    }

    void pastesParseOffTheGuiThread()
    {
        QFETCH(QString, paste);
        QFETCH(QString, box);
        std::unique_ptr<TagGroupEditorDialog> groups;
        if (paste == QLatin1String("tagGroups")) {
            groups = std::make_unique<TagGroupEditorDialog>(m_client.get(), true);
            showUnderTest(*groups);
            QTRY_VERIFY_WITH_TIMEOUT(groups->isLoaded(), kEditorWaitMs);
        }
        // The list is filed under the key that belongs to the paste under test, so the version is
        // what the reader objects to.
        QApplication::clipboard()->setText(QStringLiteral(R"({"schemaVersion": 6, "%1": []})").arg(paste));
        ModalDriver driver;
        driver.then(ModalDriver::press());
        PoolHold pool;
        // Held before the paste is pressed, so that the parsing cannot begin until the release
        // below.
        pool.hold();
        if (groups)
            QTest::mouseClick(groups->findChild<QPushButton *>(QStringLiteral("tagGroupPasteJson")), Qt::LeftButton);
        else if (paste == QLatin1String("tags"))
            m_panel->pasteTagsJson();
        else
            m_panel->pasteUdtDefinitionsJson();
        bool ticked = false;
        // Fires only when this thread handles its events again after the paste, which it could not
        // do if it were parsing or waiting for the worker.
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, kEditorWaitMs);
        // No box yet, because the reason for the refusal is known only after the parse. Had the
        // text been read on this thread, the box could be here already.
        QVERIFY(driver.boxes.isEmpty());
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QVERIFY2(driver.boxes.first().startsWith(box), qPrintable(driver.boxes.first()));
    }

    // Each paste parses a copy of the clipboard: the same one pressed again while it is parsed adds
    // nothing, a different one still runs, and once its result came back the same one is taken again.
    void pastesPressedAgainAreParsedOnce_data()
    {
        QTest::addColumn<QString>("paste");
        // The label under which each paste hands its reading to a worker. The hook in the test
        // body compares it, so the count covers this one kind of work and no other that runs
        // meanwhile.
        QTest::addColumn<QByteArray>("what");
        QTest::newRow("tags") << "tags" << QByteArray("reading the tags to import");
        QTest::newRow("definitions") << "udtDefinitions" << QByteArray("reading the UDT definitions to import");
        QTest::newRow("tag groups") << "tagGroups" << QByteArray("reading the tag groups to import");
    }

    void pastesPressedAgainAreParsedOnce()
    {
        QFETCH(QString, paste);
        QFETCH(QByteArray, what);
        QAtomicInt reads;
        // The hook is called with the label of the work. Here it makes nothing fail and only
        // counts. The comparison is by content, not by pointer, and the count is atomic because
        // the work runs on other threads.
        setOffThreadFaultForTests([&reads, what](const char *work) {
            if (what == work)
                reads.fetchAndAddOrdered(1);
        });
        // Takes the hook off at the end, also when a check fails and the function returns early.
        // The hook refers to the local count; declared after it, this guard runs before the count
        // is gone.
        const auto noHook = qScopeGuard([] { setOffThreadFaultForTests({}); });
        std::unique_ptr<TagGroupEditorDialog> groups;
        if (paste == QLatin1String("tagGroups")) {
            groups = std::make_unique<TagGroupEditorDialog>(m_client.get(), true);
            showUnderTest(*groups);
            QTRY_VERIFY_WITH_TIMEOUT(groups->isLoaded(), kEditorWaitMs);
        }
        // Sets the clipboard once and then presses several times, so that all the presses of one
        // call find the same text. The schema number in the text is what makes two calls differ.
        const auto press = [&](int schema, int presses) {
            QApplication::clipboard()->setText(QStringLiteral(R"({"schemaVersion": %1, "%2": []})").arg(schema).arg(paste));
            for (int i = 0; i < presses; ++i) {
                if (groups)
                    QTest::mouseClick(groups->findChild<QPushButton *>(QStringLiteral("tagGroupPasteJson")), Qt::LeftButton);
                else if (paste == QLatin1String("tags"))
                    m_panel->pasteTagsJson();
                else
                    m_panel->pasteUdtDefinitionsJson();
            }
        };
        ModalDriver driver;
        driver.then(ModalDriver::press()).then(ModalDriver::press());
        {
            // The block is the time during which nothing gets parsed: all six presses happen in
            // it, and the workers are let go at its end. Five presses with schema 6 and one with
            // schema 7 make two reads and two boxes.
            PoolHold pool;
            pool.hold();
            press(6, 5);
            press(7, 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(reads.loadAcquire(), 2);
        // Two workers: either may come back first.
        const QString both = driver.boxes.join(QLatin1Char('\n'));
        QVERIFY2(both.count(QStringLiteral("(schema 6;")) == 1 && both.count(QStringLiteral("(schema 7;")) == 1, qPrintable(both));

        // The same text as the first time, now that its result has come back. It is read again,
        // which brings the reads and the boxes to three: a repeat is dropped only while its twin
        // is still under way.
        driver.then(ModalDriver::press());
        press(6, 1);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(reads.loadAcquire(), 3);
        QCOMPARE(driver.boxes.size(), 3);
    }

    // A tag paste and a definition paste read side by side ask one at a time: the one whose read
    // comes back while the other's question is up waits until that one is done, then asks.
    void tagAndDefinitionPastesAskOneAtATime_data()
    {
        QTest::addColumn<bool>("tagsFirst");
        QTest::addColumn<QStringList>("asked");
        const QString tagQuestion = QStringLiteral("Paste tags JSON: 1 tag(s) already exist:\n\nArea/Flow\n\nHow should they be handled?");
        const QString tagOutcome = QStringLiteral("Paste tags JSON: Area/Flow — skipped");
        const QString udtQuestion =
            QStringLiteral("Paste definition JSON: 1 definition(s) already exist:\n\nMotor\n\nHow should they be handled?");
        const QString udtOutcome =
            QStringLiteral("Paste definition JSON: Every definition in this file already exists — nothing to do.");
        // If the definitions ask first, their question and their result follow each other
        // directly, because skipping everything needs no request. If the tags ask first, their
        // Skip sends a second request, and while its reply is on the way the waiting definitions
        // get to ask and finish. That is why the tags' result comes last in that row.
        QTest::newRow("definitions ask first") << false << QStringList{udtQuestion, udtOutcome, tagQuestion, tagOutcome};
        QTest::newRow("tags ask first") << true << QStringList{tagQuestion, udtQuestion, udtOutcome, tagOutcome};
    }

    void tagAndDefinitionPastesAskOneAtATime()
    {
        QFETCH(bool, tagsFirst);
        QFETCH(QStringList, asked);
        const QString importCall = QStringLiteral("POST /api/config/tags/import");
        QStringList answered;
        // The client's own network manager, found among its children. Its finished signal tells
        // when a reply has really reached the client, which the relay's counts cannot show.
        auto *manager = m_client->findChild<QNetworkAccessManager *>();
        QVERIFY(manager);
        // The context object of the connection. It is declared after the list the lambda writes
        // to, so it is destroyed first and the connection ends before the list does.
        QObject watching;
        connect(manager, &QNetworkAccessManager::finished, &watching,
                [&answered](QNetworkReply *reply) { answered << reply->url().path(); });
        // Brings the tags' answer all the way to the browser while the definitions' question is
        // open. Only when it has truly arrived does the row show an import waiting its turn, and
        // not one that was merely late.
        const auto tagAnswerIn = [this, &answered] {
            // Its reply comes back, is read on the client's queue and handed to the browser.
            m_proxy->holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(answered.contains(QStringLiteral("/api/config/tags/import")), kEditorWaitMs);
            QVERIFY(KestorTagClient::replyQueueFor("POST")->waitForDone(kEditorWaitMs));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
        };
        PoolHold pool;
        // The counterpart for the other row: lets the parse of the definitions run, waits for the
        // worker to finish and delivers its result here while the tags' question is still open.
        const auto definitionReadIn = [&pool] {
            pool.release();
            QVERIFY(QThreadPool::globalInstance()->waitForDone(kEditorWaitMs));
            QCoreApplication::sendPostedEvents();
        };
        // Every box is answered Skip (nothing changes); the first only once the other's read is in.
        QList<int> shown;
        // Builds a handler for the driver. The function given runs while the box is open and
        // before it is answered; an empty one means that the box is answered straight away.
        const auto answer = [&shown](std::function<void()> meanwhile) {
            return [&shown, meanwhile](QWidget *widget) {
                const auto reply = [&shown, widget] {
                    // Counts the message boxes visible at the moment of each answer. Two imports
                    // asking at once would give a 2 here even if the order of the boxes happened
                    // to be right.
                    int boxes = 0;
                    for (QWidget *top : QApplication::topLevelWidgets())
                        boxes += qobject_cast<QMessageBox *>(top) && top->isVisible();
                    shown << boxes;
                    auto *box = qobject_cast<QMessageBox *>(widget);
                    const QList<QAbstractButton *> buttons = box ? box->buttons() : QList<QAbstractButton *>();
                    // Tells a collision question from a result box by its Skip button. The
                    // ampersand is removed because a button's text may carry a keyboard mnemonic.
                    const bool asks = std::any_of(buttons.cbegin(), buttons.cend(), [](QAbstractButton *b) {
                        return b->text().remove(QLatin1Char('&')) == QLatin1String("Skip");
                    });
                    ModalDriver::press(asks ? QStringLiteral("Skip") : QString())(widget);
                };
                // Without anything to do meanwhile, the answer is given within the driver's own
                // call.
                if (!meanwhile)
                    return reply();
                // From a timer of its own: the driver's stays free to answer a box opened inside this one.
                QTimer::singleShot(0, widget, [meanwhile, reply] {
                    meanwhile();
                    reply();
                });
            };
        };
        ModalDriver driver;
        // Only the first box waits for the other import to arrive; the three after it are answered
        // at once. Which arrival it waits for depends on who asks first.
        driver.then(answer(tagsFirst ? std::function<void()>(definitionReadIn) : std::function<void()>(tagAnswerIn)))
            .then(answer({}))
            .then(answer({}))
            .then(answer({}));

        // The tag paste goes out; the gateway's answer (its collision) waits in the relay.
        m_proxy->reset();
        // The gateway handles the request at once but its reply stays in the relay, so the tags'
        // question cannot open until the test lets it through.
        m_proxy->holdNextReplyTo(importCall);
        QApplication::clipboard()->setText(QStringLiteral(R"([{"path": "Area/Flow", "dataType": "float"}])"));
        m_panel->pasteTagsJson();
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(importCall), 1, kEditorWaitMs);
        // When the tags are to ask first, the parse of the definitions is held as well. Their text
        // is already being pasted, but its result comes in only through definitionReadIn, while
        // the tags' question is open.
        if (tagsFirst)
            pool.hold();
        QApplication::clipboard()->setText(QStringLiteral(
            R"({"schemaVersion": 5, "udtDefinitions": [{"name": "Motor", "members": [{"name": "Speed", "type": "float"}]}]})"));
        m_panel->pasteUdtDefinitionsJson();
        // Definitions first: the tags' answer is let through while their question is up.
        if (tagsFirst)
            m_proxy->holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 4, kEditorWaitMs);
        QVERIFY(driver.drained());
        QCOMPARE(driver.boxes, asked);
        // One visible box at each of the four answers: at no time did a second import open its own
        // beside it.
        QCOMPARE(shown, (QList<int>{1, 1, 1, 1}));
        // The first import call was refused with the collision, the second carried the Skip. The
        // definitions needed no request, because the only one was skipped.
        QCOMPARE(m_proxy->count(importCall), 2);
        QCOMPARE(m_proxy->count(QStringLiteral("PUT /api/udts")) + m_proxy->count(QStringLiteral("POST /api/udts")), 0);
    }

    // An import lands in the provider it was asked for: browsing another one while it is read or
    // while its collision question is up does not move it; one whose provider went meanwhile is dropped.
    void tagImportsLandWhereTheyWereAsked_data()
    {
        QTest::addColumn<bool>("fromFile");
        // What happens between the asking and the landing: "browse" selects another provider,
        // "question" does so while the collision box is open, "again" pastes a second time from
        // there, "delete" removes the provider and "switch" gives the browser another client.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("landsIn");
        const QStringList first{QStringLiteral("DEFAULT")};
        QTest::newRow("paste, another provider browsed") << false << "browse" << "Asked/Pasted" << first;
        QTest::newRow("file, another provider browsed") << true << "browse" << "Asked/Read" << first;
        // This row expects a collision question, so its path is that of a tag already there; the
        // other rows use paths that are new and go in without being asked about.
        QTest::newRow("paste, browsed during the question") << false << "question" << "Tally" << first;
        QTest::newRow("paste, its provider deleted") << false << "delete" << "Asked/Orphan" << QStringList();
        QTest::newRow("paste, another project opened") << false << "switch" << "Asked/Left" << QStringList();
        // Not a repeat of the first: it goes elsewhere.
        QTest::newRow("paste, pasted again in another provider")
            << false << "again" << "Asked/Twice" << QStringList{QStringLiteral("DEFAULT"), QStringLiteral("LINE2")};
    }

    void tagImportsLandWhereTheyWereAsked()
    {
        QFETCH(bool, fromFile);
        QFETCH(QString, meanwhile);
        QFETCH(QString, path);
        QFETCH(QStringList, landsIn);
        // The deleted one is a provider of its own: a provider holding tags is not deleted.
        const QString other = meanwhile == QLatin1String("delete") ? QStringLiteral("SPARE") : QStringLiteral("LINE2");
        auto *combo = m_panel->findChild<QComboBox *>(QStringLiteral("tagProviderCombo"));
        // The match is exact and case-sensitive. Setting the index acts as the user's choice in
        // the box would and changes the provider the browser displays.
        const auto browse = [combo](const QString &provider) {
            combo->setCurrentIndex(combo->findText(provider, Qt::MatchExactly | Qt::MatchCaseSensitive));
        };
        // The reply is not looked at, because LINE2 is there already after the first row. What
        // counts is that the browser lists the provider, which the wait below makes sure of.
        m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/config/providers"), {{"name", other}});
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(combo->findText(other) >= 0, kEditorWaitMs);
        // A deleted provider's import was asked in that one; the others in DEFAULT.
        const QString asked = meanwhile == QLatin1String("delete") ? other : QStringLiteral("DEFAULT");
        browse(asked);
        QCOMPARE(m_panel->currentProvider(), asked);

        // The value 99 marks this row's tag. For the path that exists already, it tells the
        // overwritten tag from the one that was there before.
        const QByteArray document = QJsonDocument(QJsonObject{
            {"tags", QJsonArray{QJsonObject{{"path", path}, {"dataType", "int"}, {"initialValue", 99}}}}}).toJson();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("tags.json"));
        // The same document goes into a file and onto the clipboard, and the row takes it from one
        // of the two.
        writeExchangeFile(file, document);
        QApplication::clipboard()->setText(QString::fromUtf8(document));
        ModalDriver driver;
        if (fromFile)
            driver.then(ModalDriver::pick(file));
        // Queued ahead of the handler for the result, since the question opens first. It changes
        // the provider while the box is open and only then presses Overwrite, so the second
        // request is made with another provider displayed.
        if (meanwhile == QLatin1String("question"))
            driver.then([&](QWidget *box) {
                browse(other);
                ModalDriver::press(QStringLiteral("Overwrite"))(box);
            });
        // Left behind by a project switch, an import goes without a word.
        if (meanwhile != QLatin1String("switch"))
            driver.then(ModalDriver::press());
        // Two pastes give two results, so a second press is needed.
        if (meanwhile == QLatin1String("again"))
            driver.then(ModalDriver::press());
        // Has to be in place before the import starts. A dropped import opens no box, and its log
        // line is the only sign the test can wait for.
        LinesSeen dropped(QStringLiteral("Tag import dropped"));
        // A second client for the same gateway plays the part of another project. Since both reach
        // the same providers, a tag imported after the switch by mistake would be found by
        // providersHolding.
        KestorTagClient opened(m_proxy->baseUrl(), m_gateway->token());
        opened.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        // Gives the browser its usual client back however the test ends. Declared after the second
        // client, it runs before that one is destroyed, so the browser is not left with a pointer
        // to it.
        const auto backHome = qScopeGuard([this] { m_panel->setTagClient(m_client.get()); });
        {
            // The import is asked for and then overtaken within this block, while its document
            // waits for a worker. Leaving the block lets the parse run, with the provider or the
            // client already changed.
            PoolHold pool;
            pool.hold();
            if (fromFile)
                m_panel->importTagsFromFile();
            else
                m_panel->pasteTagsJson();
            if (meanwhile == QLatin1String("browse")) {
                browse(other);
            } else if (meanwhile == QLatin1String("again")) {
                browse(other);
                m_panel->pasteTagsJson();
            } else if (meanwhile == QLatin1String("switch")) {
                m_panel->setTagClient(&opened);
            } else if (meanwhile == QLatin1String("delete")) {
                QCOMPARE(m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/config/providers/") + other).status,
                         200);
                // The browser has to know that the provider is gone before the parse goes on,
                // hence the wait for its name to leave the list.
                m_panel->refresh();
                QTRY_VERIFY_WITH_TIMEOUT(combo->findText(other) < 0, kEditorWaitMs);
            }
        }
        if (meanwhile == QLatin1String("switch")) {
            // Exactly one import is dropped, and without a box.
            QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, kEditorWaitMs);
            QCOMPARE(driver.boxes, QStringList());
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        // The file dialog and each box were answered where the test runs.
        QCOMPARE(driver.loopLevels, QList<int>(driver.boxes.size() + (fromFile ? 1 : 0), QThread::currentThread()->loopLevel()));
        if (meanwhile == QLatin1String("delete"))
            QCOMPARE(driver.boxes.last(),
                     QStringLiteral("Paste tags JSON: Nothing was imported — provider [SPARE] is no longer on the gateway."));
        else if (!landsIn.isEmpty())
            QVERIFY2(driver.boxes.last().startsWith((fromFile ? QStringLiteral("Import tags: ") : QStringLiteral("Paste tags JSON: ")) +
                                                    path),
                     qPrintable(driver.boxes.last()));
        // Sorted because the order of the providers in the project file is not what is tested; the
        // expected lists are in alphabetical order.
        QStringList holding = providersHolding(*m_gateway, path, 99);
        holding.sort();
        QCOMPARE(holding, landsIn);
        // The tests that follow expect DEFAULT to be the provider browsed.
        browse(QStringLiteral("DEFAULT"));
    }

    // A definition import goes only through the gateway client it was asked on: another project
    // opened while the paste is parsed, or while its definitions go one by one, gets none of them,
    // and the import left behind goes without a word.
    void definitionImportsLandWhereTheyWereAsked_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("switched during the parse") << "parse";
        QTest::newRow("switched while applying") << "apply";
        // The last answer still to come: no summary over the new project.
        QTest::newRow("switched before the last answer") << "last";
    }
    void definitionImportsLandWhereTheyWereAsked()
    {
        QFETCH(QString, meanwhile);
        // The row's name is part of each definition's name, as in "Left1apply". What one row
        // leaves on the gateway thus does not collide with the next, and no question gets in the
        // way.
        QJsonArray definitions{QJsonObject{{"name", QStringLiteral("Left1") + meanwhile}}};
        // In the "last" row the list ends with the first definition, so the reply held below is
        // the final one. The other rows have a second definition that must not be sent any more.
        if (meanwhile != QLatin1String("last"))
            definitions << QJsonObject{{"name", QStringLiteral("Left2") + meanwhile}};
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(definitions).toJson()));
        KestorTagClient opened(m_proxy->baseUrl(), m_gateway->token());
        opened.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        // Gives the browser its usual client back before the local one is destroyed, and reads
        // everything again so that the following tests start from a browser that is up to date.
        const auto backHome = qScopeGuard([this] {
            m_panel->setTagClient(m_client.get());
            m_panel->refresh();
        });
        LinesSeen dropped(QStringLiteral("UDT definition import dropped"));
        // No handlers are queued: no box is expected in any of the rows.
        ModalDriver driver;
        m_proxy->reset();
        const QString post = QStringLiteral("POST /api/udts");
        // The paste is made with the old client and the new one comes in while the text waits for
        // a worker. When the parse is done the client it was asked on is no longer the browser's,
        // and nothing is sent.
        if (meanwhile == QLatin1String("parse")) {
            PoolHold pool;
            pool.hold();
            m_panel->pasteUdtDefinitionsJson();
            m_panel->setTagClient(&opened);
        } else {
            // The first definition reaches the gateway and only its reply is held. The count of 1
            // therefore means that the import has begun, and the client is changed before it can
            // learn how that first step ended.
            m_proxy->holdNextReplyTo(post);
            m_panel->pasteUdtDefinitionsJson();
            QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(post), 1, kEditorWaitMs);
            m_panel->setTagClient(&opened);
            m_proxy->holdReplies(false);
        }
        QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, kEditorWaitMs);
        // None after a switch during the parse, and one otherwise: the request already out cannot
        // be called back, but "Left2apply" does not follow it.
        QCOMPARE(m_proxy->count(post), meanwhile == QLatin1String("parse") ? 0 : 1);
        QCOMPARE(driver.boxes, QStringList());
    }

    // Cancel pressed while a new instance or a folder promotion is out, or after its answer was
    // lost and said so, though the gateway made it: the dialog ends cancelled, and what it made is
    // read again so that it shows.
    void aCreationCancelledIntoALostAnswerIsReadAgain_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("answeredFirst");
        QTest::newRow("new instance, cancelled while out") << false << false;
        QTest::newRow("new instance, cancelled after the lost answer") << false << true;
        QTest::newRow("folder to UDT, cancelled while out") << true << false;
    }

    void aCreationCancelledIntoALostAnswerIsReadAgain()
    {
        QFETCH(bool, folder);
        QFETCH(bool, answeredFirst);
        const QString provider = m_panel->currentProvider();
        const QString path = QStringLiteral("[%1]Lost1").arg(provider);
        // Removes what either kind of row may have made, whatever the test's outcome, so that the
        // next row finds the names free. The path is percent-encoded because it contains brackets.
        const auto removed = qScopeGuard([this, path] {
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/instances?path=") +
                                                          QString::fromLatin1(QUrl::toPercentEncoding(path)));
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/PumpLost"));
        });
        m_proxy->reset();
        const QString post = folder ? QStringLiteral("POST /api/udts/from-folder") : QStringLiteral("POST /api/udts/instances");
        // Two things are arranged for one request: it is held back for now, and once it goes on to
        // the gateway its answer is thrown away. The gateway thus does the work while the dialog
        // sees a failure.
        m_proxy->holdNextRequestTo(post);
        m_proxy->dropNextAnswerTo(post);
        QPointer<QDialog> dialog;
        if (folder) {
            // A row made by hand is enough for the context menu. It carries the folder's path
            // under the role the browser's tree uses, so the folder need not be opened in the tree
            // first.
            QTreeWidgetItem row({QStringLiteral("Pump")});
            row.setData(0, LazyTagTree::NodePathRole, QStringLiteral("[%1]Pump").arg(provider));
            std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(&row));
            for (QAction *action : menu->actions())
                if (action->text() == QStringLiteral("Convert folder to UDT…"))
                    action->trigger();
            dialog = m_panel->findChild<FolderToUdtDialog *>();
            QVERIFY(dialog);
            auto *status = dialog->findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
            // The dialog examines the folder first. Name and options are set only after that, when
            // its status line reports what it found.
            QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
            dialog->findChild<QLineEdit *>(QStringLiteral("folderToUdtName"))->setText(QStringLiteral("PumpLost"));
            dialog->findChild<QCheckBox *>(QStringLiteral("folderToUdtReplace"))->setChecked(false);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("folderToUdtPromote")), Qt::LeftButton);
        } else {
            m_panel->onNewUdtInstanceClicked();
            dialog = m_panel->findChild<UdtInstancePickerDialog *>();
            QVERIFY(dialog);
            dialog->findChild<QLineEdit *>(QStringLiteral("udtInstanceName"))->setText(QStringLiteral("Lost1"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("udtInstanceOk")), Qt::LeftButton);
        }
        // The request has left the dialog and is waiting in the relay, which is the moment the
        // cancelling is about.
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(post), 1, kEditorWaitMs);
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        const QString read = folder ? QStringLiteral("GET /api/udts$") : QStringLiteral("GET /api/providers");
        // Noted before the cancelling, so that only a read made after it satisfies the last check.
        const int reads = m_proxy->count(read);
        if (answeredFirst) {
            m_proxy->holdReplies(false);
            auto *error = dialog->findChild<QLabel *>(QStringLiteral("udtInstanceError"));
            // The button becoming usable again shows that the dialog has noticed the lost answer
            // and is ready for another try. Only then is the error text checked.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QPushButton *>(QStringLiteral("udtInstanceOk"))->isEnabled(),
                                     kEditorWaitMs);
            QVERIFY(error->isVisible());
            // The typed name is given up only through the question.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QMessageBox *question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(question = dialog->findChild<QMessageBox *>(QStringLiteral("discardChangesBox")),
                                     kEditorWaitMs);
            // The button is found by its role, so the test does not depend on the wording of its
            // text.
            for (QAbstractButton *button : question->buttons())
                if (question->buttonRole(button) == QMessageBox::DestructiveRole)
                    button->click();
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
            // Escape during the request does not close the dialog at once. It waits for the
            // request to end and closes only after the relay lets it go on below.
            QVERIFY(dialog->isVisible());
            m_proxy->holdReplies(false);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kEditorWaitMs);
        // The dialog reports itself as cancelled although the gateway carried out the request. A
        // caller that looks at this result alone would not learn of the new instance or
        // definition, hence the check below that it is read again.
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->count(read) > reads, kEditorWaitMs);
    }

private:
    // Declared in the order in which they depend on one another. Members are destroyed in reverse,
    // so the browser goes first and the gateway last even if cleanupTestCase did not run.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<CountingProxy> m_proxy;
    std::unique_ptr<KestorTagClient> m_client;
    std::unique_ptr<TagBrowserPanel> m_panel;
};

// The class is declared in a source file with Q_OBJECT, so the .moc file included at the end
// provides its meta-object. Through that QTest finds the private slots and pairs each test with
// its "_data" function by name.
TESSAN_TEST(TestTagExchange)

} // namespace tagexchange
#include "TestTagExchange.moc"
