// Tags and UDT definitions as JSON against the real gateway: a folder copied and
// pasted back through the collision question, a large paste's outcomes behind
// details, single copies, definitions imported with Skip, and the documents and
// files an import refuses.
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"

#include "tags/TagBrowserPanel.h"
#include "window/ModalDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

using windowtest::ModalDriver;

QJsonObject clipboardObject()
{
    return QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).object();
}

void writeExchangeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

class TestTagExchange : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        QVERIFY(m_gateway->start());
        m_proxy = std::make_unique<CountingProxy>(m_gateway->port());
        m_client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        m_panel = std::make_unique<TagBrowserPanel>();
        m_panel->show();
        m_panel->setTagClient(m_client.get());
        m_panel->setCapabilities(adminCapabilities().names, true);
        m_panel->refresh();
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->currentProvider().isEmpty() && udts->topLevelItemCount() == 3, kEditorWaitMs);
    }

    void cleanupTestCase()
    {
        m_panel.reset();
        m_client.reset();
        m_proxy.reset();
        m_gateway.reset();
    }

    void copiedFolderPastesBackThroughTheQuestion()
    {
        QApplication::clipboard()->clear();
        m_panel->copyFolderTagsJson(QStringLiteral("Area"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("tags")), kEditorWaitMs);
        const QJsonObject copied = clipboardObject();
        QCOMPARE(copied.value(QStringLiteral("schemaVersion")).toInt(), 5);
        QStringList paths;
        for (const QJsonValue &tag : copied.value(QStringLiteral("tags")).toArray())
            paths << tag.toObject().value(QStringLiteral("path")).toString();
        QCOMPARE(paths, (QStringList{"Area/Flow", "Area/Line/Temp"}));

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
        const QJsonObject second = QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("POST /api/config/tags/import"))).object();
        QCOMPARE(second.value(QStringLiteral("collision")).toString(), QStringLiteral("skip"));
        QCOMPARE(second.value(QStringLiteral("tags")), copied.value(QStringLiteral("tags")));
    }

    void listsALargeImportBehindDetails()
    {
        QJsonArray tags;
        QStringList lines;
        for (int i = 0; i < 25; ++i) {
            const QString path = QStringLiteral("Many/T%1").arg(i, 2, 10, QLatin1Char('0'));
            tags.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("dataType"), QStringLiteral("int")}});
            lines << path + QStringLiteral(" — inserted");
        }
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(tags).toJson()));
        QString text, details;
        ModalDriver driver;
        driver.then([&text, &details](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            QVERIFY(box);
            text = box->text();
            details = box->detailedText();
            box->accept();
        });
        m_panel->pasteTagsJson();
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kEditorWaitMs);
        // Twenty lines and a count in the box, every line in its details.
        QCOMPARE(text, (lines.mid(0, 20) << QStringLiteral("…and 5 more")).join(QLatin1Char('\n')));
        QCOMPARE(details, lines.join(QLatin1Char('\n')));
        QVERIFY(!storedTag(*m_gateway, QStringLiteral("Many/T24")).isEmpty());
    }

    void copiesSingleDefinitions()
    {
        QApplication::clipboard()->clear();
        m_panel->copyTagJson(QStringLiteral("[DEFAULT]Tank/Level"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("path")), kEditorWaitMs);
        QCOMPARE(clipboardObject().value(QStringLiteral("path")).toString(), QStringLiteral("Tank/Level"));
        QVERIFY(clipboardObject().contains(QStringLiteral("alarms")));

        QApplication::clipboard()->clear();
        m_panel->copyUdtInstanceJson(QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardObject().contains(QStringLiteral("udtType")), kEditorWaitMs);
        QCOMPARE(clipboardObject(), QJsonDocument::fromJson(R"({"path": "[DEFAULT]Area/Motor1", "udtType": "Motor",
                                                               "overrides": {}})").object());
        m_panel->copyUdtDefinitionJson(QStringLiteral("Motor"));
        QCOMPARE(clipboardObject().value(QStringLiteral("name")).toString(), QStringLiteral("Motor"));
        QCOMPARE(clipboardObject().value(QStringLiteral("members")).toArray().size(), 2);
        QVERIFY(QApplication::clipboard()->text().contains(QLatin1String("\n    \"members\"")));
    }

    void importsDefinitionsOneByOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("udts.json"));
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
        QCOMPARE(m_proxy->count(QStringLiteral("POST /api/udts")), 2);
        QCOMPARE(m_proxy->count(QStringLiteral("PUT /api/udts")), 0);
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTRY_COMPARE_WITH_TIMEOUT(udts->topLevelItemCount(), 5, kEditorWaitMs);
    }

    void refusesWhatItCannotRead()
    {
        QTemporaryDir dir;
        ModalDriver driver;
        // A second entry without a name: nothing is sent.
        const QString unnamed = dir.filePath(QStringLiteral("unnamed.json"));
        writeExchangeFile(unnamed, R"([{"name": "Pump", "members": []}, {"members": []}])");
        driver.then(ModalDriver::pick(unnamed)).then(ModalDriver::press());
        m_proxy->reset();
        m_panel->importUdtDefinitionsFromFile();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("Import UDT definitions: Refused — entry 2 is invalid:\n\nThe UDT "
                                                    "definition has no name.\n\nNothing was imported."));
        QVERIFY(changeRequests(*m_proxy).isEmpty());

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

        QApplication::clipboard()->setText(QStringLiteral(R"({"schemaVersion": 6, "tags": []})"));
        driver.then(ModalDriver::press());
        m_panel->pasteTagsJson();
        QVERIFY2(driver.boxes.at(2).startsWith(QStringLiteral("Paste tags JSON: The clipboard was exported by a NEWER "
                                                              "version of Ostrel (schema 6;")),
                 qPrintable(driver.boxes.at(2)));
        QApplication::clipboard()->setText(QStringLiteral(R"({"tags": {}})"));
        driver.then(ModalDriver::press());
        m_panel->pasteTagsJson();
        QCOMPARE(driver.boxes.at(3), QStringLiteral("Paste tags JSON: The clipboard's 'tags' key is not an array."));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

private:
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<CountingProxy> m_proxy;
    std::unique_ptr<KestorTagClient> m_client;
    std::unique_ptr<TagBrowserPanel> m_panel;
};

TESSAN_TEST(TestTagExchange)
#include "TestTagExchange.moc"
