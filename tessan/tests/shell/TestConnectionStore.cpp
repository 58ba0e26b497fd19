// Saved connections and recovery snapshots: formats, seeding, owner-only files,
// and unreadable files kept aside instead of overwritten.
#include "DeepDataHome.h"
#include "ShellTests.h"

#include "session/KestorConnectionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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

void setModified(const QString &path, int minutesAgo)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
}

// The pid of a process that has ended, as a crashed designer's lock names it.
QByteArray goneProcessPid()
{
    QProcess gone;
    gone.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    if (!gone.waitForFinished(30000))
        return {};
    return gone.readAllStandardOutput().trimmed();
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
        const KestorConnection nope{QStringLiteral("nope"), QStringLiteral("X"), QString(), QString()};
        store.update(nope, nope);
        QVERIFY(store.save());
        QCOMPARE(readFile(connectionsFilePath()).count("\"project\": \"\""), 1);
        KestorConnectionStore empty;
        writeFile(connectionsFilePath(), "[]");
        empty.load();
        QVERIFY(empty.connections.isEmpty());
        QCOMPARE(readFile(connectionsFilePath()), QByteArray("[]"));
    }

    // What a newer designer wrote beside an entry's four members goes back with it, nested ones
    // too, through a save with no edit and through an edit of that entry; one added here has none.
    void entriesKeepMembersThisDesignerDoesNotKnow()
    {
        const QByteArray file = R"([{"id":"1","name":"A","url":"https://a:8443","project":"P","pinned":true,)"
                                R"("tls":{"pin":"sha256/x","seen":[1,2]},"lastUser":"ann"},)"
                                R"({"id":"2","name":"B","url":"http://b","project":"","color":7}])";
        const QJsonArray before = QJsonDocument::fromJson(file).array();
        writeFile(connectionsFilePath(), file);
        KestorConnectionStore store;
        store.load();
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), before);

        KestorConnection renamed = store.connections.at(0);
        renamed.name = QStringLiteral("A2");
        store.update(store.connections.at(0), renamed);
        store.upsert({QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("http://c"), QString()});
        QVERIFY(store.save());
        const QJsonArray after = QJsonDocument::fromJson(readFile(connectionsFilePath())).array();
        QJsonObject expected = before.at(0).toObject();
        expected.insert(QStringLiteral("name"), QStringLiteral("A2"));
        QCOMPARE(after.at(0).toObject(), expected);
        QCOMPARE(after.at(1), before.at(1));
        QCOMPARE(after.at(2).toObject(), store.connections.at(2).toJson());
    }

    // Entries with no id, or one they share, each go back with their own members, told apart by
    // their place among those of that id: one's certificate pin is never written into another
    // gateway's entry, and none is lost through a save, an edit of the first of an id or the
    // removal of another id.
    void entriesWithoutAnIdOfTheirOwnKeepTheirOwnMembers()
    {
        const QByteArray file = R"([{"name":"A","url":"https://a:8443","project":"","tls":{"pin":"sha256/a"}},)"
                                R"({"name":"B","url":"https://b:8443","project":"","color":2},)"
                                R"({"id":"7","name":"C","url":"https://c:8443","project":"","tls":{"pin":"sha256/c"}},)"
                                R"({"id":"x","name":"X","url":"https://x:8443","project":""},)"
                                R"({"id":"7","name":"D","url":"https://d:8443","project":""},)"
                                R"({"id":"7","name":"E","url":"https://e:8443","project":"","lastUser":"eve"}])";
        // Written back with all four members, an entry without an id with an empty one.
        QJsonArray before;
        for (const QJsonValue &v : QJsonDocument::fromJson(file).array()) {
            QJsonObject entry = v.toObject();
            if (!entry.contains(QStringLiteral("id")))
                entry.insert(QStringLiteral("id"), QString());
            before.append(entry);
        }
        writeFile(connectionsFilePath(), file);
        KestorConnectionStore store;
        store.load();
        QCOMPARE(store.connections.size(), 6);
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), before);

        KestorConnection renamed = store.connections.at(2);
        renamed.name = QStringLiteral("C2");
        store.update(store.connections.at(2), renamed);
        QCOMPARE(store.remove(QStringLiteral("x")), 1);
        store.connections.append({QString(), QStringLiteral("F"), QStringLiteral("https://f:8443"), QString()});
        QVERIFY(store.save());
        const QJsonArray after = QJsonDocument::fromJson(readFile(connectionsFilePath())).array();
        QJsonObject c2 = before.at(2).toObject();
        c2.insert(QStringLiteral("name"), QStringLiteral("C2"));
        const QJsonArray expected{before.at(0), before.at(1), c2, before.at(4), before.at(5),
                                  store.connections.last().toJson()};
        QCOMPARE(after, expected);
    }

    // The entry the user edits or launches is the one written, not the first of its id: the
    // first keeps its own members, and no certificate pin moves to another gateway.
    void editingOrLaunchingALaterEntryOfAnIdLeavesTheFirstAsItWas()
    {
        const QByteArray file = R"([{"id":"","name":"A","url":"https://a:8443","project":"","tls":{"pin":"sha256/a"}},)"
                                R"({"id":"","name":"B","url":"https://b:8443","project":"","color":2},)"
                                R"({"id":"7","name":"C","url":"https://c:8443","project":"","tls":{"pin":"sha256/c"}},)"
                                R"({"id":"7","name":"D","url":"https://d:8443","project":""},)"
                                R"({"id":"7","name":"E","url":"https://e:8443","project":"","lastUser":"eve"}])";
        const QJsonArray before = QJsonDocument::fromJson(file).array();
        writeFile(connectionsFilePath(), file);
        KestorConnectionStore store;
        store.load();

        // Launching runs upsert with the card as it was picked.
        const KestorConnection b = store.connections.at(1);
        const KestorConnection d = store.connections.at(3);
        store.upsert(b);
        store.upsert(d);
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), before);

        // Edits, each of a later entry of an id.
        KestorConnection b2 = b;
        b2.name = QStringLiteral("B2");
        b2.url = QStringLiteral("https://b2:8443");
        store.update(b, b2);
        KestorConnection e2 = store.connections.at(4);
        e2.name = QStringLiteral("E2");
        store.update(store.connections.at(4), e2);
        // An entry of a shared id that matches none is not taken for the first of it.
        KestorConnection stray = d;
        stray.name = QStringLiteral("D elsewhere");
        store.upsert(stray);
        store.upsert(b2);
        QVERIFY(store.save());

        const QJsonArray after = QJsonDocument::fromJson(readFile(connectionsFilePath())).array();
        QJsonObject bEdited = before.at(1).toObject();
        bEdited.insert(QStringLiteral("name"), QStringLiteral("B2"));
        bEdited.insert(QStringLiteral("url"), QStringLiteral("https://b2:8443"));
        QJsonObject eEdited = before.at(4).toObject();
        eEdited.insert(QStringLiteral("name"), QStringLiteral("E2"));
        const QJsonArray expected{before.at(0), bEdited, before.at(2), before.at(3), eEdited, stray.toJson()};
        QCOMPARE(after, expected);
    }

    // What load does not show (an entry without a name, or of a name that is no text, and what is no
    // entry at all) goes back as it was through a save, in its place among the others, through an
    // edit, a removal and an addition of the shown ones too; it never turns into a card.
    void whatLoadDoesNotShowGoesBackAsItWas()
    {
        const QByteArray file = R"([{"id":"u1","url":"https://hidden:8443","project":"P","tls":{"pin":"sha256/u"},"note":"line 2"},)"
                                R"({"id":"1","name":"A","url":"https://a:8443","project":""},)"
                                R"({"id":"u2","name":"","url":"https://empty:8443"},)"
                                R"({"id":"u3","name":7,"url":"https://seven:8443","lastUser":"ann"},)"
                                R"("a note",)"
                                R"({"id":"2","name":"B","url":"https://b:8443","project":""}])";
        const QJsonArray before = QJsonDocument::fromJson(file).array();
        writeFile(connectionsFilePath(), file);
        KestorConnectionStore store;
        store.load();
        QCOMPARE(store.connections.size(), 2);
        QCOMPARE(store.connections.at(0).name, QStringLiteral("A"));
        QCOMPARE(store.connections.at(1).name, QStringLiteral("B"));
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), before);

        KestorConnection a2 = store.connections.at(0);
        a2.name = QStringLiteral("A2");
        store.update(store.connections.at(0), a2);
        QCOMPARE(store.remove(QStringLiteral("2")), 1);
        // An id a hidden entry holds names no card: removing it leaves that entry alone.
        QCOMPARE(store.remove(QStringLiteral("u1")), 0);
        const KestorConnection c{QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("https://c:8443"), QString()};
        store.upsert(c);
        QVERIFY(store.save());
        QJsonObject aEdited = before.at(1).toObject();
        aEdited.insert(QStringLiteral("name"), QStringLiteral("A2"));
        const QJsonArray expected{before.at(0), aEdited, before.at(2), before.at(3), before.at(4), c.toJson()};
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), expected);

        KestorConnectionStore again;
        again.load();
        QCOMPARE(again.connections.size(), 2);
        QVERIFY(again.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), expected);
    }

    // The members of a removed entry leave with it: a gateway added later under the same id, or with
    // none, starts without the certificate pin of the removed one.
    void theMembersOfARemovedEntryGoWithIt()
    {
        const QByteArray file = R"([{"name":"A","url":"https://a:8443","project":"","tls":{"pin":"sha256/a"}},)"
                                R"({"id":"7","name":"C","url":"https://c:8443","project":"","tls":{"pin":"sha256/c"}}])";
        writeFile(connectionsFilePath(), file);
        KestorConnectionStore store;
        store.load();
        QCOMPARE(store.remove(QString()), 1);
        QCOMPARE(store.remove(QStringLiteral("7")), 1);
        const KestorConnection g{QString(), QStringLiteral("G"), QStringLiteral("https://g:8443"), QString()};
        const KestorConnection h{QStringLiteral("7"), QStringLiteral("H"), QStringLiteral("https://h:8443"), QString()};
        store.upsert(g);
        store.upsert(h);
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(connectionsFilePath())).array(), (QJsonArray{g.toJson(), h.toJson()}));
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

    // A folder or a pipe in the file's place is moved aside unopened: opening a pipe would hold the
    // start screen until someone writes to it. The first save then writes a list of its own.
    void unreadableKindOfFileIsMovedAsideUnopened_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("folder") << false;
#ifdef Q_OS_UNIX
        QTest::newRow("pipe") << true;
#endif
    }
    void unreadableKindOfFileIsMovedAsideUnopened()
    {
        QFETCH(bool, pipe);
        const QString path = connectionsFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
#ifdef Q_OS_UNIX
        if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        if (!pipe)
            QVERIFY(QDir().mkpath(path));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read .* not a plain file"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("moved the unreadable file"));
        KestorConnectionStore store;
        store.load();
        QVERIFY(store.connections.isEmpty());
        QVERIFY(store.unreadable);
        QCOMPARE(store.movedAsideTo, path + QStringLiteral(".bad"));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QFileInfo(store.movedAsideTo).isDir(), !pipe);
        store.connections.append({QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("http://a"), QString()});
        QVERIFY(store.save());
        KestorConnectionStore again;
        again.load();
        QVERIFY(!again.unreadable);
        QCOMPARE(again.connections.size(), 1);
    }

    // A list kept in ".bad" by an earlier launch stays there: the next one unreadable goes beside
    // it under a name of its own, and a save after that writes over neither.
    void aListKeptBeforeIsNeverReplaced_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("malformed") << false;
        QTest::newRow("folder") << true;
    }
    void aListKeptBeforeIsNeverReplaced()
    {
        QFETCH(bool, folder);
        const QString path = connectionsFilePath();
        const QString kept = path + QStringLiteral(".bad");
        const QByteArray older = R"([{"id":"1","name":"Kept before")";
        writeFile(kept, older);
        if (folder)
            QVERIFY(QDir().mkpath(path));
        else
            writeFile(path, "{not a list");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(folder ? "not a plain file" : "malformed JSON"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("moved the unreadable file"));
        KestorConnectionStore store;
        store.load();
        QCOMPARE(readFile(kept), older);
        QVERIFY2(store.movedAsideTo.startsWith(path + QStringLiteral(".unreadable-")), qPrintable(store.movedAsideTo));
        if (folder)
            QVERIFY(QFileInfo(store.movedAsideTo).isDir());
        else
            QCOMPARE(readFile(store.movedAsideTo), QByteArray("{not a list"));
        store.connections.append({QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("http://b"), QString()});
        QVERIFY(store.save());
        QCOMPARE(readFile(kept), older);
        QCOMPARE(QJsonDocument::fromJson(readFile(path)).array().size(), 1);
    }

    // When the list that could not be read cannot be moved at load, each save tries again and
    // writes nothing until the move works. Deep enough, no rename to a longer name works; ".bad",
    // a folder with something in it, is in the way of the short one.
    void aSaveWritesNothingUntilTheUnreadListIsMoved()
    {
        ostrel::test::DeepDataHome deep(4072);
        QVERIFY(deep.isValid());
        const QString path = connectionsFilePath();
        const QString kept = path + QStringLiteral(".bad");
        const QByteArray broken = R"([{"id":"1","name":"A")";
        writeFile(path, broken);
        writeFile(kept + QStringLiteral("/inside"), "x");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed JSON"));
        KestorConnectionStore store;
        store.load();
        QVERIFY(store.unreadable);
        QVERIFY(store.movedAsideTo.isEmpty());
        store.connections.append({QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("http://b"), QString()});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write .* could not be read"));
        QVERIFY(!store.save());
        QCOMPARE(readFile(path), broken);

        QVERIFY(QDir(kept).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("moved the unreadable file"));
        QVERIFY(store.save());
        QCOMPARE(store.movedAsideTo, kept);
        QCOMPARE(readFile(kept), broken);
        QCOMPARE(QJsonDocument::fromJson(readFile(path)).array(), (QJsonArray{store.connections.first().toJson()}));
    }

    // The unread list taken away by hand: the first save writes the list in its place, and the
    // saves after it write again, not taking that list for the one that could not be read.
    void aListRemovedByHandIsNotTakenForTheUnreadOne()
    {
        ostrel::test::DeepDataHome deep(4072);
        QVERIFY(deep.isValid());
        const QString path = connectionsFilePath();
        const QString kept = path + QStringLiteral(".bad");
        writeFile(path, R"([{"id":"1","name":"A")");
        writeFile(kept + QStringLiteral("/inside"), "x");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed JSON"));
        KestorConnectionStore store;
        store.load();
        QVERIFY(store.unreadable);
        QVERIFY(store.movedAsideTo.isEmpty());
        QVERIFY(QFile::remove(path));

        store.connections.append({QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("http://b"), QString()});
        QVERIFY(store.save());
        QVERIFY(!store.unreadable);
        store.connections.append({QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("http://c"), QString()});
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(path)).array().size(), 2);
        QVERIFY(store.movedAsideTo.isEmpty());
        QCOMPARE(readFile(kept + QStringLiteral("/inside")), QByteArray("x"));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).size(), 1);
    }

#ifdef Q_OS_UNIX
    // A pipe that cannot be renamed stays unopened, at load and at each save after: a move that
    // fell back to copying would open it and hold the start screen. Deep enough, no longer name
    // fits beside it.
    void aPipeThatCannotBeMovedIsNeverOpened()
    {
        ostrel::test::DeepDataHome deep(4093);
        QVERIFY(deep.isValid());
        const QString path = connectionsFilePath();
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read .* not a plain file"));
        KestorConnectionStore store;
        store.load();
        QVERIFY(store.unreadable);
        QVERIFY(store.movedAsideTo.isEmpty());
        store.connections.append({QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("http://b"), QString()});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write .* could not be read"));
        QVERIFY(!store.save());
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    }
#endif

    void sanitizedSnapshotPaths()
    {
        QCOMPARE(sanitizeFileName(QStringLiteral("gw.local:8443")), QStringLiteral("gw.local_8443"));
        QCOMPARE(sanitizeFileName(QStringLiteral("a b/c_d-e.f")), QStringLiteral("a_b_c_d-e.f"));
        QVERIFY(CrashRecoveryStore::snapshotPath(QStringLiteral("h_1"), QStringLiteral("My_Plant"))
                    .endsWith(QStringLiteral("/recovery/h_1/My_Plant.json")));
        // A name making file-safe changes carries a mark of its owner.
        QVERIFY(QRegularExpression(QStringLiteral("/recovery/h_1/My_Plant~[0-9a-f]{16}\\.json$"))
                    .match(CrashRecoveryStore::snapshotPath(QStringLiteral("h_1"), QStringLiteral("My Plant")))
                    .hasMatch());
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

    // File-safe names make "Line 1" and "Line_1" (or two keys alike) look the same: each owner
    // writes a file of its own, so one's snapshots never write over the other's, and each keeps
    // its own eight reloads.
    void ownersWhoseNamesLookAlikeWriteFilesOfTheirOwn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("project");
        QTest::newRow("project told apart by a space") << QStringLiteral("gw_8443") << QStringLiteral("Line_1");
        QTest::newRow("project told apart by a letter outside ASCII") << QStringLiteral("gw_8443") << QStringLiteral("Line\u00e91");
        QTest::newRow("gateway key told apart by a colon") << QStringLiteral("gw:8443") << QStringLiteral("Line 1");
    }
    void ownersWhoseNamesLookAlikeWriteFilesOfTheirOwn()
    {
        QFETCH(QString, key);
        QFETCH(QString, project);
        using CrashRecoveryStore::SessionClaim;
        const QString savedKey = QStringLiteral("gw_8443");
        const QString saved = QStringLiteral("Line 1");
        QVERIFY(CrashRecoveryStore::snapshotPath(key, project) != CrashRecoveryStore::snapshotPath(savedKey, saved));
        QVERIFY(CrashRecoveryStore::save(savedKey, saved, {{"screens", QStringLiteral("of line 1")}}));
        QVERIFY(CrashRecoveryStore::save(key, project, {{"screens", QStringLiteral("other")}}));
        QCOMPARE(CrashRecoveryStore::load(savedKey, saved).payload.value("screens").toString(), QStringLiteral("of line 1"));
        QCOMPARE(CrashRecoveryStore::load(key, project).payload.value("screens").toString(), QStringLiteral("other"));
        CrashRecoveryStore::discard(key, project);
        QVERIFY(CrashRecoveryStore::load(savedKey, saved).present);
        CrashRecoveryStore::discard(savedKey, saved);

        // Running designers of both, each in the first slot of its own.
        SessionClaim one(savedKey, saved);
        SessionClaim other(key, project);
        QVERIFY(one.claim() && other.claim());
        QCOMPARE(one.path(), CrashRecoveryStore::snapshotPath(savedKey, saved));
        QCOMPARE(other.path(), CrashRecoveryStore::snapshotPath(key, project));
        QVERIFY(one.save({{"screens", QStringLiteral("held")}}) && other.save({{"screens", QStringLiteral("other held")}}));
        QCOMPARE(CrashRecoveryStore::loadFrom(one.path(), {savedKey, saved}).payload.value("screens").toString(),
                 QStringLiteral("held"));

        // Eight reloads of the other push out none of this one's kept snapshots.
        const QString kept = CrashRecoveryStore::keep(savedKey, saved, {{"screens", QStringLiteral("kept")}});
        setModified(kept, 60);
        for (int i = 0; i <= CrashRecoveryStore::kKeptSnapshots; ++i) {
            if (i == CrashRecoveryStore::kKeptSnapshots)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped the oldest"));
            QVERIFY(!CrashRecoveryStore::keep(key, project, {{"screens", i}}).isEmpty());
        }
        QCOMPARE(CrashRecoveryStore::loadFrom(kept, {savedKey, saved}).payload.value("screens").toString(),
                 QStringLiteral("kept"));
        QCOMPARE(CrashRecoveryStore::leftSnapshots(savedKey, saved, one.path()), (QStringList{one.path(), kept}));
    }

    // Older designers wrote both under one file name: each file names its owner, another's counts
    // as none and stays until its owner opens, and one written before owners were named loads for either.
    void aSnapshotAnOlderDesignerWroteUnderTheSharedNameStaysItsOwners_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("project");
        QTest::newRow("project told apart by a space") << QStringLiteral("gw_8443") << QStringLiteral("Line_1");
        QTest::newRow("gateway key told apart by a colon") << QStringLiteral("gw:8443") << QStringLiteral("Line 1");
    }
    void aSnapshotAnOlderDesignerWroteUnderTheSharedNameStaysItsOwners()
    {
        QFETCH(QString, key);
        QFETCH(QString, project);
        const QString savedKey = QStringLiteral("gw_8443");
        const QString saved = QStringLiteral("Line 1");
        const QString shared = CrashRecoveryStore::snapshotPath(savedKey, QStringLiteral("Line_1"));
        const QString ownerMembers = QStringLiteral(R"("project":"%1","connectionKey":"%2",)").arg(saved, savedKey);
        const QByteArray older = QStringLiteral(R"({%1"savedAt":"2026-01-02T03:04:05Z","payload":{"screens":"of line 1"}})")
                                     .arg(ownerMembers)
                                     .toUtf8();
        writeFile(shared, older);
        QCOMPARE(CrashRecoveryStore::load(savedKey, saved).payload.value("screens").toString(), QStringLiteral("of line 1"));
        QVERIFY(!CrashRecoveryStore::load(key, project).present);
        CrashRecoveryStore::discard(key, project);
        QCOMPARE(readFile(shared), older);

        // As the window finds them: the look-alike opening first leaves it, and its owner's opening takes it.
        for (const QString &path : CrashRecoveryStore::leftSnapshots(key, project, {})) {
            QVERIFY(!CrashRecoveryStore::loadFrom(path, {key, project}).present);
            QVERIFY(QFile::exists(path));
        }
        const QStringList left = CrashRecoveryStore::leftSnapshots(savedKey, saved, {});
        QCOMPARE(left.size(), 1);
        const RecoverySnapshot own = CrashRecoveryStore::loadFrom(left.first(), {savedKey, saved});
        QVERIFY(own.present);
        QCOMPARE(own.payload.value(QStringLiteral("screens")).toString(), QStringLiteral("of line 1"));
        QVERIFY(CrashRecoveryStore::leftSnapshots(key, project, {}).isEmpty());

        // Written before owners were named: it is whichever project the file name gives.
        QDir(recoveryDir()).removeRecursively();
        writeFile(shared, R"({"savedAt":"2026-01-02T03:04:05Z","payload":{"screens":"older"}})");
        QVERIFY(CrashRecoveryStore::load(key, project).present);
        QVERIFY(CrashRecoveryStore::load(savedKey, saved).present);
        CrashRecoveryStore::discard(savedKey, saved);
        QVERIFY(!QFile::exists(shared));
    }

    // Designers on one project and gateway at once: each holds a snapshot file of its own, the
    // first the one older designers wrote, and one let go of (or held by a process gone) is the
    // next one's. A project named as one of their folders has a file of its own too.
    void eachRunningDesignerHoldsASnapshotFileOfItsOwn()
    {
        using CrashRecoveryStore::SessionClaim;
        const QString key = QStringLiteral("h:1");
        SessionClaim first(key, QStringLiteral("P"));
        SessionClaim second(key, QStringLiteral("P"));
        SessionClaim other(key, QStringLiteral("Q"));
        QVERIFY(first.claim() && second.claim() && other.claim());
        QVERIFY(ownerOnly(recoveryDir()));
        QVERIFY(ownerOnly(QFileInfo(first.path()).absolutePath()));
        QCOMPARE(first.path(), CrashRecoveryStore::snapshotPath(key, QStringLiteral("P")));
        QCOMPARE(other.path(), CrashRecoveryStore::snapshotPath(key, QStringLiteral("Q")));
        QCOMPARE(second.path(), CrashRecoveryStore::sessionSnapshotPath(key, QStringLiteral("P"), 1));
        QVERIFY(CrashRecoveryStore::saveTo(first.path(), {{"first", 1}}));
        QVERIFY(CrashRecoveryStore::saveTo(second.path(), {{"second", 2}}));
        QVERIFY(ownerOnly(second.path()));
        QVERIFY(ownerOnly(QFileInfo(second.path()).absolutePath()));
        const QString folder = QFileInfo(second.path()).absoluteDir().dirName();
        QVERIFY(CrashRecoveryStore::save(key, folder, {{"named as the folder", 3}}));
        QCOMPARE(CrashRecoveryStore::loadFrom(first.path()).payload, (QVariantMap{{"first", 1}}));
        QCOMPARE(CrashRecoveryStore::loadFrom(second.path()).payload, (QVariantMap{{"second", 2}}));
        QCOMPARE(CrashRecoveryStore::load(key, folder).payload, (QVariantMap{{"named as the folder", 3}}));

        const QString firstPath = first.path();
        first.release();
        QVERIFY(first.path().isEmpty());
        SessionClaim third(key, QStringLiteral("P"));
        QVERIFY(third.claim());
        QCOMPARE(third.path(), firstPath);

        // A lock whose process is gone, as a crash leaves it.
        const QByteArray pid = goneProcessPid();
        QVERIFY(!pid.isEmpty());
        third.release();
        writeFile(firstPath + QStringLiteral(".lock"), pid + "\nsh\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        SessionClaim afterCrash(key, QStringLiteral("P"));
        QVERIFY(afterCrash.claim());
        QCOMPARE(afterCrash.path(), firstPath);
    }

    // A designer taking over the slot of one that crashed finds that one's edits there, not yet
    // offered: they go among the kept ones before this session can write over them or remove them.
    void aClaimKeepsTheEditsLeftInItsSlot()
    {
        using CrashRecoveryStore::SessionClaim;
        const QString key = QStringLiteral("h:1");
        const QString slot = CrashRecoveryStore::snapshotPath(key, QStringLiteral("P"));
        QVERIFY(CrashRecoveryStore::saveTo(slot, {{"what", QStringLiteral("crashed")}}));
        const QByteArray pid = goneProcessPid();
        QVERIFY(!pid.isEmpty());
        writeFile(slot + QStringLiteral(".lock"), pid + "\nsh\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        const QString newer = CrashRecoveryStore::keep(key, QStringLiteral("P"), {{"what", QStringLiteral("newer")}});
        QVERIFY(!newer.isEmpty());
        setModified(slot, 10);

        SessionClaim claim(key, QStringLiteral("P"));
        QVERIFY(claim.claim());
        QCOMPARE(claim.path(), slot);
        QVERIFY(!QFileInfo::exists(slot));
        QVERIFY(claim.save({{"what", QStringLiteral("own")}}));
        QStringList found;
        for (const QString &path : CrashRecoveryStore::leftSnapshots(key, QStringLiteral("P"), QString())) {
            QVERIFY(path != slot);
            found << CrashRecoveryStore::loadFrom(path).payload.value(QStringLiteral("what")).toString();
        }
        QCOMPARE(found, (QStringList{"newer", "crashed"}));
    }

    // QLockFile sees that a designer is gone only on the host that wrote its lock. One left by a
    // designer on another host sharing the folder counts as gone once untouched for a day, and
    // its edits are offered; a lock written lately, or a running designer's here, holds its slot.
    void aLockAnotherHostLeftIsGoneAfterADay_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("hoursAgo");
        QTest::addColumn<bool>("gone");
        QTest::newRow("another host's, a day old") << QStringLiteral("plant-ws-2") << 25 << true;
        QTest::newRow("another host's, lately") << QStringLiteral("plant-ws-2") << 2 << false;
        QTest::newRow("a running designer's here, a day old") << QString() << 48 << false;
    }
    void aLockAnotherHostLeftIsGoneAfterADay()
    {
        QFETCH(QString, host);
        QFETCH(int, hoursAgo);
        QFETCH(bool, gone);
        using CrashRecoveryStore::SessionClaim;
        const QString key = QStringLiteral("h:1");
        const QString slot = CrashRecoveryStore::snapshotPath(key, QStringLiteral("P"));
        SessionClaim running(key, QStringLiteral("P"));
        if (host.isEmpty()) {
            QVERIFY(running.claim());
            QVERIFY(running.save({{"what", QStringLiteral("left")}}));
        } else {
            QVERIFY(CrashRecoveryStore::saveTo(slot, {{"what", QStringLiteral("left")}}));
            writeFile(slot + QStringLiteral(".lock"), "4242\nostrel_tessan\n" + host.toUtf8() + "\n");
        }
        setModified(slot + QStringLiteral(".lock"), 60 * hoursAgo);

        QStringList found;
        for (const QString &path : CrashRecoveryStore::leftSnapshots(key, QStringLiteral("P"), QString()))
            found << CrashRecoveryStore::loadFrom(path).payload.value(QStringLiteral("what")).toString();
        QCOMPARE(found, gone ? QStringList{"left"} : QStringList());
        QCOMPARE(QFileInfo::exists(slot), !gone);
        SessionClaim next(key, QStringLiteral("P"));
        QVERIFY(next.claim());
        QCOMPARE(next.path(), gone ? slot : CrashRecoveryStore::sessionSnapshotPath(key, QStringLiteral("P"), 1));

        // Each write tells the others the designer still runs.
        if (host.isEmpty()) {
            QVERIFY(running.save({{"what", QStringLiteral("again")}}));
            QVERIFY(QFileInfo(slot + QStringLiteral(".lock")).lastModified().secsTo(QDateTime::currentDateTime()) < 3600);
        }
    }

    // The opening finds every snapshot no running designer writes, newest first: one left by a
    // designer gone (moved among the kept ones, so whoever takes its slot next cannot write over
    // it), those reloads kept, one written after a reload by an older designer and its own.
    void anOpeningFindsEverySnapshotNoRunningDesignerWrites()
    {
        using CrashRecoveryStore::SessionClaim;
        const QString key = QStringLiteral("h:1");
        SessionClaim own(key, QStringLiteral("P"));
        SessionClaim running(key, QStringLiteral("P"));
        QVERIFY(own.claim() && running.claim());
        const QString gone = CrashRecoveryStore::sessionSnapshotPath(key, QStringLiteral("P"), 2);
        const QString older = QFileInfo(CrashRecoveryStore::snapshotPath(key, QStringLiteral("P"))).absolutePath() +
                              QStringLiteral("/after-reload/P.json");
        const struct {
            QString path;
            QString what;
            int minutesAgo;
        } files[] = {
            {own.path(), QStringLiteral("own"), 5},
            {running.path(), QStringLiteral("running"), 1},
            {gone, QStringLiteral("gone"), 2},
            {older, QStringLiteral("older"), 40},
            {CrashRecoveryStore::keep(key, QStringLiteral("P"), {{"what", QStringLiteral("kept")}}), QStringLiteral("kept"), 20},
        };
        for (const auto &file : files) {
            QVERIFY(!file.path.isEmpty());
            if (file.what != QLatin1String("kept"))
                QVERIFY(CrashRecoveryStore::saveTo(file.path, {{"what", file.what}}));
            setModified(file.path, file.minutesAgo);
        }
        const QByteArray runningBytes = readFile(running.path());
        QStringList found;
        for (const QString &path : CrashRecoveryStore::leftSnapshots(key, QStringLiteral("P"), own.path()))
            found << CrashRecoveryStore::loadFrom(path).payload.value(QStringLiteral("what")).toString();
        QCOMPARE(found, (QStringList{"gone", "own", "kept", "older"}));
        QVERIFY(!QFileInfo::exists(gone));
        QVERIFY(!QFileInfo::exists(older));
        QCOMPARE(readFile(running.path()), runningBytes);
        // Found again at the next opening, as nothing was answered.
        QCOMPARE(CrashRecoveryStore::leftSnapshots(key, QStringLiteral("P"), own.path()).size(), 4);
        QVERIFY(CrashRecoveryStore::leftSnapshots(key, QStringLiteral("Q"), QString()).isEmpty());
    }

    // Every reload's dropped edits are a snapshot of their own, in the format every designer
    // reads; beyond the bound the oldest goes, and says so.
    void everyReloadKeepsItsOwnSnapshot()
    {
        const QString key = QStringLiteral("h:1");
        QStringList kept;
        for (int i = 0; i < CrashRecoveryStore::kKeptSnapshots; ++i) {
            kept << CrashRecoveryStore::keep(key, QStringLiteral("P"), {{"reload", i}});
            QVERIFY(!kept.last().isEmpty());
            QVERIFY(ownerOnly(kept.last()));
            setModified(kept.last(), 100 - i);
        }
        QCOMPARE(QSet<QString>(kept.cbegin(), kept.cend()).size(), kept.size());
        QVERIFY(!kept.contains(CrashRecoveryStore::snapshotPath(key, QStringLiteral("P"))));
        const QJsonObject root = QJsonDocument::fromJson(readFile(kept.first())).object();
        QCOMPARE(root.value(QStringLiteral("payload")).toObject(), (QJsonObject{{"reload", 0}}));
        QVERIFY(root.value(QStringLiteral("savedAt")).isString());
        QVERIFY(!root.contains(QStringLiteral("notificationSettings")));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("More than \\d+ kept snapshots of one project: dropped the oldest"));
        const QString last = CrashRecoveryStore::keep(key, QStringLiteral("P"), {{"reload", 99}});
        QCOMPARE(last, kept.first());
        QCOMPARE(CrashRecoveryStore::loadFrom(last).payload, (QVariantMap{{"reload", 99}}));
        for (qsizetype i = 1; i < kept.size(); ++i)
            QCOMPARE(CrashRecoveryStore::loadFrom(kept.at(i)).payload, (QVariantMap{{"reload", int(i)}}));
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
        // With the gateway's copy the edits were made on, kept only beside edits.
        const QJsonObject base{{"enabled", false}};
        const QString path = CrashRecoveryStore::snapshotPath(QStringLiteral("k"), QStringLiteral("N"));
        QVERIFY(CrashRecoveryStore::saveTo(path, read.payload, read.notificationSettings, {}, base));
        QCOMPARE(CrashRecoveryStore::loadFrom(path).notificationBase, kept ? std::optional(base) : std::nullopt);
        QVERIFY(!read.notificationBase);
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

#ifdef Q_OS_UNIX
    // Opening a pipe waits for a writer: at an opening, a discard or the search for left edits.
    void aSnapshotThatIsNoPlainFileIsNeverOpened()
    {
        const QString key = QStringLiteral("k"), project = QStringLiteral("P");
        const QString path = CrashRecoveryStore::snapshotPath(key, project);
        const QString kept = CrashRecoveryStore::keptSnapshotPath(key, project, 0);
        QVERIFY(CrashRecoveryStore::save(key, project, {{QStringLiteral("a"), 1}}));
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(kept).constData(), 0600), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a plain file, treating as absent"));
        QVERIFY(!CrashRecoveryStore::load(key, project).present);
        CrashRecoveryStore::discard(key, project);
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
        const QStringList left = CrashRecoveryStore::leftSnapshots(key, project, {});
        for (const QString &each : left) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a plain file, treating as absent"));
            QVERIFY(!CrashRecoveryStore::loadFrom(each).present);
        }
        QVERIFY(!left.isEmpty());
    }
#endif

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
        QTest::newRow("cut-off write of a second designer") << QStringLiteral("designer-1/P.json.aB3xYz") << true << true;
        QTest::newRow("cut-off write of kept edits") << QStringLiteral("kept-0/P.json.aB3xYz") << true << true;
        QTest::newRow("a designer's lock") << QStringLiteral("P.json.lock") << true << false;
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
