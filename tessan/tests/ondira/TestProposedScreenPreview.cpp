// The preview of a proposed new file: a screen, given as an object or as its JSON text,
// as a tree of added components; anything else as added lines titled with the target.
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"

#include "proposals/ProposalApi.h"
#include "proposals/ProposedScreenPreview.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>

#include <stdexcept>

namespace proposedscreenpreview {

using namespace ostrel::tessan;

namespace {

// Content that is no screen is titled with this whole path, while a screen's title shows just
// "Boiler".
const QString kTarget = QStringLiteral("projects/Plant/screens/Boiler.json");

// The root holds two components, and the summary expects 2 added: the root itself is not counted.
const QJsonObject kScreen{
    {"name", "Boiler"},
    {"root", QJsonObject{{"type", "coordinate"},
                         {"id", ""},
                         {"children", QJsonArray{QJsonObject{{"id", "l1"}, {"type", "label"}},
                                                 QJsonObject{{"id", "p1"}, {"type", "pump"}}}}}}};

// Marks the proposal as a new file, so there is no earlier content to compare with and everything
// in it counts as added.
proposals::Detail proposing(const QJsonValue &newValue)
{
    proposals::Detail detail;
    detail.summary.kind = QStringLiteral("resourceChange");
    detail.summary.target = kTarget;
    detail.newFile = true;
    detail.newValueJson = newValue;
    return detail;
}

// Gives one text per top-level row with its cells joined, so a position in the result is also the
// index of the item in the tree. Child rows are not read.
QStringList topRows(QTreeWidget *tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        QStringList cells;
        for (int column = 0; column < tree->columnCount(); ++column) {
            // A cell may be drawn by a label or hold its text in the item. Reading both keeps the
            // tests independent of which one the dialog uses.
            auto *label = qobject_cast<QLabel *>(tree->itemWidget(item, column));
            cells << (label ? label->text() : item->text(column));
        }
        rows << cells.join(" | ");
    }
    return rows;
}

} // namespace

class TestProposedScreenPreview : public QObject
{
    Q_OBJECT

    // Opens the preview over a window and hands back the dialog it opened.
    QPointer<VisualDiffDialog> preview(QWidget &window, const QJsonValue &newValue)
    {
        // The dialog opens some time after this call returns, so it is waited for. QVERIFY cannot
        // be used in a method that returns a value, so a timeout gives a null pointer that the
        // caller has to check.
        previewProposedScreen(proposing(newValue), &window);
        if (!QTest::qWaitFor([&window] { return window.findChild<VisualDiffDialog *>() != nullptr; }, 30000))
            return nullptr;
        return window.findChild<VisualDiffDialog *>();
    }

private slots:
    void screenAsATreeOfAddedComponents()
    {
        QStringList first;
        // The same screen comes first as an object and then as its JSON text, and both must give
        // the same rows.
        for (const QJsonValue &value :
             {QJsonValue(kScreen), QJsonValue(QString::fromUtf8(QJsonDocument(kScreen).toJson()))}) {
            // A new window for each round, so the search for a dialog cannot find the one from the
            // round before.
            QWidget window;
            window.show();
            QPointer<VisualDiffDialog> dialog = preview(window, value);
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Screen diff — Boiler"));
            QVERIFY(dialog->findChild<QLabel *>("gitVisualDiffSummary")->text().startsWith(QStringLiteral("2 added · 0 removed")));
            const QStringList rows = topRows(dialog->findChild<QTreeWidget *>("gitVisualDiffTree"));
            QCOMPARE(rows.filter(QStringLiteral("| Added |")).size(), 2);
            // The first round stores its rows and compares them with themselves. The comparison
            // tells something in the second round.
            if (first.isEmpty())
                first = rows;
            QCOMPARE(rows, first);
            // Closing it deletes it.
            dialog->findChild<QPushButton *>("gitVisualDiffClose")->click();
            // Deletion on close is deferred to the event loop, so the pointer is not yet null
            // right after the click.
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 30000);
        }
    }

    // A proposal can hold thousands of components: every row is made ready with the content,
    // and the dialog gets no widget per row.
    void aLargeScreenHasNoWidgetPerRow()
    {
        QJsonArray children;
        for (int i = 0; i < 500; ++i)
            children.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"type", "label"}});
        // Replacing the root keeps the screen's name, so this is still read as a screen.
        QJsonObject large = kScreen;
        large.insert(QStringLiteral("root"), QJsonObject{{"type", "coordinate"}, {"id", ""}, {"children", children}});
        QWidget window;
        window.show();
        QPointer<VisualDiffDialog> dialog = preview(window, large);
        QVERIFY(dialog);
        auto *tree = dialog->findChild<QTreeWidget *>("gitVisualDiffTree");
        const QStringList rows = topRows(tree);
        QCOMPARE(rows.filter(QStringLiteral("| Added |")).size(), 500);
        // The component sits directly under the root, and its third cell says where it goes. The
        // index found here is used on the tree below.
        const qsizetype first = rows.indexOf(QStringLiteral("c0 | Added | into screen root"));
        QVERIFY(first >= 0);
        // The colour is read from the item itself, because these rows have no label that could
        // carry it.
        QCOMPARE(tree->topLevelItem(int(first))->foreground(1).color(), paletteColorCopy(currentTheme(), ColorToken::success));
        // One widget per row would make at least 500. The bound of 100 leaves room for the
        // dialog's own parts, and a failure prints the count.
        QVERIFY2(dialog->findChildren<QWidget *>().size() < 100,
                 qPrintable(QString::number(dialog->findChildren<QWidget *>().size())));
        delete dialog.data();
    }

    void otherContentAsAddedLines_data()
    {
        QTest::addColumn<QJsonValue>("newValue");
        QTest::addColumn<QStringList>("lines");
        // It has a name and a root, but with nothing in the root there is no tree to show, so it
        // is shown as text.
        const QJsonObject emptyRoot{{"name", "Boiler"}, {"root", QJsonObject{}}};
        // Indented JSON ends with a line feed. Skipping empty parts drops the empty string that
        // splitting leaves after it.
        QTest::newRow("screen with an empty root")
            << QJsonValue(emptyRoot)
            << QString::fromUtf8(QJsonDocument(emptyRoot).toJson(QJsonDocument::Indented)).split('\n', Qt::SkipEmptyParts);
        const QJsonObject compact{{"kind", "style"}, {"colour", "#fff"}};
        // The compact text arrives as one line and is expected as four: two braces and one line
        // for each key. JSON text is laid out again before it is shown.
        QTest::newRow("other file given as compact text")
            << QJsonValue(QString::fromUtf8(QJsonDocument(compact).toJson(QJsonDocument::Compact)))
            << QString::fromUtf8(QJsonDocument(compact).toJson(QJsonDocument::Indented)).split('\n', Qt::SkipEmptyParts);
        QTest::newRow("not json") << QJsonValue(QStringLiteral("not json")) << QStringList{"not json"};
        // A bare number is treated as an empty object, which prints as two lines with a brace
        // each.
        QTest::newRow("neither object nor text") << QJsonValue(7) << QStringList{"{", "}"};
    }

    void otherContentAsAddedLines()
    {
        QFETCH(QJsonValue, newValue);
        QFETCH(QStringList, lines);
        QWidget window;
        window.show();
        QPointer<VisualDiffDialog> dialog = preview(window, newValue);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Diff — ") + kTarget);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QStringList expected;
        // The first cell is empty, then come the line number counted from 1 and the text. The text
        // is filled in last, so a percent sign in it is not taken for a placeholder.
        for (int i = 0; i < lines.size(); ++i)
            expected << QStringLiteral(" | %1 | %2").arg(i + 1).arg(lines.at(i));
        QCOMPARE(topRows(dialog->findChild<QTreeWidget *>("gitTextDiffTree")), expected);
        delete dialog.data();
    }

    // The content (up to a megabyte) is read and compared on a worker. Pressed again meanwhile,
    // one dialog opens; none when the card is no longer shown by then, or the window is gone.
    void theContentIsReadOffTheGuiThread()
    {
        // Stops the worker at the step of this name until letGo(). It must exist before the first
        // preview starts, or the read could be over before the second press.
        WorkerStepHold hold("reading the proposed content");
        const auto dialogs = [](QWidget &window) { return window.findChildren<VisualDiffDialog *>().size(); };

        QWidget window;
        window.show();
        int asked = 0;
        bool wanted = true;
        // Counts how often it is asked as well as answering, so the test can tell whether a
        // finished read reached the decision to show it.
        const auto stillWanted = [&asked, &wanted] {
            ++asked;
            return wanted;
        };
        previewProposedScreen(proposing(kScreen), &window, stillWanted);
        previewProposedScreen(proposing(kScreen), &window, stillWanted);
        QCOMPARE(dialogs(window), qsizetype(0));
        hold.letGo();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs(window), qsizetype(1), 30000);
        // Two presses, one question: the second press during the read did not start a read of its
        // own.
        QCOMPARE(asked, 1);
        delete window.findChild<VisualDiffDialog *>();

        // Read once more, now that the first is done; by then its card is gone.
        wanted = false;
        previewProposedScreen(proposing(kScreen), &window, stillWanted);
        hold.letGo();
        // A dialog that does not open cannot be waited for. The second question marks the moment
        // when the result came back, and after it the count of dialogs means something.
        QTRY_COMPARE_WITH_TIMEOUT(asked, 2, 30000);
        QCOMPARE(dialogs(window), qsizetype(0));

        // The window closed while it was read.
        wanted = true;
        auto *gone = new QWidget;
        gone->show();
        previewProposedScreen(proposing(kScreen), gone, stillWanted);
        delete gone;
        hold.letGo();
        // Waits for the worker, then delivers what it posted to this thread. Without both steps
        // the last check could pass simply because nothing had arrived yet.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::sendPostedEvents();
        // Still 2: with the window gone, the result is dropped before anyone is asked.
        QCOMPARE(asked, 2);
    }

    // A read that fails on the worker (a value too deep, memory) is said over the window, and the
    // next press reads again.
    void aReadThatFailsIsSaid()
    {
        // The hook is given the name of each step and throws for this one, so other work off the
        // thread goes on undisturbed.
        setOffThreadFaultForTests([](const char *what) {
            if (QByteArray(what) == "reading the proposed content")
                throw std::runtime_error("nested too deep");
        });
        // A failed check returns from the slot early. The guard still removes the fault then, so
        // it does not reach the tests that run later.
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        QWidget window;
        window.show();
        previewProposedScreen(proposing(kScreen), &window);
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox *>("proposedPreviewFailedBox")), 30000);
        // The text of the exception is passed on to the user after the fixed beginning.
        QCOMPARE(box->text(), QStringLiteral("The proposed content could not be shown: nested too deep"));
        QVERIFY(!window.findChild<VisualDiffDialog *>());
        delete box;
        setOffThreadFaultForTests({});
        // A failed read must not leave the window counted as busy, or this press would be ignored
        // like a second press during a read.
        QVERIFY(preview(window, kScreen));
    }
};

TESSAN_TEST(TestProposedScreenPreview)

} // namespace proposedscreenpreview
#include "TestProposedScreenPreview.moc"
