// Reading tokens and replies: payload rule, user name, capabilities, second-factor
// challenges and the workspace catalogue.
#include "ShellTests.h"
#include "ShownCut.h"

#include "app/EditorValues.h"
#include "session/KestorSession.h"
#include "session/MfaChallenge.h"
#include "session/PasswordSignIn.h"
#include "session/TokenClaims.h"
#include "start/MfaChallengeDialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tokenclaims {

using namespace ostrel::tessan;
using ostrel::test::unsignedToken;

// Hands literal reply bodies and unsigned tokens to the functions that read them and checks what
// comes back, with no network in between. QtTest runs a slot ending in _data first and then the
// slot of the same name once for each row, so a column's name must match the variable that QFETCH
// declares. Rows pair an input with the values expected from it, and broken input is expected to
// give an error text or plain defaults. The slots share no state and can run in any order.
class TestTokenClaims : public QObject
{
    Q_OBJECT
private slots:
    // Each row allows one result: an error text, a token reply or a challenge. The other two must
    // stay empty, so a caller can branch on whichever is set.
    void signInReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<bool>("challenge");
        // Status 0 is the case where no HTTP answer came. The message names the base address, so
        // this text and the address given in signInReply have to change together.
        QTest::newRow("no answer") << 0 << QByteArray() << "Could not reach Kestor at https://gw:8443." << false << false;
        // The body carries its own error "x", but a 401 at this step gives the fixed wording
        // instead.
        QTest::newRow("refused") << 401 << QByteArray(R"({"error":"x"})") << "Invalid username or password." << false
                                 << false;
        // The body is valid JSON but an array, so a 200 by itself does not count as a sign-in.
        QTest::newRow("200 not an object") << 200 << QByteArray("[1]") << "Malformed response from Kestor." << false
                                           << false;
        QTest::newRow("200 tokens") << 200 << QByteArray(R"({"token":"t","refreshToken":"r"})") << "" << true << false;
        // The status is 200 here too. The token reply must stay empty, or a half-finished sign-in
        // would pass for a session.
        QTest::newRow("200 second step")
            << 200 << QByteArray(R"({"mfaRequired":true,"mfaChallenge":"c","mfaMethod":"code"})") << "" << false << true;
        QTest::newRow("other with error") << 429 << QByteArray(R"({"error":"Too many attempts"})") << "Too many attempts"
                                          << false << false;
        // The body is not JSON, so there is no reason to quote and the status number goes into the
        // text.
        QTest::newRow("other without error") << 503 << QByteArray("down") << "Unexpected response (503)." << false
                                             << false;
    }
    void signInReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(bool, tokens);
        QFETCH(bool, challenge);
        const SignInOutcome outcome = readSignInReply(status, body, QStringLiteral("https://gw:8443"));
        QCOMPARE(outcome.error, error);
        QCOMPARE(!outcome.tokenReply.isEmpty(), tokens);
        QCOMPARE(outcome.challenge.has_value(), challenge);
    }
    // The gateway's reason for a refused sign-in or second step goes into the sign-in page and the
    // two-step dialog's label: one line without end or thousands of lines are shown cut.
    void aRefusalsReasonIsCut_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        // One value is long without a single break, the other is 5000 lines of four characters,
        // 20000 in all, so the cut is tried by length and by line count.
        const QString longLine(100000, u'r');
        const QString manyLines = QStringLiteral("why\n").repeated(5000);
        // Both steps use 429, because a 401 at sign-in gives fixed wording and the long reason
        // would never reach the text.
        for (const char *step : {"sign-in", "second step"}) {
            QTest::addRow("%s, one long line", step) << step << 429 << longLine;
            QTest::addRow("%s, many lines", step) << step << 429 << manyLines;
        }
        // The tries left are said after the reason.
        QTest::newRow("second step with tries left") << "second step" << 401 << longLine;
    }
    void aRefusalsReasonIsCut()
    {
        QFETCH(QString, step);
        QFETCH(int, status);
        QFETCH(QString, reason);
        // Building the body through QJsonDocument escapes the line breaks in the reason; pasted in
        // raw they would make the JSON invalid.
        const QByteArray body =
            QJsonDocument(QJsonObject{{"error", reason}, {"attemptsRemaining", 2}}).toJson(QJsonDocument::Compact);
        const QString shown = step == QLatin1String("sign-in") ? readSignInReply(status, body, "https://gw:8443").error
                                                               : describeMfaFailure(status, body).text;
        // Twenty characters are enough to show that the text opens with the reason. For the
        // many-line value that is "why" and its line break five times over, so breaks near the
        // start are kept.
        QVERIFY2(shown.startsWith(reason.left(20)), qPrintable(shown.left(200)));
        VERIFY_SHOWN_CUT(shown, 21, 520);
    }
    void payloadRule_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("exp");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("sso");
        // The fraction is dropped, not rounded: 1700000000.9 gives 1700000000. With both names
        // present, username is taken before sub.
        QTest::newRow("username wins") << unsignedToken({{"exp", 1700000000.9}, {"username", "ana"}, {"sub", "s-1"}})
                                       << qint64(1700000000) << "ana" << false;
        // An empty username counts as missing. The absent exp gives 0.
        QTest::newRow("sub when no username") << unsignedToken({{"sub", "bob"}, {"username", ""}}) << qint64(0) << "bob"
                                              << false;
        // A text in exp gives 0 as if the claim were missing, and the other claims are still read:
        // authSource alone makes this an SSO token.
        QTest::newRow("exp not a number") << unsignedToken({{"exp", "soon"}, {"authSource", "oidc"}}) << qint64(0) << ""
                                          << true;
        QTest::newRow("not a jwt") << "opaque" << qint64(0) << "" << false;
        // The three parts are there, so the failure lies in the payload, and each reader must
        // still return its default.
        QTest::newRow("payload not json") << "a.bm90IGpzb24.c" << qint64(0) << "" << false;
        QTest::newRow("payload an array") << "a.WzFd.c" << qint64(0) << "" << false;
    }
    void payloadRule()
    {
        QFETCH(QString, token);
        QFETCH(qint64, exp);
        QCOMPARE(jwtExpiry(token), exp);
        QFETCH(QString, user);
        QCOMPARE(jwtSubject(token), user);
        QFETCH(bool, sso);
        QCOMPARE(isSsoToken(token), sso);
    }

    void capabilities()
    {
        // hasCapsClaim keeps two cases apart: a token that says nothing about capabilities, and
        // one that lists none.
        QVERIFY(!capabilitiesFromToken(QString()).hasCapsClaim);
        QVERIFY(!capabilitiesFromToken(unsignedToken({{"role", "Admin"}})).hasCapsClaim);
        const CapabilitySet empty = capabilitiesFromToken(unsignedToken({{"caps", QJsonArray()}}));
        QVERIFY(empty.hasCapsClaim);
        QVERIFY(empty.names.isEmpty());
        // The empty string and the number are dropped without spoiling the list, so one name is
        // left of three entries.
        const CapabilitySet some = capabilitiesFromToken(unsignedToken({{"caps", QJsonArray{"AiUse", "", 7}}}));
        QCOMPARE(some.names, QSet<QString>{QStringLiteral("AiUse")});
        QVERIFY(some.grants(QStringLiteral("AiUse")));
        QVERIFY(!some.grants(QStringLiteral("SourceControl")));
    }

    void designerRoles()
    {
        QVERIFY(isDesignerRole(QStringLiteral("Admin")));
        QVERIFY(isDesignerRole(QStringLiteral("Developer")));
        // Role names match by exact case, so "admin" is refused although "Admin" passes.
        for (const char *role : {"admin", "Operator", "Viewer", ""})
            QVERIFY2(!isDesignerRole(QString::fromLatin1(role)), role);
    }

    void mfaChallenges()
    {
        const QJsonObject code{{"mfaRequired", true}, {"mfaChallenge", "c1"}, {"mfaMethod", "code"}, {"username", "u"}};
        const auto parsed = parseMfaChallenge(code);
        // The test for a value comes first, since the members may be read only when a challenge
        // was parsed.
        QVERIFY(parsed && !parsed->enroll && parsed->challenge == QLatin1String("c1"));
        QVERIFY(!parseMfaChallenge({{"mfaRequired", true}, {"mfaChallenge", ""}}));
        // The flag has to be a JSON boolean; the text "true" does not count.
        QVERIFY(!parseMfaChallenge({{"mfaRequired", "true"}, {"mfaChallenge", "c"}}));
        // Starting from a copy of the accepted object means that only the keys changed below can
        // decide the result.
        QJsonObject enroll = code;
        enroll["mfaMethod"] = "enroll";
        enroll["secret"] = "ABCD";
        QVERIFY(!parseMfaChallenge(enroll)); // an enrolment without its URI cannot be shown
        enroll["otpauthUri"] = "otpauth://totp/x";
        QVERIFY(parseMfaChallenge(enroll)->enroll);
    }

    void digitsOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digits");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("leading zeros") << "0007" << true;
        QTest::newRow("sign") << "-1" << false;
        QTest::newRow("inner space") << "1 2" << false;
        QTest::newRow("decimal point") << "1.5" << false;
        // Superscripts and Roman numerals have a numeric value in Unicode but are not decimal
        // digits, while the full-width and Arabic-Indic ones below are.
        QTest::newRow("superscript") << QString(QChar(0x00B2)) << false;
        QTest::newRow("roman numeral") << QString(QChar(0x2163)) << false;
        QTest::newRow("full-width") << QString(QChar(0xFF11)) + QChar(0xFF12) << true;
        QTest::newRow("arabic-indic") << QString(QChar(0x0663)) << true;
        // This is a decimal digit too, but UTF-16 stores it as two surrogates, and neither half is
        // a digit by itself.
        QTest::newRow("outside the BMP") << QString::fromUcs4(U"\U0001D7D9") << false;
    }
    void digitsOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, digits);
        QCOMPARE(isAllDigits(text), digits);
    }

    void workspaces()
    {
        // With no flags an entry counts as installed and available. With installed false it is
        // available only if it says so. The entry without an id is dropped, so four give three.
        const auto doc = QJsonDocument::fromJson(
            R"({"workspaces":[{"id":"a"},{"id":"b","installed":false},{"id":"c","installed":false,"available":true},{"x":1}]})");
        const WorkspaceAvailability w = parseWorkspaceAvailability(doc);
        QVERIFY(w.loaded);
        QCOMPARE(w.entries.size(), 3);
        QVERIFY(w.entries[0].installed && w.entries[0].available);
        QVERIFY(!w.entries[1].installed && !w.entries[1].available);
        QVERIFY(!w.entries[2].installed && w.entries[2].available);
        // An array at the top leaves loaded false, which differs from a catalogue that was read
        // and is empty.
        QVERIFY(!parseWorkspaceAvailability(QJsonDocument::fromJson("[]")).loaded);
        // The entry with an empty name and the bare number are skipped, leaving one of three.
        const auto api = parseScriptingApi(
            QJsonDocument::fromJson(R"({"entries":[{"name":"ostrel.tag.read","kind":"function"},{"name":""},3]})"));
        QCOMPARE(api.size(), 1);
        QCOMPARE(api[0].kind, QStringLiteral("function"));
    }
};

SHELL_TEST(TestTokenClaims)

} // namespace tokenclaims
#include "TestTokenClaims.moc"
