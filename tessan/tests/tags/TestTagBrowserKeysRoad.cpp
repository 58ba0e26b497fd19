// The tag browser from the keyboard alone, on a real X server against the real gateway:
// Shift+F10 and the Menu key open the current row's menu, also when that row is folded
// away, Escape closes it, and the arrow keys and Enter open the tag editor from it.
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"
#include "RoadDoubleClicks.h"
#include "TreeRows.h"

#include "shell/LaptopRoad.h"
#include "tags/TagBrowserPanel.h"
#include "tags/TagEditorDialog.h"

#include "ostrel/tags/LazyTagTree.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace tagbrowserkeysroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace ostrel::test;
using namespace tageditorstest;

namespace {

// The menu is matched by its object name, so another popup, or no popup at all, gives null. The
// steps below use the pointer as their condition: null means the menu is not up yet.
QMenu *openMenu()
{
    // qobject_cast passes a null popup through as null, so the single test on the next line covers
    // both cases.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    return menu && menu->objectName() == QLatin1String("tagBrowserContextMenu") ? menu : nullptr;
}

} // namespace

// The slots share one panel and run in the order they are declared. Each begins by unfolding
// "Pump", taking the focus and setting the current row, because the slot or data row before it
// leaves the tree in another state. The last slot leaves pick mode on, so a slot added after it
// would start in that mode.
class TestTagBrowserKeysRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<KestorTagClient> m_client;
    // Declared last so that it is destroyed first: the panel is given a bare pointer to the
    // client, and the client speaks to the gateway.
    std::unique_ptr<TagBrowserPanel> m_panel;

private slots:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        QVERIFY(m_gateway->start());
        m_client = std::make_unique<KestorTagClient>(m_gateway->baseUrl(), m_gateway->token());
        m_panel = std::make_unique<TagBrowserPanel>();
        m_panel->resize(360, 600);
        m_panel->show();
        // The keys are sent to the active window, so the panel must really be on the screen before
        // a test may ask for focus.
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get(), 30000));
        m_panel->setTagClient(m_client.get());
        m_panel->setCapabilities(adminCapabilities().names, true);
        m_panel->refresh();
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        // refresh() returns before the gateway has answered, so the row is polled for. The tests
        // rely on "Pump" being there.
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Pump")), kEditorWaitMs);
    }

    void cleanupTestCase()
    {
        // The panel goes before the client whose pointer it was given, and the gateway goes last.
        m_panel.reset();
        m_client.reset();
        m_gateway.reset();
    }

    void rowMenusAndTheEditorByKeys_data()
    {
        // The whole scenario runs once per key. The second run finds "Pump" folded with "Speed" as
        // the hidden current row, which is how the first one ends.
        QTest::addColumn<QString>("key");
        QTest::newRow("Shift+F10") << QStringLiteral("shift+F10");
        QTest::newRow("Menu key") << QStringLiteral("Menu");
    }
    // The steps are only registered at first: each is a name, a condition to wait for and an
    // action to take once it holds. Nothing is pressed before run.start(), and each action sets up
    // what the next condition waits for.
    void rowMenusAndTheEditorByKeys()
    {
        QFETCH(QString, key);
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTreeWidgetItem *pump = rowNamed(tree, QStringLiteral("Pump"));
        QVERIFY(pump);
        pump->setExpanded(true);
        // Children are loaded when their folder unfolds, so "Speed" may not exist right after
        // setExpanded().
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Speed"), pump), kEditorWaitMs);
        activate(m_panel.get());
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->isActiveWindow(), kEditorWaitMs);
        tree->setFocus(Qt::OtherFocusReason);
        tree->setCurrentItem(pump);

        // Declared before the runner because a step writes to it by reference while the runner
        // works.
        TagEditorDialog *editor = nullptr;
        StepRunner run(kEditorWaitMs);
        run.add(QStringLiteral("the tree has the focus"), [tree] { return QApplication::focusWidget() == tree; },
                [key] { pressKeys({key}); });
        // The first entry tells whose menu it is: a folder's starts with "New tag here…", a tag's
        // with "Rename tag…". value(0) gives null for an empty menu, where at(0) would be out of
        // range.
        run.add(QStringLiteral("the folder's menu opens"), [] { return openMenu(); }, [&run] {
            if (!openMenu()->actions().value(0) || openMenu()->actions().at(0)->text() != QStringLiteral("New tag here…"))
                return run.fail(QStringLiteral("not the folder's menu: %1")
                                    .arg(openMenu()->actions().value(0) ? openMenu()->actions().at(0)->text() : QString()));
            pressKeys({QStringLiteral("Escape")});
        });
        // The focus is part of the condition because the next key goes to whichever widget has it.
        // With the focus elsewhere the tree would never see the key.
        run.add(QStringLiteral("Escape closes only the menu"),
                [tree] { return !QApplication::activePopupWidget() && QApplication::focusWidget() == tree; },
                [tree, pump, key] {
                    tree->setCurrentItem(rowNamed(tree, QStringLiteral("Speed"), pump));
                    pressKeys({key});
                });
        // "Rename tag…", "Copy tag JSON", "Tag group", then "Edit tag…".
        run.add(QStringLiteral("the tag's menu opens"), [] { return openMenu(); }, [] {
            // One Down per entry: the first lands on "Rename tag…", the fourth on "Edit tag…". An
            // entry added above it needs one more Down here.
            pressKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                       QStringLiteral("Return")});
        });
        // A visible dialog is not enough: Escape reaches the editor only when it is the active
        // window, and its sheet must be built.
        run.add(QStringLiteral("Enter on \"Edit tag…\" opens the tag editor"), [this, &editor] {
            editor = m_panel->findChild<TagEditorDialog *>();
            return editor && editor->isVisible() && editor->isSheetBuilt() && QApplication::activeWindow() == editor;
        }, [] { pressKeys({QStringLiteral("Escape")}); });
        // findChild() also finds hidden children, so this holds only once the dialog is deleted or
        // no longer belongs to the panel.
        run.add(QStringLiteral("Escape closes the untouched editor"),
                [this] { return !m_panel->findChild<TagEditorDialog *>() && !QApplication::activePopupWidget(); },
                [tree, pump, key] {
                    // The order matters: "Speed" becomes current while its folder is open, then
                    // the folder is closed over it, and only then is the key pressed.
                    tree->setCurrentItem(rowNamed(tree, QStringLiteral("Speed"), pump));
                    pump->setExpanded(false);
                    pressKeys({key});
                });
        // Folded away by a click on its folder's arrow, the current tag keeps its own menu.
        run.add(QStringLiteral("the hidden current tag's menu opens"), [] { return openMenu(); }, [&run] {
            if (openMenu()->actions().value(0) && openMenu()->actions().at(0)->text() != QStringLiteral("Rename tag…"))
                return run.fail(QStringLiteral("the menu of another row: %1").arg(openMenu()->actions().at(0)->text()));
            pressKeys({QStringLiteral("Escape")});
        });
        run.add(QStringLiteral("and closes"), [] { return !QApplication::activePopupWidget(); });
        run.start();
        // One wait covers the whole chain of steps, so it is longer than the wait given to a
        // single step.
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 4 * kEditorWaitMs);
        QVERIFY2(run.failure().isEmpty(), qPrintable(run.failure()));
        // Folding "Pump" must not have moved the current row to the folder. A missing current row
        // compares as empty text and fails.
        QTRY_COMPARE_WITH_TIMEOUT(tree->currentItem() ? tree->currentItem()->text(0) : QString(), QStringLiteral("Speed"),
                                  kEditorWaitMs);
    }

    // Picking a tag for the selected component: Enter on the current tag, as a double-click.
    void picksTheCurrentTagWithEnter()
    {
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTreeWidgetItem *pump = rowNamed(tree, QStringLiteral("Pump"));
        QVERIFY(pump);
        pump->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Speed"), pump), kEditorWaitMs);
        QTreeWidgetItem *speed = rowNamed(tree, QStringLiteral("Speed"), pump);
        activate(m_panel.get());
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->isActiveWindow(), kEditorWaitMs);
        tree->setFocus(Qt::OtherFocusReason);
        tree->setCurrentItem(speed);
        // The spy is in place before the key is pressed, so no selection is missed. It keeps
        // counting: 1 after Enter, 2 after the double-click.
        QSignalSpy picked(m_panel.get(), &TagBrowserPanel::tagPathSelected);
        m_panel->setPickMode(true);
        pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(picked.count(), 1, kEditorWaitMs);
        QCOMPARE(picked.at(0).at(0).toString(), QStringLiteral("[DEFAULT]Pump/Speed"));
        // A double-click still picks it once.
        const QString doubleClicked = doubleClickRow(tree, speed);
        // An empty string means the double-click was delivered; otherwise the text says why not.
        QVERIFY2(doubleClicked.isEmpty(), qPrintable(doubleClicked));
        QTRY_COMPARE_WITH_TIMEOUT(picked.count(), 2, kEditorWaitMs);
    }
};

TESSAN_TEST(TestTagBrowserKeysRoad)

} // namespace tagbrowserkeysroad
#include "TestTagBrowserKeysRoad.moc"
