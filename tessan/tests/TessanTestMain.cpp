// Runs one test class per process, named by the first argument.
#include "TessanTestRegistry.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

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
    QTemporaryDir config;
    // Without its own folder a test would write into the user's settings or the working folder.
    if (!config.isValid()) {
        std::fprintf(stderr, "could not make the test's own settings folder: %s\n", qPrintable(config.errorString()));
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString name = QString::fromLatin1(argv[1]);
    for (const auto &entry : tessanTests()) {
        if (entry.first != name)
            continue;
        std::unique_ptr<QObject> test(entry.second());
        QStringList args{QString::fromLocal8Bit(argv[0])};
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return QTest::qExec(test.get(), args);
    }
    std::fprintf(stderr, "no test class %s\n", argv[1]);
    return 2;
}
