// Runs one test class per process (named by the first argument), with its own
// settings and data folders; classes ending in "Road" run on an X server of their own.
#include "DesignerLook.h"
#include "ShellTests.h"
#include "TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        for (const auto &entry : shellTests())
            std::printf("%s\n", entry.first.toLatin1().constData());
        return 0;
    }
    QTemporaryDir home;
    // Without its own folder a test would write into the user's settings or the working folder.
    if (!home.isValid()) {
        std::fprintf(stderr, "could not make the test's own settings folder: %s\n", qPrintable(home.errorString()));
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    // The main window's canvas page runs in the browser engine, whose sandbox cannot start as
    // root; only this test fixture turns it off.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString name = QString::fromLatin1(argv[1]);
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<WindowManager> manager;
    if (name.endsWith(QLatin1String("Road"))) {
        // The laptop road runs on a 1366 x 768 screen, the scaled one on 1920 x 1080 at 150 %,
        // both with a window manager, as a user's desktop has.
        const bool laptop = name == QLatin1String("TestLaptopRoad");
        const bool scaled = name == QLatin1String("TestScaledRoad");
        xvfb = std::make_unique<XvfbServer>(laptop   ? QStringLiteral("1366x768x24")
                                            : scaled ? QStringLiteral("1920x1080x24")
                                                     : QStringLiteral("1280x1024x24"));
        if (xvfb->display().isEmpty()) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (scaled)
            qputenv("QT_SCALE_FACTOR", "1.5");
        if (laptop || scaled) {
            manager = std::make_unique<WindowManager>(xvfb->display());
            if (!manager->isReady()) {
                std::fprintf(stderr, "the window manager did not start\n");
                return 1;
            }
        }
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
    // On an X server the program's own look and icon, as start-up installs them.
    if (xvfb)
        ostrel::tessan::test::applyDesignerLook(app);
    for (const auto &entry : shellTests()) {
        if (entry.first == name) {
            std::unique_ptr<QObject> test(entry.second());
            QStringList args{QString::fromLocal8Bit(argv[0])};
            for (int i = 2; i < argc; ++i)
                args << QString::fromLocal8Bit(argv[i]);
            return QTest::qExec(test.get(), args);
        }
    }
    std::fprintf(stderr, "no test class %s\n", argv[1]);
    return 2;
}
