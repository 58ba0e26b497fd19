/*
 * These tests pin the colour tokens, module accents, fonts and theme settings declared in
 * OstrelTheme.h. The palette checks pass a theme explicitly, while the accent and ThemeColors
 * checks read process-wide state: the current theme, the active module and the accent switch.
 * Tests change that state freely, and cleanup puts it back before the next one runs. The last
 * tests work on the QSettings store instead, which outlives a single test.
 */
#include "TestPaths.h"
#include "TestRegistry.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tokens {

using namespace ostrel::tessan;

// Qt Test runs the private slots as tests, except that a name ending in _data supplies rows and
// cleanup runs between tests. Because Q_OBJECT sits in a .cpp, the generated TestTokens.moc has to
// be included after the class.
class TestTokens : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and each data row, also when a failed QCOMPARE has returned early.
    // Several tests set no theme first and rely on Daylight being current.
    void cleanup()
    {
        setModuleAccentSwitch(true);
        setActiveModule(0);
        setCurrentThemeState(OstrelTheme::Daylight);
    }

    void textAndColourFormsAgree()
    {
        for (OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            for (int i = 0; i < kColorTokenCount; ++i) {
                const QString text = QString::fromLatin1(paletteHex(theme, ColorToken(i)));
                const QColor c = paletteColor(theme, ColorToken(i));
                // Alpha is written as an integer from 0 to 255, not as a fraction. Opaque entries
                // must match QColor::name(), so they need lower-case #rrggbb.
                if (text.startsWith(QLatin1String("rgba(")))
                    QCOMPARE(text, QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
                else
                    QCOMPARE(text, c.name());
            }
        }
        QCOMPARE(paletteHex(OstrelTheme::Daylight, ColorToken::textDisabled), "#848996");
        QCOMPARE(paletteHex(OstrelTheme::Night, ColorToken::textDisabled), "#636774");
        // Ties the stored text to its sources: changing muted or bg in Night means recomputing
        // textDisabled as well.
        QCOMPARE(paletteColor(OstrelTheme::Night, ColorToken::textDisabled),
                 mixColors(paletteColor(OstrelTheme::Night, ColorToken::muted),
                           paletteColor(OstrelTheme::Night, ColorToken::bg), 0.75));
        QCOMPARE(paletteHex(OstrelTheme::Night, ColorToken::hover), "rgba(255, 255, 255, 13)");
        QCOMPARE(paletteColor(OstrelTheme::Night, ColorToken::hover).alpha(), 13);
        // A theme value other than 0 reads as Night.
        QCOMPARE(paletteHex(OstrelTheme(7), ColorToken::bg), "#0a0b0e");
        // Past the table: empty text, invalid colour.
        QCOMPARE(paletteHex(OstrelTheme::Daylight, ColorToken(kColorTokenCount)), "");
        QVERIFY(!paletteColor(OstrelTheme::Daylight, ColorToken(kColorTokenCount)).isValid());
    }

    void tokenFileMatchesTable()
    {
        QFile f(sourceDir() + QStringLiteral("/shared/tokens/ostrel-tokens.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray colors = QJsonDocument::fromJson(f.readAll())[QLatin1String("colors")].toArray();
        // The file holds one row fewer than the table, so the last token is not compared. A file
        // that fails to parse gives an empty array, which this check catches before the loop could
        // pass without comparing anything.
        QCOMPARE(colors.size(), kColorTokenCount - 1);
        for (int i = 0; i < colors.size(); ++i) {
            const QJsonArray row = colors[i].toArray();
            QCOMPARE(QString::fromLatin1(tokenName(ColorToken(i))), row[0].toString());
            QCOMPARE(QString::fromLatin1(paletteHex(OstrelTheme::Daylight, ColorToken(i))), row[1].toString());
            QCOMPARE(QString::fromLatin1(paletteHex(OstrelTheme::Night, ColorToken(i))), row[2].toString());
        }
    }

    void tokenForColorTakesTheFirstInTableOrder()
    {
        QCOMPARE(tokenForColor(QColor(QStringLiteral("#ffffff"))), std::optional(ColorToken::elevated));
        QCOMPARE(tokenForColor(QColor()), std::nullopt);
        QCOMPARE(tokenForColor(QColor(QStringLiteral("#123456"))), std::nullopt);
    }

    void themeColorsFollowTheTheme()
    {
        QCOMPARE(ThemeColors::bg, "#f4f5f7");
        setCurrentThemeState(OstrelTheme::Night);
        QCOMPARE(ThemeColors::bg, "#0a0b0e");
        QCOMPARE(ThemeColors::textDisabled, "#636774");
        QCOMPARE(ThemeColors::accent, "#5c8dff");
    }

    void moduleAccents()
    {
        setActiveModule(3);
        QCOMPARE(moduleAccentColor().name(), QStringLiteral("#6d28d9"));
        QCOMPARE(accentFillColor().name(), QStringLiteral("#6d28d9"));
        QCOMPARE(selectionBgColor().name(), QStringLiteral("#edeaf5"));
        QCOMPARE(focusRingColor(), QColor(0x6d, 0x28, 0xd9, 64));
        // darker(108) divides the HSV value by 1.08: the largest channel, 0xd9 = 217, drops to
        // about 201, and with 120 to about 181.
        QCOMPARE(accentFillHoverColor(), QColor(QStringLiteral("#6d28d9")).darker(108));
        QCOMPARE(accentFillPressedColor(), QColor(QStringLiteral("#6d28d9")).darker(120));
        // The module stays active across a theme change, but its fill has a separate value for
        // each theme.
        setCurrentThemeState(OstrelTheme::Night);
        QCOMPARE(accentFillColor().name(), QStringLiteral("#7c3aed"));
        QCOMPARE(selectionBgColor().name(), QStringLiteral("#252137"));
        setCurrentThemeState(OstrelTheme::Daylight);
        setActiveModule(2);
        QCOMPARE(accentFillColor().name(), QStringLiteral("#0e7490"));
        QVERIFY(!isDefaultAccent());
        // Modules without a palette, and the switch off, give the palette values.
        for (int module : {0, 1, 9}) {
            setActiveModule(module);
            QVERIFY(isDefaultAccent());
            QCOMPARE(accentFillColor().name(), QStringLiteral("#1f5fff"));
        }
        setActiveModule(4);
        applyModuleAccentEnabled(false);
        QVERIFY(isDefaultAccent());
        QCOMPARE(accentFillColor().name(), QStringLiteral("#1f5fff"));
        // Not the module formula: darker(108) would take the blue channel from 255 to about 236,
        // while this colour has 219.
        QCOMPARE(accentFillHoverColor().name(), QStringLiteral("#1a50db"));
        QCOMPARE(accentFillPressedColor(), QColor(QStringLiteral("#1f5fff")).darker(118));
        QCOMPARE(selectionBgColor().name(), QStringLiteral("#e7eeff"));
    }

    void typeScale()
    {
        const QFont xxl = uiFont(TextStyle::Xxl);
        QCOMPARE(xxl.family(), QStringLiteral("Geist"));
        QCOMPARE(xxl.pixelSize(), 26);
        QCOMPARE(xxl.weight(), QFont::Bold);
        QCOMPARE(xxl.letterSpacing(), 98.0);
        // The type matters as much as the number: 98 percent tightens the text slightly, whereas
        // absolute spacing would add 98 pixels.
        QCOMPARE(xxl.letterSpacingType(), QFont::PercentageSpacing);
        const QFont odd = uiFont(TextStyle(42));
        QCOMPARE(odd.pixelSize(), 13);
        QCOMPARE(odd.weight(), QFont::Normal);
    }

    void storedTheme_data()
    {
        QTest::addColumn<QVariantMap>("store");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("written");
        QTest::newRow("first start") << QVariantMap{} << 0 << QStringLiteral("daylight");
        // Any key in the store counts as an earlier run, so a missing theme then means Night
        // instead of Daylight.
        QTest::newRow("ran before") << QVariantMap{{QStringLiteral("appearance/moduleAccent"), false}} << 1
                                    << QStringLiteral("night");
        // Matching ignores case, and a recognised value is left as written.
        QTest::newRow("capitals kept") << QVariantMap{{QStringLiteral("appearance/theme"), QStringLiteral("NIGHT")}} << 1
                                       << QStringLiteral("NIGHT");
        QTest::newRow("daylight") << QVariantMap{{QStringLiteral("appearance/theme"), QStringLiteral("daylight")}} << 0
                                  << QStringLiteral("daylight");
        QTest::newRow("unknown value") << QVariantMap{{QStringLiteral("appearance/theme"), QStringLiteral("sepia")}} << 1
                                       << QStringLiteral("night");
    }

    void storedTheme()
    {
        QFETCH(QVariantMap, store);
        QFETCH(int, expected);
        QFETCH(QString, written);
        {
            std::unique_ptr<QSettings> s(settingsStore());
            // Reading the theme also writes it, so rows would affect each other. Without this,
            // "ran before" would find the "daylight" left by "first start" and return 0 instead of
            // 1.
            s->clear();
            for (auto it = store.cbegin(); it != store.cend(); ++it)
                s->setValue(it.key(), it.value());
        }
        // The full qualification is needed because this method has the same name and hides the
        // function.
        QCOMPARE(int(ostrel::tessan::storedTheme()), expected);
        std::unique_ptr<QSettings> s(settingsStore());
        QCOMPARE(s->value(QStringLiteral("appearance/theme")).toString(), written);
    }

    void settingsStoreIsSharedByBothPrograms()
    {
        std::unique_ptr<QSettings> s(settingsStore());
        QCOMPARE(s->organizationName(), QStringLiteral("Ostrel"));
        QCOMPARE(s->applicationName(), QStringLiteral("OstrelTessan"));
        // The .conf ending is what QSettings uses for its native format on Linux.
        QVERIFY(s->fileName().endsWith(QLatin1String("Ostrel/OstrelTessan.conf")));
        saveTheme(OstrelTheme::Night);
        setModuleAccentEnabled(false);
        QVERIFY(!moduleAccentEnabled());
        QCOMPARE(ostrel::tessan::storedTheme(), OstrelTheme::Night);
    }
};

UIKIT_TEST(TestTokens)

} // namespace tokens
#include "TestTokens.moc"
