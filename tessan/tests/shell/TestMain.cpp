// Runs one test class per process (named by the first argument), with its own
// settings and data folders; classes ending in "Road" run on an X server of their own.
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
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    // The main window's canvas page runs in the browser engine, whose sandbox cannot start as
    // root; only this test fixture turns it off.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString name = QString::fromLatin1(argv[1]);
    std::unique_ptr<XvfbServer> xvfb;
    if (name.endsWith(QLatin1String("Road"))) {
        xvfb = std::make_unique<XvfbServer>();
        if (xvfb->display().isEmpty()) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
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
