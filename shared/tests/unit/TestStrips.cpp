/*
 * Drives the strip widgets with synthetic mouse and key events and checks the signals they emit,
 * their geometry and a few painted pixels. Each test builds its own widgets on the stack, so the
 * tests share nothing but the application style, which has to be installed before the first of
 * them runs. Nothing is shown on screen: a widget is given a size, a point is taken from its own
 * rectangles or written as a fixed coordinate, and the event goes straight to it. Spies are
 * created just before the actions they count, and several checks rely on the state left by the
 * lines above them.
 */
#include "TestRegistry.h"

#include "ostrel/style/OstrelStyle.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/ZoomCluster.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>

namespace strips {

using namespace ostrel::tessan;

namespace {
// Grabbing renders the widget even though it was never shown. The point is in image pixels, which
// match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget &w, const QPoint &p) { return w.grab().toImage().pixelColor(p); }
} // namespace

class TestStrips : public QObject
{
    Q_OBJECT

private slots:
    // The hex colours compared further down are those of the Daylight theme, so another theme here
    // would break the pixel checks.
    void initTestCase() { OstrelStyle::install(*qApp, OstrelTheme::Daylight); }

    void breadcrumb()
    {
        BreadcrumbBar bar;
        bar.resize(400, 26);
        QSignalSpy spy(&bar, &BreadcrumbBar::segmentActivated);
        bar.setSegments({{QStringLiteral("only"), QStringLiteral("Plant")}});
        QCOMPARE(bar.segmentAt(bar.segmentRects().at(0).center()), -1); // the last is never clickable
        // Of these three only the first can be hit: the middle one has an empty id and the last
        // one is the current place.
        bar.setSegments({{QStringLiteral("project"), QStringLiteral("Plant")},
                         {QString(), QStringLiteral("Hallix")},
                         {QStringLiteral("view"), QStringLiteral("Main")}});
        const QList<QRect> rects = bar.segmentRects();
        QCOMPARE(rects.at(0).left(), 12);
        QCOMPARE(bar.segmentAt(rects.at(1).center()), -1);
        // The click on the segment without an id must emit nothing, so two clicks leave one
        // signal, and it carries "project".
        QTest::mouseClick(&bar, Qt::LeftButton, {}, rects.at(1).center());
        QTest::mouseClick(&bar, Qt::LeftButton, {}, rects.at(0).center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("project"));
    }

    void inspectorTabs()
    {
        InspectorTabBar bar;
        // At its hinted width the bar shows every tab, so each tabRect() below is a real rectangle
        // to click.
        bar.resize(bar.sizeHint());
        QCOMPARE(bar.currentCategory(), QStringLiteral("props"));
        QSignalSpy spy(&bar, &InspectorTabBar::categoryActivated);
        // The tab at index 1 is the disabled one: its click neither emits nor moves the current
        // category.
        bar.setCategoryEnabled(QStringLiteral("style"), false);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(1).center());
        QCOMPARE(spy.count(), 0);
        QVERIFY(!bar.isCategoryEnabled(QStringLiteral("style")));
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(0).center());
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(2).center());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(bar.currentCategory(), QStringLiteral("layout"));
        // An unknown id is ignored and does not clear the selection.
        bar.setCurrentCategory(QStringLiteral("nope"));
        QCOMPARE(bar.currentCategory(), QStringLiteral("layout"));
        // With every category disabled there is no fallback to offer, so the answer is an empty
        // id.
        for (const QString &id : InspectorTabBar::defaultCategories())
            bar.setCategoryEnabled(id, false);
        QCOMPARE(bar.firstEnabledCategory(), QString());
        QCOMPARE(InspectorTabBar::categoryLabel(QStringLiteral("x")), QString());
    }

    // Narrower than its tabs: the strip shows the ones that fit whole, follows the current one,
    // and its arrows reach the rest; wide enough, it has no arrows and keeps its places.
    void inspectorTabsScrollWhenNarrow()
    {
        InspectorTabBar bar;
        const QStringList ids = InspectorTabBar::defaultCategories();
        bar.resize(bar.sizeHint());
        QVERIFY(!bar.scrollsTabs());
        QCOMPARE(bar.scrollArrowRect(1), QRect());
        // QRect::right() is left + width - 1, so a last tab that ends flush with the bar gives
        // width - 1.
        QCOMPARE(bar.tabRect(int(ids.size()) - 1).right(), bar.width() - 1);
        // Being 20 pixels short is enough to bring in the arrows.
        bar.resize(bar.sizeHint().width() - 20, 26);
        QVERIFY(bar.scrollsTabs());
        // A null rectangle marks a tab that is scrolled out and is skipped. A shown tab must start
        // at 0 or later and end before the back arrow, so a tab cut off at either side fails.
        const auto whole = [&bar, &ids] {
            for (int i = 0; i < ids.size(); ++i) {
                const QRect at = bar.tabRect(i);
                if (!at.isNull() && (at.left() < 0 || at.right() >= bar.scrollArrowRect(-1).left()))
                    return false;
            }
            return true;
        };
        QVERIFY(whole());
        QVERIFY(bar.tabRect(int(ids.size()) - 1).isNull());
        // Selecting the last category from code scrolls it into view, which pushes the first tab
        // out.
        bar.setCurrentCategory(ids.last());
        QVERIFY(!bar.tabRect(int(ids.size()) - 1).isNull());
        QVERIFY(whole());
        QVERIFY(bar.tabRect(0).isNull());
        // The argument -1 names the back arrow. Its rectangle is asked for again before each
        // click, as the first click has already scrolled the strip.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.scrollArrowRect(-1).center());
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.scrollArrowRect(-1).center());
        QCOMPARE(bar.firstShownTab(), 0);
        QVERIFY(whole());
        // Created after the scrolling, so the count covers the tab click alone. That tab has a
        // rectangle again only because the strip is back at its start.
        QSignalSpy spy(&bar, &InspectorTabBar::categoryActivated);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(0).center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(bar.currentCategory(), ids.first());
        bar.resize(bar.sizeHint());
        QCOMPARE(bar.firstShownTab(), 0);
        QVERIFY(!bar.scrollsTabs());
    }

    void leftDockTabs()
    {
        LeftDockTabBar bar;
        bar.resize(300, 28);
        // The badge stops counting after 99: 100 gives "99+", while 0 gives no text at all.
        QCOMPARE(LeftDockTabBar::badgeText(99), QStringLiteral("99"));
        QCOMPARE(LeftDockTabBar::badgeText(100), QStringLiteral("99+"));
        QCOMPARE(LeftDockTabBar::badgeText(0), QString());
        // A negative count is clamped, so -4 is stored as 0.
        bar.setProblemCount(-4, true);
        QCOMPARE(bar.problemCount(), 0);
        // The label of the "views" tab depends on the workspace, and a workspace the bar does not
        // know falls back to "Views".
        bar.setWorkspaceId(QStringLiteral("reporting"));
        QCOMPARE(bar.tabLabel(QStringLiteral("views")), QStringLiteral("Reports"));
        bar.setWorkspaceId(QStringLiteral("unknown"));
        QCOMPARE(bar.tabLabel(QStringLiteral("views")), QStringLiteral("Views"));
        QSignalSpy spy(&bar, &LeftDockTabBar::tabActivated);
        // The second click leaves the tab at index 2 current, which the underline check below
        // depends on. That check reads row 27, the last row of a bar 28 pixels high.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(0).center());
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(2).center());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(bar.currentTab(), QStringLiteral("problems"));
        // The current tab carries the accent underline.
        QCOMPARE(pixel(bar, QPoint(bar.tabRect(2).center().x(), 27)).name(), QStringLiteral("#1f5fff"));
        // The tabs fill the whole width: in a bar of 300 pixels the last column is 299.
        QCOMPARE(bar.tabRect(2).right(), 299);
    }

    void workspaceRail()
    {
        WorkspaceRail rail;
        rail.resize(46, 400);
        QCOMPARE(rail.workspaces().size(), 6);
        // Six rows of 42 pixels and 46 more make a minimum height of 298.
        QCOMPARE(rail.minimumSizeHint(), QSize(46, 42 * 6 + 46));
        QSignalSpy activated(&rail, &WorkspaceRail::workspaceActivated);
        QSignalSpy changed(&rail, &WorkspaceRail::activeWorkspaceChanged);
        QSignalSpy prefs(&rail, &WorkspaceRail::preferencesRequested);
        // The rows start 4 pixels down and are 42 high, so y = 56 lies 10 pixels into the second
        // row, "scripting".
        QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(20, 4 + 42 + 10));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("scripting"));
        // A click only reports the wish. The active workspace stays empty until
        // setActiveWorkspace() is called.
        QCOMPARE(rail.activeWorkspace(), QString());
        // Ten pixels above the bottom edge the click lands on the preferences button, not on a
        // workspace.
        QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(20, 390));
        QCOMPARE(prefs.count(), 1);
        // Setting the same id again is no change, so the two calls emit one signal.
        rail.setActiveWorkspace(QStringLiteral("scripting"));
        rail.setActiveWorkspace(QStringLiteral("scripting"));
        QCOMPARE(changed.count(), 1);
        // The accent mark of the active row is in the leftmost column; y = 66 is 20 pixels into
        // the second row.
        QCOMPARE(pixel(rail, QPoint(0, 4 + 42 + 20)).name(), QStringLiteral("#1f5fff"));
        // The new list no longer holds "scripting", so the active id is cleared, and this happens
        // without activeWorkspaceChanged: the count stays at 1.
        rail.setWorkspaces({{QStringLiteral("hallix"), QStringLiteral("Hallix"), QStringLiteral(":/icons/hallix.svg")}});
        QCOMPARE(rail.activeWorkspace(), QString());
        QCOMPARE(changed.count(), 1);
    }

    void zoomCluster()
    {
        ZoomCluster zoom;
        QCOMPARE(zoom.size(), QSize(121, 24));
        // 0.004 is 0.4 percent, which would round to 0 but is raised to 1. 0.125 is 12.5 percent
        // and rounds up to 13.
        QCOMPARE(ZoomCluster::percentText(0.004), QStringLiteral("1%"));
        QCOMPARE(ZoomCluster::percentText(0.125), QStringLiteral("13%"));
        zoom.setZoom(1.0000000000001);
        QCOMPARE(zoom.zoom(), 1.0);
        QSignalSpy spy(&zoom, &ZoomCluster::zoomOpRequested);
        // Four clicks from left to right give three requests, as the percentage field at x = 45 is
        // not a button. hitTest() answers -1 for the same point.
        QTest::mouseClick(&zoom, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(&zoom, Qt::LeftButton, {}, QPoint(45, 10)); // the percentage field
        QTest::mouseClick(&zoom, Qt::LeftButton, {}, QPoint(80, 10));
        QTest::mouseClick(&zoom, Qt::LeftButton, {}, QPoint(110, 10));
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("zoomOut"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("zoomIn"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("fit"));
        QCOMPARE(ZoomCluster::hitTest(QPoint(45, 10)), -1);
    }

    void segmentedControl()
    {
        ui::SegmentedControl seg;
        QSignalSpy changed(&seg, &ui::SegmentedControl::currentIndexChanged);
        QSignalSpy activated(&seg, &ui::SegmentedControl::segmentActivated);
        // The first segment added becomes current by itself, without currentIndexChanged.
        seg.addSegment(QStringLiteral("Design"), QStringLiteral("Edit"));
        seg.addSegment(QStringLiteral("Preview"), QStringLiteral("Run"), QStringLiteral("play_arrow"));
        seg.addSegment(QStringLiteral("Logic"), QStringLiteral("Graph"));
        QCOMPARE(seg.currentIndex(), 0);
        QCOMPARE(changed.count(), 0);
        seg.resize(seg.sizeHint());
        QCOMPARE(seg.sizeHint().height(), 28);
        // Segments follow one another without a gap after an inset of 3 pixels.
        QCOMPARE(seg.segmentRect(1).left(), 3 + seg.segmentWidth(0));

        // Clicking the current segment still reports an activation but no change of index.
        QTest::mouseClick(&seg, Qt::LeftButton, {}, seg.segmentRect(0).center());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(changed.count(), 0);
        // A disabled segment swallows the click and shows the given reason as its tip. Disabled
        // without a reason, it keeps its own tip, as segment 2 shows below.
        seg.setSegmentEnabled(1, false, QStringLiteral("Save first"));
        QTest::mouseClick(&seg, Qt::LeftButton, {}, seg.segmentRect(1).center());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(seg.toolTipAt(seg.segmentRect(1).center()), QStringLiteral("Save first"));
        seg.setSegmentEnabled(2, false);
        QCOMPARE(seg.toolTipAt(seg.segmentRect(2).center()), QStringLiteral("Graph"));

        // Arrows skip disabled segments and wrap; all disabled keeps the focus.
        seg.setSegmentEnabled(2, true);
        // Segment 1 is still disabled, so Right goes from 0 to 2, then wraps to 0, and Left wraps
        // back to 2.
        QTest::keyClick(&seg, Qt::Key_Right);
        QCOMPARE(seg.focusIndex(), 2);
        QTest::keyClick(&seg, Qt::Key_Right);
        QCOMPARE(seg.focusIndex(), 0);
        QTest::keyClick(&seg, Qt::Key_Left);
        QCOMPARE(seg.focusIndex(), 2);
        // Arrows only move the focus; Space selects the focused segment. The single change counted
        // so far is this one.
        QTest::keyClick(&seg, Qt::Key_Space);
        QCOMPARE(seg.currentIndex(), 2);
        QCOMPARE(changed.count(), 1);
        for (int i = 0; i < 3; ++i)
            seg.setSegmentEnabled(i, false);
        QTest::keyClick(&seg, Qt::Key_Left);
        QCOMPARE(seg.focusIndex(), 2);

        // With three segments, index 3 is out of range and becomes -1, which is a change and is
        // emitted.
        seg.setCurrentIndex(3);
        QCOMPARE(seg.currentIndex(), -1);
        QCOMPARE(changed.last().at(0).toInt(), -1);
        // -5 also becomes -1, which is already current, so nothing more is emitted.
        const int before = int(changed.count());
        seg.setCurrentIndex(-5);
        QCOMPARE(changed.count(), before);
    }

    void bindingChip()
    {
        // The braces matter: with parentheses this line would declare a function.
        ui::BindingChip empty{QString()};
        QCOMPARE(empty.toolTip(), QString());
        QCOMPARE(empty.accessibleName(), QStringLiteral("Binding "));
        ui::BindingChip chip(QStringLiteral("[DEFAULT]Very/Long/Path/To/A/Tag/Somewhere/Deep"));
        QCOMPARE(chip.toolTip(), QStringLiteral("Bound (tag): [DEFAULT]Very/Long/Path/To/A/Tag/Somewhere/Deep"));
        QCOMPARE(chip.minimumSizeHint(), QSize(80, 22));
        chip.resize(120, 22);
        QSignalSpy spy(&chip, &ui::BindingChip::clicked);
        QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(30, 10));
        // Pressed inside but released at x = 300, outside a chip 120 wide, this is not a click, so
        // the spy holds only the one before.
        QTest::mousePress(&chip, Qt::LeftButton, {}, QPoint(30, 10));
        QTest::mouseRelease(&chip, Qt::LeftButton, {}, QPoint(300, 10));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(pixel(chip, QPoint(11, 11)), tokenColor(ColorToken::accent));
        // The binding comes from the view file: its tip shows it as written, as a reader sees it.
        const QString marked = QStringLiteral("<b>[default]Tank</b><img src=\"/no/such/picture.png\">");
        chip.setBinding(marked, QStringLiteral("expr"));
        const QString tip = chip.toolTip();
        // A tip that Qt would take for rich text is turned back into the text a reader sees; a
        // plain one is compared as it is. Either way the markup in the binding must come out
        // literally.
        QCOMPARE(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
                 QStringLiteral("Bound (expr): ") + marked);
        // A tool tip wraps its text and never finishes a line of 65,536 blanks: a huge binding is cut.
        const QString huge = QStringLiteral("{a} <") + QString(70000, QLatin1Char(' ')) + QStringLiteral("5");
        chip.setBinding(huge, QStringLiteral("expr"));
        const QString hugeTip = Qt::mightBeRichText(chip.toolTip())
                                    ? QTextDocumentFragment::fromHtml(chip.toolTip()).toPlainText()
                                    : chip.toolTip();
        QVERIFY(hugeTip.startsWith(QStringLiteral("Bound (expr): {a} <")));
        QVERIFY(hugeTip.size() < 65536);
        // Only the tip is cut. The chip keeps all 70,006 characters of the binding.
        QCOMPARE(chip.text(), huge);
    }
};

UIKIT_TEST(TestStrips)

} // namespace strips
#include "TestStrips.moc"
