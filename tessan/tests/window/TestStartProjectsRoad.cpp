// The start screen's projects against the real gateway, through a relay that can hold its
// answers, on an X server of its own: a new project whose creation is still on its way.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "clients/CountingProxy.h"
#include "session/KestorConnectionStore.h"
#include "start/TessanHomeDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace startprojectsroad {

using namespace ostrel::tessan;
using namespace windowtest;
using ostrel::tessan::test::CountingProxy;

constexpr int kWaitMs = 30000;

// Counts the Escape presses that reach a window, wherever its focus is.
class EscapeCount : public QObject
{
public:
    explicit EscapeCount(QWidget *window) : QObject(window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

class TestStartProjectsRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;

    template <typename T>
    static T *child(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QString::fromLatin1(name));
    }

    // Signed in as the Developer through the card, by the keyboard: the project list on show.
    static bool signedIn(TessanHomeDialog &home)
    {
        home.show();
        if (!QTest::qWaitForWindowExposed(&home, kWaitMs))
            return false;
        ostrel::test::activate(&home);
        auto *launch = child<QPushButton>(&home, "cardLaunch");
        if (!QTest::qWaitFor([launch] { return launch && launch->isVisible(); }, kWaitMs))
            return false;
        QTest::mouseClick(launch, Qt::LeftButton);
        auto *user = child<QLineEdit>(&home, "usernameEdit");
        if (!QTest::qWaitFor([user] { return user->isVisible() && user->hasFocus(); }, kWaitMs))
            return false;
        ostrel::test::typeText(QStringLiteral("dev"));
        ostrel::test::pressKeys({QStringLiteral("Tab")});
        ostrel::test::typeText(QStringLiteral("correct horse"));
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *list = child<QListWidget>(&home, "projectList");
        return QTest::qWaitFor([list] { return list->isVisible(); }, kWaitMs);
    }

private slots:
    void initTestCase() { QVERIFY(gw.start()); }

    // Escape, Cancel, Change and Back while "Creating…" is on its way would leave the form the
    // answer then opens a project from (and Change would let a second one be made): the form
    // holds still until the gateway answers. A refusal gives the form back as typed.
    void aCreationOnItsWayHoldsTheForm()
    {
        CountingProxy proxy(gw.gateway.port());
        KestorConnectionStore store;
        store.connections = {{QStringLiteral("road"), QStringLiteral("Road gateway"), proxy.baseUrl(), QString()}};
        QVERIFY(store.save());
        TessanHomeDialog home;
        QVERIFY(signedIn(home));
        auto *pages = child<QStackedWidget>(&home, "projectStack");
        QTest::mouseClick(child<QPushButton>(&home, "newProjectLink"), Qt::LeftButton);
        auto *blank = pages->currentWidget()->findChild<QWidget *>(QStringLiteral("startDoor2"));
        QVERIFY(blank && blank->isVisible());
        QTest::mouseClick(blank, Qt::LeftButton);
        auto *name = child<QLineEdit>(&home, "newProjectHubName");
        QTRY_VERIFY_WITH_TIMEOUT(name->isVisible() && name->hasFocus(), kWaitMs);
        QWidget *form = pages->currentWidget();
        ostrel::test::typeText(QStringLiteral("Held Line"));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("Held Line"), kWaitMs);

        // The answers held below wait for the test, however long a loaded host takes to get there.
        const QList<KestorProjectClient *> clients = home.findChildren<KestorProjectClient *>();
        QVERIFY(!clients.isEmpty());
        for (KestorProjectClient *client : clients)
            client->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);

        // The gateway refuses it first (an answer held on its way): the form is given back.
        const QString post = QStringLiteral("POST /api/projects/Held%20Line");
        proxy.answerNextRequestWhenReleased(post, 409, R"({"error":"A project named 'Held Line' already exists"})");
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 1, kWaitMs);
        QPushButton *create = nullptr;
        for (QPushButton *button : form->findChildren<QPushButton *>(QStringLiteral("launchBtn")))
            create = button;
        QVERIFY(create);
        QCOMPARE(create->text(), QStringLiteral("Creating…"));
        auto *escapes = new EscapeCount(&home);
        ostrel::test::pressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(escapes->count > 0, kWaitMs);
        QCOMPARE(pages->currentWidget(), form);
        for (const char *held : {"newProjectHubName", "newProjectHubDescription", "newProjectHubChange",
                                 "newProjectHubCancel", "backBtn"})
            QVERIFY2(!child<QWidget>(&home, held)->isEnabled(), held);
        proxy.holdReplies(false);
        auto *error = child<QLabel>(&home, "createError");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), kWaitMs);
        QVERIFY2(error->text().startsWith(QStringLiteral("Failed to create project: ")), qPrintable(error->text()));
        QCOMPARE(name->text(), QStringLiteral("Held Line"));
        QVERIFY(name->isEnabled() && child<QWidget>(&home, "newProjectHubCancel")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(name->hasFocus(), kWaitMs);
        QCOMPARE(create->text(), QStringLiteral("Create project"));

        // Made this time, with the answer held: Escape and Cancel change nothing, and the answer
        // opens the project typed.
        proxy.holdNextReplyTo(post);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), 2, kWaitMs);
        QCOMPARE(create->text(), QStringLiteral("Creating…"));
        const int escaped = escapes->count;
        ostrel::test::pressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(escapes->count > escaped, kWaitMs);
        QTest::mouseClick(child<QPushButton>(&home, "newProjectHubCancel"), Qt::LeftButton);
        QCOMPARE(pages->currentWidget(), form);
        QVERIFY(home.isVisible());
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(home.result(), int(QDialog::Accepted), kWaitMs);
        QCOMPARE(home.projectName(), QStringLiteral("Held Line"));
        QCOMPARE(gw.project(QStringLiteral("Held Line")).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Held Line"));
        QCOMPARE(proxy.count(QStringLiteral("POST /api/projects/")), 2);
    }
};

TESSAN_TEST(TestStartProjectsRoad)

} // namespace startprojectsroad
#include "TestStartProjectsRoad.moc"
