// Runs one test class per process (named by the first argument), so every
// class starts from a fresh kit state and an empty settings store.
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        for (const auto &entry : uikitTests())
            std::printf("%s\n", entry.first.toLatin1().constData());
        return 0;
    }
    QTemporaryDir config;
    // Without its own folder a test would write into the user's settings or the working folder.
    if (!config.isValid()) {
        std::fprintf(stderr, "could not make the test's own settings folder: %s\n", qPrintable(config.errorString()));
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString name = QString::fromLatin1(argv[1]);
    // Classes whose name ends in "Screens" paint on a real X server of their own.
    std::unique_ptr<XvfbServer> xvfb;
    if (name.endsWith(QLatin1String("Screens"))) {
        xvfb = std::make_unique<XvfbServer>();
        if (xvfb->display().isEmpty()) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 2;
    {
    QApplication app(argc, argv);
    for (const auto &entry : uikitTests()) {
        if (entry.first == name) {
            std::unique_ptr<QObject> test(entry.second());
            QStringList args{QString::fromLocal8Bit(argv[0])};
            for (int i = 2; i < argc; ++i)
                args << QString::fromLocal8Bit(argv[i]);
            result = QTest::qExec(test.get(), args);
            test.reset();
            return result;
        }
    }
    }
    std::fprintf(stderr, "no test class %s\n", argv[1]);
    return result;
}
