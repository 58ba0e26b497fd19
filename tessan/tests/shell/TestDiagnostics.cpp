// The diagnostic log: bounded, categorised, no re-entry from its own receivers;
// the console filters errors and shows markup literally.
#include "ShellTests.h"
#include "HeldThreadPool.h"
#include "ShownBoxes.h"

#include "app/DiagnosticConsoleDialog.h"
#include "app/DiagnosticLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace diagnostics {

using namespace ostrel::tessan;

Q_LOGGING_CATEGORY(lcProbe, "ostrel.probe")

class TestDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qRegisterMetaType<DiagnosticLog::Entry>();
        installDiagnosticMessageHandler();
    }
    void init() { DiagnosticLog::instance()->clear(); }

    void keepsTheNewest2000()
    {
        for (int i = 0; i < 2001; ++i)
            DiagnosticLog::instance()->append(0, QStringLiteral("qt"), 0, QString::number(i));
        const auto entries = DiagnosticLog::instance()->entries();
        QCOMPARE(entries.size(), 2000);
        QCOMPARE(entries.first().message, QStringLiteral("1"));
    }

    // Something logging a whole reply body keeps only its start, marked as cut.
    void aLongMessageIsKeptCut()
    {
        const QString huge(10 * 1024 * 1024, QLatin1Char('x'));
        DiagnosticLog::instance()->append(1, QStringLiteral("qt"), 0, huge);
        const QString kept = DiagnosticLog::instance()->entries().constLast().message;
        QVERIFY(kept.size() < 17 * 1024);
        QVERIFY(kept.startsWith(QString(16 * 1024, QLatin1Char('x'))));
        QVERIFY(kept.endsWith(QStringLiteral("[cut, 10485760 characters in all]")));
        DiagnosticLog::instance()->append(1, QStringLiteral("qt"), 0, QStringLiteral("short"));
        QCOMPARE(DiagnosticLog::instance()->entries().constLast().message, QStringLiteral("short"));
    }

    void levelsAndCategories()
    {
        qWarning("plain warning");
        qCCritical(lcProbe, "critical one");
        qInfo("info");
        const auto entries = DiagnosticLog::instance()->entries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].level, 1);
        QCOMPARE(entries[0].category, QStringLiteral("default"));
        QCOMPARE(entries[1].level, 2);
        QCOMPARE(entries[1].category, QStringLiteral("ostrel.probe"));
        QVERIFY(formatDiagnosticEntry(entries[1]).contains(QStringLiteral("  [ERR]  ostrel.probe")));
        QVERIFY(formatDiagnosticEntry(entries[2]).contains(QStringLiteral("[INF]")));
        DiagnosticLog::instance()->append(0, QString(), 0, QStringLiteral("x"));
        // The category and line only when they say something.
        const struct {
            const char *category;
            int line;
            const char *shown;
        } lines[] = {{"c", 3, "t  [INF]  c:3  m"},
                     {"c", 0, "t  [INF]  c  m"},
                     {"default", 0, "t  [INF]  m"},
                     {"qt", 0, "t  [INF]  m"},
                     {"default", 12, "t  [INF]  :12  m"}};
        for (const auto &line : lines)
            QCOMPARE(formatDiagnosticEntry({QStringLiteral("t"), 0, QString::fromLatin1(line.category), line.line,
                                            QStringLiteral("m")}),
                     QString::fromLatin1(line.shown));
    }

    void receiversDoNotReenter()
    {
        auto c = connect(DiagnosticLog::instance(), &DiagnosticLog::entryAdded, this,
                         [](const DiagnosticLog::Entry &) { qWarning("from a receiver"); });
        qWarning("outer");
        disconnect(c);
        const auto entries = DiagnosticLog::instance()->entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].message, QStringLiteral("outer"));
    }

    void consoleFiltersAndEscapes()
    {
        qWarning("a <b>&amp;</b> c");
        qCritical("broken");
        DiagnosticConsoleDialog console;
        auto *view = console.findChild<QPlainTextEdit *>("diagnosticView");
        QVERIFY(view->toPlainText().contains(QStringLiteral("a <b>&amp;</b> c")));
        QVERIFY(!view->toPlainText().contains(QStringLiteral("default:0")));
        QCOMPARE(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        console.findChild<QCheckBox *>("errorsOnly")->setChecked(true);
        QCOMPARE(view->toPlainText().count(QLatin1Char('\n')), 0);
        QVERIFY(view->toPlainText().endsWith(QStringLiteral("broken")));
        qCritical("later");
        QVERIFY(view->toPlainText().endsWith(QStringLiteral("later")));
        console.findChild<QPushButton *>("clearButton")->click();
        QVERIFY(view->toPlainText().isEmpty());
        QVERIFY(DiagnosticLog::instance()->entries().isEmpty());
    }

    // What is shown, copied and saved is the line as formatted: a message's own line breaks and
    // runs of blanks stay, and the parts keep their two blanks apart.
    void consoleKeepsTheLinesAsWritten()
    {
        qWarning("first line\n    indented  twice");
        DiagnosticLog::instance()->append(0, QStringLiteral("ostrel.probe"), 7, QStringLiteral("a\tb"));
        DiagnosticConsoleDialog console;
        QStringList expected;
        for (const DiagnosticLog::Entry &entry : DiagnosticLog::instance()->entries())
            expected << formatDiagnosticEntry(entry);
        QCOMPARE(console.shownText(), expected.join(QLatin1Char('\n')));
        QVERIFY(console.shownText().contains(QStringLiteral("  [WRN]  first line\n    indented  twice")));
        // One block per entry still, so the view's bound counts entries.
        QCOMPARE(console.findChild<QPlainTextEdit *>("diagnosticView")->blockCount(), 2);
        // Whatever else would start a paragraph in the view breaks the line within the entry.
        const struct {
            const char16_t *message;
            const char16_t *shown;
        } breaks[] = {{u"a\rb", u"a\nb"},
                      {u"a\u2029b", u"a\nb"},
                      {u"a\uFDD0b", u"a\nb"},
                      {u"a\uFDD1b", u"a\nb"},
                      {u"a\r\r\nb\r", u"a\n\nb\n"},
                      {u"a\u2028b\tc\fd\ve", u"a\nb\tc\fd\ve"}};
        int blocks = 2;
        for (const auto &line : breaks) {
            DiagnosticLog::instance()->append(0, QStringLiteral("ostrel.probe"), 0, QString::fromUtf16(line.message));
            QCOMPARE(console.findChild<QPlainTextEdit *>("diagnosticView")->blockCount(), ++blocks);
            QVERIFY2(console.shownText().endsWith(QStringLiteral("  ostrel.probe  ") + QString::fromUtf16(line.shown)),
                     qPrintable(QString::fromUtf16(line.message).toUtf8().toHex()));
        }
    }

    // A batch of long, markup-heavy entries goes into the view in parts of bounded size, each entry
    // still one block: escaped, one part per batch could reach many times the entries' own size.
    void aLargeBatchGoesInByParts()
    {
        constexpr int kEntries = 100;
        const QString quotes(16 * 1024 - 8, QLatin1Char('"'));
        for (int i = 0; i < kEntries; ++i)
            DiagnosticLog::instance()->append(1, QStringLiteral("ostrel.probe"), 0, QString::number(i) + quotes);
        DiagnosticConsoleDialog console;
        auto *view = console.findChild<QPlainTextEdit *>("diagnosticView");
        QCOMPARE(view->blockCount(), kEntries);
        QVERIFY(view->document()->lastBlock().text().endsWith(QStringLiteral("  ostrel.probe  %1").arg(kEntries - 1) + quotes));
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        // With Auto-scroll off at the bottom, the place is kept across the parts too.
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        console.findChild<QCheckBox *>("autoScroll")->setChecked(false);
        const auto topLine = [view] { return view->cursorForPosition(QPoint(4, 4)).block().blockNumber(); };
        // Lines into the top block: blocks above are laid out lazily, so the bar's own value may move.
        const auto linesIntoTop = [view, bar, &topLine] {
            return bar->value() - view->document()->findBlockByNumber(topLine()).firstLineNumber();
        };
        const int atBottom = topLine();
        const int linesAtBottom = linesIntoTop();
        const int blocksBefore = view->blockCount();

        QSignalSpy changes(view->document(), &QTextDocument::contentsChange);
        std::thread logger([&quotes] {
            for (int i = kEntries; i < 2 * kEntries; ++i)
                DiagnosticLog::instance()->append(1, QStringLiteral("ostrel.probe"), 0, QString::number(i) + quotes);
        });
        logger.join();
        QTRY_VERIFY_WITH_TIMEOUT(
            view->document()->lastBlock().text().endsWith(QStringLiteral("  ostrel.probe  %1").arg(2 * kEntries - 1) + quotes), 30000);
        QCOMPARE(view->blockCount(), blocksBefore + kEntries);
        int largest = 0;
        for (const QList<QVariant> &change : changes)
            largest = std::max(largest, change.at(2).toInt());
        QVERIFY2(largest > 0 && largest < kEntries * quotes.size() / 4, qPrintable(QString::number(largest)));
        QCOMPARE(topLine(), atBottom);
        QCOMPARE(linesIntoTop(), linesAtBottom);
    }

    // A thread logging in a loop: the console posts itself one call for what waits, not one per
    // entry, and shows the newest as many as it keeps, in order. A console closed meanwhile is
    // left alone by the thread.
    void entriesFromAnotherThreadArriveTogether()
    {
        DiagnosticConsoleDialog console;
        console.show();
        auto *view = console.findChild<QPlainTextEdit *>("diagnosticView");
        struct CountCalls : QObject {
            int calls = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                calls += event->type() == QEvent::MetaCall ? 1 : 0;
                return false;
            }
        } counter;
        console.installEventFilter(&counter);
        constexpr int kLogged = 20000;
        std::thread logger([] {
            for (int i = 0; i < kLogged; ++i)
                DiagnosticLog::instance()->append(1, QStringLiteral("ostrel.probe"), 0, QStringLiteral("entry %1").arg(i));
        });
        logger.join();
        QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().endsWith(QStringLiteral("entry %1").arg(kLogged - 1)), 30000);
        QVERIFY2(counter.calls < 100, qPrintable(QString::number(counter.calls)));
        QCOMPARE(view->blockCount(), 5000);
        QVERIFY(view->document()->firstBlock().text().endsWith(QStringLiteral("  entry %1").arg(kLogged - 5000)));
        // Errors only holds for what waits too.
        console.findChild<QCheckBox *>("errorsOnly")->setChecked(true);
        std::thread mixed([] {
            DiagnosticLog::instance()->append(1, QStringLiteral("ostrel.probe"), 0, QStringLiteral("a warning"));
            DiagnosticLog::instance()->append(2, QStringLiteral("ostrel.probe"), 0, QStringLiteral("an error"));
        });
        mixed.join();
        QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().endsWith(QStringLiteral("an error")), 30000);
        QVERIFY(!view->toPlainText().contains(QStringLiteral("a warning")));

        auto closing = std::make_unique<DiagnosticConsoleDialog>();
        std::atomic<bool> stop = false;
        std::thread busy([&stop] {
            while (!stop)
                DiagnosticLog::instance()->append(0, QStringLiteral("ostrel.probe"), 0, QStringLiteral("busy"));
        });
        QTRY_VERIFY_WITH_TIMEOUT(closing->shownText().contains(QStringLiteral("busy")), 30000);
        closing.reset();
        stop = true;
        busy.join();
        QCoreApplication::sendPostedEvents();
    }

    // With Auto-scroll off the lines being read stay where they are: at the bottom, scrolled up,
    // and while the oldest lines drop off the top of a full view.
    void autoScrollOffKeepsThePlace()
    {
        DiagnosticConsoleDialog console;
        console.resize(820, 460);
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        auto *view = console.findChild<QPlainTextEdit *>("diagnosticView");
        auto *autoScroll = console.findChild<QCheckBox *>("autoScroll");
        QVERIFY(autoScroll);
        const auto log = [](int from, int count) {
            for (int i = from; i < from + count; ++i)
                DiagnosticLog::instance()->append(0, QStringLiteral("ostrel.probe"), 0, QStringLiteral("line %1").arg(i));
        };
        const auto topLine = [view] { return view->cursorForPosition(QPoint(4, 4)).block().text(); };
        log(0, 200);
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        autoScroll->setChecked(false);
        const QString atBottom = topLine();
        log(200, 50);
        QCOMPARE(topLine(), atBottom);
        bar->setValue(20);
        const QString scrolledUp = topLine();
        log(250, 50);
        QCOMPARE(topLine(), scrolledUp);
        // The view full: what is read stays while older lines drop off.
        log(300, 4800);
        QCOMPARE(view->blockCount(), 5000);
        bar->setValue(bar->maximum() / 2);
        const QString middle = topLine();
        log(5100, 10);
        QCOMPARE(topLine(), middle);
        // On again, it follows the newest.
        autoScroll->setChecked(true);
        log(5110, 1);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Save writes on a worker: while the pool is held the console goes on, then the file holds the view's text.
    void savesOffTheGuiThread()
    {
        qWarning("kept for the file");
        DiagnosticConsoleDialog console;
        console.show();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("console.log"));
        PoolHold pool;
        bool picked = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!files || picked)
                return;
            pool.hold();
            picked = true;
            files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        answer.start(20);
        QPushButton *save = nullptr;
        for (QPushButton *button : console.findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Save…"))
                save = button;
        QVERIFY(save);
        save->click();
        // The place is asked without waiting: chosen once the picker is up, where the test runs.
        QVERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
        QTRY_VERIFY_WITH_TIMEOUT(picked && !QApplication::activeModalWidget(), 30000);
        // The text as Save took it, once the file dialog had closed.
        const QString shown = console.findChild<QPlainTextEdit *>("diagnosticView")->toPlainText();
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QVERIFY(!QFile::exists(path));
        pool.release();
        const auto written = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(written(), shown, 20000);
        QVERIFY(shown.contains(QStringLiteral("kept for the file")));
    }

    // A place that cannot take the file says so, and leaves nothing behind there.
    void aSaveThatFailsSaysSo()
    {
        qWarning("kept for the file");
        DiagnosticConsoleDialog console;
        console.show();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gone/console.log"));
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!files)
                return;
            answer.stop();
            files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        answer.start(20);
        for (QPushButton *button : console.findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Save…"))
                button->click();
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = tessantest::shownBox(&console, QStringLiteral("diagnosticsSaveFailed"))), 30000);
        QVERIFY(box->text().startsWith(QStringLiteral("The diagnostics could not be saved to ")));
        QVERIFY(!QFile::exists(path));
        box->close();
    }
};

SHELL_TEST(TestDiagnostics)

} // namespace diagnostics
#include "TestDiagnostics.moc"
