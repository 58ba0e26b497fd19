// The designer without a mouse, on the real gateway and the designer's canvas page, with real
// keys through the window system: Tab and Shift+Tab go round the window without resting on a
// part the window has parked outside itself (a dock behind another's tab, the tab bar of a
// group whose other docks are closed); Return on a project tree row opens the view or picks
// the component, as a double-click does; the inspector's categories are a Tab stop whose
// arrow keys change the category, and the rows built for a selection follow its filter field;
// the page configuration is walked top to bottom, its dock sides' buttons in their places.
#include "CanvasRoad.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "browser/ProjectBrowserPanel.h"
#include "inspector/PropertyEditor.h"

#include "ostrel/tags/OstrelTreeWidget.h"

#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QPointer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <memory>

namespace keyboardonlyroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {

constexpr int kWaitMs = 30000;

// The part of the main window (a dock, a tool bar, a tab bar, the centre) the widget lies in,
// when the window has placed that part outside its own area; null otherwise.
QWidget *parkedPartOf(QWidget *window, QWidget *widget)
{
    for (QWidget *at = widget; at && at != window; at = at->parentWidget())
        if (at->parentWidget() == window)
            return window->rect().intersects(at->geometry()) ? nullptr : at;
    return nullptr;
}

QString nameOf(const QWidget *widget)
{
    QStringList parts;
    for (const QObject *at = widget; at && parts.size() < 4; at = at->parent())
        parts.prepend(at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className()) : at->objectName());
    return parts.join(QLatin1Char('/'));
}

} // namespace

class TestKeyboardOnlyRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw;
    std::unique_ptr<TessanMainWindow> window;

    QDockWidget *dock(const char *name) const { return window->findChild<QDockWidget *>(QString::fromLatin1(name)); }
    QTreeWidget *projectTree() const { return window->findChild<QTreeWidget *>(QStringLiteral("projectBrowserTree")); }

    // Keys go to the window, nothing else open.
    bool windowTakesTheKeys()
    {
        window->activateWindow();
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get() && !QApplication::activePopupWidget(); },
                               kWaitMs);
    }
    // Focus on a widget of the window as the keys would leave it there.
    bool focusOn(QWidget *widget)
    {
        if (!widget || !windowTakesTheKeys())
            return false;
        widget->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([widget] { return widget->hasFocus(); }, kWaitMs);
    }
    QTreeWidgetItem *treeRow(const QString &name) const
    {
        for (QTreeWidgetItemIterator it(projectTree()); *it; ++it)
            if ((*it)->data(0, ProjectBrowserPanel::NameRole).toString() == name)
                return *it;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startPlantGateway(gw));
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    // Once round the window each way: every stop the focus rests on can be seen, and the
    // docks on show are all reached, the tab bar of two docks tabbed together among them.
    void tabPassesOverWhatTheWindowParks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("assistant");
        QTest::newRow("Tab, assistant closed") << QStringLiteral("Tab") << false;
        QTest::newRow("Shift+Tab, assistant closed") << QStringLiteral("shift+Tab") << false;
        QTest::newRow("Tab, assistant behind Components") << QStringLiteral("Tab") << true;
        QTest::newRow("Shift+Tab, assistant behind Components") << QStringLiteral("shift+Tab") << true;
    }
    void tabPassesOverWhatTheWindowParks()
    {
        QFETCH(QString, key);
        QFETCH(bool, assistant);
        QDockWidget *components = dock("dockComponents");
        QDockWidget *ondira = dock("dockOndira");
        QVERIFY(components && ondira);
        ondira->setVisible(assistant);
        components->raise();
        QTRY_VERIFY_WITH_TIMEOUT(components->isVisible() && (!assistant || parkedPartOf(window.get(), ondira)), kWaitMs);
        QVERIFY(focusOn(window->findChild<QWidget *>(QStringLiteral("toolbarSave"))));

        QStringList parked;
        QSet<QString> docksReached;
        bool dockTabsReached = false;
        const QMetaObject::Connection watch = connect(qApp, &QApplication::focusChanged, this, [&](QWidget *, QWidget *now) {
            if (!now || now->window() != window.get())
                return;
            if (QWidget *part = parkedPartOf(window.get(), now))
                parked << QStringLiteral("%1 (in %2 at %3,%4)").arg(nameOf(now), nameOf(part)).arg(part->x()).arg(part->y());
            for (QWidget *at = now; at; at = at->parentWidget())
                if (auto *d = qobject_cast<QDockWidget *>(at))
                    docksReached.insert(d->objectName());
            if (qobject_cast<QTabBar *>(now) && now->parentWidget() == window.get())
                dockTabsReached = true;
        });
        // Each press moves the focus on: the next one is sent once it has.
        for (int i = 0; i < 60; ++i) {
            const QPointer<QWidget> before = QApplication::focusWidget();
            QVERIFY(keys(key));
            QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() != before,
                                      qPrintable(QStringLiteral("%1 stayed on %2").arg(key, nameOf(before))), kWaitMs);
        }
        disconnect(watch);
        ondira->hide();

        QVERIFY2(parked.isEmpty(), qPrintable(QStringLiteral("the focus rested outside the window on: ") + parked.join(QStringLiteral("; "))));
        for (const char *name : {"dockProjectPanel", "dockComponents", "dockProperties"})
            QVERIFY2(docksReached.contains(QString::fromLatin1(name)), name);
        QVERIFY(!docksReached.contains(QStringLiteral("dockOndira")));
        QCOMPARE(dockTabsReached, assistant);
    }

    // Return on a row is the keyboard's double-click: a view opens, a component is picked on its view.
    void returnOnATreeRowOpensOrPicksIt_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("component");
        QTest::newRow("view") << QStringLiteral("Flow") << QStringLiteral("Flow") << QString();
        QTest::newRow("component of another view") << QStringLiteral("button-1") << QStringLiteral("Main")
                                                   << QStringLiteral("button-1");
    }
    void returnOnATreeRowOpensOrPicksIt()
    {
        QFETCH(QString, row);
        QFETCH(QString, view);
        QFETCH(QString, component);
        window->openScreen(view == QLatin1String("Flow") ? QStringLiteral("Main") : QStringLiteral("Flow"));
        QTRY_VERIFY_WITH_TIMEOUT(window->currentViewName() != view, kWaitMs);
        QTreeWidget *tree = projectTree();
        QVERIFY(tree);
        // The rows of a view's components are there once the view has been read.
        QTRY_VERIFY_WITH_TIMEOUT(treeRow(row), kWaitMs);
        QTreeWidgetItem *item = treeRow(row);
        for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        tree->setCurrentItem(item);
        QVERIFY(focusOn(tree));
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), view, kWaitMs);
        if (!component.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), component, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(window->propertyInspector()->hasSingleSelection(), kWaitMs);
        }
    }

    // Shift+Tab from the filter field reaches the category strip, and its arrows change the
    // category, passing round the end.
    void theInspectorCategoriesTakeTheKeys()
    {
        window->openScreen(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(window.get(), QStringLiteral("button-1")).isNull(), kWaitMs);
        window->selectComponentInView(QStringLiteral("button-1"), QStringLiteral("Main"));
        PropertyEditor *inspector = window->propertyInspector();
        QTRY_VERIFY_WITH_TIMEOUT(inspector->hasSingleSelection(), kWaitMs);
        inspector->setInspectorCategory(QStringLiteral("props"));
        auto *filter = inspector->findChild<QLineEdit *>(QStringLiteral("inspectorFilter"));
        QWidget *strip = inspector->findChild<QWidget *>(QStringLiteral("inspectorCategoryTabs"));
        QVERIFY(filter && strip);
        QVERIFY(focusOn(filter));
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY2_WITH_TIMEOUT(strip->hasFocus(), qPrintable(nameOf(QApplication::focusWidget())), kWaitMs);
        const QList<std::pair<QString, QString>> steps{{QStringLiteral("Right"), QStringLiteral("style")},
                                                       {QStringLiteral("Right"), QStringLiteral("layout")},
                                                       {QStringLiteral("Left"), QStringLiteral("style")},
                                                       {QStringLiteral("Left"), QStringLiteral("props")},
                                                       {QStringLiteral("Left"), QStringLiteral("meta")}};
        for (const auto &[press, category] : steps) {
            QVERIFY(keys(press));
            QTRY_COMPARE_WITH_TIMEOUT(inspector->currentCategory(), category, kWaitMs);
            QVERIFY(strip->hasFocus());
        }
        inspector->setInspectorCategory(QStringLiteral("props"));
    }

    // The rows built for a selection come right after the filter field, top to bottom, and
    // then the dock is left: not after every other dock, nor in the order they were made.
    void theInspectorRowsFollowItsFilter()
    {
        window->openScreen(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(!centreOf(window.get(), QStringLiteral("button-1")).isNull(), kWaitMs);
        window->selectComponentInView(QStringLiteral("button-1"), QStringLiteral("Main"));
        PropertyEditor *inspector = window->propertyInspector();
        QTRY_VERIFY_WITH_TIMEOUT(inspector->hasSingleSelection(), kWaitMs);
        QWidget *column = inspector->findChild<QWidget *>(QStringLiteral("inspectorColumn"));
        auto *filter = inspector->findChild<QLineEdit *>(QStringLiteral("inspectorFilter"));
        QVERIFY(column && filter);
        QVERIFY(focusOn(filter));
        QList<QWidget *> reached;
        int lastY = -1;
        for (int i = 0; i < 40; ++i) {
            const QPointer<QWidget> before = QApplication::focusWidget();
            QVERIFY(keys(QStringLiteral("Tab")));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != before, kWaitMs);
            QWidget *now = QApplication::focusWidget();
            if (!column->isAncestorOf(now))
                break;
            // Down the column: a stop lies no higher than the one before it.
            const int y = now->mapTo(column, QPoint(0, now->height() / 2)).y();
            QVERIFY2(y >= lastY, qPrintable(QStringLiteral("%1 above the stop before it").arg(nameOf(now))));
            lastY = y;
            reached << now;
        }
        QVERIFY2(!reached.isEmpty(), qPrintable(QStringLiteral("Tab from the filter went to ") + nameOf(QApplication::focusWidget())));
        // The text row is the first of the Props section.
        QCOMPARE(reached.first()->property("propertyName").toString(), QStringLiteral("text"));
        QVERIFY(inspector->isAncestorOf(QApplication::focusWidget()));
    }

    // Shown a page or the shared settings, the editor is walked as it is laid out: the page
    // list, then the form's top side, left side, fields, right side and bottom side, the form's
    // own scroll stop, the recent views' cards and their strip, and the page itself; Shift+Tab
    // the same way back. The sides' buttons are made anew each time a form is shown.
    void thePageConfigurationGoesTopToBottom_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("order");
        const QStringList page{"pageAddBtn", "pageDelBtn", "pageList", "dockAddBtn@top", "dockAddBtn@left",
                               "pageUrl", "pagePrimaryView", "pageTitle", "pageCorner", "pageCapability",
                               "pageEffect", "pageTimeout", "dockAddBtn@right", "dockAddBtn@bottom",
                               "pageFormScroll", "pageRecentScroll", "pageConfigurationPage"};
        const QStringList shared{"pageAddBtn", "pageList", "dockAddBtn@top", "dockAddBtn@left", "sharedCorner",
                                 "sharedUpdateMode", "sharedScriptRun", "sharedAlarmAck", "sharedScanButton",
                                 "dockAddBtn@right", "dockAddBtn@bottom", "sharedFormScroll", "pageRecentScroll",
                                 "pageConfigurationPage"};
        QStringList pageBack = page, sharedBack = shared;
        std::reverse(pageBack.begin(), pageBack.end());
        std::reverse(sharedBack.begin(), sharedBack.end());
        QTest::newRow("Tab, a page") << QStringLiteral("Tab") << 2 << page;
        QTest::newRow("Shift+Tab, a page") << QStringLiteral("shift+Tab") << 2 << pageBack;
        QTest::newRow("Tab, shared settings") << QStringLiteral("Tab") << 0 << shared;
        QTest::newRow("Shift+Tab, shared settings") << QStringLiteral("shift+Tab") << 0 << sharedBack;
    }
    void thePageConfigurationGoesTopToBottom()
    {
        QFETCH(QString, key);
        QFETCH(int, row);
        QFETCH(QStringList, order);
        window->showPageConfiguration();
        QWidget *editor = window->findChild<QWidget *>(QStringLiteral("pageConfigurationPage"));
        auto *list = window->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(editor && list);
        QTRY_VERIFY_WITH_TIMEOUT(list->count() >= 2, kWaitMs);
        if (list->count() == 2) {
            // The project has no page yet: one is made as the editor's own add does.
            window->createPage();
            QDialog *dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<QDialog *>(QStringLiteral("newPageDialog"))), kWaitMs);
            dialog->findChild<QLineEdit *>(QStringLiteral("newPageRoute"))->setText(QStringLiteral("/keys"));
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QTRY_VERIFY_WITH_TIMEOUT(list->count() > 2, kWaitMs);
        }
        // Another row first, so the form asked for is shown afresh.
        list->setCurrentRow(row == 0 ? 2 : 0);
        list->setCurrentRow(row);
        QWidget *first = editor->findChild<QWidget *>(row == 0 ? QStringLiteral("sharedCorner") : QStringLiteral("pageUrl"));
        QVERIFY(first);
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible(), kWaitMs);
        const auto named = [editor](const QString &name) -> QWidget * {
            const QStringList parts = name.split(QLatin1Char('@'));
            const QList<QWidget *> found = name == QLatin1String("pageConfigurationPage")
                                               ? QList<QWidget *>{editor}
                                               : editor->findChildren<QWidget *>(parts.first());
            for (QWidget *w : found)
                if (w->isVisible() && (parts.size() < 2 || w->parentWidget()->property("side").toString() == parts.last()))
                    return w;
            return nullptr;
        };
        const auto nameIn = [editor](QWidget *w) {
            if (w == editor)
                return QStringLiteral("pageConfigurationPage");
            const QString side = w->parentWidget() ? w->parentWidget()->property("side").toString() : QString();
            return nameOf(w).section(QLatin1Char('/'), -1) + (side.isEmpty() ? QString() : QLatin1Char('@') + side);
        };
        // The recent views' cards are stops too, before their strip's own scroll stop.
        QWidget *strip = editor->findChild<QWidget *>(QStringLiteral("pageRecentStrip"));
        QVERIFY(strip);
        const qsizetype stripStop = order.indexOf(QStringLiteral("pageRecentScroll")) + (key == QLatin1String("Tab") ? 0 : 1);
        for (QFrame *card : strip->findChildren<QFrame *>(QStringLiteral("recentViewCard"), Qt::FindDirectChildrenOnly))
            if (strip->layout()->indexOf(card) >= 0)
                order.insert(stripStop, QStringLiteral("recentViewCard"));
        QVERIFY(focusOn(named(order.first())));
        QStringList reached{order.first()};
        while (reached.size() < order.size() + 2) {
            const QPointer<QWidget> before = QApplication::focusWidget();
            QVERIFY(keys(key));
            QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() != before,
                                      qPrintable(QStringLiteral("%1 stayed on %2").arg(key, nameOf(before))), kWaitMs);
            QWidget *now = QApplication::focusWidget();
            if (now != editor && !editor->isAncestorOf(now))
                break;
            reached << nameIn(now);
        }
        QCOMPARE(reached, order);
    }
};

TESSAN_TEST(TestKeyboardOnlyRoad)

} // namespace keyboardonlyroad
#include "TestKeyboardOnlyRoad.moc"
