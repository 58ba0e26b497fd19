// The canvas page's selection and requests against the view the window has open, with the
// designer's canvas page, real keys and the real gateway: insertions made right after a tab switch,
// selection reports of the view being left, the inspector after "Configure events…", the clipboard
// keys with several selected, the page's calls checked against the project, the root of a view and a page loaded anew.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"
#include "model/ComponentCatalogue.h"
#include "model/TessanClipboardManager.h"

#include "ostrel/widgets/TabBars.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>
#include <QWebEngineView>

#include <memory>

namespace canvasselectionroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {
// How long the page, the window manager and the gateway may take to answer a step on a loaded
// host; a deadline, never a pause.
constexpr int kWaitMs = 30000;
} // namespace

class TestCanvasSelectionRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<windowtest::LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QVariant page(const QString &script) { return windowtest::pageRun(window.get(), script); }
    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id, QStringLiteral("#stage ")); }
    QVariantList childrenOf(const QString &view) { return canvastest::childrenOf(window.get(), view); }
    QVariantMap storedOnMain(const QString &id) { return storedOn(window.get(), QStringLiteral("Main"), id); }
    QString groupOf(const QString &id)
    {
        return storedOnMain(id).value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
            .value(QStringLiteral("groupId")).toString();
    }
    bool shows(const QString &view, const QString &id)
    {
        window->openScreen(view);
        return QTest::qWaitFor([&] { return !centreOf(id).isNull(); }, kWaitMs);
    }
    bool canvasTakesTheKeys() { return canvastest::canvasTakesTheKeys(window.get(), kWaitMs); }
    QAction *action(const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    // Takes back every step made since `index`, and waits until the view is as it was.
    bool undoTo(int index, const QVariantList &mainBefore)
    {
        auto *stack = window->findChild<QUndoStack *>();
        for (int i = 0; i < 8 && stack->index() > index; ++i)
            action("actionUndo")->trigger();
        return QTest::qWaitFor([&] { return stack->index() == index && childrenOf(QStringLiteral("Main")) == mainBefore; },
                               kWaitMs);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<windowtest::LogCapture>();
        QVERIFY(startPlantGateway(gw));
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        // The page wrote nothing to the console: no error, no warning.
        QCOMPARE(log->count(QStringLiteral("[DesignerJS]")), 0);
        log.reset();
    }

    // The page shows the view left until the window has its picture; an insertion asked for
    // meanwhile still goes to the view switched to.
    void insertionsRightAfterASwitchLandInTheViewShown_data()
    {
        QTest::addColumn<QString>("insertion");
        QTest::newRow("component") << QStringLiteral("component");
        QTest::newRow("UDT template") << QStringLiteral("udt");
    }
    void insertionsRightAfterASwitchLandInTheViewShown()
    {
        QFETCH(QString, insertion);
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        const QVariantList flow = childrenOf(QStringLiteral("Flow"));
        window->openScreen(QStringLiteral("Flow"));
        if (insertion == QLatin1String("component"))
            window->addComponentOfType(ComponentItem::Label);
        else {
            // The template waits for the click that says where it goes.
            window->requestUdtTemplate(QStringLiteral("Motor"), QStringLiteral("[DEFAULT]Area/Motor1"));
            QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('viewport').classList.contains('placing')")).toBool(),
                                     kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("flow-label")).isNull(), kWaitMs);
            QVERIFY(clickAt(centreOf(QStringLiteral("flow-label"))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(childrenOf(QStringLiteral("Flow")).size() > flow.size() ||
                                     childrenOf(QStringLiteral("Main")).size() > main.size(),
                                 kWaitMs);
        QCOMPARE(childrenOf(QStringLiteral("Main")), main);
        QCOMPARE(childrenOf(QStringLiteral("Flow")).size(), flow.size() + 1);
        QVERIFY(undoTo(steps, main));
        QTRY_COMPARE_WITH_TIMEOUT(childrenOf(QStringLiteral("Flow")), flow, kWaitMs);
    }

    // A report of the view being left neither brings that view back into the window nor gives
    // the Edit menu a component the canvas does not show.
    void aSelectionReportOfTheViewLeftChangesNothing()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        const QVariantMap label{{QStringLiteral("id"), QStringLiteral("label-1")}, {QStringLiteral("type"), QStringLiteral("label")},
                                {QStringLiteral("screenName"), QStringLiteral("Main")}};
        QVariantMap button = label;
        button.insert(QStringLiteral("id"), QStringLiteral("button-1"));
        window->openScreen(QStringLiteral("Flow"));
        // What the page sends when a click on the view being left comes before its switch.
        window->bridge()->notifyComponentSelected(QStringLiteral("label-1"), label);
        QCOMPARE(window->currentViewName(), QStringLiteral("Flow"));
        QVERIFY(window->selectedComponentId().isEmpty());
        QVERIFY(!window->propertyInspector()->hasSingleSelection());
        window->bridge()->notifyMultiSelectionChanged({label, button});
        QCOMPARE(window->currentViewName(), QStringLiteral("Flow"));
        QVERIFY(!window->propertyInspector()->isMultiSelection());
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("flow-label")).isNull(), kWaitMs);
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(!action("actionDelete")->isEnabled());
        QVERIFY(!action("actionCopy")->isEnabled());
        QCOMPARE(window->currentViewName(), QStringLiteral("Flow"));
    }

    // "Configure events…" on a member of a selected group shows that member alone; a nudge of
    // the group reaches it there, so the next edit in the inspector writes no old position back.
    void theInspectorFollowsAGroupMemberShownForItsEvents()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kWaitMs);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        const bool clicked = clickAt(centreOf(QStringLiteral("button-1")));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(clicked);
        QTRY_VERIFY_WITH_TIMEOUT(action("actionGroup")->isEnabled(), kWaitMs);
        action("actionGroup")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("label-1")).isEmpty(), kWaitMs);
        QCOMPARE(groupOf(QStringLiteral("button-1")), groupOf(QStringLiteral("label-1")));

        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_VERIFY_WITH_TIMEOUT(!multi.isEmpty() && multi.last().at(0).toList().size() == 2, kWaitMs);
        PropertyEditor *inspector = window->propertyInspector();
        QTRY_VERIFY_WITH_TIMEOUT(inspector->isMultiSelection(), kWaitMs);
        {
            windowtest::ModalDriver driver;
            driver.then(windowtest::ModalDriver::reject());
            QVERIFY(keys(QStringLiteral("shift+F10")));
            QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("document.activeElement?document.activeElement.textContent:''")).toString(),
                                      QStringLiteral("Configure events…"), kWaitMs);
            QVERIFY(keys(QStringLiteral("Return")));
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kWaitMs);
        }
        QVERIFY(inspector->hasSingleSelection());
        QCOMPARE(inspector->currentComponent().value(QStringLiteral("id")).toString(), QStringLiteral("label-1"));
        const int x = storedOnMain(QStringLiteral("label-1")).value(QStringLiteral("x")).toInt();

        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(storedOnMain(QStringLiteral("label-1")).value(QStringLiteral("x")).toInt(), x + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(inspector->currentComponent().value(QStringLiteral("x")).toInt(), x + 1, kWaitMs);
        QVERIFY(undoTo(steps, main));
    }

    // The clipboard holds one component: Ctrl+C, Ctrl+X and Ctrl+D with two selected say so on the
    // canvas and leave the clipboard and the view alone (Duplicate used to say nothing).
    void clipboardKeysOfSeveralSaySo_data()
    {
        QTest::addColumn<QString>("combination");
        QTest::addColumn<QString>("said");
        QTest::newRow("copy") << QStringLiteral("ctrl+c") << QStringLiteral("Copy takes one component at a time: select just one.");
        QTest::newRow("cut") << QStringLiteral("ctrl+x") << QStringLiteral("Cut takes one component at a time: select just one.");
        QTest::newRow("duplicate") << QStringLiteral("ctrl+d")
                                   << QStringLiteral("Duplicate takes one component at a time: select just one.");
    }
    void clipboardKeysOfSeveralSaySo()
    {
        QFETCH(QString, combination);
        QFETCH(QString, said);
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kWaitMs);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
        const bool clicked = clickAt(centreOf(QStringLiteral("button-1")));
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(clicked);
        QTRY_VERIFY_WITH_TIMEOUT(window->propertyInspector()->isMultiSelection(), kWaitMs);
        page(QStringLiteral("document.getElementById('toast').hidden=true"));
        QVERIFY(keys(combination));
        QTRY_COMPARE_WITH_TIMEOUT(page(QStringLiteral("(function(){var t=document.getElementById('toast');"
                                                      "return t.hidden?'':t.textContent;})()"))
                                      .toString(),
                                  said, kWaitMs);
        QCOMPARE(copied.count(), 0);
        QCOMPARE(stack->index(), steps);
        QCOMPARE(childrenOf(QStringLiteral("Main")), main);
        QCOMPARE(page(QStringLiteral("window.ostrelCanvas.selection().length")).toInt(), 2);
        QVERIFY(keys(QStringLiteral("Escape")));
    }

    // What the page names and sizes is checked against the project: a view it does not have opens
    // no tab, and another view's size or a size no view can have is not shown for the open one.
    void pageCallsAreCheckedAgainstTheProject()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        auto *crumb = window->findChild<BreadcrumbBar *>();
        QVERIFY(crumb);
        QTRY_COMPARE_WITH_TIMEOUT(crumb->canvasSize(), QSize(800, 500), kWaitMs);
        QVariantMap flow;
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Flow"))
                flow = s.toMap();
        QVERIFY(!flow.isEmpty());
        QVERIFY(window->bridge()->upsertScreen(flow));
        QCoreApplication::processEvents();
        QCOMPARE(crumb->canvasSize(), QSize(800, 500));

        const QStringList tabs = window->openViews();
        window->bridge()->postMessage(QStringLiteral("openCanvas"), {{QStringLiteral("name"), QStringLiteral("Nowhere")}});
        QCOMPARE(window->openViews(), tabs);
        QCOMPARE(window->currentViewName(), QStringLiteral("Main"));
        window->bridge()->postMessage(QStringLiteral("openCanvas"), {{QStringLiteral("name"), QStringLiteral("Flow")}});
        QCOMPARE(window->currentViewName(), QStringLiteral("Flow"));

        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        window->onScreenSelected(QStringLiteral("Main"));
        PropertyEditor *inspector = window->propertyInspector();
        QTRY_VERIFY_WITH_TIMEOUT(inspector->isPageMode(), kWaitMs);
        const auto shownSize = [inspector] {
            const QVariantMap size = inspector->currentComponent().value(QStringLiteral("props")).toMap()
                                         .value(QStringLiteral("defaultSize")).toMap();
            return QSize(size.value(QStringLiteral("width")).toInt(), size.value(QStringLiteral("height")).toInt());
        };
        const QSize before = shownSize();
        for (const QSize &wrong : {QSize(0, 300), QSize(-40, -40), QSize(640, 2000000000), QSize(10001, 300)}) {
            window->bridge()->notifyRootResizing(wrong.width(), wrong.height());
            QCOMPARE(shownSize(), before);
        }
        window->bridge()->notifyRootResizing(640, 360);
        QCOMPARE(shownSize(), QSize(640, 360));
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
    }

    // Tab and Shift+Tab take the selection from component to component in the order of the view,
    // each one reported to the window and edited by the keys from there (a nudge, a copy); past
    // the last component Tab leaves the canvas with the selection kept, so the keys are never held.
    void tabGoesFromComponentToComponent()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(window->selectedComponentId().isEmpty(), kWaitMs);
        const auto pageSelection = [this] { return page(QStringLiteral("JSON.stringify(window.ostrelCanvas.selection())")).toString(); };
        const QList<std::pair<QString, QString>> order{{QStringLiteral("Tab"), QStringLiteral("label-1")},
                                                        {QStringLiteral("Tab"), QStringLiteral("button-1")},
                                                        {QStringLiteral("Tab"), QStringLiteral("button-2")},
                                                        {QStringLiteral("shift+Tab"), QStringLiteral("button-1")}};
        for (const auto &[press, id] : order) {
            QVERIFY(keys(press));
            QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, kWaitMs);
            QCOMPARE(pageSelection(), QStringLiteral("[\"%1\"]").arg(id));
            QVERIFY(window->canvasView()->isAncestorOf(QApplication::focusWidget()) || window->canvasView()->hasFocus());
        }

        // The component reached is edited by the keys as one clicked would be.
        QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(storedOnMain(QStringLiteral("button-1")).value(QStringLiteral("x")).toInt(), 110, kWaitMs);
        QSignalSpy pasted(window->findChild<TessanClipboardManager *>(), &TessanClipboardManager::pasted);
        QVERIFY(keys(QStringLiteral("ctrl+c")) && keys(QStringLiteral("ctrl+v")));
        QTRY_COMPARE_WITH_TIMEOUT(pasted.count(), 1, kWaitMs);
        QCOMPARE(childrenOf(QStringLiteral("Main")).size(), main.size() + 1);
        QVERIFY(undoTo(steps, main));

        // Shift+Tab with nothing selected takes the last one; from there Tab goes on out of the
        // page, and Shift+Tab brings the keys back to the canvas.
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(window->selectedComponentId().isEmpty(), kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("note-1"), kWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        const auto onCanvas = [this] {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == window->canvasView() || window->canvasView()->isAncestorOf(focus));
        };
        QTRY_VERIFY_WITH_TIMEOUT(!onCanvas(), kWaitMs);
        QCOMPARE(window->selectedComponentId(), QStringLiteral("note-1"));
        QCOMPARE(pageSelection(), QStringLiteral("[\"note-1\"]"));
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(onCanvas(), kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-2"), kWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
    }

    // A grouped component is reached with its group, and the next Tab goes past the whole group.
    void tabTakesAGroupWhole()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        QVERIFY(selectByClicks(window.get(), {QStringLiteral("button-1"), QStringLiteral("button-2")},
                               [this](const QString &id) { return centreOf(id); }, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(action("actionGroup")->isEnabled(), kWaitMs);
        action("actionGroup")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("button-1")).isEmpty(), kWaitMs);
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        QVERIFY(keys(QStringLiteral("Tab")) && keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(!multi.isEmpty() && multi.last().at(0).toList().size() == 2, kWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("note-1"), kWaitMs);
        multi.clear();
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(!multi.isEmpty() && multi.last().at(0).toList().size() == 2, kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(undoTo(steps, main));
    }

    // A component laid out of sight (its display off) is no stop for Tab: there is nothing to see selected.
    void tabPassesOverWhatIsNotShown()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        QVariantMap stored;
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                stored = s.toMap();
        QVERIFY(!stored.isEmpty());
        QVariantMap hidden = stored;
        QVariantMap root = hidden.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        for (QVariant &child : children) {
            QVariantMap c = child.toMap();
            if (c.value(QStringLiteral("id")).toString() != QLatin1String("note-1"))
                continue;
            QVariantMap props = c.value(QStringLiteral("props")).toMap();
            QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
            meta.insert(QStringLiteral("display"), false);
            props.insert(QStringLiteral("meta"), meta);
            c.insert(QStringLiteral("props"), props);
            child = c;
        }
        root.insert(QStringLiteral("children"), children);
        hidden.insert(QStringLiteral("root"), root);
        const QString shown = QStringLiteral("getComputedStyle(document.querySelector('#stage [data-id=\"note-1\"]')).display");
        QVERIFY(window->bridge()->upsertScreen(hidden));
        QTRY_COMPARE_WITH_TIMEOUT(page(shown).toString(), QStringLiteral("none"), kWaitMs);
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(window->selectedComponentId().isEmpty(), kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-2"), kWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(window->bridge()->upsertScreen(stored));
        QTRY_VERIFY_WITH_TIMEOUT(page(shown).toString() != QLatin1String("none"), kWaitMs);
    }

    // The page's own menu, opened from the keys, is gone through with the arrows, round its ends,
    // and with Home and End, as the designer's menus are; Escape closes it and the canvas keeps the keys.
    void thePageMenuTakesTheArrows()
    {
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), kWaitMs);
        const auto entry = [this] {
            return page(QStringLiteral("document.getElementById('menu').contains(document.activeElement)?"
                                       "document.activeElement.textContent:''")).toString();
        };
        QVERIFY(keys(QStringLiteral("shift+F10")));
        QTRY_COMPARE_WITH_TIMEOUT(entry(), QStringLiteral("Configure events…"), kWaitMs);
        const QList<std::pair<QString, QString>> order{{QStringLiteral("Down"), QStringLiteral("Copy JSON")},
                                                       {QStringLiteral("Up"), QStringLiteral("Configure events…")},
                                                       {QStringLiteral("Up"), QStringLiteral("Send to back")},
                                                       {QStringLiteral("Down"), QStringLiteral("Configure events…")},
                                                       {QStringLiteral("End"), QStringLiteral("Send to back")},
                                                       {QStringLiteral("Home"), QStringLiteral("Configure events…")}};
        for (const auto &[press, shown] : order) {
            QVERIFY(keys(press));
            QTRY_COMPARE_WITH_TIMEOUT(entry(), shown, kWaitMs);
        }
        QVERIFY(keys(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("document.getElementById('menu').hidden")).toBool(), kWaitMs);
        QCOMPARE(window->selectedComponentId(), QStringLiteral("label-1"));
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), kWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
    }

    // The root chosen in the project tree stays: Delete and Cut say so at once and ask nothing.
    void theRootOfAViewIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("delete") << QStringLiteral("actionDelete");
        QTest::newRow("cut") << QStringLiteral("actionCut");
    }
    void theRootOfAViewIsRefusedAtOnce()
    {
        QFETCH(QString, command);
        QVERIFY(shows(QStringLiteral("Main"), QStringLiteral("label-1")));
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        // The row before may have left the same words standing.
        window->statusBar()->clearMessage();
        windowtest::StatusRecorder status(window.get());
        // An Escape the test before pressed may still be on its way to the page, where it would clear
        // the root's selection. A deselect seen is no proof: an earlier one may be what came. So the
        // page has handled every key first, and the root is the page's own report, which comes
        // after any deselect those keys sent.
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QSignalSpy chosen(window->bridge(), &TessanBridge::componentSelectionChanged);
        window->selectComponentInView(QStringLiteral("root-main"), QStringLiteral("Main"));
        QVERIFY(canvasTakesTheKeys());
        // Where each side stands, for a row that fails here.
        const auto state = [&] {
            const QWidget *focus = QApplication::focusWidget();
            return QStringLiteral("window: \"%1\", page: %2, reports: %3, focus: %4")
                .arg(window->selectedComponentId(),
                     page(QStringLiteral("JSON.stringify(window.ostrelCanvas.selection())")).toString())
                .arg(chosen.size())
                .arg(QString::fromLatin1(focus ? focus->metaObject()->className() : "none"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!chosen.isEmpty() && chosen.last().at(0).toString() == QLatin1String("root-main"),
                                  qPrintable(state()), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("root-main"), kWaitMs);
        QAction *act = window->findChild<QAction *>(command);
        QTRY_VERIFY2_WITH_TIMEOUT(act->isEnabled(), qPrintable(state()), kWaitMs);
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Yes")));
        act->trigger();
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('\n'))));
        QVERIFY2(status.seen(QStringLiteral("The root of \"Main\" cannot be deleted.")), qPrintable(status.messages.join(QLatin1Char('\n'))));
        QCOMPARE(copied.count(), 0);
        QCOMPARE(stack->index(), steps);
        QCOMPARE(childrenOf(QStringLiteral("Main")), main);
        QVERIFY(keys(QStringLiteral("Escape")));
    }

    // A page loaded anew shows its view with nothing selected: the window's commands act on
    // nothing either, and Ctrl+D on the canvas copies no component nobody sees selected.
    void aPageLoadedAnewLeavesNothingSelected_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("reload designer") << QStringLiteral("actionReloadDesigner");
        QTest::newRow("pull") << QStringLiteral("actionPull");
    }

    void aPageLoadedAnewLeavesNothingSelected()
    {
        QFETCH(QString, command);
        QAction *act = window->findChild<QAction *>(command);
        QVERIFY(act);
        // Nothing unsaved: the pull goes ahead without asking.
        QVERIFY(screensSaved(window.get()));
        QVERIFY(selectByClicks(window.get(), {QStringLiteral("label-1")},
                               [this](const QString &id) { return centreOf(id); }, kWaitMs));
        QVERIFY(action("actionDuplicate")->isEnabled());
        const QVariantList main = childrenOf(QStringLiteral("Main"));
        QVERIFY(page(QStringLiteral("window.__pageLeft = true")).toBool());
        act->trigger();
        // The new page has drawn the view.
        QTRY_VERIFY_WITH_TIMEOUT(page(QStringLiteral("window.__pageLeft !== true && typeof ostrelCanvas === 'object' && "
                                                     "ostrelCanvas.draws() > 0")).toBool()
                                     && !centreOf(QStringLiteral("label-1")).isNull(),
                                 kWaitMs);
        QCOMPARE(page(QStringLiteral("ostrelCanvas.selection().length")).toInt(), 0);
        QCOMPARE(window->selectedComponentId(), QString());
        for (const char *name : {"actionCut", "actionCopy", "actionDuplicate", "actionDelete"})
            QVERIFY2(!action(name)->isEnabled(), name);
        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("ctrl+d")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QCOMPARE(childrenOf(QStringLiteral("Main")), main);
    }
};

TESSAN_TEST(TestCanvasSelectionRoad)

} // namespace canvasselectionroad

#include "TestCanvasSelectionRoad.moc"
