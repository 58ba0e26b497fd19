#include "HeldThreadPool.h"
#include "KioskFixture.h"
#include "EndingRun.h"
#include "SettingsStart.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "BootScreen.h"
#include "GatewayConnectionState.h"
#include "HubDialog.h"
#include "KioskShell.h"
#include "LaunchLoop.h"
#include "OculanViewStore.h"
#include "ViewCard.h"
#include "ViewEditDialog.h"

#include "ostrel/shell/EndSignals.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace hubscreens {

using namespace ostrel::oculan;
using ostrel::tessan::ColorToken;
using ostrel::tessan::tokenColor;

namespace {

OculanView hubView(const QString &id, const QString &url, bool autoLaunch = false, int delay = 5)
{
    OculanView v;
    v.id = id;
    v.name = QStringLiteral("View ") + id;
    v.url = url;
    v.project = QStringLiteral("Line 1");
    v.autoLaunch = autoLaunch;
    v.autoLaunchDelaySeconds = delay;
    return v;
}

void storeViews(const QList<OculanView> &views)
{
    OculanViewStore store;
    store.resolvePath();
    store.views = views;
    QVERIFY(store.save());
}

// The Hub reads its views off the GUI thread: what a test looks at is there once they are shown.
bool viewsShown(const OculanHubDialog &hub)
{
    return waitFor([&hub] { return hub.viewsShown(); }, 30000);
}

// Steps taken in turn on the modal windows the Hub opens, each tried at every turn of the event
// loop until it is done. Past the deadline every modal window is closed, so nothing waits for good.
class ModalSteps : public QObject
{
public:
    using Step = std::function<bool(QWidget *modal)>;
    explicit ModalSteps(QList<Step> steps)
        : m_steps(std::move(steps))
        , m_deadline(30000)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (m_deadline.hasExpired()) {
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                return;
            }
            if (modal && done < m_steps.size() && m_steps.at(done)(modal))
                ++done;
        });
        m_timer.start(20);
    }
    qsizetype done = 0;

private:
    QList<Step> m_steps;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
};

QAbstractButton *buttonOf(QWidget *modal, const QString &title, const QString &text)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box || box->windowTitle() != title)
        return nullptr;
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QString tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(15000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Windows are looked up anew at each look: the toolkit replaces the kiosk's window by a new one
// once the page's renderer joins it, so an id found before that names a window that is gone.
QStringList visibleWindows(const QString &name)
{
    return tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void sendKey(const QString &to, const QString &key)
{
    const QStringList windows = visibleWindows(to);
    if (!windows.isEmpty())
        tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.last()});
    tool(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

const QString kHubWindowName = QStringLiteral("^Ostrel Oculan$");

// On a display of the test's own.
QString kioskBinary()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../ostrel_oculan");
}

bool hubShownOn(const QString &display)
{
    QProcess search;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(environment);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), kHubWindowName});
    return search.waitForFinished(15000) && !search.readAllStandardOutput().trimmed().isEmpty();
}

// Escape on the kiosk's Hub until the program has ended; a key sent while the window is still
// taking the focus is lost on a busy host. Killed when it does not end.
bool endThroughTheHub(QProcess &kiosk)
{
    for (int i = 0; i < 7; ++i) {
        sendKey(kHubWindowName, QStringLiteral("Escape"));
        if (kiosk.waitForFinished(3000))
            return true;
    }
    kiosk.kill();
    kiosk.waitForFinished(10000);
    return false;
}

// Counts the Hubs shown, however briefly.
class HubShows : public QObject
{
public:
    HubShows() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous() && qobject_cast<OculanHubDialog *>(watched))
            ++count;
        return false;
    }
};

// Refuses every close, as a question with no way out does.
class StaysOpen : public QWidget
{
protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

// Renames the chosen view to "Renamed" through its edit dialog; with the store's worker held, a
// launch then waits for that save.
bool renameChosenView(OculanHubDialog &hub)
{
    ModalSteps rename({[](QWidget *modal) {
        auto *dialog = qobject_cast<ViewEditDialog *>(modal);
        if (!dialog)
            return false;
        dialog->nameField()->setText(QStringLiteral("Renamed"));
        dialog->accept();
        return true;
    }});
    hub.editView(hub.chosenView());
    return waitFor([&] { return rename.done == 1; }, 30000);
}

} // namespace

class TestHubScreens : public QObject
{
    Q_OBJECT

private slots:
    // Saves a test left queued reach the file before the next test writes it.
    void cleanup() { QVERIFY(OculanViewStore::worker()->waitForDone(30000)); }

    void hubListsSavedViewsWithTheirGatewaysHealth()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        storeViews({hubView(QStringLiteral("a"), gateway.httpUrl().toString()),
                    hubView(QStringLiteral("b"), QStringLiteral("http://127.0.0.1:1"), true)});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.cards().size(), 2);
        QVERIFY(hub.hasSelection());
        QCOMPARE(hub.chosenView().id, QStringLiteral("a"));
        QCOMPARE(hub.launchButton()->text(), QStringLiteral("Launch View a"));
        QCOMPARE(hub.footerNote(), QStringLiteral("View b launches by itself when this Oculan starts."));
        ViewCard *online = hub.cards()[0];
        ViewCard *offline = hub.cards()[1];
        QCOMPARE(online->gatewayText(), QStringLiteral("127.0.0.1:%1").arg(gateway.httpUrl().port()));
        QVERIFY(waitFor([&] { return online->statusText() == QLatin1String("Online"); }, 10000));
        QVERIFY(online->launchLink()->isEnabled());
        QVERIFY(waitFor([&] { return offline->statusText() == QLatin1String("Offline"); }, 10000));
        QVERIFY(!offline->launchLink()->isEnabled());

        QTest::keyClick(offline, Qt::Key_Return); // selects first
        QCOMPARE(hub.chosenView().id, QStringLiteral("b"));
        QVERIFY(hub.result() != QDialog::Accepted);
        QTest::keyClick(offline, Qt::Key_Return); // then launches
        QCOMPARE(hub.result(), int(QDialog::Accepted));
        QCOMPARE(hub.chosenView().id, QStringLiteral("b"));
    }

    void gatewayWithoutHmiIsSaidSoOnTheCardAndTheBootScreen()
    {
        KioskGateway gateway(false);
        QVERIFY(gateway.start());
        const OculanView view = hubView(QStringLiteral("a"), gateway.httpUrl().toString());
        storeViews({view});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        ViewCard *card = hub.cards().value(0);
        QVERIFY(card);
        QVERIFY(waitFor([&] { return card->statusText() == QLatin1String("No HMI"); }, 30000));
        QVERIFY2(card->refusal().startsWith(QLatin1String("Frontend build not found")), qPrintable(card->refusal()));

        KioskShell shell(view, true);
        shell.resize(1280, 800);
        shell.show();
        auto *boot = shell.findChild<OculanBootScreen *>();
        QVERIFY(boot);
        const QString said = unavailableText() + QLatin1Char('\n') + card->refusal();
        QVERIFY2(waitFor([&] { return boot->statusText() == said; }, 60000), qPrintable(boot->statusText()));
        QCOMPARE(boot->progress(), 0.0);
        QVERIFY(!boot->beamRunning());
        QVERIFY(!boot->statusText().contains(QLatin1String("retrying")));
    }

    void autoLaunchCountsDownUnlessCancelled()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"), true, 2)});
        {
            OculanHubDialog hub;
            QVERIFY(viewsShown(hub));
            hub.armAutoLaunch();
            QVERIFY(hub.countdownShown());
            QCOMPARE(hub.chosenView().id, QStringLiteral("b"));
            hub.reject(); // Escape during the countdown only cancels it
            QVERIFY(!hub.countdownShown());
            // A countdown a second longer, armed after the cancel and left to run: by the time
            // it launches, the cancelled one would have launched too.
            storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"), true, 3)});
            OculanHubDialog later;
            QSignalSpy launched(&later, &QDialog::accepted);
            later.armAutoLaunch(); // before its views are read, as at the start: it counts down once they are
            QVERIFY(waitFor([&] { return later.countdownShown(); }, 30000));
            QVERIFY(launched.wait(30000));
            QCOMPARE(later.chosenView().id, QStringLiteral("b"));
            QVERIFY(hub.result() != QDialog::Accepted);
            QVERIFY(!hub.countdownShown());
        }
        storeViews({hubView(QStringLiteral("now"), QStringLiteral("gw"), true, 0)});
        OculanHubDialog hub;
        hub.armAutoLaunch();
        QVERIFY(waitFor([&] { return hub.result() == QDialog::Accepted; }, 30000));
        QVERIFY(!hub.countdownShown());
    }

    // Enter on a focused button of the Hub presses that button: an operator with only a keyboard
    // who reaches "Remove view" or the countdown's Cancel must not launch the view instead.
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<QString>("opens");
        QTest::newRow("countdown's cancel") << "Cancel" << true << "";
        QTest::newRow("countdown's launch now") << "Launch now" << true << "";
        QTest::newRow("edit view") << "Edit view" << false << "Edit view";
        QTest::newRow("remove view") << "Remove view" << false << "Remove view";
        QTest::newRow("add view") << "Add view" << false << "Add view";
        QTest::newRow("add your first view") << "Add your first view" << false << "Add view";
    }

    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(bool, countdown);
        QFETCH(QString, opens);
        const bool empty = button == QLatin1String("Add your first view");
        storeViews(empty ? QList<OculanView>() : QList<OculanView>{hubView(QStringLiteral("a"), QStringLiteral("gw"), true, 30)});
        OculanHubDialog hub;
        QSignalSpy accepted(&hub, &QDialog::accepted);
        hub.show();
        QVERIFY(QTest::qWaitForWindowActive(&hub));
        QVERIFY(viewsShown(hub));
        if (countdown) {
            hub.armAutoLaunch();
            QVERIFY(hub.countdownShown());
        }
        QPushButton *target = nullptr;
        for (QPushButton *b : hub.findChildren<QPushButton *>()) {
            if (b->isVisible() && (b->text() == button || b->accessibleName() == button))
                target = b;
        }
        QVERIFY(target);
        if (button != QLatin1String("Cancel")) // the countdown gives Cancel the focus itself
            target->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Return);
        if (button == QLatin1String("Launch now")) {
            QCOMPARE(accepted.size(), 1);
            return;
        }
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(hub.countdownShown(), false);
        if (opens.isEmpty()) {
            QVERIFY(hub.launchButton()->isDefault());
            return;
        }
        QPointer<QWidget> modal;
        QVERIFY(waitFor([&] {
            modal = QApplication::activeModalWidget();
            return modal && modal != &hub;
        }, 30000));
        QCOMPARE(modal->windowTitle(), opens);
        qobject_cast<QDialog *>(modal.data())->reject();
        QCOMPARE(accepted.size(), 0);
        if (empty)
            return;
        // Focus back on the button first (the dialog's own closing already makes the launch the
        // default), then gone to a card: only the focus leaving makes the launch the default again.
        QVERIFY(QTest::qWaitForWindowActive(&hub));
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QVERIFY(!hub.launchButton()->isDefault());
        // The window's activation may still hand the focus back to the button: asked again until it stays.
        QWidget *card = hub.cards().value(0);
        QTRY_VERIFY((card->setFocus(Qt::TabFocusReason), QApplication::focusWidget() == card));
        QVERIFY(hub.launchButton()->isDefault());
    }

    // Tab moves between the Hub's cards and buttons, and through the view dialog's fields from its
    // name on: the areas that scroll them are no stop of their own, where focus shows nowhere.
    void tabStopsOnlyAtWhatTakesKeys()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        hub.show();
        QVERIFY(QTest::qWaitForWindowActive(&hub));
        QVERIFY(viewsShown(hub));
        const auto tabbedThrough = [](QWidget *window, int stops) {
            QStringList seen;
            for (int i = 0; i < stops; ++i) {
                QWidget *focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
                focus = QApplication::focusWidget();
                seen << (focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none"));
            }
            return seen;
        };
        for (const QString &stop : tabbedThrough(&hub, 12))
            QVERIFY2(stop == QLatin1String("ostrel::oculan::ViewCard") || stop.endsWith(QLatin1String("Button")),
                     qPrintable(stop));

        OculanView view = hubView(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1"));
        ViewEditDialog dialog(view);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), dialog.nameField());
        const QStringList stops = tabbedThrough(&dialog, 40);
        QVERIFY2(!stops.contains(QStringLiteral("QScrollArea")), qPrintable(stops.join(QLatin1Char(' '))));
    }

    // A long name or project (one typed, or one from the store file) never widens the Hub past its
    // size: the launch button and Cancel stay on the screen.
    void longNamesKeepTheHubItsSize()
    {
        OculanView view = hubView(QStringLiteral("a"), QStringLiteral("gw"), true, 30);
        view.name = QStringLiteral("Packaging hall north ").repeated(20);
        view.project = QStringLiteral("Fillers-cappers-labellers-").repeated(20);
        storeViews({view});
        OculanHubDialog hub;
        hub.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hub, 30000));
        QVERIFY(viewsShown(hub));
        // Its own size: three cards wide beside a scroll bar.
        const QSize own(860 + hub.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &hub), 600);
        QCOMPARE(hub.size(), own);
        QPushButton *launch = hub.launchButton();
        QVERIFY(hub.rect().contains(QRect(launch->mapTo(&hub, QPoint()), launch->size())));
        QCOMPARE(hub.footerNote(), QStringLiteral("%1 launches by itself when this Oculan starts.").arg(view.name));
        hub.armAutoLaunch();
        QVERIFY(hub.countdownShown());
        QCOMPARE(hub.size(), own);
        QVERIFY(hub.minimumSizeHint().width() <= own.width());
        hub.reject();
    }

    // A project's name comes from the gateway and, like the view's own name, may be of any length
    // in the store: the Hub lays out only as much as a line shows, and keeps the names whole.
    void longNamesAreCutWhereTheHubShowsThem()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        OculanView view = hubView(QStringLiteral("a"), gateway.httpUrl().toString(), true, 30);
        view.name = QString(300000, QLatin1Char('N'));
        view.project = QStringLiteral("Fillers-cappers-labellers-").repeated(40000);
        storeViews({view});
        OculanHubDialog hub;
        hub.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hub, 30000));
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.cards().size(), 1);
        const ViewCard *card = hub.cards().first();
        QCOMPARE(card->view().name, view.name);
        QCOMPARE(card->view().project, view.project);
        QVERIFY(card->nameText().startsWith(QStringLiteral("NNNN")));
        QVERIFY(card->nameText().size() <= kMaxShownNameChars + 1);
        QVERIFY(card->projectText().startsWith(QStringLiteral("Fillers-cappers-labellers-")));
        QVERIFY(card->projectText().size() <= kMaxShownNameChars + 1);
        hub.armAutoLaunch();
        QVERIFY(hub.countdownShown());
        for (const QLabel *label : hub.findChildren<QLabel *>())
            QVERIFY2(label->text().size() < 4 * kMaxShownNameChars, qPrintable(label->text().left(60)));
        QCOMPARE(hub.chosenView().project, view.project);
        hub.reject();
    }

    // An IPv6 gateway is named in brackets before its port, or it reads as another address.
    void anIpv6GatewayIsNamedInBracketsOnItsCard()
    {
        const ViewCard card(hubView(QStringLiteral("a"), QStringLiteral("https://[::1]:1")), nullptr, nullptr);
        QCOMPARE(card.gatewayText(), QStringLiteral("[::1]:1"));
    }

    // An address that is no gateway's is shown on its card as it was written, and the store may
    // hold one of megabytes (laid out whole, 4 MB held the Hub a second at every paint of its
    // card): the card lays out no more of it than of a name.
    void unusableLongAddressIsCutOnItsCard()
    {
        const OculanView view = hubView(QStringLiteral("a"), QStringLiteral("plant gw ") + QString(4000000, QLatin1Char('x')));
        storeViews({view});
        OculanHubDialog hub;
        hub.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hub, 30000));
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.cards().size(), 1);
        const ViewCard *card = hub.cards().first();
        QCOMPARE(card->view().url, view.url);
        QVERIFY(card->gatewayText().startsWith(QStringLiteral("plant gw xxx")));
        QVERIFY2(card->gatewayText().size() <= kMaxShownNameChars + 1, qPrintable(QString::number(card->gatewayText().size())));
        hub.reject();
    }

    // A view's name and project, and the gateway's project names it was picked from, are shown
    // as written: a tool tip or a label takes text with a tag in it for markup otherwise.
    void namesAreShownAsWritten()
    {
        OculanView view = hubView(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1"));
        view.name = QStringLiteral("<b>Tank</b> 1");
        view.project = QStringLiteral("<i>Line</i> 1");
        storeViews({view});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        const QString tip = hub.launchButton()->toolTip();
        QCOMPARE(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
                 QStringLiteral("Launch <b>Tank</b> 1"));
        KioskShell shell(view, true);
        auto *project = shell.findChild<QLabel *>(QStringLiteral("oculanDockProject"));
        QVERIFY(project);
        QCOMPARE(project->text(), view.project);
        // As wide as the same words set as plain text: markup would have eaten the tags.
        const QSize shown = project->sizeHint();
        project->setTextFormat(Qt::PlainText);
        QCOMPARE(shown, project->sizeHint());
    }

    // The countdown's name and the footer's note paint a view's name as text; they are sized as
    // text too, so a name with a picture in it has none loaded to size them by.
    void namesAreSizedAsTheyArePainted()
    {
        OculanView view = hubView(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1"), true, 30);
        view.name = QStringLiteral("<h1>Tank</h1><img src=\"/no/such/picture.png\" width=\"900\" height=\"400\">");
        storeViews({view});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.footerNote(), QStringLiteral("%1 launches by itself when this Oculan starts.").arg(view.name));
        hub.armAutoLaunch();
        QVERIFY(hub.countdownShown());
        auto *name = hub.findChild<QLabel *>(QStringLiteral("oculanHubCountdownName"));
        auto *note = hub.findChild<QLabel *>(QStringLiteral("oculanHubNote"));
        QVERIFY(name && note);
        QCOMPARE(name->text(), view.name);
        for (QLabel *label : {name, note}) {
            const QSize sized = label->sizeHint();
            label->setTextFormat(Qt::PlainText);
            QCOMPARE(sized, label->sizeHint());
        }
        hub.reject();
    }

    void removingAViewKeepsTheRestAndSavesTheStore()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        DialogAnswerer yes({QStringLiteral("&Yes")});
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return yes.seen.size() == 1; }, 30000));
        QCOMPARE(yes.seen.first().title, QStringLiteral("Remove view"));
        QCOMPARE(hub.cards().size(), 1);
        QCOMPARE(hub.chosenView().id, QStringLiteral("b"));
        OculanViewStore onDisk;
        onDisk.load();
        QCOMPARE(onDisk.views.size(), 1);
        DialogAnswerer again({QStringLiteral("&Yes")});
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return again.seen.size() == 1; }, 30000));
        QVERIFY(hub.emptyStateShown());
        QVERIFY(!hub.hasSelection());
    }

    // Adding, editing and removing a view ask without a loop of their own: the call returns with
    // the question up, and the answer alone makes the change.
    void viewQuestionsWaitInNoLoopOfTheirOwn_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("add") << "add";
        QTest::newRow("edit") << "edit";
        QTest::newRow("remove") << "remove";
    }

    void viewQuestionsWaitInNoLoopOfTheirOwn()
    {
        QFETCH(QString, action);
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        bool returned = false;
        QList<int> levels;
        QList<bool> returnedFirst;
        ModalSteps answer({[&](QWidget *modal) {
            if (auto *dialog = qobject_cast<ViewEditDialog *>(modal)) {
                levels << QThread::currentThread()->loopLevel();
                returnedFirst << returned;
                dialog->nameField()->setText(QStringLiteral("Asked"));
                dialog->gatewayField()->setText(QStringLiteral("gw"));
                dialog->projectField()->setText(QStringLiteral("Line 1"));
                dialog->accept();
                return true;
            }
            QAbstractButton *yes = buttonOf(modal, QStringLiteral("Remove view"), QStringLiteral("&Yes"));
            if (!yes)
                return false;
            levels << QThread::currentThread()->loopLevel();
            returnedFirst << returned;
            yes->click();
            return true;
        }});
        if (action == QLatin1String("add"))
            hub.addView();
        else if (action == QLatin1String("edit"))
            hub.editView(hub.chosenView());
        else
            hub.removeSelectedView();
        returned = true;
        QCOMPARE(answer.done, 0);
        QVERIFY(waitFor([&] { return answer.done == 1; }, 30000));
        QCOMPARE(levels, QList<int>{0});
        QCOMPARE(returnedFirst, QList<bool>{true});
        QStringList names;
        for (const OculanView &view : hub.store().views)
            names << view.name;
        const QStringList expected = action == QLatin1String("add")    ? QStringList{QStringLiteral("View a"), QStringLiteral("View b"), QStringLiteral("Asked")}
                                     : action == QLatin1String("edit") ? QStringList{QStringLiteral("Asked"), QStringLiteral("View b")}
                                                                       : QStringList{QStringLiteral("View b")};
        QCOMPARE(names, expected);
        QCOMPARE(hub.cards().size(), expected.size());
    }

    // Views of a hand-made or older file without an id, or sharing one: each gets its own, so
    // removing one never takes another.
    void viewsWithoutTheirOwnIdAreEachGivenOne()
    {
        OculanViewStore file;
        file.resolvePath();
        QDir().mkpath(QFileInfo(file.path).absolutePath());
        QFile out(file.path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(R"([{"name": "A", "url": "gw"}, {"name": "B", "url": "gw"}, {"id": "x", "name": "C", "url": "gw"},
                     {"id": "x", "name": "D", "url": "gw"}])");
        out.close();
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.cards().size(), 4);
        QSet<QString> ids;
        for (const OculanView &view : hub.store().views)
            ids.insert(view.id);
        QCOMPARE(ids.size(), 4);
        QVERIFY(!ids.contains(QString()));
        QCOMPARE(hub.store().views[2].id, QStringLiteral("x"));
        OculanViewStore onDisk;
        onDisk.load();
        QCOMPARE(onDisk.views[1].id, hub.store().views[1].id);

        for (int card : {3, 1}) { // D, then B
            QTest::keyClick(hub.cards()[card], Qt::Key_Space);
            DialogAnswerer yes({QStringLiteral("&Yes")});
            hub.removeSelectedView();
            QVERIFY(waitFor([&] { return yes.seen.size() == 1; }, 30000));
        }
        QStringList names;
        for (const OculanView &view : hub.store().views)
            names << view.name;
        QCOMPARE(names, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    }

    // A change the store could not write would be gone at the next start: the Hub says so and
    // shows the views as they were.
    void changeThatCannotBeSavedIsSaidAndTakenBack()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.cards().size(), 2);
        const QString path = hub.store().path;
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path)); // nothing can be written in its place
        const auto restore = qScopeGuard([&path] { QDir(path).removeRecursively(); });
        DialogAnswerer answers({QStringLiteral("&Yes"), QStringLiteral("OK")});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return answers.seen.size() == 2; }, 30000));
        QCOMPARE(answers.seen[1].title, QStringLiteral("Views not saved"));
        QVERIFY2(answers.seen[1].text.contains(path), qPrintable(answers.seen[1].text));
        QCOMPARE(hub.store().views.size(), 2);
        QCOMPARE(hub.cards().size(), 2);
        QVERIFY(hub.hasSelection());
        QCOMPARE(hub.chosenView().id, QStringLiteral("a"));
    }

    // Another Oculan of the station (a second screen's) saved a view while this Hub was open: a
    // change here no longer writes its older list over it. The change is refused and said, and the
    // Hub shows the views as the file now holds them, so the change can be made on those.
    void viewsSavedElsewhereMeanwhileAreNotWrittenOver()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QCOMPARE(hub.cards().size(), 2);
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw")),
                    hubView(QStringLiteral("c"), QStringLiteral("gw"))});
        const auto onDisk = [] {
            OculanViewStore store;
            store.load();
            QStringList ids;
            for (const OculanView &view : std::as_const(store.views))
                ids << view.id;
            return ids;
        };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        DialogAnswerer answers({QStringLiteral("&Yes"), QStringLiteral("OK")});
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return answers.seen.size() == 2 && hub.cards().size() == 3; }, 30000));
        QCOMPARE(answers.seen[1].title, QStringLiteral("Views not saved"));
        QVERIFY2(answers.seen[1].text.contains(QStringLiteral("changed")), qPrintable(answers.seen[1].text));
        QVERIFY(OculanViewStore::worker()->waitForDone(30000));
        QCOMPARE(onDisk(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

        // Made again on the views shown now, the change is kept and keeps the other's view.
        DialogAnswerer again({QStringLiteral("&Yes")});
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return again.seen.size() == 1 && hub.cards().size() == 2; }, 30000));
        QVERIFY(OculanViewStore::worker()->waitForDone(30000));
        QCOMPARE(onDisk(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    }

    // A change made while the views are being read again is refused (the Hub has not taken that
    // read yet); the refusal landing after the read leaves the file's views shown, not the older ones.
    void refusalAfterAFreshReadLeavesItsViewsShown()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw")),
                    hubView(QStringLiteral("c"), QStringLiteral("gw"))});
        const auto shownIds = [&hub] {
            QStringList ids;
            for (const OculanView &view : hub.store().views)
                ids << view.id;
            return ids;
        };
        const QStringList theirs{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        DialogAnswerer answers({QStringLiteral("&Yes"), QStringLiteral("OK"), QStringLiteral("&Yes"), QStringLiteral("OK")});
        // The worker is held at each step, so the re-read after the first refusal waits until the
        // second change is queued behind it, and the one after the second until it is looked at.
        PoolHold beforeSave(OculanViewStore::worker());
        beforeSave.hold();
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return answers.seen.size() == 1; }, 30000));
        PoolHold beforeRead(OculanViewStore::worker());
        beforeRead.hold();
        beforeSave.release();
        QVERIFY(waitFor([&] { return answers.seen.size() == 2; }, 30000));
        QCOMPARE(answers.seen[1].title, QStringLiteral("Views not saved"));
        QVERIFY(!hub.cards().isEmpty());
        QTest::keyClick(hub.cards().first(), Qt::Key_Space);
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return answers.seen.size() == 3; }, 30000));
        PoolHold beforeReadAgain(OculanViewStore::worker());
        beforeReadAgain.hold();
        beforeRead.release();
        QVERIFY(waitFor([&] { return answers.seen.size() == 4; }, 30000));
        QCOMPARE(answers.seen[3].title, QStringLiteral("Views not saved"));
        QCOMPARE(shownIds(), theirs);
        QCOMPARE(hub.cards().size(), 3);
        beforeReadAgain.release();
        QVERIFY(OculanViewStore::worker()->waitForDone(30000));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(), theirs, 30000);
    }

    // A file set aside when the views are read again mid-session is said as the Hub going on
    // without them; one set aside again while that is still said is said in the same box.
    void viewsSetAsideMidSessionAreSaidInOneBox()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        hub.show();
        QVERIFY(viewsShown(hub));
        const QString path = hub.store().path;
        const QString data = QFileInfo(path).absolutePath();
        const auto tidy = qScopeGuard([&] {
            for (const QString &name : QDir(data).entryList({QStringLiteral("oculan_views.json.unreadable-*")}))
                QFile::remove(QDir(data).filePath(name));
        });
        const auto spoil = [&path] {
            QFile out(path);
            return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write("not views") > 0;
        };
        const auto notRead = [&hub] {
            QList<QMessageBox *> shown;
            for (QMessageBox *box : hub.findChildren<QMessageBox *>()) {
                if (box->isVisible() && box->windowTitle() == QLatin1String("Views not read"))
                    shown << box;
            }
            return shown;
        };
        const auto said = [&] {
            qsizetype notices = 0;
            for (QMessageBox *box : notRead())
                notices += box->text().count(QLatin1String("could not be read"));
            return notices;
        };
        // Answered wherever it is: the notice read again may already stand over it.
        const auto okOn = [&hub](const QString &title) {
            return [&hub, title](QWidget *) {
                for (QMessageBox *box : hub.findChildren<QMessageBox *>()) {
                    if (QAbstractButton *ok = box->isVisible() ? buttonOf(box, title, QStringLiteral("OK")) : nullptr) {
                        ok->click();
                        return true;
                    }
                }
                return false;
            };
        };
        ModalSteps steps({[](QWidget *modal) {
                              QAbstractButton *yes = buttonOf(modal, QStringLiteral("Remove view"), QStringLiteral("&Yes"));
                              if (yes)
                                  yes->click();
                              return yes != nullptr;
                          },
                          okOn(QStringLiteral("Views not saved")),
                          [](QWidget *modal) {
                              auto *dialog = qobject_cast<ViewEditDialog *>(modal);
                              if (!dialog)
                                  return false;
                              dialog->nameField()->setText(QStringLiteral("Added"));
                              dialog->gatewayField()->setText(QStringLiteral("gw"));
                              dialog->projectField()->setText(QStringLiteral("Line 1"));
                              dialog->accept();
                              return true;
                          },
                          okOn(QStringLiteral("Views not saved"))});
        QVERIFY(spoil());
        hub.removeSelectedView();
        QVERIFY(waitFor([&] { return said() == 1 && steps.done == 2; }, 30000));
        QVERIFY2(notRead().first()->text().contains(QLatin1String("goes on without them")), qPrintable(notRead().first()->text()));
        QVERIFY(spoil());
        hub.addView();
        QVERIFY(waitFor([&] { return said() == 2 && steps.done == 4; }, 30000));
        QCOMPARE(notRead().size(), 1);
    }

    // A second change that cannot be saved while the first is still said is said in the same box,
    // not in another stacked over it.
    void saveFailuresStillSaidShareOneBox()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        const QString path = hub.store().path;
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path)); // nothing can be written in its place
        const auto restore = qScopeGuard([&path] { QDir(path).removeRecursively(); });
        const auto notSaved = [&hub] {
            const QList<QMessageBox *> boxes = hub.findChildren<QMessageBox *>();
            return std::count_if(boxes.begin(), boxes.end(), [](QMessageBox *box) {
                return box->isVisible() && box->windowTitle() == QLatin1String("Views not saved");
            });
        };
        for (int round = 1; round <= 2; ++round) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
            DialogAnswerer yes({QStringLiteral("&Yes")});
            hub.removeSelectedView();
            QVERIFY(waitFor([&] { return yes.seen.size() == 1 && hub.cards().size() == 2 && notSaved() > 0; }, 30000));
            QCOMPARE(notSaved(), 1);
        }
        QCOMPARE(hub.store().views.size(), 2);
    }

    void editDialogSavesANormalisedView()
    {
        ViewEditDialog dialog(OculanView{});
        QVERIFY(!dialog.okButton()->isEnabled());
        dialog.nameField()->setText(QStringLiteral("   "));
        dialog.gatewayField()->setText(QStringLiteral("plant-gw:8443/runtime/Line%201?ostrelClient=oculan"));
        QVERIFY(!dialog.okButton()->isEnabled());
        dialog.nameField()->setText(QStringLiteral(" Line 1 "));
        // Add waits for a project: one named, or the gateway's list seen.
        QVERIFY(!dialog.okButton()->isEnabled());
        dialog.projectField()->setText(QStringLiteral(" Line 1 "));
        QVERIFY(dialog.okButton()->isEnabled());
        dialog.autoLaunchBox()->setChecked(false);
        for (const auto &[action, box] : dialog.bridgeBoxes()) {
            if (action == OculanBridgeAction::Camera)
                box->setChecked(false);
        }
        dialog.accept();
        const OculanView view = dialog.view();
        QVERIFY(!view.id.isEmpty() && !view.id.startsWith(QLatin1Char('{')));
        QCOMPARE(view.name, QStringLiteral("Line 1"));
        QCOMPARE(view.url, QStringLiteral("https://plant-gw:8443"));
        QCOMPARE(view.project, QStringLiteral("Line 1"));
        QVERIFY(!bridgeSwitch(view.bridge, OculanBridgeAction::Camera));
        QVERIFY(bridgeSwitch(view.bridge, OculanBridgeAction::Microphone));

        ViewEditDialog bad(OculanView{});
        bad.gatewayField()->setText(QStringLiteral("https://"));
        bad.loadProjects();
        QCOMPARE(bad.messageLabel()->text(), QStringLiteral("That does not look like a gateway address."));
        bad.gatewayField()->setText(QStringLiteral("http://gw"));
        QCOMPARE(bad.projectArea()->currentIndex(), 0);
        bad.verifyCertificate();
        QCOMPARE(bad.messageLabel()->text(), QStringLiteral("This address uses HTTP, so there is no certificate to verify."));
        // An IPv6 address in brackets, as fe80::1:8443 would itself be another address.
        bad.gatewayField()->setText(QStringLiteral("https://[fe80::1]:8443"));
        bad.verifyCertificate();
        QCOMPARE(bad.messageLabel()->text(), QStringLiteral("Checking [fe80::1]:8443…"));
    }

    // A new gateway's certificate: trusting it lists the projects at once, no second Load, and an
    // empty project is a choice only once the list was seen.
    void trustingTheCertificateLoadsTheProjects()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        ViewEditDialog dialog(OculanView{});
        dialog.show();
        dialog.nameField()->setText(QStringLiteral("Line"));
        dialog.gatewayField()->setText(gateway.httpsUrl().toString());
        dialog.loadProjects();
        QVERIFY(waitFor([&] { return dialog.projectArea()->currentIndex() == 3; }, 30000));
        QVERIFY2(dialog.messageLabel()->text().contains(QLatin1String("Use Verify")), qPrintable(dialog.messageLabel()->text()));
        QVERIFY(!dialog.okButton()->isEnabled());
        DialogAnswerer trust({QStringLiteral("Trust && Connect")});
        dialog.verifyCertificate();
        // The answer of a successful load: this gateway publishes no projects yet.
        QVERIFY2(waitFor([&] { return dialog.messageLabel()->text() == QLatin1String("This gateway has no projects yet."); },
                         30000),
                 qPrintable(dialog.messageLabel()->text()));
        QCOMPARE(trust.seen.size(), 1);
        // Asked from the probe's answer without a loop of its own.
        QCOMPARE(trust.seen.first().loopLevel, 0);
        QVERIFY(dialog.okButton()->isEnabled());

        // The answer names the address that was checked, not one typed while the check ran.
        const QString checked = QStringLiteral("127.0.0.1:%1").arg(gateway.httpsUrl().port());
        dialog.verifyCertificate();
        dialog.gatewayField()->setText(QStringLiteral("https://127.0.0.1:1"));
        const QString already = QStringLiteral("The certificate for %1 is already trusted.").arg(checked);
        QVERIFY2(waitFor([&] { return dialog.messageLabel()->text() == already; }, 30000),
                 qPrintable(dialog.messageLabel()->text()));

        // A new certificate trusted after the field moved on: said so, and no list is asked of the other address.
        gateway.stop();
        gateway.dropCertificate();
        QVERIFY(gateway.start());
        dialog.gatewayField()->setText(gateway.httpsUrl().toString());
        DialogAnswerer again({QStringLiteral("Trust && Connect")});
        dialog.verifyCertificate();
        dialog.gatewayField()->setText(QStringLiteral("https://127.0.0.1:1"));
        const QString now = QStringLiteral("The certificate for %1 is now trusted.").arg(checked);
        QVERIFY2(waitFor([&] { return dialog.messageLabel()->text() == now; }, 30000),
                 qPrintable(dialog.messageLabel()->text()));
        QCOMPARE(again.seen.size(), 1);
    }

    // An empty project is a choice only for the address whose list was seen, not for one typed
    // while that list was coming.
    void emptyProjectIsAChoiceOnlyForTheListedAddress()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        ViewEditDialog dialog(OculanView{});
        dialog.nameField()->setText(QStringLiteral("Line"));
        dialog.gatewayField()->setText(gateway.httpUrl().toString());
        dialog.loadProjects();
        dialog.gatewayField()->setText(QStringLiteral("http://127.0.0.1:1"));
        QVERIFY2(waitFor([&] { return dialog.messageLabel()->text() == QLatin1String("This gateway has no projects yet."); },
                         30000),
                 qPrintable(dialog.messageLabel()->text()));
        QVERIFY(!dialog.okButton()->isEnabled());
        dialog.gatewayField()->setText(gateway.httpUrl().toString());
        QVERIFY(dialog.okButton()->isEnabled());
    }

    // A saved view that shows the gateway's project list already made that choice: with its gateway
    // away, the view can still be renamed or locked down, though not moved to another unlisted address.
    void savedProjectListViewSavesWithItsGatewayAway()
    {
        OculanView stored = hubView(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1"));
        stored.project.clear();
        ViewEditDialog dialog(stored);
        QVERIFY2(waitFor([&] { return dialog.projectArea()->currentIndex() == 3; }, 30000),
                 qPrintable(dialog.messageLabel()->text()));
        QVERIFY(dialog.okButton()->isEnabled());
        dialog.gatewayField()->setText(QStringLiteral("http://127.0.0.1:2"));
        QVERIFY(!dialog.okButton()->isEnabled());
        dialog.gatewayField()->setText(QStringLiteral(" 127.0.0.1:1"));
        QVERIFY(!dialog.okButton()->isEnabled()); // https now: another address
        dialog.gatewayField()->setText(QStringLiteral("http://127.0.0.1:1/runtime"));
        QVERIFY(dialog.okButton()->isEnabled());
        for (const auto &[action, box] : dialog.bridgeBoxes()) {
            if (action == OculanBridgeAction::Exit)
                box->setChecked(false);
        }
        dialog.okButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.view().project, QString());
        QVERIFY(!bridgeSwitch(dialog.view().bridge, OculanBridgeAction::Exit));
    }

    // Gateway states in the designer's colours: an online gateway's dot is green, an offline one's red.
    void cardDotsShowTheGatewaysState()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        storeViews({hubView(QStringLiteral("a"), gateway.httpUrl().toString()),
                    hubView(QStringLiteral("b"), QStringLiteral("http://127.0.0.1:1"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        ViewCard *online = hub.cards()[0];
        ViewCard *offline = hub.cards()[1];
        QVERIFY(waitFor([&] { return online->statusText() == QLatin1String("Online"); }, 10000));
        QVERIFY(waitFor([&] { return offline->statusText() == QLatin1String("Offline"); }, 10000));
        // The filled dot's centre, and the ring's right edge (an offline gateway's dot is a ring).
        const auto pixel = [](ViewCard *card, int x) {
            return card->grab().toImage().pixelColor(QPoint(x, card->height() - 26) * card->devicePixelRatioF());
        };
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
        };
        QVERIFY(near(pixel(online, 18), tokenColor(ColorToken::success)));
        const QColor ring = pixel(offline, 21);
        QVERIFY2(ring.red() > ring.green() + 40 && ring.red() > ring.blue() + 40, qPrintable(ring.name()));
    }

    // The boot screen names the product once, and its status reads from across a room.
    void bootScreenNamesTheProductOnce()
    {
        OculanBootScreen boot;
        boot.resize(1280, 800);
        boot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&boot, 30000));
        int named = 0;
        for (QLabel *label : boot.findChildren<QLabel *>())
            if (label->isVisible() && label->text().contains(QLatin1String("Ostrel Oculan")))
                ++named;
        QCOMPARE(named, 0); // the lockup carries the name
        QCOMPARE(boot.findChild<QLabel *>(QStringLiteral("oculanStartupEdition"))->text(), QStringLiteral("2026"));
        QVERIFY(boot.findChild<QLabel *>(QStringLiteral("oculanBootStatus"))->font().pixelSize() >= 20);
    }

    // The program itself on a fresh station: the saved view starts by itself, full screen,
    // Ctrl+Shift+H returns to the Hub, and closing the Hub ends the program with 0.
    void programShowsItsSavedViewFullScreen()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        OculanView view = hubView(QStringLiteral("line"), gateway.httpUrl().toString(), true, 0);
        view.name = QStringLiteral("Line 1");
        storeViews({view});
        QProcess kiosk;
        kiosk.setProcessChannelMode(QProcess::ForwardedChannels);
        killWithTestProcess(kiosk);
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../ostrel_oculan");
        kiosk.start(program, {});
        QVERIFY(kiosk.waitForStarted(10000));
        const QString kioskName = QStringLiteral("Line 1$");
        QTemporaryDir out;
        const QString shot = out.filePath(QStringLiteral("kiosk.png"));
        QVERIFY(waitFor([&] {
            tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
            const QImage image(shot);
            return !image.isNull() && image.pixelColor(640, 900) == QColor(0x1f, 0x7a, 0x4d);
        }, 120000));
        // With its page on the screen, every visible window of the view covers the whole screen. The
        // window manager is up before the kiosk starts (the fixture waits for it), so the full-screen
        // request is never lost; the wait is for its answer, however long a busy host takes.
        QString geometry;
        QVERIFY2(waitFor([&] {
            const QStringList windows = visibleWindows(kioskName);
            geometry.clear();
            for (const QString &w : windows)
                geometry += tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), w}) + QLatin1Char('\n');
            return !windows.isEmpty() && geometry.count(QLatin1String("Geometry: 1280x1024")) == windows.size();
        }, 60000), qPrintable(geometry));
        // A key sent while the window is still taking the focus is lost on a busy host: sent again
        // every few seconds until it has had its effect.
        QElapsedTimer sinceKey;
        QVERIFY(waitFor([&] {
            if (!visibleWindows(kHubWindowName).isEmpty())
                return true;
            if (!sinceKey.isValid() || sinceKey.elapsed() > 3000) {
                sendKey(kioskName, QStringLiteral("ctrl+shift+h"));
                sinceKey.start();
            }
            return false;
        }, 30000));
        if (!endThroughTheHub(kiosk))
            QFAIL("the kiosk did not end after its Hub closed");
        QCOMPARE(kiosk.exitCode(), 0);
    }

    // With a settings file left unread the kiosk's stores read the user's folder through one of
    // the run's own: a store another program first makes there during the run (Qt's, here made
    // as its save dialog would) reaches the user's folder when the kiosk ends, unless one of that
    // name came there meanwhile.
    void settingsFileFirstMadeInTheRunIsKeptAtTheEnd_data()
    {
        QTest::addColumn<bool>("meanwhile");
        QTest::newRow("kept") << false;
        QTest::newRow("one of that name came meanwhile") << true;
    }

    void settingsFileFirstMadeInTheRunIsKeptAtTheEnd()
    {
        QFETCH(bool, meanwhile);
        SettingsStart start;
        QVERIFY(start.home.isValid());
        // The organisation's file, which the kiosk never moves, is left unread.
        QVERIFY(!SettingsStart::placeUnreadable(start.path(QStringLiteral("config/Ostrel.conf")), QStringLiteral("pipe"), 0).isEmpty());
        const QString runFolders = start.path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runFolders));
        start.environment = {{QStringLiteral("TMPDIR"), runFolders}};
        QProcess kiosk;
        kiosk.setProcessEnvironment(start.programEnvironment());
        kiosk.setProcessChannelMode(QProcess::MergedChannels);
        killWithTestProcess(kiosk);
        kiosk.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../../ostrel_oculan"), {});
        QVERIFY(kiosk.waitForStarted(10000));
        QString linked;
        QVERIFY(waitFor([&] {
            start.output += kiosk.readAll();
            QDirIterator found(runFolders, {QStringLiteral("user-folder")}, QDir::Dirs, QDirIterator::Subdirectories);
            if (found.hasNext())
                linked = found.next();
            return !linked.isEmpty() && !visibleWindows(kHubWindowName).isEmpty();
        }, 60000));
        const QString place = start.path(QStringLiteral("config/QtProject.conf"));
        QVERIFY(!QFileInfo::exists(place));
        {
            QSettings made(QDir(linked).filePath(QStringLiteral("QtProject.conf")), QSettings::IniFormat);
            made.setValue(QStringLiteral("FileDialog/lastVisited"), QStringLiteral("file:///ours"));
            made.sync();
            QCOMPARE(made.status(), QSettings::NoError);
        }
        QVERIFY(!QFileInfo::exists(place));
        if (meanwhile) {
            QFile theirs(place);
            QVERIFY(theirs.open(QIODevice::WriteOnly));
            theirs.write("[FileDialog]\nlastVisited=file:///theirs\n");
        }
        const bool ended = endThroughTheHub(kiosk);
        start.output += kiosk.readAll();
        QVERIFY2(ended, start.output.constData());
        QCOMPARE(kiosk.exitCode(), 0);
        QCOMPARE(QSettings(place, QSettings::IniFormat).value(QStringLiteral("FileDialog/lastVisited")).toString(),
                 meanwhile ? QStringLiteral("file:///theirs") : QStringLiteral("file:///ours"));
        QCOMPARE(start.output.contains("Not keeping"), meanwhile);
    }

    // SIGTERM, SIGINT and SIGHUP end the kiosk as its session's end does: it exits with 0, and what
    // its end keeps is kept (a settings file first made in the run reaches the user's folder) and
    // its run folder is gone. The signal's default ended it on the spot, losing both.
    void endSignalEndsTheKioskInOrder_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("loading");
        QTest::newRow("SIGTERM, Hub open") << SIGTERM << "hub" << false;
        QTest::newRow("SIGINT, Hub open") << SIGINT << "hub" << false;
        QTest::newRow("SIGHUP, Hub open") << SIGHUP << "hub" << false;
        QTest::newRow("SIGTERM, windowed view launched from the Hub") << SIGTERM << "windowed" << false;
        QTest::newRow("SIGTERM, unattended view locked against exit") << SIGTERM << "unattended" << false;
        // The end comes while the page is still loading: the page lost its web channel as its
        // window went, and the engine crashed at times at the kiosk's end.
        QTest::newRow("SIGTERM, unattended view while its page loads") << SIGTERM << "unattended" << true;
    }

    void endSignalEndsTheKioskInOrder()
    {
        QFETCH(int, number);
        QFETCH(QString, running);
        QFETCH(bool, loading);
        KioskGateway gateway;
        QVERIFY(gateway.start());
        EndingRun run;
        QList<std::pair<QString, QString>> more;
        if (running == QLatin1String("unattended")) {
            more = {{QStringLiteral("OSTREL_OCULAN_URL"), gateway.httpUrl().toString()},
                    {QStringLiteral("OSTREL_OCULAN_PROJECT"), QStringLiteral("Line 1")},
                    {QStringLiteral("OSTREL_OCULAN_MODE"), QStringLiteral("windowed")},
                    {QStringLiteral("OSTREL_OCULAN_BRIDGE_OFF"), QStringLiteral("exit")}};
        } else if (running == QLatin1String("windowed")) {
            OculanView view = hubView(QStringLiteral("w"), gateway.httpUrl().toString(), true, 0);
            view.mode = OculanViewMode::Windowed;
            QFile views(run.start.path(QStringLiteral("data/Ostrel/Ostrel Oculan/oculan_views.json")));
            QVERIFY(QDir().mkpath(QFileInfo(views).absolutePath()));
            QVERIFY(views.open(QIODevice::WriteOnly));
            views.write(QJsonDocument(QJsonArray{oculanViewToJson(view)}).toJson());
        }
        // With a view, once its page is on the screen, or once the gateway served it.
        const auto up = [&](const QByteArray &output) {
            return running == QLatin1String("hub") ? !visibleWindows(kHubWindowName).isEmpty()
                   : loading                       ? gateway.pageLoads() > 0
                                                   : output.contains("[Oculan] Connected\n");
        };
        QVERIFY2(run.startOn(kioskBinary(), {}, {}, up, more), run.start.output.constData());
        QCOMPARE(::kill(run.program.processId(), number), 0);
        const QString fault = run.finishedInOrder(0);
        QVERIFY2(fault.isEmpty(), qPrintable(fault + QLatin1Char('\n') + QString::fromLocal8Bit(run.start.output)));
    }

    // The display going away ends the kiosk as its session's end does, with 1: what its end
    // keeps is kept and its run folder is gone.
    void displayGoneEndsTheKioskInOrder_data()
    {
        QTest::addColumn<QString>("running");
        QTest::newRow("Hub open") << "hub";
        QTest::newRow("unattended view") << "unattended";
    }

    void displayGoneEndsTheKioskInOrder()
    {
        QFETCH(QString, running);
        KioskGateway gateway;
        QVERIFY(gateway.start());
        auto display = std::make_unique<XvfbServer>();
        QVERIFY(!display->display().isEmpty());
        EndingRun run;
        QList<std::pair<QString, QString>> more;
        if (running == QLatin1String("unattended"))
            more = {{QStringLiteral("OSTREL_OCULAN_URL"), gateway.httpUrl().toString()},
                    {QStringLiteral("OSTREL_OCULAN_PROJECT"), QStringLiteral("Line 1")}};
        const QString shownOn = display->display();
        const auto up = [&](const QByteArray &output) {
            return running == QLatin1String("hub") ? hubShownOn(shownOn) : output.contains("[Oculan] Connected\n");
        };
        QVERIFY2(run.startOn(kioskBinary(), QStringLiteral("xcb"), shownOn, up, more), run.start.output.constData());
        display.reset();
        const QString fault = run.finishedInOrder(1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault + QLatin1Char('\n') + QString::fromLocal8Bit(run.start.output)));
    }

    // A window that will not close holds off the Quit a session's end sends; the end a signal
    // asks for still returns every loop, so the program's end runs.
    void endPastAWindowThatStaysOpen()
    {
        // Told to quit outside its own loop, the application refuses every new loop until one runs.
        const auto resume = qScopeGuard([] {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QApplication::exec();
        });
        StaysOpen window;
        window.show();
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [] { ostrel::shell::endProgramAsSessionEnds(); });
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        stuck.start(30000);
        QCOMPARE(loop.exec(), 0);
        QVERIFY(window.isVisible());
    }

    // The Hub reads and saves its views on the store's worker. While that is held the Hub goes
    // on, says nothing of views it has not read, and an auto-launch asked for at the start waits
    // for them; changes are shown at once, and saves asked for together reach the file in the
    // order asked, or, when none of them could be written, are all taken back with one word.
    void viewsAreReadAndSavedOffTheGuiThread()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"), true, 30),
                    hubView(QStringLiteral("c"), QStringLiteral("gw")), hubView(QStringLiteral("d"), QStringLiteral("gw"))});
        PoolHold worker(OculanViewStore::worker());
        worker.hold();
        OculanHubDialog hub;
        hub.armAutoLaunch();
        bool ticked = false;
        QTimer::singleShot(0, &hub, [&ticked] { ticked = true; });
        QVERIFY(waitFor([&] { return ticked; }, 10000));
        QVERIFY(!hub.viewsShown());
        QVERIFY(hub.cards().isEmpty());
        QVERIFY(!hub.emptyStateShown());
        QVERIFY(!hub.countdownShown());
        worker.release();
        QVERIFY(waitFor([&] { return hub.countdownShown(); }, 30000));
        QCOMPARE(hub.cards().size(), 4);
        QCOMPARE(hub.chosenView().id, QStringLiteral("b"));
        hub.reject(); // ends the countdown only

        const auto removeTwo = [&hub] {
            for (int i = 0; i < 2; ++i) {
                DialogAnswerer yes({QStringLiteral("&Yes")});
                hub.removeSelectedView();
                QVERIFY(waitFor([&] { return yes.seen.size() == 1; }, 30000));
            }
        };
        const auto ids = [](const QList<OculanView> &views) {
            QStringList out;
            for (const OculanView &view : views)
                out << view.id;
            return out;
        };
        worker.hold();
        removeTwo(); // b, the one selected, then a, the first left
        QCOMPARE(ids(hub.store().views), (QStringList{QStringLiteral("c"), QStringLiteral("d")}));
        QCOMPARE(hub.cards().size(), 2);
        worker.release();
        OculanViewStore onDisk;
        onDisk.load(); // queued behind both saves
        QCOMPARE(ids(onDisk.views), (QStringList{QStringLiteral("c"), QStringLiteral("d")}));

        const QString path = hub.store().path;
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path)); // nothing can be written in its place
        const auto restore = qScopeGuard([&path] { QDir(path).removeRecursively(); });
        worker.hold();
        removeTwo();
        QVERIFY(hub.emptyStateShown());
        DialogAnswerer ok({QStringLiteral("OK")});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        worker.release();
        QVERIFY(waitFor([&] { return ok.seen.size() == 1; }, 30000));
        QCOMPARE(ok.seen.first().title, QStringLiteral("Views not saved"));
        const QList<QMessageBox *> boxes = hub.findChildren<QMessageBox *>();
        QVERIFY(std::none_of(boxes.begin(), boxes.end(), [](QMessageBox *box) { return box->isVisible(); }));
        QCOMPARE(ids(hub.store().views), (QStringList{QStringLiteral("c"), QStringLiteral("d")}));
        QCOMPARE(hub.cards().size(), 2);
        QVERIFY(hub.hasSelection());
        QCOMPARE(hub.chosenView().id, QStringLiteral("c"));
    }

    // A save that fails while the Hub asks about a view (its question and the edit dialog each run
    // a loop of their own) can take that view back and select another: the answer acts on the view
    // asked about, and only while it is still saved; else the Hub says it is gone.
    void answerActsOnlyOnTheViewAskedAbout_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::newRow("remove") << false;
        QTest::newRow("edit") << true;
    }

    void answerActsOnlyOnTheViewAskedAbout()
    {
        QFETCH(bool, edit);
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw"), true, 30)});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        PoolHold worker(OculanViewStore::worker());
        worker.hold();
        {
            ModalSteps add({[](QWidget *modal) {
                auto *dialog = qobject_cast<ViewEditDialog *>(modal);
                if (!dialog)
                    return false;
                dialog->nameField()->setText(QStringLiteral("N"));
                dialog->gatewayField()->setText(QStringLiteral("gw"));
                dialog->projectField()->setText(QStringLiteral("Line 1"));
                dialog->autoLaunchBox()->setChecked(false);
                dialog->accept();
                return true;
            }});
            hub.addView();
            QVERIFY(waitFor([&] { return add.done == 1; }, 30000));
        }
        const OculanView added = hub.chosenView();
        QCOMPARE(added.name, QStringLiteral("N"));
        QCOMPARE(hub.cards().size(), 2);
        const QString path = hub.store().path;
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path)); // N's save, still waiting, cannot be written
        const auto restore = qScopeGuard([&path] { QDir(path).removeRecursively(); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        const QString title = edit ? QStringLiteral("Edit view") : QStringLiteral("Remove view");
        const auto asked = [&](QWidget *modal) {
            return edit ? qobject_cast<ViewEditDialog *>(modal) != nullptr : buttonOf(modal, title, QStringLiteral("&Yes")) != nullptr;
        };
        ModalSteps steps({[&](QWidget *modal) {
                              if (!asked(modal))
                                  return false;
                              worker.release();
                              return true;
                          },
                          [](QWidget *modal) {
                              QAbstractButton *ok = buttonOf(modal, QStringLiteral("Views not saved"), QStringLiteral("OK"));
                              if (ok)
                                  ok->click();
                              return ok != nullptr;
                          },
                          [&](QWidget *modal) {
                              if (!asked(modal))
                                  return false;
                              if (auto *dialog = qobject_cast<ViewEditDialog *>(modal)) {
                                  dialog->nameField()->setText(QStringLiteral("N2"));
                                  dialog->autoLaunchBox()->setChecked(true);
                                  dialog->accept();
                              } else {
                                  buttonOf(modal, title, QStringLiteral("&Yes"))->click();
                              }
                              return true;
                          }});
        if (edit)
            hub.editView(added);
        else
            hub.removeSelectedView();
        QVERIFY(waitFor([&] { return steps.done == 3; }, 30000));
        QCOMPARE(hub.store().views.size(), 1);
        const OculanView kept = hub.store().views.first();
        QCOMPARE(kept.id, QStringLiteral("a"));
        QVERIFY(kept.autoLaunch);
        QCOMPARE(hub.cards().size(), 1);
        QVERIFY(hub.hasSelection());
        QCOMPARE(hub.chosenView().id, QStringLiteral("a"));
        const QList<QMessageBox *> boxes = hub.findChildren<QMessageBox *>();
        const auto said = std::find_if(boxes.begin(), boxes.end(), [&](QMessageBox *box) {
            return box->isVisible() && box->windowTitle() == title && box->text().startsWith(QStringLiteral("\"N\" is no longer among the saved views"));
        });
        QVERIFY(said != boxes.end());
        (*said)->close();
    }

    // A launch waits for the saves asked for before it: the view runs as written, and when they
    // cannot be written the Hub stays, takes the change back and says so, instead of a view running
    // unsaved with the word of its failure coming from the hidden Hub. While it waits, the Hub
    // shows that it does, on the page the launch came from, until it launches or gives up.
    void launchWaitsForTheSavesBeforeIt_data()
    {
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<bool>("fails");
        QTest::newRow("launch, saved") << false << false;
        QTest::newRow("launch, not saved") << false << true;
        QTest::newRow("countdown's launch now, saved") << true << false;
        QTest::newRow("countdown's launch now, not saved") << true << true;
    }

    void launchWaitsForTheSavesBeforeIt()
    {
        QFETCH(bool, countdown);
        QFETCH(bool, fails);
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw"), countdown, 30)});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QSignalSpy accepted(&hub, &QDialog::accepted);
        PoolHold worker(OculanViewStore::worker());
        worker.hold();
        QVERIFY(renameChosenView(hub));
        QCOMPARE(hub.chosenView().name, QStringLiteral("Renamed"));
        const QString path = hub.store().path;
        const auto restore = qScopeGuard([&path] {
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
        });
        if (fails) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write")));
        }
        if (countdown) {
            hub.armAutoLaunch();
            QVERIFY(hub.countdownShown());
            QPushButton *now = nullptr;
            for (QPushButton *button : hub.findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Launch now"))
                    now = button;
            }
            QVERIFY(now);
            now->click();
        } else {
            hub.launchButton()->click();
        }
        QCOMPARE(accepted.size(), 0);
        auto *countdownNote = hub.findChild<QLabel *>(QStringLiteral("oculanHubCountdownNote"));
        QVERIFY(countdownNote);
        // The wait said, and the Hub's cursor busy.
        const auto waitShown = [&] {
            const QString note = countdown ? countdownNote->text() : hub.footerNote();
            return std::pair(note.startsWith(QLatin1String("Saving the views before launching")),
                             hub.testAttribute(Qt::WA_SetCursor) && hub.cursor().shape() == Qt::BusyCursor);
        };
        QCOMPARE(waitShown(), std::pair(true, true));
        DialogAnswerer ok({QStringLiteral("OK")});
        worker.release();
        if (!fails) {
            QVERIFY(accepted.wait(30000) || accepted.size() == 1);
            QCOMPARE(waitShown(), std::pair(false, false));
            QCOMPARE(countdownNote->text(), QStringLiteral("Launching this view. Cancel to choose another."));
            QCOMPARE(hub.chosenView().name, QStringLiteral("Renamed"));
            OculanViewStore onDisk;
            onDisk.load();
            QCOMPARE(onDisk.views.size(), 1);
            QCOMPARE(onDisk.views.first().name, QStringLiteral("Renamed"));
            QVERIFY(ok.seen.isEmpty());
            return;
        }
        QVERIFY(waitFor([&] { return ok.seen.size() == 1; }, 30000));
        QCOMPARE(ok.seen.first().title, QStringLiteral("Views not saved"));
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(waitShown(), std::pair(false, false));
        QCOMPARE(hub.footerNote(), countdown ? QStringLiteral("View a launches by itself when this Oculan starts.") : QString());
        QVERIFY(!hub.countdownShown());
        QVERIFY(hub.hasSelection());
        QCOMPARE(hub.chosenView().name, QStringLiteral("View a"));
        QCOMPARE(hub.store().views.first().name, QStringLiteral("View a"));
    }

    // While a launch waits for the saves, the footer names the view about to launch, not a card
    // picked since.
    void aWaitingLaunchNamesTheViewItLaunches()
    {
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QSignalSpy accepted(&hub, &QDialog::accepted);
        PoolHold worker(OculanViewStore::worker());
        worker.hold();
        QVERIFY(renameChosenView(hub));
        hub.launchButton()->click();
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(hub.footerNote(), QStringLiteral("Saving the views before launching Renamed…"));
        QTest::keyClick(hub.cards().value(1), Qt::Key_Return);
        QCOMPARE(hub.chosenView().id, QStringLiteral("b"));
        QCOMPARE(hub.footerNote(), QStringLiteral("Saving the views before launching Renamed…"));
        worker.release();
        QVERIFY(accepted.wait(30000) || accepted.size() == 1);
        QCOMPARE(hub.chosenView().id, QStringLiteral("a"));
    }

    // A launch that waited for the saves closes an edit or a question opened meanwhile: nothing
    // is left open over a Hub that has gone, and nothing it asks about changes.
    void launchClosesWhatIsStillOpenOverTheHub_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::newRow("edit") << true;
        QTest::newRow("remove") << false;
    }

    void launchClosesWhatIsStillOpenOverTheHub()
    {
        QFETCH(bool, edit);
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QSignalSpy accepted(&hub, &QDialog::accepted);
        PoolHold worker(OculanViewStore::worker());
        worker.hold();
        QVERIFY(renameChosenView(hub));
        hub.launchButton()->click();
        QCOMPARE(accepted.size(), 0);
        if (edit)
            hub.editView(hub.store().views.at(1));
        else
            hub.removeSelectedView();
        QPointer<QWidget> open;
        QVERIFY(waitFor([&] {
            open = QApplication::activeModalWidget();
            return open && open != &hub;
        }, 30000));
        worker.release();
        QVERIFY(accepted.wait(30000) || accepted.size() == 1);
        QVERIFY(open.isNull() || !open->isVisible());
        QCOMPARE(hub.chosenView().name, QStringLiteral("Renamed"));
        QCOMPARE(hub.store().views.size(), 2);
    }

    // The program's end waits for the views' saves still being written, up to its deadline: a
    // save held until the Hub is gone is on disk when the launch loop returns; one held past the
    // deadline does not hold the end beyond it, and the log says the changes may be lost.
    void endWaitsForTheSavesUpToItsDeadline_data()
    {
        QTest::addColumn<bool>("heldPast");
        QTest::newRow("save held until the Hub is gone") << false;
        QTest::newRow("save held past the deadline") << true;
    }

    void endWaitsForTheSavesUpToItsDeadline()
    {
        QFETCH(bool, heldPast);
        storeViews({hubView(QStringLiteral("a"), QStringLiteral("gw")), hubView(QStringLiteral("b"), QStringLiteral("gw"))});
        OculanViewStore paths;
        paths.resolvePath();
        // Read straight from the file: a read on the store's worker would wait for the save itself.
        const auto viewsOnDisk = [path = paths.path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array().size() : -1;
        };
        QCOMPARE(viewsOnDisk(), 2);
        // Holds the store's one thread ahead of the save.
        const auto gate = std::make_shared<QSemaphore>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        bool removed = false;
        bool asked = false;
        DialogAnswerer yes({QStringLiteral("&Yes")});
        QTimer drive;
        connect(&drive, &QTimer::timeout, this, [&] {
            auto *hub = qobject_cast<OculanHubDialog *>(QApplication::activeModalWidget());
            if (removed || !hub || !hub->viewsShown())
                return;
            if (!asked) {
                asked = true;
                OculanViewStore::worker()->start([gate] { gate->acquire(); });
                hub->removeSelectedView();
                return;
            }
            // Once the question was answered and the view taken out.
            if (yes.seen.size() != 1 || hub->store().views.size() != 1)
                return;
            removed = true;
            if (!heldPast)
                connect(hub, &QObject::destroyed, hub, [gate] { gate->release(); });
            hub->reject();
        });
        drive.start(20);
        // Should the end wait for good, the save is let go at this deadline, and the test fails.
        QSemaphore ended;
        std::atomic<bool> lateRelease = false;
        std::thread deadline([&] {
            if (!ended.tryAcquire(1, 90000)) {
                lateRelease = true;
                gate->release();
            }
        });
        if (heldPast)
            QTest::ignoreMessage(QtWarningMsg, "[Oculan] Ending before the saved views and settings were written; the last changes may be lost.");
        const int code = runHubLaunchLoop();
        const qsizetype left = viewsOnDisk();
        ended.release();
        deadline.join();
        QCOMPARE(code, 0);
        QVERIFY(removed);
        QVERIFY(!lateRelease);
        QCOMPARE(left, heldPast ? 2 : 1);
    }

    // The session's end closes a windowed view and ends the program with it: the loop used to
    // open the Hub again, which closed at once only because every new loop then returns.
    void sessionEndDoesNotReopenTheHub()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        OculanView view = hubView(QStringLiteral("w"), gateway.httpUrl().toString(), true, 0);
        view.mode = OculanViewMode::Windowed;
        storeViews({view});
        // Told to quit outside its own loop, the application refuses every new loop until one runs.
        const auto resume = qScopeGuard([] {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QApplication::exec();
        });
        HubShows hubs;
        bool shellSeen = false;
        bool quitSent = false;
        const QDeadlineTimer deadline(60000);
        QTimer drive;
        connect(&drive, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *shell = qobject_cast<KioskShell *>(widget); shell && shell->isVisible())
                    shellSeen = true;
            }
            if (quitSent || (!shellSeen && !deadline.hasExpired()))
                return;
            quitSent = true;
            // What the session manager sends as the session ends.
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
        });
        drive.start(20);
        QCOMPARE(runHubLaunchLoop(), 0);
        QVERIFY(shellSeen);
        QCOMPARE(hubs.count, 1);
    }

    // Saved views the store could not read are said when the Hub shows, with where the file went
    // (or that it stayed, and no change can be saved while it is there), instead of the Hub only
    // saying there are no views yet; and said once a run, also of a file that stays.
    void viewsMovedAsideAreSaidWithWhereTheyWent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unreadable store") << "unreadable";
        QTest::newRow("older workstation views too large to adopt") << "older";
        QTest::newRow("older workstation views that do not read") << "older unreadable";
        QTest::newRow("store that is not a plain file") << "pipe";
        QTest::newRow("store of more views than a Hub shows") << "many";
    }

    void viewsMovedAsideAreSaidWithWhereTheyWent()
    {
        QFETCH(QString, kind);
        const bool older = kind.startsWith(QLatin1String("older"));
        OculanViewStore paths;
        paths.resolvePath();
        const QString data = QFileInfo(paths.path).absolutePath();
        const QString olderFolder = QFileInfo(data).dir().filePath(QStringLiteral("Ostrel Hallix Workstation"));
        const auto tidy = qScopeGuard([&] {
            QDir(olderFolder).removeRecursively();
            for (const QString &name : QDir(data).entryList({QStringLiteral("oculan_views.json*")}, QDir::AllEntries | QDir::System))
                QFile::remove(QDir(data).filePath(name));
        });
        QFile::remove(paths.path);
        const QString file = older ? QDir(olderFolder).filePath(QStringLiteral("workstation_views.json")) : paths.path;
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray many = "[{}";
            for (int i = 1; i <= 1000; ++i)
                many += ",{}";
            out.write(kind == QLatin1String("older") ? QByteArray("[{\"id\": \"big\", \"name\": \"") + QByteArray(8 * 1024 * 1024 + 1, 'x') + "\"}]"
                      : kind == QLatin1String("many") ? many + "]"
                                                      : QByteArray(R"([{"id": "line-1", "name": "Line 1")"));
        }

        DialogAnswerer ok({QStringLiteral("OK")});
        OculanHubDialog hub;
        QVERIFY(viewsShown(hub));
        QVERIFY(hub.emptyStateShown());
        hub.show();
        QVERIFY(waitFor([&] { return ok.seen.size() == 1; }, 30000));
        const QStringList aside = QFileInfo(file).dir().entryList({QFileInfo(file).fileName() + QStringLiteral(".unreadable-*")});
        QCOMPARE(ok.seen.first().title, QStringLiteral("Views not read"));
        const QString text = ok.seen.first().text;
        QVERIFY(hub.isVisible());
        if (kind == QLatin1String("pipe")) {
            QVERIFY(aside.isEmpty());
            QVERIFY(QFileInfo(file).exists());
            QVERIFY2(text.contains(file) && text.contains(QLatin1String("not a plain file")) &&
                         text.contains(QLatin1String("left where it is")),
                     qPrintable(text));
        } else {
            QCOMPARE(aside.size(), 1);
            QVERIFY2(text.contains(file) && text.contains(QFileInfo(file).dir().filePath(aside.first())), qPrintable(text));
            if (kind == QLatin1String("many"))
                QVERIFY2(text.contains(QLatin1String("(more than 1000 views)")), qPrintable(text));
        }
        hub.reject();
        // Said once: the next Hub finds nothing to say, with the file moved or still there.
        DialogAnswerer none({QStringLiteral("OK")});
        OculanHubDialog next;
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next, 30000));
        QVERIFY(viewsShown(next));
        QCoreApplication::processEvents();
        QVERIFY(none.seen.isEmpty());
        QVERIFY(!next.findChild<QMessageBox *>());
    }
};

UIKIT_TEST(TestHubScreens)

} // namespace hubscreens
#include "TestHubScreens.moc"
