// Runs one test class per process, named by the first argument, with its own
// settings and data folders; widgets offscreen, classes ending in "Page" on an X server of their own.
#include "TessanTestRegistry.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

QList<std::pair<QString, TessanTestFactory>> &tessanTests()
{
    static QList<std::pair<QString, TessanTestFactory>> tests;
    return tests;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        for (const auto &entry : tessanTests())
            std::printf("%s\n", entry.first.toLatin1().constData());
        return 0;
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
    const QString name = QString::fromLatin1(argv[1]);
    std::unique_ptr<XvfbServer> xvfb;
    if (name.endsWith(QLatin1String("Page"))) {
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
    int result = 2;
    {
        QApplication app(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("Ostrel"));
        QApplication::setApplicationName(QStringLiteral("OstrelTessan"));
        bool found = false;
        for (const auto &entry : tessanTests()) {
            if (entry.first != name)
                continue;
            found = true;
            std::unique_ptr<QObject> test(entry.second());
            QStringList args{QString::fromLocal8Bit(argv[0])};
            for (int i = 2; i < argc; ++i)
                args << QString::fromLocal8Bit(argv[i]);
            result = QTest::qExec(test.get(), args);
        }
        if (!found)
            std::fprintf(stderr, "no test class %s\n", argv[1]);
    }
    return result;
}
