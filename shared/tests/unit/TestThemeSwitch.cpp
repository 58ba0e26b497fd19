/*
 * Checks that a running application can change theme or active module and have its existing
 * widgets follow. Style sheet text is rewritten through a colour map, while accent buttons get
 * their sheets made anew and content marked as the user's keeps its colours. The theme and the
 * active module are state of the whole application, so each test that changes one puts it back
 * before it ends.
 */
#include "TestRegistry.h"

#include "ostrel/style/OstrelStyle.h"
#include "ostrel/style/ThemeSwitch.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace themeswitch {

using namespace ostrel::tessan;

class TestThemeSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { OstrelStyle::install(*qApp, OstrelTheme::Daylight); }

    void remapText_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Colours match whatever their letter case, and the replacement is written in lower case.
        QTest::newRow("tokens") << "background: #FFFFFF; color: #1b2030;" << "background: #13151a; color: #d8dbe2;";
        QTest::newRow("foreign") << "color: #123456;" << "color: #123456;";
        QTest::newRow("rgba") << "rgba(12, 14, 19, 10)" << "rgba(255, 255, 255, 13)";
        // An rgba colour is matched as exact text, so the same numbers without spaces are left
        // alone.
        QTest::newRow("rgba spacing") << "rgba(12,14,19,10)" << "rgba(12,14,19,10)";
        // Only six-digit colours are mapped. The eight-digit one begins with #ffffff, which a
        // plain text replacement would change, leaving two stray digits.
        QTest::newRow("short and long hex") << "#fff #ffffffff" << "#fff #ffffffff";
        QTest::newRow("first token wins") << "#eceef2 #1f5fff #1a50db" << "#1d2027 #5c8dff #7aa2ff";
        QTest::newRow("module accent") << "border: 1px solid #6d28d9" << "border: 1px solid #a78bfa";
        QTest::newRow("empty") << "" << "";
    }

    void remapText()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // The map has a direction: its keys are Daylight colours and its values Night ones.
        const ThemeColorMap map = buildThemeColorMap(OstrelTheme::Daylight, OstrelTheme::Night);
        QCOMPARE(remapStyleSheetColors(in, map), out);
    }

    void switchRecolousChromeButNotUserContent()
    {
        QWidget window;
        auto *owned = new QLabel(QStringLiteral("owned"), &window);
        owned->setStyleSheet(QStringLiteral("QLabel { background: #ffffff; color: #1b2030; }"));
        auto *button = new QPushButton(QStringLiteral("Go"), &window);
        button->setProperty("variant", QStringLiteral("primary"));
        // Builds the button's sheet from its variant property. After the switch it must hold the
        // Night fill.
        refreshAccentButton(button);
        auto *custom = new QPushButton(QStringLiteral("Mine"), &window);
        custom->setStyleSheet(QStringLiteral("QPushButton { color: #1b2030; }"));
        // A swatch showing a colour the user picked for a screen: data, not chrome.
        auto *userBox = new QWidget(&window);
        // The mark is on the parent only, so the swatch is spared as its descendant, in both its
        // sheet and its palette.
        userBox->setProperty(kUserContentProperty, true);
        auto *swatch = new QLabel(userBox);
        swatch->setStyleSheet(QStringLiteral("background: #ffffff;"));
        QPalette userPal = swatch->palette();
        userPal.setColor(QPalette::Window, QColor(QStringLiteral("#ffffff")));
        swatch->setPalette(userPal);
        auto *plain = new QLabel(&window);

        auto *tree = new QTreeWidget(&window);
        tree->setColumnCount(2);
        auto *top = new QTreeWidgetItem(tree, {QStringLiteral("a"), QStringLiteral("b")});
        top->setForeground(0, QColor(QStringLiteral("#1b2030")));
        QLinearGradient gradient(0, 0, 1, 1);
        gradient.setColorAt(0, QColor(QStringLiteral("#ffffff")));
        top->setBackground(1, QBrush(gradient));
        // Nested one level down, so the recolouring has to descend into child items.
        auto *child = new QTreeWidgetItem(top, {QStringLiteral("c")});
        child->setForeground(0, QColor(QStringLiteral("#5e6575")));
        auto *userItem = new QTreeWidgetItem(tree, {QStringLiteral("u")});
        userItem->setData(0, kUserContentItemRole, true);
        userItem->setForeground(0, QColor(QStringLiteral("#1b2030")));

        QSignalSpy spy(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged);
        OstrelStyle::applyTheme(*qApp, OstrelTheme::Night);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(owned->styleSheet(), QStringLiteral("QLabel { background: #13151a; color: #d8dbe2; }"));
        QVERIFY(button->styleSheet().contains(QLatin1String("#2f66e8"))); // regenerated, Night accentFill
        QCOMPARE(custom->styleSheet(), QStringLiteral("QPushButton { color: #d8dbe2; }"));
        QCOMPARE(swatch->styleSheet(), QStringLiteral("background: #ffffff;"));
        QCOMPARE(swatch->palette().color(QPalette::Window).name(), QStringLiteral("#ffffff"));
        // A palette set on the label itself would stop it from following the application's palette
        // later.
        QVERIFY(!plain->testAttribute(Qt::WA_SetPalette));
        QCOMPARE(top->foreground(0).color().name(), QStringLiteral("#d8dbe2"));
        // A gradient has no single colour to look up. It has to remain a gradient and not collapse
        // into a solid brush.
        QVERIFY(top->background(1).gradient());
        QCOMPARE(child->foreground(0).color().name(), QStringLiteral("#808696"));
        QCOMPARE(userItem->foreground(0).color().name(), QStringLiteral("#1b2030"));
        QCOMPARE(qApp->palette().color(QPalette::Window).name(), QStringLiteral("#0a0b0e"));

        // The same theme again changes and emits nothing; back and forth emits each time.
        setTheme(OstrelTheme::Night);
        QCOMPARE(spy.count(), 1);
        setTheme(OstrelTheme::Daylight);
        setTheme(OstrelTheme::Night);
        QCOMPARE(spy.count(), 3);
        setTheme(OstrelTheme::Daylight);
    }

    void workspaceChangeRefreshesOnlyAccentChrome()
    {
        QPushButton button(QStringLiteral("Run"));
        // Widgets are normally polished when first shown. This one is not shown, so the style is
        // made to take it up here.
        button.ensurePolished();
        // Kept to prove that a module change leaves the application's sheet alone; setting that
        // again would restyle every widget.
        const QString appSheet = qApp->styleSheet();
        setActiveModule(4);
        QVERIFY(button.styleSheet().contains(QLatin1String("border-color: #0369a1")));
        setActiveModule(2);
        QVERIFY(button.styleSheet().contains(QLatin1String("border-color: #0891b2")));
        QCOMPARE(qApp->styleSheet(), appSheet);
        QCOMPARE(qApp->palette().color(QPalette::Highlight), selectionBgColor());
        setActiveModule(0);
    }
};

UIKIT_TEST(TestThemeSwitch)

} // namespace themeswitch
#include "TestThemeSwitch.moc"
