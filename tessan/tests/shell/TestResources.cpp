// Every resource path the designer and the kit name in code is in the build,
// and the artwork is what the splash and the window expect of it.
#include "ShellTests.h"
#include "TestSupport.h"

#include "support/BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMovie>
#include <QTest>

namespace resources {

class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void everyNamedPathExists()
    {
        const auto named = namedResourcePaths(QString::fromStdString(ostrel::test::sourceDir()),
                                              {QStringLiteral("tessan"), QStringLiteral("shared/src"),
                                               QStringLiteral("shared/include")});
        QVERIFY(named.size() > 20);
        // Fonts and the icon index come from ./dev.sh env's asset fetch; a machine without them
        // builds and runs without them, so they are checked only where they were fetched.
        const bool assetsFetched = QDir(QStringLiteral(":/ostrel/fonts")).exists();
        QStringList missing;
        for (const auto &[path, file] : named) {
            if (path.startsWith(QLatin1String(":/qtwebchannel/")))
                continue; // the web channel module's own
            if (!assetsFetched && (path.startsWith(QLatin1String(":/ostrel/fonts/")) || path.startsWith(QLatin1String(":/icons/material/"))))
                continue;
            if (!QFile::exists(path))
                missing << QStringLiteral("%1 (named in %2)").arg(path, file);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void artworkHasItsSizes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("window icon") << ":/tessan/images/ostrel-tessan.png" << QSize(512, 512);
        QTest::newRow("splash backdrop") << ":/tessan/images/ostrel-tessan-splash.png" << QSize(1280, 840);
        QTest::newRow("splash still") << ":/tessan/splash/still.png" << QSize(1280, 462);
    }
    void artworkHasItsSizes()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    void splashMoviesPlay()
    {
        for (const char *name : {":/tessan/splash/intro.webp", ":/tessan/splash/loop.webp"}) {
            QMovie movie(QString::fromLatin1(name));
            QVERIFY2(movie.isValid(), name);
            QVERIFY2(movie.frameCount() > 1, name);
            QVERIFY(movie.jumpToFrame(0));
            QCOMPARE(movie.currentImage().size(), QSize(1280, 462));
        }
    }
};

SHELL_TEST(TestResources)

} // namespace resources
#include "TestResources.moc"
