// The two-step dialog against a stand-in verify endpoint: codes sent trimmed,
// gateway messages shown, expiry closes it, recovery codes shown once.
#include "ShellTests.h"
#include "ShownAsText.h"

#include "start/MfaChallengeDialog.h"
#include "tags/QrLabel.h"

#include <QJsonDocument>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

namespace mfadialog {

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;

namespace {
// The baseline challenge: it leaves enroll, secret and otpauthUri at their defaults, so a dialog
// built from it asks for a code and offers no setup. Tests of enrolment fill those fields in on
// their own copy. failures() expects the same "ch-1" back in the request body.
MfaChallenge codeChallenge()
{
    MfaChallenge c;
    c.challenge = QStringLiteral("ch-1");
    c.username = QStringLiteral("otto");
    return c;
}
} // namespace

// Each test builds its own dialog on a challenge, finds the widgets by object name and drives them
// as a user would. Where a reply matters, a FixtureHttpServer gives one fixed answer and keeps the
// requests in seen. Replies arrive through the event loop, so results are awaited with the QTRY
// macros rather than checked straight after a click.
class TestMfaDialog : public QObject
{
    Q_OBJECT
private slots:
    void helpers()
    {
        // 32 characters make eight groups of four, so seven spaces and none at the end.
        QCOMPARE(formatSetupKey(QString(32, QLatin1Char('A'))).count(QLatin1Char(' ')), 7);
        // A last group shorter than four is kept as it is, without padding.
        QCOMPARE(formatSetupKey(QStringLiteral("ABCDEF")), QStringLiteral("ABCD EF"));
        const QrMatrix m = makeQrMatrix(QStringLiteral("otpauth://totp/Ostrel:otto?secret=JBFHX9CSUMMI2IFV"));
        QVERIFY(m.ok);
        // The width follows from the matrix: a side of 25 would give (25 + 8) * 5 = 165 pixels.
        QCOMPARE(qrCodePixmap(QStringLiteral("otpauth://totp/Ostrel:otto?secret=JBFHX9CSUMMI2IFV")).width(),
                 (m.side + 8) * 5);
        QVERIFY(!makeQrMatrix(QString()).ok);
        // Lower-case text needs a QR code's byte mode, which holds fewer than 3000 characters even
        // at the largest size, so 5000 cannot be encoded and the pixmap is null.
        QVERIFY(qrCodePixmap(QString(5000, QLatin1Char('x'))).isNull());
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        // The count of tries is added after the gateway's own text, in the singular for exactly
        // one.
        QTest::newRow("one try") << 401 << QByteArray(R"({"error":"Wrong code.","attemptsRemaining":1})")
                                 << "Wrong code. 1 try left.";
        QTest::newRow("three tries") << 401 << QByteArray(R"({"error":"Wrong code.","attemptsRemaining":3})")
                                     << "Wrong code. 3 tries left.";
        // At zero the sentence about tries is left out, rather than reading "0 tries left".
        QTest::newRow("none left") << 401 << QByteArray(R"({"error":"Wrong code.","attemptsRemaining":0})")
                                   << "Wrong code.";
        // The body is not JSON, so there is no reason to quote and the dialog uses its own text
        // with the HTTP status in it.
        QTest::newRow("no error text") << 500 << QByteArray("oops") << "Two-step sign-in failed (500).";
        // A 200 status alone is no sign-in: without a token the reply counts as a failure.
        QTest::newRow("200 without token") << 200 << QByteArray("{}") << "Malformed response from Kestor.";
        // The gateway's text must appear with its tags as plain characters. With no
        // attemptsRemaining in the reply, nothing is added after it.
        QTest::newRow("markup in the reason") << 401 << QByteArray(R"({"error":"<b>Wrong</b> code."})")
                                              << "<b>Wrong</b> code.";
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The handler holds status and body by reference; both are declared before the server and
        // so outlive it.
        FixtureHttpServer gw([&](const auto &) { return FixtureReply{status, body}; });
        QNetworkAccessManager network;
        MfaChallengeDialog dialog(gw.baseUrl(), &network, codeChallenge());
        dialog.show();
        auto *code = dialog.findChild<QLineEdit *>("mfaCodeEdit");
        auto *verify = dialog.findChild<QPushButton *>("mfaVerifyButton");
        auto *error = dialog.findChild<QLabel *>("mfaErrorLabel");
        verify->click(); // empty: nothing sent
        QCOMPARE(gw.seen.size(), 0);
        // Only the outer spaces go: the request checked below carries "12 34", with the inner
        // space kept.
        code->setText(QStringLiteral("  12 34  "));
        verify->click();
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QFETCH(QString, shown);
        QCOMPARE(error->text(), shown);
        // QLabel::text() returns the string that was set even when it is drawn as rich text, so
        // the comparison above could not tell whether tags were interpreted.
        QCOMPARE(ostrel::tessan::test::shownText(error), shown);
        // The empty click sent nothing, so the first recorded request is the one with the code.
        // Comparing whole objects also fails on an extra key.
        QCOMPARE(QJsonDocument::fromJson(gw.seen[0].body).object(),
                 (QJsonObject{{"challenge", "ch-1"}, {"code", "12 34"}}));
        // A failed try leaves the dialog open with its button caption back, ready for the next
        // code.
        QVERIFY(dialog.isVisible());
        QCOMPARE(verify->text(), QStringLiteral("Verify"));
        if (status != 200)
            QVERIFY(code->text().isEmpty());
    }

    // The status is the same 401 as for a wrong code; challengeExpired in the body is what makes
    // the dialog close instead of asking again.
    void expiredChallengeRejects()
    {
        FixtureHttpServer gw([](const auto &) {
            return FixtureReply{401, R"({"error":"The sign-in has expired. Start again.","challengeExpired":true})"};
        });
        QNetworkAccessManager network;
        MfaChallengeDialog dialog(gw.baseUrl(), &network, codeChallenge());
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        dialog.findChild<QLineEdit *>("mfaCodeEdit")->setText(QStringLiteral("123456"));
        // Return in the code field has to submit just as the button does.
        QTest::keyClick(dialog.findChild<QLineEdit *>("mfaCodeEdit"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // A Rejected result does not say why the dialog closed, so the expiry and the gateway's
        // message must still be readable from it afterwards.
        QVERIFY(dialog.challengeExpired());
        QCOMPARE(dialog.failureMessage(), QStringLiteral("The sign-in has expired. Start again."));
    }

    // A QStackedWidget by default asks for room for its largest page, hidden ones included, which
    // would leave a blank strip under the short code page.
    void codePageHasNoEmptyBand()
    {
        QNetworkAccessManager network;
        MfaChallengeDialog dialog(QStringLiteral("http://127.0.0.1:1"), &network, codeChallenge());
        dialog.show();
        auto *pages = dialog.findChild<QStackedWidget *>();
        QVERIFY(pages);
        // The stack is as tall as the code page, not as the taller recovery codes page.
        QVERIFY2(pages->height() <= pages->currentWidget()->sizeHint().height(), qPrintable(QString::number(pages->height())));
        QVERIFY(dialog.height() <= dialog.sizeHint().height());
    }

    // The challenge is the gateway's: a user name, setup key or QR text of any length is shown cut
    // or not drawn, so the dialog neither stalls laying it out nor grows past the screen.
    void aHugeChallengeIsShownCut()
    {
        QNetworkAccessManager network;
        MfaChallenge c = codeChallenge();
        c.enroll = true;
        // 1 << 20 is 1,048,576 characters, in the name, the key and the QR text alike.
        c.username = QStringLiteral("otto ") + QString(1 << 20, QLatin1Char('u'));
        c.secret = QString(1 << 20, QLatin1Char('A'));
        c.otpauthUri = QStringLiteral("otpauth://totp/x?secret=") + QString(1 << 20, QLatin1Char('A'));
        MfaChallengeDialog dialog(QStringLiteral("http://127.0.0.1:1"), &network, c);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QLabel *intro = nullptr;
        // The intro is found by its opening words, so a change to that sentence must be made here
        // too.
        for (QLabel *label : dialog.findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("This gateway requires")))
                intro = label;
        QVERIFY(intro);
        // The limit is loose on purpose of checking that the text is cut, not where; the ellipsis
        // (U+2026) below shows that the cut is marked.
        QVERIFY2(intro->text().size() < 1000, qPrintable(QString::number(intro->text().size())));
        QVERIFY(intro->text().contains(QStringLiteral("otto uuu")));
        QVERIFY(intro->text().contains(QChar(0x2026)));
        const QString key = dialog.findChild<QLabel *>("mfaSetupKey")->text();
        QVERIFY2(key.size() < 1000, qPrintable(QString::number(key.size())));
        QVERIFY(key.startsWith(QStringLiteral("Setup key: AAAA AAAA")));
        // The URI is far beyond what a QR code can hold, so the label stays without a picture.
        QVERIFY(dialog.findChild<QLabel *>("mfaQrCode")->pixmap().isNull());
        const QRect screen = dialog.screen()->availableGeometry();
        QVERIFY2(dialog.height() <= screen.height() && dialog.width() <= screen.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(dialog.width()).arg(dialog.height())));
    }

    void enrolmentShowsRecoveryCodesOnce()
    {
        FixtureHttpServer gw([](const auto &) {
            // The 7 is not a string and must be skipped, which leaves three codes of the four
            // entries.
            return FixtureReply{200, R"({"token":"a.b.c","refreshToken":"r","recoveryCodes":["aaaa-1",7,"bbbb-2","cccc-3"]})"};
        });
        QNetworkAccessManager network;
        MfaChallenge c = codeChallenge();
        c.enroll = true;
        c.secret = QStringLiteral("JBFHX9CSUMMI2IFV");
        c.otpauthUri = QStringLiteral("otpauth://totp/Ostrel:otto?secret=JBFHX9CSUMMI2IFV");
        MfaChallengeDialog dialog(gw.baseUrl(), &network, c);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Set up two-step sign-in"));
        QCOMPARE(dialog.findChild<QLabel *>("mfaSetupKey")->text(), QStringLiteral("Setup key: JBSW Y3DP EHPK 3PXP"));
        QVERIFY(!dialog.findChild<QLabel *>("mfaQrCode")->pixmap().isNull());
        auto *verify = dialog.findChild<QPushButton *>("mfaVerifyButton");
        QCOMPARE(verify->text(), QStringLiteral("Turn on and sign in"));
        dialog.findChild<QLineEdit *>("mfaCodeEdit")->setText(QStringLiteral("123456"));
        verify->click();
        auto *codes = dialog.findChild<QPlainTextEdit *>("mfaRecoveryCodes");
        // The token has arrived by now, yet the dialog stays open so that the user can copy the
        // codes before it goes.
        QTRY_VERIFY_WITH_TIMEOUT(codes->isVisible(), 30000);
        QCOMPARE(codes->toPlainText(), QStringLiteral("aaaa-1\nbbbb-2\ncccc-3"));
        // The sign-in has already succeeded, so there is nothing left to cancel; this is also why
        // reject() below ends as Accepted.
        QVERIFY(!dialog.findChild<QPushButton *>("mfaCancelButton")->isVisible());
        QCOMPARE(verify->text(), QStringLiteral("I saved them, continue"));
        dialog.reject(); // closing the window still signs in
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.verifiedReply().value("refreshToken").toString(), QStringLiteral("r"));
    }
};

SHELL_TEST(TestMfaDialog)

} // namespace mfadialog
#include "TestMfaDialog.moc"
