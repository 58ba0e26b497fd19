// The code-editor assist without a gateway: what each answer does to the editor, the
// size limits, the issue lines, the menu on a read-only editor, and the summary
// dialog's lines.
#include "TessanTestRegistry.h"
#include "ShownCut.h"
#include "WorkerStepHold.h"

#include "ondira/AssistController.h"
#include "ondira/OndiraContext.h"
#include "ondira/OndiraSummaryDialog.h"
#include "ondira/WrappedText.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <optional>
#include <stdexcept>
#include <utility>

namespace assistcontroller {

using namespace ostrel::tessan::ondira;

namespace {

// An assistant client that never answers: the menu and the shortcuts see one.
class SilentApi : public OndiraApi
{
public:
    // No handler is called, and the constant id names no stream that cancel could end.
    qint64 chatStream(const QJsonArray &, const QJsonObject &, ChatHandlers) override { return 1; }
    void cancel(qint64) override {}
    // The callback is dropped after counting, so a controller that asked through this client stays
    // busy for the rest of the test. readOnlyEditorOffersOnlyExplain relies on that to check that
    // a second request is held back.
    void assist(const AssistRequest &, std::function<void(AssistResult)>) override { ++asked; }
    void summary(const SummaryRequest &, std::function<void(SummaryResult)>) override {}
    int asked = 0;
};

// An assistant client that keeps the answer for the test to give.
class HeldApi : public SilentApi
{
public:
    // The parameter hides the inherited counter of the same name, and the base method is not
    // called, so `asked` stays 0 in this class. Tests look at `answer` instead to see whether a
    // request came.
    void assist(const AssistRequest &asked, std::function<void(AssistResult)> done) override
    {
        request = asked;
        // Only the latest callback is kept: a second request before the first is answered would
        // overwrite it.
        answer = std::move(done);
    }
    AssistRequest request;
    // Empty until a request arrives, so QVERIFY(api.answer) straight after run() proves that the
    // request went out within the call. Calling it does not empty it; a test that must notice a
    // second request takes it out with std::exchange first.
    std::function<void(AssistResult)> answer;
};

// Gives a successful answer with status 200. Tests for the other outcomes start from it and
// overwrite kind and status, leaving the suggestion text in place.
AssistResult suggestion(const QString &text, const QString &scope)
{
    AssistResult r;
    r.kind = AssistResult::Suggestion;
    r.httpStatus = 200;
    r.suggestion = text;
    r.scope = scope;
    return r;
}

// The review's rows as "old|new|text", once its dialog opens on `edit`.
QStringList shownReviewRows(QPlainTextEdit &edit)
{
    // Looks once and does not wait, so a caller first waits for the dialog to exist. The search
    // works because the review is a descendant of the editor.
    auto *dialog = edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog"));
    // An empty list makes the caller's comparison fail with both lists printed, where going on
    // would follow a null pointer.
    if (!dialog)
        return {};
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("ondiraReviewDiff"));
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << tree->topLevelItem(i)->text(0) + u'|' + tree->topLevelItem(i)->text(1) + u'|' +
                    tree->topLevelItem(i)->text(2);
    return rows;
}

} // namespace

// The tests drive the controller in two ways: handleResult with a request and an answer made by
// hand, or run() against a HeldApi put in the global ondiraContext(). That context holds a plain
// pointer to a client on the test's stack, so a test that sets it empties it again. A hook such as
// reviewSuggestion or showNotice replaces the matching box; where a hook is left unset, the real
// box opens.
class TestAssistController : public QObject
{
    Q_OBJECT

private slots:
    void suggestionsByScope_data()
    {
        // Positions count characters in "abcd", and -1 means no selection or no cursor. An empty
        // notice marks a row whose suggestion is applied, which the test then also undoes.
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("notice");
        // The cursor at 2 plays no part: the whole text is replaced.
        QTest::newRow("text") << "text" << -1 << -1 << 2 << "NEW" << "";
        // Positions 1 to 3 cover "bc", with the end exclusive, so "a" and "d" stay around the new
        // text.
        QTest::newRow("selection") << "selection" << 1 << 3 << 3 << "aNEWd" << "";
        // Without positions there is no place to put the text. The controller says so and does not
        // fall back to the cursor or to the whole text.
        QTest::newRow("selection without one")
            << "selection" << -1 << -1 << 0 << "abcd" << "Ondira's answer did not say where it goes, so nothing was changed.";
        QTest::newRow("cursor at the end") << "cursor" << -1 << -1 << 4 << "abcdNEW" << "";
        // A missing cursor counts as the end of the text, so this gives the same result as cursor
        // 4 in the row above.
        QTest::newRow("no cursor appends") << "cursor" << -1 << -1 << -1 << "abcdNEW" << "";
        QTest::newRow("unknown scope") << "file" << -1 << -1 << 0 << "abcd"
                                       << "Ondira's answer did not say where it goes, so nothing was changed.";
    }

    void suggestionsByScope()
    {
        QFETCH(QString, scope);
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("abcd"));
        AssistController assist(&edit, {});
        QStringList notices;
        assist.showNotice = [&](const QString &t) { notices << t; };
        // Accepts within the call, so the editor already holds the outcome when handleResult
        // returns and no waiting is needed.
        assist.reviewSuggestion = [](const AssistReview &, std::function<void(bool)> decided) { decided(true); };
        AssistRequest request;
        request.action = AssistAction::Fix;
        // Must equal the editor's text: a suggestion made for other text is dropped as out of date
        // before its scope matters.
        request.text = edit.toPlainText();
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(int, cursor);
        request.selectionStart = selStart;
        request.selectionEnd = selEnd;
        request.cursor = cursor;
        assist.handleResult(request, suggestion(QStringLiteral("NEW"), scope));
        QTEST(edit.toPlainText(), "after");
        QTEST(notices.join('|'), "notice");
        // setPlainText cleared the undo history, so one undo that brings back "abcd" shows that
        // the suggestion went in as a single step.
        if (notices.isEmpty()) {
            edit.undo();
            QCOMPARE(edit.toPlainText(), QStringLiteral("abcd"));
        }
    }

    // The five answers share one editor, and their order matters: the second one's review changes
    // the text, which is what makes the third out of date.
    void answersThatChangeNothing()
    {
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("abcd"));
        AssistController assist(&edit, {});
        QStringList said;
        // Ends at 1: the first suggestion equals the text, the third is out of date before a
        // review could open, and the last two answers carry no suggestion to offer.
        int reviews = 0;
        assist.showNotice = [&](const QString &t) { said << t; };
        assist.showProblems = [&](const QString &title, const QStringList &lines) { said << title + ": " + lines.join('/'); };
        assist.reviewSuggestion = [&](const AssistReview &, std::function<void(bool)> decided) {
            ++reviews;
            // The edit comes before the yes, so the controller has to compare the text again at
            // the moment of the decision, not only when the answer arrives.
            edit.setPlainText(QStringLiteral("typed meanwhile"));
            decided(true);
        };
        AssistRequest request;
        request.action = AssistAction::Fix;
        // Stays "abcd" for all five calls while the editor moves on to "typed meanwhile".
        request.text = QStringLiteral("abcd");
        // Same text back.
        assist.handleResult(request, suggestion(QStringLiteral("abcd"), QStringLiteral("text")));
        // Edited while the review was open: not applied, nothing said.
        assist.handleResult(request, suggestion(QStringLiteral("x"), QStringLiteral("text")));
        QCOMPARE(edit.toPlainText(), QStringLiteral("typed meanwhile"));
        // Edited while waiting.
        assist.handleResult(request, suggestion(QStringLiteral("x"), QStringLiteral("text")));
        AssistResult invalid;
        invalid.httpStatus = 200;
        invalid.errors = {AssistIssue{4, 0, QStringLiteral("bad")}, AssistIssue{0, 0, QStringLiteral("worse")}};
        assist.handleResult(request, invalid);
        AssistResult off;
        off.httpStatus = 503;
        assist.handleResult(request, off);
        QCOMPARE(reviews, 1);
        // Four entries for five answers, since the second call is silent. The third entry is a
        // problems box, recorded as its title, then its lines joined with slashes.
        QCOMPARE(said, QStringList({"Ondira suggested no change.",
                                    "The text changed while Ondira was working, so its suggestion was dropped. Run it again.",
                                    "Ondira: Fix: Ondira's suggestion did not pass validation, so nothing is offered./line 4: bad/worse",
                                    "Ondira is not available."}));
        QCOMPARE(issueText(AssistIssue{2, 5, QStringLiteral("m")}), QStringLiteral("line 2, column 5: m"));
    }

    // A script's no-break spaces and line separators (in its strings, say) go to Ondira as they
    // stand, and a suggestion over the whole text keeps them: read changed, they would come back
    // changed and be written over the script.
    void theTextGoesAndComesBackWhole()
    {
        HeldApi api;
        ondiraContext() = OndiraContext{&api, true};
        // A failing QVERIFY or QCOMPARE returns from the function at once, so the reset sits in a
        // guard and not on the last line.
        const auto reset = qScopeGuard([] { ondiraContext() = OndiraContext{}; });
        // Both characters are ones QPlainTextEdit::toPlainText changes: it returns U+00A0 as a
        // plain space and U+2028 as a newline.
        const QString code = QStringLiteral("label = 'Temp\u00a0:'\nsep = '\u2028'\n");
        QPlainTextEdit edit;
        edit.setPlainText(code);
        AssistController assist(&edit, {});
        QStringList notices;
        assist.showNotice = [&](const QString &t) { notices << t; };
        assist.reviewSuggestion = [](const AssistReview &, std::function<void(bool)> decided) { decided(true); };
        assist.run(AssistAction::Complete);
        QVERIFY(api.answer);
        // Compares what the client received, so a loss while reading the editor shows here, apart
        // from a loss while writing the suggestion back.
        QCOMPARE(api.request.text, code);
        api.answer(suggestion(api.request.text + QStringLiteral("x = 2\n"), QStringLiteral("text")));
        // The answer is handled after its callback returns, so the editor is read only once the
        // controller is no longer busy.
        QTRY_VERIFY_WITH_TIMEOUT(!assist.isBusy(), 30000);
        QCOMPARE(notices, QStringList());
        // Read through wholePlainText because toPlainText would itself change the two special
        // characters and fail the comparison even for an intact text.
        QCOMPARE(ostrel::tessan::ui::wholePlainText(&edit), code + QStringLiteral("x = 2\n"));
    }

    // One editor shows script after script: a suggestion for one never lands in another
    // that happens to hold the same text, whether opened while Ondira works or while the
    // suggestion is being reviewed, nor in the same-named script of another project.
    void aSuggestionStaysWithTheScriptItWasFor_data()
    {
        // A switch while waiting is told to the user. One during the review drops the accepted
        // suggestion without a word, hence the empty notices.
        QTest::addColumn<bool>("duringReview");
        QTest::addColumn<bool>("otherProject");
        QTest::addColumn<QString>("notice");
        const QString dropped = QStringLiteral("Another script or query is open now, so Ondira's suggestion was dropped. Run it again.");
        QTest::newRow("opened while waiting") << false << false << dropped;
        QTest::newRow("opened during the review") << true << false << "";
        QTest::newRow("same name, other project, while waiting") << false << true << dropped;
        QTest::newRow("same name, other project, during the review") << true << true << "";
    }
    void aSuggestionStaysWithTheScriptItWasFor()
    {
        QFETCH(bool, duringReview);
        QFETCH(bool, otherProject);
        QFETCH(QString, notice);
        HeldApi api;
        ondiraContext() = OndiraContext{&api, true};
        QPlainTextEdit edit;
        // Both scripts hold this same text, so comparing texts cannot tell them apart; only the
        // resource and project names can.
        const QString boilerplate = QStringLiteral("def run():\n    pass\n");
        edit.setPlainText(boilerplate);
        QString open = QStringLiteral("project script \"first\"");
        QString project = QStringLiteral("North");
        AssistEditorInfo info;
        // The callbacks read the locals by reference, so the controller gets the new name when it
        // asks again after the switch.
        info.resource = [&open] { return open; };
        info.project = [&project] { return project; };
        AssistController assist(&edit, info);
        QStringList notices;
        assist.showNotice = [&](const QString &t) { notices << t; };
        // Changes one name only: in the other-project rows the script is still called "first", so
        // the project has to be compared as well.
        const auto openSecond = [&] {
            if (otherProject)
                project = QStringLiteral("South");
            else
                open = QStringLiteral("project script \"second\"");
            edit.setPlainText(boilerplate);
        };
        // Switches before saying yes, so the names have to be checked again once the decision
        // comes in, not only before the review opens.
        assist.reviewSuggestion = [&](const AssistReview &, std::function<void(bool)> decided) {
            if (duringReview)
                openSecond();
            decided(true);
        };
        assist.run(AssistAction::Generate);
        QVERIFY(api.answer);
        // The request has already gone out for the first script, and the answer comes only after
        // the switch.
        if (!duringReview)
            openSecond();
        api.answer(suggestion(QStringLiteral("def run():\n    return 1\n"), QStringLiteral("text")));
        QTRY_VERIFY_WITH_TIMEOUT(!assist.isBusy(), 30000);
        // The suggestion would have replaced "pass" with "return 1", so unchanged boilerplate
        // proves it did not land in the second script.
        QCOMPARE(edit.toPlainText(), boilerplate);
        QCOMPARE(notices.join('|'), notice);
        ondiraContext() = OndiraContext{};
    }

    // The boxes run an event loop of their own: none opens inside the answer's handler,
    // where the network reply that brought it is still being finished.
    void answersAreShownAfterTheirHandlerReturns_data()
    {
        // The kind travels as an int and is cast back in the test. The status alone separates the
        // two errors: 500 opens the problems box, 503 only a notice.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("box");
        QTest::newRow("explanation") << int(AssistResult::Explanation) << 200 << "explanation";
        QTest::newRow("suggestion") << int(AssistResult::Suggestion) << 200 << "review";
        QTest::newRow("refusal") << int(AssistResult::Error) << 500 << "problems";
        QTest::newRow("switched off") << int(AssistResult::Error) << 503 << "notice";
    }
    void answersAreShownAfterTheirHandlerReturns()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        HeldApi api;
        ondiraContext() = OndiraContext{&api, true};
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("abcd"));
        AssistController assist(&edit, {});
        QStringList shown;
        assist.showExplanation = [&](const QString &, const QString &) { shown << "explanation"; };
        assist.reviewSuggestion = [&](const AssistReview &, std::function<void(bool)> decided) {
            shown << "review";
            // Declines, so the review ends and the row records nothing beyond its one box.
            decided(false);
        };
        assist.showProblems = [&](const QString &, const QStringList &) { shown << "problems"; };
        assist.showNotice = [&](const QString &) { shown << "notice"; };
        assist.run(AssistAction::Fix);
        QVERIFY(api.answer);
        // Starts as a suggestion in each row. An error still carries the suggestion text, yet only
        // its own box may appear.
        AssistResult result = suggestion(QStringLiteral("NEW"), QStringLiteral("text"));
        result.kind = AssistResult::Kind(kind);
        result.httpStatus = status;
        result.message = QStringLiteral("No.");
        api.answer(result);
        // No events are processed between the answer and this check, so a box recorded here would
        // have been opened inside the handler. The waiting comparison below then lets the event
        // loop run and the box appear.
        QCOMPARE(shown, QStringList());
        QFETCH(QString, box);
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{box}, 30000);
        ondiraContext() = OndiraContext{};
    }

    // Every box an answer opens belongs to the editor: the editor going while one is up (its
    // page torn down) takes the box along, once, and the suggestion lands nowhere.
    void boxesGoWithTheirEditor_data()
    {
        // The two rows without a box name accept whichever modal window is up.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("box");
        QTest::newRow("explanation") << int(AssistResult::Explanation) << 200 << "ondiraExplainDialog";
        QTest::newRow("review") << int(AssistResult::Suggestion) << 200 << "ondiraReviewDialog";
        QTest::newRow("problems") << int(AssistResult::Error) << 500 << "";
        QTest::newRow("notice") << int(AssistResult::Error) << 503 << "";
    }
    void boxesGoWithTheirEditor()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, box);
        // On the heap because the watcher deletes it in the middle of the test; the QPointer tells
        // when that has happened.
        auto *page = new QWidget;
        QPointer<QWidget> pageAlive(page);
        auto *edit = new QPlainTextEdit(page);
        edit->setPlainText(QStringLiteral("abcd"));
        page->show();
        // No hooks are set, so the controller opens its real boxes, with their own event loops.
        AssistController *assist = attachAssist(edit, {});
        QPointer<QWidget> shown;
        // Has no parent, because it must outlive the page it deletes. It is freed by deleteLater,
        // since it is still running its own timeout handler at that point.
        auto *watch = new QTimer;
        watch->setInterval(20);
        // A modal box keeps handling timers while it is up, so polling every 20 ms reaches it from
        // the inside, even if the call that opened it has not returned.
        QObject::connect(watch, &QTimer::timeout, watch, [&shown, watch, page, box] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || (!box.isEmpty() && modal->objectName() != box))
                return;
            // Noted before the page is deleted, so that the test can tell afterwards whether the
            // box was destroyed too.
            shown = modal;
            watch->stop();
            watch->deleteLater();
            delete page;
        });
        watch->start();
        AssistRequest request;
        request.action = AssistAction::Fix;
        request.text = edit->toPlainText();
        AssistResult result = suggestion(QStringLiteral("NEW"), QStringLiteral("text"));
        result.kind = AssistResult::Kind(kind);
        result.httpStatus = status;
        result.message = QStringLiteral("No.");
        result.explanation = QStringLiteral("It adds.");
        // The editor and the controller can be gone by the time this returns, so nothing below
        // touches them; only the QPointers are read.
        assist->handleResult(request, result);
        QTRY_VERIFY_WITH_TIMEOUT(pageAlive.isNull(), 30000);
        // pageAlive becomes null only after the watcher has noted a box, so null here means that
        // the box was destroyed, not that none ever opened.
        QVERIFY(shown.isNull());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // A suggestion's line diff grows with the lines of the text and of the answer multiplied (an
    // answer may run to a megabyte): it is made on a worker, and the review opens once it is ready,
    // each line cut to what a row shows.
    void theReviewIsComparedOffTheGuiThread()
    {
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("a\nb\nc"));
        edit.show();
        // reviewSuggestion is left unset: the comparison on the worker belongs to the controller's
        // own review dialog.
        AssistController *assist = attachAssist(&edit, {});
        AssistRequest request;
        request.action = AssistAction::Fix;
        request.text = edit.toPlainText();
        const QString longLine(100000, u'x');
        std::optional<ostrel::tessan::WorkerStepHold> hold;
        // Stops the worker at the step of this name, so the text must match the name the
        // controller gives its comparison.
        hold.emplace("comparing Ondira's suggestion");
        assist->handleResult(request, suggestion(QStringLiteral("a\n") + longLine + QStringLiteral("\nc"),
                                                 QStringLiteral("text")));
        // One arrival means the comparison is parked on the worker. The missing dialog checked
        // next is therefore held back by it, not merely late.
        QTRY_COMPARE_WITH_TIMEOUT(hold->reached(), 1, 30000);
        QVERIFY(!edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")));
        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")), 30000);
        auto *dialog = edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog"));
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("ondiraReviewDiff"));
        QStringList rows;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            rows << tree->topLevelItem(i)->text(0) + u'|' + tree->topLevelItem(i)->text(1) + u'|' +
                        tree->topLevelItem(i)->text(2).left(3) + u'|' + QString::number(tree->topLevelItem(i)->text(2).size());
        QCOMPARE(rows, (QStringList{"1|1|a|1", "2||b|1", "|2|xxx|2001", "3|3|c|1"}));
        QVERIFY(tree->topLevelItem(2)->text(2).endsWith(u'…'));
        dialog->reject();
    }

    // The compare runs on a queue of its own, not on the pool other work shares, and a change in
    // the middle keeps the numbers of the lines around it.
    void theReviewComparesOnItsOwnQueue()
    {
        QPlainTextEdit edit;
        QStringList lines;
        for (int n = 1; n <= 10; ++n)
            lines << QStringLiteral("line %1").arg(n);
        edit.setPlainText(lines.join(u'\n'));
        edit.show();
        AssistController *assist = attachAssist(&edit, {});
        AssistRequest request;
        request.action = AssistAction::Fix;
        request.text = edit.toPlainText();
        QStringList after = lines;
        // Index 5 is the sixth line, far enough from both ends to have kept lines on each side.
        after[5] = QStringLiteral("LINE 6");
        std::optional<ostrel::tessan::WorkerStepHold> hold;
        hold.emplace("comparing Ondira's suggestion");
        assist->handleResult(request, suggestion(after.join(u'\n'), QStringLiteral("text")));
        QTRY_COMPARE_WITH_TIMEOUT(hold->reached(), 1, 30000);
        // Checked while the comparison is parked: had it been using the shared pool, one thread
        // would count as active here.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")), 30000);
        auto *dialog = edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog"));
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("ondiraReviewDiff"));
        QStringList rows;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            rows << tree->topLevelItem(i)->text(0) + u'|' + tree->topLevelItem(i)->text(1) + u'|' +
                        tree->topLevelItem(i)->text(2);
        QCOMPARE(rows, (QStringList{"||...", "3|3|line 3", "4|4|line 4", "5|5|line 5", "6||line 6", "|6|LINE 6",
                                    "7|7|line 7", "8|8|line 8", "9|9|line 9"}));
        dialog->reject();
    }

    // The lines kept before and after a change keep each side's own numbers, also where the change
    // adds or drops a line, or sits on the first or the last line.
    void aTrimmedCompareKeepsEachSidesNumbers_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("inserted") << "insert"
                                  << QStringList{"||...", "4|4|line 4", "5|5|line 5", "6|6|line 6", "|7|new",
                                                 "7|8|line 7", "8|9|line 8", "9|10|line 9"};
        QTest::newRow("removed") << "remove"
                                 << QStringList{"||...", "3|3|line 3", "4|4|line 4", "5|5|line 5", "6||line 6",
                                                "7|6|line 7", "8|7|line 8", "9|8|line 9"};
        // Nothing precedes the change, so there is no "..." row, and the six lines left out at the
        // end are not marked.
        QTest::newRow("first line") << "first"
                                    << QStringList{"1||line 1", "|1|LINE 1", "2|2|line 2", "3|3|line 3", "4|4|line 4"};
        QTest::newRow("last line") << "last"
                                   << QStringList{"||...", "7|7|line 7", "8|8|line 8", "9|9|line 9", "10||line 10",
                                                  "|10|LINE 10"};
    }
    void aTrimmedCompareKeepsEachSidesNumbers()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, rows);
        QStringList lines;
        for (int n = 1; n <= 10; ++n)
            lines << QStringLiteral("line %1").arg(n);
        QStringList after = lines;
        if (change == QLatin1String("insert"))
            after.insert(6, QStringLiteral("new"));
        else if (change == QLatin1String("remove"))
            after.removeAt(5);
        else if (change == QLatin1String("first"))
            after[0] = QStringLiteral("LINE 1");
        else
            after.last() = QStringLiteral("LINE 10");
        QPlainTextEdit edit;
        edit.setPlainText(lines.join(u'\n'));
        AssistController *assist = attachAssist(&edit, {});
        AssistRequest request;
        request.action = AssistAction::Fix;
        request.text = edit.toPlainText();
        assist->handleResult(request, suggestion(after.join(u'\n'), QStringLiteral("text")));
        // The rows are made on a worker, so the dialog appears some time after handleResult has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")), 30000);
        QCOMPARE(shownReviewRows(edit), rows);
        edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog"))->reject();
    }

    // A rewrite whose middle is too large to match line by line is given as the old lines removed,
    // then the new ones added: still a true diff, made in time that grows only with the lines.
    void aHugeRewriteIsGivenAsRemovedThenAdded()
    {
        QStringList lines;
        QStringList after;
        for (int n = 1; n <= 6000; ++n) {
            lines << QStringLiteral("line %1").arg(n);
            after << (n % 2 ? lines.last() : QStringLiteral("LINE %1").arg(n));
        }
        QPlainTextEdit edit;
        edit.setPlainText(lines.join(u'\n'));
        AssistController *assist = attachAssist(&edit, {});
        AssistRequest request;
        request.action = AssistAction::Fix;
        request.text = edit.toPlainText();
        assist->handleResult(request, suggestion(after.join(u'\n'), QStringLiteral("text")));
        QTRY_VERIFY_WITH_TIMEOUT(edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")), 30000);
        QStringList expected{QStringLiteral("1|1|line 1")};
        for (int n = 2; n <= 6000; ++n)
            expected << QStringLiteral("%1||%2").arg(n).arg(lines.at(n - 1));
        for (int n = 2; n <= 6000; ++n)
            expected << QStringLiteral("|%1|%2").arg(n).arg(after.at(n - 1));
        QCOMPARE(shownReviewRows(edit), expected);
        edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog"))->reject();
    }

    // The review opens once its rows are made: until then the controller stays busy, and the
    // rows open only while the editor still holds the text they compare; otherwise, or when the
    // compare fails, the user is told and nothing opens.
    void aReviewOpensOnlyOnTheComparedText_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("notice");
        // An empty notice stands for the one row in which the review must open.
        QTest::newRow("unchanged") << "" << "";
        QTest::newRow("typed") << "typed"
                               << "The text changed while Ondira was working, so its suggestion was dropped. Run it again.";
        QTest::newRow("another script")
            << "open" << "Another script or query is open now, so Ondira's suggestion was dropped. Run it again.";
        QTest::newRow("compare fails") << "fail"
                                       << "Ondira's suggestion could not be compared with the text, so nothing was changed.";
    }
    void aReviewOpensOnlyOnTheComparedText()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, notice);
        // Restored however the function ends: a fault left set would fail every later work here.
        const auto restore = qScopeGuard([] {
            ostrel::tessan::setOffThreadFaultForTests({});
            ondiraContext() = OndiraContext{};
        });
        HeldApi api;
        ondiraContext() = OndiraContext{&api, true};
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("a\nb\nc"));
        edit.show();
        QString open = QStringLiteral("script \"first\"");
        AssistEditorInfo info;
        info.resource = [&] { return open; };
        AssistController *assist = attachAssist(&edit, info);
        QStringList notices;
        assist->showNotice = [&](const QString &t) { notices << t; };
        // Left empty in the failing row, where the fault ends the work and there is no parked step
        // to wait for.
        std::optional<ostrel::tessan::WorkerStepHold> hold;
        const bool fails = meanwhile == QLatin1String("fail");
        // Ignores the name it is given, so any work that passes this fault point fails while it is
        // set.
        if (fails)
            ostrel::tessan::setOffThreadFaultForTests([](const char *) { throw std::runtime_error("no memory"); });
        else
            hold.emplace("comparing Ondira's suggestion");
        assist->run(AssistAction::Fix);
        QVERIFY(api.answer);
        // Takes the callback out before calling it, so that api.answer is empty and can show
        // whether the run() below sends another request.
        std::exchange(api.answer, {})(suggestion(QStringLiteral("a\nB\nc"), QStringLiteral("text")));
        if (hold) {
            QTRY_COMPARE_WITH_TIMEOUT(hold->reached(), 1, 30000);
            // The answer has come, but its comparison is still parked: this stretch must count as
            // busy too, or a second request could start here.
            QVERIFY(assist->isBusy());
            assist->run(AssistAction::Fix);
            QVERIFY(!api.answer);
            // Typing changes the text under the same name; opening another script changes the name
            // and leaves the text as it was. Each check is thus tried without help from the other.
            if (meanwhile == QLatin1String("typed"))
                edit.appendPlainText(QStringLiteral("d"));
            else if (meanwhile == QLatin1String("open"))
                open = QStringLiteral("script \"second\"");
            // Both changes are made while the worker is parked, so the controller can only find
            // them when the finished rows come back.
            hold->letAllGo();
        }
        if (notice.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")), 30000);
            // An open review still counts as busy, and rejecting it is what lets the controller
            // take the next request.
            QVERIFY(assist->isBusy());
            edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog"))->reject();
        } else {
            // Compares the whole list, so an extra notice beside the expected one would fail the
            // row.
            QTRY_COMPARE_WITH_TIMEOUT(notices, QStringList{notice}, 30000);
            QVERIFY(!edit.findChild<QDialog *>(QStringLiteral("ondiraReviewDialog")));
        }
        // Holds for all four rows: dropped, failed or rejected, the review must not leave the
        // controller blocked.
        QTRY_VERIFY_WITH_TIMEOUT(!assist->isBusy(), 30000);
        hold.reset();
    }

    // What the notice of a dropped review throws is only logged: the review is not decided a
    // second time, nor told as one that could not be compared.
    void aDroppedReviewIsDecidedOnce()
    {
        const auto restore = qScopeGuard([] { ondiraContext() = OndiraContext{}; });
        HeldApi api;
        ondiraContext() = OndiraContext{&api, true};
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("a\nb\nc"));
        edit.show();
        AssistController *assist = attachAssist(&edit, {});
        QStringList notices;
        // Records the text before throwing, and throws the first time only. A second notice would
        // then be recorded in full and make the list too long.
        assist->showNotice = [&](const QString &t) {
            notices << t;
            if (notices.size() == 1)
                throw std::runtime_error("no memory");
        };
        std::optional<ostrel::tessan::WorkerStepHold> hold;
        hold.emplace("comparing Ondira's suggestion");
        assist->run(AssistAction::Fix);
        QVERIFY(api.answer);
        std::exchange(api.answer, {})(suggestion(QStringLiteral("a\nB\nc"), QStringLiteral("text")));
        QTRY_COMPARE_WITH_TIMEOUT(hold->reached(), 1, 30000);
        // Makes the compared text out of date while the worker is parked, so the review is dropped
        // and the throwing notice is reached.
        edit.appendPlainText(QStringLiteral("d"));
        hold->letAllGo();
        // A throw out of the notice must not keep the busy state from clearing.
        QTRY_VERIFY_WITH_TIMEOUT(!assist->isBusy(), 30000);
        hold.reset();
        // The work is settled once busy clears; what follows it runs in the same slot.
        QCOMPARE(notices,
                 QStringList{"The text changed while Ondira was working, so its suggestion was dropped. Run it again."});
    }

    void sizeLimits()
    {
        AssistRequest r;
        // The longest text that may still be sent whole; the one character added below puts it
        // over.
        r.text = QString(65536, u'a');
        QVERIFY(!tooLargeToSend(r));
        r.text += u'a';
        QVERIFY(tooLargeToSend(r));
        // Well under the limit for whole texts, so the checks that follow depend on the
        // selection's own, lower limit: 16384 characters pass and 16385 do not.
        r.text = QString(20000, u'a');
        r.selectionStart = 0;
        r.selectionEnd = 16384;
        QVERIFY(!tooLargeToSend(r));
        r.selectionEnd = 16385;
        QVERIFY(tooLargeToSend(r));
    }

    void readOnlyEditorOffersOnlyExplain()
    {
        // Never answers, so the first Explain stays pending and the later checks see a busy
        // controller.
        SilentApi api;
        ondiraContext() = OndiraContext{&api, true};
        QPlainTextEdit edit;
        edit.setReadOnly(true);
        AssistController *assist = attachAssist(&edit, {});
        // The menu belongs to the caller, which is why each one built here goes into a unique_ptr.
        std::unique_ptr<QMenu> menu(assist->buildContextMenu(QPoint(1, 1)));
        auto *sub = menu->findChild<QMenu *>(QStringLiteral("ondiraAssistMenu"));
        QVERIFY(sub);
        QStringList enabled;
        for (QAction *a : sub->actions())
            if (a->isEnabled())
                enabled << a->objectName();
        // Explain alone leaves the text as it is, so it remains usable on an editor that cannot be
        // written to.
        QCOMPARE(enabled, QStringList{"ondiraAssist_explain"});
        // Calls run() directly, as a shortcut could: the action has to be refused there as well,
        // not only greyed out in the menu.
        assist->run(AssistAction::Fix);
        QCOMPARE(api.asked, 0);
        assist->run(AssistAction::Explain);
        assist->run(AssistAction::Explain);
        // One request at a time.
        QCOMPARE(api.asked, 1);
        // Built anew because the enabled states are set for the moment the menu is made. With a
        // request pending, even Explain is off.
        std::unique_ptr<QMenu> busyMenu(assist->buildContextMenu(QPoint(1, 1)));
        for (QAction *a : busyMenu->findChild<QMenu *>(QStringLiteral("ondiraAssistMenu"))->actions())
            QVERIFY(!a->isEnabled());
        // The request is still pending, but a busy controller kept its submenu above, so the
        // submenu missing below comes from the empty context.
        ondiraContext() = OndiraContext{};
        std::unique_ptr<QMenu> plain(assist->buildContextMenu(QPoint(1, 1)));
        QVERIFY(!plain->findChild<QMenu *>(QStringLiteral("ondiraAssistMenu")));
    }

    // A refusal's text is the gateway's: a box or a status line shows 20 lines of 500 characters at most.
    void refusalTextIsCut_data()
    {
        // One endless line tries the limit on a line's length, 5000 short lines the limit on their
        // number, and 3000 issues of 2000 characters both at once.
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("issues");
        QTest::newRow("long message") << QString(100000, u'm') << 0;
        QTest::newRow("many message lines") << QStringLiteral("line\n").repeated(5000) << 0;
        QTest::newRow("many long issues") << QString() << 3000;
    }
    void refusalTextIsCut()
    {
        QFETCH(QString, message);
        QFETCH(int, issues);
        QPlainTextEdit edit;
        AssistController assist(&edit, {});
        QStringList lines;
        // One entry may itself hold line breaks, so the entries are joined and split again to
        // count lines as the box shows them.
        assist.showProblems = [&](const QString &, const QStringList &shown) { lines = shown.join('\n').split('\n'); };
        AssistResult refused;
        refused.httpStatus = 422;
        refused.message = message;
        for (int n = 0; n < issues; ++n)
            refused.errors << AssistIssue{n + 1, 1, QString(2000, u'e')};
        assist.handleResult(AssistRequest{}, refused);
        // No request is sent here: the answer is given straight to showResult.
        OndiraSummaryDialog dialog(SummaryRequest{QStringLiteral("device"), QStringLiteral("plc1"), false}, nullptr);
        SummaryResult summary;
        summary.httpStatus = 500;
        // The summary's refusal is filled through its message alone, so the row with issues gets
        // 3000 short lines in their place.
        summary.message = issues ? QStringLiteral("x\n").repeated(issues) : message;
        dialog.showResult(summary);
        const QString status = dialog.findChild<QLabel *>(QStringLiteral("ondiraSummaryStatus"))->text();
        QVERIFY(!lines.isEmpty());
        QVERIFY(!status.isEmpty());
        // The validation heading, then the lines kept and the mark of the rest.
        VERIFY_SHOWN_CUT(lines.join(u'\n'), 22, 501);
        VERIFY_SHOWN_CUT(status, 22, 501);
    }

    // A suggestion's warnings are the gateway's lines: the review holds 20 of 500 characters at most.
    void reviewWarningsAreCut()
    {
        QPlainTextEdit edit;
        edit.setPlainText(QStringLiteral("abcd"));
        AssistController assist(&edit, {});
        QList<QStringList> reviewed;
        assist.reviewSuggestion = [&](const AssistReview &review, std::function<void(bool)> decided) {
            reviewed << review.warnings;
            // Declining leaves the editor at "abcd", so the second suggestion below is not dropped
            // as out of date and reaches the hook too.
            decided(false);
        };
        AssistRequest request;
        request.action = AssistAction::Fix;
        request.text = edit.toPlainText();
        AssistResult many = suggestion(QStringLiteral("NEW"), QStringLiteral("text"));
        for (int n = 0; n < 3000; ++n)
            many.warnings << AssistIssue{n + 1, 1, QString(2000, u'w')};
        assist.handleResult(request, many);
        // Carries no warnings, which shows that those of the first answer do not stay behind for
        // the next review.
        assist.handleResult(request, suggestion(QStringLiteral("NEW"), QStringLiteral("text")));
        QCOMPARE(reviewed.size(), 2);
        const QStringList &shown = reviewed.first();
        QVERIFY(shown.first().startsWith(QStringLiteral("line 1, column 1: www")));
        // 20 lines and the mark of the rest make 21; there is no heading here, unlike in
        // refusalTextIsCut.
        VERIFY_SHOWN_CUT(shown.join(u'\n'), 21, 501);
        QCOMPARE(reviewed.last(), QStringList());
    }

    void summaryLines()
    {
        // A kind of subject the dialog does not know gets a plain title with just the id.
        QCOMPARE(subjectTitle(SummaryRequest{QStringLiteral("odd"), QStringLiteral("x"), false}), QStringLiteral("Summary: x"));
        OndiraSummaryDialog dialog(SummaryRequest{QStringLiteral("device"), QStringLiteral("plc1"), false}, nullptr);
        SummaryResult good;
        good.ok = true;
        good.cached = true;
        good.generatedAt = QStringLiteral("2026-01-02T03:04:05Z");
        good.summary = QStringLiteral("Fine.");
        // An alarm is listed with its kind, "alarm 42", while a tag is listed by its path alone.
        good.citations = {SummaryCitation{QStringLiteral("alarm"), QStringLiteral("42")},
                          SummaryCitation{QStringLiteral("tag"), QStringLiteral("[d]a")}};
        good.dataClasses = {QStringLiteral("tagValues"), QStringLiteral("alarms")};
        dialog.showResult(good);
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("ondiraSummaryStatus"));
        auto *classes = dialog.findChild<QLabel *>(QStringLiteral("ondiraSummaryClasses"));
        auto *sources = dialog.findChild<QListWidget *>(QStringLiteral("ondiraSummaryCitations"));
        QCOMPARE(status->text(), QStringLiteral("Generated 2026-01-02T03:04:05Z (cached)"));
        QCOMPARE(sources->item(0)->text(), QStringLiteral("alarm 42"));
        QCOMPARE(sources->item(1)->text(), QStringLiteral("[d]a"));
        QCOMPARE(classes->text(), QStringLiteral("Sent to the model: tagValues, alarms"));
        SummaryResult refused;
        refused.httpStatus = 503;
        refused.message = QStringLiteral("Off.");
        // Shown over the good answer in the same dialog, to see what a refusal clears and what it
        // leaves.
        dialog.showResult(refused);
        QCOMPARE(status->text(), QStringLiteral("Ondira is not available: Off."));
        // The source list is emptied, while the summary text and the line on what was sent stay
        // from the last good answer.
        QCOMPARE(sources->count(), 0);
        QCOMPARE(classes->text(), QStringLiteral("Sent to the model: tagValues, alarms"));
        QCOMPARE(dialog.findChild<QPlainTextEdit *>(QStringLiteral("ondiraSummaryText"))->toPlainText(),
                 QStringLiteral("Fine."));
    }

    // A good answer's time, sources and data classes are the gateway's words as well: each line
    // is cut as a box shows it, whatever length it came in.
    void summaryAnswerTextsAreCut()
    {
        OndiraSummaryDialog dialog(SummaryRequest{QStringLiteral("device"), QStringLiteral("plc1"), false}, nullptr);
        SummaryResult wordy;
        wordy.ok = true;
        wordy.generatedAt = QString(200000, u'g');
        wordy.summary = QStringLiteral("Fine.");
        // The first source is one very long line, the second 5000 short ones. Each must still end
        // up as a single line of its own in the list.
        wordy.citations = {SummaryCitation{QStringLiteral("alarm"), QString(200000, u'a')},
                           SummaryCitation{QStringLiteral("tag"), QStringLiteral("[d]a\n").repeated(5000)}};
        // The long name comes first to try the cut within a line; the 3000 names added below, each
        // with a line break inside, try the cut in the number of lines.
        wordy.dataClasses = {QString(200000, u'c'), QStringLiteral("alarms")};
        for (int n = 0; n < 3000; ++n)
            wordy.dataClasses << QStringLiteral("class\n%1").arg(n);
        dialog.showResult(wordy);
        const QString status = dialog.findChild<QLabel *>(QStringLiteral("ondiraSummaryStatus"))->text();
        const QString classes = dialog.findChild<QLabel *>(QStringLiteral("ondiraSummaryClasses"))->text();
        auto *sources = dialog.findChild<QListWidget *>(QStringLiteral("ondiraSummaryCitations"));
        QVERIFY(status.startsWith(QStringLiteral("Generated ggg")));
        VERIFY_SHOWN_CUT(status, 1, 300);
        QVERIFY(classes.startsWith(QStringLiteral("Sent to the model: ccc")));
        // Unlike the status, this label may take several lines: up to 20 and the mark of the rest.
        VERIFY_SHOWN_CUT(classes, 21, 501);
        QCOMPARE(sources->count(), 2);
        QVERIFY(sources->item(0)->text().startsWith(QStringLiteral("alarm aaa")));
        QVERIFY(sources->item(1)->text().startsWith(QStringLiteral("[d]a")));
        for (int row = 0; row < sources->count(); ++row)
            VERIFY_SHOWN_CUT(sources->item(row)->text(), 1, 300);
    }

    // An explanation and a summary are the model's text, shown whole. A long run without a space
    // wraps anywhere: at word boundaries its layout held the GUI thread for seconds.
    void theModelsTextIsShownWholeAndWrapsAtItsCost_data()
    {
        // `anywhere` is true where the longest stretch without a usable break is too costly to
        // wrap at words. Most long samples come to about 250000 characters.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anywhere");
        QTest::newRow("prose") << QStringLiteral("A pump starts when the level rises. ").repeated(5000) << false;
        // Exactly at the limit, which still wraps at words: only a longer run changes the mode.
        QTest::newRow("longest word-wrapped run") << QString(kMaxWordWrappedRun, u'w') + QStringLiteral(" end") << false;
        // The words at the start do not help: the longest run decides, not the first one.
        QTest::newRow("one endless run") << QStringLiteral("Starts with words ") + QString(250000, u'e') << true;
        // The layout never breaks at a no-break space: the run goes on through it. (U+00A0 acts the
        // same, but toPlainText gives it back as a plain space.)
        QTest::newRow("a run joined by figure spaces") << QStringLiteral("x\u2007").repeated(125000) << true;
        QTest::newRow("a run joined by narrow no-break spaces") << QStringLiteral("x\u202F").repeated(125000) << true;
        // Chinese breaks between its words without a space, so it wraps as prose.
        QTest::newRow("prose without spaces")
            << QStringLiteral("\u5F53\u6DB2\u4F4D\u4E0A\u5347\u65F6\uFF0C\u6CF5\u542F\u52A8\u3002").repeated(500) << false;
        // Korean breaks only at spaces: its syllables without one are a run.
        QTest::newRow("Korean without spaces") << QStringLiteral("\uC218\uC704\uAC00").repeated(1000) << true;
        // The full stops between the syllables do not end the run; only a space would.
        QTest::newRow("Korean between stops") << QStringLiteral("\uAC00.").repeated(125000) << true;
        QTest::newRow("Korean with marks") << QStringLiteral("\uAC00\u0301").repeated(125000) << true;
        // The letter beyond U+FFFF takes two QChars, so each repeat is three and the run is 240000
        // long. Measuring must take such a pair as one letter, without ending the run at it.
        QTest::newRow("Korean beside a supplementary letter") << QStringLiteral("\uAC00\U0001D400").repeated(80000) << true;
        // The same script with spaces: no run is longer than the five characters of the second
        // word and its stop, so it wraps at words however long the text is.
        QTest::newRow("Korean prose") << QStringLiteral("\uC218\uC704\uAC00 \uC624\uB985\uB2C8\uB2E4. ").repeated(5000) << false;
        // The run of 3000 characters ends with the text and no space follows it, so it has to be
        // measured at the end of the text as well.
        QTest::newRow("Korean run at the end") << QStringLiteral("end ") + QStringLiteral("\uC218\uC704\uAC00").repeated(1000) << true;
        // Thai is measured as letters, its spaces as the layout breaks at them.
        QTest::newRow("Thai prose") << QStringLiteral("\u0E19\u0E49\u0E33").repeated(1000) << true;
        // There is a space in each repeat, but it stands before a comma, where the layout does not
        // break, so all 250003 characters count as one run.
        QTest::newRow("Thai beside spaces the layout does not break at")
            << QStringLiteral("\u0E01") + QStringLiteral("x ,").repeated(83334) << true;
    }
    void theModelsTextIsShownWholeAndWrapsAtItsCost()
    {
        QFETCH(QString, text);
        QFETCH(bool, anywhere);
        const QTextOption::WrapMode mode = anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
        QPlainTextEdit edit;
        AssistController assist(&edit, {});
        AssistResult explained;
        explained.kind = AssistResult::Explanation;
        explained.httpStatus = 200;
        explained.explanation = text;
        // showExplanation is unset, so the controller's own box opens under the editor, and it is
        // already there when this returns.
        assist.handleResult(AssistRequest{}, explained);
        auto *box = edit.findChild<QPlainTextEdit *>(QStringLiteral("ondiraExplainText"));
        QVERIFY(box);
        QCOMPARE(box->toPlainText(), text);
        QCOMPARE(box->wordWrapMode(), mode);
        // The same text goes through the second view as well, so both have to choose the same
        // wrapping for it.
        OndiraSummaryDialog dialog(SummaryRequest{QStringLiteral("device"), QStringLiteral("plc1"), false}, nullptr);
        SummaryResult summary;
        summary.ok = true;
        summary.summary = text;
        dialog.showResult(summary);
        auto *view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("ondiraSummaryText"));
        QCOMPARE(view->toPlainText(), text);
        QCOMPARE(view->wordWrapMode(), mode);
        // The next answer wraps by its own text.
        summary.summary = QStringLiteral("Short.");
        dialog.showResult(summary);
        // In the rows that wrap anywhere this checks the way back: the mode is chosen again for
        // each answer and not left over from the one before.
        QCOMPARE(view->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    // A wrapped view never finished laying out a line of 65 536 blanks: a run that long is shown cut.
    void aLongBlankRunIsShownCut()
    {
        OndiraSummaryDialog dialog(SummaryRequest{QStringLiteral("device"), QStringLiteral("plc1"), false}, nullptr);
        SummaryResult summary;
        summary.ok = true;
        // The spaces are over the limit and the tabs exactly at it, so one text covers both sides;
        // the tabs also show that a blank need not be a space.
        summary.summary = QStringLiteral("a") + QString(70000, u' ') + QStringLiteral("b\n") + QString(kMaxShownBlankRun, u'\t') +
                          QStringLiteral("c");
        dialog.showResult(summary);
        dialog.show();
        auto *view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("ondiraSummaryText"));
        QVERIFY(view);
        // Painting the view into a pixmap forces the layout to run now, which is the step a long
        // blank run would never let finish.
        view->grab();
        // The cut run keeps the limit's worth of spaces and gains an ellipsis, and the "b" after
        // it is still there. The tab run comes through unchanged.
        QCOMPARE(view->toPlainText(), QStringLiteral("a") + QString(kMaxShownBlankRun, u' ') + QChar(0x2026) +
                                          QStringLiteral("b\n") + QString(kMaxShownBlankRun, u'\t') + QStringLiteral("c"));
    }
};

TESSAN_TEST(TestAssistController)

} // namespace assistcontroller
#include "TestAssistController.moc"
