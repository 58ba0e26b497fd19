// Saved connections and recovery snapshots: formats, seeding, owner-only files,
// and unreadable files kept aside instead of overwritten.
#include "ShellTests.h"

#include "session/KestorConnectionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace connectionstore {

using namespace ostrel::tessan;

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// No bit for the group or for others.
bool ownerOnly(const QString &path)
{
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (QFile::permissions(path) & others) == 0;
}
} // namespace

class TestConnectionStore : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    }

    void firstLaunchSeedsOneOwnerOnlyEntry()
    {
        KestorConnectionStore store;
        store.load();
        QCOMPARE(store.connections.size(), 1);
        QCOMPARE(store.connections[0].name, QStringLiteral("Local Dev"));
        QCOMPARE(store.connections[0].url, QStringLiteral("https://localhost:8443"));
        QCOMPARE(store.connections[0].id.size(), 36);
        QVERIFY(!store.connections[0].id.contains(QLatin1Char('{')));
        QVERIFY(ownerOnly(connectionsFilePath()));
        QVERIFY(ownerOnly(QFileInfo(connectionsFilePath()).absolutePath()));
        KestorConnectionStore again;
        again.load();
        QCOMPARE(again.connections[0].id, store.connections[0].id);
    }

    void loadKeepsNamedObjectsOnly()
    {
        writeFile(connectionsFilePath(), "[{\"id\":\"1\",\"name\":\"A\",\"url\":\"https://a:8443\"},"
                                         "{\"id\":\"2\",\"name\":\"\"},7,"
                                         "{\"id\":\"1\",\"name\":\"B\",\"url\":\"http://b\",\"project\":\"P\"}]");
        KestorConnectionStore store;
        store.load();
        QCOMPARE(store.connections.size(), 2);
        QCOMPARE(store.connections[0].project, QString());
        QCOMPARE(store.remove(QStringLiteral("1")), 2);
        store.upsert({QStringLiteral("9"), QStringLiteral("N"), QStringLiteral("http://n"), QString()});
        store.update({QStringLiteral("nope"), QStringLiteral("X"), QString(), QString()});
        QVERIFY(store.save());
        QCOMPARE(readFile(connectionsFilePath()).count("\"project\": \"\""), 1);
        KestorConnectionStore empty;
        writeFile(connectionsFilePath(), "[]");
        empty.load();
        QVERIFY(empty.connections.isEmpty());
        QCOMPARE(readFile(connectionsFilePath()), QByteArray("[]"));
    }

    void unreadableFileIsMovedAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("object") << QByteArray(R"({"id":"1"})");
        QTest::newRow("truncated") << QByteArray(R"([{"id":"1","name":"A")");
        QTest::newRow("empty") << QByteArray();
    }
    void unreadableFileIsMovedAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        writeFile(connectionsFilePath(), content);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed JSON"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("moved the unreadable file"));
        KestorConnectionStore store;
        store.load();
        QVERIFY(store.connections.isEmpty());
        QCOMPARE(readFile(connectionsFilePath() + QStringLiteral(".bad")), content);
        store.connections.append({QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("http://a"), QString()});
        QVERIFY(store.save());
        QCOMPARE(readFile(connectionsFilePath() + QStringLiteral(".bad")), content);
    }

    void sanitizedSnapshotPaths()
    {
        QCOMPARE(sanitizeFileName(QStringLiteral("gw.local:8443")), QStringLiteral("gw.local_8443"));
        QCOMPARE(sanitizeFileName(QStringLiteral("a b/c_d-e.f")), QStringLiteral("a_b_c_d-e.f"));
        QVERIFY(CrashRecoveryStore::snapshotPath(QStringLiteral("h:1"), QStringLiteral("My Plant"))
                    .endsWith(QStringLiteral("/recovery/h_1/My_Plant.json")));
    }

    void snapshotsRoundTripAndRefuseEmptyKeys()
    {
        QTest::ignoreMessage(QtWarningMsg, "[CrashRecoveryStore] Refusing to write snapshot with empty connKey/project");
        QVERIFY(!CrashRecoveryStore::save(QStringLiteral("h_1"), QString(), {}));
        QVERIFY(CrashRecoveryStore::save(QStringLiteral("h:1"), QStringLiteral("P"), {{"screens", QVariantList{1, 2}}}));
        const QString path = CrashRecoveryStore::snapshotPath(QStringLiteral("h:1"), QStringLiteral("P"));
        QVERIFY(ownerOnly(path));
        QVERIFY(ownerOnly(recoveryDir()));
        const RecoverySnapshot s = CrashRecoveryStore::load(QStringLiteral("h:1"), QStringLiteral("P"));
        QVERIFY(s.present);
        QVERIFY(s.savedAt.isValid());
        QCOMPARE(s.payload.value(QStringLiteral("screens")).toList().size(), 2);
        CrashRecoveryStore::discard(QString(), QStringLiteral("P"));
        QVERIFY(QFile::exists(path));
        CrashRecoveryStore::discard(QStringLiteral("h:1"), QStringLiteral("P"));
        QVERIFY(!QFile::exists(path));
    }

    // The snapshot written after a reload that kept the edits sits beside the kept one: each is
    // read, written and discarded apart, and no project's own snapshot is either.
    void aSnapshotAfterAReloadSitsBesideTheKeptOne()
    {
        using Slot = CrashRecoveryStore::Slot;
        const QString key = QStringLiteral("h:1");
        QVERIFY(CrashRecoveryStore::save(key, QStringLiteral("P"), {{"kept", 1}}));
        QVERIFY(CrashRecoveryStore::save(key, QStringLiteral("P"), {{"later", 2}}, {}, Slot::AfterReload));
        // Named as the directory the later ones go to.
        QVERIFY(CrashRecoveryStore::save(key, QStringLiteral("after-reload"), {{"other", 3}}));
        const QString later = CrashRecoveryStore::snapshotPath(key, QStringLiteral("P"), Slot::AfterReload);
        QVERIFY(later != CrashRecoveryStore::snapshotPath(key, QStringLiteral("P")));
        QVERIFY(ownerOnly(later));
        QVERIFY(ownerOnly(QFileInfo(later).absolutePath()));
        const RecoverySnapshot own = CrashRecoveryStore::load(key, QStringLiteral("P"));
        const RecoverySnapshot after = CrashRecoveryStore::load(key, QStringLiteral("P"), Slot::AfterReload);
        QCOMPARE(own.payload, (QVariantMap{{"kept", 1}}));
        QVERIFY(own.slot == Slot::Own);
        QCOMPARE(after.payload, (QVariantMap{{"later", 2}}));
        QVERIFY(after.slot == Slot::AfterReload);
        QCOMPARE(CrashRecoveryStore::load(key, QStringLiteral("after-reload")).payload, (QVariantMap{{"other", 3}}));
        CrashRecoveryStore::discard(key, QStringLiteral("P"), Slot::AfterReload);
        QVERIFY(!QFile::exists(later));
        QCOMPARE(CrashRecoveryStore::load(key, QStringLiteral("P")).payload, (QVariantMap{{"kept", 1}}));
        QVERIFY(!CrashRecoveryStore::load(key, QStringLiteral("P"), Slot::AfterReload).present);
    }

    // The notification settings' edits sit beside the payload; a snapshot without them, as an
    // older designer wrote it, or with anything but an object there, has none.
    void snapshotsKeepNotificationSettingsBesideThePayload_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("kept");
        QTest::newRow("kept") << QByteArray(R"({"payload":{"a":1},"notificationSettings":{"enabled":true}})") << true;
        QTest::newRow("older snapshot") << QByteArray(R"({"payload":{"a":1}})") << false;
        QTest::newRow("not an object") << QByteArray(R"({"payload":{"a":1},"notificationSettings":[true]})") << false;
    }

    void snapshotsKeepNotificationSettingsBesideThePayload()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, kept);
        writeFile(CrashRecoveryStore::snapshotPath(QStringLiteral("k"), QStringLiteral("N")), file);
        const RecoverySnapshot read = CrashRecoveryStore::load(QStringLiteral("k"), QStringLiteral("N"));
        QVERIFY(read.present);
        QCOMPARE(read.payload.value(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(read.notificationSettings.value(QStringLiteral("enabled")).toBool(), kept);
        QCOMPARE(read.notificationSettings.isEmpty(), !kept);
        // Written back as read: none leaves the member out, for the older designers.
        QVERIFY(CrashRecoveryStore::save(QStringLiteral("k"), QStringLiteral("N"), read.payload, read.notificationSettings));
        const QJsonObject root = QJsonDocument::fromJson(readFile(CrashRecoveryStore::snapshotPath(QStringLiteral("k"), QStringLiteral("N")))).object();
        QCOMPARE(root.contains(QStringLiteral("notificationSettings")), kept);
        QCOMPARE(CrashRecoveryStore::load(QStringLiteral("k"), QStringLiteral("N")).notificationSettings, read.notificationSettings);
        CrashRecoveryStore::discard(QStringLiteral("k"), QStringLiteral("N"));
    }

    void damagedSnapshotsCountAsAbsent()
    {
        const QString path = CrashRecoveryStore::snapshotPath(QStringLiteral("k"), QStringLiteral("P"));
        writeFile(path, R"({"savedAt":"x","payload":[1]})");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("missing a payload object"));
        QVERIFY(!CrashRecoveryStore::load(QStringLiteral("k"), QStringLiteral("P")).present);
        writeFile(path, R"({"payload":{"a":1}})");
        const RecoverySnapshot noTime = CrashRecoveryStore::load(QStringLiteral("k"), QStringLiteral("P"));
        QVERIFY(noTime.present && !noTime.savedAt.isValid());
        writeFile(path, "{not json");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Corrupt snapshot .* treating as absent"));
        QVERIFY(!CrashRecoveryStore::load(QStringLiteral("k"), QStringLiteral("P")).present);
        QCOMPARE(readFile(path + QStringLiteral(".bad")), QByteArray("{not json"));
    }

    // A write cut off part-way leaves the atomic write's temporary file beside the snapshot.
    void leftoversOfCutOffWritesGoAndNothingElse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("removed");
        QTest::newRow("cut-off write") << QStringLiteral("P.json.aB3xYz") << true << true;
        QTest::newRow("write on its way") << QStringLiteral("P.json.aB3xYz") << false << false;
        QTest::newRow("the snapshot") << QStringLiteral("P.json") << true << false;
        QTest::newRow("set aside as unreadable") << QStringLiteral("P.json.bad") << true << false;
        QTest::newRow("another project's") << QStringLiteral("Q.json.aB3xYz") << true << false;
        QTest::newRow("longer name") << QStringLiteral("P.json.aB3xYz1") << true << false;
        QTest::newRow("not letters or digits") << QStringLiteral("P.json.aB3-yz") << true << false;
        QTest::newRow("cut-off write after a reload") << QStringLiteral("after-reload/P.json.aB3xYz") << true << true;
        QTest::newRow("another's after a reload") << QStringLiteral("after-reload/Q.json.aB3xYz") << true << false;
    }
    void leftoversOfCutOffWritesGoAndNothingElse()
    {
        QFETCH(QString, name);
        QFETCH(bool, stale);
        QFETCH(bool, removed);
        QVERIFY(CrashRecoveryStore::save(QStringLiteral("k"), QStringLiteral("P"), {{QStringLiteral("a"), 1}}));
        const QString snapshot = CrashRecoveryStore::snapshotPath(QStringLiteral("k"), QStringLiteral("P"));
        const QString path = QFileInfo(snapshot).absolutePath() + QLatin1Char('/') + name;
        if (path != snapshot)
            writeFile(path, "{\"payload\":");
        if (stale) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
        }
        CrashRecoveryStore::removeStaleTemporaries(QStringLiteral("k"), QStringLiteral("P"));
        QCOMPARE(QFileInfo::exists(path), !removed);
        QVERIFY(CrashRecoveryStore::load(QStringLiteral("k"), QStringLiteral("P")).present);
    }
};

SHELL_TEST(TestConnectionStore)

} // namespace connectionstore
#include "TestConnectionStore.moc"
