// Device tag import against the real gateway polling Debian's pymodbus server:
// typed addresses refused and accepted, one import with a partial failure, and
// the imported tag's value following the register over /ws/tags.
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"

#include "clients/CountingProxy.h"
#include "clients/TagWebSocketClient.h"
#include "tags/DeviceTagImportDialog.h"
#include "window/ModalDriver.h"

#include "TestProcesses.h"

#include "support/BuildPaths.h"
#include "support/FreePort.h"

#include <QComboBox>
#include <QCompleter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>

namespace devicetagimport {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

// A bare TCP connect tells whether something listens on the port and says nothing about the
// registers. The probe is a local, so its connection ends when the function returns.
bool modbusPortAnswers(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    // Blocks for at most 200 ms and needs no event loop. initTestCase() calls this from a polled
    // condition, so the short limit lets the next poll come soon.
    return probe.waitForConnected(200);
}

// Writes a float32 into two holding registers the way a PLC program would, from outside the gateway.
bool writeFloatRegister(quint16 port, int offset, double value)
{
    // The script runs in a second process, so the write reaches the Modbus server over its own
    // connection and not through the gateway. The chained arg() calls fill the lowest number
    // first: port into %1, offset into %2, value into %3, whatever their order in the text. For
    // 47.25 the big-endian float is the bytes 42 3D 00 00, so the register at offset gets 0x423D
    // and the next one 0x0000.
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import struct, sys\n"
                                 "from pymodbus.client import ModbusTcpClient\n"
                                 "c = ModbusTcpClient('127.0.0.1', port=%1)\n"
                                 "assert c.connect()\n"
                                 "raw = struct.pack('>f', %3)\n"
                                 "r = c.write_registers(%2, [int.from_bytes(raw[0:2], 'big'), int.from_bytes(raw[2:4], 'big')])\n"
                                 "c.close()\n"
                                 "sys.exit(1 if r.isError() else 0)\n")
                      .arg(port)
                      .arg(offset)
                      .arg(value)});
    // False covers a client that did not start, one still running after 20 s, a failed connect
    // (the assert ends Python with a non-zero code) and an error answer from the server (exit code
    // 1).
    return client.waitForFinished(20000) && client.exitCode() == 0;
}

} // namespace

// One gateway, one Modbus server and one OPC UA server are started in initTestCase() and shared by
// the tests, which Qt Test runs in the order they are declared. Tags made by one test stay in the
// gateway's project for the later ones, so the tests keep apart through the path prefix they type
// into the dialog. A new test needs a prefix of its own, and must not count on an empty tree when
// the dialog opens on plc1.
class TestDeviceTagImport : public QObject
{
    Q_OBJECT
private slots:
    // The order matters: both device servers must listen, and their ports be known, before the
    // project that names them is built, and the gateway needs that project before a client can
    // have its URL and token. A check that fails here makes Qt Test skip the tests but still run
    // cleanupTestCase().
    void initTestCase()
    {
        // The same port goes to the server's command line and, through editorsProject(), into the
        // endpoint of plc1. It must be set before both.
        m_modbusPort = quint16(ostrel::test::freeTcpPort());
        QFile values(m_dir.filePath(QStringLiteral("values.json")));
        QVERIFY(values.open(QIODevice::WriteOnly));
        // A float32 fills two registers, here 100 and 101. The 12.5 is what
        // importsTypedAddressesThatFollowTheDevice() waits to read before it writes another value.
        values.write(R"([{"area": "hr", "offset": 100, "type": "float32", "value": 12.5}])");
        // Closing flushes the text to disk; the server process started below opens the file by
        // name and would otherwise find it empty or cut.
        values.close();
        killWithTestProcess(m_modbus);
        m_modbus.start(QStringLiteral("/usr/bin/python3"),
                       {QString::fromStdString(ostrel::test::sourceDir() + "/kestor/tests/drivers/modbus_server.py"),
                        QStringLiteral("--port"), QString::number(m_modbusPort), QStringLiteral("--values"), values.fileName()});
        // The wait also ends when the process has stopped, so a server that fails at once does not
        // cost the full 20 s. The check after it tells the two outcomes apart and prints what the
        // server wrote to its error output.
        QVERIFY(QTest::qWaitFor([this] { return modbusPortAnswers(m_modbusPort) || m_modbus.state() == QProcess::NotRunning; },
                                kEditorWaitMs));
        QVERIFY2(m_modbus.state() == QProcess::Running, m_modbus.readAllStandardError().constData());
        // An OPC UA server whose folder Bench holds more nodes than a listing gets rows for.
        m_opcuaPort = quint16(ostrel::test::freeTcpPort());
        // The server is given the private key as PEM and the certificate as DER. The PEM
        // certificate is just the step between the two openssl runs below.
        const QString key = m_dir.filePath(QStringLiteral("server.pem"));
        const QString pem = m_dir.filePath(QStringLiteral("server-cert.pem"));
        const QString der = m_dir.filePath(QStringLiteral("server.der"));
        // The two runs depend on their order: the first writes a self-signed certificate and its
        // key, the second converts that certificate to DER. With -nodes the key has no passphrase,
        // since nobody is there to type one.
        for (const QStringList &args :
             {QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem, "-days", "30", "-subj",
                          "/O=Test/CN=Test OPC UA Server", "-addext", "subjectAltName=URI:urn:ostrel:test:opcua-server,DNS:localhost"},
              QStringList{"x509", "-in", pem, "-outform", "der", "-out", der}}) {
            QProcess openssl;
            openssl.start(QStringLiteral("/usr/bin/openssl"), args);
            // A run that fails stops the setup here with openssl's own message, before a server is
            // started on a certificate that is not there.
            QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
        }
        killWithTestProcess(m_opcua);
        // --bench gets the same constant the long-folder tests count with, so the nodes the server
        // offers and the numbers expected of the dialog change together.
        m_opcua.start(QString::fromStdString(ostrel::test::opcuaTestServer()),
                      {QStringLiteral("--port"), QString::number(m_opcuaPort), QStringLiteral("--cert"), der,
                       QStringLiteral("--key"), key, QStringLiteral("--bench"), QString::number(kBenchNodes),
                       QStringLiteral("--lifetime"), QStringLiteral("600")});
        QVERIFY(m_opcua.waitForStarted(kEditorWaitMs));
        // This server tells that it is up by printing READY, where the Modbus one is probed by its
        // port. As there, a process that has stopped ends the wait early and the next check
        // reports it.
        QVERIFY(QTest::qWaitFor([this] { return m_opcua.readAllStandardOutput().contains("READY") || m_opcua.state() == QProcess::NotRunning; },
                                kEditorWaitMs));
        QVERIFY2(m_opcua.state() == QProcess::Running, m_opcua.readAllStandardError().constData());
        // The port is not zero here, so editorsProject() adds the deviceConnections array with
        // plc1 in it, which the next lines extend.
        QJsonObject project = editorsProject(m_modbusPort);
        QJsonArray devices = project.value(QStringLiteral("deviceConnections")).toArray();
        // ua1 is appended after plc1, and the tests rely on that order: the dialog opens on the
        // Modbus device, and the long-folder tests pick index 1 in the device box to get this one.
        devices.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("ua1")},
                                   {QStringLiteral("driver"), QStringLiteral("opc-ua")},
                                   {QStringLiteral("endpoint"), QStringLiteral("opc.tcp://127.0.0.1:%1").arg(m_opcuaPort)},
                                   {QStringLiteral("security"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("None")}}}});
        project.insert(QStringLiteral("deviceConnections"), devices);
        QJsonArray groups = project.value(QStringLiteral("tagGroups")).toArray();
        // With default and Fast already in the array this makes 602 groups, G-0 to G-599 being the
        // added ones. aTagGroupPastThoseOfferedIsTyped() counts them through the completer and
        // picks the last.
        for (int i = 0; i < kGroups; ++i)
            groups.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("G-%1").arg(i)}, {QStringLiteral("rateMs"), 1000}});
        project.insert(QStringLiteral("tagGroups"), groups);
        // The project must be complete by now: the groups and both devices are put back into it
        // above, because QJsonObject::value() hands out copies and changing a copy leaves the
        // project as it was.
        m_gateway = std::make_unique<GatewayFixture>(project);
        QVERIFY(m_gateway->start());
        m_client = std::make_unique<KestorTagClient>(m_gateway->baseUrl(), m_gateway->token());
    }

    // Taken down in the reverse of the setup: the client first, then the gateway it talks to, then
    // the devices the gateway polls. It also has to work after a setup that stopped halfway, when
    // the pointers may still be null and a process may not have been started; reset() and kill()
    // then do nothing.
    void cleanupTestCase()
    {
        m_client.reset();
        m_gateway.reset();
        m_modbus.kill();
        // kill() just asks for the end. Waiting for it keeps the QProcess member from being
        // destroyed while its process still runs.
        m_modbus.waitForFinished(5000);
        m_opcua.kill();
        m_opcua.waitForFinished(5000);
    }

    // Follows one address through the whole chain: typed and checked by the dialog, created by the
    // gateway, written to the project file, then read from the device and sent out over the web
    // socket. On the way it covers an address refused while typing and one refused at import.
    void importsTypedAddressesThatFollowTheDevice()
    {
        // The driver answers the modal boxes the dialog opens, with the handlers queued by then(),
        // and records their texts in boxes. It is declared before the dialog and so outlives it.
        windowtest::ModalDriver driver;
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, m_client.get());
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        // This text shows that the dialog has finished with the device it opened on, so the typing
        // below does not race with the listing. Just the end is compared; what stands before it is
        // left open.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("Modbus cannot be scanned")), kEditorWaitMs);
        auto *address = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportAddress"));
        auto *hint = dialog.findChild<QLabel *>(QStringLiteral("deviceImportAddressHint"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *import = dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"));
        QVERIFY(!import->isEnabled());

        // C5 is a coil, which holds a bool, so float32 contradicts the address and no row is made
        // for it.
        QTest::keyClicks(address, QStringLiteral("C5:float32"));
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(hint->text(), QStringLiteral("Not added: C5:float32 — coils and discrete inputs are bool; 'float32' is not "
                                              "allowed."));
        // A refused address stays in the field to be corrected.
        QCOMPARE(address->text(), QStringLiteral("C5:float32"));
        QCOMPARE(tree->topLevelItemCount(), 0);

        // Key clicks add to what the field holds. Without this the next address would be typed
        // behind the refused one, as C5:float32HR100:float32.
        address->clear();
        // The loop does not clear the field between addresses, so it also depends on an accepted
        // one emptying it. HR1 comes without a type and HR1:int16 with one; both rows are named
        // HR1, which sets up the clash of paths further down.
        for (const char *typed : {"HR100:float32", "HR1", "HR1:int16"}) {
            QTest::keyClicks(address, QLatin1String(typed));
            QTest::keyClick(address, Qt::Key_Return);
        }
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("HR100"));
        QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("float"));
        // The row's text drops the type, and its second column shows the tag type float instead of
        // the device's float32. The address as typed is kept under AddressRole, and that is what
        // must end up in the stored tag.
        QCOMPARE(tree->topLevelItem(0)->data(0, DeviceTagImportDialog::AddressRole).toString(), QStringLiteral("HR100:float32"));
        QCOMPARE(hint->text(), QStringLiteral("Added as int (from the address type)."));
        QVERIFY(import->isEnabled());
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(QStringLiteral("PLC1"));

        // Two addresses that make one path: only the first is sent, and the dialog stays open.
        driver.then(windowtest::ModalDriver::press());
        // The button is checked right after the click, before the event loop runs again: it goes
        // off in the click itself, so a second press cannot start the import twice.
        QTest::mouseClick(import, Qt::LeftButton);
        QVERIFY(!import->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.first(), QStringLiteral("Import partial: Some tags failed:\nHR1:int16: a tag named PLC1/HR1 is "
                                                      "already in this import (from HR1); rename one of them"));
        // Shown from the last answer, the box is answered where the test runs, not in a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QVERIFY(dialog.isVisible());
        // The rows created are unchecked, so Import again sends only the one refused, and the
        // browser refreshes however the dialog is closed.
        QList<Qt::CheckState> checks;
        // The states are collected in row order, HR100, HR1 and HR1:int16. The first two were
        // created and the third was refused, hence two unchecked and one checked.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            checks << tree->topLevelItem(i)->checkState(0);
        QCOMPARE(checks, (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Checked}));
        QVERIFY(dialog.createdTags());
        QVERIFY(import->isEnabled());
        // The whole object is compared, so an additional key would fail the test too. The group
        // box was left alone, and the stored tag has no tagGroup.
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("PLC1/HR100")),
                 QJsonDocument::fromJson(R"({"path": "PLC1/HR100", "dataType": "float", "type": "device", "device": "plc1",
                                             "address": "HR100:float32"})").object());

        // The new tag reads the register, and follows it when the device's value changes.
        TagWebSocketClient live(socketUrl(m_gateway->baseUrl()), m_gateway->token());
        QVariant value;
        QString quality;
        // Other tags may be reported over the same socket, so updates are picked by their full
        // path, provider included. The last value and quality are kept for the waits below.
        connect(&live, &TagWebSocketClient::tagUpdated, this, [&](const TagUpdate &update) {
            if (update.path == QLatin1String("[DEFAULT]PLC1/HR100")) {
                value = update.typedValue;
                quality = update.quality;
            }
        });
        live.addSubscription(QStringLiteral("[DEFAULT]PLC1/HR100"));
        // Both conditions must hold at the same time. 12.5 is the value the Modbus server was
        // started with, so it can only have come from the device.
        QTRY_VERIFY_WITH_TIMEOUT(quality == QLatin1String("Good") && value.toDouble() == 12.5, kEditorWaitMs);
        // Offset 100 is the register that the tag's address HR100 names, without a shift by one.
        // The new value differs from the first, so the next wait cannot be met by the old reading.
        QVERIFY(writeFloatRegister(m_modbusPort, 100, 47.25));
        QTRY_VERIFY_WITH_TIMEOUT(value.toDouble() == 47.25, kEditorWaitMs);
        QCOMPARE(quality, QStringLiteral("Good"));
    }

    // The rows differ in whether the first of the fifteen addresses keeps a valid type. If it does
    // not, 15 are refused and the box is headed as a failure; if it does, 14 are refused and the
    // import is partial. The prefixes differ because both rows use the same registers.
    void aLongListOfFailuresIsCut_data()
    {
        QTest::addColumn<bool>("firstImports");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("said");
        QTest::newRow("nothing imported") << false << QStringLiteral("CutNone")
                                          << QStringLiteral("Import failed: Nothing was imported:");
        QTest::newRow("some imported") << true << QStringLiteral("CutSome") << QStringLiteral("Import partial: Some tags failed:");
    }

    // Fifteen rows refused for a type that reads as markup: the box shows the first ten as written and
    // counts the rest, so it stays a box and its button on the screen.
    void aLongListOfFailuresIsCut()
    {
        QFETCH(bool, firstImports);
        QFETCH(QString, prefix);
        QFETCH(QString, said);
        windowtest::ModalDriver driver;
        QList<Qt::TextFormat> formats;
        // The format is read before the button is pressed, while the box is still open.
        // qt_msgbox_label is the object name Qt gives the text label inside a QMessageBox. press()
        // makes a handler, which is then called on the box.
        driver.then([&formats](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                formats << box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->textFormat();
            windowtest::ModalDriver::press()(modal);
        });
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, m_client.get());
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("Modbus cannot be scanned")), kEditorWaitMs);
        auto *address = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportAddress"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        // The rows before are the device's tags made by the tests before.
        const int first = tree->topLevelItemCount();
        // Fifteen addresses, HR301 to HR315, so that more than ten can fail.
        for (int i = 301; i <= 315; ++i) {
            QTest::keyClicks(address, QStringLiteral("HR%1").arg(i));
            QTest::keyClick(address, Qt::Key_Return);
        }
        QCOMPARE(tree->topLevelItemCount(), first + 15);
        const QString bogus = QStringLiteral("<b>bogus</b>");
        QStringList refused;
        // The type is overwritten in the row's second column, which is where the import takes it
        // from. The expected lines are built along with it: with the prefix CutSome, i = 1 gives
        // CutSome/HR302: unsupported data type '<b>bogus</b>'. Starting at 1 leaves HR301 with its
        // valid type.
        for (int i = firstImports ? 1 : 0; i < 15; ++i) {
            tree->topLevelItem(first + i)->setText(1, bogus);
            refused << QStringLiteral("%1/HR%2: unsupported data type '%3'").arg(prefix).arg(301 + i).arg(bogus);
        }
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(prefix);

        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        // Ten lines are shown and the rest counted: 15 refused end in 5 more, 14 refused in 4
        // more.
        QCOMPARE(driver.boxes.first(), QStringList({said, refused.mid(0, 10).join(QLatin1Char('\n')),
                                                    QStringLiteral("…and %1 more").arg(refused.size() - 10)})
                                           .join(QLatin1Char('\n')));
        // Plain text keeps the tags in the type visible. With a format that Qt guesses or with
        // rich text, <b>bogus</b> could come out as a bold word.
        QCOMPARE(formats, QList<Qt::TextFormat>{Qt::PlainText});
        // Refused before anything was sent or answered by the gateway, the box waits for nothing either.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        // HR301 is the row that may keep its type, so it is stored in the partial case and absent
        // in the other.
        QCOMPARE(storedTag(*m_gateway, prefix + QStringLiteral("/HR301")).isEmpty(), !firstImports);
    }

    // A node's type the designer has no tag type for is told in its row's tool tip as the device
    // wrote it, markup included, and cut: a tool tip never finishes laying out a line of tens of
    // thousands of blanks, and the designer would hang on hovering the row.
    void anUnknownNodeTypeIsToldAsWritten_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("shown"); // how the tool tip's text begins
        QTest::addColumn<QString>("cell");  // how the type column's text begins
        // The 70000 blanks stand between two letters, so trimming the ends would not shorten the
        // text. The expected beginnings take just three of them, which leaves open where the
        // dialog cuts.
        QTest::newRow("blanks") << QStringLiteral("x") + QString(70000, QLatin1Char(' ')) + QStringLiteral("y")
                                << QStringLiteral("This node's type (x   ") << QStringLiteral("x   ");
        QTest::newRow("markup") << QStringLiteral("<b>Motor</b>") << QStringLiteral("This node's type (<b>Motor</b>)")
                                << QStringLiteral("<b>Motor</b>");
    }
    void anUnknownNodeTypeIsToldAsWritten()
    {
        // The listing is made up by the relay, since a node with such a type has to come from
        // somewhere. The dialog is therefore given a client that talks to the relay and not the
        // shared one.
        QFETCH(QString, type);
        QFETCH(QString, shown);
        QFETCH(QString, cell);
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        // The dialog takes the devices as they stand when it opens, so plc1 must be connected
        // before that.
        QTRY_VERIFY_WITH_TIMEOUT(deviceConnected(QStringLiteral("plc1")), kEditorWaitMs);
        const QString browse = QStringLiteral("GET /api/devices/plc1/browse");
        // The first answer has to be in place before the dialog exists, because opening it sends
        // the first browse. It gives a single folder, which the test then opens.
        proxy.answerNextRequestTo(browse, 200, R"({"nodes": [{"name": "Rack", "path": "Rack", "isFolder": true}]})");
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, kEditorWaitMs);
        // The first canned answer is used up by now, so this one goes to the request that
        // expanding Rack sends. The JSON is built from objects so that the type is escaped
        // properly.
        proxy.answerNextRequestTo(browse, 200,
                                  QJsonDocument(QJsonObject{{QStringLiteral("nodes"),
                                                             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Odd")},
                                                                                    {QStringLiteral("path"), QStringLiteral("Rack/Odd")},
                                                                                    {QStringLiteral("dataType"), type}}}}})
                                      .toJson());
        QTreeWidgetItem *rack = tree->topLevelItem(0);
        tree->expandItem(rack);
        // A count of one is not enough: a folder that is still loading has one child as well, the
        // row that says so. The name tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(rack->childCount() == 1 && rack->child(0)->text(0) == QLatin1String("Odd"), kEditorWaitMs);
        QTreeWidgetItem *odd = rack->child(0);
        // Without flags the row can be neither checked nor selected, so a node of an unknown type
        // cannot get into an import.
        QCOMPARE(odd->flags(), Qt::NoItemFlags);
        // The column is sized to its contents: a type of tens of thousands of blanks would push the rest away.
        QVERIFY2(odd->text(1).size() < 1000 && odd->text(1).startsWith(cell), qPrintable(QString::number(odd->text(1).size())));
        const QString tip = odd->toolTip(1);
        // The length is checked before the text is handed to a document, so a tip that was not cut
        // fails here with its size.
        QVERIFY2(tip.size() < 1000, qPrintable(QString::number(tip.size())));
        // A Qt tool tip guesses from its text whether it is rich text. The test makes the same
        // guess and compares what a reader would see, so an escaped tip and a plain one both pass.
        // Markup left unescaped in a rich tip would show as Motor without its tags and fail.
        QTextDocument told;
        if (Qt::mightBeRichText(tip))
            told.setHtml(tip);
        else
            told.setPlainText(tip);
        QVERIFY2(told.toPlainText().startsWith(shown), qPrintable(told.toPlainText().left(80)));
    }

    // A folder checked while its listing is on its way keeps the check: its nodes arrive checked.
    void aFolderCheckedWhileLoadingKeepsItsCheck()
    {
        QTRY_VERIFY_WITH_TIMEOUT(deviceConnected(QStringLiteral("plc1")), kEditorWaitMs);
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        // The client's own transfer timeout goes on while the relay holds a reply, so it is set to
        // the value meant for held replies. The other tests that hold replies do the same.
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        const QString browse = QStringLiteral("GET /api/devices/plc1/browse");
        proxy.answerNextRequestTo(browse, 200, R"({"nodes": [{"name": "Rack", "path": "Rack", "isFolder": true}]})");
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *import = dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, kEditorWaitMs);
        // This answer is kept back until holdReplies(false), which leaves the folder loading for
        // as long as the test needs.
        proxy.answerNextRequestWhenReleased(browse, 200,
                                            R"({"nodes": [{"name": "A", "path": "Rack/A", "dataType": "float"},
                                                          {"name": "B", "path": "Rack/B", "dataType": "float"}]})");
        QTreeWidgetItem *rack = tree->topLevelItem(0);
        tree->expandItem(rack);
        QTRY_VERIFY_WITH_TIMEOUT(rack->childCount() == 1 && rack->child(0)->text(0) == QStringLiteral("Loading…"), kEditorWaitMs);
        // The first browse was the root, the second is the one for Rack. Waiting for it at the
        // relay makes sure that the check below falls between the request and its answer.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(browse), 2, kEditorWaitMs);
        rack->setCheckState(0, Qt::Checked);
        proxy.holdReplies(false);
        // The row that stood for the loading is replaced by the two nodes, so the count goes from
        // one to two. The folder itself must then be fully checked, not partially.
        QTRY_COMPARE_WITH_TIMEOUT(rack->childCount(), 2, kEditorWaitMs);
        QCOMPARE(rack->child(0)->checkState(0), Qt::Checked);
        QCOMPARE(rack->child(1)->checkState(0), Qt::Checked);
        QCOMPARE(rack->checkState(0), Qt::Checked);
        QVERIFY(import->isEnabled());
    }

    // While the tags are being created, Escape, Cancel and closing the window leave the
    // dialog open for the answers.
    void anImportUnderWayKeepsTheDialog()
    {
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("Modbus cannot be scanned")), kEditorWaitMs);
        auto *address = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportAddress"));
        QTest::keyClicks(address, QStringLiteral("HR200:float32"));
        QTest::keyClick(address, Qt::Key_Return);
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(QStringLiteral("Held"));
        const QString create = QStringLiteral("POST /api/config/tags");
        // The reply to the create is held in the relay, so the import stays under way until the
        // test lets it go.
        proxy.holdNextReplyTo(create);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton")), Qt::LeftButton);
        // Once the request has reached the relay the dialog is surely waiting for an answer, and
        // the attempts to close it below test that state.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(create), 1, kEditorWaitMs);

        QVERIFY(escapeLeavesItOpenWithCancelOff(dialog));
        // The third way out: close() goes through the close event, as the window's own close
        // button does, and not through the Escape handling checked just before.
        dialog.close();
        QVERIFY(dialog.isVisible());

        proxy.holdReplies(false);
        // With its one answer in, the import is complete and the dialog closes by itself, as
        // accepted.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.createdTags());
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Held/HR200")).value(QStringLiteral("address")).toString(),
                 QStringLiteral("HR200:float32"));
    }

    // While the tags are being created, a row checked or a device chosen would not be part of the
    // import, and its last answer closes the dialog: once closed, every row left checked was created.
    void aCheckDuringAnImportIsNotLost_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("row checked") << QStringLiteral("check");
        QTest::newRow("another device") << QStringLiteral("device");
    }
    void aCheckDuringAnImportIsNotLost()
    {
        QFETCH(QString, meanwhile);
        // The row's key becomes part of the prefix, giving Duringcheck and Duringdevice, so the
        // second run does not meet the tags of the first.
        const QString prefix = QStringLiteral("During") + meanwhile;
        CountingProxy proxy(m_gateway->port());
        KestorTagClient client(proxy.baseUrl(), m_gateway->token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("Modbus cannot be scanned")), kEditorWaitMs);
        auto *address = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportAddress"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *devices = dialog.findChild<QComboBox *>(QStringLiteral("deviceImportDeviceCombo"));
        // The tree may already have rows for tags that earlier tests made on this device. The new
        // ones come after them, so HR230 is at first and HR231 at first + 1.
        const int first = tree->topLevelItemCount();
        for (const char *typed : {"HR230:float32", "HR231:float32"}) {
            QTest::keyClicks(address, QLatin1String(typed));
            QTest::keyClick(address, Qt::Key_Return);
        }
        QTreeWidgetItem *later = tree->topLevelItem(first + 1);
        // HR231 is taken out before the import starts, so a single create is sent, for HR230. That
        // leaves a row which can be checked while the answer is held.
        later->setCheckState(0, Qt::Unchecked);
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(prefix);
        const QString create = QStringLiteral("POST /api/config/tags");
        proxy.holdNextReplyTo(create);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(create), 1, kEditorWaitMs);

        // The change is tried with the keyboard and not with setCheckState() or setCurrentIndex(),
        // because those calls would take effect even in a disabled widget, while a user's keys do
        // not.
        if (meanwhile == QLatin1String("check")) {
            tree->setFocus();
            tree->setCurrentItem(later);
            QTest::keyClick(tree, Qt::Key_Space);
        } else {
            // Down would move the box on to ua1. The address typed after it tests the same thing
            // for the field: a row added now would not be part of the import under way.
            devices->setFocus();
            QTest::keyClick(devices, Qt::Key_Down);
            QTest::keyClicks(address, QStringLiteral("HR232:float32"));
            QTest::keyClick(address, Qt::Key_Return);
        }

        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(storedTag(*m_gateway, prefix + QStringLiteral("/HR230")).value(QStringLiteral("address")).toString(),
                 QStringLiteral("HR230:float32"));
        // The check is on the outcome, not on how the dialog gets there: a row that could not be
        // checked meanwhile passes, and so would one that was checked and also created. A checked
        // row without a stored tag is the loss looked for.
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = tree->topLevelItem(i);
            if (row->checkState(0) == Qt::Checked)
                QVERIFY2(!storedTag(*m_gateway, prefix + QLatin1Char('/') + row->text(0)).isEmpty(), qPrintable(row->text(0)));
        }
    }

    // The folder walk goes on while the tags are being created: a subfolder's listing arriving then
    // brings rows checked that were not part of the import. Its last answer leaves the dialog open
    // and says so; a second Import takes them. So does an answer that comes while the listing is
    // still on its way.
    void rowsTheWalkChecksDuringAnImportAreNotDropped_data()
    {
        QTest::addColumn<bool>("listingFirst");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("listing, then the answer") << true << QStringLiteral("Walked");
        QTest::newRow("answer, then the listing") << false << QStringLiteral("WalkedLate");
    }

    void rowsTheWalkChecksDuringAnImportAreNotDropped()
    {
        QFETCH(bool, listingFirst);
        QFETCH(QString, prefix);
        QTRY_VERIFY_WITH_TIMEOUT(deviceConnected(QStringLiteral("plc1")), kEditorWaitMs);
        // Two relays, so the subfolder's listing and the create's answer are let go one after the other.
        CountingProxy inner(m_gateway->port());
        // The client talks to outer, outer to inner and inner to the gateway. The browse answers
        // are kept back in outer and the create's reply in inner, so releasing one relay leaves
        // the other waiting.
        CountingProxy outer(quint16(QUrl(inner.baseUrl()).port()));
        KestorTagClient client(outer.baseUrl(), m_gateway->token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        const QString browse = QStringLiteral("GET /api/devices/plc1/browse");
        // The answers are used in the order they are queued: the root with Rack, then Rack with
        // HR240 and the folder Sub, then Sub with HR241. The third waits until outer is released.
        outer.answerNextRequestTo(browse, 200, R"({"nodes": [{"name": "Rack", "path": "Rack", "isFolder": true}]})");
        outer.answerNextRequestTo(browse, 200,
                                  R"({"nodes": [{"name": "HR240", "path": "HR240:float32", "dataType": "float"},
                                                {"name": "Sub", "path": "Rack/Sub", "isFolder": true}]})");
        outer.answerNextRequestWhenReleased(browse, 200,
                                            R"({"nodes": [{"name": "HR241", "path": "HR241:float32", "dataType": "float"}]})");
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        auto *import = dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, kEditorWaitMs);
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(prefix);
        QTreeWidgetItem *rack = tree->topLevelItem(0);
        // Checking a folder that has not been listed starts the walk: it asks for Rack, finds Sub
        // in the answer and asks for that too. With the root this makes the three requests awaited
        // next.
        rack->setCheckState(0, Qt::Checked);
        QTRY_COMPARE_WITH_TIMEOUT(outer.count(browse), 3, kEditorWaitMs);
        QCOMPARE(rack->childCount(), 2);
        QTreeWidgetItem *sub = rack->child(1);
        QCOMPARE(rack->child(0)->checkState(0), Qt::Checked);
        // One checked node is enough to import, even while part of the folder is still on its way.
        // This is what lets the walk and the import overlap.
        QVERIFY(import->isEnabled());

        const QString create = QStringLiteral("POST /api/config/tags");
        // Held in inner, so the create has passed through outer and releasing outer does not let
        // its reply go.
        inner.holdNextReplyTo(create);
        // Pressed from the keys: the focus goes back once the inputs return.
        import->setFocus(Qt::TabFocusReason);
        QTest::keyClick(import, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(inner.count(create), 1, kEditorWaitMs);
        // Sub has one child while it loads and one when it is listed, so the name has to be
        // compared as well.
        const auto subListed = [&] { return sub->childCount() == 1 && sub->child(0)->text(0) == QLatin1String("HR241"); };
        // First order: the listing arrives during the import, and HR241 comes checked although the
        // import started without it.
        if (listingFirst) {
            outer.holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(subListed(), kEditorWaitMs);
            QCOMPARE(sub->child(0)->checkState(0), Qt::Checked);
        }
        inner.holdReplies(false);
        // Closing is accepted as an end of the wait so that a dialog which wrongly closes fails at
        // the next check, not after the full timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible() || status->text().contains(QLatin1String("not imported")), kEditorWaitMs);
        // Second order: the create is answered while Sub is still loading. The dialog must stay
        // open for a listing it has not seen yet, and its row arrives afterwards.
        if (!listingFirst) {
            QVERIFY(dialog.isVisible());
            QVERIFY(!subListed());
            outer.holdReplies(false);
            QTRY_VERIFY_WITH_TIMEOUT(subListed(), kEditorWaitMs);
        }

        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.createdTags());
        // The one tag is HR240. Its row is unchecked because it was created, while HR241 stays
        // checked and is not stored yet, so the second import sends just that one.
        QVERIFY2(status->text().startsWith(QLatin1String("1 tag(s) created.")), qPrintable(status->text()));
        QCOMPARE(rack->child(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(sub->child(0)->checkState(0), Qt::Checked);
        QVERIFY(storedTag(*m_gateway, prefix + QStringLiteral("/HR241")).isEmpty());
        QVERIFY(import->isEnabled());
        // Back where it was, or on the rows while Import was off for want of a checked row.
        QCOMPARE(dialog.focusWidget(), listingFirst ? static_cast<QWidget *>(import) : tree);
        QTest::mouseClick(import, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        for (const QString &tag : {prefix + QStringLiteral("/HR240"), prefix + QStringLiteral("/HR241")})
            QVERIFY2(!storedTag(*m_gateway, tag).isEmpty(), qPrintable(tag));
    }

    // The window replacing its tag client drops the answers an import waits for: the dialog is
    // not left refusing to close, and says what was created, what was not sent, and what was sent
    // without an answer.
    void anImportWhoseClientGoesFreesTheDialog_data()
    {
        // The client goes away either after one of two creates was answered, or with more
        // addresses than go out at once and none answered. told holds how the box's text begins
        // after its title, and how it ends.
        QTest::addColumn<int>("addresses");
        QTest::addColumn<bool>("allHeld");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("told");
        // The status label and the box both begin with this sentence. The label goes on with a
        // colon and the three counts, the box with a full stop and the lists.
        const QString closed = QStringLiteral("The gateway connection closed before the import was answered");
        const QString unknown = QStringLiteral("Sent without an answer, so perhaps created — look for them in the tag browser:\n");
        // Either of the two creates may be the one whose reply is held, so the expected text stops
        // at Gone/HR21, which fits both HR210 and HR211.
        QTest::newRow("one answered, one not")
            << 2 << false << closed + QStringLiteral(": 1 tag(s) created, 0 not imported, 1 not known.")
            << QStringList{closed + QStringLiteral(".\n\nCreated: 1 tag(s).\n\n") + unknown + QStringLiteral("Gone/HR21"), QString()};
        // The names written out here hold for a limit of 16 at once: HR200 to HR215 are sent, and
        // HR216 and HR217 are left as not sent. Of the 16 unknown ones ten are listed, which
        // leaves 6 more. Another limit needs other texts.
        QTest::newRow("more than go out at once, none answered")
            << DeviceTagImportDialog::kMaxImportsInFlight + 2 << true
            << closed + QStringLiteral(": 0 tag(s) created, 2 not imported, %1 not known.").arg(DeviceTagImportDialog::kMaxImportsInFlight)
            << QStringList{closed + QStringLiteral(".\n\nCreated: 0 tag(s).\n\nNot imported:\nGone/HR216: not sent\n"
                                                   "Gone/HR217: not sent\n\n") + unknown + QStringLiteral("Gone/HR200\n"),
                           QStringLiteral("\n…and 6 more")};
    }
    void anImportWhoseClientGoesFreesTheDialog()
    {
        QFETCH(int, addresses);
        QFETCH(bool, allHeld);
        QFETCH(QString, status);
        QFETCH(QStringList, told);
        CountingProxy proxy(m_gateway->port());
        // Owned by a pointer, as the client has to be deleted in the middle of the test while the
        // dialog is still using it.
        auto client = std::make_unique<KestorTagClient>(proxy.baseUrl(), m_gateway->token());
        client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, client.get());
        showUnderTest(dialog);
        // This is the status label, in spite of the variable's name; status is taken by the text
        // expected in it.
        auto *hint = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(hint->text().endsWith(QLatin1String("Modbus cannot be scanned")), kEditorWaitMs);
        auto *address = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportAddress"));
        // The registers start where the expected texts of the two data rows say: 200 with the
        // replies held, 210 otherwise.
        const int first = allHeld ? 200 : 210;
        for (int i = 0; i < addresses; ++i) {
            QTest::keyClicks(address, QStringLiteral("HR%1:float32").arg(first + i));
            QTest::keyClick(address, Qt::Key_Return);
        }
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(QStringLiteral("Gone"));
        const QString create = QStringLiteral("POST /api/config/tags");
        // In the first case no create may be answered, so replies are held in general. In the
        // second just the next create's reply is held and the other one goes through.
        if (allHeld)
            proxy.holdReplies(true);
        else
            proxy.holdNextReplyTo(create);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton")), Qt::LeftButton);
        // Every request the dialog lets out at once is sent on the click; the network stack passes
        // a few at a time of those to the gateway.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(create) >= (allHeld ? 1 : 2), kEditorWaitMs);
        // The answer not held is in: that tag is known created.
        if (!allHeld)
            QTRY_VERIFY_WITH_TIMEOUT(dialog.createdTags(), kEditorWaitMs);
        // Before the client goes, the dialog must still refuse to close. Otherwise the change
        // checked below would prove nothing.
        QVERIFY(escapeLeavesItOpenWithCancelOff(dialog));

        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press());
        // release() gives up the ownership, so the client is deleted once, by deleteLater() from
        // the event loop. The QPointer turns null at that moment, which is how the wait below sees
        // it.
        QPointer<KestorTagClient> gone(client.release());
        gone->deleteLater();
        // The deletion alone is not enough to wait for: the handler queued above must also have
        // been used, which means the box has been shown and answered.
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull() && driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes.size(), 1);
        const QString box = driver.boxes.first();
        QVERIFY2(box.startsWith(QStringLiteral("Import interrupted: ") + told.first()) && box.endsWith(told.last()),
                 qPrintable(box));
        QCOMPARE(hint->text(), status);
        // The dialog reports created tags just in the case where one answer came in, even though
        // the import was broken off. Whoever opened it can tell from this that the tags changed.
        QCOMPARE(dialog.createdTags(), !allHeld);
        // Freed: the rows still checked are asked about, and the dialog closes.
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Discard")));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Lets go of the replies the relay still holds before it is destroyed at the end of the
        // test.
        proxy.holdReplies(false);
    }

    // More tag groups than the box offers: one past them is typed, and one the gateway does not
    // list is refused before anything is sent.
    void aTagGroupPastThoseOfferedIsTyped()
    {
        windowtest::ModalDriver driver;
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, m_client.get());
        showUnderTest(dialog);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        auto *group = dialog.findChild<QComboBox *>(QStringLiteral("deviceImportGroupCombo"));
        // The box is not editable at first. It becomes so when the gateway's groups have come and
        // are more than it offers, so this also waits for the list.
        QTRY_VERIFY_WITH_TIMEOUT(group->isEditable(), kEditorWaitMs);
        QCOMPARE(group->count(), DeviceTagImportDialog::kMaxOfferedChoices);
        QCOMPARE(group->currentText(), QStringLiteral("default"));
        // The box itself is cut to the offered number, but the completer knows the full list:
        // default, Fast and the 600 added groups, 602 in all.
        QCOMPARE(group->completer()->model()->rowCount(), 1 + 1 + kGroups);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("Modbus cannot be scanned")), kEditorWaitMs);
        auto *address = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportAddress"));
        auto *import = dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"));
        QTest::keyClicks(address, QStringLiteral("HR401:float32"));
        QTest::keyClick(address, Qt::Key_Return);
        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(QStringLiteral("Grouped"));

        driver.then(windowtest::ModalDriver::press());
        // The refusal leaves the dialog open with its row still checked, so the second import
        // below sends the same address again with another group.
        group->setEditText(QStringLiteral("Nowhere"));
        QTest::mouseClick(import, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.first(), QStringLiteral("Import failed: No tag group named 'Nowhere' is listed."));
        QVERIFY(storedTag(*m_gateway, QStringLiteral("Grouped/HR401")).isEmpty());

        // The last group, G-599, lies past those offered. It is typed with a blank on either side,
        // and the stored name has none, so the text is trimmed before it is looked up.
        const QString far = QStringLiteral("G-%1").arg(kGroups - 1);
        group->setEditText(QStringLiteral(" %1 ").arg(far));
        QTest::mouseClick(import, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Grouped/HR401")).value(QStringLiteral("tagGroup")).toString(), far);
    }

    // A folder longer than its rows: the first so many get one, a last row says how many more,
    // and the filter finds the others by name over the whole listing; a row checked keeps its
    // place whatever the filter finds.
    void aLongFolderIsListedSoFarAndFiltered()
    {
        // The counts are built from the dialog's limit and kBenchNodes. With a limit of 500, for
        // example, the folder first shows 500 nodes and a note that 100 more are not shown.
        constexpr qsizetype max = DeviceTagImportDialog::kMaxListedNodes;
        // The device connects in its own time; the dialog lists it as it stands when it opens.
        QTRY_VERIFY_WITH_TIMEOUT(deviceConnected(QStringLiteral("ua1")), kEditorWaitMs);
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, m_client.get());
        showUnderTest(dialog);
        auto *devices = dialog.findChild<QComboBox *>(QStringLiteral("deviceImportDeviceCombo"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportFilter"));
        auto *import = dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"));
        QTRY_COMPARE_WITH_TIMEOUT(devices->count(), 2, kEditorWaitMs);
        devices->setCurrentIndex(1);
        QTreeWidgetItem *bench = nullptr;
        // The condition assigns on purpose, hence the doubled parentheses. The search is repeated
        // until the device's listing has arrived; value(0) gives a null pointer while nothing is
        // found.
        QTRY_VERIFY_WITH_TIMEOUT((bench = tree->findItems(QStringLiteral("Bench"), Qt::MatchExactly).value(0)), kEditorWaitMs);
        // The filter is offered only once a listing is longer than its rows. Bench has not been
        // listed yet.
        QVERIFY(filter->isHidden());
        tree->expandItem(bench);
        // One row more than the limit: the last one is the note, which cannot be checked.
        QTRY_COMPARE_WITH_TIMEOUT(bench->childCount(), max + 1, kEditorWaitMs);
        QVERIFY(!filter->isHidden());
        // Looked up anew on each call, since filtering changes the folder's rows and a pointer
        // kept from before might not be the last row any more.
        const auto note = [bench] { return bench->child(bench->childCount() - 1); };
        QCOMPARE(note()->text(0), QStringLiteral("…and %1 more not shown").arg(kBenchNodes - max));
        QCOMPARE(note()->flags(), Qt::NoItemFlags);
        const auto rowFor = [bench](const QString &name) -> QTreeWidgetItem * {
            for (int i = 0; i < bench->childCount(); ++i)
                if (bench->child(i)->text(0) == name)
                    return bench->child(i);
            return nullptr;
        };
        // A node without a row, one no other name holds.
        QString last;
        // Which nodes get a row depends on the order of the listing, so the test looks for one
        // that has none, from B599 downwards. It stops at B100 because a shorter name such as B10
        // is also part of B100 to B109, and filtering by it would find more than one.
        for (qsizetype i = kBenchNodes - 1; i >= 100 && last.isEmpty(); --i)
            if (!rowFor(QStringLiteral("B%1").arg(i)))
                last = QStringLiteral("B%1").arg(i);
        QVERIFY(!last.isEmpty());

        // The name is typed in lower case with blanks around it, so the filter must trim and
        // ignore case. The rows are counted without waiting: the filter works on the listing
        // already held and asks the device nothing.
        filter->setText(QStringLiteral(" %1 ").arg(last.toLower()));
        QCOMPARE(bench->childCount(), 2);
        QTreeWidgetItem *found = rowFor(last);
        QVERIFY(found);
        QCOMPARE(found->data(0, DeviceTagImportDialog::AddressRole).toString(), QStringLiteral("Objects/Bench/") + last);
        // The note counts what is not shown, whether the limit or the filter is the reason: with
        // one node found, 599 remain.
        QCOMPARE(note()->text(0), QStringLiteral("…and %1 more not shown").arg(kBenchNodes - 1));
        QVERIFY(!import->isEnabled());
        found->setCheckState(0, Qt::Checked);
        QVERIFY(import->isEnabled());
        // One node of the folder's is checked: the nodes without a row count too.
        QCOMPARE(bench->checkState(0), Qt::PartiallyChecked);

        // B5, B50..B59, B500..B599 (most of them past the rows), and the checked one, which keeps its row.
        static_assert(kBenchNodes == 600, "the count below is for B0..B599");
        // The names containing B5 are 1 + 10 + 100 = 111. The checked node adds a row if its name
        // is not among them, and the note adds one more. If last is B599 that makes 112 rows, if
        // it is B499 it makes 113.
        filter->setText(QStringLiteral("B5"));
        const bool among = last.contains(QStringLiteral("B5"));
        QCOMPARE(bench->childCount(), 111 + (among ? 0 : 1) + 1);
        // The same item is expected, not just one with the same name, so the checked row is kept
        // and not made again.
        QCOMPARE(rowFor(last), found);
        QCOMPARE(bench->checkState(0), Qt::PartiallyChecked);
        filter->clear();
        // The checked row comes on top of the limit: one kept row, as many others as the limit
        // allows, and the note. With a limit of 500 that is 502 rows, and the note says 99 more.
        QCOMPARE(bench->childCount(), 1 + max + 1);
        QCOMPARE(rowFor(last), found);
        QCOMPARE(found->checkState(0), Qt::Checked);
        QCOMPARE(note()->text(0), QStringLiteral("…and %1 more not shown").arg(kBenchNodes - max - 1));
        QVERIFY(import->isEnabled());
        // A listing that fits has every node a row and no note.
        QTreeWidgetItem *plant = tree->findItems(QStringLiteral("Plant"), Qt::MatchExactly).value(0);
        QVERIFY(plant);
        tree->expandItem(plant);
        // More than one child means the nodes have arrived, as a folder still loading has a single
        // row.
        QTRY_VERIFY_WITH_TIMEOUT(plant->childCount() > 1, kEditorWaitMs);
        for (int i = 0; i < plant->childCount(); ++i)
            QVERIFY(!plant->child(i)->text(0).startsWith(QStringLiteral("…and")));
    }

    // Checking a folder longer than its rows takes every node it lists, not only those with a
    // row, whether it was checked before or after it was listed; one found through the filter
    // and unchecked stays out. One import only: it creates a tag for each node.
    void aCheckedLongFolderImportsEveryNode()
    {
        constexpr qsizetype max = DeviceTagImportDialog::kMaxListedNodes;
        const QString prefix = QStringLiteral("Whole");
        // A box would say what failed.
        windowtest::ModalDriver driver;
        // No box is expected. The handler is there so that a box telling of failures is answered
        // and recorded, and does not block the test.
        driver.then(windowtest::ModalDriver::press());
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, m_client.get());
        showUnderTest(dialog);
        auto *devices = dialog.findChild<QComboBox *>(QStringLiteral("deviceImportDeviceCombo"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportFilter"));
        auto *import = dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"));
        QTRY_COMPARE_WITH_TIMEOUT(devices->count(), 2, kEditorWaitMs);
        devices->setCurrentIndex(1);
        QTreeWidgetItem *bench = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((bench = tree->findItems(QStringLiteral("Bench"), Qt::MatchExactly).value(0)), kEditorWaitMs);
        // B599, the node to be left out. It is reached through the filter, so it does not matter
        // whether it has a row of its own.
        const QString out = QStringLiteral("B%1").arg(kBenchNodes - 1);
        // Sets the filter as a side effect and leaves it set, so the test clears it before it goes
        // on with the whole folder. The row is looked up again on each call and is null if the
        // filter does not find it.
        const auto outRow = [bench, filter, &out]() -> QTreeWidgetItem * {
            filter->setText(out);
            for (int i = 0; i < bench->childCount(); ++i)
                if (bench->child(i)->text(0) == out)
                    return bench->child(i);
            return nullptr;
        };

        // Checked before it is listed: the nodes come checked, rows or not.
        bench->setCheckState(0, Qt::Checked);
        QTRY_COMPARE_WITH_TIMEOUT(bench->childCount(), max + 1, kEditorWaitMs);
        QCOMPARE(bench->checkState(0), Qt::Checked);
        QVERIFY(outRow());
        QCOMPARE(outRow()->checkState(0), Qt::Checked);
        filter->clear();
        // Unchecking the folder must reach the nodes without a row too. Import going off shows
        // that none is left checked, and B599 is looked at through the filter as well.
        bench->setCheckState(0, Qt::Unchecked);
        QVERIFY(!import->isEnabled());
        QCOMPARE(outRow()->checkState(0), Qt::Unchecked);
        filter->clear();
        QCOMPARE(bench->checkState(0), Qt::Unchecked);

        // Checked once listed.
        bench->setCheckState(0, Qt::Checked);
        QCOMPARE(bench->checkState(0), Qt::Checked);
        QVERIFY(import->isEnabled());
        QTreeWidgetItem *found = outRow();
        QVERIFY(found);
        QCOMPARE(found->checkState(0), Qt::Checked);
        // One node out of 600 is taken out, which makes the folder partially checked. It must
        // still be so after the filter is cleared, when the node may no longer have a row.
        found->setCheckState(0, Qt::Unchecked);
        QCOMPARE(bench->checkState(0), Qt::PartiallyChecked);
        filter->clear();
        QCOMPARE(bench->checkState(0), Qt::PartiallyChecked);

        dialog.findChild<QLineEdit *>(QStringLiteral("deviceImportPrefix"))->setText(prefix);
        QTest::mouseClick(import, Qt::LeftButton);
        // The 599 tags are created and saved one after another, so nine times the usual wait is
        // allowed, 180 s. A box ends the wait early, as it means that something failed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible() || !driver.boxes.isEmpty(), kEditorWaitMs * 9);
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.value(0).left(2000)));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // The file is read and parsed once. storedTag() would do both again for each of the 599
        // paths.
        const QJsonObject project = QJsonDocument::fromJson(projectFileBytes(*m_gateway)).object();
        QSet<QString> stored;
        for (const QJsonValue &provider : project.value(QStringLiteral("providers")).toArray())
            for (const QJsonValue &tag : provider.toObject().value(QStringLiteral("tags")).toArray())
                if (const QString path = tag.toObject().value(QStringLiteral("path")).toString();
                    path.startsWith(prefix + QLatin1Char('/')))
                    stored.insert(path);
        // 600 nodes less the one unchecked. The first, the last but one and the missing one are
        // then checked by name: the node's folders become part of the path, as in
        // Whole/Objects/Bench/B0.
        QCOMPARE(stored.size(), kBenchNodes - 1);
        const QString folder = prefix + QStringLiteral("/Objects/Bench/");
        QVERIFY(stored.contains(folder + QStringLiteral("B0")));
        QVERIFY(stored.contains(folder + QStringLiteral("B%1").arg(kBenchNodes - 2)));
        QVERIFY(!stored.contains(folder + out));
    }

private:
    // Asks the gateway anew on each call, so it can be polled by the QTRY macros. A device that
    // the gateway does not list counts as not connected.
    bool deviceConnected(const QString &name) const
    {
        for (const QJsonValue &device :
             m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/devices")).json().value(QStringLiteral("devices")).toArray())
            if (device.toObject().value(QStringLiteral("name")) == name)
                return device.toObject().value(QStringLiteral("connected")).toBool();
        return false;
    }

    // Holds the register values, the key and the certificates. It is the first member and so is
    // destroyed last, after the servers and the gateway that were started with its files.
    QTemporaryDir m_dir;
    // Past the rows by a fifth: the import makes one tag after another, each saved with the whole project.
    static constexpr qsizetype kBenchNodes = 600;
    // Must stay above DeviceTagImportDialog::kMaxOfferedChoices, or the group box would not become
    // editable.
    static constexpr int kGroups = 600;
    QProcess m_modbus;
    // Zero until initTestCase() picks a port, and editorsProject() takes zero to mean a project
    // without the Modbus device.
    quint16 m_modbusPort = 0;
    QProcess m_opcua;
    quint16 m_opcuaPort = 0;
    // Made in initTestCase() and not with the class, since its project needs the ports of the two
    // servers. The client below is built from its URL and token and is given up before it.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<KestorTagClient> m_client;
};

TESSAN_TEST(TestDeviceTagImport)

} // namespace devicetagimport
#include "TestDeviceTagImport.moc"
