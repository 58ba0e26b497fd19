// Runs one test class per process (named by the first argument), each with its own
// settings, data and cache folders, so no class sees another's views or pins.
#include "KioskFixture.h"
#include "SettingsWriter.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "KioskWindow.h"

#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        for (const auto &entry : uikitTests())
            std::printf("%s\n", entry.first.toLatin1().constData());
        return 0;
    }
    // A writer a test started keeps the test's folders.
    if (std::strcmp(argv[1], settingswriter::kArgument) == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Ostrel Oculan"));
        QCoreApplication::setOrganizationName(QStringLiteral("Ostrel"));
        return settingswriter::run(QCoreApplication::arguments().mid(2));
    }
    QTemporaryDir home;
    // Without its own folder a test would write into the user's settings or the working folder.
    if (!home.isValid()) {
        std::fprintf(stderr, "could not make the test's own settings folder: %s\n", qPrintable(home.errorString()));
        return 1;
    }
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    // The browser's sandbox cannot start as root; only this test fixture turns it off.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // A camera and a microphone of the browser's own, so pages can ask for them on any host.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += flags.isEmpty() ? "" : " ";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--use-fake-device-for-media-stream");
    qunsetenv("OSTREL_OCULAN_BRIDGE_OFF");
    qunsetenv("OSTREL_OCULAN_URL");
    const QString name = QString::fromLatin1(argv[1]);
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<WindowManager> manager;
    // The laptop screens run on 1366 x 768, the scaled ones on 1920 x 1080 at 150 %, the
    // scaled laptop ones on 1366 x 768 at 150 %.
    const bool laptopScaled = name == QLatin1String("TestLaptopScaledScreens");
    const bool laptop = laptopScaled || name == QLatin1String("TestLaptopScreens");
    const bool scaled = laptopScaled || name == QLatin1String("TestScaledScreens");
    if (name.endsWith(QLatin1String("Screens"))) {
        xvfb = std::make_unique<XvfbServer>(laptop   ? QStringLiteral("1366x768x24")
                                            : scaled ? QStringLiteral("1920x1080x24")
                                                     : QStringLiteral("1280x1024x24"));
        if (scaled)
            qputenv("QT_SCALE_FACTOR", "1.5");
        if (xvfb->display().isEmpty()) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        manager = std::make_unique<WindowManager>(xvfb->display());
        if (!manager->isReady()) {
            std::fprintf(stderr, "the window manager did not start\n");
            return 1;
        }
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 2;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Ostrel Oculan"));
        QApplication::setOrganizationName(QStringLiteral("Ostrel"));
        // Photographed and measured with the kiosk's own look, as its entry point installs it.
        if (laptop || scaled)
            ostrel::tessan::OstrelStyle::install(app, ostrel::tessan::OstrelTheme::Daylight);
        for (const auto &entry : uikitTests()) {
            if (entry.first == name) {
                std::unique_ptr<QObject> test(entry.second());
                QStringList args{QString::fromLocal8Bit(argv[0])};
                for (int i = 2; i < argc; ++i)
                    args << QString::fromLocal8Bit(argv[i]);
                result = QTest::qExec(test.get(), args);
                // As the program ends: the engine is not shut down under a page still loading.
                ostrel::oculan::releaseClosedPages();
                return result;
            }
        }
    }
    std::fprintf(stderr, "no test class %s\n", argv[1]);
    return result;
}
