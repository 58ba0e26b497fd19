// The engineer's first road against the real gateway, on an X server of its
// own: add the gateway and trust its certificate, sign in (refused roles, wrong
// password, two-step, browser sign-in), list and create a project, open it,
// and keep the session through a gateway restart; the program itself ends
// with 2 when the start screen is left with Escape and the question after it.
#include "LaptopRoad.h"
#include "RoadGateway.h"
#include "ShellTests.h"
#include "TestSupport.h"

#include "support/BuildPaths.h"

#include "app/SplashScreen.h"
#include "app/StartUp.h"
#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "session/KestorConnectionStore.h"
#include "session/KestorSession.h"
#include "start/KestorConnectionCard.h"
#include "start/TessanHomeDialog.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

namespace startroad {

using namespace ostrel::tessan;
using ostrel::test::RoadGateway;
using Reply = ostrel::test::RoadReply;

namespace {

// Screenshots of the start screen land beside the test program.
QString screenshotDir()
{
    // The path comes from the running application object, so this works only once a
    // QCoreApplication exists.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
}

// Asks oathtool for the code of a base32 secret at now plus the offset. An offset of 30 gives the
// code of the next period, as a TOTP period is 30 seconds by default. If the tool is not installed
// or prints nothing, the result is an empty string, and the failure shows up at the gateway call
// or field that uses it.
QString totp(const QString &secret, int offsetSeconds = 0)
{
    QProcess p;
    // No shell is involved, so "30 seconds" reaches oathtool as one argument.
    p.start(QStringLiteral("oathtool"), {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("-N"),
                                         QStringLiteral("%1 seconds").arg(offsetSeconds), secret});
    p.waitForFinished(5000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// Searches the whole tree below the widget and gives null for a null widget as well as for a name
// not found. The step conditions further down lean on that while a dialog is still being built;
// elsewhere the result is used directly, so a renamed object crashes the test instead of failing
// it politely.
template<typename T>
T *childOf(QWidget *w, const char *name)
{
    return w ? w->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

// Runs `step` on the next modal dialog that is not a message box.
void onNextModal(std::function<void(QDialog *)> step)
{
    // Polls every 20 ms, because the dialog does not exist yet when this is called. Message boxes
    // are passed over so that a DialogAnswerer can deal with them. The step runs later, from the
    // event loop, so whatever it captures by reference must still be alive then.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->inherits("QMessageBox"))
            return;
        // Stopped before the step runs: the step may spin the event loop itself, and a live timer
        // would then start it a second time on the same dialog.
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start(20);
}

void screenshot(const QString &name)
{
    // Grabs the whole X root window with the external import tool. The call blocks the event loop,
    // so the window must be painted before it, and its result is ignored: no picture does not fail
    // the test.
    QDir().mkpath(screenshotDir());
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), screenshotDir() + QLatin1Char('/') + name});
}

QLabel *signInError(QWidget *home)
{
    return childOf<QLabel>(home, "signInError");
}

} // namespace

// The slots run in the order they are declared and build on each other. The first road saves the
// gateway, with its trusted certificate, and creates "Road Plant"; the browser sign-in expects
// exactly that one card, and closing a project needs that project. Moving or dropping a slot can
// therefore break later ones.
class TestStartRoad : public QObject
{
    Q_OBJECT
    RoadGateway gw;
    QString providerPortFile;
    // Holds the provider's port file and is removed with the test object.
    QTemporaryDir fixture;
    // Must keep running until cleanupTestCase, since the browser sign-in reaches it long after it
    // was started here.
    QProcess provider;
    // Filled when otto enrols for two-step sign-in; each later code for him is computed from it.
    QString ottoSecret;

    // Only presses the button and does not wait. The outcome comes from the event loop as either a
    // visible error label or a visible project page, and the caller has to wait for the one it
    // expects.
    void signInAs(QWidget *home, const QString &user, const QString &password)
    {
        childOf<QLineEdit>(home, "usernameEdit")->setText(user);
        childOf<QLineEdit>(home, "passwordEdit")->setText(password);
        childOf<QPushButton>(home, "connectBtn")->click();
    }

private slots:
    void initTestCase()
    {
        // A small identity provider for the browser sign-in.
        providerPortFile = fixture.filePath(QStringLiteral("port"));
        killWithTestProcess(provider);
        provider.start(QStringLiteral("/usr/bin/python3"),
                       {QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/kestor/tests/support/oidc_provider.py"),
                        QStringLiteral("--port-file"), providerPortFile, QStringLiteral("--user"), QStringLiteral("maria"),
                        QStringLiteral("--groups"), QStringLiteral("designers"), QStringLiteral("--client-secret"),
                        QStringLiteral("s3cret")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(providerPortFile), 20000);
        // The file can exist a moment before the number is in it, so its appearance alone is not
        // enough to read it.
        QTest::qWait(100);
        QFile portFile(providerPortFile);
        QVERIFY(portFile.open(QIODevice::ReadOnly));
        const QString issuer = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(portFile.readAll()).trimmed();
        // The provider picks its port at run time, so it has to be up before this configuration
        // can be written, and the configuration has to be written before the gateway starts. The
        // client secret must equal the one passed to the provider, and the mapping turns its group
        // "designers" into Developer, a role the start screen lets in.
        gw.writeProject({{"sso", QJsonObject{{"enabled", true},
                                            {"issuer", issuer},
                                            {"clientId", "ostrel"},
                                            {"clientSecret", "s3cret"},
                                            {"publicBaseUrl", gw.httpsUrl()},
                                            {"roleMappings", QJsonArray{QJsonObject{{"group", "designers"},
                                                                                    {"role", "Developer"}}}}}}});
        QVERIFY(gw.start());

        // Commission an administrator, then the accounts of the road.
        QFile firstBoot(gw.dir.filePath(QStringLiteral("ostrel_first_boot.txt")));
        QVERIFY(firstBoot.open(QIODevice::ReadOnly));
        // The token is recognised by its layout alone: four blanks and 64 characters make a line
        // of 68 bytes, and mid(4) drops the blanks. If no line fits, it stays empty.
        QByteArray commissioningToken;
        for (const QByteArray &line : firstBoot.readAll().split('\n'))
            if (line.size() == 68 && line.startsWith("    "))
                commissioningToken = line.mid(4);
        QCOMPARE(gw.send("POST", QStringLiteral("/api/commissioning/admin"),
                         {{"username", "admin"}, {"password", "correct horse"}}, {}, "X-Ostrel-Commissioning-Token",
                         commissioningToken)
                     .status,
                 201);
        const QString admin = gw.signIn(QStringLiteral("admin"), QStringLiteral("correct horse"));
        QVERIFY(!admin.isEmpty());
        // Each account has its part: dev signs in plainly, viewer is refused for the role despite
        // a right password, and otto gets two-step sign-in below.
        const std::initializer_list<std::pair<const char *, const char *>> accounts = {
            {"dev", "Developer"}, {"viewer", "Viewer"}, {"otto", "Developer"}};
        for (const auto &[user, role] : accounts)
            QCOMPARE(gw.send("POST", QStringLiteral("/api/config/users"),
                             {{"username", user}, {"password", "correct horse"}, {"role", role}}, admin)
                         .status,
                     200);
        const QString otto = gw.signIn(QStringLiteral("otto"), QStringLiteral("correct horse"));
        const Reply enrolled = gw.send("POST", QStringLiteral("/api/auth/mfa/enroll"), {{"password", "correct horse"}}, otto);
        QCOMPARE(enrolled.status, 200);
        ottoSecret = enrolled.body.value("secret").toString();
        // Enrolment counts only once a code made from the new secret is confirmed. This uses the
        // code of the current period, which is why the sign-in later asks for another one.
        QCOMPARE(gw.send("POST", QStringLiteral("/api/auth/mfa/enroll/confirm"), {{"code", totp(ottoSecret)}}, otto).status,
                 200);

        // The designer starts with no saved gateway.
        KestorConnectionStore empty;
        // Writes an empty list to disk, so the first test can expect exactly one card after adding
        // one.
        QVERIFY(empty.save());
    }

    void cleanupTestCase()
    {
        // kill() only sends the signal; the wait lets the process end before its QProcess is
        // destroyed.
        provider.kill();
        provider.waitForFinished(3000);
    }

    void addTrustSignInCreateAndOpen()
    {
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        auto *tile = childOf<QWidget>(&home, "addGatewayTile");
        QVERIFY(tile);

        // Add the gateway: verify, trust its certificate on first contact, save.
        DialogAnswerer trust({QStringLiteral("Trust && Connect")});
        bool added = false;
        // No real loop level is negative, so a handler that did not run cannot pass the comparison
        // below.
        int editorLoopLevel = -1;
        // Armed before the click that opens the editor. It captures locals of this test by
        // reference, which the wait for `added` after the click keeps in scope while it works.
        onNextModal([&](QDialog *editor) {
            editorLoopLevel = QThread::currentThread()->loopLevel();
            childOf<QLineEdit>(editor, "kestorConnectionEdit_host")->setText(QStringLiteral("127.0.0.1"));
            childOf<QSpinBox>(editor, "kestorConnectionEdit_port")->setValue(gw.httpsPort);
            childOf<QPushButton>(editor, "kestorConnectionEdit_verify")->click();
            auto *save = childOf<QPushButton>(editor, "kestorConnectionEdit_save");
            // Save becomes usable once the check of the gateway has succeeded, and that includes
            // the certificate question, which the DialogAnswerer answers while this wait spins the
            // loop. On a timeout the macro leaves only the lambda: `added` stays false and the
            // outer wait fails too.
            QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 30000);
            save->click();
            added = true;
        });
        QTest::mouseClick(tile, Qt::LeftButton);
        // The editor opens without a loop of its own: answered at the test's own loop level.
        QTRY_VERIFY_WITH_TIMEOUT(added, 60000);
        // loopLevel() counts the event loops running inside each other. An editor opened with
        // exec() would have added one, and the two numbers would differ.
        QCOMPARE(editorLoopLevel, QThread::currentThread()->loopLevel());
        // Checking and saving together asked about the certificate once, not once per connection.
        QCOMPARE(trust.seen.size(), 1);
        QCOMPARE(trust.seen[0].title, QStringLiteral("Trust Kestor server?"));
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().size(), 1, 30000);
        auto *card = home.findChildren<KestorConnectionCard *>().first();
        QCOMPARE(card->connection().url, gw.httpsUrl());
        QTRY_VERIFY_WITH_TIMEOUT(childOf<QPushButton>(card, "cardLaunch")->isVisible(), 30000);
        // The pauses let the window repaint after each theme change, as the screenshot blocks the
        // loop and shows whatever was last drawn.
        QTest::qWait(300);
        setTheme(OstrelTheme::Daylight);
        QTest::qWait(300);
        screenshot(QStringLiteral("start-screen-daylight.png"));
        setTheme(OstrelTheme::Night);
        QTest::qWait(300);
        screenshot(QStringLiteral("start-screen-night.png"));
        setTheme(OstrelTheme::Daylight);
        childOf<QPushButton>(card, "cardLaunch")->click();

        // Refusals first: a viewer, then a wrong password.
        signInAs(&home, QStringLiteral("viewer"), QStringLiteral("correct horse"));
        QTRY_VERIFY_WITH_TIMEOUT(signInError(&home)->isVisible(), 30000);
        // The password was right, so this refusal is about the role, not the credentials.
        QCOMPARE(signInError(&home)->text(), QStringLiteral("Admin or Developer role required for designer access."));
        signInAs(&home, QStringLiteral("dev"), QStringLiteral("wrong horse"));
        // Waits for the text and not for visibility: the label may still show the viewer's
        // refusal, and a visibility check would pass at once on the old message.
        QTRY_COMPARE_WITH_TIMEOUT(signInError(&home)->text(), QStringLiteral("Invalid username or password."), 30000);

        // Two-step: the code from the authenticator app.
        signInAs(&home, QStringLiteral("otto"), QStringLiteral("correct horse"));
        QWidget *mfa = nullptr;
        // The lookup is repeated on each try because the dialog is created only after the
        // gateway's answer; the assignment keeps the found dialog for the lines below.
        QTRY_VERIFY_WITH_TIMEOUT((mfa = home.findChild<QWidget *>(QStringLiteral("mfaChallengeDialog"))), 30000);
        // Takes the code one period ahead so that it differs from the one spent on enrolment.
        // Confirmed at second 65, that code belongs to period 2 (60 to 89); a sign-in at second 70
        // computes for second 100, which is period 3. It relies on the gateway accepting a code
        // one period early.
        childOf<QLineEdit>(mfa, "mfaCodeEdit")->setText(totp(ottoSecret, 30));
        childOf<QPushButton>(mfa, "mfaVerifyButton")->click();
        // The stack exists from the start, so finding it proves nothing; its becoming visible is
        // the sign that the sign-in went through.
        auto *projects = childOf<QStackedWidget>(&home, "projectStack");
        QTRY_VERIFY_WITH_TIMEOUT(projects->isVisible(), 30000);
        QCOMPARE(home.username(), QStringLiteral("otto"));

        // Back, and in as the Developer: the project list, then a new project.
        childOf<QPushButton>(&home, "backBtn")->click();
        childOf<QPushButton>(card, "cardLaunch")->click();
        // The gateway throttles quick repeated sign-ins; the designer shows its text, and we wait.
        for (int attempt = 0; attempt < 5 && !projects->isVisible(); ++attempt) {
            // Clears the message of the attempt before, or the wait below would end at once on it.
            signInError(&home)->hide();
            signInAs(&home, QStringLiteral("dev"), QStringLiteral("correct horse"));
            QTRY_VERIFY_WITH_TIMEOUT(projects->isVisible() || signInError(&home)->isVisible(), 30000);
            if (signInError(&home)->isVisible()) {
                // Only throttling may be retried; another refusal fails here with its own text.
                // Five attempts with 1.5 s after each throttled one give up to 7.5 s of pauses.
                QVERIFY2(signInError(&home)->text().startsWith(QStringLiteral("Too many")),
                         qPrintable(signInError(&home)->text()));
                QTest::qWait(1500);
            }
        }
        // Being visible is not enough: the stack must also have left page 0 before the link below
        // is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(projects->isVisible() && projects->currentIndex() != 0, 30000);
        QVERIFY(!home.refreshToken().isEmpty());
        // The link switches between the project list and the starting points on page 3. With no
        // projects yet the starting points may already be up, and this click then leads away from
        // them, so a second one brings them back.
        childOf<QPushButton>(&home, "newProjectLink")->click();
        if (projects->currentIndex() != 3)
            childOf<QPushButton>(&home, "newProjectLink")->click();
        // Looked up inside the current page, so the door clicked is the one on show.
        QTest::mouseClick(projects->currentWidget()->findChild<QWidget *>(QStringLiteral("startDoor2")), Qt::LeftButton);
        auto *name = childOf<QLineEdit>(&home, "newProjectHubName");
        QVERIFY(name->isVisible());
        name->setText(QStringLiteral("Road Plant"));
        QTest::keyClick(name, Qt::Key_Return);
        // The dialog was shown without exec(), so its result is what tells that the project was
        // created and the dialog accepted. It starts as 0, which is Rejected.
        QTRY_COMPARE_WITH_TIMEOUT(home.result(), int(QDialog::Accepted), 30000);
        // Asks the gateway directly, with the dialog's own token, which checks the stored project
        // and the token together.
        const Reply listed = gw.send("GET", QStringLiteral("/api/projects/Road%20Plant"), {}, home.token());
        QCOMPARE(listed.status, 200);

        // The main window opens it and keeps the session through a restart.
        TessanMainWindow window(home.token(), home.connection(), home.projectName(), home.refreshToken());
        // Attached after the window is constructed, which works because loadingComplete comes
        // later, from the event loop.
        QSignalSpy complete(&window, &TessanMainWindow::loadingComplete);
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 60000);
        // "[*]" is Qt's place for the unsaved-changes mark; windowTitle() returns it unreplaced.
        QCOMPARE(window.windowTitle(), QStringLiteral("Ostrel Tessan — Road Plant[*]"));
        QCOMPARE(window.bridge()->latestProjectScreens().value(QStringLiteral("screenCount")).toInt(), 0);
        gw.stop();
        QVERIFY(gw.start());
        // Created after the restart so that only a refresh made against the new gateway process is
        // counted.
        QSignalSpy refreshed(window.session(), &KestorSession::silentRefreshSucceeded);
        const QString before = window.session()->token();
        window.session()->requestSilentRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 20000);
        // A changed token shows that a new one was issued, so the refresh token outlived the
        // restart; the request below shows that the new token is accepted.
        QVERIFY(window.session()->token() != before);
        QCOMPARE(gw.send("GET", QStringLiteral("/api/projects/Road%20Plant"), {}, window.session()->token()).status, 200);
    }

    void browserSignIn()
    {
        // The system browser is a script that follows the login address.
        QTemporaryDir bin(QCoreApplication::applicationDirPath() + QStringLiteral("/browser-XXXXXX"));
        // On Linux Qt opens web addresses through xdg-open. Placing a script of that name first in
        // PATH makes the designer run it instead of a real browser.
        const QString open = bin.filePath(QStringLiteral("xdg-open"));
        QFile script(open);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The subshell runs in the background so that the opener returns at once, as a real one
        // does. The cookie jar carries the login state across the redirects, and -k is needed
        // because the gateway's certificate is not one curl knows.
        script.write("#!/bin/sh\njar=$(mktemp)\n(curl -sk -L -c \"$jar\" -b \"$jar\" -o /dev/null \"$1\"; rm -f \"$jar\") &\n");
        script.close();
        // Without the execute bit the PATH lookup would pass over the script.
        QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", (bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());

        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        // The card comes from the list the first road saved. No answerer is set up here, as the
        // certificate was trusted then.
        QTRY_COMPARE_WITH_TIMEOUT(home.findChildren<KestorConnectionCard *>().size(), 1, 30000);
        auto *card = home.findChildren<KestorConnectionCard *>().first();
        QTRY_VERIFY_WITH_TIMEOUT(childOf<QPushButton>(card, "cardLaunch")->isVisible(), 30000);
        childOf<QPushButton>(card, "cardLaunch")->click();
        auto *sso = childOf<QPushButton>(&home, "ssoBtn");
        // The button shows only after the gateway has reported that browser sign-in is on, so it
        // cannot be clicked straight away.
        QTRY_VERIFY_WITH_TIMEOUT(sso->isVisible(), 30000);
        sso->click();
        auto *projects = childOf<QStackedWidget>(&home, "projectStack");
        QTRY_VERIFY_WITH_TIMEOUT(projects->isVisible(), 30000);
        // The name comes from the provider's --user argument; nobody typed it into the designer.
        QCOMPARE(home.username(), QStringLiteral("maria"));
        QVERIFY(!home.token().isEmpty());
    }

    void closeProjectGoesBackToTheStartScreen_data()
    {
        QTest::addColumn<bool>("whileLoading");
        QTest::newRow("after loading") << false;
        // Closed behind the splash, before the loading ends: the splash's going must not bring it back.
        QTest::newRow("while loading") << true;
    }

    void closeProjectGoesBackToTheStartScreen()
    {
        QFETCH(bool, whileLoading);
        // Both rows edit the same project, so each needs its own text: repeating the first one
        // would change nothing the second time, and the check on the gateway could not tell which
        // run saved it.
        const QString kept = whileLoading ? QStringLiteral("kept on the way out while loading") : QStringLiteral("kept on the way out");
        using ostrel::test::StepRunner;
        // runDesigner() below blocks until the designer ends, so the test's actions are queued
        // here first. Each step has a name for the failure report, a condition that is polled and
        // an action run once the condition holds.
        StepRunner road(90000);
        // The designer owns these windows and destroys them on its own. QPointer turns null when
        // that happens, and the last step uses this to see that the main window is really gone.
        QPointer<TessanHomeDialog> first;
        QPointer<TessanMainWindow> window;
        QString token, refresh, asked;
        QElapsedTimer retry;
        // Null whenever another modal dialog is on top, so conditions using it wait instead of
        // touching the wrong window.
        const auto home = [] { return qobject_cast<TessanHomeDialog *>(QApplication::activeModalWidget()); };
        // Gives a card only when there is exactly one, which also covers a grid that is still
        // empty.
        const auto card = [&]() -> KestorConnectionCard * {
            const auto cards = home() ? home()->findChildren<KestorConnectionCard *>() : QList<KestorConnectionCard *>{};
            return cards.size() == 1 ? cards.first() : nullptr;
        };
        road.add(QStringLiteral("the start screen"),
                 [&] { return card() && childOf<QPushButton>(card(), "cardLaunch")->isVisible(); },
                 [&] {
                     // Remembered so the last step can tell a new start screen from this one.
                     first = home();
                     childOf<QPushButton>(card(), "cardLaunch")->click();
                 });
        road.add(QStringLiteral("the project list after signing in"),
                 [&] {
                     // This condition does more than look: while the sign-in page is up it also
                     // signs in. The timer starts out invalid, so the first try comes at once and
                     // later ones at least 1.5 s apart, however often the condition is polled.
                     auto *list = childOf<QListWidget>(first, "projectList");
                     if (list && list->isVisible() && list->count() > 0)
                         return true;
                     // The gateway throttles quick repeated sign-ins; try again a little later.
                     if (childOf<QLineEdit>(first, "usernameEdit")->isVisible() && (!retry.isValid() || retry.elapsed() > 1500)) {
                         retry.start();
                         signInError(first)->hide();
                         signInAs(first, QStringLiteral("dev"), QStringLiteral("correct horse"));
                     }
                     return false;
                 },
                 [&] {
                     auto *list = childOf<QListWidget>(first, "projectList");
                     QListWidgetItem *plant = nullptr;
                     for (int i = 0; i < list->count(); ++i)
                         if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("Road Plant"))
                             plant = list->item(i);
                     if (!plant)
                         return road.fail(QStringLiteral("Road Plant is not listed"));
                     list->setCurrentItem(plant);
                     // Several buttons share this object name, so the one that is visible and
                     // enabled is taken. The failure below is reached only if none was.
                     for (auto *launch : first->findChildren<QPushButton *>(QStringLiteral("launchBtn")))
                         if (launch->isVisible() && launch->isEnabled())
                             return launch->click();
                     road.fail(QStringLiteral("no Launch button for the chosen project"));
                 });
        road.add(QStringLiteral("the main window with an unsaved edit"),
                 [&] {
                     bool splashUp = false;
                     for (QWidget *w : QApplication::topLevelWidgets()) {
                         // A main window counts only once no modal dialog is left, that is, when
                         // the start screen has gone.
                         if (auto *main = qobject_cast<TessanMainWindow *>(w); main && main->isVisible() && !QApplication::activeModalWidget())
                             window = main;
                         splashUp = splashUp || (qobject_cast<SplashScreen *>(w) && w->isVisible());
                     }
                     // One condition serves both rows: "after loading" waits until the splash is
                     // gone, "while loading" must catch it still up. In both the bridge must
                     // already hold the project's data, or there would be nothing to edit.
                     return window && splashUp == whileLoading &&
                            window->bridge()->latestProjectScreens().contains(QStringLiteral("screenCount"));
                 },
                 [&] {
                     // Both tokens are copied now because the session goes with the window;
                     // afterwards they serve to show that the gateway has ended it.
                     token = window->session()->token();
                     window->bridge()->setActiveProjectField(QStringLiteral("description"), kept);
                     if (!window->isWindowModified())
                         return road.fail(QStringLiteral("the edit left the window unmodified"));
                     refresh = window->session()->refreshToken();
                     // No window manager here: the X focus is given straight to the window.
                     ostrel::test::xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window->winId())});
                     // Sent as real key presses through the X server, so the close shortcut itself
                     // is tested. They go to the focused window, hence the focus call before them.
                     ostrel::test::pressKeys({QStringLiteral("ctrl+shift+w")});
                 });
        road.add(QStringLiteral("the question about the unsaved edit"),
                 [&] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                 [&] {
                     auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                     // Kept for comparison after the designer returns, since the box is gone by
                     // then.
                     asked = box->windowTitle() + QLatin1Char('|') + box->text();
                     ostrel::test::xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box->winId())});
                     // Return presses the default button. The check on the stored description
                     // later proves that this is the one that saves.
                     ostrel::test::pressKeys({QStringLiteral("Return")});
                 });
        road.add(QStringLiteral("the start screen again"), [&] { return !window && home() && home() != first; },
                 [&] { home()->done(QDialog::Rejected); });
        // Should a step fail with no dialog open, the designer is ended so the test can report.
        QTimer rescue;
        // A failed step leaves the designer waiting for input, and runDesigner() would not return.
        // This closes one open dialog per tick and, when none is left, ends the loop with 1, which
        // differs from the expected 2.
        rescue.setInterval(200);
        connect(&rescue, &QTimer::timeout, [&] {
            if (road.failure().isEmpty())
                return;
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
            else
                QApplication::exit(1);
        });
        rescue.start();
        road.start();
        const int exitCode = runDesigner();
        // Checked before the exit code, so a failed step is reported by name and not as a wrong
        // number.
        QVERIFY2(road.failure().isEmpty(), qPrintable(road.failure()));
        // The last step ended the designer; the runner notes it on its next tick.
        QTRY_VERIFY_WITH_TIMEOUT(road.finished(), 30000);
        QCOMPARE(exitCode, 2);
        QCOMPARE(asked, QStringLiteral("Unsaved changes|The project has unsaved changes.\n\nSave them to Kestor before "
                                       "closing the project?"));
        // The edit was saved on the way out, and the session ended on the gateway.
        QCOMPARE(gw.send("GET", QStringLiteral("/api/projects/Road%20Plant"), {}, gw.signIn(QStringLiteral("admin"),
                                                                                             QStringLiteral("correct horse")))
                     .body.value(QStringLiteral("description"))
                     .toString(),
                 kept);
        // Polled because the sign-out can reach the gateway a little after the window has closed;
        // until then the old token still works.
        QTRY_COMPARE_WITH_TIMEOUT(gw.send("GET", QStringLiteral("/api/projects/Road%20Plant"), {}, token).status, 401, 20000);
        // Integer division keeps only the class of the status: 200 / 100 is 2, 401 / 100 is 4. Any
        // refusal will do, whichever code it carries.
        QVERIFY(gw.send("POST", QStringLiteral("/api/auth/refresh"), {{"refreshToken", refresh}}).status / 100 != 2);
    }

    // Runs the real program as a separate process, because the exit code seen by the caller is the
    // point here. OSTREL_TESSAN_BIN must name the program.
    void escapeOnTheStartScreenEnds2()
    {
        QProcess tessan;
        // Both output channels are joined, so the marker is found whichever one the program logs
        // to.
        tessan.setProcessChannelMode(QProcess::MergedChannels);
        killWithTestProcess(tessan);
        tessan.start(qEnvironmentVariable("OSTREL_TESSAN_BIN"), {});
        QByteArray output;
        QElapsedTimer t;
        t.start();
        // Reads in slices of up to 200 ms until the start screen reports its first painting, or 30
        // s have passed. A key pressed earlier could find no window to take it.
        while (!output.contains("[TessanHomeDialog] Gateway grid painted") && t.elapsed() < 30000) {
            tessan.waitForReadyRead(200);
            output += tessan.readAll();
        }
        QVERIFY2(output.contains("Gateway grid painted"), output.constData());
        // No window manager: focus the start screen directly, then press Escape.
        const QString window = ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--sync"),
                                                       QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                       QStringLiteral("^Ostrel Tessan$")})
                                   .section(QLatin1Char('\n'), 0, 0);
        // The search may print several window ids, one per line; only the first is kept, and an
        // empty result means no such window was found.
        QVERIFY(!window.isEmpty());
        QVERIFY(ostrel::test::xdo({QStringLiteral("windowfocus"), window}));
        QVERIFY(ostrel::test::xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
        // Escape asks first; the designer ends only with Quit.
        const QString box = ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--sync"),
                                                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                    QStringLiteral("^Quit Ostrel Tessan\\?$")})
                                .section(QLatin1Char('\n'), 0, 0);
        QVERIFY(!box.isEmpty());
        // With the question on screen the process must still be alive: Escape alone does not end
        // it.
        QCOMPARE(tessan.state(), QProcess::Running);
        QVERIFY(ostrel::test::xdo({QStringLiteral("windowfocus"), box}));
        // Alt+Q is the keyboard shortcut of the Quit button, so the answer also goes in by key.
        QVERIFY(ostrel::test::xdo({QStringLiteral("key"), QStringLiteral("alt+q")}));
        QVERIFY(tessan.waitForFinished(15000));
        QCOMPARE(tessan.exitCode(), 2);
        QVERIFY(!output.contains("[TessanMainWindow] Shown"));
    }
};

SHELL_TEST(TestStartRoad)

} // namespace startroad
#include "TestStartRoad.moc"
