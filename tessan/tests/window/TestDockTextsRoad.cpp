// The designer as it opens on a 1366x768 laptop, unscaled and at 150 %, against the real
// gateway: the Tags tree at the dock's default width shows its rows' names, the menus show
// their separators, and the QR label's preview shows its prompt whole.
#include "TessanTestRegistry.h"
#include "TreeRows.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "tags/QrLabelExportDialog.h"
#include "tags/TagBrowserPanel.h"

#include "ostrel/tags/OstrelTreeWidget.h"

#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTreeWidget>
#include <QtMath>

#include <memory>

namespace docktextsroad {

using namespace ostrel::tessan;
using namespace windowtest;
using ostrel::tessan::test::rowNamed;

// Holds the steps that both test classes below run, so the unscaled and the 150 % run check the
// same things. The steps use window without a null check, so open() has to succeed first. A
// QVERIFY that fails in here returns only from the step it stands in, which works because each
// slot does nothing after its call.
class DockTextsRoad
{
public:
    // Members are destroyed in reverse order, so the window goes before the page and the gateway
    // it was opened with.
    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    // Reports failure as a bool so that initTestCase can assert on it; when that assertion fails,
    // Qt Test does not run the test slots.
    bool open()
    {
        if (!gw.start())
            return false;
        window = openStandInWindow(gw, page);
        return window != nullptr;
    }

    void shot(const QString &name) const
    {
        // The scale goes into the file name so that the two runs do not overwrite each other's
        // pictures.
        const bool scaled = qApp->primaryScreen()->devicePixelRatio() > 1.0;
        screenshot(QStringLiteral("dock-texts-%1-%2.png").arg(name, scaled ? QStringLiteral("150") : QStringLiteral("1366")));
    }

    // Each tag and folder row at the dock's default width shows its whole name, not "…".
    void tagTree()
    {
        TagBrowserPanel *panel = window->tagBrowserPanel();
        QVERIFY(panel);
        window->showLeftDockTab(QStringLiteral("tags"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 30000);
        auto *tree = panel->findChild<OstrelTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QVERIFY(tree);
        for (const QString &folder : {QStringLiteral("Line"), QStringLiteral("Line 2")}) {
            // Rows may arrive late, so each folder is awaited before it is expanded, and its child
            // row is awaited further down.
            QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, folder), 30000);
            rowNamed(tree, folder)->setExpanded(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Speed"), rowNamed(tree, QStringLiteral("Line"))), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Level"), rowNamed(tree, QStringLiteral("Line 2"))), 30000);
        // Returns an empty string when no name is cut, otherwise a message with the cut names and
        // the widths. It looks at top-level rows and their direct children, no deeper.
        const auto cutNames = [tree] {
            QStringList cut;
            QAbstractItemModel *model = tree->model();
            for (int i = 0; i < model->rowCount(); ++i) {
                const QModelIndex folder = model->index(i, 0);
                QList<QModelIndex> rows{folder};
                for (int j = 0; j < model->rowCount(folder); ++j)
                    rows << model->index(j, 0, folder);
                for (const QModelIndex &row : std::as_const(rows))
                    if (tree->isTextCut(row))
                        cut << row.data().toString();
            }
            return cut.isEmpty() ? QString()
                                 : QStringLiteral("%1 cut in a name column %2 wide of %3")
                                       .arg(cut.join(QStringLiteral(", ")))
                                       .arg(tree->columnWidth(0))
                                       .arg(tree->viewport()->width());
        };
        QString cut;
        // The assignment inside the condition keeps the last attempt's result, so a timeout
        // reports the names that were still cut.
        QTRY_VERIFY2_WITH_TIMEOUT((cut = cutNames()).isEmpty(), qPrintable(cut), 30000);
        // The Value column may give up width to the names, but must not vanish.
        QVERIFY(tree->columnWidth(1) > 0 && tree->columnWidth(1) <= 90);
        shot(QStringLiteral("tags"));
        // With room for both, the Value column has its 90 pixels again.
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockProjectPanel"));
        QVERIFY(dock);
        const int before = dock->width();
        window->resizeDocks({dock}, {before + 300}, Qt::Horizontal);
        QTRY_COMPARE_WITH_TIMEOUT(tree->columnWidth(1), 90, 30000);
        // Back at the old width the column has to shrink again, which shows that the layout
        // follows the dock in both directions.
        window->resizeDocks({dock}, {before}, Qt::Horizontal);
        QTRY_VERIFY_WITH_TIMEOUT((cut = cutNames()).isEmpty() && tree->columnWidth(1) < 90, 30000);
    }

    // Every separator of the File and Edit menus draws its line.
    void menus()
    {
        for (const char *name : {"menuFile", "menuEdit"}) {
            auto *menu = window->findChild<QMenu *>(QString::fromLatin1(name));
            QVERIFY(menu);
            // As the menu shows it when it opens.
            emit menu->aboutToShow();
            // popup() returns at once, unlike exec(), so the test can go on while the menu is
            // open.
            menu->popup(window->mapToGlobal(QPoint(40, 40)));
            QVERIFY(QTest::qWaitForWindowExposed(menu, 30000));
            const QImage image = menu->grab().toImage();
            // The grabbed image is measured in device pixels but actionGeometry() in logical ones,
            // so coordinates are multiplied by this ratio before a pixel is read.
            const qreal ratio = image.devicePixelRatio();
            QStringList lost;
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator() || !action->isVisible())
                    continue;
                const QRect band = menu->actionGeometry(action);
                // The line runs from 4 px in; its ends leave the band's ground at the edge.
                const QRgb ground = image.pixel(int((band.left() + 1) * ratio), int(band.center().y() * ratio));
                const int x = int(band.center().x() * ratio);
                bool drawn = false;
                // Scans the band's middle column; one pixel that differs from the ground counts as
                // a line. QRect::bottom() is top + height - 1, hence the + 1: a band at top 40, 9
                // tall, at ratio 1.5 covers image rows 60 to 72. The height check keeps pixel()
                // inside the image.
                for (int y = int(band.top() * ratio); y < int((band.bottom() + 1) * ratio) && y < image.height(); ++y)
                    drawn = drawn || image.pixel(x, y) != ground;
                if (!drawn)
                    lost << QStringLiteral("%1 px tall at y %2").arg(band.height()).arg(band.top());
            }
            // The picture is taken and the menu closed before the verdict, so a failure still
            // leaves a screenshot and no open popup.
            shot(QString::fromLatin1(name));
            menu->close();
            QVERIFY2(lost.isEmpty(), qPrintable(QString::fromLatin1(name) + QStringLiteral(": no line in the separators ")
                                                 + lost.join(QStringLiteral(", "))));
        }
    }

    // The preview shows the whole picture, its prompt to enter a tag path with its first and last letters.
    void qrPreview()
    {
        // Allocated on the heap because WA_DeleteOnClose makes close() delete it; preview must not
        // be used after that.
        auto *dialog = new QrLabelExportDialog(QStringLiteral("Plant"), gw.baseUrl(), window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog, 30000));
        auto *preview = dialog->findChild<QLabel *>(QStringLiteral("qrLabelPreview"));
        QVERIFY(preview);
        if (auto *area = dialog->findChild<QScrollArea *>())
            area->ensureWidgetVisible(preview);
        const QPixmap picture = preview->pixmap();
        // The size is compared in logical pixels, so a 390x390 pixmap with ratio 1.5 counts as
        // 260x260.
        const QSize shown = picture.deviceIndependentSize().toSize();
        QCOMPARE(shown, QSize(260, 260));
        shot(QStringLiteral("qr"));
        // expandedTo() takes the larger value per dimension, so equality means the label is at
        // least as large as the picture both ways. A 260x240 label would expand to 260x260 and
        // fail.
        QVERIFY2(preview->contentsRect().size().expandedTo(shown) == preview->contentsRect().size(),
                 qPrintable(QStringLiteral("a %1x%2 picture in a %3x%4 label")
                                .arg(shown.width()).arg(shown.height())
                                .arg(preview->contentsRect().width()).arg(preview->contentsRect().height())));
        dialog->close();
    }
};

class TestDockTextsRoad : public QObject
{
    Q_OBJECT
    DockTextsRoad road;

private slots:
    void initTestCase() { QVERIFY(road.open()); }
    // Drops the window while the gateway and page are still alive.
    void cleanupTestCase() { road.window.reset(); }
    void tagTree() { road.tagTree(); }
    void menus() { road.menus(); }
    void qrPreview() { road.qrPreview(); }
};

class TestDockTextsLaptopScaleRoad : public QObject
{
    Q_OBJECT
    DockTextsRoad road;

private slots:
    void initTestCase()
    {
        // Checked before anything opens, since at another scale this class would only repeat the
        // unscaled run.
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        QVERIFY(road.open());
    }
    void cleanupTestCase() { road.window.reset(); }
    void tagTree() { road.tagTree(); }
    void menus() { road.menus(); }
    void qrPreview() { road.qrPreview(); }
};

// Both classes carry Q_OBJECT in a .cpp, so the generated .moc has to be included after them.
TESSAN_TEST(TestDockTextsRoad)
TESSAN_TEST(TestDockTextsLaptopScaleRoad)

} // namespace docktextsroad
#include "TestDockTextsRoad.moc"
