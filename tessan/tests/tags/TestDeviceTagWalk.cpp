// The walk a folder's check starts, against a device stand-in whose references loop: it
// ends at its bounds, leaves what it did not list unchecked and says so.
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"

#include "shell/ShellTests.h"
#include "tags/DeviceTagImportDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>

namespace devicetagwalk {

using namespace ostrel::tessan;
using namespace ostrel::test;
using namespace tageditorstest;
using ostrel::tessan::test::CountingProxy;

namespace {

QByteArray nodesReply(const QJsonArray &nodes)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("nodes"), nodes}}).toJson(QJsonDocument::Compact);
}

QJsonObject node(const QString &name, const QString &path, bool folder)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("path"), path},
            {QStringLiteral("dataType"), folder ? QString() : QStringLiteral("Float")},
            {QStringLiteral("isFolder"), folder}};
}

// One OPC UA device whose every folder lists a folder Loop (back to its parent, so one level
// longer each time) and a leaf REAL; `twice` lists each Loop two times over.
FixtureReply loopingDevice(const FixtureRequest &request, bool twice)
{
    const QUrl url(QString::fromUtf8(request.target));
    if (url.path() == QLatin1String("/api/devices"))
        return {200, R"({"devices":[{"name":"ua1","driver":"opc-ua","connected":true}]})"};
    if (url.path() == QLatin1String("/api/config/tag-groups"))
        return {200, R"({"groups":[]})"};
    if (url.path() != QLatin1String("/api/devices/ua1/browse"))
        return {404, R"({"error":"no such route"})"};
    const QString path = QUrlQuery(url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    if (path.isEmpty())
        return {200, nodesReply({node(QStringLiteral("Objects"), QStringLiteral("Objects"), true)})};
    QJsonArray nodes{node(QStringLiteral("Loop"), path + QStringLiteral("/Loop"), true),
                     node(QStringLiteral("REAL"), path + QStringLiteral("/REAL"), false)};
    if (twice)
        nodes.append(node(QStringLiteral("Loop"), path + QStringLiteral("/Loop"), true));
    return {200, nodesReply(nodes)};
}

// Folders Big (50 folders of 50 empty folders each: more than the walk lists) and Other (a
// leaf T and a folder Deeper). The walk lists one folder at a time, so once the browse before
// the one that fills its last place is in, the relay is told to hold the next: a check made
// while it is held finds the walk at its bound.
FixtureReply wideDevice(const FixtureRequest &request, int &browsed, CountingProxy &relay)
{
    const QUrl url(QString::fromUtf8(request.target));
    if (url.path() == QLatin1String("/api/devices"))
        return {200, R"({"devices":[{"name":"ua1","driver":"opc-ua","connected":true}]})"};
    if (url.path() == QLatin1String("/api/config/tag-groups"))
        return {200, R"({"groups":[]})"};
    if (url.path() != QLatin1String("/api/devices/ua1/browse"))
        return {404, R"({"error":"no such route"})"};
    const QString path = QUrlQuery(url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    QJsonArray nodes;
    if (path.isEmpty()) {
        nodes = {node(QStringLiteral("Big"), QStringLiteral("Big"), true),
                 node(QStringLiteral("Other"), QStringLiteral("Other"), true)};
    } else if (path == QLatin1String("Other")) {
        nodes = {node(QStringLiteral("T"), QStringLiteral("Other/T"), false),
                 node(QStringLiteral("Deeper"), QStringLiteral("Other/Deeper"), true)};
    } else if (path.count(QLatin1Char('/')) < 2) {
        for (int i = 0; i < 50; ++i)
            nodes.append(node(QStringLiteral("F%1").arg(i), path + QStringLiteral("/F%1").arg(i), true));
    }
    if (path.startsWith(QLatin1String("Big")) && ++browsed == DeviceTagImportDialog::kMaxWalkedFolders - 1)
        relay.holdNextReplyTo(QStringLiteral("GET /api/devices/ua1/browse?path=Big"));
    return {200, nodesReply(nodes)};
}

int browses(const FixtureHttpServer &device)
{
    int count = 0;
    for (const FixtureRequest &request : device.seen)
        count += request.target.startsWith("/api/devices/ua1/browse?") ? 1 : 0;
    return count;
}

} // namespace

class TestDeviceTagWalk : public QObject
{
    Q_OBJECT
private slots:
    void aLoopingDeviceIsWalkedSoDeep_data()
    {
        QTest::addColumn<bool>("twice");
        QTest::newRow("each folder once") << false;
        QTest::newRow("each folder listed twice") << true;
    }

    void aLoopingDeviceIsWalkedSoDeep()
    {
        QFETCH(bool, twice);
        FixtureHttpServer device([twice](const FixtureRequest &request) { return loopingDevice(request, twice); });
        KestorTagClient client(device.baseUrl(), QStringLiteral("x"));
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, kEditorWaitMs);
        QTreeWidgetItem *top = tree->topLevelItem(0);
        top->setCheckState(0, Qt::Checked);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QLatin1String("left unchecked")), kEditorWaitMs);

        // Objects and the 16 levels below it are listed; the Loop below them is not, and unchecked.
        QCOMPARE(browses(device), DeviceTagImportDialog::kMaxWalkDepth + 1);
        // Listed twice: the second Loop of each of the 16 levels, and both below them.
        QCOMPARE(status->text().section(QLatin1Char(' '), 0, 0), twice ? QStringLiteral("18") : QStringLiteral("1"));
        int checkedLeaves = 0;
        QTreeWidgetItem *deepest = top;
        for (QTreeWidgetItem *folder = top; folder;) {
            deepest = folder;
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; i < folder->childCount(); ++i) {
                QTreeWidgetItem *child = folder->child(i);
                if (child->text(0) == QLatin1String("REAL"))
                    checkedLeaves += child->checkState(0) == Qt::Checked ? 1 : 0;
                else if (!next && child->text(0) == QLatin1String("Loop"))
                    next = child;
            }
            folder = next;
        }
        QCOMPARE(checkedLeaves, DeviceTagImportDialog::kMaxWalkDepth + 1);
        QCOMPARE(deepest->checkState(0), Qt::Unchecked);
        QCOMPARE(top->checkState(0), Qt::PartiallyChecked);
        QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("deviceImportButton"))->isEnabled());
    }

    // A folder checked by hand while the walk is at its bound keeps its check and is listed;
    // the walk still leaves the folders below it, and says so.
    void aFolderCheckedByHandStaysChecked()
    {
        int browsed = 0;
        std::unique_ptr<CountingProxy> relay;
        FixtureHttpServer device([&browsed, &relay](const FixtureRequest &request) { return wideDevice(request, browsed, *relay); });
        relay = std::make_unique<CountingProxy>(device.serverPort());
        KestorTagClient client(relay->baseUrl(), QStringLiteral("x"));
        DeviceTagImportDialog dialog({QStringLiteral("DEFAULT")}, &client);
        showUnderTest(dialog);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("deviceImportTree"));
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("deviceImportStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 2, kEditorWaitMs);
        QTreeWidgetItem *big = tree->topLevelItem(0);
        QTreeWidgetItem *other = tree->topLevelItem(1);
        QCOMPARE(other->text(0), QStringLiteral("Other"));
        big->setCheckState(0, Qt::Checked);
        QTRY_COMPARE_WITH_TIMEOUT(browsed, DeviceTagImportDialog::kMaxWalkedFolders, 150000);
        other->setCheckState(0, Qt::Checked);
        relay->holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QLatin1String("left unchecked")), kEditorWaitMs);

        QCOMPARE(other->childCount(), 2);
        QCOMPARE(other->child(0)->text(0), QStringLiteral("T"));
        QCOMPARE(other->child(0)->checkState(0), Qt::Checked);
        QCOMPARE(other->child(1)->checkState(0), Qt::Unchecked);
        QCOMPARE(other->checkState(0), Qt::PartiallyChecked);
        // The 551 folders of Big past the bound, and Deeper.
        QCOMPARE(status->text().section(QLatin1Char(' '), 0, 0), QStringLiteral("552"));
    }
};

TESSAN_TEST(TestDeviceTagWalk)

} // namespace devicetagwalk
#include "TestDeviceTagWalk.moc"
