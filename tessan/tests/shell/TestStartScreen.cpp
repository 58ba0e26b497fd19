// The start screen against a stand-in gateway: grid and health summary, door
// warnings, sign-in errors, the shown user name, projects and creation.
#include "DeepDataHome.h"
#include "ShellTests.h"
#include "ShownAsText.h"
#include "ShownCut.h"
#include "TestSupport.h"
#include "WorkerStepHold.h"

#include "session/KestorConnectionStore.h"
#include "start/KestorConnectionCard.h"
#include "start/KestorConnectionEditDialog.h"
#include "start/ReauthDialog.h"
#include "start/StartTiles.h"
#include "start/TessanHomeDialog.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace startscreen {

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;
using ostrel::test::unsignedToken;

namespace {
void saveConnections(const QList<KestorConnection> &list)
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    KestorConnectionStore store;
    store.connections = list;
    QVERIFY(store.save());
}

template<typename T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

// The last request the stand-in saw for a path.
ostrel::test::FixtureRequest lastFor(const FixtureHttpServer &gw, const QByteArray &prefix)
{
    for (qsizetype i = gw.seen.size() - 1; i >= 0; --i)
        if (gw.seen[i].target.startsWith(prefix))
            return gw.seen[i];
    return {};
}

// "Next →" shares its object name with the later launch buttons.
QPushButton *nextButton(QWidget *w)
{
    for (QPushButton *b : w->findChildren<QPushButton *>(QStringLiteral("launchBtn")))
        if (b->text() == QStringLiteral("Next →"))
            return b;
    return nullptr;
}

// The colour in the middle of a template row's picture box.
QColor pictureMiddle(TemplateRow *row)
{
    const QImage painted = row->grab().toImage();
    return painted.pixelColor(int(56 * painted.devicePixelRatio()), int(39 * painted.devicePixelRatio()));
}

QLabel *doorWarning(QWidget *w)
{
    return child<QLabel>(w, "doorWarning");
}

// The labels on show that draw a text other than the one they hold; those made of markup on purpose
// (rich text, their parts escaped) aside.
QStringList labelsShowingMarkup(QWidget *w)
{
    QStringList wrong;
    for (QLabel *label : w->findChildren<QLabel *>())
        if (label->isVisible() && label->textFormat() != Qt::RichText
            && ostrel::tessan::test::shownText(label) != label->text())
            wrong << label->text();
    return wrong;
}

// Opens the card's menu from the keyboard (Shift+F10) and picks the item once the menu is up.
void pickFromCardMenu(QWidget *card, const QString &item)
{
    QTimer::singleShot(0, [item] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            if (a->text() == item)
                menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    card->setFocus();
    QTest::keyClick(card, Qt::Key_F10, Qt::ShiftModifier);
}
// A gateway that takes requests and answers only when told to.
class HeldGateway : public QTcpServer
{
public:
    HeldGateway()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->readAll().contains("/api/auth/login"))
                        held << socket;
                });
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void answer(int status, const QByteArray &body)
    {
        for (QTcpSocket *socket : std::as_const(held))
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status)
                              + " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    QList<QPointer<QTcpSocket>> held;
};

// Stands in for the system browser: remembers the address it was asked to open.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    QUrl opened;
public slots:
    void open(const QUrl &url) { opened = url; }
};

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(3000);
}
} // namespace

class TestStartScreen : public QObject
{
    Q_OBJECT
    // What the stand-in answers to a sign-in, by user name.
    QHash<QString, FixtureReply> logins;
    QJsonArray projects;
    QJsonArray templates;
    std::unique_ptr<FixtureHttpServer> gw;
    QByteArray ssoStatus = R"({"enabled":false})";

    // Shows the start screen and signs in on its one saved gateway: the project list it comes to.
    QListWidget *signedIn(TessanHomeDialog &home, const QString &user = QStringLiteral("dana"))
    {
        home.show();
        // Shown once the gateway answers as ready.
        auto *cardLaunch = child<QPushButton>(&home, "cardLaunch");
        if (!QTest::qWaitFor([cardLaunch] { return cardLaunch->isVisible(); }, 30000))
            return nullptr;
        cardLaunch->click();
        child<QLineEdit>(&home, "usernameEdit")->setText(user);
        QTest::keyClick(child<QLineEdit>(&home, "passwordEdit"), Qt::Key_Return);
        auto *list = child<QListWidget>(&home, "projectList");
        return QTest::qWaitFor([list] { return list->isVisible(); }, 30000) ? list : nullptr;
    }
    // From the project list, the new project form's template picker.
    static QListWidget *templatePicker(TessanHomeDialog &home)
    {
        child<QPushButton>(&home, "newProjectLink")->click();
        QTest::mouseClick(child<QStackedWidget>(&home, "projectStack")->currentWidget()->findChild<QWidget *>("startDoor0"),
                          Qt::LeftButton);
        return child<QListWidget>(&home, "templateList");
    }

private slots:
    void initTestCase()
    {
        gw = std::make_unique<FixtureHttpServer>([this](const ostrel::test::FixtureRequest &req) -> FixtureReply {
            if (req.target == "/health/ready")
                return {200, "{}"};
            if (req.target == "/api/auth/oidc/status")
                return {200, ssoStatus};
            if (req.target == "/api/auth/login")
                return logins.value(QJsonDocument::fromJson(req.body).object().value("username").toString(),
                                    FixtureReply{401, R"({"error":"Invalid username or password"})"});
            if (req.target == "/api/projects")
                return {200, QJsonDocument(projects).toJson()};
            if (req.target == "/api/project-templates")
                return {200, QJsonDocument(QJsonObject{{"templates", templates}}).toJson()};
            if (req.target == "/api/auth/logout")
                return {204, ""};
            if (req.target.startsWith("/api/projects/") && req.method == "POST")
                return {200, "{}"};
            return {404, R"({"error":"Not found"})"};
        });
        const QString dev = unsignedToken({{"sub", "sub-7"}, {"username", "Dana"}, {"role", "Developer"}});
        logins["dana"] = {200, QJsonDocument(QJsonObject{{"token", dev}, {"refreshToken", "r-1"}}).toJson()};
        logins["vic"] = {200, QJsonDocument(QJsonObject{{"token", unsignedToken({{"role", "Viewer"}})},
                                                        {"refreshToken", "r-vic"}})
                                  .toJson()};
        logins["lower"] = {200, QJsonDocument(QJsonObject{{"token", unsignedToken({{"role", "admin"}})}}).toJson()};
        logins["opaque"] = {200, R"({"token":"opaque"})"};
        logins["garbled"] = {200, R"({"token":"a.!!!.c"})"};
        logins["nothing"] = {200, R"({"mfaRequired":true,"mfaChallenge":""})"};
        logins["array"] = {200, "[]"};
        logins["slow"] = {429, R"({"error":"Too many sign-in attempts. Try again in 30 s."})"};
        logins["odd"] = {418, "teapot"};
        logins["marked"] = {429, R"({"error":"<b>Slow</b> down"})"};
    }

    void emptyStoreAsksForAGateway()
    {
        saveConnections({});
        TessanHomeDialog home;
        home.show();
        QCOMPARE(child<QLabel>(&home, "healthSummary")->text(),
                 QStringLiteral("No gateways yet. Add one to sign in and open a project."));
        child<QWidget>(&home, "door2")->setFocus();
        QTest::keyClick(child<QWidget>(&home, "door2"), Qt::Key_Space);
        QCOMPARE(doorWarning(&home)->text(), QStringLiteral("Add a gateway first, then choose how to start."));
        QVERIFY(child<QWidget>(&home, "addGatewayTile"));
    }

    void twoGatewaysNeedAChoice()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}, {"b", "Nowhere", QStringLiteral("not a url ::"), ""}});
        TessanHomeDialog home;
        home.show();
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&home, "healthSummary")->text(), QStringLiteral("1 gateway is offline."), 30000);
        QTest::mouseClick(child<QWidget>(&home, "door0"), Qt::LeftButton);
        QCOMPARE(doorWarning(&home)->text(), QStringLiteral("Select a gateway above, then choose how to start."));
        const auto cards = home.findChildren<KestorConnectionCard *>();
        QCOMPARE(cards.size(), 2);
        QVERIFY(!nextButton(&home)->isEnabled());
        QTest::mouseClick(cards[0]->connection().id == QLatin1String("a") ? cards[0] : cards[1], Qt::LeftButton);
        QVERIFY(doorWarning(&home)->isHidden());
        QVERIFY(nextButton(&home)->isEnabled());
        // The status rows line up, whether a card shows Launch (online) or not (offline).
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(cards[0], "cardLaunch")->isVisible() != child<QPushButton>(cards[1], "cardLaunch")->isVisible(), 30000);
        const auto dotTop = [](KestorConnectionCard *card) {
            QWidget *dot = child<QWidget>(card, "cardDot");
            return dot->mapTo(card, QPoint(0, 0)).y();
        };
        QCOMPARE(dotTop(cards[0]), dotTop(cards[1]));
    }

    // Saved gateways that share an id, or have none, are told apart by the card: the one clicked
    // is the one signed in to.
    void theCardClickedIsTheGatewayChosen_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("no id") << QString();
        QTest::newRow("a shared id") << QStringLiteral("7");
    }
    void theCardClickedIsTheGatewayChosen()
    {
        QFETCH(QString, id);
        saveConnections({{id, "First", QStringLiteral("https://first.invalid:8443"), ""},
                         {id, "Second", QStringLiteral("https://second.invalid:8443"), ""}});
        TessanHomeDialog home;
        home.show();
        const auto cards = home.findChildren<KestorConnectionCard *>();
        QCOMPARE(cards.size(), 2);
        KestorConnectionCard *second = cards[0]->connection().name == QLatin1String("Second") ? cards[0] : cards[1];
        QTest::mouseClick(second, Qt::LeftButton);
        QVERIFY(nextButton(&home)->isEnabled());
        nextButton(&home)->click();
        QCOMPARE(ostrel::tessan::test::shownText(child<QLabel>(&home, "gatewayHeader")->toolTip()),
                 QStringLiteral("Second\nhttps://second.invalid:8443"));
    }

    void signInErrors_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shown");
        const QString role = QStringLiteral("Admin or Developer role required for designer access.");
        QTest::newRow("wrong password") << "nobody" << "Invalid username or password.";
        QTest::newRow("viewer") << "vic" << role;
        QTest::newRow("role in lower case") << "lower" << role;
        QTest::newRow("not a jwt") << "opaque" << "Malformed token received.";
        QTest::newRow("payload unreadable") << "garbled" << "Could not decode token.";
        QTest::newRow("empty challenge, no token") << "nothing" << "No token in server response.";
        QTest::newRow("not an object") << "array" << "Malformed response from Kestor.";
        QTest::newRow("throttled") << "slow" << "Too many sign-in attempts. Try again in 30 s.";
        QTest::newRow("unexpected") << "odd" << "Unexpected response (418).";
        QTest::newRow("markup in the reason") << "marked" << "<b>Slow</b> down";
    }
    void signInErrors()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        QTest::mouseClick(child<QWidget>(&home, "door2"), Qt::LeftButton); // the only gateway gets selected
        QFETCH(QString, user);
        auto *userEdit = child<QLineEdit>(&home, "usernameEdit");
        QVERIFY(userEdit->isVisible());
        userEdit->setText(user);
        child<QLineEdit>(&home, "passwordEdit")->setText(QStringLiteral(" pw "));
        auto *connect = child<QPushButton>(&home, "connectBtn");
        connect->click();
        auto *error = child<QLabel>(&home, "signInError");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QFETCH(QString, shown);
        QCOMPARE(error->text(), shown);
        QCOMPARE(ostrel::tessan::test::shownText(error), shown);
        QVERIFY(connect->isEnabled());
        QCOMPARE(connect->text(), QStringLiteral("Connect →"));
        QCOMPARE(QJsonDocument::fromJson(lastFor(*gw, "/api/auth/login").body).object().value("password").toString(), QStringLiteral(" pw "));
    }

    // Plain HTTP to a remote gateway: the password guard asks without a loop of its own, and the
    // sign-in goes on with its answer.
    void signInAgainAsksBeforeSendingThePasswordInClear_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("cancel") << QString()
                                << "Sign-in canceled — the password was not sent over an unencrypted connection.";
        QTest::newRow("send") << "Send password anyway" << "Could not reach Kestor at http://gw.plant.invalid:8080.";
    }
    void signInAgainAsksBeforeSendingThePasswordInClear()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        ReauthDialog dialog(QStringLiteral("http://gw.plant.invalid:8080"), QStringLiteral("dev"), QString(), QString());
        dialog.show();
        child<QLineEdit>(&dialog, "reauthPassword")->setText(QStringLiteral("pw"));
        auto *signIn = child<QPushButton>(&dialog, "reauthSignIn");
        DialogAnswerer answerer({answer});
        signIn->click();
        QVERIFY(!signIn->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Send password without encryption?"));
        QCOMPARE(answerer.seen.first().loopLevel, QThread::currentThread()->loopLevel());
        auto *error = child<QLabel>(&dialog, "reauthError");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QCOMPARE(error->text(), shown);
        QVERIFY(signIn->isEnabled());
        QCOMPARE(signIn->text(), QStringLiteral("Sign in"));
    }

    // The sign-in dialog closes, or goes, while the guard asks: a late Yes sends nothing, and a
    // dialog closed hears its sign-in end as declined, Sign in usable again.
    void aSignInClosedWhileAskedSendsNothing_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("closed") << false;
        QTest::newRow("deleted") << true;
    }
    void aSignInClosedWhileAskedSendsNothing()
    {
        QFETCH(bool, deleted);
        auto dialog = std::make_unique<ReauthDialog>(QStringLiteral("http://gw.plant.invalid:8080"),
                                                     QStringLiteral("dev"), QString(), QString());
        dialog->show();
        child<QPushButton>(dialog.get(), "reauthSignIn")->click();
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 30000);
        QCOMPARE(box->windowTitle(), QStringLiteral("Send password without encryption?"));
        if (deleted) {
            dialog.reset();
            QVERIFY(box.isNull());
            QCoreApplication::processEvents();
            return;
        }
        dialog->reject();
        box->button(QMessageBox::Yes)->click();
        QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 30000);
        QCoreApplication::processEvents();
        QVERIFY(dialog->findChildren<QNetworkReply *>().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog.get(), "reauthSignIn")->isEnabled(), 30000);
        QCOMPARE(child<QLabel>(dialog.get(), "reauthError")->text(),
                 QStringLiteral("Sign-in canceled — the password was not sent over an unencrypted connection."));
    }

    void refusedRoleIsSignedOutOnTheGateway()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        // The sign-in errors above signed out too: only this test's sign-out counts.
        gw->seen.clear();
        TessanHomeDialog home;
        home.show();
        QTest::mouseClick(child<QWidget>(&home, "door2"), Qt::LeftButton);
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("vic"));
        child<QPushButton>(&home, "connectBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(&home, "signInError")->isVisible(), 30000);
        // The session the gateway opened is ended there, refresh token and all.
        QTRY_COMPARE_WITH_TIMEOUT(lastFor(*gw, "/api/auth/logout").method, QByteArray("POST"), 30000);
        QCOMPARE(QJsonDocument::fromJson(lastFor(*gw, "/api/auth/logout").body).object().value("refreshToken").toString(),
                 QStringLiteral("r-vic"));
        QVERIFY(home.token().isEmpty());
    }

    // Going back from the projects of a signed-in gateway ends that session there: the next choice
    // signs in anew, so the one left would otherwise live on unused. Signed in again, it is the new one.
    void leavingASignedInPageSignsOut()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        projects = QJsonArray{QJsonObject{{"name", "Line1"}}};
        gw->seen.clear();
        TessanHomeDialog home;
        home.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&home, "cardLaunch")->isVisible(), 30000);
        child<QPushButton>(&home, "cardLaunch")->click();
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("dana"));
        QTest::keyClick(child<QLineEdit>(&home, "passwordEdit"), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(child<QListWidget>(&home, "projectList")->isVisible(), 30000);
        QVERIFY(lastFor(*gw, "/api/auth/logout").method.isEmpty());

        QTest::keyClick(&home, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(lastFor(*gw, "/api/auth/logout").method, QByteArray("POST"), 30000);
        const auto logout = lastFor(*gw, "/api/auth/logout");
        QCOMPARE(QJsonDocument::fromJson(logout.body).object().value("refreshToken").toString(), QStringLiteral("r-1"));
        QVERIFY(home.token().isEmpty());
        QVERIFY(home.refreshToken().isEmpty());

        gw->seen.clear();
        // The second sign-in gets a session of its own, so the one kept is told from the one left.
        const FixtureReply firstLogin = logins.value("dana");
        logins["dana"].body.replace("\"r-1\"", "\"r-2\"");
        const auto restore = qScopeGuard([this, firstLogin] { logins["dana"] = firstLogin; });
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&home, "cardLaunch")->isVisible(), 30000);
        child<QPushButton>(&home, "cardLaunch")->click();
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("dana"));
        QTest::keyClick(child<QLineEdit>(&home, "passwordEdit"), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(child<QListWidget>(&home, "projectList")->isVisible(), 30000);
        QCOMPARE(home.refreshToken(), QStringLiteral("r-2"));
        QVERIFY(lastFor(*gw, "/api/auth/logout").method.isEmpty());
        projects = {};
    }

    // Escape on the wait for the browser stops that sign-in as Cancel does: the loopback port
    // closes, the dialog stays, and "Sign in with SSO" starts a fresh sign-in.
    void escapeStopsTheBrowserSignIn_data()
    {
        QTest::addColumn<bool>("startScreen");
        QTest::newRow("sign in again") << false;
        QTest::newRow("start screen") << true;
    }
    void escapeStopsTheBrowserSignIn()
    {
        QFETCH(bool, startScreen);
        BrowserStandIn browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        std::unique_ptr<QDialog> dialog;
        QPushButton *sso = nullptr;
        ssoStatus = R"({"enabled":true,"displayName":"Plant SSO"})";
        const auto ssoOff = qScopeGuard([this] { ssoStatus = R"({"enabled":false})"; });
        if (startScreen) {
            saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
            dialog = std::make_unique<TessanHomeDialog>();
            dialog->show();
            QTest::mouseClick(child<QWidget>(dialog.get(), "door2"), Qt::LeftButton);
            sso = child<QPushButton>(dialog.get(), "ssoBtn");
            QTRY_VERIFY_WITH_TIMEOUT(sso->isVisible(), 30000);
        } else {
            dialog = std::make_unique<ReauthDialog>(gw->baseUrl(), QStringLiteral("dana"), QString(),
                                                    unsignedToken({{"role", "Developer"}, {"authSource", "oidc"}}));
            dialog->show();
            sso = child<QPushButton>(dialog.get(), "reauthSsoButton");
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            browser.opened = QUrl();
            sso->click();
            QTRY_VERIFY_WITH_TIMEOUT(!browser.opened.isEmpty(), 30000);
            const quint16 port = QUrlQuery(browser.opened).queryItemValue(QStringLiteral("tessanPort")).toUShort();
            QVERIFY(acceptsConnections(port));
            QPointer<QProgressDialog> wait;
            QTRY_VERIFY_WITH_TIMEOUT((wait = dialog->findChild<QProgressDialog *>()) && wait->isVisible(), 30000);
            QTest::keyClick(wait, Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!acceptsConnections(port), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!wait, 30000);
            QVERIFY(dialog->isVisible());
        }
    }

    // For an SSO account the browser sign-in is the main way, but a password typed and Enter
    // pressed signs in with that password; with the field empty Enter still starts the browser.
    void enterSignsInWithThePasswordTypedBesideSso()
    {
        BrowserStandIn browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        ReauthDialog dialog(gw->baseUrl(), QStringLiteral("nobody"), QString(),
                            unsignedToken({{"role", "Developer"}, {"authSource", "oidc"}}));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *password = child<QLineEdit>(&dialog, "reauthPassword");
        QCOMPARE(QApplication::focusWidget(), password);
        gw->seen.clear();
        QTest::keyClicks(password, QStringLiteral("pw"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(lastFor(*gw, "/api/auth/login").method, QByteArray("POST"), 30000);
        QCOMPARE(QJsonDocument::fromJson(lastFor(*gw, "/api/auth/login").body).object().value("password").toString(),
                 QStringLiteral("pw"));
        QVERIFY(browser.opened.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(&dialog, "reauthError")->isVisible(), 30000);
        QCOMPARE(child<QLabel>(&dialog, "reauthError")->text(), QStringLiteral("Invalid username or password."));

        password->clear();
        gw->seen.clear();
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!browser.opened.isEmpty(), 30000);
        QVERIFY(lastFor(*gw, "/api/auth/login").method.isEmpty());
    }

    // The provider's name is the gateway's text: its "&" is shown, not taken for a mnemonic.
    void ssoButtonShowsTheProviderNameAsText()
    {
        ssoStatus = QJsonDocument(QJsonObject{{"enabled", true},
                                              {"displayName", QStringLiteral("R&D Login")}})
                        .toJson();
        // Off again for the tests after this one, whatever this one finds.
        const auto ssoOff = qScopeGuard([this] { ssoStatus = R"({"enabled":false})"; });
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        QTest::mouseClick(child<QWidget>(&home, "door2"), Qt::LeftButton);
        auto *sso = child<QPushButton>(&home, "ssoBtn");
        QTRY_VERIFY_WITH_TIMEOUT(sso->isVisible(), 30000);
        QCOMPARE(sso->text(), QStringLiteral("Sign in with R&&D Login"));
    }

    // A sign-in still under way when the user goes back and picks another gateway is given up:
    // its late answer, whatever it says, reaches neither the page now shown nor the other gateway.
    void aSignInLeftBehindIsDropped_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("role");
        QTest::newRow("signed in") << 200 << "Developer";
        QTest::newRow("refused role") << 200 << "Viewer";
        QTest::newRow("refused") << 401 << "";
    }
    void aSignInLeftBehindIsDropped()
    {
        QFETCH(int, status);
        QFETCH(QString, role);
        HeldGateway slow;
        saveConnections({{"a", "Slow", slow.baseUrl(), ""}, {"b", "Plant B", gw->baseUrl(), ""}});
        gw->seen.clear();
        TessanHomeDialog home;
        home.show();
        const auto cards = home.findChildren<KestorConnectionCard *>();
        QCOMPARE(cards.size(), 2);
        const auto card = [&](const char *id) { return cards[0]->connection().id == QLatin1String(id) ? cards[0] : cards[1]; };
        QTest::mouseClick(card("a"), Qt::LeftButton);
        QTest::mouseClick(child<QWidget>(&home, "door2"), Qt::LeftButton);
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("dana"));
        child<QLineEdit>(&home, "passwordEdit")->setText(QStringLiteral("pw"));
        child<QPushButton>(&home, "connectBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(slow.held.size(), 1, 30000);

        QTest::keyClick(&home, Qt::Key_Escape);
        QTest::mouseClick(card("b"), Qt::LeftButton);
        QTest::mouseClick(child<QWidget>(&home, "door2"), Qt::LeftButton);
        QVERIFY(child<QLineEdit>(&home, "usernameEdit")->isVisible());
        // Leaving the page ended the request there, well before the sign-in's own 10 s guard would.
        QTRY_VERIFY_WITH_TIMEOUT(slow.held.first().isNull()
                                     || slow.held.first()->state() != QAbstractSocket::ConnectedState,
                                 5000);

        const QString token = unsignedToken({{"sub", "a-1"}, {"role", role}});
        slow.answer(status, QJsonDocument(QJsonObject{{"token", token}, {"refreshToken", "r-a"}}).toJson());
        // B's own page still works: a sign-in there is answered, and nothing of A's went to B.
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("nobody"));
        child<QPushButton>(&home, "connectBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(&home, "signInError")->isVisible(), 30000);
        QCOMPARE(child<QLabel>(&home, "signInError")->text(), QStringLiteral("Invalid username or password."));
        QVERIFY(home.token().isEmpty());
        for (const auto &seen : std::as_const(gw->seen)) {
            QVERIFY2(!seen.target.startsWith("/api/projects"), seen.target.constData());
            QVERIFY2(!seen.target.startsWith("/api/auth/logout"), seen.target.constData());
            QVERIFY(!seen.body.contains("r-a"));
        }
    }

    void deletingAGatewayAsksFirst()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        auto *card = home.findChildren<KestorConnectionCard *>().value(0);
        QVERIFY(card);
        // The card's menu from the keyboard: Shift+F10 opens it, "Delete" then asks.
        QStringList asked;
        auto answer = [&](const QString &button) {
            DialogAnswerer answerer({button});
            pickFromCardMenu(card, QStringLiteral("Delete"));
            // Asked without a loop of its own: met at the test's own loop level.
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
            QCOMPARE(answerer.seen.first().loopLevel, QThread::currentThread()->loopLevel());
            for (const auto &seen : answerer.seen)
                asked << seen.title;
        };
        answer(QStringLiteral("Cancel"));
        QCOMPARE(asked, QStringList{QStringLiteral("Delete gateway?")});
        KestorConnectionStore kept;
        kept.load();
        QCOMPARE(kept.connections.size(), 1);
        card = home.findChildren<KestorConnectionCard *>().value(0);
        answer(QStringLiteral("Delete"));
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().size(), 0, 30000);
        KestorConnectionStore gone;
        gone.load();
        QCOMPARE(gone.connections.size(), 0);
    }

    // Entries written by hand may share an id or have none: Delete forgets only the card asked
    // about, with its own members, and the others stay, each with theirs.
    void deleteForgetsOnlyThePickedGateway_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("shared id") << QStringLiteral("a");
        QTest::newRow("no id") << QString();
    }
    void deleteForgetsOnlyThePickedGateway()
    {
        QFETCH(QString, id);
        saveConnections({});
        QJsonArray file;
        for (const char *name : {"Plant A", "Plant B", "Plant C"})
            file.append(QJsonObject{{"id", id}, {"name", name}, {"url", gw->baseUrl()}, {"note", QString::fromLatin1(name)}});
        {
            QFile out(connectionsFilePath());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QJsonDocument(file).toJson());
        }
        TessanHomeDialog home;
        home.show();
        QCOMPARE(home.findChildren<KestorConnectionCard *>().size(), 3);
        DialogAnswerer answerer({QStringLiteral("Delete")});
        pickFromCardMenu(home.findChildren<KestorConnectionCard *>().value(1), QStringLiteral("Delete"));
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().size(), 2, 30000);
        QFile saved(connectionsFilePath());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonArray left = QJsonDocument::fromJson(saved.readAll()).array();
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.at(0).toObject().value("name").toString(), QStringLiteral("Plant A"));
        QCOMPARE(left.at(0).toObject().value("note").toString(), QStringLiteral("Plant A"));
        QCOMPARE(left.at(1).toObject().value("name").toString(), QStringLiteral("Plant C"));
        QCOMPARE(left.at(1).toObject().value("note").toString(), QStringLiteral("Plant C"));
    }

    // Two cards alike in all they show are told apart by their place: Edit and Delete act on the
    // card picked, whose own stored members go or stay with it.
    void editAndDeleteActOnTheCardsOwnEntry_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("Delete") << QStringLiteral("Delete");
        QTest::newRow("Edit") << QStringLiteral("Edit");
    }
    void editAndDeleteActOnTheCardsOwnEntry()
    {
        QFETCH(QString, item);
        saveConnections({});
        QJsonArray file;
        for (const char *note : {"first", "second"})
            file.append(QJsonObject{{"id", "a"}, {"name", "Plant A"}, {"url", gw->baseUrl()}, {"note", note}});
        {
            QFile out(connectionsFilePath());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QJsonDocument(file).toJson());
        }
        TessanHomeDialog home;
        home.show();
        QCOMPARE(home.findChildren<KestorConnectionCard *>().size(), 2);
        DialogAnswerer answerer({QStringLiteral("Delete")});
        pickFromCardMenu(home.findChildren<KestorConnectionCard *>().value(1), item);
        if (item == QLatin1String("Edit")) {
            QPointer<KestorConnectionEditDialog> editor;
            QTRY_VERIFY_WITH_TIMEOUT((editor = home.findChild<KestorConnectionEditDialog *>()) && editor->isVisible(), 30000);
            child<QLineEdit>(editor, "kestorConnectionEdit_name")->setText(QStringLiteral("Plant B"));
            child<QPushButton>(editor, "kestorConnectionEdit_save")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().size(), item == QLatin1String("Edit") ? 2 : 1,
                                  30000);
        QFile saved(connectionsFilePath());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonArray left = QJsonDocument::fromJson(saved.readAll()).array();
        QCOMPARE(left.at(0).toObject().value("name").toString(), QStringLiteral("Plant A"));
        QCOMPARE(left.at(0).toObject().value("note").toString(), QStringLiteral("first"));
        if (item == QLatin1String("Edit")) {
            QCOMPARE(left.size(), 2);
            QCOMPARE(left.at(1).toObject().value("name").toString(), QStringLiteral("Plant B"));
            QCOMPARE(left.at(1).toObject().value("note").toString(), QStringLiteral("second"));
        } else {
            QCOMPARE(left.size(), 1);
        }
    }

    // A list that could not be read and could not be moved at load: a save is refused for that
    // reason, and once one moves it the notice says where it went. Deep enough, no rename to a
    // longer name works, and ".bad", a folder with something in it, is in the way of the short one.
    void aListMovedAsideBySaveSaysWhere()
    {
        saveConnections({});
        ostrel::test::DeepDataHome deep(4072);
        QVERIFY(deep.isValid());
        const QString path = connectionsFilePath();
        const QString kept = path + QStringLiteral(".bad");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[{\"id\":");
        }
        QVERIFY(QDir().mkpath(kept + QStringLiteral("/inside")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed JSON"));
        TessanHomeDialog home;
        home.show();
        auto *unread = child<QLabel>(&home, "connectionsNotRead");
        auto *unsaved = child<QLabel>(&home, "connectionsNotSaved");
        QVERIFY(unread && unsaved);
        QVERIFY(unread->isVisible());
        QVERIFY2(unread->text().contains(QStringLiteral("left as it is")), qPrintable(unread->text()));
        // A gateway the editor accepts: its health check says how it is.
        FixtureHttpServer added([](const ostrel::test::FixtureRequest &req) -> FixtureReply {
            if (req.target == "/health/ready")
                return {200, R"({"status":"ready"})"};
            return {404, R"({"error":"Not found"})"};
        });
        const auto add = [&home, &added](const QString &name) {
            bool done = false;
            QTimer::singleShot(0, &home, [&] {
                QPointer<KestorConnectionEditDialog> editor = home.findChild<KestorConnectionEditDialog *>();
                if (!editor)
                    return;
                child<QLineEdit>(editor, "kestorConnectionEdit_host")->setText(added.baseUrl());
                child<QPushButton>(editor, "kestorConnectionEdit_verify")->click();
                auto *save = child<QPushButton>(editor, "kestorConnectionEdit_save");
                QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 30000);
                child<QLineEdit>(editor, "kestorConnectionEdit_name")->setText(name);
                save->click();
                done = true;
            });
            QTest::mouseClick(child<QWidget>(&home, "addGatewayTile"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        };

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write .* could not be read"));
        add(QStringLiteral("Plant A"));
        QTRY_VERIFY_WITH_TIMEOUT(unsaved->isVisible(), 30000);
        QVERIFY2(unsaved->text().contains(QStringLiteral("could not be moved aside")) &&
                     !unsaved->text().contains(QStringLiteral("folder can be written")),
                 qPrintable(unsaved->text()));
        QVERIFY(unread->isVisible());
        // Plant A is shown now, and the unread file is still where it was.
        QVERIFY2(unread->text().contains(QStringLiteral("so they are not shown")) &&
                     !unread->text().contains(QStringLiteral("none are shown")) &&
                     unread->text().contains(QStringLiteral("left as it is")),
                 qPrintable(unread->text()));

        QVERIFY(QDir(kept).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("moved the unreadable file"));
        add(QStringLiteral("Plant B"));
        QTRY_VERIFY_WITH_TIMEOUT(unsaved->isHidden(), 30000);
        QVERIFY(unread->isVisible());
        QVERIFY2(unread->text().contains(QDir::toNativeSeparators(kept)) &&
                     !unread->text().contains(QStringLiteral("left as it is")) &&
                     unread->text().contains(QStringLiteral("so they are not shown")),
                 qPrintable(unread->text()));
        QCOMPARE(QFileInfo(kept).isFile(), true);
    }

    // A list that cannot be written is said on the start screen, not only in the log, and the
    // change stays for the run; the next save that works takes the notice away.
    void aGatewayListThatCannotBeSavedSaysSo()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}, {"b", "Plant B", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        auto *notice = child<QLabel>(&home, "connectionsNotSaved");
        QVERIFY(notice);
        QVERIFY(notice->isHidden());
        // A folder where the file goes: no write can replace it, whoever runs the test.
        const QString path = connectionsFilePath();
        QVERIFY(QFile::remove(path) && QDir().mkdir(path));
        DialogAnswerer answerer({QStringLiteral("Delete")});
        pickFromCardMenu(home.findChildren<KestorConnectionCard *>().value(0), QStringLiteral("Delete"));
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 30000);
        QVERIFY2(notice->text().contains(path), qPrintable(notice->text()));
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().size(), 1, 30000);
        QCOMPARE(home.findChildren<KestorConnectionCard *>().value(0)->connection().name, QStringLiteral("Plant B"));

        QVERIFY(QDir().rmdir(path));
        pickFromCardMenu(home.findChildren<KestorConnectionCard *>().value(0), QStringLiteral("Edit"));
        QPointer<KestorConnectionEditDialog> editor;
        QTRY_VERIFY_WITH_TIMEOUT((editor = home.findChild<KestorConnectionEditDialog *>()) && editor->isVisible(), 30000);
        child<QLineEdit>(editor, "kestorConnectionEdit_name")->setText(QStringLiteral("Plant C"));
        child<QPushButton>(editor, "kestorConnectionEdit_save")->click();
        QTRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), 30000);
        KestorConnectionStore saved;
        saved.load();
        QCOMPARE(saved.connections.size(), 1);
        QCOMPARE(saved.connections.value(0).name, QStringLiteral("Plant C"));
    }

    // A saved list that cannot be read leaves the grid empty: the start screen says why and where
    // the file went.
    void aGatewayListThatCannotBeReadSaysSo()
    {
        saveConnections({});
        const QString path = connectionsFilePath();
        const QByteArray broken = "[{\"id\":\"a\",\"name\":\"Plant A\",\"url\":\"";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(broken), broken.size());
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed JSON"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("moved the unreadable file"));
        TessanHomeDialog home;
        home.show();
        QVERIFY(home.findChildren<KestorConnectionCard *>().isEmpty());
        auto *notice = child<QLabel>(&home, "connectionsNotRead");
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        const QString kept = path + QStringLiteral(".bad");
        QVERIFY2(notice->text().contains(QDir::toNativeSeparators(path)) &&
                     notice->text().contains(QDir::toNativeSeparators(kept)),
                 qPrintable(notice->text()));
        QFile keptFile(kept);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), broken);
    }

    // The start screen's own questions and the connection editor open without a loop of their
    // own: each is up once the key or the menu returns, and acts on its answer. Escape asks once
    // however often it comes; Edit saves what the editor was given.
    void theStartScreensDialogsWaitForNothing()
    {
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        const auto up = [&home](const QString &name) -> QMessageBox * {
            for (QMessageBox *box : home.findChildren<QMessageBox *>(name))
                if (box->isVisible())
                    return box;
            return nullptr;
        };
        const auto press = [](QMessageBox *box, const QString &text) {
            for (QAbstractButton *button : box->buttons())
                if (button->text().remove(QLatin1Char('&')) == text)
                    button->click();
        };

        QTest::keyClick(&home, Qt::Key_Escape);
        QPointer<QMessageBox> quit = up(QStringLiteral("quitQuestion"));
        QVERIFY(quit);
        QTest::keyClick(&home, Qt::Key_Escape);
        QCOMPARE(home.findChildren<QMessageBox *>(QStringLiteral("quitQuestion")).size(), 1);
        press(quit, QStringLiteral("Stay"));
        QVERIFY(home.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!quit, 30000);

        auto *card = home.findChildren<KestorConnectionCard *>().value(0);
        QVERIFY(card);
        pickFromCardMenu(card, QStringLiteral("Edit"));
        // The key returns with the menu up: Edit is picked at the test's own loop level.
        QVERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QPointer<KestorConnectionEditDialog> editor;
        QTRY_VERIFY_WITH_TIMEOUT((editor = home.findChild<KestorConnectionEditDialog *>()) && editor->isVisible(), 30000);
        child<QLineEdit>(editor, "kestorConnectionEdit_name")->setText(QStringLiteral("Plant B"));
        child<QPushButton>(editor, "kestorConnectionEdit_save")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);
        KestorConnectionStore saved;
        saved.load();
        QCOMPARE(saved.connections.value(0).name, QStringLiteral("Plant B"));
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().value(0)->connection().name,
                                  QStringLiteral("Plant B"), 30000);

        QTest::keyClick(&home, Qt::Key_Escape);
        quit = up(QStringLiteral("quitQuestion"));
        QVERIFY(quit);
        press(quit, QStringLiteral("Quit"));
        QVERIFY(!home.isVisible());
        QCOMPARE(home.result(), int(QDialog::Rejected));
    }

    void doorsSayWhenTheGatewayHasNoTemplates()
    {
        projects = QJsonArray{};
        templates = QJsonArray{};
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        QCOMPARE(child<QWidget>(&home, "door0")->accessibleName(), QStringLiteral("Start from an Ostrel template"));
        QTest::mouseClick(home.findChildren<KestorConnectionCard *>().value(0), Qt::LeftButton);
        nextButton(&home)->click();
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("dana"));
        child<QPushButton>(&home, "connectBtn")->click();
        // No projects: the starting points, whose template doors say there are none.
        auto *shipped = home.findChild<DoorCard *>(QStringLiteral("startDoor0"));
        QTRY_VERIFY_WITH_TIMEOUT(shipped->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(shipped->description().contains(QStringLiteral("no Ostrel templates")), 30000);
        // It points at no command that cannot be used yet.
        const QString company = home.findChild<DoorCard *>(QStringLiteral("startDoor1"))->description();
        QVERIFY2(company.contains(QStringLiteral("None on this gateway yet")) && !company.contains(QStringLiteral("▸")),
                 qPrintable(company));
        // Choosing it starts a blank canvas instead of an empty page with a dead button.
        QTest::mouseClick(shipped, Qt::LeftButton);
        auto *name = child<QLineEdit>(&home, "newProjectHubName");
        QVERIFY(name->isVisible());
        QCOMPARE(child<QLabel>(&home, "newProjectHubTemplate")->text(), QStringLiteral("Blank canvas"));
        QTest::keyClick(&home, Qt::Key_Escape); // one step back: the starting points
        QVERIFY(shipped->isVisible());
    }

    void unreachableGateway()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freeTcpPort());
        saveConnections({{"a", "Gone", url, ""}});
        TessanHomeDialog home;
        home.show();
        QTest::mouseClick(child<QWidget>(&home, "door2"), Qt::LeftButton);
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("dana"));
        child<QPushButton>(&home, "connectBtn")->click();
        auto *error = child<QLabel>(&home, "signInError");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QCOMPARE(error->text(), QStringLiteral("Could not reach Kestor at %1.").arg(url));
    }

    // Names, descriptions and reasons come from the gateway: the start screen shows them as the
    // characters they are, in the project list, the template picker and the form it leads to.
    void gatewayTextsAreShownAsText()
    {
        projects = QJsonArray{QJsonObject{{"name", "<b>Line</b>"}, {"description", "<i>Packing</i>"}}};
        // A description too long for its row: the row's tool tip holds the whole text.
        const QString longer = QStringLiteral("<i>Level</i>") + QStringLiteral(" and flow").repeated(60);
        templates = QJsonArray{QJsonObject{{"id", "t1"}, {"name", "<b>Tank</b>"}, {"description", longer}}};
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QListWidget *list = signedIn(home);
        QVERIFY(list);
        QVERIFY2(labelsShowingMarkup(&home).isEmpty(), qPrintable(labelsShowingMarkup(&home).join(QLatin1Char('|'))));

        auto *picker = templatePicker(home);
        QTRY_COMPARE_WITH_TIMEOUT(picker->count(), 1, 30000);
        QVERIFY(picker->isVisible());
        QVERIFY2(labelsShowingMarkup(&home).isEmpty(), qPrintable(labelsShowingMarkup(&home).join(QLatin1Char('|'))));
        auto *row = home.findChild<TemplateRow *>();
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(!row->toolTip().isEmpty(), 30000);
        const QString tip = ostrel::tessan::test::shownText(row->toolTip());
        QVERIFY2(tip.startsWith(QStringLiteral("<b>Tank</b>\n<i>Level</i>")), qPrintable(tip));
        picker->setCurrentRow(0);
        for (QPushButton *b : home.findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == QStringLiteral("Use this template →"))
                b->click();
        QCOMPARE(child<QLabel>(&home, "newProjectHubTemplate")->text(), QStringLiteral("<b>Tank</b>"));
        QVERIFY2(labelsShowingMarkup(&home).isEmpty(), qPrintable(labelsShowingMarkup(&home).join(QLatin1Char('|'))));
        templates = QJsonArray{};
    }

    // A template's description is the gateway's text in a wrapped label: its row and tool tip show
    // it cut, as a line of 65 536 blanks is never laid out; a short one shows whole.
    void aTemplatesDescriptionIsCut_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a line of 70 000 blanks") << QStringLiteral("Level") + QString(70000, u' ') + QStringLiteral("flow")
                                                 << QStringLiteral("Level");
        QTest::newRow("thousands of lines") << QStringLiteral("Level\n").repeated(5000) << QStringLiteral("Level");
        QTest::newRow("short") << QStringLiteral("Level and flow") << QStringLiteral("Level and flow");
    }
    void aTemplatesDescriptionIsCut()
    {
        QFETCH(QString, description);
        QFETCH(QString, shown);
        projects = QJsonArray{QJsonObject{{"name", "Line 2"}}};
        templates = QJsonArray{QJsonObject{{"id", "t1"}, {"name", "Tank"}, {"description", description}}};
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QVERIFY(signedIn(home));
        auto *picker = templatePicker(home);
        QTRY_COMPARE_WITH_TIMEOUT(picker->count(), 1, 30000);
        projects = QJsonArray{};
        templates = QJsonArray{};
        auto *row = qobject_cast<TemplateRow *>(picker->itemWidget(picker->item(0)));
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(row->isVisible(), 30000);
        QStringList texts{ostrel::tessan::test::shownText(row->toolTip())};
        for (const QLabel *label : row->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.join(QLatin1Char('\n')).contains(shown), qPrintable(texts.join(QLatin1Char('|')).left(300)));
        for (const QString &text : std::as_const(texts))
            VERIFY_SHOWN_CUT(text, 22, 501);
    }

    // A saved connection's name and address are the user's own entries: the cards, their tips and
    // the lines naming the chosen gateway show them as the characters they are. A name holding a
    // picture would otherwise have it loaded to draw the card.
    void savedConnectionTextsAreShownAsText()
    {
        const QString name = QStringLiteral("<b>Plant</b> <img src=\"/dev/null\">") + QStringLiteral(" north line").repeated(8);
        const QString address = QStringLiteral("<i>not a url</i>");
        saveConnections({{"a", name, gw->baseUrl(), ""}, {"b", QStringLiteral("<i>Nowhere</i>"), address, ""}});
        TessanHomeDialog home;
        home.show();
        const auto cards = home.findChildren<KestorConnectionCard *>();
        QCOMPARE(cards.size(), 2);
        KestorConnectionCard *plant = cards[0]->connection().id == QLatin1String("a") ? cards[0] : cards[1];
        KestorConnectionCard *nowhere = plant == cards[0] ? cards[1] : cards[0];
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(plant, "cardLaunch")->isVisible(), 30000);
        QVERIFY2(labelsShowingMarkup(&home).isEmpty(), qPrintable(labelsShowingMarkup(&home).join(QLatin1Char('|'))));
        QCOMPARE(child<QLabel>(nowhere, "cardAddress")->text(), address);
        // The name is too long for the card: the tip holds it whole.
        const QString tip = child<QLabel>(plant, "cardName")->toolTip();
        QVERIFY(!tip.isEmpty());
        QCOMPARE(ostrel::tessan::test::shownText(tip), name);

        child<QPushButton>(plant, "cardLaunch")->click();
        child<QLineEdit>(&home, "usernameEdit")->setText(QStringLiteral("dana"));
        QTest::keyClick(child<QLineEdit>(&home, "passwordEdit"), Qt::Key_Return);
        auto *connected = child<QLabel>(&home, "connectedLine");
        QTRY_VERIFY_WITH_TIMEOUT(connected->isVisible() && !connected->toolTip().isEmpty(), 30000);
        QCOMPARE(ostrel::tessan::test::shownText(connected->toolTip()), name + QStringLiteral("\nDana"));
        QCOMPARE(ostrel::tessan::test::shownText(child<QLabel>(&home, "gatewayHeader")->toolTip()),
                 name + QLatin1Char('\n') + gw->baseUrl());
    }

    // An IPv6 gateway is named in brackets before its port, or it reads as another address.
    void anIpv6GatewayIsNamedInBracketsOnItsCard()
    {
        KestorConnectionCard card({QStringLiteral("a"), QStringLiteral("Plant"), QStringLiteral("https://[::1]:1"), QString()});
        QCOMPARE(child<QLabel>(&card, "cardAddress")->text(), QStringLiteral("[::1]:1"));
    }

    // The saved list may hold a name or an address of megabytes, as written by hand. Laid out whole,
    // 1.5 MB held the window a third of a second at every paint of its card (hover, selection, each
    // recheck), 5 s for the name's tip and 10 s for the delete question: each shows only its start.
    void longSavedTextsAreShownShort()
    {
        const QString address = QStringLiteral("plant gw ") + QString(1500000, QLatin1Char('x'));
        const QString name = QStringLiteral("Plant ") + QString(1500000, QLatin1Char('y'));
        saveConnections({{"a", QStringLiteral("Plant"), address, ""}, {"b", name, gw->baseUrl(), ""}});
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        const auto cards = home.findChildren<KestorConnectionCard *>();
        QCOMPARE(cards.size(), 2);
        KestorConnectionCard *far = cards[0]->connection().id == QLatin1String("a") ? cards[0] : cards[1];
        KestorConnectionCard *named = far == cards[0] ? cards[1] : cards[0];
        QCOMPARE(far->connection().url, address);
        QCOMPARE(named->connection().name, name);
        const int most = KestorConnectionCard::kMaxShownChars + 1;
        const QString shown = child<QLabel>(far, "cardAddress")->text();
        QVERIFY(shown.startsWith(QStringLiteral("plant gw xxx")));
        QVERIFY2(shown.size() <= most, qPrintable(QString::number(shown.size())));
        const QString tip = child<QLabel>(named, "cardName")->toolTip();
        QVERIFY(tip.startsWith(QStringLiteral("Plant yyy")));
        QVERIFY2(tip.size() <= most, qPrintable(QString::number(tip.size())));
        QTRY_COMPARE_WITH_TIMEOUT(far->health(), ostrel::shell::GatewayHealth::Offline, 30000);
        for (KestorConnectionCard *card : {far, named}) {
            DialogAnswerer answerer({QStringLiteral("Cancel")});
            pickFromCardMenu(card, QStringLiteral("Delete"));
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
            const QString asked = answerer.seen.first().text;
            QVERIFY(asked.startsWith(QStringLiteral("Delete the saved connection \"")));
            QVERIFY2(asked.size() < 1000, qPrintable(QString::number(asked.size())));
        }
        home.reject();
    }

    // A template's picture comes from the gateway: a small file of a picture too large for a
    // thumbnail is not decoded, and the row shows the monogram instead.
    void aTemplatePictureIsDecodedOnlyAtAThumbnailsSize_data()
    {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a thumbnail") << QSize(120, 80) << true;
        QTest::newRow("a long strip") << QSize(1024, 2) << true;
        QTest::newRow("millions of pixels in a few kilobytes") << QSize(2048, 2048) << false;
    }
    void aTemplatePictureIsDecodedOnlyAtAThumbnailsSize()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(bool, shown);
        QImage picture(pictureSize, QImage::Format_RGB32);
        picture.fill(Qt::red);
        home::TemplateEntry entry;
        entry.id = QStringLiteral("t1");
        entry.name = QStringLiteral("Tank");
        QBuffer buffer(&entry.thumbnail);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
        QVERIFY(entry.thumbnail.size() < 64 * 1024);
        TemplateRow row(entry);
        row.setThumbnail(QPixmap::fromImage(templateThumbnail(entry.thumbnail)));
        row.resize(400, 86);
        const QImage painted = row.grab().toImage();
        // The middle of the picture's box.
        const QColor middle = painted.pixelColor(int(56 * painted.devicePixelRatio()), int(39 * painted.devicePixelRatio()));
        QCOMPARE(middle == QColor(Qt::red), shown);
    }

    // Hundreds of pictured templates: the picker lists them at once with their monograms, their
    // pictures are decoded on a worker and come in, and going back and forth between the sources
    // decodes none of them again.
    void templatePicturesAreDecodedOnceOffTheGuiThread()
    {
        const auto png = [](QColor colour) {
            QImage picture(1024, 1024, QImage::Format_RGB32);
            picture.fill(colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
        };
        const QString red = png(Qt::red);
        const QString blue = png(Qt::blue);
        constexpr int kEach = 150;
        projects = QJsonArray{QJsonObject{{"name", "Line 2"}}};
        templates = QJsonArray{};
        for (int i = 0; i < kEach; ++i) {
            templates.append(QJsonObject{{"id", QStringLiteral("s%1").arg(i)}, {"name", QStringLiteral("Tank %1").arg(i)},
                                         {"thumbnail", red}});
            templates.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"name", QStringLiteral("Ours %1").arg(i)},
                                         {"source", "company"}, {"thumbnail", blue}});
        }
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        WorkerStepHold decoding("decoding template pictures");
        TessanHomeDialog home;
        QVERIFY(signedIn(home));
        auto *picker = templatePicker(home);
        QTRY_COMPARE_WITH_TIMEOUT(picker->count(), kEach, 30000);
        projects = QJsonArray{};
        templates = QJsonArray{};
        const auto rowAt = [picker](int i) { return qobject_cast<TemplateRow *>(picker->itemWidget(picker->item(i))); };
        // Listed while the pictures are still being decoded.
        QTRY_COMPARE_WITH_TIMEOUT(decoding.reached(), 1, 30000);
        QVERIFY(pictureMiddle(rowAt(0)) != QColor(Qt::red));
        decoding.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(pictureMiddle(rowAt(0)), QColor(Qt::red), 30000);
        QCOMPARE(pictureMiddle(rowAt(kEach - 1)), QColor(Qt::red));

        // Company, Ostrel, company: the second visit of each source takes its kept pictures.
        auto *source = picker->parentWidget()->findChild<ui::SegmentedControl *>();
        QVERIFY(source);
        const auto choose = [source](Qt::Key towards) {
            source->setFocus();
            QTest::keyClick(source, towards);
            QTest::keyClick(source, Qt::Key_Space);
        };
        choose(Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(pictureMiddle(rowAt(0)), QColor(Qt::blue), 30000);
        QCOMPARE(decoding.reached(), 2);
        choose(Qt::Key_Left);
        QCOMPARE(pictureMiddle(rowAt(0)), QColor(Qt::red));
        QCOMPARE(pictureMiddle(rowAt(kEach - 1)), QColor(Qt::red));
        choose(Qt::Key_Right);
        QCOMPARE(pictureMiddle(rowAt(kEach - 1)), QColor(Qt::blue));
        QCOMPARE(decoding.reached(), 2);
        // The rows still lead to their templates.
        picker->setCurrentRow(kEach - 1);
        for (QPushButton *b : home.findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == QStringLiteral("Use this template →"))
                b->click();
        QCOMPARE(child<QLabel>(&home, "newProjectHubTemplate")->text(), QStringLiteral("Ours %1").arg(kEach - 1));
    }

    // A gateway that lists projects without end has the list show only the first so many, a last
    // row saying how many more there are, and each name and description on one short line.
    void theProjectListIsBounded()
    {
        const QString endless = QString(100000, u'w') + QStringLiteral("\nmore").repeated(5000);
        projects = QJsonArray{QJsonObject{{"name", endless}, {"description", endless}}};
        for (int i = 0; i < 3 * TessanHomeDialog::kMaxListedProjects; ++i)
            projects.append(QJsonObject{{"name", QStringLiteral("Line %1").arg(i)}});
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QListWidget *list = signedIn(home);
        QVERIFY(list);
        projects = QJsonArray{};
        QCOMPARE(list->count(), TessanHomeDialog::kMaxListedProjects + 1);
        QCOMPARE(list->item(TessanHomeDialog::kMaxListedProjects - 1)->data(Qt::UserRole).toString(),
                 QStringLiteral("Line %1").arg(TessanHomeDialog::kMaxListedProjects - 2));
        QListWidgetItem *note = list->item(TessanHomeDialog::kMaxListedProjects);
        QCOMPARE(note->text(), QStringLiteral("…and %1 more not shown").arg(2 * TessanHomeDialog::kMaxListedProjects + 1));
        QCOMPARE(note->flags(), Qt::NoItemFlags);
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), endless);
        for (QLabel *label : list->itemWidget(list->item(0))->findChildren<QLabel *>())
            VERIFY_SHOWN_CUT(label->text(), 1, 300);

        // The projects past the rows are found by name over the whole list, and launched from there.
        auto *filter = child<QLineEdit>(&home, "projectFilter");
        QVERIFY(filter->isVisible());
        filter->setText(QStringLiteral("line 1"));
        QCOMPARE(list->count(), TessanHomeDialog::kMaxListedProjects + 1);
        QCOMPARE(list->item(TessanHomeDialog::kMaxListedProjects)->text(),
                 QStringLiteral("…and %1 more not shown").arg(1 + 10 + 100 + 500 - TessanHomeDialog::kMaxListedProjects));
        filter->setText(QStringLiteral(" LINE 1499 "));
        QCOMPARE(list->count(), 1);
        list->setCurrentRow(0);
        QCOMPARE(home.projectName(), QStringLiteral("Line 1499"));
        filter->setText(QStringLiteral("no such line"));
        QCOMPARE(list->count(), 0);
        QVERIFY(home.projectName().isEmpty());
        filter->setText(QStringLiteral("Line 1499"));
        list->setCurrentRow(0);

        // A new project may not take the name of one past the rows either.
        child<QPushButton>(&home, "newProjectLink")->click();
        QTest::mouseClick(child<QStackedWidget>(&home, "projectStack")->currentWidget()->findChild<QWidget *>("startDoor2"),
                          Qt::LeftButton);
        auto *name = child<QLineEdit>(&home, "newProjectHubName");
        QVERIFY(name->isVisible());
        name->setText(QStringLiteral("line 1400"));
        auto *error = child<QLabel>(&home, "createError");
        QVERIFY(error->isVisible());
        QVERIFY2(error->text().startsWith(QStringLiteral("A project named 'Line 1400' already exists")), qPrintable(error->text()));
    }

    // Each template row is a widget with its picture: a gateway listing thousands has the picker
    // lay out only the first so many, a last row saying how many more there are, and a filter
    // that finds the others by name.
    void theTemplatePickerIsBounded()
    {
        projects = QJsonArray{QJsonObject{{"name", "Line 2"}}};
        for (int i = 0; i < 3 * TessanHomeDialog::kMaxListedTemplates; ++i)
            templates.append(QJsonObject{{"id", QStringLiteral("t%1").arg(i)}, {"name", QStringLiteral("Tank %1").arg(i)}});
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QVERIFY(signedIn(home));
        auto *picker = templatePicker(home);
        QTRY_COMPARE_WITH_TIMEOUT(picker->count(), TessanHomeDialog::kMaxListedTemplates + 1, 30000);
        projects = QJsonArray{};
        templates = QJsonArray{};
        // Rows of a list filled before go later; those of the list now are what counts.
        int rows = 0;
        for (int i = 0; i < picker->count(); ++i)
            rows += qobject_cast<TemplateRow *>(picker->itemWidget(picker->item(i))) ? 1 : 0;
        QCOMPARE(rows, TessanHomeDialog::kMaxListedTemplates);
        QCOMPARE(picker->item(TessanHomeDialog::kMaxListedTemplates)->text(),
                 QStringLiteral("…and %1 more not shown").arg(2 * TessanHomeDialog::kMaxListedTemplates));
        auto *filter = child<QLineEdit>(&home, "templateFilter");
        QVERIFY(filter->isVisible());
        // Typed key by key, the filter keeps the keyboard while the list is made again.
        home.activateWindow();
        filter->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(filter->hasFocus(), 30000);
        QTest::keyClicks(filter, QStringLiteral("tank 1499"));
        QVERIFY(filter->hasFocus());
        QCOMPARE(filter->text(), QStringLiteral("tank 1499"));
        QCOMPARE(picker->count(), 1);
        picker->setCurrentRow(0);
        for (QPushButton *b : home.findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == QStringLiteral("Use this template →"))
                b->click();
        QCOMPARE(child<QLabel>(&home, "newProjectHubTemplate")->text(), QStringLiteral("Tank 1499"));
    }

    // A list no longer than its rows has no filter.
    void aShortProjectListHasNoFilter()
    {
        projects = QJsonArray{QJsonObject{{"name", "Line 2"}}, QJsonObject{{"name", "Boiler"}}};
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QListWidget *list = signedIn(home);
        QVERIFY(list);
        projects = QJsonArray{};
        QCOMPARE(list->count(), 2);
        QVERIFY(!child<QLineEdit>(&home, "projectFilter")->isVisible());
    }

    // The saved name is the file's: when the list cannot be saved at launch, the warning carries it
    // escaped and cut, so it neither forges log lines nor floods the log.
    void aLaunchThatCannotSaveLogsTheNameEscaped()
    {
        projects = QJsonArray{QJsonObject{{"name", "Line 2"}}};
        const QString name = QStringLiteral("Plant A\n[SignIn] forged line ") + QString(5000, QLatin1Char('x'));
        saveConnections({{"a", name, gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QListWidget *list = signedIn(home);
        QVERIFY(list);
        QPushButton *launch = nullptr;
        for (QPushButton *b : home.findChildren<QPushButton *>(QStringLiteral("launchBtn")))
            if (b->text() == QStringLiteral("Launch Tessan →"))
                launch = b;
        QVERIFY(launch);
        list->setCurrentRow(0);
        // A folder where the file goes: no write can replace it.
        const QString path = connectionsFilePath();
        QVERIFY(QFile::remove(path) && QDir().mkdir(path));
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type == QtWarningMsg)
                warnings << m;
        });
        launch->click();
        qInstallMessageHandler(previous);
        QVERIFY(QDir().rmdir(path));
        QCOMPARE(home.result(), int(QDialog::Accepted));
        const QStringList about = warnings.filter(QStringLiteral("could not save connection"));
        QCOMPARE(about.size(), 1);
        QVERIFY2(!about.first().contains(QLatin1Char('\n')), qPrintable(about.first().left(300)));
        QVERIFY2(about.first().size() < 400, qPrintable(about.first().left(300)));
        QVERIFY(about.first().contains(QStringLiteral("Plant A")));
    }

    void signedInDeveloperListsCreatesAndLaunches()
    {
        projects = QJsonArray{QJsonObject{{"name", "Line 2"}, {"description", "Packing"}, {"screenCount", 3}},
                              QJsonObject{{"name", "Boiler"}}};
        saveConnections({{"a", "Plant A", gw->baseUrl(), ""}});
        TessanHomeDialog home;
        QListWidget *list = signedIn(home, QStringLiteral("  dana "));
        QVERIFY(list);
        QCOMPARE(home.username(), QStringLiteral("Dana"));                   // "username" before "sub"
        QVERIFY(child<QLabel>(&home, "connectedLine")->text().contains(QStringLiteral("Dana")));
        QCOMPARE(list->count(), 2);
        QCOMPARE(home.refreshToken(), QStringLiteral("r-1"));

        // A project chosen, the starting points looked at, back to the list: it can still be launched.
        QPushButton *launch = nullptr;
        for (QPushButton *b : home.findChildren<QPushButton *>(QStringLiteral("launchBtn")))
            if (b->text() == QStringLiteral("Launch Tessan →"))
                launch = b;
        QVERIFY(launch);
        list->setCurrentRow(1);
        QVERIFY(launch->isEnabled());
        auto *link = child<QPushButton>(&home, "newProjectLink");
        link->click();
        QVERIFY(!launch->isVisible());
        QCOMPARE(link->text(), QStringLiteral("← Projects"));
        link->click();
        QVERIFY(list->isVisible());
        QCOMPARE(list->selectedItems().size(), 1);
        QVERIFY(launch->isEnabled());

        // A new project: names are checked as they are typed, then created and launched.
        child<QPushButton>(&home, "newProjectLink")->click();
        QTest::mouseClick(child<QStackedWidget>(&home, "projectStack")->currentWidget()->findChild<QWidget *>("startDoor2"),
                          Qt::LeftButton);
        auto *name = child<QLineEdit>(&home, "newProjectHubName");
        QVERIFY(name->isVisible());
        name->setText(QStringLiteral("boiler"));
        auto *error = child<QLabel>(&home, "createError");
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("A project named 'Boiler' already exists")));
        name->setText(QStringLiteral("Line 3"));
        QVERIFY(error->isHidden());
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(home.result(), int(QDialog::Accepted), 30000);
        QCOMPARE(home.projectName(), QStringLiteral("Line 3"));
        const auto post = lastFor(*gw, "/api/projects/");
        QCOMPARE(post.target, QByteArray("/api/projects/Line%203?createOnly=true"));
        const QJsonObject created = QJsonDocument::fromJson(post.body).object();
        QCOMPARE(created.value("designLanguage").toString(), QStringLiteral("daylight"));
        KestorConnectionStore saved;
        saved.load();
        QCOMPARE(saved.connections.size(), 1);
    }
};

SHELL_TEST(TestStartScreen)

} // namespace startscreen
#include "TestStartScreen.moc"
