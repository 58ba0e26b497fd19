// The Properties dock on a 1366x768 laptop shown at 150 % (911x512 to the program), where the
// dock is at its narrowest: every value box of every category shows its whole text or lies
// where the dock scrolls sideways to it, and the category tabs show their labels whole, those
// that do not fit reached by the strip's arrows.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "inspector/PropertyEditor.h"

#include "ostrel/widgets/TabBars.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>

#include <memory>

namespace inspectorlaptopscaleroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

// The room a line edit leaves its text.
int textRoom(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins margins = edit->textMargins();
    // The line edit keeps two pixels of its own on each side of the text.
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left()
           - margins.right() - 4;
}

// What a box shows and the room it has for it; an empty text for a widget that is no value box.
std::pair<QString, int> shownAndRoom(QWidget *w)
{
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) {
        auto *edit = spin->findChild<QLineEdit *>();
        return {spin->text(), edit ? textRoom(edit) : 0};
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        if (combo->isEditable())
            return {combo->currentText(), textRoom(combo->lineEdit())};
        QStyleOptionComboBox option;
        option.initFrom(combo);
        return {combo->currentText(),
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width()};
    }
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        if (qobject_cast<QAbstractSpinBox *>(edit->parentWidget()) || qobject_cast<QComboBox *>(edit->parentWidget()))
            return {};
        return {edit->text(), textRoom(edit)};
    }
    return {};
}

} // namespace

class TestInspectorLaptopScaleRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    PropertyEditor *inspector() const { return window->propertyInspector(); }

    // Every value box on show cut as the dock lays it out now, or lying where the dock does not
    // scroll to.
    QString cutValues() const
    {
        auto *scroll = inspector()->findChild<QScrollArea *>(QStringLiteral("inspectorScroll"));
        QWidget *column = scroll->widget();
        QStringList cuts;
        for (QWidget *w : column->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            const auto [text, room] = shownAndRoom(w);
            if (text.isEmpty())
                continue;
            const QString name = w->property("propertyName").toString();
            if (w->fontMetrics().horizontalAdvance(text) > room)
                cuts << QStringLiteral("%1 \"%2\" (%3 px in %4)")
                            .arg(name, text)
                            .arg(w->fontMetrics().horizontalAdvance(text))
                            .arg(room);
            const QRect at(w->mapTo(column, QPoint(0, 0)), w->size());
            const int reach = scroll->viewport()->width() + scroll->horizontalScrollBar()->maximum();
            if (at.right() >= std::min(column->width(), reach))
                cuts << QStringLiteral("%1 \"%2\" ends at %3, the dock scrolls to %4").arg(name, text).arg(at.right()).arg(reach);
        }
        return cuts.join(QStringLiteral("; "));
    }

    // Tab labels the strip cuts, or a tab it neither shows nor has arrows for.
    static QString cutTabs(InspectorTabBar *tabs)
    {
        QStringList cuts;
        const QFontMetrics font(tabs->font());
        const QStringList ids = InspectorTabBar::defaultCategories();
        const int room = tabs->scrollsTabs() ? tabs->scrollArrowRect(-1).left() : tabs->width();
        for (int i = 0; i < ids.size(); ++i) {
            const QString label = InspectorTabBar::categoryLabel(ids.at(i));
            const QRect at = tabs->tabRect(i);
            if (at.isNull()) {
                if (!tabs->scrollsTabs())
                    cuts << QStringLiteral("\"%1\" not shown").arg(label);
                continue;
            }
            if (at.right() >= room || font.horizontalAdvance(label) > at.width())
                cuts << QStringLiteral("\"%1\" at %2..%3 in %4").arg(label).arg(at.left()).arg(at.right()).arg(room);
        }
        return cuts.join(QStringLiteral("; "));
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        // The case at hand: the dock as narrow as the window makes it on this screen.
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockProperties"));
        QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), 30000);
        QVERIFY2(dock->width() <= 240, qPrintable(QString::number(dock->width())));
    }

    void cleanupTestCase() { window.reset(); }

    void everyValueShowsWhole_data()
    {
        QTest::addColumn<QVariantMap>("component");
        QTest::newRow("label") << QVariantMap{{"id", "l1"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 1200},
                                              {"height", 40}, {"screenName", "Main"},
                                              {"props", QVariantMap{{"text", "Pump 12"}, {"longPressMs", 1200},
                                                                    {"qualityMark", "standard"}}}};
        QTest::newRow("button") << QVariantMap{{"id", "b1"}, {"type", "button"}, {"x", -1250}, {"y", 8888}, {"width", 120},
                                               {"height", 40}, {"screenName", "Main"},
                                               {"props", QVariantMap{{"text", "Cancel"}}}};
    }

    // In every category: each value box shows its text whole, or the dock scrolls sideways to it.
    void everyValueShowsWhole()
    {
        QFETCH(QVariantMap, component);
        auto *tabs = inspector()->findChild<InspectorTabBar *>();
        inspector()->populateFromJson(component.value("id").toString(), component);
        QTRY_VERIFY_WITH_TIMEOUT(tabs->isVisible(), 30000);
        for (const QString &category : InspectorTabBar::defaultCategories()) {
            if (!tabs->isCategoryEnabled(category))
                continue;
            inspector()->setInspectorCategory(category);
            QTRY_COMPARE_WITH_TIMEOUT(tabs->currentCategory(), category, 30000);
            QString cuts;
            const bool whole = QTest::qWaitFor([&] { return (cuts = cutValues()).isEmpty(); }, 20000);
            if (!whole)
                ostrel::test::screenshotAs(QStringLiteral("laptop-150-inspector-%1-%2-cut.png")
                                               .arg(QString::fromLatin1(QTest::currentDataTag()), category));
            QVERIFY2(whole, qPrintable(category + QStringLiteral(": ") + cuts));
            ostrel::test::screenshotAs(QStringLiteral("laptop-150-inspector-%1-%2.png")
                                           .arg(QString::fromLatin1(QTest::currentDataTag()), category));
            QVERIFY2(cutTabs(tabs).isEmpty(), qPrintable(cutTabs(tabs)));
            QVERIFY2(!tabs->tabRect(int(InspectorTabBar::defaultCategories().indexOf(category))).isNull(),
                     qPrintable(category + QStringLiteral(" is current but its tab is not shown")));
        }
        inspector()->setInspectorCategory(QStringLiteral("props"));
        inspector()->clearJsonSelection();
    }

    // A move on the canvas refreshes the position boxes in place: longer values show whole too.
    void aPositionRefreshedInPlaceShowsWhole()
    {
        QVariantMap label{{"id", "l2"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10},
                          {"screenName", "Main"}};
        auto *tabs = inspector()->findChild<InspectorTabBar *>();
        inspector()->populateFromJson(QStringLiteral("l2"), label);
        QTRY_VERIFY_WITH_TIMEOUT(tabs->isVisible(), 30000);
        inspector()->setInspectorCategory(QStringLiteral("layout"));
        QString cuts;
        QVERIFY2(QTest::qWaitFor([&] { return (cuts = cutValues()).isEmpty(); }, 20000), qPrintable(cuts));
        label.insert("x", -8888);
        label.insert("y", 9999);
        label.insert("width", 8888);
        inspector()->populateFromJson(QStringLiteral("l2"), label);
        const bool whole = QTest::qWaitFor([&] { return (cuts = cutValues()).isEmpty(); }, 20000);
        if (!whole)
            ostrel::test::screenshotAs(QStringLiteral("laptop-150-inspector-moved-cut.png"));
        QVERIFY2(whole, qPrintable(cuts));
        inspector()->setInspectorCategory(QStringLiteral("props"));
        inspector()->clearJsonSelection();
    }

    // The arrows take the strip to its last tab and back, each tab whole on the way.
    void theTabArrowsReachEveryTab()
    {
        auto *tabs = inspector()->findChild<InspectorTabBar *>();
        inspector()->populateFromJson(QStringLiteral("l1"), {{"id", "l1"}, {"type", "label"}, {"screenName", "Main"}});
        QTRY_VERIFY_WITH_TIMEOUT(tabs->isVisible(), 30000);
        QVERIFY(tabs->scrollsTabs());
        const int last = int(InspectorTabBar::defaultCategories().size()) - 1;
        for (int step = 0; step < last && tabs->tabRect(last).isNull(); ++step) {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->scrollArrowRect(1).center());
            QVERIFY2(cutTabs(tabs).isEmpty(), qPrintable(cutTabs(tabs)));
        }
        QVERIFY(!tabs->tabRect(last).isNull());
        // A click on the tab it brought into view picks that category.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(last).center());
        QCOMPARE(tabs->currentCategory(), InspectorTabBar::defaultCategories().at(last));
        for (int step = 0; step < last && tabs->tabRect(0).isNull(); ++step)
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->scrollArrowRect(-1).center());
        QVERIFY(!tabs->tabRect(0).isNull());
        QCOMPARE(tabs->currentCategory(), InspectorTabBar::defaultCategories().at(last));
        inspector()->setInspectorCategory(QStringLiteral("props"));
        inspector()->clearJsonSelection();
    }
};

} // namespace inspectorlaptopscaleroad

using inspectorlaptopscaleroad::TestInspectorLaptopScaleRoad;
TESSAN_TEST(TestInspectorLaptopScaleRoad)

#include "TestInspectorLaptopScaleRoad.moc"
