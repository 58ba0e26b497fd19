// Work handed to a worker that throws: the failure is logged once, escaped and cut
// short, and reaches the caller on the GUI thread as a failure; the program goes on.
// So does a `done` that throws before its change is made.
#include "TessanTestRegistry.h"

#include "model/OffThread.h"

#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <new>
#include <stdexcept>

namespace offthread {

using namespace ostrel::tessan;

namespace {

// Taken for each read or change of `logged`, because a message handler runs on whichever thread
// logs, and that may be a worker.
QMutex logLock;
QStringList logged;
// Holds the handler that was active before the test; keepMessage passes other lines to it and
// cleanup() puts it back.
QtMessageHandler previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Lines with this prefix are kept and go no further, so expected failures stay out of the test
    // output. Everything else passes on with its type and context unchanged.
    if (message.startsWith(QLatin1String("[OffThread]"))) {
        const QMutexLocker locker(&logLock);
        logged << message;
        return;
    }
    previousHandler(type, context, message);
}

QStringList loggedLines()
{
    // The copy is made under the lock, so a comparison works on a list that a worker's next line
    // cannot change.
    const QMutexLocker locker(&logLock);
    return logged;
}

} // namespace

class TestOffThread : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so a row never
    // sees lines logged by the one before it.
    void init()
    {
        {
            const QMutexLocker locker(&logLock);
            logged.clear();
        }
        previousHandler = qInstallMessageHandler(keepMessage);
    }
    // Runs after a failed row too, so the handler does not stay installed past its test.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void aThrowingWorkReachesItsFailurePath_data()
    {
        QTest::addColumn<std::function<int()>>("work");
        QTest::addColumn<QString>("reason");
        const QString longText = QStringLiteral("line one\nline two\x01") + QString(300, u'x');
        QTest::newRow("an exception's text, escaped and cut")
            << std::function<int()>([longText]() -> int { throw std::runtime_error(longText.toStdString()); })
            << (QStringLiteral("line one\\nline two\\u0001") + QString(200 - 24, u'x') + QStringLiteral("…"));
        // An allocation failure gets a fixed wording instead of the exception's own text.
        QTest::newRow("out of memory") << std::function<int()>([]() -> int { throw std::bad_alloc(); })
                                       << QStringLiteral("out of memory");
        // An int has no what() to quote, so the reason is a general phrase. Catching
        // std::exception alone would let this one out.
        QTest::newRow("not an exception class") << std::function<int()>([]() -> int { throw 42; })
                                                << QStringLiteral("an unexpected error");
    }
    void aThrowingWorkReachesItsFailurePath()
    {
        QFETCH(std::function<int()>, work);
        QFETCH(QString, reason);
        QObject context;
        int doneRuns = 0;
        QStringList failures;
        QThread *failedOn = nullptr;
        // The work throws on its worker, so only the failure callback may run. It records its
        // thread, to be compared with the test's own below.
        runOffThread<int>(
            &context, "counting the widgets", work, [&doneRuns](int) { ++doneRuns; },
            [&failures, &failedOn](const QString &why) {
                failures << why;
                failedOn = QThread::currentThread();
            });
        // QTRY runs the event loop while it waits; a plain QCOMPARE here would check before the
        // callback had a chance to be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 20000);
        QCOMPARE(failures.first(), reason);
        QCOMPARE(failedOn, QThread::currentThread());
        QCOMPARE(doneRuns, 0);
        // Comparing the whole list shows that one line was logged, with the same reason the caller
        // got.
        QCOMPARE(loggedLines(), QStringList{QStringLiteral("[OffThread] counting the widgets failed: ") + reason});

        // The next work runs as ever.
        int result = 0;
        // QFAIL inside the lambda marks the test as failed but returns from the lambda only, so
        // the wait below still goes on.
        runOffThread<int>(&context, "counting again", [] { return 7; }, [&result](int n) { result = n; },
                          [](const QString &) { QFAIL("a work that returned has not failed"); });
        QTRY_COMPARE_WITH_TIMEOUT(result, 7, 20000);
    }

    // A failure handler that gives a result hands it to `done`, whose own failure path then runs;
    // a test's fault stands for the work's own.
    void aFailureCanTakeTheCallersOwnPath()
    {
        QObject context;
        // The hook gets the description given to runOffThread and throws for this one alone, so
        // other work is left as it is.
        setOffThreadFaultForTests([](const char *what) {
            if (qstrcmp(what, "writing the file") == 0)
                throw std::runtime_error("disk on fire");
        });
        // A failed check returns from the test early; the guard clears the hook on that path too,
        // or the hook would throw in later tests.
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        bool workRan = false;
        QStringList outcomes;
        // The failure handler returns a QString, the work's own result type, and that value
        // becomes the argument of `done`. The caller therefore needs one path for both outcomes.
        runOffThread<QString>(
            &context, "writing the file",
            [&workRan] {
                workRan = true;
                return QStringLiteral("written");
            },
            [&outcomes](const QString &outcome) { outcomes << outcome; },
            [](const QString &why) { return QStringLiteral("Cannot write: ") + why; });
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
        QCOMPARE(outcomes.first(), QStringLiteral("Cannot write: disk on fire"));
        // The hook throws before the work is entered, so nothing was "written".
        QVERIFY(!workRan);
        QCOMPARE(loggedLines(), QStringList{QStringLiteral("[OffThread] writing the file failed: disk on fire")});
    }

    // What `done` throws on the GUI thread stays in its slot, logged.
    void aThrowingDoneStaysInItsSlot()
    {
        QObject context;
        bool ran = false;
        // `ran` is set before the throw, so it says only that `done` was entered. The line is
        // logged after that, hence the second wait.
        runOffThread<int>(
            &context, "showing the count", [] { return 1; },
            [&ran](int) {
                ran = true;
                throw std::logic_error("no table");
            },
            [](const QString &) {});
        QTRY_VERIFY_WITH_TIMEOUT(ran, 20000);
        // "handling its end:" tells a throw from `done` apart from a throw in the work itself.
        QTRY_COMPARE_WITH_TIMEOUT(loggedLines(),
                                  QStringList{QStringLiteral("[OffThread] showing the count failed: handling its end: no table")},
                                  20000);
    }

    // What a `done` that throws was to settle does not stay pending: the failure path runs with the
    // reason, unless `done` had said its change was made.
    void aThrowingDoneTakesTheFailurePathUntilItSettled_data()
    {
        QTest::addColumn<bool>("settledFirst");
        QTest::addColumn<bool>("failureThroughDone");
        QTest::addColumn<QStringList>("failures");
        // An empty `failures` list means the throw is logged and nothing more. With failure
        // through done, the reason arrives with the "Cannot show: " prefix its handler puts on it.
        QTest::newRow("before its change, failure handled apart") << false << false << QStringList{"no table"};
        QTest::newRow("before its change, failure through done") << false << true << QStringList{"Cannot show: no table"};
        QTest::newRow("after its change") << true << false << QStringList{};
        QTest::newRow("after its change, failure through done") << true << true << QStringList{};
    }
    void aThrowingDoneTakesTheFailurePathUntilItSettled()
    {
        QFETCH(bool, settledFirst);
        QFETCH(bool, failureThroughDone);
        QFETCH(QStringList, failures);
        QObject context;
        bool pending = true;
        QStringList seen;
        // In the rows with failure through done this can run twice, first with "7 widgets" and
        // then with "Cannot show: no table". The prefix check makes the second call settle instead
        // of throwing again.
        const auto done = [&](const QString &shown) {
            if (shown.startsWith(QLatin1String("Cannot"))) {
                seen << shown;
                pending = false;
                return;
            }
            if (settledFirst) {
                pending = false;
                // Has to come after the change and before the throw: from here on a throw no
                // longer leads to the failure path.
                offThreadDoneSettled();
            }
            throw std::logic_error("no table");
        };
        const auto work = [] { return QStringLiteral("7 widgets"); };
        if (failureThroughDone)
            runOffThread<QString>(&context, "showing the widgets", work, done,
                                  [](const QString &why) { return QStringLiteral("Cannot show: ") + why; });
        else
            runOffThread<QString>(&context, "showing the widgets", work, done, [&](const QString &why) {
                seen << why;
                pending = false;
            });
        // The failure path runs in the same slot, right after the line.
        QTRY_COMPARE_WITH_TIMEOUT(loggedLines(),
                                  QStringList{QStringLiteral("[OffThread] showing the widgets failed: handling its end: no table")},
                                  20000);
        QCOMPARE(seen, failures);
        // Holds in each row, whether `done` settled the change itself or the failure path did it.
        QVERIFY(!pending);
    }

    // Another handler that settles inside an event loop that `done` runs says nothing of that `done`.
    void aSettlingInANestedLoopIsNotTheOuterDonesOwn()
    {
        QObject context;
        QStringList failures;
        bool innerRan = false;
        runOffThread<int>(
            &context, "asking about the count", [] { return 1; },
            [&](int) {
                // The outer `done` is still on the stack while this loop runs the inner one, so
                // both are in progress when the inner one says it has settled.
                QEventLoop loop;
                runOffThread<int>(
                    &context, "settling inside", [] { return 2; },
                    [&](int) {
                        innerRan = true;
                        offThreadDoneSettled();
                        loop.quit();
                    },
                    [](const QString &) {});
                // Bounds the wait: if the inner `done` never comes, the loop ends after 20 seconds
                // and the check of innerRan fails instead of the test hanging.
                QTimer::singleShot(20000, &loop, &QEventLoop::quit);
                loop.exec();
                // Thrown once the inner call has settled. Were that mark shared between the two,
                // the outer failure path would be skipped and `failures` would stay empty.
                throw std::logic_error("answered too late");
            },
            [&failures](const QString &why) { failures << why; });
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 20000);
        QVERIFY(innerRan);
        QCOMPARE(failures.first(), QStringLiteral("answered too late"));
    }
};

TESSAN_TEST(TestOffThread)

} // namespace offthread
#include "TestOffThread.moc"
