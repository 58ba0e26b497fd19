// The session's timers under a driven clock, and its refresh against a
// stand-in refresh endpoint: retry on 0/502/503, give up on other refusals; and when
// the main window asks to sign in again while a refresh token is held.
#include "ShellTests.h"

#include "app/TessanMainWindow.h"
#include "session/KestorSession.h"
#include "session/PasswordSignIn.h"
#include "start/ReauthDialog.h"

#include "ostrel/net/GatewayReplies.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <algorithm>

namespace session {

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;
using ostrel::test::unsignedToken;

namespace {
constexpr qint64 kNow = 1800000000;

QString tokenExpiringAt(qint64 exp, const QString &user = QStringLiteral("dev"))
{
    return unsignedToken({{"exp", double(exp)}, {"username", user}, {"role", "Developer"}});
}

struct DrivenSession {
    qint64 now = kNow;
    KestorSession session;
    DrivenSession() { session.setClock([this] { return now; }); }
};

// The window's sign-in prompts still up (one closed waits for its deletion).
QList<ReauthDialog *> shownSignInPromptList(const QWidget &window)
{
    QList<ReauthDialog *> prompts = window.findChildren<ReauthDialog *>();
    prompts.removeIf([](const ReauthDialog *p) { return !p->isVisible(); });
    return prompts;
}

qsizetype shownSignInPrompts(const QWidget &window)
{
    return shownSignInPromptList(window).size();
}
} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void warnsThenExpires()
    {
        DrivenSession d;
        QSignalSpy soon(&d.session, &KestorSession::expiringSoon);
        QSignalSpy expired(&d.session, &KestorSession::expired);
        d.session.setToken(tokenExpiringAt(kNow + 400), QString());
        d.session.setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        d.session.setRefreshToken(QStringLiteral("r1"));
        QCOMPARE(d.session.username(), QString()); // an empty name given keeps the old one
        QCOMPARE(d.session.expiryTimer().interval(), 100000);
        QCOMPARE(d.session.refreshTimer().interval(), 280000);
        d.now += 100;
        d.session.onExpiryTimer();
        QCOMPARE(soon.size(), 1);
        QCOMPARE(soon[0][0].toLongLong(), 300);
        QCOMPARE(d.session.expiryTimer().interval(), 300000);
        d.now += 300;
        d.session.onExpiryTimer();
        QCOMPARE(expired.size(), 1);
        QVERIFY(!d.session.expiryTimer().isActive());
        QCOMPARE(soon.size(), 1);
    }

    void timerIntervals_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<int>("expiryMs");
        QTest::addColumn<int>("refreshMs");
        QTest::newRow("60 s left: warn and refresh at once") << qint64(60) << 0 << 0;
        QTest::newRow("already expired") << qint64(-5) << 0 << 0;
        QTest::newRow("40 days: both capped") << qint64(40 * 86400) << 2000000000 << 2000000000;
    }
    void timerIntervals()
    {
        QFETCH(qint64, left);
        DrivenSession d;
        d.session.setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        d.session.setRefreshToken(QStringLiteral("r1"));
        d.session.setToken(tokenExpiringAt(kNow + left), QStringLiteral("dev"));
        QFETCH(int, expiryMs);
        QCOMPARE(d.session.expiryTimer().interval(), expiryMs);
        QFETCH(int, refreshMs);
        QCOMPARE(d.session.refreshTimer().interval(), refreshMs);
    }

    void pastTokenExpiresWithoutWarning()
    {
        DrivenSession d;
        QSignalSpy soon(&d.session, &KestorSession::expiringSoon);
        QSignalSpy expired(&d.session, &KestorSession::expired);
        d.session.setToken(tokenExpiringAt(kNow - 5), QString());
        QVERIFY(d.session.secondsUntilExpiry() < 0);
        d.session.onExpiryTimer();
        QCOMPARE(expired.size(), 1);
        QCOMPARE(soon.size(), 0);
    }

    void refreshRetriesWhileTheGatewayIsAway()
    {
        int calls = 0;
        const QString fresh = tokenExpiringAt(kNow + 900, QStringLiteral("ignored"));
        FixtureHttpServer gw([&](const auto &req) -> FixtureReply {
            ++calls;
            if (calls <= 3)
                return {503, R"({"error":"starting"})"};
            const QJsonObject body = QJsonDocument::fromJson(req.body).object();
            if (body.value("refreshToken").toString() != QLatin1String("r1"))
                return {401, "{}"};
            return {200, QJsonDocument(QJsonObject{{"token", fresh}, {"refreshToken", "r2"}}).toJson()};
        });
        DrivenSession d;
        d.session.setToken(tokenExpiringAt(kNow + 60), QStringLiteral("dev"));
        d.session.setBaseUrl(gw.baseUrl());
        d.session.setRefreshToken(QStringLiteral("r1"));
        QSignalSpy ok(&d.session, &KestorSession::silentRefreshSucceeded);
        QSignalSpy failed(&d.session, &KestorSession::silentRefreshFailed);
        QSignalSpy rotated(&d.session, &KestorSession::refreshTokenRotated);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            d.session.sendRefresh();
            QTRY_VERIFY_WITH_TIMEOUT(!d.session.refreshInFlight(), 30000);
            QCOMPARE(d.session.refreshTimer().interval(), KestorSession::kRetryMs);
            QVERIFY(d.session.refreshTimer().isActive());
        }
        d.session.sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
        QCOMPARE(ok[0][0].toString(), fresh);
        QCOMPARE(ok[0][1].toString(), QStringLiteral("dev")); // reply without "username" keeps the old name
        QCOMPARE(rotated[0][0].toString(), QStringLiteral("r2"));
        QCOMPARE(d.session.refreshToken(), QStringLiteral("r2"));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(calls, 4);
        QCOMPARE(d.session.refreshTimer().interval(), (900 - 120) * 1000);
    }

    void refusalFailsOnceAndKeepsTokens_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"reused"})");
        QTest::newRow("not an object") << 200 << QByteArray("[]");
        QTest::newRow("no refresh token") << 200 << QByteArray(R"({"token":"a.b.c"})");
    }
    void refusalFailsOnceAndKeepsTokens()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FixtureHttpServer gw([&](const auto &) { return FixtureReply{status, body}; });
        DrivenSession d;
        const QString token = tokenExpiringAt(kNow + 1000);
        d.session.setToken(token, QStringLiteral("dev"));
        d.session.setBaseUrl(gw.baseUrl());
        d.session.setRefreshToken(QStringLiteral("r1"));
        QSignalSpy failed(&d.session, &KestorSession::silentRefreshFailed);
        d.session.sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        QCOMPARE(d.session.token(), token);
        QCOMPARE(d.session.refreshToken(), QStringLiteral("r1"));
        QCOMPARE(d.session.refreshTimer().interval(), (1000 - 120) * 1000);
        QCOMPARE(gw.seen.size(), 1);
        QCOMPARE(gw.seen[0].target, QByteArray("/api/auth/refresh"));
    }

    // A sign-in's tokens replace the session's: a refresh token stays only with its own user, and
    // one replaced or left behind by someone else's sign-in has its chain ended on the gateway.
    void aSignInKeepsARefreshTokenOnlyForItsUser_data()
    {
        QTest::addColumn<QString>("refreshToken"); // what the sign-in brought
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QStringList>("ended");
        QTest::newRow("own refresh token, same user") << "s1" << "dev" << "s1" << QStringList{"r1"};
        QTest::newRow("own refresh token, another user") << "s1" << "admin" << "s1" << QStringList{"r1"};
        QTest::newRow("none, another user") << "" << "admin" << "" << QStringList{"r1"};
        QTest::newRow("none, same user") << "" << "dev" << "r1" << QStringList{};
    }
    void aSignInKeepsARefreshTokenOnlyForItsUser()
    {
        QFETCH(QString, refreshToken);
        QFETCH(QString, user);
        QFETCH(QString, held);
        QFETCH(QStringList, ended);
        FixtureHttpServer gw([&](const auto &) { return FixtureReply{204, QByteArray()}; });
        DrivenSession d;
        d.session.setToken(tokenExpiringAt(kNow + 1000), QStringLiteral("dev"));
        d.session.setBaseUrl(gw.baseUrl());
        d.session.setRefreshToken(QStringLiteral("r1"));
        d.session.signIn(tokenExpiringAt(kNow + 3600, user), refreshToken, user);
        QCOMPARE(d.session.username(), user);
        QCOMPARE(d.session.refreshToken(), held);
        QCOMPARE(d.session.refreshesOnItsOwn(), !held.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(gw.seen.size(), ended.size(), 30000);
        for (qsizetype i = 0; i < ended.size(); ++i) {
            QCOMPARE(gw.seen[i].target, QByteArray("/api/auth/logout"));
            QCOMPARE(QJsonDocument::fromJson(gw.seen[i].body).object().value("refreshToken").toString(), ended[i]);
            // The replaced access token may be on requests still under way: only the chain ends.
            QVERIFY(!gw.seen[i].head.toLower().contains("authorization:"));
        }
    }

    // A refresh answered after the user signed in again speaks for the session that sign-in
    // replaced: the new token and user stand, nothing asks to sign in again, and a session it
    // renewed is ended on the gateway unless it is the signed-in user's own to go on with.
    void aRefreshOvertakenByASignInLeavesItStanding_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ownRefreshToken"); // the sign-in brought a refresh token of its own
        QTest::addColumn<QString>("user");
        QTest::newRow("renewed") << 200 << true << "admin";
        QTest::newRow("refused") << 401 << true << "admin";
        // The refresh used up the token the sign-in kept: renewals go on with the one it got.
        QTest::newRow("renewed, the same user kept the refresh token") << 200 << false << "dev";
        // Another user's sign-in keeps none: the renewal is dev's and ends.
        QTest::newRow("renewed, another user brought no refresh token") << 200 << false << "admin";
    }
    void aRefreshOvertakenByASignInLeavesItStanding()
    {
        QFETCH(int, status);
        QFETCH(bool, ownRefreshToken);
        QFETCH(QString, user);
        const QString renewed = tokenExpiringAt(kNow + 900, QStringLiteral("dev"));
        FixtureHttpServer gw([&](const auto &req) {
            if (!req.target.startsWith("/api/auth/refresh"))
                return FixtureReply{200, QByteArray("{}")};
            FixtureReply reply{status, status == 200 ? QJsonDocument(QJsonObject{{"token", renewed}, {"refreshToken", "r2"},
                                                                                 {"username", "dev"}})
                                                           .toJson()
                                                     : QByteArray(R"({"error":"revoked"})")};
            // Answered once the sign-in below has come.
            reply.delayMs = 1500;
            return reply;
        });
        DrivenSession d;
        d.session.setToken(tokenExpiringAt(kNow + 1000), QStringLiteral("dev"));
        d.session.setBaseUrl(gw.baseUrl());
        d.session.setRefreshToken(QStringLiteral("r1"));
        QSignalSpy ok(&d.session, &KestorSession::silentRefreshSucceeded);
        QSignalSpy failed(&d.session, &KestorSession::silentRefreshFailed);
        d.session.sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(gw.seen.size(), 1, 30000);
        const QString signedIn = tokenExpiringAt(kNow + 3600, user);
        d.session.signIn(signedIn, ownRefreshToken ? QStringLiteral("s1") : QString(), user);
        QSignalSpy changed(&d.session, &KestorSession::tokenChanged);

        QTRY_VERIFY_WITH_TIMEOUT(!d.session.refreshInFlight(), 30000);
        QCOMPARE(ok.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(d.session.token(), signedIn);
        QCOMPARE(d.session.username(), user);
        const bool keeps = ownRefreshToken || user == QLatin1String("dev");
        QCOMPARE(d.session.refreshToken(), ownRefreshToken ? QStringLiteral("s1") : keeps ? QStringLiteral("r2") : QString());
        QCOMPARE(d.session.refreshesOnItsOwn(), keeps);
        if (keeps)
            QCOMPARE(d.session.refreshTimer().interval(), (3600 - 120) * 1000);
        // Ended: the chain the sign-in replaced or left behind, and a renewal that is not kept.
        QStringList ended;
        if (ownRefreshToken || !keeps)
            ended << QStringLiteral("r1");
        if (status == 200 && !(keeps && !ownRefreshToken))
            ended << QStringLiteral("r2");
        QTRY_COMPARE_WITH_TIMEOUT(gw.seen.size(), 1 + ended.size(), 30000);
        QStringList seenEnded;
        for (qsizetype i = 1; i < gw.seen.size(); ++i) {
            QCOMPARE(gw.seen[i].target, QByteArray("/api/auth/logout"));
            seenEnded << QJsonDocument::fromJson(gw.seen[i].body).object().value("refreshToken").toString();
        }
        seenEnded.sort();
        QCOMPARE(seenEnded, ended);
    }

    void onDemandRefreshIsThrottled()
    {
        FixtureHttpServer gw([&](const auto &) {
            return FixtureReply{200, QJsonDocument(QJsonObject{{"token", tokenExpiringAt(kNow + 900)},
                                                               {"refreshToken", "r2"}, {"username", "Dev"}})
                                         .toJson()};
        });
        DrivenSession d;
        d.session.setToken(tokenExpiringAt(kNow + 900), QStringLiteral("dev"));
        d.session.setBaseUrl(gw.baseUrl());
        d.session.setRefreshToken(QStringLiteral("r1"));
        QSignalSpy ok(&d.session, &KestorSession::silentRefreshSucceeded);
        QSignalSpy failed(&d.session, &KestorSession::silentRefreshFailed);
        d.session.requestSilentRefresh();
        d.session.requestSilentRefresh(); // in flight: nothing at all
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
        QCOMPARE(d.session.username(), QStringLiteral("Dev"));
        QCOMPARE(failed.size(), 0);
        d.now += 30;
        d.session.requestSilentRefresh();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(gw.seen.size(), 1);
        d.now += 31;
        d.session.requestSilentRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 2, 30000);
    }

    // The warning before expiry asks for a password only when the refresh token cannot renew the
    // session by itself; a refresh that lands while a prompt is up takes the prompt away, and that
    // is no "canceled".
    void signInIsAskedOnlyWhenNoRefreshWillRenew_data()
    {
        QTest::addColumn<bool>("refreshable");
        QTest::newRow("refresh token held") << true;
        QTest::newRow("no refresh token") << false;
    }
    void signInIsAskedOnlyWhenNoRefreshWillRenew()
    {
        QFETCH(bool, refreshable);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        bool refuseRefresh = false;
        FixtureHttpServer gw([&](const auto &req) -> FixtureReply {
            if (!req.target.startsWith("/api/auth/refresh"))
                return {404, R"({"error":"not here"})"};
            if (refuseRefresh)
                return {401, R"({"error":"revoked"})"};
            return {200, QJsonDocument(QJsonObject{{"token", tokenExpiringAt(now + 3600)}, {"refreshToken", "r2"}})
                             .toJson()};
        });
        // Four minutes left: inside the warning, two before the scheduled refresh.
        TessanMainWindow window(tokenExpiringAt(now + 240),
                                KestorConnection{QStringLiteral("id"), QStringLiteral("Stand-in"), gw.baseUrl(), QString()},
                                QStringLiteral("P"), refreshable ? QStringLiteral("r1") : QString());
        QStringList statuses;
        connect(window.statusBar(), &QStatusBar::messageChanged, this, [&statuses](const QString &m) { statuses << m; });
        QSignalSpy soon(window.session(), &KestorSession::expiringSoon);
        QTRY_COMPARE_WITH_TIMEOUT(soon.size(), 1, 30000);
        if (!refreshable) {
            QCOMPARE(shownSignInPrompts(window), 1);
            return;
        }
        QCOMPARE(shownSignInPrompts(window), 0);
        QVERIFY(window.session()->refreshesOnItsOwn());

        // Up for another reason, the prompt goes once the refresh has renewed the session.
        emit window.session()->expired();
        QCOMPARE(shownSignInPrompts(window), 1);
        QSignalSpy renewed(window.session(), &KestorSession::silentRefreshSucceeded);
        window.session()->sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(renewed.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shownSignInPrompts(window), 0, 30000);
        QVERIFY(statuses.contains(QStringLiteral("Session refreshed.")));
        QVERIFY(std::none_of(statuses.cbegin(), statuses.cend(),
                             [](const QString &m) { return m.startsWith(QStringLiteral("Re-authentication canceled")); }));

        // A refresh token turned down renews nothing: the failure asks, and so does the next warning.
        refuseRefresh = true;
        QSignalSpy failed(window.session(), &KestorSession::silentRefreshFailed);
        window.session()->sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        QCOMPARE(shownSignInPrompts(window), 1);
        QVERIFY(!window.session()->refreshesOnItsOwn());
        const QPointer<ReauthDialog> turnedDown = shownSignInPromptList(window).constFirst();
        turnedDown->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!turnedDown, 30000);
        emit window.session()->expiringSoon(200);
        QCOMPARE(shownSignInPrompts(window), 1);
    }

    // The warning left to a refresh is shown after all once that refresh gets no answer, once;
    // the refresh getting through later takes the prompt away.
    void theWarningLeftToARefreshShowsWhenTheRefreshIsNotAnswered()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        bool away = true;
        int refreshes = 0;
        FixtureHttpServer gw([&](const auto &req) -> FixtureReply {
            if (!req.target.startsWith("/api/auth/refresh"))
                return {404, R"({"error":"not here"})"};
            ++refreshes;
            if (away)
                return {503, R"({"error":"away"})"};
            return {200, QJsonDocument(QJsonObject{{"token", tokenExpiringAt(now + 3600)}, {"refreshToken", "r2"}})
                             .toJson()};
        });
        TessanMainWindow window(tokenExpiringAt(now + 240),
                                KestorConnection{QStringLiteral("id"), QStringLiteral("Stand-in"), gw.baseUrl(), QString()},
                                QStringLiteral("P"), QStringLiteral("r1"));
        QSignalSpy soon(window.session(), &KestorSession::expiringSoon);
        QTRY_COMPARE_WITH_TIMEOUT(soon.size(), 1, 30000);
        QCOMPARE(shownSignInPrompts(window), 0);

        window.session()->sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(soon.size(), 2, 30000);
        QCOMPARE(shownSignInPrompts(window), 1);
        QVERIFY(!window.session()->refreshesOnItsOwn());
        // The retries go on, and say nothing more.
        const int seen = refreshes;
        QTRY_VERIFY_WITH_TIMEOUT(refreshes > seen && !window.session()->refreshInFlight(), 30000);
        QCOMPARE(soon.size(), 2);
        QCOMPARE(shownSignInPrompts(window), 1);

        away = false;
        QSignalSpy renewed(window.session(), &KestorSession::silentRefreshSucceeded);
        QTRY_COMPARE_WITH_TIMEOUT(renewed.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shownSignInPrompts(window), 0, 30000);
        QVERIFY(window.session()->refreshesOnItsOwn());
    }

    // Two notices ask for the workspaces one behind the other; the first answer comes last and
    // is older than the second: what the session keeps is the latest.
    void anOvertakenWorkspacesAnswerIsDropped()
    {
        int asked = 0;
        FixtureHttpServer gw([&](const auto &) {
            const bool first = ++asked == 1;
            FixtureReply reply{200, QJsonDocument(QJsonObject{{"workspaces", QJsonArray{QJsonObject{
                                                                  {"id", "hallix"}, {"available", !first}}}}})
                                        .toJson()};
            // Held until the second has been answered.
            reply.delayMs = first ? 1500 : 0;
            return reply;
        });
        KestorSession session;
        QSignalSpy changed(&session, &KestorSession::workspacesChanged);
        session.fetchWorkspaces(gw.baseUrl());
        QTRY_COMPARE_WITH_TIMEOUT(gw.seen.size(), 1, 30000);
        session.fetchWorkspaces(gw.baseUrl());
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(session.findChildren<QNetworkReply *>().isEmpty(), 30000);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(session.workspaces().entries.size(), 1);
        QVERIFY(session.workspaces().entries.at(0).available);
    }

    // The sign-out is read for its status alone: an answer that goes on and on is cut off, not kept.
    void aLongSignOutAnswerIsCutOff()
    {
        FixtureHttpServer gw([](const auto &) { return FixtureReply{200, QByteArray(8 * 1024 * 1024, 'x')}; });
        QNetworkAccessManager network;
        QNetworkReply *reply = signOutSession(&network, gw.baseUrl(), QStringLiteral("t"), QStringLiteral("r"));
        QVERIFY(reply);
        bool finished = false;
        bool cut = false;
        connect(reply, &QNetworkReply::finished, this, [&] {
            finished = true;
            cut = kestornet::replyTooLarge(reply);
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        QVERIFY(cut);
        QCOMPARE(gw.seen.size(), 1);
        QCOMPARE(gw.seen[0].target, QByteArray("/api/auth/logout"));
    }
};

SHELL_TEST(TestSession)

} // namespace session
#include "TestSession.moc"
