#include "TestPaths.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ostrel/gallery/KitGallery.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace screens {

using namespace ostrel::tessan;

namespace {

QColor at(const QImage &img, QWidget *root, QWidget *w, const QPoint &local)
{
    return img.pixelColor(w->mapTo(root, local));
}

// How many pixels of the screen carry exactly this colour.
int countColour(const QImage &img, const QColor &c)
{
    int n = 0;
    const QRgb want = c.rgb();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) | 0xff000000) == want;
    return n;
}

} // namespace

class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void galleryShowsTheTokensInBothThemes()
    {
        OstrelStyle::install(*qApp, OstrelTheme::Daylight);
        KitGallery gallery(QStringLiteral("gallery"));
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery, 30000));
        auto *primary = gallery.findChild<QPushButton *>(QStringLiteral("galleryPrimary"));
        auto *secondary = gallery.findChild<QPushButton *>(QStringLiteral("gallerySecondary"));
        auto *card = gallery.findChild<QWidget *>(QStringLiteral("galleryCard"));
        QVERIFY(primary && secondary && card);
        struct Expect {
            OstrelTheme theme;
            const char *bg, *accentFill, *surface;
        };
        for (const Expect &e : {Expect{OstrelTheme::Daylight, "#f4f5f7", "#1f5fff", "#ffffff"},
                                Expect{OstrelTheme::Night, "#0a0b0e", "#2f66e8", "#13151a"}}) {
            setTheme(e.theme);
            QCoreApplication::processEvents();
            const QImage img = gallery.grab().toImage();
            const int mid = primary->height() / 2;
            QCOMPARE(at(img, &gallery, primary, QPoint(12, mid)).name(), QLatin1String(e.accentFill));
            QCOMPARE(at(img, &gallery, secondary, QPoint(12, mid)).name(), QLatin1String(e.surface));
            QCOMPARE(at(img, &gallery, card, QPoint(6, card->height() - 6)).name(), QLatin1String(e.surface));
            QCOMPARE(img.pixelColor(gallery.width() - 3, gallery.height() - 3).name(), QLatin1String(e.bg));
        }
        setTheme(OstrelTheme::Daylight);
    }

    void popupsAreMaskedOnX11()
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Copy"));
        menu.ensurePolished();
        QVERIFY(menu.property("_ostrel_round_mask").toBool());
        const auto filters = menu.findChildren<QObject *>(Qt::FindDirectChildrenOnly).size();
        qApp->style()->polish(&menu);
        QCOMPARE(menu.findChildren<QObject *>(Qt::FindDirectChildrenOnly).size(), filters);
        QVERIFY(!menu.testAttribute(Qt::WA_TranslucentBackground));
        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu, 30000));
        QVERIFY(!menu.mask().isEmpty());
        QVERIFY(!menu.mask().contains(QPoint(0, 0))); // the corner is cut
        menu.close();
    }

    void bothProgramsStartInBothThemes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("storedTheme");
        QTest::addColumn<QString>("bg");
        // The designer opens on its start screen, a dialog: the sheet paints dialogs in the surface colour.
        QTest::newRow("designer daylight") << tessanBinary() << "Ostrel Tessan" << QStringList{} << "daylight" << "#ffffff";
        QTest::newRow("designer night") << tessanBinary() << "Ostrel Tessan" << QStringList{} << "night" << "#13151a";
        // A fresh station starts in Daylight, a station that chose Night keeps it; the kiosk
        // opens on its Hub, a dialog in the kit's dialog surface.
        QTest::newRow("kiosk daylight") << oculanBinary() << "Ostrel Oculan" << QStringList{} << "" << "#ffffff";
        QTest::newRow("kiosk night") << oculanBinary() << "Ostrel Oculan" << QStringList{} << "night" << "#13151a";
    }

    void bothProgramsStartInBothThemes()
    {
        QFETCH(QString, program);
        QFETCH(QString, title);
        QFETCH(QStringList, args);
        QFETCH(QString, storedTheme);
        QFETCH(QString, bg);
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (xdotool.isEmpty() || import.isEmpty())
            QSKIP("xdotool and ImageMagick are needed (./dev.sh env)");
        QTemporaryDir home;
        const bool kiosk = program == oculanBinary();
        if (!storedTheme.isEmpty()) {
            QDir(home.path()).mkpath(QStringLiteral("Ostrel"));
            QFile conf(home.filePath(kiosk ? QStringLiteral("Ostrel/Ostrel Oculan.conf") : QStringLiteral("Ostrel/OstrelTessan.conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write((kiosk ? QStringLiteral("[oculan]\ndeviceTheme=%1\n") : QStringLiteral("[appearance]\ntheme=%1\n"))
                           .arg(storedTheme)
                           .toUtf8());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess app;
        app.setProcessEnvironment(env);
        killWithTestProcess(app);
        app.start(program, args);
        QVERIFY(app.waitForStarted(10000));
        // A busy host can take long to show the window and paint it: wait for each, not for a
        // fixed time.
        QElapsedTimer waited;
        waited.start();
        bool found = false;
        while (!found && waited.elapsed() < 60000 && app.state() == QProcess::Running) {
            QProcess search;
            search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
            search.waitForFinished(20000);
            found = !search.readAllStandardOutput().trimmed().isEmpty();
            if (!found)
                QTest::qWait(100);
        }
        QVERIFY2(found, qPrintable(title));
        const QString shot = home.filePath(QStringLiteral("screen.png"));
        int painted = 0;
        waited.restart();
        while (painted <= 20000 && waited.elapsed() < 60000) {
            QProcess grab;
            grab.start(import, {QStringLiteral("-window"), QStringLiteral("root"), shot});
            QVERIFY(grab.waitForFinished(30000));
            const QImage img(shot);
            QVERIFY(!img.isNull());
            painted = countColour(img, QColor(bg));
            if (painted <= 20000)
                QTest::qWait(200);
        }
        app.terminate();
        app.waitForFinished(20000);
        QVERIFY2(painted > 20000, qPrintable(bg));
    }
};

UIKIT_TEST(TestScreens)

} // namespace screens
#include "TestScreens.moc"
