/*
 * Paints single style elements and whole widgets into images and checks chosen pixels against the
 * Daylight colours. Elements go straight through a bare OstrelStyle, while menus and trees are
 * mostly grabbed as widgets, so that the installed style and its style sheet take part. The tool
 * tip tests send their help events by hand to a window that is really exposed. Sample points
 * follow from each element's size, so a change in geometry can fail a test even when the colours
 * are right.
 */
#include "TestRegistry.h"

#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QTreeWidget>

#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/theme/OstrelTheme.h"

namespace painting {

using namespace ostrel::tessan;

namespace {

// The style itself, not the style-sheet layer that wraps it in the application.
OstrelStyle &kitStyle()
{
    // Made on first use, so it is not constructed before the application object exists.
    static OstrelStyle style;
    return style;
}

QImage paintPrimitive(QStyle::PrimitiveElement element, QStyle::State state, const QSize &size,
                      const QWidget *widget = nullptr)
{
    // Starts out transparent, so a pixel the style did not touch has alpha 0. Tests use this to
    // tell "nothing drawn" from a drawn colour.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QStyleOption opt;
    opt.rect = QRect(QPoint(0, 0), size);
    opt.state = state;
    QPainter p(&image);
    kitStyle().drawPrimitive(element, &opt, &p, widget);
    return image;
}

// The name leaves out alpha: a faint pixel of the right colour also matches. Where opacity
// matters, the tests read alpha directly.
QString rgbAt(const QImage &image, int x, int y) { return QColor(image.pixel(x, y)).name(); }

} // namespace

class TestPainting : public QObject
{
    Q_OBJECT

private slots:
    // The expected hex values are those of Daylight, so the theme is fixed before the first test.
    void initTestCase() { OstrelStyle::install(*qApp, OstrelTheme::Daylight); }

    void checkBoxStates_data()
    {
        // The state travels as a plain int, because QFETCH needs a type that the test table knows.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("border");
        QTest::addColumn<bool>("mark");
        using S = QStyle::StateFlag;
        QTest::newRow("checked") << int(S::State_On | S::State_Enabled) << "#1f5fff" << "#1f5fff" << true;
        // Disabled is expressed by leaving State_Enabled out. The mark is still expected, only on
        // a grey box.
        QTest::newRow("checked disabled") << int(S::State_On) << "#eceef2" << "#e0e3e9" << true;
        QTest::newRow("unchecked") << int(S::State_Off | S::State_Enabled) << "#f4f5f7" << "#e0e3e9" << false;
        QTest::newRow("unchecked disabled") << int(S::State_Off) << "#ffffff" << "#eceef2" << false;
        QTest::newRow("partial") << int(S::State_NoChange | S::State_Enabled) << "#1f5fff" << "#1f5fff" << true;
    }

    void checkBoxStates()
    {
        QFETCH(int, state);
        QFETCH(QString, fill);
        QFETCH(QString, border);
        QFETCH(bool, mark);
        const QImage img = paintPrimitive(QStyle::PE_IndicatorCheckBox, QStyle::State(state), QSize(30, 30));
        // In the 30-pixel box (4, 4) lies past the border and clear of the mark, and (15, 0) is
        // the middle of the top edge.
        QCOMPARE(rgbAt(img, 4, 4), fill);
        QCOMPARE(rgbAt(img, 15, 0), border);
        // The tick passes through (0.43 w, 0.71 h); the dash lies on the vertical centre.
        const bool partial = state & QStyle::State_NoChange;
        // For 30 pixels this gives 0.43 * 30 = 12.9 and 0.71 * 30 = 21.3, so (13, 21). The dash is
        // looked for at the centre.
        const QColor tick = partial ? QColor(img.pixel(15, 15)) : QColor(img.pixel(13, 21));
        // The mark only has to differ from the fill, because blending at its edge makes the exact
        // colour depend on the drawing.
        if (mark)
            QVERIFY2(tick.name() != fill, qPrintable(tick.name()));
        else
            QCOMPARE(tick.name(), fill);
        if (partial) // no tick where the check would run
            QCOMPARE(rgbAt(img, 13, 21), fill);
    }

    void lineEditFocusRing()
    {
        // Antialiased 1-px lines on whole coordinates cover two rows half each.
        auto bluish = [](const QColor &c) { return c.blue() > c.red() + 60; };
        // Only the tint is tested on the ring, as a half-covered row does not have the pure
        // accent. In #1f5fff blue is 224 above red, far over the limit of 60.
        const QImage focused = paintPrimitive(QStyle::PE_FrameLineEdit, QStyle::State_HasFocus, QSize(60, 30));
        QVERIFY(bluish(focused.pixelColor(30, 0)));
        const QImage idleRing = paintPrimitive(QStyle::PE_FrameLineEdit, QStyle::State_None, QSize(60, 30));
        // Compared with the idle frame and not with a fixed colour: what matters is that focus
        // changes the second row as well.
        QVERIFY(focused.pixelColor(30, 1) != idleRing.pixelColor(30, 1)); // the second ring
        QCOMPARE(rgbAt(focused, 30, 15), QStringLiteral("#f4f5f7"));
        const QImage idle = paintPrimitive(QStyle::PE_FrameLineEdit, QStyle::State_None, QSize(60, 30));
        QVERIFY(!bluish(idle.pixelColor(30, 0)));
        QCOMPARE(rgbAt(idle, 30, 2), QStringLiteral("#f4f5f7"));
    }

    void selectedRowShowsTheAccentBar()
    {
        const QImage sel = paintPrimitive(QStyle::PE_PanelItemViewItem, QStyle::State_Selected, QSize(40, 20));
        // The bar is two pixels wide and opaque, at x = 0 and 1.
        QCOMPARE(rgbAt(sel, 0, 10), QStringLiteral("#1f5fff"));
        QCOMPARE(rgbAt(sel, 1, 10), QStringLiteral("#1f5fff"));
        // The rest of the row gets only a tint, 31 of 255 or about 12 percent, so what lies
        // beneath shows through.
        QCOMPARE(sel.pixelColor(20, 10).alpha(), 31);
        // The pointer over a selected row must not paint over the bar.
        const QImage hover = paintPrimitive(QStyle::PE_PanelItemViewItem,
                                            QStyle::State_Selected | QStyle::State_MouseOver, QSize(40, 20));
        QCOMPARE(rgbAt(hover, 0, 10), QStringLiteral("#1f5fff"));
    }

    void noFocusRectOnButtons()
    {
        QPushButton button;
        // The widget handed to the style decides: for a push button nothing is drawn, so alpha
        // stays 0. The same call without a widget below draws the rectangle.
        const QImage img = paintPrimitive(QStyle::PE_FrameFocusRect, QStyle::State_None, QSize(20, 20), &button);
        QCOMPARE(img.pixelColor(1, 1).alpha(), 0);
        const QImage other = paintPrimitive(QStyle::PE_FrameFocusRect, QStyle::State_None, QSize(20, 20));
        QCOMPARE(rgbAt(other, 1, 5), QStringLiteral("#1f5fff"));
    }

    void treeBranchTriangle()
    {
        // Children without State_Open means a closed branch; (8, 10) falls inside its triangle.
        const QImage closed =
            paintPrimitive(QStyle::PE_IndicatorBranch, QStyle::State_Children, QSize(20, 20));
        QCOMPARE(rgbAt(closed, 8, 10), QStringLiteral("#5e6575"));
    }

    void menuItemsDrawLabelAndShortcut()
    {
        QMenu menu;
        QAction *save = menu.addAction(QStringLiteral("Save"));
        save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
        save->setCheckable(true);
        save->setChecked(true);
        menu.addAction(QStringLiteral("Close"))->setIcon(QIcon());
        // The grab only shows that a real menu can be painted. The positions are checked on the
        // single entry drawn below, whose rectangle is known.
        const QImage img = menu.grab().toImage();
        QVERIFY(!img.isNull());
        QStyleOptionMenuItem opt;
        opt.initFrom(&menu);
        opt.rect = QRect(0, 0, 200, 28);
        // The tab divides the label from the shortcut; the style has to draw the two parts at
        // opposite ends.
        opt.text = QStringLiteral("Save\tCtrl+S");
        opt.checked = true;
        opt.menuItemType = QStyleOptionMenuItem::Normal;
        QImage item(200, 28, QImage::Format_ARGB32);
        item.fill(Qt::transparent);
        {
            // The painter ends with this block, so the drawing is finished before the pixels are
            // read.
            QPainter p(&item);
            kitStyle().drawControl(QStyle::CE_MenuItem, &opt, &p, &menu);
        }
        // Looks for any pixel that is not white in the columns from x0 up to, but not including,
        // x1. An untouched transparent pixel would read as #000000 and count as ink, so the empty
        // middle also shows that the entry's background is filled white.
        auto inked = [&item](int x0, int x1) {
            for (int x = x0; x < x1; ++x)
                for (int y = 0; y < 28; ++y)
                    if (QColor(item.pixel(x, y)).name() != QStringLiteral("#ffffff"))
                        return true;
            return false;
        };
        QVERIFY(inked(4, 20));    // the check mark
        QVERIFY(inked(24, 60));   // Save, left
        QVERIFY(inked(150, 192)); // Ctrl+S, right-aligned
        QVERIFY(!inked(100, 140));
    }

    // The entry the keys or the pointer are on stands out from the others, through the application's style sheet.
    void theActiveMenuEntryIsMarked()
    {
        OstrelStyle::install(*qApp, OstrelTheme::Daylight);
        QMenu menu;
        menu.addAction(QStringLiteral("New project"));
        QAction *open = menu.addAction(QStringLiteral("Open project"));
        // Polishing and sizing come first, because the geometry asked for below depends on the
        // style's fonts and margins.
        menu.ensurePolished();
        menu.adjustSize();
        menu.setActiveAction(open);
        const QImage img = menu.grab().toImage();
        const QRect row = menu.actionGeometry(open);
        // Both rows are sampled at the same offset, 12 pixels in and at half height, so that the
        // two spots can be compared.
        const QColor marked(img.pixel(row.left() + 12, row.center().y()));
        const QColor plain(img.pixel(menu.actionGeometry(menu.actions().first()).left() + 12,
                                     menu.actionGeometry(menu.actions().first()).center().y()));
        QVERIFY2(marked != plain, qPrintable(marked.name() + QLatin1Char(' ') + plain.name()));
    }

    void treeRowsShowTheirTriangle()
    {
        OstrelStyle::install(*qApp, OstrelTheme::Daylight);
        OstrelTreeWidget tree;
        tree.setHeaderHidden(true);
        auto *top = new QTreeWidgetItem(&tree, {QStringLiteral("[DEFAULT]")});
        new QTreeWidgetItem(top, {QStringLiteral("Tanks")});
        tree.resize(200, 100);
        const QImage img = tree.grab().toImage();
        const QRect row = tree.visualItemRect(top);
        // The triangle sits in the indentation left of the row, half an indentation before its
        // text. Row rectangles are in viewport coordinates but the grab is of the whole tree, so
        // the point is mapped across the frame and margins.
        const QPoint centre = tree.viewport()->mapTo(&tree, QPoint(row.left() - tree.indentation() / 2, row.center().y()));
        int muted = 0;
        // Counts the triangle's colour in a square of 9 by 9 pixels. A count above 5 allows for
        // its exact shape and for blended edges.
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -4; dy <= 4; ++dy)
                muted += img.pixelColor(centre + QPoint(dx, dy)).name() == QStringLiteral("#5e6575");
        QVERIFY2(muted > 5, qPrintable(QString::number(muted)));
    }

    void treeRowsShowTheirBranchLines()
    {
        OstrelStyle::install(*qApp, OstrelTheme::Daylight);
        OstrelTreeWidget tree;
        tree.setHeaderHidden(true);
        tree.setIndentation(14);
        auto *a = new QTreeWidgetItem(&tree, {QStringLiteral("A")});
        auto *first = new QTreeWidgetItem(a, {QStringLiteral("A1")});
        auto *last = new QTreeWidgetItem(a, {QStringLiteral("A2")});
        auto *b = new QTreeWidgetItem(&tree, {QStringLiteral("B")});
        a->setExpanded(true);
        tree.resize(200, 160);
        // Only the viewport is grabbed, so row rectangles can be used as image positions without
        // mapping.
        const QImage img = tree.viewport()->grab().toImage();
        // Taken from the theme, and matched exactly: a line blended with its background would not
        // be found.
        const QString line = QColor(QLatin1String(ThemeColors::borderSubtle)).name();
        const auto lineAt = [&](int x, int y) { return img.pixelColor(x, y).name() == line; };
        const int indent = tree.indentation();
        const QRect firstRow = tree.visualItemRect(first);
        const QRect lastRow = tree.visualItemRect(last);
        // Each level's line runs in the middle of its own indentation: with 14 pixels that is 21
        // for the children and 7 for the top level.
        const int ownX = indent / 2 + indent; // the children's own level
        const int parentX = indent / 2;       // A's level: B follows A
        // A child with a sibling below reaches the bottom of its row; the last one stops at its centre.
        QVERIFY(lineAt(ownX, firstRow.top() + 1) && lineAt(ownX, firstRow.bottom() - 1));
        QVERIFY(lineAt(ownX, lastRow.top() + 1));
        QVERIFY(!lineAt(ownX, lastRow.bottom() - 1));
        // The horizontal stroke to the row's text, and A's line running on towards B.
        QVERIFY(lineAt(ownX + indent / 2 - 1, lastRow.center().y()));
        QVERIFY(lineAt(parentX, lastRow.bottom() - 1));
        // B is the last top-level row: its line stops at its centre.
        const QRect bRow = tree.visualItemRect(b);
        QVERIFY(lineAt(parentX, bRow.top() + 1));
        QVERIFY(!lineAt(parentX, bRow.bottom() - 1));
    }

    void cutCellsShowTheirWholeTextAsATip()
    {
        OstrelTreeWidget tree;
        tree.setColumnCount(2);
        // Without this the last column would stretch and ignore the 60 pixels set below. The first
        // column takes what is left of the 200, too little for the long text.
        tree.header()->setStretchLastSection(false);
        tree.header()->setSectionResizeMode(0, QHeaderView::Stretch);
        tree.header()->resizeSection(1, 60);
        const QString whole = QStringLiteral("Compressor discharge pressure setpoint");
        auto *cut = new QTreeWidgetItem(&tree, {whole, QStringLiteral("Float4 / bar")});
        auto *own = new QTreeWidgetItem(&tree, {whole, QStringLiteral("x")});
        // A tip the item already has must win over the one made from its cut text.
        own->setToolTip(0, QStringLiteral("its own tip"));
        auto *fits = new QTreeWidgetItem(&tree, {QStringLiteral("Ok"), QStringLiteral("y")});
        tree.resize(200, 120);
        tree.show();
        // The tip depends on the laid-out column widths and on a visible window, so the test waits
        // until the tree is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&tree, 30000));
        const auto tipAt = [&tree](QTreeWidgetItem *item, int column) {
            // Item views get their tool tip events through the viewport, so the position is given
            // in viewport coordinates and, for placing the tip, in global ones.
            const QPoint at = tree.visualRect(tree.indexFromItem(item, column)).center();
            QHelpEvent help(QEvent::ToolTip, at, tree.viewport()->mapToGlobal(at));
            QApplication::sendEvent(tree.viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        struct Case {
            QTreeWidgetItem *item;
            int column;
            bool cut;
            QString tip;
        };
        for (const Case &c : {Case{cut, 0, true, whole}, Case{cut, 1, true, QStringLiteral("Float4 / bar")},
                              Case{own, 0, true, QStringLiteral("its own tip")}, Case{fits, 0, false, QString()},
                              Case{fits, 1, false, QString()}}) {
            QToolTip::hideText();
            // A tip may linger for a moment after hideText. Without the wait, the cells that fit
            // would be judged by the tip of the case before them.
            QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 30000);
            QCOMPARE(tree.isTextCut(tree.indexFromItem(c.item, c.column)), c.cut);
            QCOMPARE(tipAt(c.item, c.column), c.tip);
        }
    }

    void cutCellsTipTheirTextAsWritten()
    {
        // A tag or view name is the device's or the file's text; the tip must not read it as markup.
        OstrelTreeWidget tree;
        // Read as markup, the tags would vanish from the text and the picture would be looked up,
        // so this name shows at once if it is not taken literally.
        const QString whole = QStringLiteral("<b>Pump</b> discharge <img src=\"/no/such/picture.png\"> pressure setpoint");
        auto *cut = new QTreeWidgetItem(&tree, {whole});
        tree.resize(120, 80);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree, 30000));
        QVERIFY(tree.isTextCut(tree.indexFromItem(cut, 0)));
        const QPoint at = tree.visualItemRect(cut).center();
        QHelpEvent help(QEvent::ToolTip, at, tree.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.viewport(), &help);
        QVERIFY(QToolTip::isVisible());
        const QString tip = QToolTip::text();
        // Both ways of showing the text are accepted. If the tip is rich text it is turned back to
        // plain text first: escaped characters come back as written, while real tags would be lost
        // and the comparison would fail.
        const QString shown = Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
        QCOMPARE(shown, whole);
        QToolTip::hideText();
    }

    void tabCloseGlyphAndPopups()
    {
        const QPixmap pm = tabCloseGlyph(Qt::red, Qt::transparent);
        // The glyph is 16 logical pixels wide, so the pixmap grows with the screen's pixel ratio.
        QCOMPARE(pm.size(), QSize(16, 16) * qApp->devicePixelRatio());
        QMenu menu;
        // Polishing is enough for the style to make the menu translucent and frameless; the menu
        // need not be shown.
        menu.ensurePolished();
        QVERIFY(menu.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(menu.windowFlags() & Qt::FramelessWindowHint);
        const auto flags = menu.windowFlags();
        // The menu is already prepared, so a second call must leave the flags alone. Qt hides a
        // visible widget when its window flags are set again, which would close an open popup.
        makeRoundedPopup(&menu, 12);
        QCOMPARE(menu.windowFlags(), flags);
    }
};

UIKIT_TEST(TestPainting)

} // namespace painting
#include "TestPainting.moc"
