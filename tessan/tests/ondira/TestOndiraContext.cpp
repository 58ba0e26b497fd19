// The assistant's availability and marks: no client means no assistant, the eye
// comes at 1x and 2x in the colours of the theme in force, and the logo follows
// the screen's pixel ratio but never goes below 1.
#include "TessanTestRegistry.h"

#include "ondira/OndiraContext.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QImage>
#include <QSvgRenderer>
#include <QTest>

namespace ondiracontext {

using namespace ostrel::tessan;

namespace {

// Whether some opaque pixel of the image lies within a few steps of the colour.
bool drawsIn(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Edge pixels are partly clear and mix two colours, so only fully opaque ones are
            // compared. Each channel may be off by up to 7.
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
                std::abs(c.blue() - colour.blue()) < 8)
                return true;
        }
    return false;
}

QImage eyeAt2x(int size)
{
    // The icon is made anew on each call, so it can take the colours of the theme set just before.
    // At a ratio of 2.0 a size of 48 asks for 96 pixels a side.
    const QIcon icon = ondiraEyeIcon(size);
    return icon.pixmap(QSize(size, size), 2.0).toImage();
}

} // namespace

class TestOndiraContext : public QObject
{
    Q_OBJECT

private slots:
    void availableOnlyWithClientAndRight()
    {
        // The context is one object shared by the whole program. The test works on a reference to
        // it and sets it back at the end, so that no client or right is left behind for other
        // tests.
        ondira::OndiraContext &context = ondira::ondiraContext();
        QVERIFY(!ondira::ondiraAvailable());
        context.canUse = true;
        QVERIFY(!ondira::ondiraAvailable());
        // Serves only as an address that is not null. It does not point at a real client, so
        // nothing may be called through it.
        context.client = reinterpret_cast<ondira::OndiraApi *>(&context);
        QVERIFY(ondira::ondiraAvailable());
        context.canUse = false;
        QVERIFY(!ondira::ondiraAvailable());
        context = {};
    }

    void eyeHoldsBothRatiosInTheThemesColours()
    {
        const QIcon icon = ondiraEyeIcon(16);
        QList<QSize> sizes = icon.availableSizes();
        // Sorted by width, so the comparison does not depend on the order in which the icon lists
        // its sizes.
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(sizes, (QList<QSize>{QSize(16, 16), QSize(32, 32)}));

        for (OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            setTheme(theme);
            const QImage eye = eyeAt2x(48);
            QVERIFY2(drawsIn(eye, paletteColor(theme, ColorToken::accent)), "pupil in the accent colour");
            QVERIFY2(drawsIn(eye, paletteColor(theme, ColorToken::textSecondary)), "outline in the secondary text colour");
        }
        // The theme holds for the whole program, so the Night of the loop's last round is undone.
        setTheme(OstrelTheme::Daylight);
    }

    void pixmapsFollowThePixelRatio_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("side");
        QTest::newRow("1x") << 1.0 << 40;
        QTest::newRow("1.5x") << 1.5 << 60;
        QTest::newRow("2x") << 2.0 << 80;
    }

    void pixmapsFollowThePixelRatio()
    {
        QFETCH(double, ratio);
        QSvgRenderer renderer(QStringLiteral(":/tessan/ondira/ostrel-ondira-light.svg"));
        QVERIFY(renderer.isValid());
        // The side in device pixels is 40 times the ratio: 1.5 gives 60. The pixmap carries the
        // ratio, so it still covers 40 units on screen.
        const QPixmap pixmap = renderSvgPixmap(renderer, 40, ratio);
        QTEST(pixmap.width(), "side");
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
    }

    void logoLoadsForBothThemes()
    {
        // Night comes first, so Daylight is the theme left in force.
        for (OstrelTheme theme : {OstrelTheme::Night, OstrelTheme::Daylight}) {
            setTheme(theme);
            const QPixmap logo = ondiraLogoPixmap(40);
            QVERIFY(!logo.isNull());
            // Offscreen the screen reports 1.
            QCOMPARE(logo.size(), QSize(40, 40));
            QCOMPARE(logo.devicePixelRatio(), 1.0);
        }
    }
};

TESSAN_TEST(TestOndiraContext)

} // namespace ondiracontext
#include "TestOndiraContext.moc"
