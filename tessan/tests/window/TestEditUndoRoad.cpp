// Edits of the project made outside the canvas, on the real gateway: each is one
// undo step with a readable text, undo puts the project back as it was and redo as
// the edit left it; a renamed or deleted view's tab follows the steps.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "ModalDriver.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "inspector/PropertyEditor.h"
#include "model/TessanClipboardManager.h"
#include "ui/views/PageConfigWidget.h"
#include "ostrel/widgets/SegmentedControl.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace editundoroad {

using namespace ostrel::tessan;
using namespace windowtest;

class TestEditUndoRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QUndoStack *undoStack() const { return window->findChild<QUndoStack *>(); }
    PageConfigWidget *pages() const { return window->findChild<PageConfigWidget *>(); }
    // The project as the edits leave it; the gateway's answer to a save adds its time and folder list.
    QJsonObject project() const
    {
        QJsonObject project = activeProjectObject(window->bridge()->document(), QStringLiteral("Plant"));
        project.remove(QStringLiteral("updatedAt"));
        project.remove(QStringLiteral("folderViews"));
        return project;
    }
    bool savedNow()
    {
        return QTest::qWaitFor([this] { return !window->bridge()->saveInFlight(); }, 20000);
    }
    QStringList tabs() const
    {
        auto *bar = window->findChild<QTabBar *>(QStringLiteral("viewTabs"));
        QStringList names;
        for (int i = 0; bar && i < bar->count(); ++i)
            names << bar->tabText(i);
        return names;
    }

    // The edits, by row name; they run in the order of the rows, each on what the one before left.
    std::function<void()> edit(const QString &name)
    {
        TessanMainWindow *w = window.get();
        const QHash<QString, std::function<void()>> edits{
            {"delete component", [w] { QVERIFY(w->removeComponent(QStringLiteral("title-1"), QStringLiteral("Main"))); }},
            {"rename view", [w] { QVERIFY(w->renameView(QStringLiteral("Pumps"), QStringLiteral("Pumps 2"))); }},
            {"view properties with a new name",
             [w] { w->applyViewProperties(QStringLiteral("Pumps 2"), QStringLiteral("Pumps 3"), {{"title", "Pump room"}}); }},
            {"delete view", [w] { QVERIFY(w->removeView(QStringLiteral("Pumps 3"))); }},
            {"edit page",
             [this] {
                 emit pages()->pageChanged({{"route", "/plant"}, {"pageTitle", "Plant"}, {"primaryView", "Main"}}, QString());
             }},
            {"delete page", [this] { emit pages()->deletePageRequested(QStringLiteral("/plant")); }},
            {"shared page settings", [this] { emit pages()->sharedSettingsChanged({{"updateMode", "notify"}}); }},
            {"session custom properties",
             [w] {
                 // Typed into the session node of the Pages page, as the engineer does.
                 w->showPageConfiguration();
                 QLineEdit *shift = nullptr;
                 for (QLineEdit *edit : w->propertyInspector()->findChildren<QLineEdit *>())
                     if (edit->property("propertyName").toString() == QLatin1String("SESSION CUSTOM.shift"))
                         shift = edit;
                 QVERIFY(shift);
                 shift->setFocus();
                 shift->selectAll();
                 QTest::keyClicks(shift, QStringLiteral("B"));
                 QTest::keyClick(shift, Qt::Key_Return);
             }},
            // The project-wide dialogs, as their OK hands the edit over.
            {"style classes", [w] { w->applyStyleClasses({{"alarm", QVariantMap{{"color", "#c62828"}}}}); }},
            {"brand kit",
             [w] {
                 w->applyBrandKit({{"companyName", "Plant Co"}, {"primaryColor", "#1565c0"}}, true, true,
                                  QStringLiteral("fluent"), QStringLiteral("numeric"), QString(), {});
             }},
            {"kiosk settings", [w] { w->applyKioskSettings({{"showExitArrow", false}}, true, {}); }},
        };
        return edits.value(name);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        // A session value for the session node to show.
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        plant.insert(QStringLiteral("sessionCustom"), QJsonObject{{"shift", "A"}});
        // A library item for the insert to place.
        plant.insert(QStringLiteral("componentLibrary"),
                     QJsonArray{QJsonObject{{"id", "lib-valve"},
                                            {"name", "Valve"},
                                            {"kind", "snapshot"},
                                            {"components", QJsonArray{QJsonObject{{"id", "valve-1"},
                                                                                  {"type", "label"},
                                                                                  {"x", 0},
                                                                                  {"y", 0},
                                                                                  {"width", 80},
                                                                                  {"height", 30},
                                                                                  {"props", QJsonObject{{"text", "Valve"}}}}}}}});
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        QVERIFY(undoStack());
        QVERIFY(pages());
    }

    void cleanupTestCase()
    {
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void deletingAViewNamesItsReferencesAndRetargetsThem()
    {
        // Opening Plant moved the old route of Pumps into the page "/pumps".
        const QStringList listed = window->bridge()->describeViewReferences(QStringLiteral("Pumps"));
        QCOMPARE(listed, QStringList{"Page \"/pumps\": primary view"});
        const int steps = undoStack()->count();
        QStringList shown;
        ModalDriver driver;
        driver.then([&shown](QWidget *dialog) {
            auto *list = dialog->findChild<QListWidget *>(QStringLiteral("deleteViewReferences"));
            for (int i = 0; list && i < list->count(); ++i)
                shown << list->item(i)->text();
            auto *target = dialog->findChild<QComboBox *>(QStringLiteral("deleteViewRetarget"));
            target->setCurrentIndex(target->findText(QStringLiteral("Main")));
            dialog->findChild<QPushButton *>(QStringLiteral("deleteViewConfirm"))->click();
        });
        window->deleteView(QStringLiteral("Pumps"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        // Asked where the test runs, not in a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QCOMPARE(shown, listed);
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps + 1);
        const auto pumpsPage = [](const QJsonObject &project) {
            for (const QJsonValue &page : project.value(QStringLiteral("pages")).toArray())
                if (page.toObject().value(QStringLiteral("route")) == QLatin1String("/pumps"))
                    return page.toObject();
            return QJsonObject();
        };
        QCOMPARE(pumpsPage(gw.project(QStringLiteral("Plant"))).value("primaryView").toString(), QStringLiteral("Main"));
        QVERIFY(window->bridge()->describeViewReferences(QStringLiteral("Pumps")).isEmpty());
        // One step, saved at once like the delete: its undo is on the gateway at once too.
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(pumpsPage(gw.project(QStringLiteral("Plant"))).value("primaryView").toString(), QStringLiteral("Pumps"));
        QVERIFY(window->bridge()->describeViewReferences(QStringLiteral("Pumps")).size() == 1);
        QVERIFY(!window->isWindowModified());
        undoStack()->clear(); // the rows below count their own steps
    }

    void undoingTheFirstSharedSettingsEditShowsTheDefaultsAgain()
    {
        QVERIFY(!project().contains(QStringLiteral("sharedPageSettings")));
        auto *mode = pages()->findChild<QComboBox *>(QStringLiteral("sharedUpdateMode"));
        auto *scan = pages()->findChild<QCheckBox *>(QStringLiteral("sharedScanButton"));
        QVERIFY(mode && scan);
        QCOMPARE(mode->currentData().toString(), QStringLiteral("auto"));
        mode->setCurrentIndex(mode->findData(QStringLiteral("notify")));
        QVERIFY(savedNow());
        QCOMPARE(project().value("sharedPageSettings").toObject().value("updateMode").toString(), QStringLiteral("notify"));

        undoStack()->undo();
        QVERIFY(savedNow());
        QVERIFY(!project().contains(QStringLiteral("sharedPageSettings")));
        // The form shows what the project holds now, so its next edit cannot bring the undone value back.
        QCOMPARE(mode->currentData().toString(), QStringLiteral("auto"));
        QCOMPARE(pages()->sharedSettings().updateMode, QStringLiteral("auto"));
        scan->setChecked(false);
        QVERIFY(savedNow());
        const QJsonObject shared = project().value("sharedPageSettings").toObject();
        QCOMPARE(shared.value("updateMode").toString(), QStringLiteral("auto"));
        QCOMPARE(shared.value("showScanButton").toBool(true), false);
        const QJsonObject stored = gw.project(QStringLiteral("Plant")).value("sharedPageSettings").toObject();
        QCOMPARE(stored.value("updateMode").toString(), QStringLiteral("auto"));
        QCOMPARE(stored.value("showScanButton").toBool(true), false);
        undoStack()->clear();
    }

    // A page field left as it was, or the corner already chosen clicked again, is no edit: no step,
    // no save, and no "Shared page settings saved." for nothing. A change still saves.
    void aFieldLeftAsItWasSavesNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("shared");
        QTest::newRow("page URL") << "pageUrl" << false;
        QTest::newRow("page title") << "pageTitle" << false;
        QTest::newRow("page corner") << "pageCorner" << false;
        QTest::newRow("shared corner") << "sharedCorner" << true;
    }
    void aFieldLeftAsItWasSavesNothing()
    {
        QFETCH(QString, field);
        QFETCH(bool, shared);
        window->showPageConfiguration();
        auto *list = pages()->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(list);
        int row = 0;
        for (int i = 2; !shared && i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("/pumps"))
                row = i;
        QVERIFY(shared || row >= 2);
        list->setCurrentRow(row);
        QVERIFY(savedNow());
        const QJsonObject before = project();
        const quint64 saves = window->bridge()->saveRequests();
        const int steps = undoStack()->index();
        window->statusBar()->clearMessage();
        auto *corner = pages()->findChild<ui::SegmentedControl *>(shared ? QStringLiteral("sharedCorner") : QStringLiteral("pageCorner"));
        QVERIFY(corner && corner->currentIndex() >= 0);
        const auto clickCorner = [corner](int index) {
            QTest::mouseClick(corner, Qt::LeftButton, Qt::NoModifier, corner->segmentRect(index).center());
        };
        if (auto *line = pages()->findChild<QLineEdit *>(field)) {
            line->setFocus();
            emit line->editingFinished();
        } else {
            clickCorner(corner->currentIndex());
        }
        QCOMPARE(window->bridge()->saveRequests(), saves);
        QCOMPARE(undoStack()->index(), steps);
        QCOMPARE(project(), before);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(window->statusBar()->currentMessage(), QString());

        const int other = corner->currentIndex() == 0 ? 1 : 0;
        clickCorner(other);
        QCOMPARE(window->bridge()->saveRequests(), saves + 1);
        QCOMPARE(undoStack()->index(), steps + 1);
        if (shared)
            QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Shared page settings saved."));
        QVERIFY(savedNow());
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(project(), before);
        undoStack()->clear(); // the rows below count their own steps
    }

    // Another designer saves the project while a page's title is being typed here: the reload
    // shows their change and saves nothing of this form's older state over it; leaving the field
    // saves the typed title over their change.
    void aReloadWhileAPageTitleIsTypedKeepsTheirChangeAndTheTyping()
    {
        const auto pumpsPage = [](const QJsonObject &project) {
            for (const QJsonValue &page : project.value(QStringLiteral("pages")).toArray())
                if (page.toObject().value(QStringLiteral("route")) == QLatin1String("/pumps"))
                    return page.toObject();
            return QJsonObject();
        };
        window->showPageConfiguration();
        auto *list = pages()->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(list);
        for (int i = 2; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("/pumps"))
                list->setCurrentRow(i);
        QCOMPARE(pages()->currentRoute(), QStringLiteral("/pumps"));
        // The page the opening made goes to the gateway with a save.
        window->saveProject();
        QVERIFY(savedNow());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        const QJsonObject stored = gw.project(QStringLiteral("Plant"));
        QVERIFY(!pumpsPage(stored).isEmpty());
        QVERIFY(madeActive(window.get()));
        auto *title = pages()->findChild<QLineEdit *>(QStringLiteral("pageTitle"));
        QVERIFY(title);
        title->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(title->hasFocus(), 20000);
        title->selectAll();
        QTest::keyClicks(title, QStringLiteral("Pump hall"));

        // The other designer saves the gateway's copy with the page's security set, or taken away.
        QSignalSpy fetched(window->bridge(), &TessanBridge::projectScreensFetched);
        const auto theyGiveSecurity = [&](const QJsonValue &security) {
            QJsonObject theirs = gw.project(QStringLiteral("Plant"));
            QJsonArray theirPages = theirs.value(QStringLiteral("pages")).toArray();
            for (qsizetype i = 0; i < theirPages.size(); ++i) {
                QJsonObject page = theirPages.at(i).toObject();
                if (page.value(QStringLiteral("route")) != QLatin1String("/pumps"))
                    continue;
                if (security.isObject())
                    page.insert(QStringLiteral("security"), security);
                else
                    page.remove(QStringLiteral("security"));
                theirPages.replace(i, page);
            }
            theirs.insert(QStringLiteral("pages"), theirPages);
            fetched.clear();
            QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), theirs).status / 100, 2);
            QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 30000);
        };
        const quint64 saves = window->bridge()->saveRequests();
        theyGiveSecurity(QJsonObject{{"capability", "TagWrite"}, {"effect", "deny"}});
        auto *capability = pages()->findChild<QComboBox *>(QStringLiteral("pageCapability"));
        QCOMPARE(capability->currentData().toString(), QStringLiteral("TagWrite"));
        QCOMPARE(window->bridge()->saveRequests(), saves);
        QCOMPARE(pumpsPage(gw.project(QStringLiteral("Plant"))).value("security").toObject().value("capability").toString(),
                 QStringLiteral("TagWrite"));
        QCOMPARE(title->text(), QStringLiteral("Pump hall"));
        QVERIFY(title->hasFocus());

        QTest::keyClick(title, Qt::Key_Return);
        QCOMPARE(window->bridge()->saveRequests(), saves + 1);
        QVERIFY(savedNow());
        const QJsonObject saved = pumpsPage(gw.project(QStringLiteral("Plant")));
        QCOMPARE(saved.value("pageTitle").toString(), QStringLiteral("Pump hall"));
        QCOMPARE(saved.value("security").toObject().value("capability").toString(), QStringLiteral("TagWrite"));
        QCOMPARE(saved.value("security").toObject().value("effect").toString(), QStringLiteral("deny"));

        // Put back as it was for the tests that follow.
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(pumpsPage(gw.project(QStringLiteral("Plant"))).value("pageTitle"), pumpsPage(stored).value("pageTitle"));
        // The title reported with Return is not being typed any more: the field shows the undone one.
        QVERIFY(title->hasFocus());
        QTRY_COMPARE_WITH_TIMEOUT(title->text(), pumpsPage(stored).value("pageTitle").toString(), 20000);
        theyGiveSecurity(QJsonValue());
        QVERIFY(!pumpsPage(gw.project(QStringLiteral("Plant"))).contains(QStringLiteral("security")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        undoStack()->clear(); // the rows below count their own steps
    }

    // A shared settings edit whose save the bridge refuses on the spot (the gateway's copy changed
    // since it was read) leaves the refusal in the status bar, not "Shared page settings saved.";
    // the edit stays unsaved until the question is answered.
    void aSharedSettingsSaveRefusedOnTheSpotIsNotSaidSaved()
    {
        window->showPageConfiguration();
        auto *list = pages()->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(list);
        list->setCurrentRow(0);
        QVERIFY(savedNow());
        const QJsonObject before = project();
        auto *corner = pages()->findChild<ui::SegmentedControl *>(QStringLiteral("sharedCorner"));
        QVERIFY(corner && corner->currentIndex() >= 0);
        window->bridge()->setProjectChangedOnGateway(true);
        auto noChange = qScopeGuard([this] { window->bridge()->setProjectChangedOnGateway(false); });
        window->statusBar()->clearMessage();
        const int other = corner->currentIndex() == 0 ? 1 : 0;
        QTest::mouseClick(corner, Qt::LeftButton, Qt::NoModifier, corner->segmentRect(other).center());
        QMessageBox *question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = window->findChild<QMessageBox *>(QStringLiteral("gatewayChangeQuestion"))), 20000);
        const QString said = window->statusBar()->currentMessage();
        QVERIFY2(said.startsWith(QStringLiteral("Not saved: project 'Plant'")), qPrintable(said));
        QVERIFY(window->isWindowModified());
        QCOMPARE(gw.project(QStringLiteral("Plant")).value("sharedPageSettings"), before.value("sharedPageSettings"));
        question->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QMessageBox *>(QStringLiteral("gatewayChangeQuestion")), 20000);

        window->bridge()->setProjectChangedOnGateway(false);
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(project(), before);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        undoStack()->clear(); // the rows below count their own steps
    }

    // A Delete or Cut from the page that names a view no longer shown (it crossed a view switch)
    // leaves that view alone: no question, no step, the component stays.
    void aPageRequestForAViewLeftDoesNothing_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("delete") << "delete";
        QTest::newRow("cut") << "cut";
    }
    void aPageRequestForAViewLeftDoesNothing()
    {
        QFETCH(QString, request);
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        window->openScreen(QStringLiteral("Pumps"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Pumps"), 30000);
        const QJsonObject before = project();
        const int steps = undoStack()->count();
        if (request == QLatin1String("delete"))
            window->bridge()->notifyDeleteComponent(QStringLiteral("title-1"), QStringLiteral("Main"));
        else
            window->bridge()->notifyClipboardCut(QStringLiteral("title-1"), QStringLiteral("Main"));
        QMessageBox *asked = window->findChild<QMessageBox *>(QStringLiteral("deleteComponentBox"));
        if (asked)
            asked->close(); // the rows after this one start with no question up
        QVERIFY(!asked);
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps);
        QCOMPARE(project(), before);
        QVERIFY(!window->findComponentInView(QStringLiteral("title-1"), QStringLiteral("Main")).isEmpty());
    }

    // A cut is named a cut in the undo list, whichever of its commands made it, and its undo
    // brings the component back.
    void aCutReadsAsACut_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("canvas") << "canvas";
        QTest::newRow("views panel") << "views panel";
        QTest::newRow("edit menu") << "edit menu";
    }
    void aCutReadsAsACut()
    {
        QFETCH(QString, command);
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        QVERIFY(!window->findComponentInView(QStringLiteral("title-1"), QStringLiteral("Main")).isEmpty());
        const QJsonObject before = project();
        const int steps = undoStack()->count();
        if (command == QLatin1String("canvas")) {
            window->bridge()->notifyClipboardCut(QStringLiteral("title-1"), QStringLiteral("Main"));
        } else if (command == QLatin1String("views panel")) {
            emit window->findChild<ProjectBrowserPanel *>()->componentCutRequested(QStringLiteral("title-1"), QStringLiteral("Main"));
        } else {
            window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Main"}});
            QAction *cut = window->findChild<QAction *>(QStringLiteral("actionCut"));
            QVERIFY(cut->isEnabled());
            cut->trigger();
        }
        QVERIFY(savedNow());
        QVERIFY(window->findComponentInView(QStringLiteral("title-1"), QStringLiteral("Main")).isEmpty());
        QCOMPARE(undoStack()->count(), steps + 1);
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Cut component from \"Main\""));
        QVERIFY(window->findChild<TessanClipboardManager *>()->isFilled());
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(project(), before);
        undoStack()->clear(); // the rows below count their own steps
    }

    // A paste, a duplicate or a library insert is saved at once; its undo and redo reach the
    // gateway too, so that it never keeps a component the designer shows taken back.
    void aClipboardStepIsSavedAsTheEditWas_data()
    {
        QTest::addColumn<QString>("command");
        for (const char *command : {"canvas paste", "edit menu paste", "duplicate", "views panel paste", "paste JSON",
                                    "library insert"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }
    void aClipboardStepIsSavedAsTheEditWas()
    {
        QFETCH(QString, command);
        // The ids of Main's components as a project holds them.
        const auto onMain = [](const QJsonObject &project) {
            QStringList ids;
            for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
                if (screen.toObject().value(QStringLiteral("name")) == QLatin1String("Main"))
                    for (const QJsonValue &child :
                         screen.toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray())
                        ids << child.toObject().value(QStringLiteral("id")).toString();
            return ids;
        };
        const auto stored = [this, &onMain] { return onMain(gw.project(QStringLiteral("Plant"))); };
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        QVERIFY(savedNow());
        const QStringList before = onMain(project());
        QVERIFY(!before.isEmpty());
        QCOMPARE(stored(), before);
        const int steps = undoStack()->count();
        const QString source = before.first();
        window->bridge()->notifyClipboardCopy(source, QStringLiteral("Main"));
        if (command == QLatin1String("canvas paste")) {
            window->bridge()->notifyClipboardPaste(QStringLiteral("Main"));
        } else if (command == QLatin1String("views panel paste")) {
            emit window->findChild<ProjectBrowserPanel *>()->componentPasteRequested(QStringLiteral("Main"));
        } else if (command == QLatin1String("paste JSON")) {
            QApplication::clipboard()->setText(
                QStringLiteral(R"({"type":"label","props":{"meta":{"name":"Pasted"},"text":"Pasted"},"children":[]})"));
            window->bridge()->notifyClipboardPasteJson(QStringLiteral("Main"));
        } else if (command == QLatin1String("library insert")) {
            window->insertLibraryItem(QStringLiteral("lib-valve"));
        } else {
            window->bridge()->notifyComponentSelected(source, {{"screenName", "Main"}});
            QAction *action = window->findChild<QAction *>(
                command == QLatin1String("duplicate") ? QStringLiteral("actionDuplicate") : QStringLiteral("actionPaste"));
            QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), 30000);
            action->trigger();
        }
        QTRY_COMPARE_WITH_TIMEOUT(undoStack()->count(), steps + 1, 30000);
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Edit \"Main\""));
        QVERIFY(savedNow());
        const QStringList after = onMain(project());
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(stored(), after);
        QVERIFY(!window->isWindowModified());

        undoStack()->undo();
        QCOMPARE(onMain(project()), before);
        QVERIFY(savedNow());
        QCOMPARE(stored(), before);
        QVERIFY(!window->isWindowModified());
        undoStack()->redo();
        QCOMPARE(onMain(project()), after);
        QVERIFY(savedNow());
        QCOMPARE(stored(), after);
        QVERIFY(!window->isWindowModified());
        // The next row starts from Main as it was.
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(stored(), before);
        undoStack()->clear();
    }

    void eachEditIsOneStep_data()
    {
        QTest::addColumn<QString>("undoText");
        QTest::newRow("delete component") << "Delete component from \"Main\"";
        QTest::newRow("rename view") << "Rename view \"Pumps\" to \"Pumps 2\"";
        QTest::newRow("view properties with a new name") << "Properties of view \"Pumps 2\"";
        QTest::newRow("delete view") << "Delete view \"Pumps 3\"";
        QTest::newRow("edit page") << "Edit page \"/plant\"";
        QTest::newRow("delete page") << "Delete page \"/plant\"";
        QTest::newRow("shared page settings") << "Shared page settings";
        QTest::newRow("session custom properties") << "Edit SESSION CUSTOM.shift";
        QTest::newRow("style classes") << "Style classes";
        QTest::newRow("brand kit") << "Brand kit";
        QTest::newRow("kiosk settings") << "Project settings";
    }
    void eachEditIsOneStep()
    {
        QFETCH(QString, undoText);
        const std::function<void()> run = edit(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(run);
        QVERIFY(savedNow());
        const QJsonObject before = project();
        const int steps = undoStack()->count();
        run();
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps + 1);
        QCOMPARE(undoStack()->undoText(), undoText);
        const QJsonObject after = project();
        QVERIFY(after != before);
        const bool savedAtOnce = !window->isWindowModified();

        undoStack()->undo();
        QCOMPARE(project(), before);
        QVERIFY(savedNow());
        // An edit saved at once has its undo saved at once; one waiting for Ctrl+S leaves its undo waiting too.
        QCOMPARE(!window->isWindowModified(), savedAtOnce);
        undoStack()->redo();
        QCOMPARE(project(), after);
        QVERIFY(savedNow());
        QCOMPARE(!window->isWindowModified(), savedAtOnce);
        if (!savedAtOnce)
            window->saveProject();
    }

    // A page's steps name its route as a status line does: the Edit menu lays their text out at each
    // opening, and a route can be as long as a project file holds.
    void aLongRouteIsNamedCutInItsSteps()
    {
        const QString route = QStringLiteral("/") + QString(5000, QLatin1Char('r'));
        const QString shown = QStringLiteral("/") + QString(199, QLatin1Char('r')) + QChar(0x2026);
        QVERIFY(savedNow());
        const QJsonObject before = project();
        emit pages()->pageChanged({{"route", route}, {"primaryView", "Main"}}, QString());
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Edit page \"%1\"").arg(shown));
        emit pages()->deletePageRequested(route);
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Delete page \"%1\"").arg(shown));
        QCOMPARE(window->findChild<QAction *>(QStringLiteral("actionUndo"))->text(),
                 QStringLiteral("Undo Delete page \"%1\"").arg(shown));
        undoStack()->undo();
        QVERIFY(savedNow());
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(project(), before);
    }

    void tabsFollowRenameAndDeleteSteps()
    {
        const auto canvasShows = [this] {
            return pageRun(window.get(), QStringLiteral("standIn.last('screenSelected')")).toString();
        };
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        // Renamed from the view's properties, undone and redone: tab, title and canvas follow each step.
        window->applyViewProperties(QStringLiteral("Main"), QStringLiteral("Overview"), {});
        QCOMPARE(tabs(), QStringList{"Overview"});
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Plant / Overview[*]"));
        QTRY_COMPARE_WITH_TIMEOUT(canvasShows(), QStringLiteral(R"({"name":"Overview"})"), 30000);
        undoStack()->undo();
        QCOMPARE(tabs(), QStringList{"Main"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Main"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Plant / Main[*]"));
        QTRY_COMPARE_WITH_TIMEOUT(canvasShows(), QStringLiteral(R"({"name":"Main"})"), 30000);
        undoStack()->redo();
        QCOMPARE(tabs(), QStringList{"Overview"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Overview"));
        QTRY_COMPARE_WITH_TIMEOUT(canvasShows(), QStringLiteral(R"({"name":"Overview"})"), 30000);

        // "New view": its undo takes the view's tab away, its redo gives the view back.
        ModalDriver driver;
        driver.then([](QWidget *dialog) {
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("newViewName")), QStringLiteral("Fresh"));
            QMetaObject::invokeMethod(qobject_cast<QDialog *>(dialog), &QDialog::accept, Qt::QueuedConnection);
        });
        window->onNewScreenRequested();
        QTRY_COMPARE_WITH_TIMEOUT(tabs(), (QStringList{"Overview", "Fresh"}), 30000);
        QVERIFY(savedNow());
        undoStack()->undo();
        QCOMPARE(tabs(), QStringList{"Overview"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Overview"));
        QVERIFY(savedNow());
        undoStack()->redo();
        QVERIFY(savedNow());

        // A tab never shows a view a step took away.
        QVERIFY(window->bridge()->createScreen(QStringLiteral("Spare")));
        window->openScreen(QStringLiteral("Spare"));
        QTRY_COMPARE_WITH_TIMEOUT(tabs(), (QStringList{"Overview", "Spare"}), 30000);
        QVERIFY(window->removeView(QStringLiteral("Spare")));
        QCOMPARE(tabs(), QStringList{"Overview"});
        undoStack()->undo();
        window->openScreen(QStringLiteral("Spare"));
        QTRY_COMPARE_WITH_TIMEOUT(tabs(), (QStringList{"Overview", "Spare"}), 30000);
        undoStack()->redo();
        QCOMPARE(tabs(), QStringList{"Overview"});
        QCOMPARE(window->currentViewName(), QStringLiteral("Overview"));
    }

    void anAmpersandInAStepShowsInTheEditMenu()
    {
        auto *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
        auto *redo = window->findChild<QAction *>(QStringLiteral("actionRedo"));
        QVERIFY(undo && redo);
        QVERIFY(window->renameView(QStringLiteral("Overview"), QStringLiteral("Tanks & Pumps")));
        // The menu shows the text as written (no mnemonic eats the "&" and underlines the blank).
        QCOMPARE(undo->iconText(), QStringLiteral("Undo Rename view \"Overview\" to \"Tanks & Pumps\""));
        undoStack()->undo();
        QCOMPARE(redo->iconText(), QStringLiteral("Redo Rename view \"Overview\" to \"Tanks & Pumps\""));
        QCOMPARE(tabs(), QStringList{"Overview"});
        QVERIFY(savedNow());
    }

    // The gateway keeps each view as a file named after it and refuses a project holding two of one
    // file: every command that names a view refuses a name another view has in another case.
    void aNameAnotherViewHasInAnotherCaseIsRefused()
    {
        const auto names = [](const QJsonObject &project) {
            QStringList out;
            for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
                out << screen.toObject().value(QStringLiteral("name")).toString();
            return out;
        };
        QVERIFY(savedNow());
        const QStringList before = names(project());
        QVERIFY(before.size() >= 2);
        QCOMPARE(names(gw.project(QStringLiteral("Plant"))), before);
        const QString held = before.at(0);
        const QString other = before.at(1);
        const QString shouted = held.toUpper() == held ? held.toLower() : held.toUpper();
        const int steps = undoStack()->count();

        ModalDriver driver;
        driver.then([&shouted](QWidget *dialog) {
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("newViewName")), shouted);
            QMetaObject::invokeMethod(qobject_cast<QDialog *>(dialog), &QDialog::accept, Qt::QueuedConnection);
        });
        driver.then(ModalDriver::press());
        window->onNewScreenRequested();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        driver.then(ModalDriver::press());
        QVERIFY(!window->renameView(other, shouted));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        driver.then(ModalDriver::type(shouted)).then(ModalDriver::press());
        window->promptDuplicateView(other);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);

        QCOMPARE(driver.boxes.size(), 3);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("New view: A view named \"%1\" already exists. Nothing was created. "
                                                     "Pick a different one, or open the existing item to edit it.")
                                         .arg(held));
        QVERIFY2(driver.boxes.at(1).startsWith(QStringLiteral("Rename view: Could not rename")), qPrintable(driver.boxes.at(1)));
        QCOMPARE(driver.boxes.at(2), QStringLiteral("Duplicate view: A view named \"%1\" already exists.").arg(held));
        QCOMPARE(names(project()), before);
        QCOMPARE(undoStack()->count(), steps);
        QVERIFY(!window->isWindowModified());

        // A view's own name in another case is its rename, and the gateway keeps it.
        QVERIFY(window->renameView(held, shouted, true));
        QVERIFY(savedNow());
        QStringList renamed = before;
        renamed[0] = shouted;
        QCOMPARE(names(gw.project(QStringLiteral("Plant"))), renamed);
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(names(gw.project(QStringLiteral("Plant"))), before);
    }

    void aViewTheProjectDoesNotHaveOpensNoTab_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path : {"by name", "problems row", "deep select", "embedded view's open button"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }
    // Views are asked for by name from places that can name one the project no longer has (a problem
    // row of an earlier run, an embedded view whose target is "(missing)"): no tab opens for it, and
    // the view and selection shown stay.
    void aViewTheProjectDoesNotHaveOpensNoTab()
    {
        QFETCH(QString, path);
        const QString shown = window->bridge()->latestProjectScreens().value(QStringLiteral("screens")).toList().at(0)
                                  .toMap().value(QStringLiteral("name")).toString();
        QVERIFY(window->openScreen(shown));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), shown, 30000);
        const QStringList before = tabs();
        const QString selected = window->selectedComponentId();
        const QString ghost = QStringLiteral("Ghost view");
        if (path == QLatin1String("by name"))
            QVERIFY(!window->openScreen(ghost));
        else if (path == QLatin1String("problems row"))
            window->jumpToComponent(QStringLiteral("ghost-1"), ghost);
        else if (path == QLatin1String("deep select"))
            window->deepSelectComponent(QStringLiteral("ghost-1"), ghost);
        else
            emit window->propertyInspector()->openScreenRequested(ghost);
        QCOMPARE(tabs(), before);
        QCOMPARE(window->currentViewName(), shown);
        QCOMPARE(window->selectedComponentId(), selected);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("View \"Ghost view\" is not in the open project."));
    }
};

TESSAN_TEST(TestEditUndoRoad)

} // namespace editundoroad
#include "TestEditUndoRoad.moc"
