// The Edit menu's commands and their keys in the running designer, with real mouse and key
// events on a real X server against the real gateway and the designer's own canvas page: the
// undo keys in an inspector field with no typing of its own take the project's step, a pasted
// copy is what is selected afterwards, and from a side dock Paste, Select all and Deselect act
// on the open view from the menu while their keys stay the dock's.
#include "CanvasRoad.h"
#include "DockEditKeys.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"
#include "model/EmbedLoops.h"
#include "model/TessanClipboardManager.h"
#include "support/BuildPaths.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace editcommandsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {
// A deadline for a step on a loaded two-core host, never a pause.
constexpr int kWaitMs = 30000;
} // namespace

class TestEditCommandsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<windowtest::LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id, QStringLiteral("#stage ")); }
    QUndoStack *stack() { return window->findChild<QUndoStack *>(); }
    QAction *action(const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    QVariantList mainChildren() { return childrenOf(window.get(), QStringLiteral("Main")); }
    int xOf(const QString &id) { return storedOn(window.get(), QStringLiteral("Main"), id).value(QStringLiteral("x")).toInt(); }
    bool canvasTakesTheKeys() { return canvastest::canvasTakesTheKeys(window.get(), kWaitMs); }
    bool selectOnly(const QStringList &ids)
    {
        return selectByClicks(window.get(), ids, [this](const QString &id) { return centreOf(id); }, kWaitMs);
    }
    // The view and its history as the test found them, saved on the gateway.
    bool undoTo(int index, int children)
    {
        while (stack()->index() > index)
            stack()->undo();
        return QTest::qWaitFor([&] { return mainChildren().size() == children; }, kWaitMs) && screensSaved(window.get());
    }
    // The X server counts in device pixels.
    bool clickOn(const QWidget *widget, const QPoint &local)
    {
        return clickAt(widget->mapToGlobal(local) * widget->devicePixelRatio());
    }
    // The inspector may make its rows anew after the canvas click: clicks until the row's field holds the focus.
    QPointer<QLineEdit> focusRow(const QString &path)
    {
        QPointer<QLineEdit> edit;
        int looks = 0;
        const bool focused = QTest::qWaitFor([&] {
            if (edit && edit->hasFocus())
                return true;
            QLineEdit *now = nullptr;
            for (QLineEdit *w : window->propertyInspector()->findChildren<QLineEdit *>())
                if (w->property("propertyName").toString() == path && w->isVisible())
                    now = w;
            if (now && (now != edit || ++looks % 20 == 0)) {
                edit = now;
                for (QWidget *w = now->parentWidget(); w; w = w->parentWidget())
                    if (auto *area = qobject_cast<QScrollArea *>(w))
                        area->ensureWidgetVisible(now);
                clickOn(now, now->rect().center());
            }
            return false;
        }, kWaitMs);
        return focused && edit ? edit : nullptr;
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<windowtest::LogCapture>();
        QVERIFY(startPlantGateway(gw));
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        window->openScreen(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(QStringLiteral("label-1")).isNull(), kWaitMs);
    }

    // A save an earlier step made is answered before the next step begins.
    void init()
    {
        if (window)
            QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->saveInFlight(), 60000);
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        QCOMPARE(log->count(QStringLiteral("[DesignerJS]")), 0);
        log.reset();
    }

    // Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z typed in an inspector field that has no typing of its own
    // take and make the project's step, as the Edit menu's Undo and Redo do there; typing in the
    // field is taken back first, and the project's step stays. They used to do nothing there.
    void undoKeysInAFieldWithNothingOfItsOwnTakeTheProjectStep()
    {
        const int start = stack()->index();
        const int children = mainChildren().size();
        const int x = xOf(QStringLiteral("button-1"));
        QVERIFY(selectOnly({QStringLiteral("button-1")}));
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(xOf(QStringLiteral("button-1")), x + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        const auto back = qScopeGuard([&] { undoTo(start, children); });

        window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
        QPointer<QLineEdit> text = focusRow(QStringLiteral("text"));
        QVERIFY(text);
        const QString shown = text->text();
        QVERIFY(!text->isUndoAvailable());
        // Each key as the field keeps the focus: a row made anew would hand the key to another widget.
        for (const auto &[key, wanted] : {std::pair{"ctrl+z", 0}, std::pair{"ctrl+y", 1}, std::pair{"ctrl+z", 0},
                                          std::pair{"ctrl+shift+z", 1}}) {
            QVERIFY2(text && text->hasFocus(), key);
            QVERIFY(keys(QString::fromLatin1(key)));
            QTRY_COMPARE_WITH_TIMEOUT(xOf(QStringLiteral("button-1")), x + wanted, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + wanted, kWaitMs);
        }
        QVERIFY(text && text->hasFocus());
        QCOMPARE(text->text(), shown);

        // Typed in the field, Ctrl+Z takes back the typing alone.
        QVERIFY(keys(QStringLiteral("End")));
        QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("Q")}));
        QTRY_COMPARE_WITH_TIMEOUT(text->text(), shown + QLatin1Char('Q'), kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(text->text(), shown, kWaitMs);
        QCOMPARE(stack()->index(), start + 1);
        QCOMPARE(xOf(QStringLiteral("button-1")), x + 1);
    }

    // Paste, Duplicate and Paste JSON select the copy they add, so that the next keys act on it:
    // an arrow moves the copy and leaves the original where it was. The selection used to stay
    // on the original.
    void aPastedCopyIsSelected_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("paste") << "ctrl+v";
        QTest::newRow("duplicate") << "ctrl+d";
        QTest::newRow("paste JSON") << "actionPasteJson";
    }
    void aPastedCopyIsSelected()
    {
        QFETCH(QString, how);
        const int start = stack()->index();
        const int children = mainChildren().size();
        const int x = xOf(QStringLiteral("label-1"));
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QVERIFY(clipboard);
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        QVERIFY(keys(QStringLiteral("ctrl+c")));
        QTRY_VERIFY_WITH_TIMEOUT(!copied.isEmpty(), kWaitMs);
        const auto back = qScopeGuard([&] { undoTo(start, children); });

        if (how.startsWith(QLatin1String("action"))) {
            const QJsonObject tank{{"type", "label"}, {"x", 500}, {"y", 40}, {"width", 120}, {"height", 30},
                                   {"props", QJsonObject{{"text", "Tank"}}}};
            QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(tank).toJson()));
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), how));
        } else {
            QVERIFY(keys(how));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        const QVariantMap copy = mainChildren().last().toMap();
        const QString id = copy.value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty() && id != QLatin1String("label-1"));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), id, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->propertyInspector()->currentComponent().value(QStringLiteral("id")).toString(), id,
                                  kWaitMs);

        QVERIFY(canvasTakesTheKeys());
        QVERIFY(keys(QStringLiteral("Right")));
        QTRY_COMPARE_WITH_TIMEOUT(xOf(id), copy.value(QStringLiteral("x")).toInt() + 1, kWaitMs);
        QCOMPARE(xOf(QStringLiteral("label-1")), x);
    }

    // With the focus on a side dock's widget that is no text field (a tree, a number box), Paste,
    // Select all and Deselect are on: chosen from the menu they act on the open view, while their
    // keys stay with the widget and leave the view and its selection alone. They used to be off there.
    void viewCommandsFromTheMenuActWithTheFocusInADock_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("pressed");
        QTest::newRow("project panel") << "views" << QStringList{"ctrl+v", "ctrl+a", "ctrl+shift+a"};
        QTest::newRow("tag browser") << "tags" << QStringList{"ctrl+v", "ctrl+a", "ctrl+shift+a"};
        // Ctrl+V in the box would paste the system clipboard's text as its value.
        QTest::newRow("inspector number box") << "inspectorX" << QStringList{"ctrl+a", "ctrl+shift+a"};
    }
    void viewCommandsFromTheMenuActWithTheFocusInADock()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, pressed);
        const int start = stack()->index();
        const int children = mainChildren().size();
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        QVERIFY(keys(QStringLiteral("ctrl+c")));
        QTRY_VERIFY_WITH_TIMEOUT(!copied.isEmpty(), kWaitMs);
        const auto back = qScopeGuard([&] {
            window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
            undoTo(start, children);
        });

        QPointer<QWidget> widget;
        std::function<bool()> focus;
        if (where == QLatin1String("inspectorX")) {
            window->propertyInspector()->setInspectorCategory(QStringLiteral("layout"));
            QTRY_VERIFY_WITH_TIMEOUT((widget = window->propertyInspector()->findChild<QSpinBox *>(where)) && widget->isVisible(),
                                     kWaitMs);
            focus = [&] { return clickOn(widget, widget->rect().center()); };
        } else {
            window->showLeftDockTab(where);
            auto *list = window->findChild<QAbstractItemView *>(where == QLatin1String("views") ? QStringLiteral("projectBrowserTree")
                                                                                                 : QStringLiteral("tagBrowserTree"));
            QVERIFY(list);
            QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kWaitMs);
            widget = list;
            // Below the last row where there is room: the click then opens nothing of its own.
            focus = [list, this] {
                QPoint spot(40, list->viewport()->height() - 4);
                if (list->indexAt(spot).isValid())
                    spot.setY(10);
                return clickOn(list->viewport(), spot);
            };
        }
        const QStringList commands{"actionPaste", "actionSelectAll", "actionDeselect"};
        const auto allOn = [&] {
            for (const QString &name : commands)
                if (!window->findChild<QAction *>(name)->isEnabled())
                    return false;
            return true;
        };
        QVERIFY(focus());
        QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allOn(), kWaitMs);

        // The keys are the widget's: Ctrl+K comes after them through the same queue, and once it has
        // moved the focus they were handled.
        QList<std::shared_ptr<QSignalSpy>> triggered;
        for (const QString &name : commands)
            triggered << std::make_shared<QSignalSpy>(window->findChild<QAction *>(name), &QAction::triggered);
        for (const QString &key : pressed)
            QVERIFY(keys(key));
        QVERIFY(keys(QStringLiteral("ctrl+k")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() &&
                                     QApplication::focusWidget()->objectName() == QLatin1String("toolbarProjectSearch"),
                                 kWaitMs);
        for (qsizetype i = 0; i < commands.size(); ++i)
            QVERIFY2(triggered.at(i)->isEmpty(), qPrintable(commands.at(i)));
        QCOMPARE(mainChildren().size(), children);
        QCOMPARE(stack()->index(), start);
        QCOMPARE(window->selectedComponentId(), QStringLiteral("label-1"));

        // From the menu, with the focus back on the widget, they act on the open view. The inspector
        // shows no number box for several components or none: there Paste alone is chosen.
        QVERIFY(focus());
        QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus() && allOn(), kWaitMs);
        if (where != QLatin1String("inspectorX")) {
            QSignalSpy several(window->bridge(), &TessanBridge::multiSelectionChanged);
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionSelectAll")));
            QTRY_VERIFY_WITH_TIMEOUT(!several.isEmpty() && several.last().at(0).toList().size() == children, kWaitMs);

            QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus() && allOn(), kWaitMs);
            QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionDeselect")));
            QTRY_VERIFY_WITH_TIMEOUT(!cleared.isEmpty(), kWaitMs);
        }

        QTRY_VERIFY_WITH_TIMEOUT(widget && widget->hasFocus() && action("actionPaste")->isEnabled(), kWaitMs);
        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionPaste")));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), mainChildren().last().toMap().value(QStringLiteral("id")).toString(),
                                  kWaitMs);
    }

    // Cut, Copy, Duplicate and Delete follow the canvas's selection wherever the focus is but in a
    // text field: chosen from the menu with the focus in a tree, they act on the selected component.
    void componentCommandsFromTheMenuActWithTheFocusInATree_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("tree");
        QTest::newRow("project panel") << "views" << "projectBrowserTree";
        QTest::newRow("tag browser") << "tags" << "tagBrowserTree";
    }
    void componentCommandsFromTheMenuActWithTheFocusInATree()
    {
        QFETCH(QString, tab);
        QFETCH(QString, tree);
        const int start = stack()->index();
        const int children = mainChildren().size();
        const auto back = qScopeGuard([&] { undoTo(start, children); });
        window->showLeftDockTab(tab);
        auto *list = window->findChild<QAbstractItemView *>(tree);
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kWaitMs);
        // Below the last row where there is room: the click then opens nothing of its own.
        const auto focusTheTree = [list, this] {
            QPoint spot(40, list->viewport()->height() - 4);
            if (list->indexAt(spot).isValid())
                spot.setY(10);
            return clickOn(list->viewport(), spot) && QTest::qWaitFor([list] { return list->hasFocus(); }, kWaitMs);
        };
        const auto choose = [&](const char *name, const QString &submenu = QString()) {
            QVERIFY(focusTheTree());
            QTRY_VERIFY2_WITH_TIMEOUT(action(name)->isEnabled(), name, kWaitMs);
            QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), submenu, QString::fromLatin1(name)));
        };
        const auto selectedCopy = [this] { return mainChildren().last().toMap().value(QStringLiteral("id")).toString(); };

        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        choose("actionDuplicate");
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), selectedCopy(), kWaitMs);
        const QString copy = selectedCopy();
        QVERIFY(copy != QLatin1String("label-1"));

        // Cut takes the copy away into the clipboard; Paste brings it back.
        choose("actionCut");
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children, kWaitMs);
        QVERIFY(storedOn(window.get(), QStringLiteral("Main"), copy).isEmpty());
        choose("actionPaste");
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), selectedCopy(), kWaitMs);

        // Copy fills the clipboard from the selection (the pasted copy, with its own text).
        auto *clipboard = window->findChild<TessanClipboardManager *>();
        QSignalSpy copied(clipboard, &TessanClipboardManager::filledChanged);
        const bool filledBefore = clipboard->isFilled();
        choose("actionCopy");
        QTRY_VERIFY_WITH_TIMEOUT(!copied.isEmpty() || (filledBefore && clipboard->isFilled()), kWaitMs);

        // Delete asks first, as on the canvas, and takes the selected copy.
        const QString pasted = selectedCopy();
        choose("actionDelete");
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox *>(QStringLiteral("deleteComponentBox"))) && box->isVisible(),
                                 kWaitMs);
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        QVERIFY(yes);
        QVERIFY(clickOn(yes, yes->rect().center()));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children, kWaitMs);
        QVERIFY(storedOn(window.get(), QStringLiteral("Main"), pasted).isEmpty());
        QVERIFY(!storedOn(window.get(), QStringLiteral("Main"), QStringLiteral("label-1")).isEmpty());

        // Stacking and grouping act on the canvas selection from the menu as well.
        const auto ids = [this] {
            QStringList out;
            for (const QVariant &child : mainChildren())
                out << child.toMap().value(QStringLiteral("id")).toString();
            return out;
        };
        const auto groupOf = [this](const QString &id) {
            return storedOn(window.get(), QStringLiteral("Main"), id).value(QStringLiteral("props")).toMap()
                .value(QStringLiteral("meta")).toMap().value(QStringLiteral("groupId")).toString();
        };
        const QString arrange = QStringLiteral("menuArrange");
        QVERIFY(selectOnly({QStringLiteral("label-1")}));
        QVERIFY(ids().constFirst() != ids().constLast());
        choose("actionArrange_front", arrange);
        QTRY_COMPARE_WITH_TIMEOUT(ids().constLast(), QStringLiteral("label-1"), kWaitMs);
        choose("actionArrange_back", arrange);
        QTRY_COMPARE_WITH_TIMEOUT(ids().constFirst(), QStringLiteral("label-1"), kWaitMs);
        QVERIFY(selectOnly({QStringLiteral("label-1"), QStringLiteral("button-2")}));
        choose("actionGroup", arrange);
        QTRY_VERIFY_WITH_TIMEOUT(!groupOf(QStringLiteral("label-1")).isEmpty(), kWaitMs);
        QCOMPARE(groupOf(QStringLiteral("button-2")), groupOf(QStringLiteral("label-1")));
        choose("actionUngroup", arrange);
        QTRY_VERIFY_WITH_TIMEOUT(groupOf(QStringLiteral("label-1")).isEmpty(), kWaitMs);
        QVERIFY(groupOf(QStringLiteral("button-2")).isEmpty());
    }

    // A view never shows itself: a library item of the open view, one of a view showing it through
    // others, a snapshot holding an embedded view of such a view, or the inspector's choice of
    // such a view is refused in the status bar and changes nothing; what closes no loop goes in,
    // and a snapshot's component is what is selected afterwards, as a paste's copy is.
    void insertsThatWouldShowTheViewInItselfAreRefused()
    {
        const int start = stack()->index();
        const int children = mainChildren().size();
        const auto back = qScopeGuard([&] { undoTo(start, children); });
        windowtest::StatusRecorder status(window.get());
        TessanBridge *bridge = window->bridge();
        const auto embed = [](const QString &id, const QString &view) {
            return QVariantMap{{"id", id}, {"type", "embedded-view"}, {"x", 500}, {"y", 40}, {"width", 120}, {"height", 80},
                               {"props", QVariantMap{{"viewName", view}, {"meta", QVariantMap{{"name", id}}}}}};
        };
        const auto label = [](const QString &id) {
            return QVariantMap{{"id", id}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 80}, {"height", 30},
                               {"props", QVariantMap{{"text", id}, {"meta", QVariantMap{{"name", id}}}}}};
        };
        const auto view = [](const QString &name, const QVariantList &content) {
            return QVariantMap{{"name", name},
                               {"root", QVariantMap{{"id", "root-" + name}, {"type", "coordinate"}, {"width", 400},
                                                    {"height", 300}, {"children", content}}}};
        };
        QVERIFY(bridge->addScreen(view(QStringLiteral("Panel"), {embed(QStringLiteral("panel-main"), QStringLiteral("Main"))})));
        QVERIFY(bridge->addScreen(view(QStringLiteral("Outer"), {embed(QStringLiteral("outer-panel"), QStringLiteral("Panel"))})));
        QVERIFY(bridge->addScreen(view(QStringLiteral("Other"), {})));
        const auto viewItem = [](const QString &id, const QString &shown) {
            return QVariantMap{{"id", id}, {"name", id}, {"kind", "view"}, {"viewName", shown}};
        };
        const auto snapshot = [](const QString &id, const QVariantList &components) {
            return QVariantMap{{"id", id}, {"name", id}, {"kind", "snapshot"}, {"components", components}};
        };
        for (const QVariantMap &item :
             {viewItem(QStringLiteral("lib-main"), QStringLiteral("Main")), viewItem(QStringLiteral("lib-outer"), QStringLiteral("Outer")),
              viewItem(QStringLiteral("lib-other"), QStringLiteral("Other")),
              snapshot(QStringLiteral("lib-shows-panel"), {label(QStringLiteral("beside")), embed(QStringLiteral("deep"), QStringLiteral("Panel"))}),
              snapshot(QStringLiteral("lib-one"), {label(QStringLiteral("one"))}),
              snapshot(QStringLiteral("lib-two"), {label(QStringLiteral("first")), label(QStringLiteral("second"))})})
            bridge->upsertLibraryItem(item);
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), kWaitMs);

        const struct {
            const char *item;
            QStringList loop;
        } refused[] = {{"lib-main", {"Main", "Main"}},
                       {"lib-outer", {"Main", "Outer", "Panel", "Main"}},
                       {"lib-shows-panel", {"Main", "Panel", "Main"}}};
        for (const auto &row : refused) {
            window->insertLibraryItem(QString::fromLatin1(row.item));
            QVERIFY2(status.seen(embedLoopMessage(row.loop)), row.item);
        }
        QCOMPARE(mainChildren().size(), children);
        // The page takes its requests in order: the embed of Other is the only one it placed.
        window->insertLibraryItem(QStringLiteral("lib-other"));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 1, kWaitMs);
        const QVariantMap placed = mainChildren().constLast().toMap();
        QCOMPARE(placed.value("type").toString(), QStringLiteral("embedded-view"));
        QCOMPARE(placed.value("props").toMap().value("viewName").toString(), QStringLiteral("Other"));
        const QString embedId = placed.value("id").toString();

        // A snapshot's one component is selected once it is in; of several, none stays selected.
        // Beside the embed, which the page placed at the centre over Speed.
        QVERIFY(selectOnly({QStringLiteral("button-1")}));
        window->insertLibraryItem(QStringLiteral("lib-one"));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 2, kWaitMs);
        const QString one = mainChildren().constLast().toMap().value("id").toString();
        QVERIFY(one != QLatin1String("one"));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), one, kWaitMs);
        window->insertLibraryItem(QStringLiteral("lib-two"));
        QTRY_COMPARE_WITH_TIMEOUT(mainChildren().size(), children + 4, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(window->selectedComponentId().isEmpty(), kWaitMs);

        // The inspector's view choice for the placed embed: Panel shows Main and is refused, Flow is taken.
        QVERIFY(selectOnly({embedId}));
        const auto viewsCombo = [this]() -> QComboBox * {
            for (QComboBox *combo : window->propertyInspector()->findChildren<QComboBox *>())
                if (combo->property("propertyName").toString() == QLatin1String("viewName") && combo->isVisible())
                    return combo;
            return nullptr;
        };
        QPointer<QComboBox> used;
        const auto chooseView = [&](const QString &name) {
            QComboBox *combo = nullptr;
            if (!QTest::qWaitFor([&] { return (combo = viewsCombo()) != nullptr; }, kWaitMs))
                return false;
            used = combo;
            for (QWidget *w = combo->parentWidget(); w; w = w->parentWidget())
                if (auto *area = qobject_cast<QScrollArea *>(w))
                    area->ensureWidgetVisible(combo);
            if (!clickOn(combo, combo->rect().center()) || !QTest::qWaitFor([combo] { return combo->view()->isVisible(); }, kWaitMs))
                return false;
            // Return takes the row the popup's list stands on (a click this soon after it opened is one it ignores).
            const QModelIndex index = combo->model()->index(combo->findData(name), 0);
            if (!index.isValid())
                return false;
            combo->view()->setCurrentIndex(index);
            const QPointer<QComboBox> shown(combo);
            return keys(QStringLiteral("Return")) && QTest::qWaitFor([shown] { return !shown || !shown->view()->isVisible(); }, kWaitMs);
        };
        const auto shownView = [&] { return storedOn(window.get(), QStringLiteral("Main"), embedId).value("props").toMap().value("viewName").toString(); };
        const int steps = stack()->count();
        // The snapshot above was refused in the same words.
        status.messages.clear();
        QVERIFY(chooseView(QStringLiteral("Panel")));
        QTRY_VERIFY2_WITH_TIMEOUT(status.seen(embedLoopMessage({"Main", "Panel", "Main"})),
                                  qPrintable(status.messages.join(QLatin1Char('|')) + QLatin1Char('|') + shownView()), kWaitMs);
        // The row is made anew and shows the stored view again.
        QTRY_VERIFY_WITH_TIMEOUT(viewsCombo() && viewsCombo() != used.data()
                                     && viewsCombo()->currentData().toString() == QLatin1String("Other"), kWaitMs);
        QCOMPARE(shownView(), QStringLiteral("Other"));
        QCOMPARE(stack()->count(), steps);
        QVERIFY(chooseView(QStringLiteral("Flow")));
        QTRY_COMPARE_WITH_TIMEOUT(shownView(), QStringLiteral("Flow"), kWaitMs);
    }
};

TESSAN_TEST(TestEditCommandsRoad)

} // namespace editcommandsroad
#include "TestEditCommandsRoad.moc"
