// Shift+F10 and the Menu key in the tag tree of the running designer, where the window
// maps Shift+F10 for every widget, with real keys on a real X server against the real
// gateway: they open the menu a right-click on the current row opens, where the row is,
// and the current tag's own menu when its folder is folded.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "TreeRows.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "tags/TagBrowserPanel.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

namespace contextmenukeysroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace windowtest;

namespace {

QMenu *shownMenu()
{
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    return menu && menu->isVisible() ? menu : nullptr;
}

QString entriesOf(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts.join(QLatin1Char('|'));
}

// Where a row is on the screen.
QRect placeOf(QTreeWidget *tree, QTreeWidgetItem *row)
{
    const QRect local = tree->visualItemRect(row);
    return QRect(tree->viewport()->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

class TestContextMenuKeysRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    // What opens when `open` runs with the focus where `focused` says: the menu's entries, and
    // whether it opened on the row; the menu is closed with Escape.
    struct Seen {
        QString entries;
        bool onTheRow = false;
    };
    Seen menuOpenedBy(const std::function<void()> &open, const std::function<bool()> &focused,
                      const std::function<QRect()> &row)
    {
        Seen seen;
        ostrel::test::StepRunner run(30000);
        run.add(QStringLiteral("the focus is in place"), [focused] { return focused() && !QApplication::activePopupWidget(); },
                open);
        run.add(QStringLiteral("a menu opens"), [] { return shownMenu() != nullptr; }, [&] {
            seen.entries = entriesOf(shownMenu());
            seen.onTheRow = row().contains(shownMenu()->pos());
            ostrel::test::pressKeys({QStringLiteral("Escape")});
        });
        run.add(QStringLiteral("the menu closes"), [focused] { return !QApplication::activePopupWidget() && focused(); });
        run.start();
        if (!QTest::qWaitFor([&run] { return run.finished(); }, 120000))
            seen.entries = QStringLiteral("(no end)");
        if (!run.failure().isEmpty())
            seen.entries = run.failure();
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void theTagTreeOpensTheCurrentRowsMenu_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Shift+F10") << QStringLiteral("shift+F10");
        QTest::newRow("Menu key") << QStringLiteral("Menu");
    }
    void theTagTreeOpensTheCurrentRowsMenu()
    {
        QFETCH(QString, key);
        TagBrowserPanel *panel = window->tagBrowserPanel();
        window->showLeftDockTab(QStringLiteral("tags"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 30000);
        auto *tree = panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Line")), 30000);
        QTreeWidgetItem *line = rowNamed(tree, QStringLiteral("Line"));
        line->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Speed"), line), 30000);
        ostrel::test::activate(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);
        tree->setFocus(Qt::OtherFocusReason);
        const auto focused = [tree] { return QApplication::focusWidget() == tree; };
        // A right-click on the row opens its own menu; the key opens the same, at the same row.
        for (const QString &name : {QStringLiteral("Line"), QStringLiteral("Speed")}) {
            QTreeWidgetItem *row = name == QLatin1String("Line") ? line : rowNamed(tree, name, line);
            tree->setCurrentItem(row);
            const auto place = [tree, row] { return placeOf(tree, row); };
            const Seen clicked = menuOpenedBy([place] {
                const QPoint at = place().center();
                ostrel::test::xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
                ostrel::test::xdo({QStringLiteral("click"), QStringLiteral("3")});
            }, focused, place);
            QVERIFY2(clicked.onTheRow && clicked.entries.contains(QLatin1Char('|')), qPrintable(name + QStringLiteral(": ") + clicked.entries));
            tree->setCurrentItem(row);
            const Seen keyed = menuOpenedBy([key] { ostrel::test::pressKeys({key}); }, focused, place);
            QVERIFY2(keyed.entries == clicked.entries, qPrintable(QStringLiteral("%1: %2").arg(name, keyed.entries)));
            QVERIFY2(keyed.onTheRow, qPrintable(name + QStringLiteral(": the menu opened away from the row")));
            if (row == line)
                continue;
            // Folded away under its folder, the current tag keeps its own menu.
            line->setExpanded(false);
            const Seen folded = menuOpenedBy([key] { ostrel::test::pressKeys({key}); }, focused,
                                             [tree] { return QRect(tree->viewport()->mapToGlobal(QPoint(0, 0)), tree->viewport()->size()); });
            line->setExpanded(true);
            QVERIFY2(folded.entries == clicked.entries, qPrintable(QStringLiteral("%1 folded: %2").arg(name, folded.entries)));
        }
    }
};

TESSAN_TEST(TestContextMenuKeysRoad)

} // namespace contextmenukeysroad
#include "TestContextMenuKeysRoad.moc"
