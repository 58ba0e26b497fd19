// The diagnostic log: bounded, categorised, no re-entry from its own receivers;
// the console filters errors and shows markup literally.
#include "ShellTests.h"

#include "app/DiagnosticConsoleDialog.h"
#include "app/DiagnosticLog.h"

#include <QCheckBox>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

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
};

SHELL_TEST(TestDiagnostics)
#include "TestDiagnostics.moc"
