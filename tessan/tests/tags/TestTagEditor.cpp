// The tag editor against the real gateway: the sheet it builds from five loads,
// a save that sends only what was edited, and the refusals that send nothing.
#include "OpenedMenu.h"
#include "ShownAsText.h"
#include "TessanTestRegistry.h"
#include "ShownCut.h"
#include "TagEditorsFixture.h"

#include "clients/AwaitCall.h"
#include "clients/CountingProxy.h"
#include "ostrel/net/TextCut.h"
#include "tags/ExpressionTagDialog.h"
#include "tags/TagEditorDialog.h"
#include "tags/TagGroupEditorDialog.h"
#include "tags/UdtEditorDialog.h"
#include "window/ModalDriver.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QMenu>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

namespace tageditor {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

// Every Qt log line while it lives.
class LogLines
{
public:
    LogLines() { m_previous = qInstallMessageHandler(&LogLines::handler); }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList seen;
        return seen;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { lines() << message; }
    QtMessageHandler m_previous = nullptr;
};

// A gateway stand-in that answers every request with a 500 whose error text is `error`.
class FailingPeer : public QObject
{
public:
    explicit FailingPeer(const QString &error)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, body] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

template <typename T>
T *editorChild(QWidget *dialog, const QString &name)
{
    T *found = dialog->findChild<T *>(name);
    if (!found)
        qWarning("no %s", qPrintable(name));
    return found;
}

QString statusOf(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("tagEditorStatus"))->text();
}

// The editor with its sheet built and both lists of the second requests in its selectors.
bool waitForSheet(TagEditorDialog &dialog)
{
    return QTest::qWaitFor(
        [&dialog] {
            auto *historian = dialog.findChild<QComboBox *>(QStringLiteral("tagEditorConfig_historyConnection"));
            auto *groups = dialog.findChild<QComboBox *>(QStringLiteral("tagEditorTagGroup"));
            return dialog.isSheetBuilt() && historian && historian->count() > 1 && groups && groups->count() > 1;
        },
        kEditorWaitMs);
}

} // namespace

class TestTagEditor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        QVERIFY(m_gateway->start());
        m_proxy = std::make_unique<CountingProxy>(m_gateway->port());
        m_client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        m_client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
    }

    void cleanupTestCase()
    {
        m_client.reset();
        m_proxy.reset();
        m_gateway.reset();
    }

    void buildsTheSheetFromItsLoads()
    {
        m_proxy->reset();
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        for (const char *route : {"GET /api/tags/members", "GET /api/tags/%5BDEFAULT%5DTank%2FLevel",
                                  "GET /api/config/tags/%5BDEFAULT%5DTank%2FLevel"})
            QCOMPARE(m_proxy->count(QLatin1String(route)), 1);
        // The group and historian lists are asked again once their selectors exist.
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("GET /api/config/tag-groups")), 2, kEditorWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("GET /api/config/historian/connections")), 2, kEditorWaitMs);
        auto *rail = editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"));
        QStringList rows;
        for (int i = 0; i < rail->count(); ++i)
            rows << rail->item(i)->text();
        QCOMPARE(rows, (QStringList{"Basic", "Meta Data", "Value", "Numeric", "Security", "History", "Alarms",
                                    "Quality checks", "Custom", "All properties"}));
        QCOMPARE(statusOf(&dialog), QStringLiteral("Type: memory · double"));
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorTagGroup"))->currentText(), QStringLiteral("Fast"));
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorConfig_historyConnection"))->currentData().toString(),
                 QStringLiteral("default"));
        QCOMPARE(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_setpoint"))->text(), QStringLiteral("75"));
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorAlarm_hi_priority"))->currentText(),
                 QStringLiteral("high"));
        // A memory tag has no scaling rows, but keeps its deadband mode.
        QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("tagEditorMember_ScaleMode")));
        QVERIFY(dialog.findChild<QComboBox *>(QStringLiteral("tagEditorMember_DeadbandMode")));
        QVERIFY(editorChild<QTableWidget>(&dialog, QStringLiteral("tagEditorAllProperties"))->rowCount() > 20);
        // Changing an alarm's mode to a bit relabels it and takes its deadband away.
        auto *mode = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorAlarm_hi_mode"));
        mode->setCurrentIndex(mode->findData(QStringLiteral("bitState")));
        QVERIFY(!editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_deadband"))->isEnabled());
        mode->setCurrentIndex(mode->findData(QStringLiteral("aboveSetpoint")));
        QVERIFY(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_deadband"))->isEnabled());
    }

    void savesOnlyWhatWasEdited()
    {
        const QJsonObject before = storedTag(*m_gateway, QStringLiteral("Tank/Level"));
        QVERIFY(!before.isEmpty());
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        QSignalSpy changed(&dialog, &TagEditorDialog::tagChanged);
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngUnit"))->setText(QStringLiteral("m"));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_setpoint"))->setText(QStringLiteral("80"));
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("[DEFAULT]Tank/Level"));

        // One member write, then one update holding only the alarm: nothing the user did not touch.
        QCOMPARE(changeRequests(*m_proxy), (QStringList{"POST /api/tags/%5BDEFAULT%5DTank%2FLevel.EngUnit",
                                                   "PATCH /api/config/tags/%5BDEFAULT%5DTank%2FLevel"}));
        QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("PATCH"))).object(),
                 QJsonDocument::fromJson(R"({"alarms": {"hi": {"enabled": true, "priority": "high", "setpoint": 80}}})").object());
        const QJsonObject read = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/") + encodedTagPath("[DEFAULT]Tank/Level")).json();
        QCOMPARE(read.value(QStringLiteral("members")).toObject().value(QStringLiteral("EngUnit")).toString(), QStringLiteral("m"));
        const QJsonObject config =
            m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/config/tags/") + encodedTagPath("[DEFAULT]Tank/Level")).json();
        QCOMPARE(config.value(QStringLiteral("tag")).toObject().value(QStringLiteral("alarms")).toObject()
                     .value(QStringLiteral("hi")).toObject().value(QStringLiteral("setpoint")).toDouble(), 80.0);

        // In the project file only those two keys changed.
        QJsonObject expected = before;
        expected.insert(QStringLiteral("engUnit"), QStringLiteral("m"));
        QJsonObject alarms = expected.value(QStringLiteral("alarms")).toObject();
        QJsonObject hi = alarms.value(QStringLiteral("hi")).toObject();
        hi.insert(QStringLiteral("setpoint"), 80);
        alarms.insert(QStringLiteral("hi"), hi);
        expected.insert(QStringLiteral("alarms"), alarms);
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Tank/Level")), expected);

        // Nothing to send: the dialog closes quietly.
        TagEditorDialog again(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        QSignalSpy quiet(&again, &TagEditorDialog::tagChanged);
        showUnderTest(again);
        QVERIFY(waitForSheet(again));
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&again, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QVERIFY(!again.isVisible());
        QCOMPARE(quiet.count(), 0);
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // After a save the gateway took in part, Save again sends only what it refused, and
    // Cancel asks nothing once all of it is saved.
    void aRetriedSaveSendsOnlyWhatWasRefused()
    {
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        QSignalSpy changed(&dialog, &TagEditorDialog::tagChanged);
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        auto *delay = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_activeDelayMs"));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Tank level"));
        delay->setText(QStringLiteral("1.5"));
        m_proxy->reset();
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled() || !dialog.isVisible(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        QVERIFY2(statusOf(&dialog).startsWith(QLatin1String("Saved Documentation; the remaining changes (alarms) were refused")),
                 qPrintable(statusOf(&dialog)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changeRequests(*m_proxy), (QStringList{"POST /api/tags/%5BDEFAULT%5DTank%2FLevel.Documentation",
                                                   "PATCH /api/config/tags/%5BDEFAULT%5DTank%2FLevel"}));

        delay->setText(QStringLiteral("500"));
        m_proxy->reset();
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("PATCH /api/config/tags/%5BDEFAULT%5DTank%2FLevel")});
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("documentation")).toString(),
                 QStringLiteral("Tank level"));

        // Refused once more, then taken back: only the documentation was ever saved, so Cancel
        // closes without asking.
        TagEditorDialog second(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(second);
        QVERIFY(waitForSheet(second));
        auto *secondSave = editorChild<QPushButton>(&second, QStringLiteral("tagEditorSave"));
        auto *secondDelay = editorChild<QLineEdit>(&second, QStringLiteral("tagEditorAlarm_hi_activeDelayMs"));
        editorChild<QLineEdit>(&second, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Settled level"));
        secondDelay->setText(QStringLiteral("1.5"));
        QTest::mouseClick(secondSave, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(secondSave->isEnabled() || !second.isVisible(), kEditorWaitMs);
        QVERIFY(second.isVisible());
        secondDelay->setText(QStringLiteral("500"));
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Keep editing")));
        second.reject();
        QVERIFY(!second.isVisible());
        QVERIFY(!driver.drained());
    }

    // Tab walks from the rail into the shown page, then to the buttons: no stop hidden behind Save.
    void tabGoesFromTheRailThroughThePage()
    {
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tally"), adminCapabilities());
        showUnderTest(dialog);
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 30000));
        QVERIFY(waitForSheet(dialog));
        auto *rail = editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"));
        rail->setFocus();
        rail->setCurrentRow(1);
        QCOMPARE(rail->currentItem()->text(), QStringLiteral("Meta Data"));
        const QStringList expected{"tagEditorMember_Documentation", "tagEditorMember_Tooltip", "tagEditorCancel",
                                   "tagEditorSave"};
        QStringList walked;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        }
        QCOMPARE(walked, expected);
        // Shift+Tab from the first field goes back to the rail.
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), rail);
    }

    // A group the list does not hold shows "default", yet the tag keeps its own until the user picks one.
    void keepsAGroupNobodyPicked()
    {
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Pump/Mode"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(&dialog).contains(QLatin1String("'Ghost'")), kEditorWaitMs);
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorTagGroup"))->currentText(), QStringLiteral("default"));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Selector"));
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DPump%2FMode.Documentation")});
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Pump/Mode")).value(QStringLiteral("tagGroup")).toString(),
                 QStringLiteral("Ghost"));
    }

    // The groups saved from "Edit groups…" are what the selector and the status line follow: a
    // missing group made there is no longer said to be missing, and a group removed there, whose
    // tags the gateway moved to "default", is not said to hold the tag still.
    void groupsSavedFromTheEditorAreFollowed()
    {
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        const auto saveGroups = [](TagEditorDialog &dialog, const std::function<void(TagGroupEditorDialog &)> &edit,
                                   bool reassign = false) {
            // The group editor is left to the test; the question after it, whether tags of a removed
            // group move to "default", is answered Yes.
            std::optional<windowtest::ModalDriver> driver;
            if (reassign)
                driver.emplace().then([](QWidget *) {}).then(windowtest::ModalDriver::press(QStringLiteral("Yes")));
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorEditGroups")), Qt::LeftButton);
            TagGroupEditorDialog *groups = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((groups = dialog.findChild<TagGroupEditorDialog *>()) && groups->isLoaded(), kEditorWaitMs);
            const QPointer<TagGroupEditorDialog> open(groups);
            edit(*groups);
            QTest::mouseClick(groups->findChild<QPushButton *>(QStringLiteral("tagGroupSave")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), kEditorWaitMs);
        };
        {
            TagEditorDialog dialog(&client, QStringLiteral("[DEFAULT]Pump/Mode"), adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            QTRY_VERIFY_WITH_TIMEOUT(statusOf(&dialog).contains(QLatin1String("'Ghost'")), kEditorWaitMs);
            saveGroups(dialog, [](TagGroupEditorDialog &groups) {
                QTest::mouseClick(groups.findChild<QPushButton *>(QStringLiteral("tagGroupAdd")), Qt::LeftButton);
                auto *name = groups.findChild<QLineEdit *>(QStringLiteral("tagGroupName"));
                name->selectAll();
                QTest::keyClicks(name, QStringLiteral("Ghost"));
            });
            auto *combo = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorTagGroup"));
            QTRY_VERIFY_WITH_TIMEOUT(combo->findText(QStringLiteral("Ghost")) >= 0, kEditorWaitMs);
            QCOMPARE(combo->currentText(), QStringLiteral("Ghost"));
            QVERIFY2(!statusOf(&dialog).contains(QLatin1String("does not exist")), qPrintable(statusOf(&dialog)));
        }
        {
            TagEditorDialog dialog(&client, QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            auto *combo = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorTagGroup"));
            QCOMPARE(combo->currentText(), QStringLiteral("Fast"));
            saveGroups(dialog, [](TagGroupEditorDialog &groups) {
                auto *list = groups.findChild<QListWidget *>(QStringLiteral("tagGroupList"));
                list->setCurrentRow(list->row(list->findItems(QStringLiteral("Fast"), Qt::MatchExactly).first()));
                QTest::mouseClick(groups.findChild<QPushButton *>(QStringLiteral("tagGroupRemove")), Qt::LeftButton);
            }, true);
            QTRY_VERIFY_WITH_TIMEOUT(combo->findText(QStringLiteral("Fast")) < 0, kEditorWaitMs);
            QCOMPARE(storedTag(gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("tagGroup")).toString(QStringLiteral("default")),
                     QStringLiteral("default"));
            QCOMPARE(combo->currentText(), QStringLiteral("default"));
            QVERIFY2(!statusOf(&dialog).contains(QLatin1String("does not exist")), qPrintable(statusOf(&dialog)));
        }
    }

    // More tag groups than the box offers: the tag's own past them is shown as itself, another is
    // typed, and one the gateway does not list is refused before anything is sent.
    void aGroupPastThoseOfferedIsTyped()
    {
        constexpr int groups = 600;
        QJsonObject project = editorsProject();
        QJsonArray listed = project.value(QStringLiteral("tagGroups")).toArray();
        for (int i = 0; i < groups; ++i)
            listed.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("G-%1").arg(i)}, {QStringLiteral("rateMs"), 1000}});
        project.insert(QStringLiteral("tagGroups"), listed);
        project = withTag(project, QJsonObject{{QStringLiteral("path"), QStringLiteral("Far/Level")},
                                               {QStringLiteral("dataType"), QStringLiteral("double")},
                                               {QStringLiteral("initialValue"), 1},
                                               {QStringLiteral("tagGroup"), QStringLiteral("G-550")}});
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());

        TagEditorDialog dialog(&client, QStringLiteral("[DEFAULT]Far/Level"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        auto *group = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorTagGroup"));
        QTRY_VERIFY_WITH_TIMEOUT(group->isEditable(), kEditorWaitMs);
        QCOMPARE(group->count(), TagEditorDialog::kMaxOfferedGroups);
        QCOMPARE(group->currentText(), QStringLiteral("G-550"));
        QVERIFY(!statusOf(&dialog).contains(QLatin1String("does not exist")));
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        group->lineEdit()->selectAll();
        QTest::keyClicks(group->lineEdit(), QStringLiteral("Nowhere"));
        group->completer()->popup()->hide();
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog), QStringLiteral("No tag group named 'Nowhere' is listed."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(storedTag(gateway, QStringLiteral("Far/Level")).value(QStringLiteral("tagGroup")).toString(), QStringLiteral("G-550"));

        // The groups read again (the group editor saved) while a name is half typed: it stays as
        // typed and is named at Save, instead of the tag going to the first group.
        group->lineEdit()->selectAll();
        QTest::keyClicks(group->lineEdit(), QStringLiteral("G-55x"));
        group->completer()->popup()->hide();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorEditGroups")), Qt::LeftButton);
        QDialog *groupEditor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((groupEditor = dialog.findChild<QDialog *>(QStringLiteral("tagGroupEditorDialog"))), kEditorWaitMs);
        QSignalSpy refilled(group->model(), &QAbstractItemModel::rowsInserted);
        groupEditor->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!refilled.isEmpty(), kEditorWaitMs);
        QCOMPARE(group->currentText(), QStringLiteral("G-55x"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog), QStringLiteral("No tag group named 'G-55x' is listed."));
        QCOMPARE(storedTag(gateway, QStringLiteral("Far/Level")).value(QStringLiteral("tagGroup")).toString(), QStringLiteral("G-550"));

        const QString far = QStringLiteral("G-%1").arg(groups - 1);
        group->lineEdit()->selectAll();
        QTest::keyClicks(group->lineEdit(), far);
        // The completion's popup would take the click.
        group->completer()->popup()->hide();
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(storedTag(gateway, QStringLiteral("Far/Level")).value(QStringLiteral("tagGroup")).toString(), far);
    }

    // Another designer adds an alarm and moves a field of the one being edited while this editor is
    // open: Save changes only what was edited here, over the alarms as they are stored by then.
    void alarmsChangedMeanwhileAreKept()
    {
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        KestorTagClient other(gateway.baseUrl(), gateway.token());
        const QString path = QStringLiteral("[DEFAULT]Tank/Level");

        TagEditorDialog dialog(&client, path, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QCOMPARE(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_setpoint"))->text(), QStringLiteral("75"));

        const QJsonObject theirs{
            {QStringLiteral("hi"), QJsonObject{{QStringLiteral("enabled"), true},
                                               {QStringLiteral("setpoint"), 75},
                                               {QStringLiteral("priority"), QStringLiteral("high")},
                                               {QStringLiteral("message"), QStringLiteral("Tank high")}}},
            {QStringLiteral("lo"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("setpoint"), 5}}}};
        const auto [patched, created, error] = await<bool, bool, QString>([&](auto done) {
            other.patchTagConfig(&other, path, QJsonObject{{QStringLiteral("alarms"), theirs}}, done);
        });
        QVERIFY2(patched, qPrintable(error));

        QLineEdit *setpoint = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_setpoint"));
        setpoint->setText(QStringLiteral("80"));
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const QJsonObject alarms = storedTag(gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("alarms")).toObject();
        QCOMPARE(alarms.value(QStringLiteral("hi")).toObject().value(QStringLiteral("setpoint")).toDouble(), 80.0);
        QCOMPARE(alarms.value(QStringLiteral("hi")).toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("Tank high"));
        QCOMPARE(alarms.value(QStringLiteral("lo")).toObject().value(QStringLiteral("setpoint")).toDouble(), 5.0);
        QVERIFY(alarms.value(QStringLiteral("lo")).toObject().value(QStringLiteral("enabled")).toBool());
    }

    // Members the gateway reads back in another type than its catalogue names (a number held as
    // text that does not read, a text held as a number): left as shown, they neither block the
    // save of another field nor go back as a write of their own.
    void membersOfAnOddTypeLeftAsShownSendNothing()
    {
        const QString tag = QStringLiteral("[DEFAULT]Tank/Level");
        const QString readRoute = QStringLiteral("/api/tags/") + encodedTagPath(tag);
        QJsonObject read = m_gateway->call(QStringLiteral("GET"), readRoute).json();
        QJsonObject members = read.value(QStringLiteral("members")).toObject();
        members.insert(QStringLiteral("Deadband"), QStringLiteral("n/a"));
        members.insert(QStringLiteral("EngUnit"), 5);
        members.insert(QStringLiteral("EngHigh"), QStringLiteral("100"));
        members.insert(QStringLiteral("ReadOnly"), QStringLiteral("no"));
        // Choice properties held as a number and as a flag.
        members.insert(QStringLiteral("Shape"), 5);
        members.insert(QStringLiteral("Style"), true);
        read.insert(QStringLiteral("members"), members);
        QJsonObject catalogue = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/members")).json();
        QJsonArray listed = catalogue.value(QStringLiteral("members")).toArray();
        for (const char *name : {"Shape", "Style"})
            listed.append(QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                                      {QStringLiteral("category"), QStringLiteral("MetaData")},
                                      {QStringLiteral("type"), QStringLiteral("String")},
                                      {QStringLiteral("write"), QStringLiteral("DesignerAccess")},
                                      {QStringLiteral("live"), false},
                                      {QStringLiteral("enforced"), true},
                                      {QStringLiteral("choices"), QJsonArray{QStringLiteral("round"), QStringLiteral("square")}}});
        catalogue.insert(QStringLiteral("members"), listed);
        m_proxy->reset();
        m_proxy->answerNextRequestTo(QStringLiteral("GET ") + readRoute, 200, QJsonDocument(read).toJson(QJsonDocument::Compact));
        m_proxy->answerNextRequestTo(QStringLiteral("GET /api/tags/members"), 200,
                                     QJsonDocument(catalogue).toJson(QJsonDocument::Compact));
        TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QCOMPARE(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Deadband"))->text(), QStringLiteral("n/a"));
        QCOMPARE(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngUnit"))->text(), QStringLiteral("5"));
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorMember_ReadOnly"))->currentData().toInt(), -1);
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorMember_Shape"))->currentData().toString(),
                 QStringLiteral("5"));
        QCOMPARE(editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorMember_Style"))->currentData().toString(),
                 QStringLiteral("true"));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Level of tank 1"));
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changeRequests(*m_proxy),
                 QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DTank%2FLevel.Documentation")});
    }

    // The same for the quality checks: a check another designer switched on meanwhile stays on
    // beside the limit edited here, and the editor closes on the save.
    void qualityChecksChangedMeanwhileAreKept()
    {
        const QJsonObject project = withTag(editorsProject(), QJsonObject{{QStringLiteral("path"), QStringLiteral("Q/Level")},
                                                                          {QStringLiteral("dataType"), QStringLiteral("double")},
                                                                          {QStringLiteral("initialValue"), 1},
                                                                          {QStringLiteral("quality"),
                                                                           QJsonObject{{QStringLiteral("min"), 0},
                                                                                       {QStringLiteral("max"), 100}}}});
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        KestorTagClient other(gateway.baseUrl(), gateway.token());
        const QString path = QStringLiteral("[DEFAULT]Q/Level");

        TagEditorDialog dialog(&client, path, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QLineEdit *max = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((max = dialog.findChild<QLineEdit *>(QStringLiteral("tagEditorQuality_max")))
                                     && max->text() == QLatin1String("100"),
                                 kEditorWaitMs);
        const QJsonObject theirs{{QStringLiteral("min"), 0}, {QStringLiteral("max"), 100}, {QStringLiteral("stuckAfterSec"), 60}};
        const auto [patched, created, error] = await<bool, bool, QString>([&](auto done) {
            other.patchTagConfig(&other, path, QJsonObject{{QStringLiteral("quality"), theirs}}, done);
        });
        QVERIFY2(patched, qPrintable(error));

        max->setText(QStringLiteral("120"));
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(storedTag(gateway, QStringLiteral("Q/Level")).value(QStringLiteral("quality")).toObject(),
                 (QJsonObject{{QStringLiteral("min"), 0}, {QStringLiteral("max"), 120}, {QStringLiteral("stuckAfterSec"), 60}}));
    }

    // The fresh block already holds what was edited here (the same change saved elsewhere, the
    // alarm switched off here deleted there): nothing goes out, and the save settles and closes.
    void aSaveTheStoredBlockAlreadyHoldsCloses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("theirs");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("value");
        const QJsonObject hiAt80{{QStringLiteral("hi"), QJsonObject{{QStringLiteral("enabled"), true},
                                                                    {QStringLiteral("setpoint"), 80},
                                                                    {QStringLiteral("priority"), QStringLiteral("high")}}}};
        QTest::newRow("same setpoint") << QStringLiteral("Tank/Level") << QJsonObject{{QStringLiteral("alarms"), hiAt80}}
                                       << QStringLiteral("tagEditorAlarm_hi_setpoint") << QStringLiteral("80");
        QTest::newRow("alarm deleted there, off here")
            << QStringLiteral("Tank/Level") << QJsonObject{{QStringLiteral("alarms"), QJsonValue::Null}}
            << QStringLiteral("tagEditorAlarm_hi_enabled") << QString();
        QTest::newRow("same quality limit, a check beside it")
            << QStringLiteral("Q/Level")
            << QJsonObject{{QStringLiteral("quality"), QJsonObject{{QStringLiteral("min"), 0},
                                                                   {QStringLiteral("max"), 120},
                                                                   {QStringLiteral("stuckAfterSec"), 60}}}}
            << QStringLiteral("tagEditorQuality_max") << QStringLiteral("120");
    }

    void aSaveTheStoredBlockAlreadyHoldsCloses()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, theirs);
        QFETCH(QString, edit);
        QFETCH(QString, value);
        const QJsonObject project = withTag(editorsProject(), QJsonObject{{QStringLiteral("path"), QStringLiteral("Q/Level")},
                                                                          {QStringLiteral("dataType"), QStringLiteral("double")},
                                                                          {QStringLiteral("initialValue"), 1},
                                                                          {QStringLiteral("quality"),
                                                                           QJsonObject{{QStringLiteral("min"), 0},
                                                                                       {QStringLiteral("max"), 100}}}});
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        KestorTagClient other(gateway.baseUrl(), gateway.token());
        const QString tag = QStringLiteral("[DEFAULT]") + path;

        TagEditorDialog dialog(&client, tag, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorQuality_max"))->isEnabled()
                                     || path != QLatin1String("Q/Level"),
                                 kEditorWaitMs);
        const auto [patched, created, error] = await<bool, bool, QString>([&](auto done) {
            other.patchTagConfig(&other, tag, theirs, done);
        });
        QVERIFY2(patched, qPrintable(error));

        if (auto *box = dialog.findChild<QCheckBox *>(edit))
            box->setChecked(false);
        else
            editorChild<QLineEdit>(&dialog, edit)->setText(value);
        proxy.reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!dialog.isVisible(), qPrintable(statusOf(&dialog)), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(changeRequests(proxy).isEmpty());
    }

    // A quality field typed while a save is on its way: the next Save keeps the check another
    // designer switched on, which the editors never showed.
    void aQualityFieldTypedDuringASaveKeepsTheirChecks()
    {
        const QJsonObject project = withTag(editorsProject(), QJsonObject{{QStringLiteral("path"), QStringLiteral("Q/Level")},
                                                                          {QStringLiteral("dataType"), QStringLiteral("double")},
                                                                          {QStringLiteral("initialValue"), 1},
                                                                          {QStringLiteral("quality"),
                                                                           QJsonObject{{QStringLiteral("min"), 0},
                                                                                       {QStringLiteral("max"), 100}}}});
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        client.setTransferTimeout(kHeldReplyTransferTimeoutMs);
        KestorTagClient other(gateway.baseUrl(), gateway.token());
        const QString path = QStringLiteral("[DEFAULT]Q/Level");

        TagEditorDialog dialog(&client, path, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QLineEdit *max = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((max = dialog.findChild<QLineEdit *>(QStringLiteral("tagEditorQuality_max")))
                                     && max->text() == QLatin1String("100"),
                                 kEditorWaitMs);
        const QJsonObject theirs{{QStringLiteral("min"), 0}, {QStringLiteral("max"), 100}, {QStringLiteral("stuckAfterSec"), 60}};
        const auto [patched, created, error] = await<bool, bool, QString>([&](auto done) {
            other.patchTagConfig(&other, path, QJsonObject{{QStringLiteral("quality"), theirs}}, done);
        });
        QVERIFY2(patched, qPrintable(error));

        max->setText(QStringLiteral("120"));
        const QString held = QStringLiteral("PATCH /api/config/tags/");
        proxy.holdNextReplyTo(held);
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(held), 1, kEditorWaitMs);
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorQuality_min"))->setText(QStringLiteral("10"));
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(&dialog).startsWith(QLatin1String("Saved. What you changed")), kEditorWaitMs);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!dialog.isVisible(), qPrintable(statusOf(&dialog)), kEditorWaitMs);
        QCOMPARE(storedTag(gateway, QStringLiteral("Q/Level")).value(QStringLiteral("quality")).toObject(),
                 (QJsonObject{{QStringLiteral("min"), 10}, {QStringLiteral("max"), 120}, {QStringLiteral("stuckAfterSec"), 60}}));
    }

    // The limit edited here is sound on its own, but not beside the maximum another designer saved
    // meanwhile: the block is refused before it goes, saying so, and the member write already
    // taken is named.
    void aQualityBlockMergedIntoAConflictIsRefusedBeforeItGoes()
    {
        const QJsonObject project = withTag(editorsProject(), QJsonObject{{QStringLiteral("path"), QStringLiteral("Q/Level")},
                                                                          {QStringLiteral("dataType"), QStringLiteral("double")},
                                                                          {QStringLiteral("initialValue"), 1},
                                                                          {QStringLiteral("quality"),
                                                                           QJsonObject{{QStringLiteral("min"), 0},
                                                                                       {QStringLiteral("max"), 100}}}});
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        KestorTagClient other(gateway.baseUrl(), gateway.token());
        const QString path = QStringLiteral("[DEFAULT]Q/Level");

        TagEditorDialog dialog(&client, path, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QLineEdit *min = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((min = dialog.findChild<QLineEdit *>(QStringLiteral("tagEditorQuality_min")))
                                     && min->text() == QLatin1String("0"),
                                 kEditorWaitMs);
        const QJsonObject theirs{{QStringLiteral("min"), 0}, {QStringLiteral("max"), 40}};
        const auto [patched, created, error] = await<bool, bool, QString>([&](auto done) {
            other.patchTagConfig(&other, path, QJsonObject{{QStringLiteral("quality"), theirs}}, done);
        });
        QVERIFY2(patched, qPrintable(error));

        min->setText(QStringLiteral("50"));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Q level"));
        proxy.reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"))->isEnabled()
                                     && statusOf(&dialog) != QLatin1String("Saving…"),
                                 kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        const QString status = statusOf(&dialog);
        QVERIFY2(status.startsWith(QLatin1String("Saved Documentation; ")), qPrintable(status));
        QVERIFY2(status.contains(qualityCheckProblemText(4)), qPrintable(status));
        QVERIFY2(status.contains(QLatin1String("meanwhile")), qPrintable(status));
        QCOMPARE(changeRequests(proxy),
                 QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DQ%2FLevel.Documentation")});
        QCOMPARE(storedTag(gateway, QStringLiteral("Q/Level")).value(QStringLiteral("quality")).toObject(), theirs);
        QCOMPARE(editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"))->currentItem()->text(),
                 QStringLiteral("Quality checks"));

        // The maximum saved meanwhile is in sight beside the minimum typed here; Save says plainly
        // what is wrong without a word to the gateway, and a mended limit goes over their block.
        auto *max = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorQuality_max"));
        QCOMPARE(max->text(), QStringLiteral("40"));
        QCOMPARE(min->text(), QStringLiteral("50"));
        proxy.reset();
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog), QStringLiteral("Quality checks: ") + qualityCheckProblemText(4));
        QVERIFY(proxy.requests().isEmpty());
        max->setText(QStringLiteral("60"));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!dialog.isVisible(), qPrintable(statusOf(&dialog)), kEditorWaitMs);
        QCOMPARE(storedTag(gateway, QStringLiteral("Q/Level")).value(QStringLiteral("quality")).toObject(),
                 (QJsonObject{{QStringLiteral("min"), 50}, {QStringLiteral("max"), 60}}));
    }

    // A block dropped as already stored while another key's answer is awaited: Cancel then finds
    // nothing typed since Save and goes without asking, and the save still lands.
    void cancelAfterABlockFoundStoredAsksNothing()
    {
        windowtest::ModalDriver driver;
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        KestorTagClient other(gateway.baseUrl(), gateway.token());
        const QString tag = QStringLiteral("[DEFAULT]Tank/Level");
        auto *dialog = new TagEditorDialog(&client, tag, adminCapabilities());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<TagEditorDialog> alive(dialog);
        QSignalSpy finished(dialog, &QDialog::finished);
        showUnderTest(*dialog);
        QVERIFY(waitForSheet(*dialog));
        const QJsonObject hiAt80{{QStringLiteral("hi"), QJsonObject{{QStringLiteral("enabled"), true},
                                                                    {QStringLiteral("setpoint"), 80},
                                                                    {QStringLiteral("priority"), QStringLiteral("high")}}}};
        const auto [patched, created, error] = await<bool, bool, QString>([&](auto done) {
            other.patchTagConfig(&other, tag, QJsonObject{{QStringLiteral("alarms"), hiAt80}}, done);
        });
        QVERIFY2(patched, qPrintable(error));

        editorChild<QLineEdit>(dialog, QStringLiteral("tagEditorAlarm_hi_setpoint"))->setText(QStringLiteral("80"));
        editorChild<QLineEdit>(dialog, QStringLiteral("tagEditorConfig_maxWritesPerSec"))->setText(QStringLiteral("7"));
        const QString held = QStringLiteral("PATCH /api/config/tags/");
        proxy.reset();
        proxy.holdNextReplyTo(held);
        QTest::mouseClick(editorChild<QPushButton>(dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(held), 1, kEditorWaitMs);
        QTest::mouseClick(editorChild<QPushButton>(dialog, QStringLiteral("tagEditorCancel")), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!dialog->isVisible(), qPrintable(driver.boxes.join('|')), kEditorWaitMs);
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('|')));
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!alive, kEditorWaitMs);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QCOMPARE(storedTag(gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("maxWritesPerSec")).toDouble(), 7.0);
    }

    // A gateway listing a runaway number of historian connections, each many times over: the box
    // offers a bounded part, the tag's own connection past it still shown and kept on save.
    void aRunawayHistorianListIsOfferedSoFar()
    {
        QJsonArray connections;
        for (int i = 0; i < 60000; ++i)
            connections.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("h%1").arg(i % 30000)},
                                           {QStringLiteral("backend"), QStringLiteral("sqlite")}});
        connections.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("default")}});
        const QByteArray body = QJsonDocument(connections).toJson(QJsonDocument::Compact);
        m_proxy->reset();
        // Asked once at opening and again once the sheet's box exists.
        for (int i = 0; i < 2; ++i)
            m_proxy->answerNextRequestTo(QStringLiteral("GET /api/config/historian/connections"), 200, body, "OK");
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("GET /api/config/historian/connections")), 2, kEditorWaitMs);
        auto *historian = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorConfig_historyConnection"));
        QTRY_VERIFY_WITH_TIMEOUT(historian->findData(QStringLiteral("h1")) >= 0, kEditorWaitMs);
        QVERIFY2(historian->count() <= kMaxShownChoices + 2, qPrintable(QString::number(historian->count())));
        int listed = 0;
        for (int i = 0; i < historian->count(); ++i)
            listed += historian->itemData(i).toString() == QLatin1String("h1");
        QCOMPARE(listed, 1);
        QCOMPARE(historian->currentData().toString(), QStringLiteral("default"));
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QVERIFY(changeRequests(*m_proxy).isEmpty());

        // Past the rows offered, a connection is typed, completed from the whole list.
        for (int i = 0; i < 2; ++i)
            m_proxy->answerNextRequestTo(QStringLiteral("GET /api/config/historian/connections"), 200, body, "OK");
        TagEditorDialog typed(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(typed);
        QVERIFY(waitForSheet(typed));
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("GET /api/config/historian/connections")), 2, kEditorWaitMs);
        historian = editorChild<QComboBox>(&typed, QStringLiteral("tagEditorConfig_historyConnection"));
        QTRY_VERIFY_WITH_TIMEOUT(historian->isEditable() && historian->completer(), kEditorWaitMs);
        QCOMPARE(historian->currentText(), QStringLiteral("default"));
        auto *save = editorChild<QPushButton>(&typed, QStringLiteral("tagEditorSave"));
        historian->lineEdit()->selectAll();
        QTest::keyClicks(historian->lineEdit(), QStringLiteral("h2999x"));
        historian->completer()->popup()->hide();
        m_proxy->reset();
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&typed), QStringLiteral("No historian connection named 'h2999x' is listed."));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
        historian->lineEdit()->selectAll();
        QTest::keyClicks(historian->lineEdit(), QStringLiteral("h29999"));
        historian->completer()->popup()->hide();
        // The gateway's own list has no such connection: the relay takes the update in its place.
        m_proxy->answerNextRequestTo(QStringLiteral("PATCH /api/config/tags/"), 200, "{}", "OK");
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!typed.isVisible(), qPrintable(statusOf(&typed)), kEditorWaitMs);
        QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("PATCH /api/config/tags/%5BDEFAULT%5DTank%2FLevel")});
        QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("PATCH /api/config/tags/"))).object(),
                 (QJsonObject{{QStringLiteral("historyConnection"), QStringLiteral("h29999")}}));
    }

    // The quality note names the stored block's unknown fields as they are written in the project.
    void unknownQualityFieldsAreNamedAsText()
    {
        const QString field = QStringLiteral("<b>x</b><img src=\"/no/such.png\">");
        const QJsonObject project = withTag(editorsProject(), QJsonObject{{QStringLiteral("path"), QStringLiteral("Odd/Level")},
                                                                          {QStringLiteral("dataType"), QStringLiteral("double")},
                                                                          {QStringLiteral("initialValue"), 1},
                                                                          {QStringLiteral("quality"), QJsonObject{{field, 1}}}});
        GatewayFixture gateway(project);
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());

        TagEditorDialog dialog(&client, QStringLiteral("[DEFAULT]Odd/Level"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        QLabel *note = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((note = dialog.findChild<QLabel *>(QStringLiteral("tagEditorQualityNote"))) &&
                                     note->text().contains(field),
                                 kEditorWaitMs);
        QCOMPARE(shownText(note), note->text());
    }

    // A property added without a value is left out of Save, and its row says so; with a
    // value it reaches the gateway and the project file and comes back in the next editor.
    void addedCustomPropertyKeepsOnlyAValue()
    {
        const QString tag = QStringLiteral("[DEFAULT]Pump/Mode");
        const auto addProperty = [](TagEditorDialog &dialog, const QString &name) {
            windowtest::ModalDriver driver;
            driver.then(windowtest::ModalDriver::type(name));
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorAddCustom")), Qt::LeftButton);
            // Asked without a loop of its own.
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
            QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        };
        {
            TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            addProperty(dialog, QStringLiteral("Location"));
            auto *value = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_Location"));
            QVERIFY(value);
            QCOMPARE(value->placeholderText(), QStringLiteral("Enter a value — without one the property is not saved"));
            m_proxy->reset();
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
            QVERIFY(changeRequests(*m_proxy).isEmpty());
        }
        {
            TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            QVERIFY(!dialog.findChild<QLineEdit *>(QStringLiteral("tagEditorCustom_Location")));
            addProperty(dialog, QStringLiteral("Location"));
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_Location"))->setText(QStringLiteral("Hall 2"));
            m_proxy->reset();
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DPump%2FMode.Location")});
        }
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Pump/Mode")).value(QStringLiteral("custom")).toObject(),
                 (QJsonObject{{QStringLiteral("Location"), QStringLiteral("Hall 2")}}));
        TagEditorDialog reopened(m_client.get(), tag, adminCapabilities());
        showUnderTest(reopened);
        QVERIFY(waitForSheet(reopened));
        auto *shown = editorChild<QLineEdit>(&reopened, QStringLiteral("tagEditorCustom_Location"));
        QVERIFY(shown);
        QCOMPARE(shown->text(), QStringLiteral("Hall 2"));
        QVERIFY(shown->placeholderText().isEmpty());
    }

    // A catalogue of thousands of properties and choices, and a tag with thousands of its own,
    // still open the sheet: it lays out a bounded part, says so, and Save with nothing edited
    // sends nothing for what it left out, nor for a stored choice past those offered.
    void aRunawayCatalogueIsLaidOutCut()
    {
        const QString tag = QStringLiteral("[DEFAULT]Pump/Mode");
        const QString readRoute = QStringLiteral("/api/tags/") + encodedTagPath(tag);
        QJsonArray catalogue =
            m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/members")).json().value(QStringLiteral("members")).toArray();
        QVERIFY(!catalogue.isEmpty());
        QJsonObject read = m_gateway->call(QStringLiteral("GET"), readRoute).json();
        QJsonObject members = read.value(QStringLiteral("members")).toObject();
        QJsonArray choices;
        for (int i = 0; i < 5000; ++i)
            choices << QStringLiteral("choice%1").arg(i);
        catalogue << QJsonObject{{QStringLiteral("name"), QStringLiteral("Pick")}, {QStringLiteral("category"), QStringLiteral("C0")},
                                 {QStringLiteral("type"), QStringLiteral("String")},
                                 {QStringLiteral("write"), QStringLiteral("DesignerAccess")}, {QStringLiteral("choices"), choices}};
        for (int i = 0; i < 20000; ++i)
            catalogue << QJsonObject{{QStringLiteral("name"), QStringLiteral("P%1").arg(i)},
                                     {QStringLiteral("category"), QStringLiteral("C%1").arg(i / 4)},
                                     {QStringLiteral("type"), QStringLiteral("String")},
                                     {QStringLiteral("write"), QStringLiteral("DesignerAccess")}};
        members.insert(QStringLiteral("Pick"), QStringLiteral("choice4999"));
        members.insert(QStringLiteral("P19999"), QStringLiteral("far"));
        for (int i = 0; i < 3000; ++i)
            members.insert(QStringLiteral("Own%1").arg(i), i);
        read.insert(QStringLiteral("members"), members);

        m_proxy->reset();
        m_proxy->answerNextRequestTo(QStringLiteral("GET /api/tags/members"), 200,
                                     QJsonDocument(QJsonObject{{QStringLiteral("members"), catalogue}}).toJson(QJsonDocument::Compact));
        m_proxy->answerNextRequestTo(QStringLiteral("GET ") + readRoute, 200, QJsonDocument(read).toJson(QJsonDocument::Compact));
        TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));

        const auto named = [&dialog](const QString &prefix) {
            qsizetype n = 0;
            for (const QWidget *w : dialog.findChildren<QWidget *>())
                n += w->objectName().startsWith(prefix);
            return n;
        };
        QVERIFY(editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"))->count() <= kMaxSheetCategories + 5);
        QVERIFY(named(QStringLiteral("tagEditorMember_")) <= kMaxSheetRows);
        QCOMPARE(named(QStringLiteral("tagEditorCustom_")), kMaxCustomRows);
        for (const QComboBox *combo : dialog.findChildren<QComboBox *>())
            QVERIFY2(combo->count() <= kMaxShownChoices + 2, qPrintable(combo->objectName()));
        // The stored choice past the offered ones is shown as itself.
        auto *pick = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorMember_Pick"));
        QVERIFY(pick);
        QCOMPARE(pick->currentData().toString(), QStringLiteral("choice4999"));
        QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("tagEditorMember_P19999")));
        auto *overview = editorChild<QTableWidget>(&dialog, QStringLiteral("tagEditorAllProperties"));
        QCOMPARE(overview->rowCount(), int(kMaxOverviewRows));
        auto *cut = editorChild<QLabel>(&dialog, QStringLiteral("tagEditorAllPropertiesCut"));
        QVERIFY(!cut->isHidden());
        QVERIFY2(cut->text().contains(QLatin1String("What is not shown is kept as it is.")), qPrintable(cut->text()));

        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // Every refusal names its field in the status line and sends nothing at all.
    void refusalsSendNothing()
    {
        const QByteArray sha = projectFileSha(*m_gateway);
        windowtest::ModalDriver driver;
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Pump/Speed"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        m_proxy->reset();
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        auto *interval = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorConfig_historyMaxIntervalSec"));
        auto *history = editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorMember_HistoryEnabled"));
        history->setChecked(true);
        interval->setText(QStringLiteral("700000"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog), QStringLiteral("Max time between samples must be a whole number of seconds, at most "
                                                   "604800 (7 days). Leave it blank to turn it off."));
        interval->clear();
        history->setChecked(false);

        editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorQuality_rangeEnabled"))->setChecked(true);
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog),
                 QStringLiteral("Quality checks: Enter a minimum, a maximum, or both — or switch the range check off."));
        QCOMPARE(editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"))->currentItem()->text(),
                 QStringLiteral("Quality checks"));
        editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorQuality_rangeEnabled"))->setChecked(false);

        // Values that do not read as the tag's type, and a number that cannot be cleared here.
        auto *initial = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorConfig_initialValue"));
        initial->setText(QStringLiteral("yes"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog), QStringLiteral("Initial value: 'yes' is not a number, and this tag holds float values."));
        initial->setText(QStringLiteral("25"));
        auto *setpoint = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_lo_setpoint"));
        editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorAlarm_lo_enabled"))->setChecked(true);
        setpoint->setText(QStringLiteral("1e"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(statusOf(&dialog), QStringLiteral("Alarm lo: enter the setpoint as a number, or switch the alarm off."));
        editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorAlarm_lo_enabled"))->setChecked(false);
        setpoint->clear();
        QVERIFY(changeRequests(*m_proxy).isEmpty());

        // The dialog holding those edits asks before it closes.
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Keep editing")));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngUnit"))->setText(QStringLiteral("rpm"));
        dialog.reject();
        QVERIFY(dialog.isVisible());
        dialog.hide();

        // An expression tag named like a property, a cyclic UDT and an int32 that does not fit.
        ExpressionTagDialog expression(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"), {});
        showUnderTest(expression);
        editorChild<QLineEdit>(&expression, QStringLiteral("exprTagName"))->setText(QStringLiteral("Level.Hi"));
        editorChild<QPlainTextEdit>(&expression, QStringLiteral("exprTagExpression"))->setPlainText(QStringLiteral("1"));
        QTest::mouseClick(editorChild<QPushButton>(&expression, QStringLiteral("exprTagCreate")), Qt::LeftButton);
        QCOMPARE(editorChild<QLabel>(&expression, QStringLiteral("exprTagStatus"))->text(),
                 QStringLiteral("A tag name may not contain '.', which addresses a property (for example "
                                "Tank1/Level.EngHigh)."));
        expression.hide();

        const auto [ok, known, error] = [this] {
            std::tuple<bool, QList<UdtDefinition>, QString> answer;
            bool done = false;
            m_client->fetchUdts(this, [&](bool o, const QList<UdtDefinition> &d, const QString &e) {
                answer = {o, d, e};
                done = true;
            });
            if (!QTest::qWaitFor([&done] { return done; }, kEditorWaitMs))
                qWarning("no UDT list");
            return answer;
        }();
        QVERIFY2(ok, qPrintable(error));
        UdtDefinition a;
        for (const UdtDefinition &d : known)
            if (d.name == QLatin1String("A"))
                a = d;
        QCOMPARE(a.members.size(), 2);
        UdtEditorDialog cyclic(known, a);
        showUnderTest(cyclic);
        QTest::mouseClick(editorChild<QPushButton>(&cyclic, QStringLiteral("udtEditorApply")), Qt::LeftButton);
        QCOMPARE(editorChild<QLabel>(&cyclic, QStringLiteral("udtEditorError"))->text(),
                 QStringLiteral("Circular UDT reference detected."));
        QVERIFY(cyclic.isVisible());
        UdtDefinition wide;
        wide.name = QStringLiteral("Wide");
        wide.members << UdtMemberDef{QStringLiteral("Count"), QStringLiteral("int32"), {}, {}, {}, {}};
        UdtEditorDialog outOfRange(known, wide);
        showUnderTest(outOfRange);
        auto *table = editorChild<QTableWidget>(&outOfRange, QStringLiteral("udtEditorMembers"));
        table->item(0, 2)->setText(QStringLiteral("3000000000"));
        QTest::mouseClick(editorChild<QPushButton>(&outOfRange, QStringLiteral("udtEditorApply")), Qt::LeftButton);
        QCOMPARE(editorChild<QLabel>(&outOfRange, QStringLiteral("udtEditorError"))->text(),
                 QStringLiteral("Member 'Count': '3000000000' is out of range for int32."));
        QVERIFY(outOfRange.isVisible());

        QVERIFY2(changeRequests(*m_proxy).isEmpty(), qPrintable(changeRequests(*m_proxy).join(QLatin1Char('\n'))));
        QCOMPARE(projectFileSha(*m_gateway), sha);
    }

    // A negative deadband or delay (held by a file or a paste, past the fields' validators) is
    // refused by name before anything is sent; the stored alarm keeps its numbers.
    void aNegativeAlarmNumberIsRefused()
    {
        const QString tag = QStringLiteral("[DEFAULT]Area/Flow");
        const QJsonObject lo{{QStringLiteral("enabled"), true},    {QStringLiteral("setpoint"), 5},
                             {QStringLiteral("deadband"), 2},      {QStringLiteral("activeDelayMs"), 500},
                             {QStringLiteral("clearDelayMs"), 300}};
        QCOMPARE(m_gateway->call(QStringLiteral("PATCH"), QStringLiteral("/api/config/tags/") + encodedTagPath(tag),
                                 QJsonObject{{QStringLiteral("alarms"), QJsonObject{{QStringLiteral("lo"), lo}}}})
                     .status,
                 200);
        const QByteArray sha = projectFileSha(*m_gateway);
        const struct {
            const char *field;
            const char *text;
            const char *status;
        } cases[] = {
            {"deadband", "-0.5", "Alarm lo: the deadband must not be negative ('-0.5')."},
            {"activeDelayMs", "-1", "Alarm lo: the active delay must not be negative ('-1')."},
            {"clearDelayMs", " -300", "Alarm lo: the clear delay must not be negative ('-300')."},
        };
        for (const auto &c : cases) {
            TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            auto *field = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_lo_") + QLatin1String(c.field));
            QVERIFY(field && field->isEnabled());
            field->setText(QString::fromLatin1(c.text));
            m_proxy->reset();
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
            QVERIFY2(dialog.isVisible(), c.field);
            QCOMPARE(statusOf(&dialog), QString::fromUtf8(c.status));
            QCOMPARE(editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"))->currentItem()->text(),
                     QStringLiteral("Alarms"));
            QVERIFY2(changeRequests(*m_proxy).isEmpty(), c.field);
            dialog.hide();
        }
        QCOMPARE(projectFileSha(*m_gateway), sha);
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Area/Flow")).value(QStringLiteral("alarms")).toObject(),
                 (QJsonObject{{QStringLiteral("lo"), lo}}));
    }

    // An alarm mode or priority this designer does not list shows as itself (cut short) and goes back as
    // stored when only another field of that alarm is edited; a picked one replaces it.
    void anUnlistedAlarmModeAndPriorityStay()
    {
        const QString tag = QStringLiteral("[DEFAULT]Tank/Level");
        const QString route = QStringLiteral("/api/config/tags/") + encodedTagPath(tag);
        QJsonObject config = m_gateway->call(QStringLiteral("GET"), route).json();
        QJsonObject stored = config.value(QStringLiteral("tag")).toObject();
        // Long enough to be cut where it is shown, with a letter outside the basic plane at the cut.
        const QString urgent = QString(58, u'u') + QStringLiteral("\U0001F600!");
        const QJsonObject hi{{QStringLiteral("enabled"), true},
                             {QStringLiteral("setpoint"), 5},
                             {QStringLiteral("mode"), QStringLiteral("rateOfChange")},
                             {QStringLiteral("priority"), urgent}};
        stored.insert(QStringLiteral("alarms"), QJsonObject{{QStringLiteral("hi"), hi}});
        config.insert(QStringLiteral("tag"), stored);
        const struct {
            const char *mode;
            const char *priority;
            QJsonObject sent;
        } cases[] = {
            {nullptr, nullptr, QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("setpoint"), 5},
                                           {QStringLiteral("mode"), QStringLiteral("rateOfChange")},
                                           {QStringLiteral("priority"), urgent},
                                           {QStringLiteral("message"), QStringLiteral("Rising fast")}}},
            {"belowSetpoint", "high", QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("setpoint"), 5},
                                                  {QStringLiteral("mode"), QStringLiteral("belowSetpoint")},
                                                  {QStringLiteral("priority"), QStringLiteral("high")},
                                                  {QStringLiteral("message"), QStringLiteral("Rising fast")}}},
        };
        for (const auto &c : cases) {
            m_proxy->reset();
            // Read at opening, and again at Save for the alarms as they are stored then.
            for (int read = 0; read < 2; ++read)
                m_proxy->answerNextRequestTo(QStringLiteral("GET ") + route, 200, QJsonDocument(config).toJson(), "OK");
            TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            auto *mode = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorAlarm_hi_mode"));
            auto *priority = editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorAlarm_hi_priority"));
            QCOMPARE(mode->currentData().toString(), QStringLiteral("rateOfChange"));
            QCOMPARE(mode->currentText(), QStringLiteral("rateOfChange"));
            QCOMPARE(priority->currentData().toString(), urgent);
            QCOMPARE(priority->currentText(), QString(58, u'u') + QChar(0x2026));
            QVERIFY(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_deadband"))->isEnabled());
            if (c.mode) {
                mode->setCurrentIndex(mode->findData(QLatin1String(c.mode)));
                priority->setCurrentIndex(priority->findData(QLatin1String(c.priority)));
            }
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_message"))->setText(QStringLiteral("Rising fast"));
            // Answered here, so the shared gateway keeps its own alarms.
            m_proxy->answerNextRequestTo(QStringLiteral("PATCH ") + route, 400,
                                         QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("Refused")}}).toJson());
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("PATCH ") + route), 1, kEditorWaitMs);
            QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("PATCH"))).object(),
                     (QJsonObject{{QStringLiteral("alarms"), QJsonObject{{QStringLiteral("hi"), c.sent}}}}));
            dialog.hide();
        }
    }

    // A text longer than a line edit takes when it is set (32767 characters) is shown whole in the
    // sheet, so a Save for another edit leaves it as stored instead of sending it cut.
    void aLongTextIsKeptWhole()
    {
        const QString tag = QStringLiteral("[DEFAULT]Long/Level");
        const QString route = QStringLiteral("/api/tags/") + encodedTagPath(tag);
        GatewayFixture gateway(withTag(editorsProject(), QJsonObject{{QStringLiteral("path"), QStringLiteral("Long/Level")},
                                                                     {QStringLiteral("dataType"), QStringLiteral("double")},
                                                                     {QStringLiteral("initialValue"), 1}}));
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        const QString notes = QString(40000, u'n') + QStringLiteral("END");
        const QString documentation = QString(40000, u'd') + QStringLiteral("END");
        for (const auto &[member, value] : {std::pair{QStringLiteral("Notes"), notes},
                                            std::pair{QStringLiteral("Documentation"), documentation}})
            QCOMPARE(gateway.call(QStringLiteral("POST"), route + encodedTagPath(QLatin1Char('.') + member),
                                  QJsonObject{{QStringLiteral("value"), value}})
                         .status,
                     200);
        {
            TagEditorDialog dialog(&client, tag, adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            QCOMPARE(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_Notes"))->text(), notes);
            QCOMPARE(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->text(), documentation);
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngUnit"))->setText(QStringLiteral("cm"));
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        const QJsonObject members = gateway.call(QStringLiteral("GET"), route).json().value(QStringLiteral("members")).toObject();
        QCOMPARE(members.value(QStringLiteral("EngUnit")).toString(), QStringLiteral("cm"));
        QCOMPARE(members.value(QStringLiteral("Notes")).toString(), notes);
        QCOMPARE(members.value(QStringLiteral("Documentation")).toString(), documentation);
    }

    // A stored tag's own property named with markup shows the name as stored, and one with a
    // name of thousands of characters does not push the page's fields out of sight.
    void propertyNamesShowAsStored()
    {
        const QString longName = QString(5000, u'K');
        GatewayFixture gateway(withTag(editorsProject(),
                                       QJsonObject{{QStringLiteral("path"), QStringLiteral("Odd/Named")},
                                                   {QStringLiteral("dataType"), QStringLiteral("double")},
                                                   {QStringLiteral("initialValue"), 1},
                                                   {QStringLiteral("custom"),
                                                    QJsonObject{{QStringLiteral("<b>Hot</b>"), QStringLiteral("x")},
                                                                {QStringLiteral("&Zap"), QStringLiteral("z")},
                                                                {longName, QStringLiteral("long")},
                                                                {QStringLiteral("Num"), 5}}}}));
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        TagEditorDialog dialog(&client, QStringLiteral("[DEFAULT]Odd/Named"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        auto *rail = editorChild<QListWidget>(&dialog, QStringLiteral("tagEditorRail"));
        const QList<QListWidgetItem *> custom = rail->findItems(QStringLiteral("Custom"), Qt::MatchExactly);
        QCOMPARE(custom.size(), 1);
        QTest::mouseClick(rail->viewport(), Qt::LeftButton, {}, rail->visualItemRect(custom.first()).center());
        auto *num = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_Num"));
        QVERIFY(num);
        QTRY_VERIFY_WITH_TIMEOUT(num->isVisible(), kEditorWaitMs);
        const auto labelOf = [](QLineEdit *field) {
            auto *form = qobject_cast<QFormLayout *>(field->parentWidget()->layout());
            return form ? qobject_cast<QLabel *>(form->labelForField(field)) : nullptr;
        };
        const auto accessibleName = [](QWidget *field) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(field);
            return face ? face->text(QAccessible::Name) : QString();
        };
        for (const QString &name : {QStringLiteral("<b>Hot</b>"), QStringLiteral("&Zap"), longName, QStringLiteral("Num")}) {
            QLineEdit *field = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_") + name);
            QVERIFY(field);
            QLabel *label = labelOf(field);
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY2(label->text().size() < 100, qPrintable(label->text().left(80)));
            // Named by its row, as a screen reader reads it.
            QCOMPARE(accessibleName(field), cutWithEllipsis(name, 59) + QLatin1Char(':'));
            // The field is in the page's sight, not past the end of a name.
            auto *area = qobject_cast<QAbstractScrollArea *>(field->parentWidget()->parentWidget()->parentWidget());
            QVERIFY(area);
            QVERIFY2(field->mapTo(area->viewport(), QPoint(0, 0)).x() < area->viewport()->width(),
                     qPrintable(QString::number(field->mapTo(area->viewport(), QPoint(0, 0)).x())));
        }
        QCOMPARE(labelOf(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_<b>Hot</b>")))->text(),
                 QStringLiteral("<b>Hot</b>:"));
        QCOMPARE(accessibleName(editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))),
                 QStringLiteral("Documentation:"));
        // An '&' in a name is shown, and Alt with the letter after it leaves the focus where it is.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        num->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(num->hasFocus(), kEditorWaitMs);
        QTest::keyClick(&dialog, Qt::Key_Z, Qt::AltModifier);
        QVERIFY(num->hasFocus());
        num->setText(QStringLiteral("6"));
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QJsonObject stored = storedTag(gateway, QStringLiteral("Odd/Named")).value(QStringLiteral("custom")).toObject();
        QCOMPARE(stored.value(QStringLiteral("<b>Hot</b>")).toString(), QStringLiteral("x"));
        QCOMPARE(stored.value(longName).toString(), QStringLiteral("long"));
        QCOMPARE(stored.value(QStringLiteral("Num")).toString(), QStringLiteral("6"));
    }

    // Emptying a row that holds a value never clears the member: a custom row writes nothing
    // beside the other edits, a built-in text row is refused before anything is sent.
    void anEmptiedFieldClearsNothing()
    {
        const QString tag = QStringLiteral("[DEFAULT]Plant/Level");
        const QString route = QStringLiteral("/api/tags/") + encodedTagPath(tag);
        for (const auto &[member, value] : {std::pair{"Site", "North"}, std::pair{"Documentation", "Settling tank"}})
            QCOMPARE(m_gateway->call(QStringLiteral("POST"), route + encodedTagPath(QLatin1Char('.') + QLatin1String(member)),
                                     QJsonObject{{QStringLiteral("value"), QLatin1String(value)}})
                         .status,
                     200);
        const auto members = [this, &route] {
            return m_gateway->call(QStringLiteral("GET"), route).json().value(QStringLiteral("members")).toObject();
        };
        {
            TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
            showUnderTest(dialog);
            QVERIFY(waitForSheet(dialog));
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorCustom_Site"))->clear();
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngUnit"))->setText(QStringLiteral("m"));
            m_proxy->reset();
            QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DPlant%2FLevel.EngUnit")});
        }
        QCOMPARE(members().value(QStringLiteral("Site")).toString(), QStringLiteral("North"));
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Plant/Level")).value(QStringLiteral("custom")).toObject(),
                 (QJsonObject{{QStringLiteral("Site"), QStringLiteral("North")}}));

        TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->clear();
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QCOMPARE(statusOf(&dialog),
                 QStringLiteral("Documentation cannot be cleared here: enter a value, or leave it as it was."));
        QVERIFY(dialog.isVisible());
        QVERIFY(changeRequests(*m_proxy).isEmpty());
        QCOMPARE(members().value(QStringLiteral("Documentation")).toString(), QStringLiteral("Settling tank"));
        dialog.hide();
    }

    // History switched off greys out its interval; the stored interval stays for when it comes back.
    void historyOffKeepsItsInterval()
    {
        const QString tag = QStringLiteral("[DEFAULT]Plant/Level");
        QCOMPARE(m_gateway->call(QStringLiteral("PATCH"), QStringLiteral("/api/config/tags/") + encodedTagPath(tag),
                                 QJsonObject{{QStringLiteral("historyEnabled"), true},
                                             {QStringLiteral("historyConnection"), QStringLiteral("default")},
                                             {QStringLiteral("historyMaxIntervalSec"), 30}})
                     .status,
                 200);
        TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        auto *history = editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorMember_HistoryEnabled"));
        auto *interval = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorConfig_historyMaxIntervalSec"));
        QVERIFY(history->isChecked());
        QCOMPARE(interval->text(), QStringLiteral("30"));
        history->setChecked(false);
        QVERIFY(!interval->isEnabled());
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changeRequests(*m_proxy),
                 QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DPlant%2FLevel.HistoryEnabled")});
        const QJsonObject stored = storedTag(*m_gateway, QStringLiteral("Plant/Level"));
        QCOMPARE(stored.value(QStringLiteral("historyEnabled")), QJsonValue(false));
        QCOMPARE(stored.value(QStringLiteral("historyMaxIntervalSec")).toInt(), 30);
    }

    // A configuration that could not be read keeps its rows read-only, also when
    // "Enable history" is switched on again.
    void aConfigurationNotReadStaysReadOnly()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        m_proxy->reset();
        // Held until the client gives up on it, after its usual time-out.
        m_client->setTransferTimeout(KestorTagClient::kDefaultTransferTimeoutMs);
        const auto heldAgain = qScopeGuard([this] { m_client->setTransferTimeout(kHeldReplyTransferTimeoutMs); });
        m_proxy->holdNextReplyTo(QStringLiteral("GET /api/config/tags/"));
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isSheetBuilt(), 2 * kEditorWaitMs);
        m_proxy->holdReplies(false);
        QVERIFY(statusOf(&dialog).startsWith(QStringLiteral("Could not read this tag's project configuration")));
        auto *history = editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorMember_HistoryEnabled"));
        QVERIFY(history->isEnabled());
        for (const bool on : {false, true, false, true}) {
            history->setChecked(on);
            QVERIFY(!editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorConfig_historyMaxIntervalSec"))->isEnabled());
            QVERIFY(!editorChild<QComboBox>(&dialog, QStringLiteral("tagEditorConfig_historyConnection"))->isEnabled());
        }
    }

    // "Enable history" shows the tag's live member, also when the configuration was not read or
    // says otherwise, and switching it off is saved, not taken for no change.
    void historySwitchedOffWithoutTheConfigurationIsSaved_data()
    {
        QTest::addColumn<bool>("configRead");
        QTest::newRow("configuration not read") << false;
        QTest::newRow("configuration says off") << true;
    }
    void historySwitchedOffWithoutTheConfigurationIsSaved()
    {
        QFETCH(bool, configRead);
        GatewayFixture gateway(editorsProject());
        QVERIFY(gateway.start());
        CountingProxy proxy(gateway.port());
        KestorTagClient client(proxy.baseUrl(), gateway.token());
        const QString tag = QStringLiteral("[DEFAULT]Tank/Level");
        const QString route = QStringLiteral("/api/tags/") + encodedTagPath(tag);
        QCOMPARE(gateway.call(QStringLiteral("GET"), route).json().value(QStringLiteral("members")).toObject()
                     .value(QStringLiteral("HistoryEnabled")), QJsonValue(true));
        if (configRead) {
            const auto config = gateway.call(QStringLiteral("GET"), QStringLiteral("/api/config/tags/") + encodedTagPath(tag));
            QCOMPARE(config.status, 200);
            QJsonObject answer = config.json();
            QJsonObject stored = answer.value(QStringLiteral("tag")).toObject();
            QVERIFY(!stored.isEmpty());
            stored.insert(QStringLiteral("historyEnabled"), false);
            answer.insert(QStringLiteral("tag"), stored);
            proxy.answerNextRequestTo(QStringLiteral("GET /api/config/tags/"), 200, QJsonDocument(answer).toJson());
        } else {
            proxy.answerNextRequestTo(QStringLiteral("GET /api/config/tags/"), 500,
                                      QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("busy")}}).toJson());
        }
        TagEditorDialog dialog(&client, tag, adminCapabilities());
        QSignalSpy changed(&dialog, &TagEditorDialog::tagChanged);
        showUnderTest(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isSheetBuilt(), kEditorWaitMs);
        QCOMPARE(statusOf(&dialog).startsWith(QStringLiteral("Could not read this tag's project configuration")), !configRead);
        auto *history = editorChild<QCheckBox>(&dialog, QStringLiteral("tagEditorMember_HistoryEnabled"));
        QVERIFY(history->isChecked());
        QVERIFY(history->isEnabled());
        proxy.reset();
        history->click();
        QVERIFY(!history->isChecked());
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changeRequests(proxy),
                 QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DTank%2FLevel.HistoryEnabled")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(gateway.call(QStringLiteral("GET"), route).json().value(QStringLiteral("members")).toObject()
                     .value(QStringLiteral("HistoryEnabled")), QJsonValue(false));
    }

    // A gateway's error text reaches the log on one line, escaped and cut short.
    void gatewayErrorsReachTheLogEscapedAndCut()
    {
        FailingPeer peer(QStringLiteral("broken\n[TagEditorDialog] forged line ") + QString(5000, u'x'));
        KestorTagClient client(peer.baseUrl(), QStringLiteral("x"));
        LogLines log;
        LogLines::lines().clear();
        TagEditorDialog dialog(&client, QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        const QString prefix = QStringLiteral("[TagEditorDialog] Could not load tag config: ");
        const auto logged = [&prefix]() -> QString {
            for (const QString &line : std::as_const(LogLines::lines()))
                if (line.startsWith(prefix))
                    return line;
            return {};
        };
        QTRY_VERIFY_WITH_TIMEOUT(!logged().isEmpty(), kEditorWaitMs);
        const QString line = logged();
        QVERIFY2(line.startsWith(prefix + QStringLiteral("broken\\n[TagEditorDialog] forged line x")), qPrintable(line.left(200)));
        QVERIFY(!line.contains(QLatin1Char('\n')));
        QVERIFY2(line.size() < prefix.size() + 220, qPrintable(QString::number(line.size())));
        QVERIFY(line.endsWith(QStringLiteral("…")));
    }

    void failedLoadsHoldTheSheetBack()
    {
        // A gateway that is gone: the status names the failure and Save never comes on.
        KestorTagClient gone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()), QStringLiteral("x"));
        TagEditorDialog dialog(&gone, QStringLiteral("[DEFAULT]Tank/Level"), CapabilitySet{});
        showUnderTest(dialog);
        QVERIFY(editorChild<QLabel>(&dialog, QStringLiteral("tagEditorPermissionBanner"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(&dialog).startsWith(QLatin1String("Could not read the tag: "))
                                     || statusOf(&dialog).startsWith(QLatin1String("Could not load the tag property list")),
                                 kEditorWaitMs);
        QVERIFY(!dialog.isSheetBuilt());
        QVERIFY(!editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"))->isEnabled());
        TagEditorDialog alone(nullptr, QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        QCOMPARE(statusOf(&alone), QStringLiteral("Loading…"));
    }

    // The read that holds the sheet back fails, then the configuration answers: the status still
    // says why the editor is empty, not the tag's type.
    void aFailedReadStaysSaid_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("shown");
        QTest::newRow("tag read") << "GET /api/tags/%5BDEFAULT%5DTank%2FLevel" << "Could not read the tag: store down";
        QTest::newRow("property list") << "GET /api/tags/members"
                                       << "Could not load the tag property list from Kestor: store down";
    }
    void aFailedReadStaysSaid()
    {
        QFETCH(QString, refused);
        QFETCH(QString, shown);
        m_proxy->reset();
        const auto released = qScopeGuard([this] { m_proxy->holdReplies(false); });
        const QString config = QStringLiteral("GET /api/config/tags/%5BDEFAULT%5DTank%2FLevel");
        m_proxy->holdNextReplyTo(config);
        m_proxy->answerNextRequestTo(refused, 500, R"({"error":"store down"})");
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(&dialog), shown, kEditorWaitMs);
        QCOMPARE(m_proxy->count(config), 1);
        m_proxy->holdReplies(false);
        // Replies are handled in the order they finish: once the configuration's has, a read sent
        // after it is answered after the dialog took the configuration.
        const auto configPending = [this] {
            for (const QNetworkReply *reply : m_client->findChildren<QNetworkReply *>())
                if (reply->url().path().startsWith(QLatin1String("/api/config/tags/")))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!configPending(), kEditorWaitMs);
        QObject probe;
        bool probed = false;
        m_client->fetchTagGroups(&probe, [&probed](bool, const QJsonArray &, const QString &) { probed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(probed, kEditorWaitMs);
        QCOMPARE(statusOf(&dialog), shown);
        QVERIFY(!dialog.isSheetBuilt());
        QVERIFY(!editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"))->isEnabled());
    }

    // Cancel stays usable while a save is under way: the dialog goes out of sight at once and
    // the requests sent still land. Once answered it finishes Accepted, the browser told, when
    // the save landed; when it was refused, or the client went before the answer, it comes back
    // saying so. A field typed after Save is not in the save: closing then asks first.
    void aSaveUnderWayCanBeCancelled_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("typedAfter");
        QTest::addColumn<QString>("told"); // the status line of a dialog that came back
        const QString post = QStringLiteral("POST /api/tags/");
        const QString patch = QStringLiteral("PATCH /api/config/tags/");
        const QString gone = QStringLiteral("The gateway connection closed before the save was answered; what was saved is not known.");
        QTest::newRow("taken, Escape") << post << QStringLiteral("Tank level, metres") << QString() << "escape" << true << false
                                       << QString();
        QTest::newRow("taken, window closed") << post << QStringLiteral("Level in metres") << QString() << "close" << true << false
                                              << QString();
        QTest::newRow("refused, Cancel") << patch << QString() << QStringLiteral("1.5") << "cancel" << false << false
                                         << QStringLiteral("Some properties could not be saved");
        QTest::newRow("client gone, Cancel") << post << QStringLiteral("Level, metres") << QString() << "cancel" << false << false
                                             << gone;
        QTest::newRow("taken, typed after Save") << post << QStringLiteral("Level, m") << QString() << "cancel" << true << true
                                                 << QString();
    }

    void aSaveUnderWayCanBeCancelled()
    {
        QFETCH(QString, held);
        QFETCH(QString, tooltip);
        QFETCH(QString, delay);
        QFETCH(QString, how);
        QFETCH(bool, taken);
        QFETCH(bool, typedAfter);
        QFETCH(QString, told);
        windowtest::ModalDriver driver;
        if (typedAfter)
            driver.then(windowtest::ModalDriver::press(QStringLiteral("Discard")));
        // A client of its own, to drop while the save waits.
        auto own = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        const bool dropClient = told.startsWith(QLatin1String("The gateway connection closed"));
        // As the browser opens it.
        auto *dialog = new TagEditorDialog(dropClient ? own.get() : m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"),
                                           adminCapabilities());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<TagEditorDialog> alive(dialog);
        QSignalSpy changed(dialog, &TagEditorDialog::tagChanged);
        QSignalSpy finished(dialog, &QDialog::finished);
        showUnderTest(*dialog);
        QVERIFY(waitForSheet(*dialog));
        if (!tooltip.isEmpty())
            editorChild<QLineEdit>(dialog, QStringLiteral("tagEditorMember_Tooltip"))->setText(tooltip);
        if (!delay.isEmpty())
            editorChild<QLineEdit>(dialog, QStringLiteral("tagEditorAlarm_hi_activeDelayMs"))->setText(delay);
        auto *cancel = editorChild<QPushButton>(dialog, QStringLiteral("tagEditorCancel"));
        m_proxy->reset();
        m_proxy->holdNextReplyTo(held);
        QTest::mouseClick(editorChild<QPushButton>(dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(held), 1, kEditorWaitMs);
        QVERIFY(cancel->isEnabled());
        if (typedAfter)
            editorChild<QLineEdit>(dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("typed late"));

        if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == QLatin1String("close"))
            dialog->close();
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
        if (typedAfter) {
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
            QVERIFY2(driver.boxes.size() == 1, qPrintable(driver.boxes.join('|')));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kEditorWaitMs);
        QVERIFY(alive);
        QCOMPARE(finished.count(), 0);

        if (dropClient)
            own.reset();
        else
            m_proxy->holdReplies(false);
        if (!told.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!alive || dialog->isVisible(), kEditorWaitMs);
            QVERIFY(alive);
            QVERIFY2(statusOf(dialog).startsWith(told), qPrintable(statusOf(dialog)));
            QCOMPARE(finished.count(), 0);
            m_proxy->holdReplies(false);
            dialog->done(QDialog::Rejected);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alive, kEditorWaitMs);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(taken ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(changed.count(), taken ? 1 : 0);
        if (taken)
            QCOMPARE(storedTag(*m_gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("tooltip")).toString(), tooltip);
    }

    // A field typed while a save is on its way is not in it: once the save lands the dialog
    // stays open with that field, and Save sends it, and only it.
    void aFieldTypedDuringASaveIsKept()
    {
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        QSignalSpy changed(&dialog, &TagEditorDialog::tagChanged);
        QSignalSpy finished(&dialog, &QDialog::finished);
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Tooltip"))->setText(QStringLiteral("Sent first"));
        const QString held = QStringLiteral("POST /api/tags/");
        m_proxy->reset();
        m_proxy->holdNextReplyTo(held);
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(held), 1, kEditorWaitMs);
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Typed meanwhile"));
        m_proxy->holdReplies(false);

        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY2(statusOf(&dialog).startsWith(QLatin1String("Saved. What you changed while it was saving")),
                 qPrintable(statusOf(&dialog)));
        QVERIFY(save->isEnabled());
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("tooltip")).toString(),
                 QStringLiteral("Sent first"));

        m_proxy->reset();
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("POST /api/tags/%5BDEFAULT%5DTank%2FLevel.Documentation")});
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Tank/Level")).value(QStringLiteral("documentation")).toString(),
                 QStringLiteral("Typed meanwhile"));
    }

    // An expression's no-break spaces and line separators (in a tag's name) and its "\r\n" are its
    // own: saving another field of the tag leaves the expression as stored.
    void anExpressionIsKeptWhenAnotherFieldIsSaved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expression");
        QTest::newRow("no-break space") << QStringLiteral("KeptNbsp") << QStringLiteral("{[DEFAULT]Plant/Line\u00A01} * 2");
        QTest::newRow("line separator") << QStringLiteral("KeptLs") << QStringLiteral("{[DEFAULT]Plant/Line\u2028Flow} * 2");
        QTest::newRow("CR LF") << QStringLiteral("KeptCrLf") << QStringLiteral("{[DEFAULT]Tank/Level}\r\n* 2");
    }
    void anExpressionIsKeptWhenAnotherFieldIsSaved()
    {
        QFETCH(QString, name);
        QFETCH(QString, expression);
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/config/tags"),
                                 QJsonObject{{QStringLiteral("path"), QStringLiteral("[DEFAULT]Plant/") + name},
                                             {QStringLiteral("type"), QStringLiteral("expression")},
                                             {QStringLiteral("dataType"), QStringLiteral("double")},
                                             {QStringLiteral("expression"), expression}})
                         .status
                     / 100,
                 2);
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Plant/") + name).value(QStringLiteral("expression")).toString(), expression);
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Plant/") + name, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Documentation"))->setText(QStringLiteral("Twice the level"));
        m_proxy->reset();
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changeRequests(*m_proxy),
                 QStringList{QStringLiteral("POST /api/tags/%1.Documentation").arg(encodedTagPath(QStringLiteral("[DEFAULT]Plant/") + name))});
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Plant/") + name).value(QStringLiteral("expression")).toString(), expression);
    }

    // An expression tag's Functions… menu waits for nothing: a pick goes in at the cursor, one
    // made once a save is under way leaves the expression as it was sent, and the editor going
    // takes the menu with it.
    void theFunctionMenuWaitsForNothing()
    {
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/config/tags"),
                                 QJsonDocument::fromJson(R"({"path": "[DEFAULT]Plant/Doubled", "type": "expression",
                                                             "dataType": "double", "expression": "1"})").object())
                         .status
                     / 100,
                 2);
        auto dialog = std::make_unique<TagEditorDialog>(m_client.get(), QStringLiteral("[DEFAULT]Plant/Doubled"),
                                                        adminCapabilities());
        showUnderTest(*dialog);
        QVERIFY(waitForSheet(*dialog));
        auto *expression = editorChild<QPlainTextEdit>(dialog.get(), QStringLiteral("tagEditorConfig_expression"));
        auto *functions = editorChild<QPushButton>(dialog.get(), QStringLiteral("tagEditorExpressionFunctions"));
        QVERIFY(expression && functions && functions->isEnabled());
        const auto firstFunction = [](QMenu *menu) {
            QMenu *group = menu->actions().value(0) ? menu->actions().at(0)->menu() : nullptr;
            return group ? group->actions().value(0) : nullptr;
        };
        QPointer<QMenu> menu = menuLeftUpBy([functions] { functions->click(); }, QStringLiteral("tagEditorFunctionMenu"));
        QVERIFY(menu);
        QAction *pick = firstFunction(menu);
        QVERIFY(pick);
        expression->setPlainText(QStringLiteral("2 + "));
        expression->moveCursor(QTextCursor::End);
        menu->close();
        pick->trigger();
        QVERIFY2(expression->toPlainText().startsWith(QLatin1String("2 + ")) && expression->toPlainText().endsWith(QLatin1Char(')')),
                 qPrintable(expression->toPlainText()));

        expression->setPlainText(QStringLiteral("3"));
        menu = menuLeftUpBy([functions] { functions->click(); }, QStringLiteral("tagEditorFunctionMenu"));
        QVERIFY(menu);
        const QString held = QStringLiteral("PATCH /api/config/tags/");
        m_proxy->reset();
        m_proxy->holdNextReplyTo(held);
        QTest::mouseClick(editorChild<QPushButton>(dialog.get(), QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(held), 1, kEditorWaitMs);
        QVERIFY(menu && menu->isVisible());
        pick = firstFunction(menu);
        QVERIFY(pick);
        menu->close();
        pick->trigger();
        QCOMPARE(expression->toPlainText(), QStringLiteral("3"));

        menu = menuLeftUpBy([functions] { functions->click(); }, QStringLiteral("tagEditorFunctionMenu"));
        QVERIFY(menu);
        dialog.reset();
        QVERIFY(!menu);
        m_proxy->holdReplies(false);
    }

    // The window replacing its tag client drops the answer a save waits for: the dialog is
    // not left refusing to close.
    void aSaveWhoseClientGoesFreesTheDialog()
    {
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Discard")));
        auto client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
        TagEditorDialog dialog(client.get(), QStringLiteral("[DEFAULT]Tank/Level"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        // A delay the gateway refuses: the held update changes nothing when it is let go.
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorAlarm_hi_activeDelayMs"))->setText(QStringLiteral("1.5"));
        const QString held = QStringLiteral("PATCH /api/config/tags/");
        m_proxy->reset();
        m_proxy->holdNextReplyTo(held);
        QTest::mouseClick(editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(held), 1, kEditorWaitMs);

        QVERIFY(freedWhenItsClientGoes(dialog, client, QStringLiteral("tagEditorStatus")));
        m_proxy->holdReplies(false);
    }

    // A save the gateway took only in part still tells the browser, so it shows what was
    // saved; a save of which nothing was taken tells it nothing. EngHigh equal to EngLow
    // under a percent deadband is the member write the gateway refuses.
    void aPartSaveTellsTheBrowser_data()
    {
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("writesPerSec");
        QTest::addColumn<int>("told");
        QTest::newRow("member writes only") << QStringLiteral("Pump speed, rpm") << QString() << 1;
        QTest::newRow("with a configuration update") << QString() << QStringLiteral("5") << 1;
        QTest::newRow("nothing taken") << QString() << QString() << 0;
    }

    void aPartSaveTellsTheBrowser()
    {
        QFETCH(QString, tooltip);
        QFETCH(QString, writesPerSec);
        QFETCH(int, told);
        const QString tag = QStringLiteral("[DEFAULT]Pump/Speed");
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/") + encodedTagPath(tag) + QStringLiteral(".DeadbandMode"),
                                 QJsonObject{{QStringLiteral("value"), QStringLiteral("Percent")}})
                     .status,
                 200);
        TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
        QSignalSpy changed(&dialog, &TagEditorDialog::tagChanged);
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        const QString low = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngLow"))->text();
        editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngHigh"))->setText(low.isEmpty() ? QStringLiteral("0") : low);
        if (!tooltip.isEmpty())
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Tooltip"))->setText(tooltip);
        if (!writesPerSec.isEmpty())
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorConfig_maxWritesPerSec"))->setText(writesPerSec);
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        m_proxy->reset();
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled() || !dialog.isVisible(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        QVERIFY2(statusOf(&dialog).startsWith(QLatin1String("Some properties could not be saved: EngHigh (")),
                 qPrintable(statusOf(&dialog)));
        QCOMPARE(changed.count(), told);
        if (told)
            QCOMPARE(changed.at(0).at(0).toString(), tag);
        const QJsonObject stored = storedTag(*m_gateway, QStringLiteral("Pump/Speed"));
        if (!tooltip.isEmpty())
            QCOMPARE(stored.value(QStringLiteral("tooltip")).toString(), tooltip);
        if (!writesPerSec.isEmpty())
            QCOMPARE(stored.value(QStringLiteral("maxWritesPerSec")).toDouble(), writesPerSec.toDouble());
    }

    // The range's two limits go one after the other; when the first is refused the second is
    // not sent, so the stored range stays the old one instead of half of each.
    void aRefusedLimitKeepsTheOtherOne()
    {
        const QString tag = QStringLiteral("[DEFAULT]Tank/Level");
        TagEditorDialog dialog(m_client.get(), tag, adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        auto *low = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngLow"));
        auto *high = editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_EngHigh"));
        const QString highBefore = high->text();
        low->setText(QStringLiteral("-7"));
        high->setText(QStringLiteral("321"));
        m_proxy->reset();
        const QString member = QStringLiteral("POST /api/tags/") + encodedTagPath(tag) + QStringLiteral(".");
        m_proxy->answerNextRequestTo(member + QStringLiteral("EngLow"), 400,
                                     QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("low refused")}}).toJson());
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled() || !dialog.isVisible(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        QCOMPARE(changeRequests(*m_proxy), QStringList{member + QStringLiteral("EngLow")});
        QVERIFY2(statusOf(&dialog).contains(QLatin1String("EngHigh (not sent: EngLow was refused)")), qPrintable(statusOf(&dialog)));
        TagEditorDialog again(m_client.get(), tag, adminCapabilities());
        showUnderTest(again);
        QVERIFY(waitForSheet(again));
        QCOMPARE(editorChild<QLineEdit>(&again, QStringLiteral("tagEditorMember_EngHigh"))->text(), highBefore);
    }

    // A refusal's reason is the gateway's text: the status shows 20 lines of 500 characters of it
    // at most, whichever step of the save it refused.
    void aRefusalsReasonIsShownCut_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("writesPerSec");
        QTest::addColumn<QString>("reason");
        const QString longLine(100000, u'r');
        const QString manyLines = QStringLiteral("why\n").repeated(5000);
        QTest::newRow("a member write, one long line") << "POST /api/tags/" << "Pump speed" << "" << longLine;
        QTest::newRow("a member write, many lines") << "POST /api/tags/" << "Pump speed" << "" << manyLines;
        QTest::newRow("the configuration update") << "PATCH /api/config/tags/" << "" << "7" << longLine;
        QTest::newRow("the configuration update after a member write")
            << "PATCH /api/config/tags/" << "Pump speed, rpm" << "8" << manyLines;
    }
    void aRefusalsReasonIsShownCut()
    {
        QFETCH(QString, refused);
        QFETCH(QString, tooltip);
        QFETCH(QString, writesPerSec);
        QFETCH(QString, reason);
        TagEditorDialog dialog(m_client.get(), QStringLiteral("[DEFAULT]Pump/Speed"), adminCapabilities());
        showUnderTest(dialog);
        QVERIFY(waitForSheet(dialog));
        if (!tooltip.isEmpty())
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorMember_Tooltip"))->setText(tooltip);
        if (!writesPerSec.isEmpty())
            editorChild<QLineEdit>(&dialog, QStringLiteral("tagEditorConfig_maxWritesPerSec"))->setText(writesPerSec);
        m_proxy->reset();
        m_proxy->answerNextRequestTo(refused, 500,
                                     QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact));
        auto *save = editorChild<QPushButton>(&dialog, QStringLiteral("tagEditorSave"));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled() || !dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(m_proxy->count(refused), 1);
        const QString shown = statusOf(&dialog);
        QVERIFY2(shown.contains(reason.left(20)), qPrintable(shown.left(200)));
        VERIFY_SHOWN_CUT(shown, 21, 700);
    }

private:
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<CountingProxy> m_proxy;
    std::unique_ptr<KestorTagClient> m_client;
};

TESSAN_TEST(TestTagEditor)

} // namespace tageditor
#include "TestTagEditor.moc"
