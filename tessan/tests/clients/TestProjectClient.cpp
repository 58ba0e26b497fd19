/*
 * Drives KestorProjectClient against a gateway started for the test, and checks both what reaches
 * the callback and what the gateway then holds. The await helper turns one callback-style call
 * into a tuple of the callback's arguments, so a slot can make its calls one after another. The
 * slots for ordinary traffic share the gateway, session and client that initTestCase sets up, and
 * projects and templates made by one slot stay there for those after it. The slots about competing
 * saves, a refused token and time-outs build their own clients, so the shared client's state does
 * not enter into them.
 */
#include "TessanTestRegistry.h"
#include "clients/AwaitCall.h"
#include "clients/GatewayFixture.h"
#include "clients/MuteGateway.h"
#include "WorkerStepHold.h"

#include "clients/KestorProjectClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace projectclient {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// A minimal screen: a "coordinate" root with no children. It is shared by the slots as a constant,
// so a slot that needs another root changes its own copy.
const QJsonObject kScreen{{QStringLiteral("name"), QStringLiteral("Main")},
                          {QStringLiteral("root"), QJsonObject{{QStringLiteral("type"), QStringLiteral("coordinate")},
                                                               {QStringLiteral("children"), QJsonArray()}}}};

} // namespace

// Qt Test runs the private slots in the order they are declared, on one instance of the class.
// Since the gateway keeps what earlier slots stored, a new slot needs project names and template
// ids of its own: "Plant", "Plant Two" and "Shared" are taken, and a second create under a taken
// name is refused.
class TestProjectClient : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the other slots and runs none of them if it fails, so they
    // can use m_client without a null check.
    void initTestCase()
    {
        QVERIFY(m_gateway.start());
        // The client gets a plain pointer to the session, which stays owned by this class. The
        // session therefore has to be made first and must live as long as the client.
        m_session = std::make_unique<PasswordSessionTokens>(m_gateway.baseUrl(), m_gateway.token());
        m_client = std::make_unique<KestorProjectClient>(m_gateway.baseUrl(), m_session.get());
    }

    // Follows one project through create, a refused second create, save and list, then reads it
    // back from the gateway.
    void createSaveAndList()
    {
        using Result = std::function<void(bool, QString)>;
        auto created = await<bool, QString>([this](Result cb) {
            m_client->createProjectFromTemplate(QStringLiteral("Plant"), QStringLiteral(" North line "), {}, cb);
        });
        QVERIFY2(std::get<0>(created), qPrintable(std::get<1>(created)));
        // The same name again must fail with a text that tells the user why, not merely with ok
        // set to false.
        auto again = await<bool, QString>([this](Result cb) {
            m_client->createProjectFromTemplate(QStringLiteral("Plant"), {}, {}, cb);
        });
        QVERIFY(!std::get<0>(again));
        QVERIFY2(std::get<1>(again).contains(QStringLiteral("already exists")), qPrintable(std::get<1>(again)));

        // This document replaces the one the create call made. The nested customMember is there to
        // be found again after the round trip: a save that passed on selected members only would
        // lose it.
        QJsonObject project{{QStringLiteral("name"), QStringLiteral("Plant")},
                            {QStringLiteral("description"), QStringLiteral("North line")},
                            {QStringLiteral("screens"), QJsonArray{kScreen}},
                            {QStringLiteral("customMember"), QJsonObject{{QStringLiteral("kept"), true}}}};
        using Status = std::function<void(bool, qint32, QString)>;
        auto saved = await<bool, qint32, QString>([&](Status cb) { m_client->saveProject(QStringLiteral("Plant"), project, cb); });
        QVERIFY2(std::get<0>(saved), qPrintable(std::get<2>(saved)));
        QCOMPARE(std::get<1>(saved), 200);

        using Projects = std::function<void(bool, QList<ProjectSummary>, QString)>;
        auto listed = await<bool, QList<ProjectSummary>, QString>([this](Projects cb) { m_client->fetchProjects(cb); });
        QVERIFY2(std::get<0>(listed), qPrintable(std::get<2>(listed)));
        // Name and description are joined so that one contains() checks that both belong to the
        // same entry: "Plant" and "North line" become "Plant|North line".
        QStringList names;
        for (const ProjectSummary &p : std::get<1>(listed))
            names << p.name + QLatin1Char('|') + p.description;
        QVERIFY2(names.contains(QStringLiteral("Plant|North line")), qPrintable(names.join(',')));
        // Read through the fixture's own call and not through the client, so a mistake in the
        // client's reading cannot hide one in its writing.
        const QJsonObject stored = m_gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
        // A missing key at either level yields an empty object and then false, so a dropped member
        // fails here just as a changed one does.
        QVERIFY2(stored.value(QStringLiteral("customMember")).toObject().value(QStringLiteral("kept")).toBool(),
                 qPrintable(QJsonDocument(stored).toJson()));

        using Roles = std::function<void(bool, QVariantList, QString)>;
        auto roles = await<bool, QVariantList, QString>([this](Roles cb) { m_client->fetchRoles(cb); });
        QVERIFY(std::get<0>(roles));
        QVERIFY(!std::get<1>(roles).isEmpty());
    }

    // Takes a project template through save, name clash, overwrite, both listings and use, then a
    // palette template through save, fetch and delete. The order matters: the later steps look up
    // what the earlier ones stored.
    void templates()
    {
        using Status = std::function<void(bool, qint32, QString)>;
        const QJsonObject projectTemplate{{QStringLiteral("id"), QStringLiteral("plant-starter")},
                                          {QStringLiteral("name"), QStringLiteral("Plant starter")},
                                          {QStringLiteral("screens"), QJsonArray{kScreen}}};
        // The bool argument permits overwriting. With false, a save succeeds only while the id is
        // free.
        auto saved = await<bool, qint32, QString>([&](Status cb) { m_client->saveProjectTemplate(projectTemplate, false, cb); });
        QVERIFY2(std::get<0>(saved), qPrintable(std::get<2>(saved)));
        // On success the last callback argument carries the template's id; on failure the same
        // argument carries the error text.
        QCOMPARE(std::get<2>(saved), QStringLiteral("plant-starter"));
        // The identical document is sent again, so the id already being there is the one reason
        // for the 409.
        auto clash = await<bool, qint32, QString>([&](Status cb) { m_client->saveProjectTemplate(projectTemplate, false, cb); });
        QCOMPARE(std::get<0>(clash), false);
        QCOMPARE(std::get<1>(clash), 409);
        QVERIFY2(std::get<2>(clash).contains(QStringLiteral("already exists")), qPrintable(std::get<2>(clash)));
        auto overwritten = await<bool, qint32, QString>([&](Status cb) { m_client->saveProjectTemplate(projectTemplate, true, cb); });
        QVERIFY(std::get<0>(overwritten));

        using Choices = std::function<void(bool, QList<QPair<QString, QString>>, QString)>;
        auto choices = await<bool, QList<QPair<QString, QString>>, QString>(
            [this](Choices cb) { m_client->fetchProjectTemplateChoices(cb); });
        // The label is made of the name and the number of screens: "Plant starter" with one entry
        // in "screens" reads "Plant starter (1 screen)", in the singular.
        QVERIFY(std::get<1>(choices).contains(qMakePair(QStringLiteral("plant-starter"), QStringLiteral("Plant starter (1 screen)"))));
        using Entries = std::function<void(bool, QList<home::TemplateEntry>, QString)>;
        auto entries = await<bool, QList<home::TemplateEntry>, QString>([this](Entries cb) { m_client->fetchProjectTemplates(cb); });
        QVERIFY(std::get<0>(entries));
        // Searched with any_of because the list may hold other templates too. A template saved
        // through the client must be listed with the origin Company.
        QVERIFY(std::any_of(std::get<1>(entries).begin(), std::get<1>(entries).end(), [](const home::TemplateEntry &e) {
            return e.id == QLatin1String("plant-starter") && e.origin == home::TemplateEntry::Company;
        }));

        using Result = std::function<void(bool, QString)>;
        // The third argument names the template by its id, not by its display name.
        auto fromTemplate = await<bool, QString>([this](Result cb) {
            m_client->createProjectFromTemplate(QStringLiteral("Plant Two"), {}, QStringLiteral("plant-starter"), cb);
        });
        QVERIFY2(std::get<0>(fromTemplate), qPrintable(std::get<1>(fromTemplate)));
        // The space in "Plant Two" has to be percent-encoded in the path. The stored project must
        // record which template it came from.
        const QJsonObject made = m_gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant%20Two")).json();
        QCOMPARE(made.value(QStringLiteral("createdFromTemplate")).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("plant-starter"));

        // Unlike the project template above, a palette template carries a "template" object with a
        // "kind".
        const QJsonObject palette{{QStringLiteral("id"), QStringLiteral("pump-kit")},
                                  {QStringLiteral("name"), QStringLiteral("Pump kit")},
                                  {QStringLiteral("template"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("screen")}}},
                                  {QStringLiteral("screens"), QJsonArray{kScreen}}};
        auto paletteSaved = await<bool, qint32, QString>([&](Status cb) { m_client->savePaletteTemplate(palette, false, cb); });
        QVERIFY2(std::get<0>(paletteSaved), qPrintable(std::get<2>(paletteSaved)));
        using Object = std::function<void(bool, QJsonObject, QString)>;
        // The id is padded with spaces on purpose: the fetch must still find "pump-kit".
        auto fetched = await<bool, QJsonObject, QString>([this](Object cb) { m_client->fetchPaletteTemplate(QStringLiteral(" pump-kit "), cb); });
        QVERIFY(std::get<0>(fetched));
        auto deleted = await<bool, QString>([this](Result cb) { m_client->deletePaletteTemplate(QStringLiteral("pump-kit"), cb); });
        QVERIFY(std::get<0>(deleted));
        // Fetching after the delete shows that the template is really gone, and that a failed
        // fetch brings an error text along.
        auto gone = await<bool, QJsonObject, QString>([this](Object cb) { m_client->fetchPaletteTemplate(QStringLiteral("pump-kit"), cb); });
        QVERIFY(!std::get<0>(gone));
        QVERIFY(!std::get<2>(gone).isEmpty());
    }

    // A template document runs to megabytes: it is read on a worker, and the callback comes, whole,
    // once that read is done.
    void aLargeTemplateIsReadOffTheGuiThread()
    {
        // The label texts alone come to 20000 x 200 = 4,000,000 bytes, a little under 4 MiB
        // (4,194,304). The ids and keys around them, roughly 50 bytes for a child, bring the
        // document to about 5 MB.
        QJsonArray children;
        for (int i = 0; i < 20000; ++i)
            children.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)},
                                        {QStringLiteral("type"), QStringLiteral("label")},
                                        {QStringLiteral("props"), QJsonObject{{QStringLiteral("text"), QString(200, QLatin1Char('x'))}}}});
        // insert() replaces the "root" that is already there. It works on a copy, so kScreen keeps
        // its empty root for the other slots.
        QJsonObject screen = kScreen;
        screen.insert(QStringLiteral("root"), QJsonObject{{QStringLiteral("type"), QStringLiteral("coordinate")},
                                                          {QStringLiteral("children"), children}});
        const QJsonObject large{{QStringLiteral("id"), QStringLiteral("large-kit")},
                                {QStringLiteral("name"), QStringLiteral("Large kit")},
                                {QStringLiteral("template"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("screen")}}},
                                {QStringLiteral("screens"), QJsonArray{screen}}};
        // Guards the test's own premise: if the generated document shrank, the rest would no
        // longer say anything about large ones. The compact form is measured so that indentation
        // does not count.
        QVERIFY(QJsonDocument(large).toJson(QJsonDocument::Compact).size() > 4 * 1024 * 1024);
        using Status = std::function<void(bool, qint32, QString)>;
        auto saved = await<bool, qint32, QString>([&](Status cb) { m_client->savePaletteTemplate(large, true, cb); });
        QVERIFY2(std::get<0>(saved), qPrintable(std::get<2>(saved)));

        // Holds the worker at the step of this name. It must be in place before the fetch, or the
        // read could be over before anyone watches for it.
        WorkerStepHold reading("reading a project or template answer");
        std::optional<std::tuple<bool, QJsonObject, QString>> fetched;
        m_client->fetchPaletteTemplate(QStringLiteral("large-kit"), [&fetched](bool ok, const QJsonObject &document, const QString &error) {
            fetched.emplace(ok, document, error);
        });
        // This wait runs the GUI thread's event loop while the read stands still. A read made on
        // the GUI thread would block that loop, and the test could not go on to let it go.
        QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 30000);
        // With the read still held there is nothing to hand over, so the callback must not have
        // run, not even with a partial result.
        QVERIFY(!fetched);
        reading.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(fetched.has_value(), 30000);
        QVERIFY2(std::get<0>(*fetched), qPrintable(std::get<2>(*fetched)));
        const QJsonArray screens = std::get<1>(*fetched).value(QStringLiteral("screens")).toArray();
        QCOMPARE(screens.size(), 1);
        // All 20000 children have to come back, which shows that the document was delivered whole.
        QCOMPARE(screens.at(0).toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray().size(),
                 children.size());
    }

    // Two designers on one project: a save made over another one's newer save is refused, not lost over it.
    void aSaveOverAnotherClientsSaveIsRefused()
    {
        // Two clients on one session: the token is the same, so what sets them apart is what each
        // remembers of its own saves.
        KestorProjectClient first(m_gateway.baseUrl(), m_session.get());
        KestorProjectClient second(m_gateway.baseUrl(), m_session.get());
        using Result = std::function<void(bool, QString)>;
        auto created = await<bool, QString>([&](Result cb) {
            first.createProjectFromTemplate(QStringLiteral("Shared"), {}, {}, cb);
        });
        QVERIFY2(std::get<0>(created), qPrintable(std::get<1>(created)));
        using Status = std::function<void(bool, qint32, QString)>;
        // Saves a small project under "Shared" through the given client. The description alone
        // differs, which marks whose save is stored.
        const auto save = [&](KestorProjectClient &client, const QString &description) {
            const QJsonObject project{{QStringLiteral("description"), description},
                                      {QStringLiteral("screens"), QJsonArray{kScreen}}};
            return await<bool, qint32, QString>([&](Status cb) { client.saveProject(QStringLiteral("Shared"), project, cb); });
        };
        // Two saves in a row from one client both pass, so a client's own earlier save does not
        // count as someone else's.
        QCOMPARE(std::get<1>(save(first, QStringLiteral("one"))), 200);
        QCOMPARE(std::get<1>(save(first, QStringLiteral("two"))), 200);
        // This client has neither read nor saved the project before, and its first save is
        // accepted. From here on the first client is behind.
        QCOMPARE(std::get<1>(save(second, QStringLiteral("three"))), 200);
        const auto refused = save(first, QStringLiteral("four"));
        QCOMPARE(std::get<0>(refused), false);
        QCOMPARE(std::get<1>(refused), 409);
        // Passes because the refused save changed nothing: had "four" been stored, the second
        // client would now be the one behind and would get the 409.
        QCOMPARE(std::get<1>(save(second, QStringLiteral("five"))), 200);
        const QJsonObject stored = m_gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Shared")).json();
        QCOMPARE(stored.value(QStringLiteral("description")).toString(), QStringLiteral("five"));
    }

    // A refused token reaches the session's refresh path; the next call goes out with the new token.
    void refusedTokenIsRefreshed()
    {
        // A session of its own with a token the gateway does not accept, so the shared session is
        // not refreshed by this test.
        PasswordSessionTokens stale(m_gateway.baseUrl(), QStringLiteral("not-a-token"));
        KestorProjectClient client(m_gateway.baseUrl(), &stale);
        QSignalSpy expired(&client, &KestorProjectClient::authExpired);
        using Status = std::function<void(bool, qint32, QString)>;
        // The refused call itself ends with 401 and is not repeated for the caller. By the time
        // its callback has run, authExpired was emitted once and one refresh was asked for.
        auto refused = await<bool, qint32, QString>([&](Status cb) {
            client.saveProject(QStringLiteral("Plant"), QJsonObject{{QStringLiteral("screens"), QJsonArray{kScreen}}}, cb);
        });
        QCOMPARE(std::get<0>(refused), false);
        QCOMPARE(std::get<1>(refused), 401);
        QCOMPARE(expired.count(), 1);
        QCOMPARE(stale.refreshes, 1);
        // The same call on the same client now passes, so the client takes the token from the
        // session anew and does not keep the one it began with.
        auto retried = await<bool, qint32, QString>([&](Status cb) {
            client.saveProject(QStringLiteral("Plant"), QJsonObject{{QStringLiteral("screens"), QJsonArray{kScreen}}}, cb);
        });
        QVERIFY2(std::get<0>(retried), qPrintable(std::get<2>(retried)));
    }

    // A gateway that takes the request and never answers: each call ends with its own time-out's
    // text and status 0, and the closed reply is not read.
    void aRequestThatTimesOutSaysSo()
    {
        // Qt warns with this text when a closed device is read. Turning the warning into a failure
        // catches a client that reads the body of a reply it has already aborted.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        MuteGateway mute;
        QVERIFY(mute.listen());
        KestorProjectClient client(mute.baseUrl(), QStringLiteral("tok"));
        std::optional<std::tuple<bool, QString>> listed;
        std::optional<std::tuple<bool, qint32, QString>> saved;
        // Both calls are sent before any waiting, so their time-outs run side by side: about 15 s
        // in all, not 10 + 15.
        client.fetchProjects([&](bool ok, const QList<ProjectSummary> &, const QString &error) { listed.emplace(ok, error); });
        client.saveProject(QStringLiteral("Plant"), QJsonObject{{QStringLiteral("screens"), QJsonArray{kScreen}}},
                           [&](bool ok, qint32 status, const QString &error) { saved.emplace(ok, status, error); });
        QVERIFY(QTest::qWaitFor([&] { return listed && saved; }, 90000));
        // The two limits differ, 10 s for the listing and 15 s for the save, and each text must
        // name its own. The save's status is 0 because no HTTP answer came.
        QCOMPARE(*listed, std::make_tuple(false, QStringLiteral("timed out after 10 s")));
        QCOMPARE(*saved, std::make_tuple(false, qint32(0), QStringLiteral("timed out after 15 s")));
    }

private:
    // Members are destroyed in reverse order: the client goes before the session it points to, and
    // both go before the gateway.
    GatewayFixture m_gateway;
    std::unique_ptr<PasswordSessionTokens> m_session;
    std::unique_ptr<KestorProjectClient> m_client;
};

// Q_OBJECT in a .cpp needs the generated .moc included at the end of the file. That include stands
// outside the namespace because the generated code names the class with its full qualification.
TESSAN_TEST(TestProjectClient)

} // namespace projectclient
#include "TestProjectClient.moc"
