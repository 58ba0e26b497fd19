// Company templates from the real window against the real gateway, with the gateway's answer
// held back in a relay: Escape while the project is saved as one leaves the dialog where the
// answer lands, and the answer closes it and says so; a template asked for one view stays out
// of the view opened while it loads, and follows its view through a rename, as a component
// pasted as JSON does. Escape while a screen template is read for insert, or while a new
// project is created, leaves the answer where it is handled too. A save of the project whose
// answer never comes is looked for on the gateway before anything is said: found there, it is
// saved, and no failure box comes up.
#include "HeldThreadPool.h"
#include "LaptopRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentJsonReader.h"
#include "palette/ComponentPalette.h"
#include "templates/PaletteTemplateLibrary.h"
#include "clients/CountingProxy.h"
#include "clients/KestorProjectClient.h"
#include "start/NewProjectDialog.h"
#include "templates/InsertScreenTemplateDialog.h"
#include "templates/SaveAsTemplateDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace templatesavekeysroad {

using namespace ostrel::tessan;
using namespace windowtest;

// Counts the Escape presses that reach a widget.
class EscapeCounter : public QObject
{
public:
    int seen = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            ++seen;
        return QObject::eventFilter(watched, event);
    }
};

// The message boxes shown, however briefly; one still up at the deadline is closed and counted,
// so a box that waits for an answer fails the test instead of holding it.
class ShownBoxes : public QObject
{
public:
    explicit ShownBoxes(int deadlineMs)
    {
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(deadlineMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            for (const QPointer<QMessageBox> &box : std::as_const(boxes))
                if (box && box->isVisible()) {
                    ++closedAtDeadline;
                    box->reject();
                }
        });
        qApp->installEventFilter(this);
    }
    ~ShownBoxes() override { qApp->removeEventFilter(this); }
    bool anyVisible() const
    {
        return std::any_of(boxes.cbegin(), boxes.cend(), [](const QPointer<QMessageBox> &box) { return box && box->isVisible(); });
    }
    QStringList titles;
    QList<QPointer<QMessageBox>> boxes;
    int closedAtDeadline = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (event->type() == QEvent::Show && box && !boxes.contains(box)) {
            boxes << box;
            titles << box->windowTitle();
            m_deadline.start();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTimer m_deadline;
};

class TestTemplateSaveKeysRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<ostrel::tessan::test::CountingProxy> proxy;
    std::unique_ptr<TessanMainWindow> window;

    bool templateOnGateway(const QString &id) const
    {
        const auto listed = gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/project-templates"));
        return listed.body.contains(QByteArray("\"") + id.toUtf8() + "\"");
    }
    int childrenInProject(const QString &view) const
    {
        for (const QVariant &v : window->bridge()->listScreens())
            if (v.toMap().value(QStringLiteral("name")).toString() == view)
                return int(v.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList().size());
        return -1;
    }
    bool screenExists(const QString &view) const { return childrenInProject(view) >= 0; }

    // A component template of one label, saved on the gateway under the given name.
    auto saveBadgeTemplate(const QString &name, const QString &text) const
    {
        const QJsonObject badge{{"id", "badge"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 120}, {"height", 30},
                                {"props", QJsonObject{{"text", text}}}};
        const QJsonObject document{
            {"name", name},
            {"template", QJsonObject{{"kind", "component"}, {"layouts", QJsonArray{"desktop"}}}},
            {"screens", QJsonArray{QJsonObject{{"name", name},
                                               {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 400},
                                                                    {"height", 300}, {"children", QJsonArray{badge}}}}}}}};
        return gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/palette-templates"), document);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        proxy = std::make_unique<ostrel::tessan::test::CountingProxy>(gw.gateway.port());
        // Saving a company template needs the gateway's configuration right.
        window = openStandInWindow(gw, page, gw.adminToken(), proxy->baseUrl());
        QVERIFY(window);
        const QList<ostrel::tessan::KestorProjectClient *> projectClients =
            window->findChildren<ostrel::tessan::KestorProjectClient *>();
        QVERIFY(!projectClients.isEmpty());
        for (ostrel::tessan::KestorProjectClient *client : projectClients)
            client->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
    }

    void escapeWhileSavingLeavesTheDialogForTheAnswer()
    {
        StatusRecorder recorder(window.get());
        proxy->holdNextReplyTo(QStringLiteral("POST /api/project-templates"));
        auto *command = window->findChild<QAction *>(QStringLiteral("saveAsTemplateAction"));
        QVERIFY(command);
        command->trigger();
        QPointer<SaveAsTemplateDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<SaveAsTemplateDialog *>()) && dialog->isActiveWindow(), 30000);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("saveAsTemplateName"));
        name->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(name->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("ctrl+a")});
        ostrel::test::typeText(QStringLiteral("Held skid"));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("Held skid"), 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *save = dialog->findChild<QPushButton *>(QStringLiteral("saveAsTemplateSave"));
        QTRY_COMPARE_WITH_TIMEOUT(save->text(), QStringLiteral("Saving…"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(QStringLiteral("POST /api/project-templates")), 1, 30000);

        EscapeCounter escapes;
        qApp->installEventFilter(&escapes);
        ostrel::test::pressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(escapes.seen > 0, 30000);
        qApp->removeEventFilter(&escapes);
        QVERIFY2(dialog && dialog->isVisible(), "Escape closed the dialog while the gateway was saving");

        proxy->holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY2(recorder.seen(QStringLiteral("Saved \"Held skid\" as a template under Your company.")),
                 qPrintable(recorder.messages.join(QLatin1Char('|'))));
        QVERIFY(templateOnGateway(QStringLiteral("held-skid")));
    }

    void aComponentTemplateStaysOutOfAViewOpenedWhileItLoads()
    {
        const auto saved = saveBadgeTemplate(QStringLiteral("Held badge"), QStringLiteral("Level"));
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        window->refreshPaletteTemplates();
        const auto listed = [this] {
            for (const palettetemplate::Entry &entry : window->componentPalette()->templates())
                if (entry.name == QLatin1String("Held badge") && entry.kind == QLatin1String("component"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        const int main = childrenInProject(QStringLiteral("Main"));
        const int pumps = childrenInProject(QStringLiteral("Pumps"));
        QVERIFY(main >= 0 && pumps >= 0);
        StatusRecorder recorder(window.get());

        const QString fetch = QStringLiteral("GET /api/palette-templates/held-badge");
        // The palette reads a listed template without a picture once, to draw one; the insert's read is the next.
        QTRY_VERIFY_WITH_TIMEOUT(proxy->count(fetch) >= 1, 30000);
        const int fetched = proxy->count(fetch);
        proxy->holdNextReplyTo(fetch);
        ostrel::test::activate(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);
        auto *search = window->componentPalette()->findChild<QLineEdit *>(QStringLiteral("componentPaletteSearch"));
        QTRY_VERIFY_WITH_TIMEOUT(search->isVisible(), 30000);
        search->clear();
        search->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
        ostrel::test::typeText(QStringLiteral("Held badge"));
        QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("Held badge"), 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(fetch), fetched + 1, 30000);

        window->openScreen(QStringLiteral("Pumps"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Pumps"), 30000);
        proxy->holdReplies(false);
        const QString dropped = QStringLiteral("The template was not inserted: another view or project was opened while it loaded.");
        const auto answered = [&recorder, dropped] {
            return recorder.seen(dropped) || !recorder.messages.filter(QStringLiteral("template")).filter(QStringLiteral("nserted")).isEmpty()
                   || !recorder.messages.filter(QStringLiteral("Could not load the template")).isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(answered(), qPrintable(recorder.messages.join(QLatin1Char('|'))), 30000);
        QVERIFY2(recorder.seen(dropped), qPrintable(recorder.messages.join(QLatin1Char('|'))));
        QCOMPARE(childrenInProject(QStringLiteral("Pumps")), pumps);
        QCOMPARE(childrenInProject(QStringLiteral("Main")), main);
        search->clear();
    }

    // The view a template was asked for is the same view after a rename, and gets it; closed and
    // opened again while the template loads, it is a new opening and does not.
    void aComponentTemplateFollowsItsViewThroughARename_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<QString>("nameAfter");
        QTest::addColumn<int>("added");
        QTest::newRow("renamed") << false << QStringLiteral("Pumps renamed") << 1;
        QTest::newRow("closed and opened again") << true << QStringLiteral("Pumps") << 0;
    }
    void aComponentTemplateFollowsItsViewThroughARename()
    {
        QFETCH(bool, reopen);
        QFETCH(QString, nameAfter);
        QFETCH(int, added);
        const QString fetch = QStringLiteral("GET /api/palette-templates/follow-badge");
        const auto entry = [this] {
            for (const palettetemplate::Entry &candidate : window->componentPalette()->templates())
                if (candidate.name == QLatin1String("Follow badge"))
                    return candidate;
            return palettetemplate::Entry{};
        };
        if (entry().id.isEmpty()) {
            const auto saved = saveBadgeTemplate(QStringLiteral("Follow badge"), QStringLiteral("Flow"));
            QVERIFY2(saved.status / 100 == 2, saved.body.constData());
            window->refreshPaletteTemplates();
            QTRY_VERIFY_WITH_TIMEOUT(!entry().id.isEmpty(), 30000);
            // The palette reads it once to draw its picture; the insert's read is the next.
            QTRY_VERIFY_WITH_TIMEOUT(proxy->count(fetch) >= 1, 30000);
        }
        window->openScreen(QStringLiteral("Pumps"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Pumps"), 30000);
        const int before = childrenInProject(QStringLiteral("Pumps"));
        QVERIFY(before >= 0);
        StatusRecorder recorder(window.get());
        const int fetched = proxy->count(fetch);
        proxy->holdNextReplyTo(fetch);
        window->insertPaletteTemplate(QStringLiteral("company"), entry().id, false);
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(fetch), fetched + 1, 30000);

        // The next case finds the view under its own name again, whatever became of this one.
        const auto nameBack = qScopeGuard([this, nameAfter] {
            if (nameAfter != QLatin1String("Pumps") && window->openViews().contains(nameAfter))
                window->renameView(nameAfter, QStringLiteral("Pumps"));
        });
        if (reopen) {
            auto *tabs = window->findChild<QTabBar *>(QStringLiteral("viewTabs"));
            QVERIFY(tabs);
            int index = -1;
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == QLatin1String("Pumps"))
                    index = i;
            QVERIFY(index >= 0);
            emit tabs->tabCloseRequested(index);
            QTRY_VERIFY_WITH_TIMEOUT(!window->openViews().contains(QStringLiteral("Pumps")), 30000);
            window->openScreen(QStringLiteral("Pumps"));
        } else {
            QVERIFY(window->renameView(QStringLiteral("Pumps"), nameAfter));
        }
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), nameAfter, 30000);
        proxy->holdReplies(false);
        const QString inserted = QStringLiteral("Inserted \"Follow badge\" (a copy of the template).");
        const QString dropped = QStringLiteral("The template was not inserted: another view or project was opened while it loaded.");
        QTRY_VERIFY2_WITH_TIMEOUT(recorder.seen(inserted) || recorder.seen(dropped)
                                      || !recorder.messages.filter(QStringLiteral("Could not load the template")).isEmpty(),
                                  qPrintable(recorder.messages.join(QLatin1Char('|'))), 30000);
        QVERIFY2(recorder.seen(added ? inserted : dropped), qPrintable(recorder.messages.join(QLatin1Char('|'))));
        QCOMPARE(childrenInProject(nameAfter), before + added);
    }

    // Paste JSON, read on a worker, goes to the view it was asked for under whatever name that view
    // has by then, never to another taking its old name; a view closed and opened again drops it.
    void aPastedComponentFollowsItsViewThroughARename_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<bool>("nameTaken");
        QTest::addColumn<QString>("landsIn");
        QTest::newRow("renamed") << false << false << QStringLiteral("Pumps renamed");
        QTest::newRow("renamed, another taking its name") << false << true << QStringLiteral("Pumps renamed");
        QTest::newRow("closed and opened again") << true << false << QString();
    }
    void aPastedComponentFollowsItsViewThroughARename()
    {
        QFETCH(bool, reopen);
        QFETCH(bool, nameTaken);
        QFETCH(QString, landsIn);
        auto *reader = window->findChild<ComponentJsonReader *>();
        QVERIFY(reader);
        window->openScreen(QStringLiteral("Pumps"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Pumps"), 30000);
        const int pumps = childrenInProject(QStringLiteral("Pumps"));
        const int main = childrenInProject(QStringLiteral("Main"));
        QVERIFY(pumps >= 0 && main >= 0);
        QApplication::clipboard()->setText(QStringLiteral(R"({"type":"label","props":{"text":"Pasted"}})"));
        // Connected after the window: when this hears the read, the window has dealt with it.
        int reads = 0;
        QObject listener;
        connect(reader, &ComponentJsonReader::componentRead, &listener, [&reads] { ++reads; });

        // The next case finds the views under their own names again.
        const auto namesBack = qScopeGuard([this] {
            if (window->openViews().contains(QStringLiteral("Pumps renamed"))) {
                if (screenExists(QStringLiteral("Pumps")))
                    window->renameView(QStringLiteral("Pumps"), QStringLiteral("Main"));
                window->renameView(QStringLiteral("Pumps renamed"), QStringLiteral("Pumps"));
            }
        });
        {
            PoolHold pool;
            pool.hold();
            window->pasteJson(QStringLiteral("Pumps"));
            if (reopen) {
                auto *tabs = window->findChild<QTabBar *>(QStringLiteral("viewTabs"));
                QVERIFY(tabs);
                int index = -1;
                for (int i = 0; i < tabs->count(); ++i)
                    if (tabs->tabText(i) == QLatin1String("Pumps"))
                        index = i;
                QVERIFY(index >= 0);
                emit tabs->tabCloseRequested(index);
                QVERIFY(!window->openViews().contains(QStringLiteral("Pumps")));
                window->openScreen(QStringLiteral("Pumps"));
            } else {
                QVERIFY(window->renameView(QStringLiteral("Pumps"), QStringLiteral("Pumps renamed")));
                if (nameTaken) {
                    QVERIFY(window->renameView(QStringLiteral("Main"), QStringLiteral("Pumps")));
                    window->openScreen(QStringLiteral("Pumps"));
                }
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 30000);
        if (landsIn.isEmpty()) {
            QCOMPARE(childrenInProject(QStringLiteral("Pumps")), pumps);
        } else {
            QCOMPARE(childrenInProject(landsIn), pumps + 1);
            // The view now called by the old name is not the one asked for.
            if (nameTaken)
                QCOMPARE(childrenInProject(QStringLiteral("Pumps")), main);
        }
    }
    // The window inserts the screen the answer brings and closes the dialog; Escape before
    // then must not take the dialog, and the insert, away.
    void escapeWhileInsertingAScreenTemplateLeavesTheDialogForTheAnswer()
    {
        const QString folder = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
        QVERIFY(QDir().mkpath(folder));
        const QJsonObject held{
            {"name", "Held screen"},
            {"screens", QJsonArray{QJsonObject{
                            {"name", "Held screen"},
                            {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"}, {"children", QJsonArray{}}}}}}}};
        QFile file(folder + QStringLiteral("/held-screen.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(held).toJson());
        file.close();
        QVERIFY(!screenExists(QStringLiteral("Held screen")));

        window->findChild<QAction *>(QStringLiteral("insertScreenTemplateAction"))->trigger();
        QPointer<InsertScreenTemplateDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<InsertScreenTemplateDialog *>()) && dialog->isVisible(), 30000);
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("insertTemplateList"));
        const auto found = list->findItems(QStringLiteral("Held screen"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.first());
        const QString fetch = QStringLiteral("GET /api/screen-templates/held-screen");
        proxy->holdNextReplyTo(fetch);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("insertTemplateInsert")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(fetch), 1, 30000);

        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY2(dialog && dialog->isVisible(), "Escape closed the dialog while the template was read");

        proxy->holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(screenExists(QStringLiteral("Held screen")));
    }

    // Timed out here, landed there (a gateway slow under load): the designer reads the gateway's
    // copy before it says anything, finds the save in it and says it is saved. No "Save failed"
    // box for a save that went through, nothing left unsaved, the window never held.
    void aSaveThatGotNoAnswerButLandedIsNotToldFailed()
    {
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty() && !window->bridge()->saveInFlight(), 30000);
        QSignalSpy failed(window->bridge(), &TessanBridge::projectScreensSaveFailed);
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        StatusRecorder recorder(window.get());
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const QString look = QStringLiteral("GET /api/projects/Plant");
        const int posts = proxy->count(post);
        const int looks = proxy->count(look);
        proxy->holdNextReplyTo(post);
        // The look waits in the relay until the save is on the gateway, however loaded the host.
        proxy->holdNextRequestTo(look);
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'no answer'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        const auto stored = [this] {
            for (const QJsonValue &screen : gw.project(QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
                if (screen.toObject().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                    return screen.toObject().value(QStringLiteral("note")).toString();
            return QString();
        };
        ShownBoxes shown(90000);
        window->saveProject();
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(post), posts + 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("no answer"), 30000);
        // Given up on after the transfer time-out, and looked for.
        QTRY_VERIFY_WITH_TIMEOUT(proxy->count(look) > looks, 60000);
        QVERIFY(window->bridge()->saveInFlight());
        QVERIFY(failed.isEmpty() && saved.isEmpty());
        proxy->holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 60000);
        QVERIFY(failed.isEmpty());
        QVERIFY2(shown.titles.isEmpty(), qPrintable(shown.titles.join(QLatin1Char('|'))));
        QVERIFY(!window->isWindowModified());
        QVERIFY(!window->bridge()->saveInFlight());
        QVERIFY2(std::any_of(recorder.messages.cbegin(), recorder.messages.cend(),
                             [](const QString &m) { return m.startsWith(QStringLiteral("Saved — ")); }),
                 qPrintable(recorder.messages.join(QLatin1Char('|'))));
        QVERIFY(!recorder.messages.join(QLatin1Char('|')).contains(QStringLiteral("Save failed")));
    }

    // A pull whose answer never comes says so from that answer, without a loop of its own that
    // would hold the window, and leaves the project as it was. Before the project switch below,
    // whose page fetches the project again as it loads.
    void aPullThatGotNoAnswerSaysSoWithoutWaiting()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty() && !window->bridge()->saveInFlight(), 30000);
        const QString fetch = QStringLiteral("GET /api/projects/Plant");
        const int fetches = proxy->count(fetch);
        proxy->holdNextReplyTo(fetch);
        ModalDriver driver;
        driver.then(ModalDriver::press());
        window->findChild<QAction *>(QStringLiteral("actionPull"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(fetch), fetches + 1, 30000);
        // The bridge gives up after its transfer time-out; time enough for that on a loaded host.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 90000);
        proxy->holdReplies(false);
        QVERIFY2(driver.boxes.value(0).startsWith(QStringLiteral("Pull from Kestor: Could not pull the project from Kestor:")),
                 qPrintable(driver.boxes.join(QLatin1Char('|'))));
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QCOMPARE(window->projectName(), QStringLiteral("Plant"));
    }

    // Last: the window ends in the new project. Closing the dialog while the gateway creates
    // it leaves the answer to the window, which opens the project made.
    void escapeWhileCreatingAProjectStillOpensIt()
    {
        // Saved first, so the switch asks nothing about the earlier cases' edits.
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty() && !window->bridge()->saveInFlight(), 30000);
        ModalDriver driver;
        window->findChild<QAction *>(QStringLiteral("actionNewProject"))->trigger();
        QPointer<NewProjectDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<NewProjectDialog *>()) && dialog->isVisible(), 30000);
        dialog->findChild<QLineEdit *>(QStringLiteral("newProjectName"))->setText(QStringLiteral("HeldLine"));
        auto *create = dialog->findChild<QPushButton *>(QStringLiteral("newProjectCreate"));
        QTRY_VERIFY_WITH_TIMEOUT(create->isEnabled(), 30000);
        const QString created = QStringLiteral("POST /api/projects/HeldLine");
        proxy->holdNextReplyTo(created);
        QTest::mouseClick(create, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(created), 1, 30000);

        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QCOMPARE(window->projectName(), QStringLiteral("Plant"));

        proxy->holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(window->projectName(), QStringLiteral("HeldLine"), 30000);
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('|'))));
    }
};

TESSAN_TEST(TestTemplateSaveKeysRoad)

} // namespace templatesavekeysroad
#include "TestTemplateSaveKeysRoad.moc"
