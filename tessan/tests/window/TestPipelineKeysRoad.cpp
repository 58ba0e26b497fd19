// The alarm pipeline graph without the mouse, in the real window against the real
// gateway, every key pressed through the window system: Tab walks the cards and the
// links and then leaves the canvas, Return opens the card's settings, the menu key
// links an output to another card's input, the arrows move cards (a run of presses
// is one undo step), Delete and Escape act on what Tab picked, what was built
// reaches the gateway, and a pull keeps the pipeline open. Adding and deleting a
// pipeline are steps the pipeline page takes back and does again; renaming another
// keeps the open one's steps.
#include "DockEditKeys.h"
#include "LaptopRoad.h"
#include "ModalDriver.h"
#include "NodeGraphTestSupport.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineNodePropertyWidget.h"
#include "pipelines/PipelineScene.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <functional>
#include <optional>
#include <utility>

namespace pipelinekeysroad {

using namespace ostrel::tessan;
using namespace windowtest;
using nodegraphtest::link;
using nodegraphtest::node;

namespace {

constexpr int kPipelineKeysWaitMs = 30000;

void pipelineKeys(const QStringList &names)
{
    ostrel::test::pressKeys(names);
}

} // namespace

class TestPipelineKeysRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    PipelineEditorWidget *editor() const { return window->findChild<PipelineEditorWidget *>(); }
    PipelineScene *scene() const { return editor()->scene(); }
    QGraphicsItem *picked() const
    {
        const QList<QGraphicsItem *> selected = scene()->selectedItems();
        return selected.size() == 1 ? selected.first() : nullptr;
    }
    bool pickedNode(const char *id) const
    {
        return picked() && picked() == scene()->nodeItem(QString::fromLatin1(id));
    }
    QString undoText() const { return window->findChild<QAction *>(QStringLiteral("actionUndo"))->text(); }
    QJsonArray storedPipelines() const
    {
        return gw.project(QStringLiteral("Plant")).value("alarmPipelines").toObject().value("pipelines").toArray();
    }
    QJsonObject storedPipeline() const { return storedPipelines().first().toObject(); }
    QStringList shownNames() const
    {
        QStringList names;
        for (const AlarmPipeline &pipeline : editor()->module().pipelines)
            names << pipeline.name;
        return names;
    }
    QStringList storedNames() const
    {
        QStringList names;
        for (const QJsonValue &pipeline : storedPipelines())
            names << pipeline.toObject().value("name").toString();
        return names;
    }
    bool settled() const
    {
        return QTest::qWaitFor([this] { return !window->bridge()->saveInFlight() && !window->bridge()->dirty(); },
                               kPipelineKeysWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        const QJsonArray nodes{node("s", "start", 0, 0), node("l", "log", 260, 0, {{"message", "Level high"}, {"level", "info"}}),
                               node("e", "end", 520, 0)};
        plant.insert("alarmPipelines", QJsonObject{{"enabled", true},
                                                   {"pipelines", QJsonArray{QJsonObject{{"id", "keys"}, {"name", "Keys"},
                                                                                        {"nodes", nodes}, {"edges", QJsonArray()}}}}});
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        window->openPipeline(QStringLiteral("Keys"));
        QTRY_VERIFY_WITH_TIMEOUT(editor()->isVisible(), kPipelineKeysWaitMs);
        QCOMPARE(scene()->nodeItems().size(), 3);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
    }

    void tabWalksTheCardsAndReturnOpensTheirSettings()
    {
        // The canvas follows the node kinds in the focus chain.
        auto *kinds = editor()->nodeTypePanel()->findChild<QListWidget *>(QStringLiteral("pipelineNodeTypes"));
        kinds->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(kinds->hasFocus(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Tab")});
        // Coming in by Tab picks the first card.
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("s"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("l"), kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(editor()->propertyWidget()->currentPage(), 9, kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("shift+Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("s"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("l"), kPipelineKeysWaitMs);

        pipelineKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(editor()->propertyWidget()->isAncestorOf(QApplication::focusWidget()), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Tab"), QStringLiteral("End")});
        ostrel::test::typeText(QStringLiteral(" now"));
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItem("l")->props().value("message").toString(), QStringLiteral("Level high now"), kPipelineKeysWaitMs);
        QCOMPARE(undoText(), QStringLiteral("Undo Edit node"));
    }

    void theMenuKeyLinksAnOutputToAnInput()
    {
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("l"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("shift+Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("s"), kPipelineKeysWaitMs);
        // Start's only output, to the first card with an input: the log.
        pipelineKeys({QStringLiteral("Menu")});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kPipelineKeysWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("pipeline-link-menu.png"));
        pipelineKeys({QStringLiteral("Down"), QStringLiteral("Right"), QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->edgeItems().size(), 1, kPipelineKeysWaitMs);
        const PipelineEdge first = scene()->edgeItems().first()->link();
        QCOMPARE(first.fromNode + '.' + first.fromPort + '>' + first.toNode + '.' + first.toPort, QStringLiteral("s.out>l.in"));
        QCOMPARE(undoText(), QStringLiteral("Undo Connect nodes"));

        // The log's output: its list starts with the end card, as the start takes no input.
        pipelineKeys({QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("l"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Menu")});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Down"), QStringLiteral("Right"), QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->edgeItems().size(), 2, kPipelineKeysWaitMs);
        const PipelineEdge second = scene()->edgeItems().last()->link();
        QCOMPARE(second.fromNode + '.' + second.fromPort + '>' + second.toNode + '.' + second.toPort, QStringLiteral("l.out>e.in"));
        for (PipelineNodeItem *n : scene()->nodeItems())
            QVERIFY2(!n->hasError() && n->problems().isEmpty(), qPrintable(n->nodeId() + ": " + n->problems().join(' ')));
        // Escape leaves the menu without linking anything.
        pipelineKeys({QStringLiteral("Menu")});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), kPipelineKeysWaitMs);
        QCOMPARE(scene()->edgeItems().size(), 2);
    }

    void linksArePickedAndDeletedAndTabLeavesAfterTheLast()
    {
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("l"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Tab"), QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(picked() && picked() == scene()->edgeItems().first(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Delete")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->edgeItems().size(), 1, kPipelineKeysWaitMs);
        QCOMPARE(undoText(), QStringLiteral("Undo Disconnect nodes"));
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->edgeItems().size(), 2, kPipelineKeysWaitMs);

        // The last link, then out of the canvas into the selected item's form.
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("shift+Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(picked() && picked() == scene()->edgeItems().last(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(!editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QVERIFY(picked() == scene()->edgeItems().last());
    }

    void arrowsMoveTheCardInOneStepAndEscapeLetsGo()
    {
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(scene()->selectedItems().isEmpty(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(pickedNode("e"), kPipelineKeysWaitMs);
        PipelineNodeItem *end = scene()->nodeItem("e");
        const QPointF before = end->scenePos();
        const int steps = editor()->undoStack()->index();
        pipelineKeys({QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("shift+Down")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItem("e")->scenePos(), before + QPointF(3, 12), kPipelineKeysWaitMs);
        QCOMPARE(editor()->undoStack()->index(), steps + 1);
        QCOMPARE(undoText(), QStringLiteral("Undo Move node"));
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItem("e")->scenePos(), before, kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+shift+z")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItem("e")->scenePos(), before + QPointF(3, 12), kPipelineKeysWaitMs);

        // What was built by keys is what the gateway keeps.
        const auto storedEnd = [this] {
            for (const QJsonValue &n : storedPipeline().value("nodes").toArray())
                if (n.toObject().value("id").toString() == QLatin1String("e"))
                    return QPointF(n.toObject().value("x").toDouble(), n.toObject().value("y").toDouble());
            return QPointF();
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedEnd(), before + QPointF(3, 12), kPipelineKeysWaitMs);
        QCOMPARE(storedPipeline().value("edges").toArray().size(), 2);
        for (const QJsonValue &n : storedPipeline().value("nodes").toArray())
            if (n.toObject().value("id").toString() == QLatin1String("l"))
                QCOMPARE(n.toObject().value("props").toObject().value("message").toString(), QStringLiteral("Level high now"));
    }

    // The card menu the Menu key opens is Edit > Selected node too, on the card picked: the same
    // entries, enabled alike, and a link made from it by the menu bar's keys is one undo step.
    void theCardsMenuFromTheEditMenu()
    {
        auto *edit = window->findChild<QMenu *>(QStringLiteral("menuEdit"));
        auto *nodes = window->findChild<QMenu *>(QStringLiteral("menuSelectedNode"));
        QVERIFY(edit && nodes);
        const auto entries = [](const QMenu *menu) {
            QStringList out;
            const std::function<void(const QMenu *, const QString &)> walk = [&out, &walk](const QMenu *of, const QString &indent) {
                for (const QAction *action : of->actions()) {
                    out << indent + (action->isSeparator() ? QStringLiteral("-") : action->text())
                               + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
                    if (action->menu())
                        walk(action->menu(), indent + QStringLiteral("  "));
                }
            };
            walk(menu, QString());
            return out;
        };
        ostrel::test::activate(window.get());
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        // Nothing picked: nothing to do.
        scene()->clearSelection();
        emit edit->aboutToShow();
        QVERIFY(nodes->menuAction()->isEnabled());
        emit nodes->aboutToShow();
        QCOMPARE(entries(nodes), QStringList{QStringLiteral("(Nothing to do here) (off)")});
        // The start card picked: what its menu key opens.
        scene()->nodeItem("s")->setSelected(true);
        QStringList menuKey;
        pipelineKeys({QStringLiteral("Menu")});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kPipelineKeysWaitMs);
        menuKey = entries(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        pipelineKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), kPipelineKeysWaitMs);
        emit nodes->aboutToShow();
        QCOMPARE(entries(nodes), menuKey);
        QVERIFY(menuKey.contains(QStringLiteral("Link \"out\" to")));

        // Alt+E, down to the submenu, into its link list and the first card it can still link to, by keys.
        const int edges = scene()->edgeItems().size();
        const auto downTo = [](QMenu *menu, const std::function<bool(const QAction *)> &wanted) {
            for (qsizetype step = 0; !(menu->activeAction() && wanted(menu->activeAction())) && step <= menu->actions().size(); ++step) {
                const QAction *was = menu->activeAction();
                pipelineKeys({QStringLiteral("Down")});
                if (!QTest::qWaitFor([menu, was] { return menu->activeAction() != was; }, kPipelineKeysWaitMs))
                    return false;
            }
            return menu->activeAction() && wanted(menu->activeAction());
        };
        pipelineKeys({QStringLiteral("alt+e")});
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(), static_cast<QWidget *>(edit), kPipelineKeysWaitMs);
        QVERIFY(downTo(edit, [nodes](const QAction *a) { return a == nodes->menuAction(); }));
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(), static_cast<QWidget *>(nodes), kPipelineKeysWaitMs);
        QVERIFY(downTo(nodes, [](const QAction *a) { return a->text() == QLatin1String("Link \"out\" to"); }));
        QMenu *targets = nodes->activeAction()->menu();
        QVERIFY(targets);
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(), static_cast<QWidget *>(targets), kPipelineKeysWaitMs);
        QVERIFY(downTo(targets, [](const QAction *a) { return a->isEnabled(); }));
        pipelineKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->edgeItems().size(), edges + 1, kPipelineKeysWaitMs);
        QCOMPARE(scene()->edgeItems().last()->link().fromNode, QStringLiteral("s"));
        QCOMPARE(undoText(), QStringLiteral("Undo Connect nodes"));
        window->findChild<QAction *>(QStringLiteral("actionUndo"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(scene()->edgeItems().size(), edges, kPipelineKeysWaitMs);

        // The graph's edits wait behind a timer before they reach the project: Save all sends them now.
        window->findChild<QAction *>(QStringLiteral("actionSaveAll"))->trigger();
        QVERIFY(settled());
        QCOMPARE(storedPipeline().value("edges").toArray().size(), edges);
    }

    // Another designer adds a pipeline before this one and a card to it; after a pull the
    // engineer is still on the pipeline they had open, and sees the new card.
    void aPullKeepsTheOpenPipeline()
    {
        QVERIFY(QTest::qWaitFor([this] { return !window->bridge()->saveInFlight() && !window->bridge()->dirty(); },
                                kPipelineKeysWaitMs));
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        QJsonObject section = plant.value("alarmPipelines").toObject();
        QJsonArray list = section.value("pipelines").toArray();
        QJsonObject keys = list.first().toObject();
        QJsonArray nodes = keys.value("nodes").toArray();
        nodes.append(node("x", "log", 260, 200, {{"message", "From the other desk"}}));
        keys.insert("nodes", nodes);
        const QJsonObject other{{"id", "other"}, {"name", "Other"}, {"nodes", QJsonArray{node("s2", "start", 0, 0)}},
                                {"edges", QJsonArray()}};
        section.insert("pipelines", QJsonArray{other, keys});
        plant.insert("alarmPipelines", section);
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);

        window->findChild<QAction *>(QStringLiteral("actionPull"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(editor()->module().pipelines.size(), 2, kPipelineKeysWaitMs);
        QCOMPARE(editor()->currentIndex(), 1);
        QCOMPARE(editor()->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser"))->currentText(),
                 QStringLiteral("Keys"));
        QVERIFY(scene()->nodeItem("x"));
        QCOMPARE(scene()->nodeItems().size(), 4);
    }

    // Delete, Ctrl+D, Select all and Deselect in a docked list (the node kinds beside the graph, the
    // tag browser) are that list's: the picked card stays, alone. On the graph, by key and from the
    // Edit menu with the mouse, they act.
    void editKeysInADockLeaveTheGraphAlone()
    {
        const auto action = [this](const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); };
        const auto pickX = [this] {
            scene()->clearSelection();
            scene()->nodeItem("x")->setSelected(true);
            editor()->view()->setFocus(Qt::OtherFocusReason);
        };
        pickX();
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(action("actionDelete")->isEnabled() && action("actionDuplicate")->isEnabled(), kPipelineKeysWaitMs);
        QCOMPARE(action("actionDeselect")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
        const qsizetype cards = scene()->nodeItems().size();
        window->showLeftDockTab(QStringLiteral("tags"));
        auto *kinds = editor()->nodeTypePanel()->findChild<QAbstractItemView *>(QStringLiteral("pipelineNodeTypes"));
        auto *tags = window->findChild<QAbstractItemView *>(QStringLiteral("tagBrowserTree"));
        QVERIFY(kinds && tags);
        for (QAbstractItemView *list : {kinds, tags}) {
            const QString wrong = editKeysInList(window.get(), list,
                                                 {"actionDelete", "actionDuplicate", "actionSelectAll", "actionDeselect"},
                                                 {QStringLiteral("Delete"), QStringLiteral("ctrl+d"), QStringLiteral("ctrl+a"),
                                                  QStringLiteral("ctrl+shift+a")});
            QVERIFY2(wrong.isEmpty(), qPrintable(list->objectName() + ": " + wrong));
            QVERIFY(editor()->isVisible());
            QCOMPARE(scene()->nodeItems().size(), cards);
            QVERIFY(pickedNode("x"));
        }

        pickX();
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QVERIFY(chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionDelete")));
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItems().size(), cards - 1, kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItems().size(), cards, kPipelineKeysWaitMs);
        pickX();
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus() && action("actionDuplicate")->isEnabled(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+d")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItems().size(), cards + 1, kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItems().size(), cards, kPipelineKeysWaitMs);
        pickX();
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus() && action("actionSelectAll")->isEnabled(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+a")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->selectedItems().size(), cards, kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+shift+a")});
        QTRY_VERIFY_WITH_TIMEOUT(scene()->selectedItems().isEmpty(), kPipelineKeysWaitMs);
    }

    // On the graph the Edit entries follow what is picked: with nothing picked, Delete, Duplicate
    // and Deselect have nothing to act on and are off; Select all stays on. A link is deleted and
    // let go of, not duplicated.
    void editEntriesFollowWhatIsPicked_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::addColumn<bool>("deletes");
        QTest::addColumn<bool>("duplicates");
        QTest::addColumn<bool>("deselects");
        QTest::newRow("nothing") << QString() << false << false << false;
        QTest::newRow("a card") << QStringLiteral("card") << true << true << true;
        QTest::newRow("a link") << QStringLiteral("link") << true << false << true;
        QTest::newRow("nothing again") << QString() << false << false << false;
    }
    void editEntriesFollowWhatIsPicked()
    {
        QFETCH(QString, pick);
        QFETCH(bool, deletes);
        QFETCH(bool, duplicates);
        QFETCH(bool, deselects);
        const auto action = [this](const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); };
        ostrel::test::activate(window.get());
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        scene()->clearSelection();
        if (pick == QLatin1String("card")) {
            scene()->nodeItem("x")->setSelected(true);
        } else if (pick == QLatin1String("link")) {
            QVERIFY(!scene()->edgeItems().isEmpty());
            scene()->edgeItems().first()->setSelected(true);
        }
        // As the menu shows them when it opens.
        auto *edit = window->findChild<QMenu *>(QStringLiteral("menuEdit"));
        QVERIFY(edit);
        emit edit->aboutToShow();
        QCOMPARE(action("actionDelete")->isEnabled(), deletes);
        QCOMPARE(action("actionDuplicate")->isEnabled(), duplicates);
        QCOMPARE(action("actionDeselect")->isEnabled(), deselects);
        QVERIFY(action("actionSelectAll")->isEnabled());
        for (const char *name : {"actionCut", "actionCopy", "actionPaste"})
            QVERIFY2(!action(name)->isEnabled(), name);
    }

    // A pipeline added in the editor, and one deleted there or from the project browser, are
    // steps of the views' history, as the browser's delete always was. With the pipeline page
    // in view, Ctrl+Z, Ctrl+Shift+Z and the Edit menu take them back and do them again, and the
    // gateway keeps exactly what was there.
    void addAndDeleteAreStepsOfThePipelinePage_data()
    {
        QTest::addColumn<bool>("fromBrowser");
        QTest::newRow("in the editor") << false;
        QTest::newRow("from the project browser") << true;
    }
    void addAndDeleteAreStepsOfThePipelinePage()
    {
        QFETCH(bool, fromBrowser);
        const auto command = [this](const char *name) { return editor()->toolbar()->findChild<QAction *>(QString::fromLatin1(name)); };
        const auto onGraph = [this] {
            ostrel::test::activate(window.get());
            editor()->view()->setFocus(Qt::OtherFocusReason);
            return QTest::qWaitFor([this] { return editor()->view()->hasFocus(); }, kPipelineKeysWaitMs);
        };
        QVERIFY(settled());
        const QStringList names = shownNames();
        QCOMPARE(storedNames(), names);
        const QString added = fromBrowser ? QStringLiteral("Added by browser row") : QStringLiteral("Added by editor row");

        // The prompts open without waiting: each is answered once the command has returned.
        ModalDriver prompts;
        prompts.then(ModalDriver::type(added));
        command("pipelineAdd")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(prompts.drained(), kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shownNames(), names + QStringList{added}, kPipelineKeysWaitMs);
        const QString addedId = editor()->module().pipelines.last().id;
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), names + QStringList{added}, kPipelineKeysWaitMs);
        QVERIFY(onGraph());
        QCOMPARE(undoText(), QStringLiteral("Undo New pipeline \"%1\"").arg(added));
        // A card moved on it: the graph's step goes first, then the add, with the move's undo
        // still held behind the save timer.
        scene()->nodeItems().first()->setSelected(true);
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo Move node"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+z"), QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(shownNames(), names, kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), names, kPipelineKeysWaitMs);
        QVERIFY(onGraph());
        pipelineKeys({QStringLiteral("ctrl+shift+z")});
        QTRY_COMPARE_WITH_TIMEOUT(shownNames(), names + QStringList{added}, kPipelineKeysWaitMs);
        QCOMPARE(editor()->module().pipelines.last().id, addedId);
        QCOMPARE(editor()->currentIndex(), names.size());
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), names + QStringList{added}, kPipelineKeysWaitMs);

        // "Keys", with everything drawn on it above, deleted and put back.
        window->openPipeline(QStringLiteral("Keys"));
        QVERIFY(settled());
        const QJsonArray before = storedPipelines();
        QStringList left = names + QStringList{added};
        left.removeAll(QStringLiteral("Keys"));
        if (fromBrowser) {
            // The panel asked already.
            emit window->projectBrowser()->pipelineDeleteRequested(QStringLiteral("Keys"));
        } else {
            prompts.then(ModalDriver::press(QStringLiteral("Yes")));
            command("pipelineDelete")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(prompts.drained(), kPipelineKeysWaitMs);
            QCOMPARE(prompts.boxes.last(), QStringLiteral("Delete pipeline: Delete pipeline \"Keys\"?"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shownNames(), left, kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), left, kPipelineKeysWaitMs);
        QVERIFY(editor()->isVisible());
        QVERIFY(onGraph());
        QCOMPARE(undoText(), QStringLiteral("Undo Delete pipeline \"Keys\""));
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(storedPipelines(), before, kPipelineKeysWaitMs);
        QCOMPARE(shownNames(), names + QStringList{added});
        QCOMPARE(editor()->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser"))->currentText(),
                 QStringLiteral("Keys"));
        QVERIFY(scene()->nodeItem("x"));
        QVERIFY(onGraph());
        QVERIFY(chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionRedo")));
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), left, kPipelineKeysWaitMs);
        QVERIFY(onGraph());
        QVERIFY(chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionUndo")));
        QTRY_COMPARE_WITH_TIMEOUT(storedPipelines(), before, kPipelineKeysWaitMs);
        QCOMPARE(shownNames(), names + QStringList{added});

        // The added pipeline goes again, so the next row starts where this one did.
        window->openPipeline(added);
        prompts.then(ModalDriver::press(QStringLiteral("Yes")));
        command("pipelineDelete")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), names, kPipelineKeysWaitMs);
    }

    // A pipeline renamed from the project browser, another one or the open one, leaves the open
    // one's graph, and so its steps, as they were; Undo takes the rename first, being the later, and
    // the open pipeline stays with its move. A card moved after the rename's undo drops its redo, as
    // any new edit does.
    void aRenameFromTheBrowserKeepsTheGraphsSteps_data()
    {
        QTest::addColumn<QString>("renamed");
        QTest::newRow("another pipeline") << QStringLiteral("Other");
        QTest::newRow("the open one") << QStringLiteral("Keys");
    }
    void aRenameFromTheBrowserKeepsTheGraphsSteps()
    {
        QFETCH(QString, renamed);
        const QString newName = renamed + QStringLiteral(" renamed");
        const QString openAfter = renamed == QLatin1String("Keys") ? newName : QStringLiteral("Keys");
        const auto onGraph = [this] {
            ostrel::test::activate(window.get());
            editor()->view()->setFocus(Qt::OtherFocusReason);
            return QTest::qWaitFor([this] { return editor()->view()->hasFocus(); }, kPipelineKeysWaitMs);
        };
        auto *redo = window->findChild<QAction *>(QStringLiteral("actionRedo"));
        auto *chooser = editor()->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser"));
        QVERIFY(settled());
        window->openPipeline(QStringLiteral("Keys"));
        QTRY_COMPARE_WITH_TIMEOUT(chooser->currentText(), QStringLiteral("Keys"), kPipelineKeysWaitMs);
        const QStringList names = shownNames();
        QVERIFY(names.contains(QStringLiteral("Other")));
        QVERIFY(onGraph());
        scene()->clearSelection();
        scene()->nodeItem("l")->setSelected(true);
        const QPointF at = scene()->nodeItem("l")->pos();
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo Move node"), kPipelineKeysWaitMs);

        emit window->projectBrowser()->pipelineRenameRequested(renamed, newName);
        QTRY_VERIFY_WITH_TIMEOUT(storedNames().contains(newName), kPipelineKeysWaitMs);
        QVERIFY(shownNames().contains(newName));
        QCOMPARE(chooser->currentText(), openAfter);
        QCOMPARE(editor()->undoStack()->undoText(), QStringLiteral("Move node"));
        QVERIFY(onGraph());
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo Rename pipeline \"%1\"").arg(renamed), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), names, kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(redo->text(), QStringLiteral("Redo Rename pipeline \"%1\"").arg(renamed), kPipelineKeysWaitMs);
        QCOMPARE(chooser->currentText(), QStringLiteral("Keys"));
        QCOMPARE(editor()->undoStack()->undoText(), QStringLiteral("Move node"));

        QVERIFY(onGraph());
        scene()->clearSelection();
        scene()->nodeItems().first()->setSelected(true);
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo Move node"), kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(redo->text(), QStringLiteral("Redo"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+shift+z"), QStringLiteral("ctrl+z"), QStringLiteral("ctrl+z")});
        QTRY_VERIFY_WITH_TIMEOUT(!editor()->undoStack()->canUndo(), kPipelineKeysWaitMs);
        QCOMPARE(scene()->nodeItem("l")->pos(), at);
        QVERIFY(settled());
        QCOMPARE(storedNames(), names);
    }

    // The graph's steps belong to the project they were taken in: another project opened with the
    // same pipeline (a copy of this one) shows it with no step, neither the graph's nor a field's of
    // the card's form, and Ctrl+Z there changes nothing.
    // Runs before the last: it leaves the window on the other project.
    void anotherProjectWithTheSamePipelineTakesNoStepOfThisOne()
    {
        QVERIFY(settled());
        window->openPipeline(QStringLiteral("Keys"));
        auto *chooser = editor()->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser"));
        QTRY_COMPARE_WITH_TIMEOUT(chooser->currentText(), QStringLiteral("Keys"), kPipelineKeysWaitMs);
        ostrel::test::activate(window.get());
        scene()->clearSelection();
        scene()->nodeItem("l")->setSelected(true);
        // A word typed into the card's message, then the card moved.
        auto *message = editor()->propertyWidget()->findChild<QLineEdit *>(QStringLiteral("pipelineLogMessage"));
        QTRY_VERIFY_WITH_TIMEOUT(message && message->isVisible(), kPipelineKeysWaitMs);
        message->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(message->hasFocus(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("End")});
        ostrel::test::typeText(QStringLiteral(" here"));
        QTRY_VERIFY_WITH_TIMEOUT(scene()->nodeItem("l")->props().value("message").toString().endsWith(QStringLiteral(" here")),
                                 kPipelineKeysWaitMs);
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(undoText(), QStringLiteral("Undo Move node"), kPipelineKeysWaitMs);
        QVERIFY(settled());

        const QJsonObject section = gw.project(QStringLiteral("Plant")).value("alarmPipelines").toObject();
        const QJsonObject twin{{"name", "Twin"},
                               {"screens", QJsonArray{QJsonObject{{"name", "Main"},
                                                                  {"root", QJsonObject{{"id", "root-twin"},
                                                                                       {"type", "coordinate"},
                                                                                       {"width", 800},
                                                                                       {"height", 600},
                                                                                       {"children", QJsonArray()}}}}}},
                               {"alarmPipelines", section}};
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Twin"), twin).status / 100, 2);
        const auto twinPipeline = [this] {
            return gw.project(QStringLiteral("Twin")).value("alarmPipelines").toObject().value("pipelines").toArray().first().toObject();
        };
        const QJsonObject stored = twinPipeline();

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        std::optional<bool> switched;
        window->switchProject(QStringLiteral("Twin"), [&](bool yes) { switched = yes; });
        QTRY_COMPARE_WITH_TIMEOUT(switched, std::optional<bool>(true), kPipelineKeysWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(complete.count() >= 1, 90000);
        QCOMPARE(window->projectName(), QStringLiteral("Twin"));
        // The pipeline page from the rail, as the engineer goes there: it shows the pipeline it showed.
        window->activateWorkspace(QStringLiteral("alarm-pipeline"));
        QTRY_VERIFY_WITH_TIMEOUT(editor()->isVisible(), kPipelineKeysWaitMs);
        QCOMPARE(chooser->currentText(), QStringLiteral("Keys"));
        const QPointF at = scene()->nodeItem("l")->pos();
        QVERIFY(!editor()->undoStack()->canUndo());
        QCOMPARE(undoText(), QStringLiteral("Undo"));
        // Nor does the card's form keep what was typed into it there, for the field's own undo.
        QVERIFY(!message->isVisible() || !message->isUndoAvailable());

        ostrel::test::activate(window.get());
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        // With nothing to take back, Undo is off and Ctrl+Z does nothing.
        QVERIFY(!window->findChild<QAction *>(QStringLiteral("actionUndo"))->isEnabled());
        pipelineKeys({QStringLiteral("ctrl+z")});
        QCOMPARE(scene()->nodeItem("l")->pos(), at);
        QVERIFY(settled());
        QCOMPARE(twinPipeline(), stored);
    }

    // On the pipeline page Undo and Redo are on exactly when there is a step for them to take, the
    // graph's or the project's; a text field focused there takes them for its own editing.
    // Runs on the project the previous case left, with no step of any history.
    void undoAndRedoAreOnWithAStepToTake()
    {
        auto *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
        auto *redo = window->findChild<QAction *>(QStringLiteral("actionRedo"));
        const auto offered = [&] { return std::pair{undo->isEnabled(), redo->isEnabled()}; };
        using Offer = std::pair<bool, bool>;
        QVERIFY(editor()->isVisible());
        ostrel::test::activate(window.get());
        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QVERIFY(!editor()->undoStack()->canUndo() && !editor()->undoStack()->canRedo());
        QCOMPARE(offered(), Offer(false, false));

        scene()->clearSelection();
        scene()->nodeItem("l")->setSelected(true);
        const QPointF at = scene()->nodeItem("l")->pos();
        pipelineKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(offered(), Offer(true, false), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+z")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItem("l")->pos(), at, kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(offered(), Offer(false, true), kPipelineKeysWaitMs);

        // A focused field answers for itself: both on, whatever the graph holds.
        scene()->clearSelection();
        scene()->nodeItem("l")->setSelected(true);
        auto *message = editor()->propertyWidget()->findChild<QLineEdit *>(QStringLiteral("pipelineLogMessage"));
        QTRY_VERIFY_WITH_TIMEOUT(message && message->isVisible(), kPipelineKeysWaitMs);
        message->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(message->hasFocus(), kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(offered(), Offer(true, true), kPipelineKeysWaitMs);

        editor()->view()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(editor()->view()->hasFocus(), kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(offered(), Offer(false, true), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+shift+z")});
        QTRY_VERIFY_WITH_TIMEOUT(scene()->nodeItem("l")->pos() != at, kPipelineKeysWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(offered(), Offer(true, false), kPipelineKeysWaitMs);
        QVERIFY(settled());
    }

    // A duration typed into a Delay's field and saved with Ctrl+S at once, the field still
    // focused, goes with that save, as a typed message does.
    void aDurationTypedThenSavedAtOnceGoesWithTheSave()
    {
        ostrel::test::activate(window.get());
        QVERIFY(settled());
        auto *kinds = editor()->nodeTypePanel()->findChild<QListWidget *>(QStringLiteral("pipelineNodeTypes"));
        kinds->setCurrentRow(int(PipelineNodeType::Delay));
        kinds->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(kinds->hasFocus(), kPipelineKeysWaitMs);
        const qsizetype before = scene()->nodeItems().size();
        pipelineKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(scene()->nodeItems().size(), before + 1, kPipelineKeysWaitMs);
        const PipelineNodeItem *delay = scene()->nodeItems().last();
        QCOMPARE(delay->kind(), PipelineNodeType::Delay);
        const QString id = delay->nodeId();
        // On the project the previous cases left open.
        const QString project = window->bridge()->activeProjectName();
        const auto storedDelay = [this, &id, &project] {
            for (const QJsonValue &p : gw.project(project).value("alarmPipelines").toObject().value("pipelines").toArray())
                for (const QJsonValue &n : p.toObject().value("nodes").toArray())
                    if (n.toObject().value("id").toString() == id)
                        return n.toObject().value("props").toObject().value("delayMs").toInteger();
            return qint64(-1);
        };
        // The window's timed save takes the new node.
        QTRY_COMPARE_WITH_TIMEOUT(storedDelay(), 5000, kPipelineKeysWaitMs);
        QVERIFY(settled());
        auto *duration = editor()->propertyWidget()->findChild<QDoubleSpinBox *>(QStringLiteral("pipelineDelayDuration"));
        QTRY_VERIFY_WITH_TIMEOUT(duration && duration->isVisible(), kPipelineKeysWaitMs);
        duration->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(duration->hasFocus(), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+a")});
        ostrel::test::typeText(QStringLiteral("30"));
        QTRY_COMPARE_WITH_TIMEOUT(duration->cleanText(), QStringLiteral("30"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+s")});
        QTRY_COMPARE_WITH_TIMEOUT(storedDelay(), 30000, kPipelineKeysWaitMs);
        QVERIFY(duration->hasFocus());
        QVERIFY(settled());

        // Another designer's save arrives while "0" is typed on the way to "0.5": the text stays
        // as typed, and the rest of it is taken.
        auto *note = editor()->propertyWidget()->findChild<QLabel *>(QStringLiteral("pipelineDelayError"));
        pipelineKeys({QStringLiteral("ctrl+a")});
        ostrel::test::typeText(QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(duration->cleanText(), QStringLiteral("0"), kPipelineKeysWaitMs);
        QSignalSpy reloaded(window->bridge(), &TessanBridge::projectScreensFetched);
        emit window->bridge()->projectSavedOnGateway(QStringLiteral("eve"), QDateTime::currentDateTimeUtc());
        QCOMPARE(duration->cleanText(), QStringLiteral("0"));
        QVERIFY(reloaded.wait(kPipelineKeysWaitMs));
        QCOMPARE(duration->cleanText(), QStringLiteral("0"));
        QVERIFY(note->isHidden());
        ostrel::test::typeText(QStringLiteral(".5"));
        QTRY_COMPARE_WITH_TIMEOUT(duration->cleanText(), QStringLiteral("0.5"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+s")});
        QTRY_COMPARE_WITH_TIMEOUT(storedDelay(), 500, kPipelineKeysWaitMs);
        QVERIFY(settled());

        // The same with a start that is a duration already ("2" of "2.5"): taken then, it was
        // reformatted under the cursor and the ".5" refused, so 25 s was stored.
        pipelineKeys({QStringLiteral("ctrl+a")});
        ostrel::test::typeText(QStringLiteral("2"));
        QTRY_COMPARE_WITH_TIMEOUT(duration->cleanText(), QStringLiteral("2"), kPipelineKeysWaitMs);
        emit window->bridge()->projectSavedOnGateway(QStringLiteral("eve"), QDateTime::currentDateTimeUtc());
        QVERIFY(reloaded.wait(kPipelineKeysWaitMs));
        QCOMPARE(duration->cleanText(), QStringLiteral("2"));
        ostrel::test::typeText(QStringLiteral(".5"));
        QTRY_COMPARE_WITH_TIMEOUT(duration->cleanText(), QStringLiteral("2.5"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+s")});
        QTRY_COMPARE_WITH_TIMEOUT(storedDelay(), 2500, kPipelineKeysWaitMs);
        QVERIFY(settled());

        // The engineer's own Ctrl+S on a text that is no duration says so at once, keeping the last.
        pipelineKeys({QStringLiteral("ctrl+a")});
        ostrel::test::typeText(QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(duration->cleanText(), QStringLiteral("0"), kPipelineKeysWaitMs);
        pipelineKeys({QStringLiteral("ctrl+s")});
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), kPipelineKeysWaitMs);
        QVERIFY2(note->text().startsWith(QLatin1String("Duration must be a number")), qPrintable(note->text()));
        QVERIFY2(note->text().endsWith(QLatin1String("kept 2.5 s.")), qPrintable(note->text()));
        QCOMPARE(duration->cleanText(), QStringLiteral("2.5"));
        QVERIFY(duration->hasFocus());
        QVERIFY(settled());
        QCOMPARE(storedDelay(), 2500);
    }
};

TESSAN_TEST(TestPipelineKeysRoad)

} // namespace pipelinekeysroad
#include "TestPipelineKeysRoad.moc"
