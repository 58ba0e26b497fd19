// The report editor on a 1366x768 laptop screen at 1.5x, by the keyboard, against the real
// gateway: a report made from the Reports menu's keys, every tab laid out without cut texts,
// the layout bar's commands all on the screen and "+ Group" clicked there, a shape added from
// the shape kinds with Ctrl+Shift+K and Return, picked on the canvas with Tab, moved with the
// arrows, resized with Ctrl+arrow and from the Reports menu, and deleted, a band's border
// dragged with the property pane following, and edits of the layout and of the General tab
// taken back and done again with the Edit keys, a data source's definition reached and typed by
// Tab and the sources' table left and entered again by Tab and Shift+Tab, each time as the gateway
// keeps the project; and every kind of shape's form whole inside the narrow property pane.
#include "CanvasRoad.h"
#include "DockEditKeys.h"
#include "LaptopRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "reports/ReportBandItem.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShapePalette.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace reportkeyslaptopscaleroad {

using namespace ostrel::tessan;
using namespace canvastest;

namespace {

constexpr int kWaitMs = 60000;
const QString kName = QStringLiteral("Shift totals");

QJsonObject storedReport(const ostrel::tessan::test::GatewayFixture &gateway)
{
    const QJsonArray reports =
        projectOf(gateway, QStringLiteral("Plant")).value(QStringLiteral("reporting")).toObject().value(QStringLiteral("reports")).toArray();
    for (const QJsonValue &report : reports)
        if (report.toObject().value(QStringLiteral("name")).toString() == kName)
            return report.toObject();
    return {};
}

QJsonArray storedDetailShapes(const ostrel::tessan::test::GatewayFixture &gateway)
{
    const QJsonArray bands = storedReport(gateway).value(QStringLiteral("layout")).toObject().value(QStringLiteral("bands")).toArray();
    for (const QJsonValue &band : bands)
        if (band.toObject().value(QStringLiteral("type")).toString() == QLatin1String("detail"))
            return band.toObject().value(QStringLiteral("shapes")).toArray();
    return {};
}

// Where the gateway keeps the detail band's one shape.
QPointF storedShapeAt(const ostrel::tessan::test::GatewayFixture &gateway)
{
    const QJsonObject shape = storedDetailShapes(gateway).at(0).toObject();
    return {shape.value(QStringLiteral("x")).toDouble(), shape.value(QStringLiteral("y")).toDouble()};
}

QSizeF storedShapeSize(const ostrel::tessan::test::GatewayFixture &gateway)
{
    const QJsonObject shape = storedDetailShapes(gateway).at(0).toObject();
    return {shape.value(QStringLiteral("width")).toDouble(), shape.value(QStringLiteral("height")).toDouble()};
}

QJsonArray storedBands(const ostrel::tessan::test::GatewayFixture &gateway)
{
    return storedReport(gateway).value(QStringLiteral("layout")).toObject().value(QStringLiteral("bands")).toArray();
}

double storedDetailHeight(const ostrel::tessan::test::GatewayFixture &gateway)
{
    for (const QJsonValue &band : storedBands(gateway))
        if (band.toObject().value(QStringLiteral("type")).toString() == QLatin1String("detail"))
            return band.toObject().value(QStringLiteral("height")).toDouble();
    return -1;
}

// On the screen, and what a click there reaches.
bool reached(QWidget *widget)
{
    const QRect room = widget->screen()->availableGeometry();
    const QRect at(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    QWidget *hit = QApplication::widgetAt(at.center());
    return widget->isVisible() && room.contains(at) && hit && (hit == widget || widget->isAncestorOf(hit));
}

// The one picked item of the canvas as "band:<type>" or "shape:<type>".
QString pickedOn(ReportLayoutCanvas *canvas)
{
    const QList<QGraphicsItem *> items = canvas->scene()->selectedItems();
    if (items.size() != 1)
        return QStringLiteral("%1 picked").arg(items.size());
    if (auto *shape = dynamic_cast<ReportShapeItem *>(items.first()))
        return QStringLiteral("shape:") + (shape->shapeData() ? shape->shapeData()->type : QString());
    auto *band = dynamic_cast<ReportBandItem *>(items.first());
    return band && band->band() ? QStringLiteral("band:") + band->band()->type : QStringLiteral("other");
}

} // namespace

class TestReportKeysLaptopScaleRoad : public QObject
{
    Q_OBJECT

    ostrel::tessan::test::GatewayFixture gw;
    std::unique_ptr<TessanMainWindow> window;

    ReportEditorWidget *editor() const { return window->findChild<ReportEditorWidget *>(); }
    QTabWidget *tabs() const { return editor()->findChild<QTabWidget *>(QStringLiteral("reportTabs")); }

    void focusWindow() const
    {
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get() && !QApplication::activeModalWidget() &&
                                     !QApplication::activePopupWidget(),
                                 kWaitMs);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        QVERIFY(startPlantGateway(gw));
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
    }

    void cleanupTestCase() { window.reset(); }

    // Before the project has a report, the Reports menu offers making one and nothing that needs one.
    void withoutAReportOnlyNewIsOffered()
    {
        window->activateWorkspace(QStringLiteral("reporting"));
        QTRY_VERIFY_WITH_TIMEOUT(editor()->isVisible() && !editor()->hasCurrentReport(), kWaitMs);
        auto *menu = window->findChild<QMenu *>(QStringLiteral("menuReports"));
        QVERIFY(menu);
        emit menu->aboutToShow();
        QStringList offered;
        for (QAction *entry : menu->actions())
            if (!entry->isSeparator() && !entry->menu() && entry->isEnabled())
                offered << entry->objectName();
        QCOMPARE(offered, (QStringList{QStringLiteral("actionNewReport"), QStringLiteral("actionRenderPreview"),
                                       QStringLiteral("actionRenderReport")}));
    }

    void aReportFromTheMenuKeys()
    {
        // The name dialog opens without waiting: it is answered with keys once it is up.
        windowtest::ModalDriver modal;
        QString title;
        modal.then([&title](QWidget *dialog) {
            title = dialog->windowTitle();
            keys(QStringLiteral("ctrl+a"));
            ostrel::test::typeText(kName);
            keys(QStringLiteral("Return"));
        });
        focusWindow();
        QVERIFY(keys(QStringLiteral("alt+r")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kWaitMs);
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained() && !storedReport(gw).isEmpty(), kWaitMs);
        QCOMPARE(title, QStringLiteral("New report"));
        QTRY_VERIFY_WITH_TIMEOUT(editor()->isVisible() && editor()->hasCurrentReport(), kWaitMs);
    }

    void everyTabFits()
    {
        // A tag-history source, the widest form a row holds.
        tabs()->setCurrentIndex(3);
        editor()->findChild<QPushButton *>(QStringLiteral("reportDataSourcesAdd"))->click();
        auto *sources = editor()->findChild<QTableWidget *>(QStringLiteral("dataSourcesTable"));
        qobject_cast<QComboBox *>(sources->cellWidget(0, 1))->setCurrentText(QStringLiteral("tagHistory"));
        QTRY_VERIFY_WITH_TIMEOUT(sources->cellWidget(0, 2)->findChild<QLineEdit *>(QStringLiteral("dsTagHistoryPath"))->isVisible(),
                                 kWaitMs);
        QStringList problems;
        for (int i = 0; i < tabs()->count(); ++i) {
            tabs()->setCurrentIndex(i);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QTRY_VERIFY_WITH_TIMEOUT(tabs()->currentWidget()->isVisible(), kWaitMs);
            // Tables and the page scroll where the screen is narrow; texts are not cut.
            QStringList cut;
            for (const QString &problem : windowtest::layoutProblems(editor()).split(QStringLiteral("; ")))
                if (problem.startsWith(QLatin1String("label ")))
                    cut << problem;
            for (QAbstractButton *button : editor()->findChildren<QAbstractButton *>())
                if (button->isVisible() && !button->text().isEmpty() &&
                    button->fontMetrics().horizontalAdvance(button->text()) > button->contentsRect().width())
                    cut << QStringLiteral("button \"%1\"").arg(button->text());
            // A row's commands have their room and lie inside the table, not beyond its edge.
            for (QTableWidget *table : editor()->findChildren<QTableWidget *>()) {
                if (!table->isVisible())
                    continue;
                const QRect shown(table->viewport()->mapToGlobal(QPoint(0, 0)), table->viewport()->size());
                for (QAbstractButton *button : table->viewport()->findChildren<QAbstractButton *>()) {
                    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
                    if (button->isVisible() && (at.left() < shown.left() || at.right() > shown.right() ||
                                                (!button->text().isEmpty() && button->width() < button->sizeHint().width())))
                        cut << QStringLiteral("button \"%1\" cut in the table").arg(button->text().isEmpty() ? button->toolTip() : button->text());
                }
            }
            if (!cut.isEmpty())
                problems << tabs()->tabText(i) + QStringLiteral(": ") + cut.join(QStringLiteral("; "));
            ostrel::test::screenshotAs(QStringLiteral("report-tab-%1.png").arg(i));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral(" | "))));
        tabs()->setCurrentIndex(0);

        // Every command of the layout bar lies on the screen where a click reaches it.
        auto *bar = editor()->findChild<QWidget *>(QStringLiteral("reportLayoutToolbar"));
        QStringList unreached;
        const auto allReached = [&] {
            unreached.clear();
            for (QAbstractButton *button : bar->findChildren<QAbstractButton *>())
                if (!reached(button))
                    unreached << button->objectName();
            return unreached.isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), kWaitMs);
        const bool all = QTest::qWaitFor(allReached, kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("report-layout-bar.png"));
        QVERIFY2(all, qPrintable(unreached.join(QStringLiteral(", "))));
        // "+ Group" clicked there is one step on the gateway, and Ctrl+Z takes it back.
        auto *addGroup = editor()->findChild<QPushButton *>(QStringLiteral("reportAddGroup"));
        const qsizetype bands = storedBands(gw).size();
        focusWindow();
        QVERIFY(clickAt(addGroup->mapToGlobal(addGroup->rect().center()) * window->devicePixelRatio()));
        QTRY_COMPARE_WITH_TIMEOUT(storedBands(gw).size(), bands + 2, kWaitMs);
        QCOMPARE(storedBands(gw).at(1).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("group-header"));
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedBands(gw).size(), bands, kWaitMs);
    }

    // Ctrl+Shift+K puts the keys in the shape kinds; End picks the last, Return adds it to the
    // detail band; Ctrl+Z takes it back and Ctrl+Shift+Z makes it again.
    void aShapeKindAddedByKeys()
    {
        focusWindow();
        QVERIFY(keys(QStringLiteral("ctrl+shift+k")));
        ReportShapePalette *palette = editor()->shapePalette();
        QTRY_VERIFY_WITH_TIMEOUT(palette->isVisible() && palette->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("End")));
        QTRY_COMPARE_WITH_TIMEOUT(palette->currentRow(), palette->count() - 1, kWaitMs);
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 1, kWaitMs);
        QCOMPARE(storedDetailShapes(gw).at(0).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("polygon"));
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 0, kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 1, kWaitMs);
    }

    // Tab walks the bands and their shapes and leaves the canvas after the last; Shift+Tab comes
    // back. The picked shape shows in the property pane; a run of arrow presses is one step and
    // Delete another, each taken back with Ctrl+Z; Escape lets go of the pick.
    void aShapePickedMovedAndDeletedByKeys()
    {
        tabs()->setCurrentIndex(0);
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        ReportLayoutPropertyDock *pane = editor()->propertyDock();
        focusWindow();
        canvas->setFocus(Qt::OtherFocusReason);
        canvas->scene()->clearSelection();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        const QStringList walk{QStringLiteral("band:pageHeader"), QStringLiteral("band:detail"), QStringLiteral("shape:polygon"),
                               QStringLiteral("band:pageFooter")};
        for (const QString &next : walk) {
            QVERIFY(keys(QStringLiteral("Tab")));
            QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), next, kWaitMs);
        }
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->hasFocus() && QApplication::focusWidget(), kWaitMs);
        QCOMPARE(pickedOn(canvas), walk.last());
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        QCOMPARE(pickedOn(canvas), walk.last());
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), QStringLiteral("shape:polygon"), kWaitMs);

        const QPointF start = storedShapeAt(gw);
        auto *paneX = pane->findChild<QDoubleSpinBox *>(QStringLiteral("shapeX"));
        QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible() && pane->currentSection() == QLatin1String("shape"), kWaitMs);
        QCOMPARE(pane->findChild<QLabel *>(QStringLiteral("shapeTypeLabel"))->text(), QStringLiteral("polygon"));
        QCOMPARE(paneX->value(), start.x());

        // Presses far apart in time are still one step: the run ends with the pick.
        for (int i = 0; i < 3; ++i)
            QVERIFY(keys(QStringLiteral("Right")));
        QVERIFY(keys(QStringLiteral("shift+Down")));
        const QPointF moved = start + QPointF(3, canvas->gridStep());
        QVERIFY(keys(QStringLiteral("ctrl+s")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeAt(gw), moved, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), kWaitMs);
        QCOMPARE(paneX->value(), moved.x());
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeAt(gw), start, kWaitMs);
        QCOMPARE(paneX->value(), start.x());
        QCOMPARE(storedDetailShapes(gw).size(), 1); // the Add shape step beneath is still there
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeAt(gw), moved, kWaitMs);

        QVERIFY(canvas->hasFocus());
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 0, kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 1, kWaitMs);
        QCOMPARE(storedShapeAt(gw), moved);

        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), walk.first(), kWaitMs);
        QVERIFY(keys(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), QStringLiteral("0 picked"), kWaitMs);
        QCOMPARE(pane->currentSection(), QStringLiteral("empty"));

        // Reached by Tab with nothing picked, the canvas picks its first item.
        QWidget *before = canvas->previousInFocusChain();
        while (before != canvas && !(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
            before = before->previousInFocusChain();
        before->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(before->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), walk.first(), kWaitMs);
    }

    // Delete, Ctrl+D, Ctrl+V, Ctrl+C, Select all and Deselect in a docked list (the shape kinds, the
    // project panel) are that list's: the picked shape stays picked, and none is added. On the canvas,
    // by key and from the Edit menu with the mouse, they act.
    void editKeysInADockLeaveTheLayoutAlone()
    {
        tabs()->setCurrentIndex(0);
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        const auto shapes = [canvas] {
            QList<ReportShapeItem *> found;
            for (QGraphicsItem *item : canvas->scene()->items())
                if (auto *shape = dynamic_cast<ReportShapeItem *>(item))
                    found << shape;
            return found;
        };
        const auto pickShape = [&] {
            canvas->scene()->clearSelection();
            shapes().value(0)->setSelected(true);
            canvas->setFocus(Qt::OtherFocusReason);
        };
        const auto action = [this](const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); };
        focusWindow();
        QCOMPARE(shapes().size(), 1);
        // No shapes on the clipboard: Paste has nothing to add.
        QApplication::clipboard()->clear();
        pickShape();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && action("actionDelete")->isEnabled() &&
                                     action("actionDuplicate")->isEnabled() && !action("actionPaste")->isEnabled(),
                                 kWaitMs);
        // Something to paste, so Ctrl+V would add a shape if it reached the canvas.
        QVERIFY(keys(QStringLiteral("ctrl+c")));
        QTRY_VERIFY_WITH_TIMEOUT(action("actionPaste")->isEnabled(), kWaitMs);
        window->showLeftDockTab(QStringLiteral("views"));
        auto *tree = window->findChild<QAbstractItemView *>(QStringLiteral("projectBrowserTree"));
        QVERIFY(tree);
        for (QAbstractItemView *list : {static_cast<QAbstractItemView *>(editor()->shapePalette()), tree}) {
            const QString wrong = windowtest::editKeysInList(
                window.get(), list,
                {"actionDelete", "actionDuplicate", "actionPaste", "actionCopy", "actionSelectAll", "actionDeselect"},
                {QStringLiteral("Delete"), QStringLiteral("ctrl+d"), QStringLiteral("ctrl+v"), QStringLiteral("ctrl+c"),
                 QStringLiteral("ctrl+a"), QStringLiteral("ctrl+shift+a")});
            QVERIFY2(wrong.isEmpty(), qPrintable(list->objectName() + ": " + wrong));
            QVERIFY(canvas->isVisible());
            QCOMPARE(shapes().size(), 1);
            QVERIFY2(pickedOn(canvas) == QLatin1String("shape:polygon"), qPrintable(list->objectName() + ": " + pickedOn(canvas)));
        }
        QCOMPARE(storedDetailShapes(gw).size(), 1);

        pickShape();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuEdit"), QStringLiteral("actionDelete")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 0, kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 1, kWaitMs);
        pickShape();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && action("actionDuplicate")->isEnabled(), kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+d")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 2, kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailShapes(gw).size(), 1, kWaitMs);

        // Nothing picked: Delete and Deselect have nothing to act on; Select all has.
        canvas->scene()->clearSelection();
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        // As the menu shows them when it opens.
        emit window->findChild<QMenu *>(QStringLiteral("menuEdit"))->aboutToShow();
        QVERIFY(!action("actionDelete")->isEnabled());
        QVERIFY(!action("actionDeselect")->isEnabled());
        QVERIFY(action("actionSelectAll")->isEnabled());
    }

    // Ctrl+arrow resizes the picked shape, a grid step with Shift: the run is one step, saved,
    // taken back and done again with the Edit keys; the Reports menu's entry is a step of its own.
    void aShapeResizedByKeysAndFromTheMenu()
    {
        tabs()->setCurrentIndex(0);
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        ReportLayoutPropertyDock *pane = editor()->propertyDock();
        focusWindow();
        canvas->setFocus(Qt::OtherFocusReason);
        canvas->scene()->clearSelection();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        for (int i = 0; i < 3; ++i)
            QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), QStringLiteral("shape:polygon"), kWaitMs);

        const QSizeF start = storedShapeSize(gw);
        const QPointF at = storedShapeAt(gw);
        auto *paneWidth = pane->findChild<QDoubleSpinBox *>(QStringLiteral("shapeWidth"));
        auto *paneHeight = pane->findChild<QDoubleSpinBox *>(QStringLiteral("shapeHeight"));
        QVERIFY(keys(QStringLiteral("ctrl+Right")));
        QVERIFY(keys(QStringLiteral("ctrl+Right")));
        QVERIFY(keys(QStringLiteral("ctrl+shift+Down")));
        const QSizeF resized = start + QSizeF(2, canvas->gridStep());
        QVERIFY(keys(QStringLiteral("ctrl+s")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeSize(gw), resized, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), kWaitMs);
        QCOMPARE(storedShapeAt(gw), at);
        QCOMPARE(QSizeF(paneWidth->value(), paneHeight->value()), resized);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeSize(gw), start, kWaitMs);
        QCOMPARE(QSizeF(paneWidth->value(), paneHeight->value()), start);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeSize(gw), resized, kWaitMs);

        // Reports > Resize shape (Alt+R, Z) > Wider, by keys: its entry shows the key the canvas takes.
        auto *wider = window->findChild<QAction *>(QStringLiteral("actionShapeWider"));
        QVERIFY(wider);
        QCOMPARE(wider->shortcut(), QKeySequence(QStringLiteral("Ctrl+Right")));
        auto *resizeMenu = window->findChild<QMenu *>(QStringLiteral("menuResizeShape"));
        QVERIFY(keys(QStringLiteral("alt+r")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kWaitMs);
        QVERIFY(keys(QStringLiteral("z")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == resizeMenu, kWaitMs);
        if (!resizeMenu->activeAction())
            QVERIFY(keys(QStringLiteral("Down")));
        QTRY_COMPARE_WITH_TIMEOUT(resizeMenu->activeAction(), wider, kWaitMs);
        QVERIFY(wider->isEnabled());
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeSize(gw), resized + QSizeF(1, 0), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedShapeSize(gw), resized, kWaitMs);
    }

    // The detail band's border dragged with the mouse: the picked band's height in the pane
    // follows the drag while the button is held, then its save and its undo.
    void aBandDragFollowedByThePane()
    {
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        ReportLayoutPropertyDock *pane = editor()->propertyDock();
        focusWindow();
        canvas->setFocus(Qt::OtherFocusReason);
        canvas->scene()->clearSelection();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(pickedOn(canvas), QStringLiteral("band:detail"), kWaitMs);
        auto *paneHeight = pane->findChild<QDoubleSpinBox *>(QStringLiteral("bandHeight"));
        const double start = storedDetailHeight(gw);
        QTRY_COMPARE_WITH_TIMEOUT(paneHeight->value(), start, kWaitMs);

        auto *band = dynamic_cast<ReportBandItem *>(canvas->scene()->selectedItems().at(0));
        QVERIFY(band);
        canvas->zoom100();
        const QRectF r = band->rect();
        const QPointF edge = band->mapToScene(QPointF(r.center().x(), r.bottom() - ReportBandItem::kResizeZone / 2));
        canvas->ensureVisible(QRectF(edge - QPointF(10, 60), QSizeF(20, 120)), 0, 0);
        const QPoint global = canvas->viewport()->mapToGlobal(canvas->mapFromScene(edge));
        QVERIFY(canvas->viewport()->rect().contains(canvas->mapFromScene(edge)));
        // The button held down: the pane follows the border as it goes, before anything lands.
        const QPoint from = global * window->devicePixelRatio();
        const auto moveTo = [](const QPoint &at) {
            return xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        };
        QVERIFY(moveTo(from) && xdo({"mousedown", "1"}));
        for (int i = 1; i <= 6; ++i)
            QVERIFY(moveTo(from + QPoint(0, 5 * i)));
        QTRY_VERIFY2_WITH_TIMEOUT(paneHeight->value() > start + 10, qPrintable(QString::number(paneHeight->value())), kWaitMs);
        QCOMPARE(storedDetailHeight(gw), start);
        QVERIFY(xdo({"mouseup", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(storedDetailHeight(gw) > start + 10, kWaitMs);
        const double dragged = storedDetailHeight(gw);
        QCOMPARE(pickedOn(canvas), QStringLiteral("band:detail"));
        QVERIFY2(qAbs(paneHeight->value() - dragged) < 0.051, qPrintable(QString::number(paneHeight->value())));
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailHeight(gw), start, kWaitMs);
        QCOMPARE(paneHeight->value(), start);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailHeight(gw), dragged, kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDetailHeight(gw), start, kWaitMs);
    }

    // In the data sources, Tab goes from a row's name to its type and through every field of its
    // definition, then on to the next row's name; Shift+Tab comes back the same way. The definition
    // line reached so is typed in, kept on the gateway, and taken back with Ctrl+Z.
    void aDataSourceDefinitionReachedByKeys()
    {
        tabs()->setCurrentIndex(3);
        auto *sources = editor()->findChild<QTableWidget *>(QStringLiteral("dataSourcesTable"));
        editor()->findChild<QPushButton *>(QStringLiteral("reportDataSourcesAdd"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(storedReport(gw).value(QStringLiteral("dataSources")).toArray().size(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sources->isVisible() && sources->cellWidget(1, 2), kWaitMs);
        const auto storedDefinition = [this] {
            return storedReport(gw).value(QStringLiteral("dataSources")).toArray().at(1).toObject().value(QStringLiteral("definition")).toString();
        };
        QCOMPARE(storedDefinition(), QString());
        const auto focusName = [] {
            QWidget *focus = QApplication::focusWidget();
            return focus ? focus->objectName() : QString();
        };
        const auto rowOfFocus = [sources] {
            QWidget *focus = QApplication::focusWidget();
            for (int row = 0; row < sources->rowCount(); ++row)
                for (int column : {1, 2})
                    if (QWidget *cell = sources->cellWidget(row, column); cell && (cell == focus || cell->isAncestorOf(focus)))
                        return row;
            return focus == sources ? sources->currentRow() : -1;
        };
        focusWindow();
        sources->setCurrentCell(0, 0);
        sources->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(sources->hasFocus(), kWaitMs);
        // Row 0 is the tag-history source: its type, then each field of its form that takes keys.
        const QStringList historyWalk{QStringLiteral("dsKindCombo"),       QStringLiteral("dsTagHistoryTags"),
                                      QStringLiteral("dsTagHistoryPath"),  QStringLiteral("dsTagHistoryBrowse"),
                                      QStringLiteral("dsTagHistoryInterval"), QStringLiteral("dsTagHistoryAggregate"),
                                      QStringLiteral("dsTagHistoryStart"), QStringLiteral("dsTagHistoryEnd"),
                                      QStringLiteral("dataSourcesTable"),  QStringLiteral("dsKindCombo"),
                                      QStringLiteral("dsDefinitionEdit")};
        const QList<int> historyRows{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
        for (qsizetype i = 0; i < historyWalk.size(); ++i) {
            QVERIFY(keys(QStringLiteral("Tab")));
            QTRY_VERIFY2_WITH_TIMEOUT(focusName() == historyWalk.at(i) && rowOfFocus() == historyRows.at(i),
                                      qPrintable(QStringLiteral("press %1: %2 on row %3").arg(i).arg(focusName()).arg(rowOfFocus())),
                                      kWaitMs);
        }
        QCOMPARE(sources->currentRow(), 1);
        auto *definition = sources->cellWidget(1, 2)->findChild<QLineEdit *>(QStringLiteral("dsDefinitionEdit"));
        QVERIFY(definition->hasFocus());
        ostrel::test::typeText(QStringLiteral("[default]Line/Speed"));
        QTRY_COMPARE_WITH_TIMEOUT(storedDefinition(), QStringLiteral("[default]Line/Speed"), kWaitMs);
        QCOMPARE(definition->text(), QStringLiteral("[default]Line/Speed"));
        // On to the tag browser, then back past the type to the name, and to the row above.
        const QStringList back{QStringLiteral("dsDefinitionEdit"), QStringLiteral("dsKindCombo"), QStringLiteral("dataSourcesTable"),
                               QStringLiteral("dsTagHistoryEnd")};
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("dsBrowseTags"), kWaitMs);
        for (const QString &name : back) {
            QVERIFY(keys(QStringLiteral("shift+Tab")));
            QTRY_COMPARE_WITH_TIMEOUT(focusName(), name, kWaitMs);
        }
        QCOMPARE(rowOfFocus(), 0);
        // The typing is one step: Ctrl+Z from the table takes it back on the gateway and in the row.
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(sources->hasFocus() && sources->currentRow() == 1, kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedDefinition(), QString(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(sources->cellWidget(1, 2)->findChild<QLineEdit *>(QStringLiteral("dsDefinitionEdit"))->text(),
                                  QString(), kWaitMs);
        QCOMPARE(storedReport(gw).value(QStringLiteral("dataSources")).toArray().size(), 2);
    }

    // Tab past the last row's last field leaves the table for "Add data source", and Shift+Tab from
    // there comes back to that field; Shift+Tab from the first row's name leaves it the other way.
    void theDataSourceTableLeftAndEnteredByKeys()
    {
        tabs()->setCurrentIndex(3);
        auto *sources = editor()->findChild<QTableWidget *>(QStringLiteral("dataSourcesTable"));
        QTRY_VERIFY_WITH_TIMEOUT(sources->isVisible() && sources->rowCount() == 2 && sources->cellWidget(1, 2), kWaitMs);
        auto *add = editor()->findChild<QPushButton *>(QStringLiteral("reportDataSourcesAdd"));
        QWidget *browse = sources->cellWidget(1, 2)->findChild<QWidget *>(QStringLiteral("dsBrowseTags"));
        QVERIFY(browse && browse->isVisible());
        const auto focusName = [] {
            QWidget *focus = QApplication::focusWidget();
            return focus ? focus->objectName() : QString();
        };
        focusWindow();
        browse->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(browse->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("Tab")));
        QTRY_VERIFY2_WITH_TIMEOUT(add->hasFocus(), qPrintable(focusName()), kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY2_WITH_TIMEOUT(focusName() == QLatin1String("dsBrowseTags") &&
                                      sources->cellWidget(1, 2)->isAncestorOf(QApplication::focusWidget()),
                                  qPrintable(focusName()), kWaitMs);
        QCOMPARE(sources->currentRow(), 1);
        // From the first row's name, backwards: out of the table, not round to its last cell.
        sources->setCurrentCell(0, 0);
        sources->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(sources->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Tab")));
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() && QApplication::focusWidget() != sources &&
                                      !sources->isAncestorOf(QApplication::focusWidget()),
                                  qPrintable(focusName()), kWaitMs);
        QCOMPARE(storedReport(gw).value(QStringLiteral("dataSources")).toArray().size(), 2);
    }

    // The output format moved with the arrow key: the Edit keys take it back and do it again.
    void aGeneralEditUndoneByKeys()
    {
        tabs()->setCurrentIndex(1);
        auto *format = editor()->findChild<QComboBox *>(QStringLiteral("reportFormatCombo"));
        focusWindow();
        format->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(format->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("Down")));
        QTRY_COMPARE_WITH_TIMEOUT(storedReport(gw).value(QStringLiteral("format")).toString(), QStringLiteral("csv"), kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedReport(gw).value(QStringLiteral("format")).toString(), QStringLiteral("pdf"), kWaitMs);
        QCOMPARE(format->currentText(), QStringLiteral("PDF"));
        QCOMPARE(tabs()->currentIndex(), 1);
        // The layout step before it is still there beneath.
        QCOMPARE(storedDetailShapes(gw).size(), 1);
        QVERIFY(keys(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(storedReport(gw).value(QStringLiteral("format")).toString(), QStringLiteral("csv"), kWaitMs);
        QCOMPARE(format->currentText(), QStringLiteral("CSV"));
    }

    // Taken back from the views' page, a report's step shows the report page with the change.
    void aReportStepUndoneFromTheViewsShowsTheReport()
    {
        window->activateWorkspace(QStringLiteral("hallix"));
        QTRY_VERIFY_WITH_TIMEOUT(!editor()->isVisible(), kWaitMs);
        focusWindow();
        QWidget *tree = window->projectBrowser();
        for (QTreeView *view : window->projectBrowser()->findChildren<QTreeView *>())
            if (view->isVisible())
                tree = view;
        tree->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(tree->hasFocus(), kWaitMs);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_VERIFY_WITH_TIMEOUT(editor()->isVisible(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storedReport(gw).value(QStringLiteral("format")).toString(), QStringLiteral("pdf"), kWaitMs);
        QCOMPARE(editor()->findChild<QComboBox *>(QStringLiteral("reportFormatCombo"))->currentText(), QStringLiteral("PDF"));
    }

    // Another client saves the project: the designer, with nothing unsaved, loads it and
    // shows that change, still on the report and the tab it had open.
    void anotherClientsSaveKeepsTheOpenReport()
    {
        windowtest::ModalDriver modal;
        modal.then(windowtest::ModalDriver::type(QStringLiteral("Second")));
        focusWindow();
        window->findChild<QAction *>(QStringLiteral("actionNewReport"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(projectOf(gw, QStringLiteral("Plant")).value("reporting").toObject().value("reports").toArray().size(),
                                  2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), kWaitMs);
        tabs()->setCurrentIndex(2);
        QCOMPARE(editor()->currentReport().name, QStringLiteral("Second"));

        QJsonObject project = projectOf(gw, QStringLiteral("Plant"));
        QJsonObject reporting = project.value("reporting").toObject();
        QJsonArray list = reporting.value("reports").toArray();
        QJsonObject first = list.at(0).toObject();
        first.insert(QStringLiteral("description"), QStringLiteral("From the other desk"));
        list.replace(0, first);
        reporting.insert(QStringLiteral("reports"), list);
        project.insert(QStringLiteral("reporting"), reporting);
        QCOMPARE(gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), project).status / 100, 2);

        QTRY_COMPARE_WITH_TIMEOUT(editor()->module().reports.at(0).description, QStringLiteral("From the other desk"), kWaitMs);
        QCOMPARE(editor()->currentReport().name, QStringLiteral("Second"));
        QCOMPARE(tabs()->currentIndex(), 2);
        QCOMPARE(editor()->module().reports.size(), 2);
    }

    // With an edit unsaved elsewhere when another client saves, typing in a report asks nothing
    // per key: the text stays in the project, and the save by its key asks once.
    void typingAfterAnotherClientsSaveAsksOnceOnSave()
    {
        window->bridge()->setSharedPageSettings({{QStringLiteral("note"), QStringLiteral("unsaved here")}});
        QTRY_VERIFY_WITH_TIMEOUT(window->bridge()->dirty(), kWaitMs);
        QJsonObject project = projectOf(gw, QStringLiteral("Plant"));
        project.insert(QStringLiteral("description"), QStringLiteral("Saved at the other desk"));
        QCOMPARE(gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), project).status / 100, 2);
        QTRY_VERIFY_WITH_TIMEOUT(window->bridge()->projectChangedOnGateway(), kWaitMs);

        windowtest::ModalDriver modal;
        tabs()->setCurrentIndex(1);
        auto *description = editor()->findChild<QPlainTextEdit *>(QStringLiteral("reportDescription"));
        focusWindow();
        description->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(description->hasFocus(), kWaitMs);
        ostrel::test::typeText(QStringLiteral("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(editor()->currentReport().description, QStringLiteral("abc"), kWaitMs);
        QVERIFY2(modal.boxes.isEmpty(), qPrintable(modal.boxes.join(QLatin1Char('|'))));
        QVERIFY(!QApplication::activeModalWidget());

        modal.then(windowtest::ModalDriver::press(QStringLiteral("Save anyway")));
        QVERIFY(keys(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kWaitMs);
        QCOMPARE(modal.boxes.size(), 1);
        QVERIFY2(modal.boxes.at(0).startsWith(QStringLiteral("Project changed on the gateway")), qPrintable(modal.boxes.at(0)));
        const auto stored = [this] {
            for (const QJsonValue &r : projectOf(gw, QStringLiteral("Plant")).value("reporting").toObject().value("reports").toArray())
                if (r.toObject().value("name").toString() == QLatin1String("Second"))
                    return r.toObject().value("description").toString();
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("abc"), kWaitMs);
        QCOMPARE(modal.boxes.size(), 1);
    }

    // Every kind of shape, added and picked, shows its whole form in the narrow property pane,
    // which never scrolls sideways: each field and bind button lies inside it, where the mouse
    // reaches it, however long the shape's id.
    void everyShapesFormFitsThePane()
    {
        tabs()->setCurrentIndex(0);
        ReportShapePalette *palette = editor()->shapePalette();
        ReportLayoutPropertyDock *pane = editor()->propertyDock();
        auto *scroll = pane->findChild<QScrollArea *>(QStringLiteral("reportDockShape"));
        QVERIFY(scroll);
        auto *shownId = pane->findChild<QLabel *>(QStringLiteral("shapeIdLabel"));
        QStringList cut;
        for (int row = 0; row < palette->count(); ++row) {
            if (!(palette->item(row)->flags() & Qt::ItemIsSelectable))
                continue;
            const QString kind = palette->item(row)->text();
            const QString before = shownId->text();
            focusWindow();
            palette->setFocus(Qt::OtherFocusReason);
            palette->setCurrentRow(row);
            QTRY_VERIFY_WITH_TIMEOUT(palette->hasFocus(), kWaitMs);
            QVERIFY(keys(QStringLiteral("Return")));
            QTRY_VERIFY2_WITH_TIMEOUT(pane->currentSection() == QLatin1String("shape") && scroll->isVisible() && shownId->text() != before,
                                      qPrintable(kind), kWaitMs);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QWidget *room = scroll->viewport();
            const int right = room->mapToGlobal(QPoint(room->width(), 0)).x();
            QStringList past;
            for (QWidget *field : scroll->widget()->findChildren<QWidget *>()) {
                if (!field->isVisible() || !(qobject_cast<QAbstractButton *>(field) || qobject_cast<QLineEdit *>(field) ||
                                             qobject_cast<QAbstractSpinBox *>(field) || qobject_cast<QComboBox *>(field)))
                    continue;
                if (field->mapToGlobal(QPoint(field->width(), 0)).x() > right)
                    past << field->objectName();
            }
            if (!past.isEmpty())
                cut << QStringLiteral("%1: %2").arg(kind, past.join(QStringLiteral(", ")));
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }
};

TESSAN_TEST(TestReportKeysLaptopScaleRoad)

} // namespace reportkeyslaptopscaleroad
#include "TestReportKeysLaptopScaleRoad.moc"
