/*
 * Checks KestorTagClient against a running gateway: browsing, reading, writing, creating,
 * searching and validating tags, and then how replies are handled. Calls take a receiver object
 * and a callback; the await helper turns the callback's arguments into a tuple where a slot goes
 * step by step. The slots on timing instead watch the client's QNetworkAccessManager, whose
 * finished signal marks a reply's arrival, and compare that with the moment the callback runs. To
 * make the gap visible they hold the pool that reads GET replies and release it later. Slots that
 * hold it use a gateway and client of their own.
 */
#include "TessanTestRegistry.h"
#include "clients/AwaitCall.h"
#include "clients/GatewayFixture.h"
#include "clients/MuteGateway.h"
#include "clients/TagProject.h"
#include "HeldThreadPool.h"

#include "clients/KestorTagClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <optional>
#include <stdexcept>
#include <tuple>

namespace tagclient {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

// The slots share one gateway and its tags, so a tag or folder made by one slot is still there for
// the next. Searches that expect an exact number of hits depend on that.
class TestTagClient : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the other slots; if it fails, Qt Test runs none of them, so m_client is set
    // wherever it is used.
    void initTestCase()
    {
        QVERIFY(m_gateway.start());
        m_client = std::make_unique<KestorTagClient>(m_gateway.baseUrl(), m_gateway.token());
    }

    // Goes down from the providers to one folder and one tag, writes the tag, and reads the value
    // back.
    void browseReadWrite()
    {
        using Entries = std::function<void(bool, QList<TagBrowseEntry>, QString)>;
        // An empty path asks for the top level, which lists the tag providers. The first argument
        // is the receiver whose lifetime bounds the callback.
        auto top = await<bool, QList<TagBrowseEntry>, QString>([this](Entries cb) { m_client->browseTags(this, {}, cb); });
        QVERIFY2(std::get<0>(top), qPrintable(std::get<2>(top)));
        QStringList providers;
        // Kind and path are joined into one string, "provider [DEFAULT]", so a single check covers
        // both and a failure prints the whole list.
        for (const TagBrowseEntry &e : std::get<1>(top))
            providers << e.kind + QLatin1Char(' ') + e.path;
        QVERIFY2(providers.contains(QStringLiteral("provider [DEFAULT]")), qPrintable(providers.join(',')));

        auto folder = await<bool, QList<TagBrowseEntry>, QString>(
            [this](Entries cb) { m_client->browseTags(this, QStringLiteral("[DEFAULT]Line 2"), cb); });
        QVERIFY2(std::get<0>(folder), qPrintable(std::get<2>(folder)));
        QCOMPARE(std::get<1>(folder).size(), 1);
        // An entry carries its full path, provider included, so it can be passed straight to a
        // read or write.
        QCOMPARE(std::get<1>(folder).at(0).path, QStringLiteral("[DEFAULT]Line 2/Level"));

        using Written = std::function<void(bool, bool, QString)>;
        // 7.25 has an exact binary form (111.01), so it comes back unchanged whether it is held in
        // single or double precision.
        auto written = await<bool, bool, QString>([this](Written cb) {
            m_client->writeTagValue(this, QStringLiteral("[DEFAULT]Line 2/Level"), 7.25, cb);
        });
        QVERIFY2(std::get<0>(written), qPrintable(std::get<2>(written)));
        QCOMPARE(std::get<1>(written), false); // a value write is not a configuration change

        using Object = std::function<void(bool, QJsonObject, QString)>;
        auto read = await<bool, QJsonObject, QString>([this](Object cb) {
            m_client->readTag(this, QStringLiteral("[DEFAULT]Line 2/Level"), cb);
        });
        QVERIFY(std::get<0>(read));
        QCOMPARE(std::get<1>(read).value(QStringLiteral("value")).toDouble(), 7.25);

        // A tag that does not exist is a failure with a text, not a success with an empty object.
        // Just the beginning of the text is compared.
        auto missing = await<bool, QJsonObject, QString>([this](Object cb) {
            m_client->readTag(this, QStringLiteral("[DEFAULT]Nope"), cb);
        });
        QVERIFY(!std::get<0>(missing));
        QVERIFY2(std::get<2>(missing).startsWith(QStringLiteral("Tag not found")), qPrintable(std::get<2>(missing)));
    }

    // Builds a folder and a tag, then looks for them by search and by validation. The later steps
    // need the earlier ones to have succeeded.
    void createSearchValidate()
    {
        using Done = std::function<void(bool, QString)>;
        // The provider is given as "default", yet the paths that come back below read "[DEFAULT]":
        // the name is matched without regard to case.
        auto folder = await<bool, QString>([this](Done cb) {
            m_client->createFolder(this, QStringLiteral("default"), QStringLiteral("Area"), cb);
        });
        QVERIFY2(std::get<0>(folder), qPrintable(std::get<1>(folder)));
        auto tag = await<bool, QString>([this](Done cb) {
            m_client->createMemoryTag(this, QStringLiteral("default"), QStringLiteral("Area/Pressure"), QStringLiteral("Float"),
                                      QVariant(4.5), cb);
        });
        QVERIFY2(std::get<0>(tag), qPrintable(std::get<1>(tag)));
        // The same path a second time must be refused with a text, although the initial value
        // given differs.
        auto duplicate = await<bool, QString>([this](Done cb) {
            m_client->createMemoryTag(this, QStringLiteral("default"), QStringLiteral("Area/Pressure"), QStringLiteral("Float"),
                                      QVariant(), cb);
        });
        QVERIFY(!std::get<0>(duplicate));
        QVERIFY(!std::get<1>(duplicate).isEmpty());

        using Found = std::function<void(bool, QList<TagBrowseEntry>, bool, QString)>;
        // The lower-case "pressure" finds "Area/Pressure", so case does not matter. Exactly one
        // hit is expected, so another tag of such a name on this gateway would break the check.
        auto found = await<bool, QList<TagBrowseEntry>, bool, QString>([this](Found cb) {
            m_client->searchTags(this, QStringLiteral("pressure"), cb);
        });
        QVERIFY2(std::get<0>(found), qPrintable(std::get<3>(found)));
        QCOMPARE(std::get<1>(found).size(), 1);
        QCOMPARE(std::get<1>(found).at(0).path, QStringLiteral("[DEFAULT]Area/Pressure"));
        // One character is below the minimum of two; the caller gets the reason as the error text.
        auto tooShort = await<bool, QList<TagBrowseEntry>, bool, QString>([this](Found cb) { m_client->searchTags(this, QStringLiteral("p"), cb); });
        QCOMPARE(std::get<3>(tooShort), QStringLiteral("q must be at least 2 characters"));

        using Missing = std::function<void(bool, QStringList, QString)>;
        // The list that comes back holds the paths that do not exist. Two paths go in and one
        // comes out, and the call still counts as successful.
        auto validated = await<bool, QStringList, QString>([this](Missing cb) {
            m_client->validateTags(this, {QStringLiteral("[DEFAULT]Area/Pressure"), QStringLiteral("[DEFAULT]Area/Gone")}, cb);
        });
        QVERIFY(std::get<0>(validated));
        QCOMPARE(std::get<1>(validated), QStringList{QStringLiteral("[DEFAULT]Area/Gone")});

        using Providers = std::function<void(bool, QStringList, QString)>;
        // The SYSTEM provider must not be offered among the providers.
        auto providers = await<bool, QStringList, QString>([this](Providers cb) { m_client->fetchProviders(this, cb); });
        QVERIFY(std::get<0>(providers));
        QVERIFY(!std::get<1>(providers).contains(QStringLiteral("SYSTEM")));
    }

    // A reply is read as JSON on a worker: its handler runs after the event loop went on from the
    // reply's arrival, not within it; the handlers of several replies run in the order they came.
    void repliesAreReadOffTheGuiThread()
    {
        // A client of its own, so that the lists below record no traffic but the three browses
        // sent here.
        KestorTagClient client(m_gateway.baseUrl(), m_gateway.token());
        // Found by type among the client's children, which works as long as the client keeps its
        // network manager as a child object.
        auto *network = client.findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        QStringList answered;
        QStringList arrived;
        QList<qsizetype> answeredAtArrival;
        connect(network, &QNetworkAccessManager::finished, this, [&](QNetworkReply *reply) {
            arrived << QUrlQuery(reply->url()).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
            // A zero timer fires once the event loop has gone on from this signal. It notes how
            // many handlers have run by then, which would include this reply's own if it were
            // handled within the signal.
            QTimer::singleShot(0, this, [&] { answeredAtArrival << answered.size(); });
        });
        const QStringList folders{QString(), QStringLiteral("[DEFAULT]Line 2"), QStringLiteral("[DEFAULT]")};
        for (const QString &folder : folders)
            client.browseTags(this, folder, [&answered, folder](bool ok, const QList<TagBrowseEntry> &, const QString &error) {
                QVERIFY2(ok, qPrintable(error));
                answered << folder;
            });
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), folders.size(), 20000);
        // The last note comes from a timer, so it is waited for on its own; otherwise the loop
        // below could check fewer than three.
        QTRY_COMPARE_WITH_TIMEOUT(answeredAtArrival.size(), folders.size(), 20000);
        // Compared with the order of arrival, not of sending, since replies to requests under way
        // together may arrive in another order.
        QCOMPARE(answered, arrived);
        // Each arrival saw fewer answers than replies had come by then: its own was not handled yet.
        for (qsizetype i = 0; i < answeredAtArrival.size(); ++i)
            QVERIFY2(answeredAtArrival.at(i) <= i, qPrintable(QString::number(answeredAtArrival.at(i))));
    }

    // A large reply's parse holds up no small one: while a big browse waits to be read, a write
    // sent after it is answered.
    void aLargeReplyHoldsUpNoSmallOne()
    {
        constexpr int kBulkTags = 2000;
        // A gateway of its own with 2000 tags in one folder, so that a single browse gives a reply
        // of some size.
        GatewayFixture gateway(plantTagProject(kBulkTags));
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        auto *network = client.findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        // -1 stands for "not arrived yet", which a real size of 0 could not express; browsed below
        // uses it the same way.
        qint64 browseBytes = -1;
        connect(network, &QNetworkAccessManager::finished, this, [&browseBytes](QNetworkReply *reply) {
            // The path tells the browse from the write, which goes through the same manager.
            // bytesAvailable() looks at the size without consuming the body.
            if (reply->url().path().endsWith(QLatin1String("/browse")))
                browseBytes = reply->bytesAvailable();
        });
        // Held before the browse is sent, so its reply cannot be read before the write has been
        // tried.
        PoolHold largeReplies(KestorTagClient::replyQueueFor("GET"));
        largeReplies.hold();
        qsizetype browsed = -1;
        client.browseTags(this, QStringLiteral("[DEFAULT]Bulk"), [&browsed](bool ok, const QList<TagBrowseEntry> &entries, const QString &error) {
            QVERIFY2(ok, qPrintable(error));
            browsed = entries.size();
        });
        // The write must not be sent until the big reply has arrived and is waiting; sent earlier,
        // it might simply win the race on the network.
        QTRY_VERIFY_WITH_TIMEOUT(browseBytes >= 0, 20000);
        // Makes sure that the reply is a large one, or the test would show nothing about large
        // replies.
        QVERIFY2(browseBytes > 64 * 1024, qPrintable(QString::number(browseBytes)));

        bool written = false;
        // Its answer has to come through while the pool for GET replies stands still, so a write's
        // reply must not depend on that pool.
        client.writeTagValue(this, QStringLiteral("[DEFAULT]Tank/Level"), 7.5, [&written](bool ok, bool, const QString &error) {
            QVERIFY2(ok, qPrintable(error));
            written = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(written, 20000);
        // Still -1: the browse was waiting all the while, so the write did overtake it.
        QCOMPARE(browsed, -1);
        largeReplies.release();
        QTRY_COMPARE_WITH_TIMEOUT(browsed, qsizetype(kBulkTags), 20000);
    }

    // A large listing answered first is handled first: handled after a newer, smaller one of the same folder, it
    // would put back tags the newer one no longer holds.
    void listingsAreHandledInTheOrderTheyCame()
    {
        // The same big folder as above, this time followed by a small one, so that the second
        // reply would be the quicker to read.
        constexpr int kBulkTags = 2000;
        GatewayFixture gateway(plantTagProject(kBulkTags));
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        auto *network = client.findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        // Counts replies that have arrived, while handled below records callbacks that have run.
        // The test lies in the gap between the two.
        int answered = 0;
        connect(network, &QNetworkAccessManager::finished, this, [&answered](QNetworkReply *reply) {
            if (reply->url().path().endsWith(QLatin1String("/browse")))
                ++answered;
        });
        PoolHold reads(KestorTagClient::replyQueueFor("GET"));
        reads.hold();
        QStringList handled;
        client.browseTags(this, QStringLiteral("[DEFAULT]Bulk"), [&handled](bool ok, const QList<TagBrowseEntry> &, const QString &error) {
            QVERIFY2(ok, qPrintable(error));
            handled << QStringLiteral("Bulk");
        });
        // The small browse is sent only when the big reply is in. That fixes the order of arrival,
        // which two requests sent together would leave open.
        QTRY_VERIFY_WITH_TIMEOUT(answered == 1, 20000);
        client.browseTags(this, QStringLiteral("[DEFAULT]Tank"), [&handled](bool ok, const QList<TagBrowseEntry> &, const QString &error) {
            QVERIFY2(ok, qPrintable(error));
            handled << QStringLiteral("Tank");
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered == 2, 20000);
        // Released with both replies waiting: if they were read side by side, the short "Tank"
        // could finish first and be handled first.
        reads.release();
        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 2, 20000);
        QCOMPARE(handled, (QStringList{QStringLiteral("Bulk"), QStringLiteral("Tank")}));
    }

    // Covers two ways a call can end without a result for its caller: the gateway refuses the
    // token, or the receiver is deleted before the answer.
    void refusedTokenAndGoneReceiver()
    {
        KestorTagClient stale(m_gateway.baseUrl(), QStringLiteral("not-a-token"));
        // One refused call must give one authExpired, besides the failure handed to the callback.
        QSignalSpy expired(&stale, &KestorTagClient::authExpired);
        using Providers = std::function<void(bool, QStringList, QString)>;
        auto refused = await<bool, QStringList, QString>([&](Providers cb) { stale.fetchProviders(this, cb); });
        QVERIFY(!std::get<0>(refused));
        QCOMPARE(expired.count(), 1);

        // A callback never runs for a receiver that is gone. Its answer comes in first; a read sent
        // after that is handled after it, so by the later one's answer the first would have run.
        auto *network = m_client->findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        // The context object of the connection below. m_client outlives this slot, so without it
        // the lambda would stay connected and write to a counter that no longer exists.
        QObject watching;
        int answers = 0;
        connect(network, &QNetworkAccessManager::finished, &watching, [&answers](QNetworkReply *) { ++answers; });
        bool ran = false;
        auto receiver = std::make_unique<QObject>();
        m_client->fetchProviders(receiver.get(), [&ran](bool, const QStringList &, const QString &) { ran = true; });
        // Deleted before the event loop runs again, so the answer cannot have been handled yet.
        receiver.reset();
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 30000);
        std::optional<bool> ranBeforeLater;
        // Copies ran at the moment the later answer is handled, which is the moment that matters:
        // by then the first answer has had its turn.
        m_client->fetchProviders(this, [&](bool, const QStringList &, const QString &) { ranBeforeLater = ran; });
        QTRY_VERIFY_WITH_TIMEOUT(ranBeforeLater.has_value(), 30000);
        QCOMPARE(*ranBeforeLater, false);
        QVERIFY(!ran);
    }

    // A gateway that takes the request and never answers: a read and a change each end with their
    // own time-out's text, and the closed reply is not read.
    void aRequestThatTimesOutSaysSo()
    {
        // Qt gives this warning when a closed device is read, so it would reveal a client that
        // reads a reply after giving it up.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        MuteGateway mute;
        QVERIFY(mute.listen());
        KestorTagClient client(mute.baseUrl(), QStringLiteral("tok"));
        std::optional<std::tuple<bool, QString>> read;
        std::optional<std::tuple<bool, QString>> written;
        // Both calls are under way before the wait begins, so their 10 s run together. The 90 s
        // below is slack for a slow machine.
        client.fetchTagConfig(this, QStringLiteral("[DEFAULT]Line/Speed"),
                              [&](bool ok, const QJsonObject &, bool, const QString &error) { read.emplace(ok, error); });
        client.writeTagValue(this, QStringLiteral("[DEFAULT]Line/Speed"), 2.5,
                             [&](bool ok, bool, const QString &error) { written.emplace(ok, error); });
        QVERIFY(QTest::qWaitFor([&] { return read && written; }, 90000));
        QCOMPARE(*read, std::make_tuple(false, QStringLiteral("timed out after 10 s")));
        QCOMPARE(*written, std::make_tuple(false, QStringLiteral("timed out after 10 s")));
    }

    // A caller's callback that takes a good answer and then throws is called once: never again as
    // though the answer could not be read.
    void aCallbackThatThrowsIsCalledOnce()
    {
        const QString path = QStringLiteral("[DEFAULT]Line 2/Level");
        // Each entry pairs a label for failure messages with a function that starts one call. The
        // function reduces the call's own callback signature to (ok, error), so one loop can test
        // both.
        QList<std::pair<const char *, std::function<void(std::function<void(bool, QString)>)>>> calls{
            {"a read",
             [&](std::function<void(bool, QString)> told) {
                 // told is captured by value, because the answer comes long after the function
                 // that started the call has returned.
                 m_client->fetchTagConfig(this, path, [told](bool ok, const QJsonObject &, bool, const QString &error) {
                     told(ok, error);
                 });
             }},
            {"a change",
             [&](std::function<void(bool, QString)> told) {
                 m_client->writeTagValue(this, path, 3.5, [told](bool ok, bool, const QString &error) { told(ok, error); });
             }},
        };
        for (const auto &[what, call] : calls) {
            QList<std::pair<bool, QString>> heard;
            // The call is noted before the throw, so it counts although the callback does not
            // return normally. The exception then passes into the client code that made the call.
            call([&heard](bool ok, const QString &error) {
                heard.append({ok, error});
                throw std::runtime_error("the caller's own fault");
            });
            QVERIFY2(QTest::qWaitFor([&heard] { return !heard.isEmpty(); }, 30000), what);
            // A second call would come from the same slot, before the loop turns again.
            QCoreApplication::processEvents();
            QVERIFY2(heard.size() == 1, qPrintable(QStringLiteral("%1: %2 calls, last: %3")
                                                       .arg(QLatin1String(what))
                                                       .arg(heard.size())
                                                       .arg(heard.last().second)));
            // The one call must be the good answer. A single call with an error would pass the
            // count above and still be wrong.
            QVERIFY2(heard.first().first, qPrintable(heard.first().second));
        }
    }

private:
    GatewayFixture m_gateway{tagProject()};
    std::unique_ptr<KestorTagClient> m_client;
};

// The .moc include that follows has to come after the class and outside the namespace, as the
// generated code refers to tagclient::TestTagClient by its full name.
TESSAN_TEST(TestTagClient)

} // namespace tagclient
#include "TestTagClient.moc"
