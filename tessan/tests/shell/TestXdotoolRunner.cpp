// The road tests' xdotool runner names the command it ran, and why, when xdotool does not start,
// does not finish or exits non-zero; a stand-in xdotool first on the path plays each case.
#include "ShellTests.h"

#include "RoadXdotool.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace xdotoolrunner {

using namespace ostrel::test;

// Runs xdotool::run against a small shell script in a temporary directory and checks the finished
// flag, the output and the failure text. The first argument of a row picks what the script does,
// and the row with onPath false leaves the directory empty. PATH names only that directory during
// a run and is put back after each row.
class TestXdotoolRunner : public QObject
{
    Q_OBJECT
private slots:
    void reportsWhatXdotoolDid_data()
    {
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("failure");
        // The script prints two spaces before 42, so this row also shows that the output comes
        // back trimmed.
        QTest::newRow("done") << true << QStringList{"ok", "1"} << kXdotoolWaitMs << true << QStringLiteral("42") << QStringLiteral("");
        // finished is true despite exit code 3: it tells that the process ended, not that it
        // succeeded.
        QTest::newRow("refused") << true << QStringList{"refused", "7"} << kXdotoolWaitMs << true << QStringLiteral("")
                                 << QStringLiteral("xdotool refused 7 exited with 3: no such window 7");
        // Cut off by the deadline: the stand-in reads its input, which never ends.
        QTest::newRow("hangs") << true << QStringList{"hang"} << 1000 << false << QStringLiteral("")
                               << QStringLiteral("xdotool hang did not finish within 1000 ms");
        QTest::newRow("missing") << false << QStringList{"ok"} << kXdotoolWaitMs << false << QStringLiteral("")
                                 << QStringLiteral("xdotool ok did not start: ");
    }
    void reportsWhatXdotoolDid()
    {
        QFETCH(bool, onPath);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeoutMs);
        QFETCH(bool, finished);
        QFETCH(QString, output);
        QFETCH(QString, failure);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        if (onPath) {
            QFile standIn(bin.filePath(QStringLiteral("xdotool")));
            QVERIFY(standIn.open(QIODevice::WriteOnly));
            // cat has its full path because PATH no longer leads to it. exec puts it in the
            // shell's place, so stopping the process leaves no child behind.
            standIn.write("#!/bin/sh\n"
                          "case \"$1\" in\n"
                          "  ok) echo '  42'; exit 0 ;;\n"
                          "  refused) echo \"no such window $2\" >&2; exit 3 ;;\n"
                          "  hang) exec /bin/cat ;;\n"
                          "esac\n"
                          "exit 9\n");
            // Closing writes the buffer out, and Linux refuses to execute a file still open for
            // writing.
            standIn.close();
            QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // The guard holds a copy of the old value and also runs when a failed check returns early.
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
        qputenv("PATH", bin.path().toLocal8Bit());

        const xdotool::Run run = xdotool::run(arguments, timeoutMs);
        QCOMPARE(run.finished, finished);
        QCOMPARE(run.output, output);
        // An expected text ending in ": " is compared as a prefix, since the system's own wording
        // follows it.
        if (failure.endsWith(QLatin1String(": ")))
            QVERIFY2(run.failure.startsWith(failure), qPrintable(run.failure));
        else
            QCOMPARE(run.failure, failure);
    }
};

SHELL_TEST(TestXdotoolRunner)

} // namespace xdotoolrunner

#include "TestXdotoolRunner.moc"
