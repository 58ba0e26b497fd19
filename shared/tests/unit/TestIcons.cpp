/*
 * Renders icons through the SVG and glyph engines and reads the resulting pixels back to check
 * colour, size, alpha and caching. The tests share one square SVG, written once before they run,
 * and the global theme state, which some of them switch to Night and cleanup sets back. Colours
 * are compared as exact hex names, so a changed theme token shows up here. Glyph tests need the
 * icon font and are skipped without it.
 */
#include "TestRegistry.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace icons {

using namespace ostrel::tessan;

namespace {

// The colour that most opaque pixels of the pixmap carry.
QColor dominantColour(const QPixmap &pm)
{
    // Only fully opaque pixels count, so blended edge pixels cannot win. The strict comparison
    // below keeps the lowest colour value on a tie, since the map runs in ascending order. With no
    // opaque pixel the result is an invalid colour, whose name reads "#000000".
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255)
                ++counts[img.pixel(x, y)];
    QRgb best = 0;
    int most = 0;
    for (const auto &[rgb, n] : counts)
        if (n > most)
            most = n, best = rgb;
    return most ? QColor::fromRgba(best) : QColor();
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_svg;

private slots:
    void initTestCase()
    {
        OstrelStyle::install(*qApp, OstrelTheme::Daylight);
        m_svg = m_dir.filePath(QStringLiteral("square.svg"));
        QFile f(m_svg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The square covers the whole picture and is filled with currentColor, so a sampled pixel
        // shows the colour the engine put in. The file closes at the end of this function, before
        // a test reads it.
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>"
                "<rect width='24' height='24' fill='currentColor'/></svg>");
    }

    // Runs after a failed test too, so a test that stopped while in Night does not change the
    // colours the next one expects.
    void cleanup() { setCurrentThemeState(OstrelTheme::Daylight); }

    void svgEngineRecoloursAndCaches()
    {
        ThemedSvgIconEngine tone(m_svg, int(IconTone::Accent));
        QCOMPARE(dominantColour(tone.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off)).name(), QStringLiteral("#1f5fff"));
        QCOMPARE(dominantColour(tone.pixmap(QSize(16, 16), QIcon::Disabled, QIcon::Off)).name(), QStringLiteral("#848996"));
        // The engine is kept across the switch: it has to look the colour up at paint time, not
        // when it was made.
        setCurrentThemeState(OstrelTheme::Night);
        QCOMPARE(dominantColour(tone.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off)).name(), QStringLiteral("#5c8dff"));
        // The three are Normal and Disabled in Daylight and Normal in Night, all at 16 by 16.
        QCOMPARE(tone.cacheSize(), 3); // keys carry the colour: no stale theme pixmaps

        // The theme is still Night here. Tone 9 gives the same #d8dbe2 that ThemedGlyphIconEngine
        // gives for 9 in glyphEngines.
        ThemedSvgIconEngine odd(m_svg, 9);
        QCOMPARE(dominantColour(odd.pixmap(QSize(8, 8), QIcon::Normal, QIcon::Off)).name(), QStringLiteral("#d8dbe2"));

        // An explicit colour keeps its own alpha through the recolouring.
        ThemedSvgIconEngine translucent(m_svg, 0, QColor(255, 0, 0, 128));
        const QImage img = translucent.pixmap(QSize(8, 8), QIcon::Normal, QIcon::Off).toImage();
        QCOMPARE(qAlpha(img.pixel(4, 4)), 128);

        // The size asked for is logical: 16 times 1.5 gives 24 real pixels, and the pixmap carries
        // the ratio so that it still draws as 16.
        const QPixmap scaled = tone.scaledPixmap(QSize(16, 16), QIcon::Normal, QIcon::Off, 1.5);
        QCOMPARE(scaled.size(), QSize(24, 24));
        QCOMPARE(scaled.devicePixelRatio(), 1.5);
        // Thirty sizes make thirty different keys, so without a bound the cache would pass 25.
        // Which entries are dropped is left open.
        for (int i = 1; i <= 30; ++i)
            tone.pixmap(QSize(i, i), QIcon::Normal, QIcon::Off);
        QVERIFY(tone.cacheSize() <= 25);

        // A readable icon takes the largest square that fits, here the shorter side of 16 by 32.
        // The missing file below gives the asked size back unchanged.
        QCOMPARE(tone.actualSize(QSize(16, 32), QIcon::Normal, QIcon::Off), QSize(16, 16));
        ThemedSvgIconEngine missing(m_dir.filePath(QStringLiteral("none.svg")), 0);
        QVERIFY(missing.isNull());
        QVERIFY(missing.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).isNull());
        QCOMPARE(missing.actualSize(QSize(16, 32), QIcon::Normal, QIcon::Off), QSize(16, 32));
        QCOMPARE(recolourSvg("a currentColor b currentColor", QStringLiteral("#00ff00")),
                 QByteArray("a #00ff00 b #00ff00"));
    }

    void svgEngineEdges()
    {
        ThemedSvgIconEngine tone(m_svg, 0);
        QCOMPARE(tone.key(), QStringLiteral("ostrel-themed-svg"));
        QCOMPARE(tone.scaledPixmap(QSize(16, 16), QIcon::Normal, QIcon::Off, 1.25).size(), QSize(20, 20));
        // Bytes that are no SVG still give a transparent picture of the asked size, kept in the cache.
        const QString broken = m_dir.filePath(QStringLiteral("broken.svg"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<svg this is not");
        // Closed by hand because the engine reads the file while f is still in scope; bytes left
        // in the buffer would not be seen.
        f.close();
        ThemedSvgIconEngine unparsed(broken, 0);
        // A file that exists but does not parse is not null, unlike the missing file in
        // svgEngineRecoloursAndCaches.
        QVERIFY(!unparsed.isNull());
        const QImage img = unparsed.pixmap(QSize(12, 12), QIcon::Normal, QIcon::Off).toImage();
        QCOMPARE(img.size(), QSize(12, 12));
        QCOMPARE(qAlpha(img.pixel(6, 6)), 0);
        QCOMPARE(unparsed.cacheSize(), 1);
        // A 24-pixel icon with a badge: the badge square is 13 pixels at (11, 11).
        ThemedSvgIconEngine badged(m_svg, 0, QColor(), m_svg);
        // The badge covers 11 to 23 on both axes, so (17, 17) lies inside it, while x = 10 is the
        // column just left of it. At this small size the ring's edge is blended, hence a limit of
        // 32 and not exactly 0.
        const QImage small = badged.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage();
        QCOMPARE(qAlpha(small.pixel(17, 17)), 255);
        QVERIFY(qAlpha(small.pixel(10, 17)) < 32); // the cleared ring beside the badge, antialiased
    }

    void badgeCutsARing()
    {
        ThemedSvgIconEngine badged(m_svg, 0, QColor(), m_svg);
        // At scale 3: 60 px, the badge square is 33 px in the lower right and a
        // 3-px ring around it is cleared.
        const QImage img = badged.scaledPixmap(QSize(20, 20), QIcon::Normal, QIcon::Off, 3.0).toImage();
        // The badge starts at 60 - 33 = 27 and the ring takes 24 to 26. So (45, 45) is badge, (25,
        // 43) is ring and (4, 4) is the untouched base icon.
        QCOMPARE(qAlpha(img.pixel(45, 45)), 255);
        QCOMPARE(qAlpha(img.pixel(25, 43)), 0);
        QCOMPARE(qAlpha(img.pixel(4, 4)), 255);
    }

    void glyphEngines()
    {
        if (TessanIcons::family().isEmpty())
            QSKIP("icon font not fetched (./dev.sh env)");
        QVERIFY(TessanIcons::icon(QString()).isNull());
        MaterialGlyphEngine engine(QStringLiteral("settings"), 16, QColor());
        // The engine's own size of 16 caps each side separately: 10 by 20 becomes 10 by 16. An
        // invalid size falls back to 16 by 16.
        QCOMPARE(engine.actualSize(QSize(32, 32), QIcon::Normal, QIcon::Off), QSize(16, 16));
        QCOMPARE(engine.actualSize(QSize(10, 20), QIcon::Normal, QIcon::Off), QSize(10, 16));
        QCOMPARE(engine.actualSize(QSize(), QIcon::Normal, QIcon::Off), QSize(16, 16));
        const QPixmap pm = engine.scaledPixmap(QSize(16, 16), QIcon::Normal, QIcon::Off, 1.5);
        QCOMPARE(pm.size(), QSize(24, 24));
        QCOMPARE(pm.devicePixelRatio(), 1.5);

        // Made with an invalid colour: textSecondary, following the theme.
        const QIcon themed = TessanIcons::icon(QStringLiteral("settings"), 32);
        QCOMPARE(dominantColour(themed.pixmap(32)).name(), QStringLiteral("#4b5262"));
        // The same QIcon is painted again after the switch, so neither it nor a cached pixmap may
        // hold on to the Daylight colour.
        setCurrentThemeState(OstrelTheme::Night);
        QCOMPARE(dominantColour(themed.pixmap(32)).name(), QStringLiteral("#a9aebb"));

        // A colour no token has stays; disabled keeps two fifths of its alpha.
        MaterialGlyphEngine loose(QStringLiteral("settings"), 32, QColor(QStringLiteral("#123456")));
        QVERIFY(!loose.hasBoundToken());
        QCOMPARE(dominantColour(loose.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off)).name(), QStringLiteral("#123456"));
        const QImage disabled = loose.pixmap(QSize(32, 32), QIcon::Disabled, QIcon::Off).toImage();
        // Edge pixels of the glyph are fainter, so the strongest pixel is taken: 255 times 0.4 is
        // 102.
        int maxAlpha = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                maxAlpha = std::max(maxAlpha, qAlpha(disabled.pixel(x, y)));
        QCOMPARE(maxAlpha, 102);

        // Still in Night: tone 3 gives the colour that IconTone::Accent gives the SVG engine
        // there.
        ThemedGlyphIconEngine accent(QStringLiteral("settings"), 3);
        QCOMPARE(dominantColour(accent.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off)).name(), QStringLiteral("#5c8dff"));
        // Disabled overrides even an explicit colour here: no red is left, whereas the loose
        // engine above only faded its own colour.
        ThemedGlyphIconEngine other(QStringLiteral("settings"), 9, QColor(Qt::red));
        QCOMPARE(dominantColour(other.pixmap(QSize(32, 32), QIcon::Disabled, QIcon::Off)).name(), QStringLiteral("#636774"));
        ThemedGlyphIconEngine nine(QStringLiteral("settings"), 9);
        QCOMPARE(dominantColour(nine.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off)).name(), QStringLiteral("#d8dbe2"));
    }
};

UIKIT_TEST(TestIcons)

} // namespace icons
#include "TestIcons.moc"
