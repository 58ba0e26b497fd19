// Every resource path the kiosk names in code is in the build, and its marks
// draw the same everywhere: lettering as outlines, never a font's fallback.
#include "TestRegistry.h"
#include "TestSupport.h"

#include "support/BuildPaths.h"

#include <QFile>
#include <QSvgRenderer>
#include <QTest>

namespace oculanresources {

class TestOculanResources : public QObject
{
    Q_OBJECT
private slots:
    void everyNamedPathExists()
    {
        const auto named =
            namedResourcePaths(QString::fromStdString(ostrel::test::sourceDir()), {QStringLiteral("oculan")});
        QVERIFY(named.size() >= 5);
        QStringList missing;
        for (const auto &[path, file] : named)
            if (!path.startsWith(QLatin1String(":/qtwebchannel/")) && !QFile::exists(path))
                missing << QStringLiteral("%1 (named in %2)").arg(path, file);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void marksNeedNoFont()
    {
        for (const char *name : {":/oculan/brand/ostrel-oculan-dark-transparent.svg",
                                 ":/oculan/brand/ostrel-oculan-light-transparent.svg",
                                 ":/oculan/boot/ostrel-logo-dark-transparent.svg",
                                 ":/oculan/boot/ostrel-logo-light-transparent.svg"}) {
            QFile file(QString::fromLatin1(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), name);
            const QByteArray svg = file.readAll();
            QVERIFY2(!svg.contains("<text"), name);
            QSvgRenderer renderer(svg);
            QVERIFY2(renderer.isValid(), name);
            // The lettering ends inside the drawing: nothing is cut off at the right edge.
            const QRectF lettering = renderer.boundsOnElement(QStringLiteral("lettering"));
            QVERIFY2(!lettering.isEmpty(), name);
            QVERIFY2(renderer.viewBoxF().contains(lettering), name);
        }
    }
};

UIKIT_TEST(TestOculanResources)

} // namespace oculanresources
#include "TestOculanResources.moc"
