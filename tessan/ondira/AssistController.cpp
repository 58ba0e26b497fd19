/*
 * Sends the editor's text to the client for one of four actions and turns the answer into a
 * notice, an explanation window or an edit the user has accepted. run() takes a snapshot of text,
 * selection and cursor as the request, the reply is handled by handleResult() on a later turn of
 * the event loop, and a suggestion goes on to a line diff made on a worker, a review dialog and
 * applySuggestion(). The offsets of a suggestion mean something only in the text that was sent, so
 * the editor's current text, resource and project are compared with the request again at each
 * stage. busy keeps a second request out from sending until the answer is shown or the review is
 * decided, and serial ties an answer to the request it belongs to.
 */
#include "ondira/AssistController.h"

#include "ondira/OndiraContext.h"
#include "ondira/WrappedText.h"

#include "model/OffThread.h"
#include "model/ScreenDiff.h"
#include "ui/sourcecontrol/PreparedDiff.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <memory>
#include <utility>

namespace ostrel::tessan::ondira {

namespace {

// Both limits count UTF-8 bytes, not characters. The 64 that run() puts in its notice is written
// out there, so a change to this value has to be made in both places.
constexpr qsizetype kMaxAssistTextBytes = 65536;
constexpr qsizetype kMaxAssistSelectionBytes = 16384;
constexpr const char *kReviewStep = "comparing Ondira's suggestion";
// Drives both the context menu and the shortcuts; the order here is the order of the menu entries.
constexpr AssistAction kAssistActions[] = {AssistAction::Explain, AssistAction::Fix, AssistAction::Generate,
                                           AssistAction::Complete};

// Free functions have no tr() of their own, so their strings are looked up under the controller's
// context. Changing the context string would orphan the translations filed under it.
QString tra(const char *text)
{
    return QCoreApplication::translate("ostrel::tessan::ondira::AssistController", text);
}

// The issues are the gateway's lines: a box holds only so many of them.
QStringList shownLines(const QStringList &lines)
{
    // Splitting an empty string gives a list with one empty line, not an empty list. Without this
    // return a suggestion with no warnings would still open its review with a "Warnings:" label.
    if (lines.isEmpty())
        return {};
    return kestornet::shownReplyText(lines.join(QLatin1Char('\n'))).split(QLatin1Char('\n'));
}

// Explain leaves the switch and takes the return below it, so a value outside the four cases gets
// Explain's shortcut too.
const char *assistShortcut(AssistAction action)
{
    switch (action) {
    case AssistAction::Fix:
        return "Ctrl+Alt+F";
    case AssistAction::Generate:
        return "Ctrl+Alt+G";
    case AssistAction::Complete:
        return "Ctrl+Alt+C";
    case AssistAction::Explain:
        break;
    }
    return "Ctrl+Alt+E";
}

// The assist's windows go on the heap and open without a loop of their own: the editor they
// belong to may be deleted while one is up, and takes it along.
void explainDialog(QWidget *parent, const QString &title, const QString &text)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("ondiraExplainDialog"));
    dialog->setWindowTitle(title);
    dialog->resize(560, 360);
    QVBoxLayout *layout = ui::dialogLayout(dialog);
    layout->addWidget(ui::sectionHeader(tra("Ondira (AI-generated)"), dialog));
    auto *box = new QPlainTextEdit(dialog);
    box->setObjectName(QStringLiteral("ondiraExplainText"));
    box->setReadOnly(true);
    setWrappedText(box, text);
    layout->addWidget(box, 1);
    QPushButton *close = ui::primaryButton(tra("Close"), dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    ui::dialogButtonRow(layout, {close});
    dialog->open();
}

// The review's rows, made on a worker: the line diff grows with the two texts' lines multiplied,
// and an answer may run to a megabyte. Items of no tree yet are plain data; those not taken by a
// tree go with the list.
using ReviewRows = std::shared_ptr<QList<QTreeWidgetItem *>>;

// One compare at a time, off the pool other work shares.
struct ReviewQueue {};

// Past this many lines of the middle multiplied, the middle is given as removed then added:
// the compare's time grows with the product, and a rewrite that large reads no better matched.
constexpr qint64 kReviewCompareCells = 4 * kLineDiffTableCells;

// The lines both texts start and end with are matched as they stand: an answer at the cursor or
// in a selection leaves the rest of the script alone, and the diff then costs only what changed.
QList<LineDiffRow> reviewLineDiff(const QString &before, const QString &after)
{
    // Matches equal lines from the top, then from the bottom, and compares what lies between. With
    // A B C D before and A X C D after, head is 1 and tail is 2, so the compare gets B against X
    // alone.
    const QStringList a = splitLines(before);
    const QStringList b = splitLines(after);
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a.at(head) == b.at(head))
        ++head;
    // The tail may not reach into the head, or a line would be counted twice. With "a", "a" before
    // and "a" after, head is 1 and the second text has nothing left, so tail stays 0 and the other
    // "a" is shown as removed.
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a.at(a.size() - 1 - tail) == b.at(b.size() - 1 - tail))
        ++tail;
    QList<LineDiffRow> rows;
    rows.reserve(head + tail);
    for (qsizetype n = 0; n < head; ++n)
        rows << LineDiffRow{LineDiffKind::Same, a.at(n), qint32(n + 1), qint32(n + 1)};
    const qsizetype removedEnd = a.size() - tail;
    const qsizetype addedEnd = b.size() - tail;
    QList<LineDiffRow> middle;
    // Widened before the multiplication, so the product of two long middles does not overflow
    // where qsizetype has 32 bits.
    if (qint64(removedEnd - head) * qint64(addedEnd - head) <= kReviewCompareCells) {
        middle = diffLineLists(a.mid(head, removedEnd - head), b.mid(head, addedEnd - head));
    } else {
        // Numbers are counted from 1 within the middle here, so the shift by head below suits both
        // branches. With head at 10, the first removed line is 1 here and 11 in the result.
        middle.reserve(removedEnd - head + addedEnd - head);
        for (qsizetype n = head; n < removedEnd; ++n)
            middle << LineDiffRow{LineDiffKind::Removed, a.at(n), qint32(n - head + 1), -1};
        for (qsizetype n = head; n < addedEnd; ++n)
            middle << LineDiffRow{LineDiffKind::Added, b.at(n), -1, qint32(n - head + 1)};
    }
    // Each row is taken by copy because its numbers are changed. The -1 of a side that lacks the
    // line fails the >= 1 test and stays as it is.
    for (LineDiffRow row : middle) {
        if (row.oldLine >= 1)
            row.oldLine += qint32(head);
        if (row.newLine >= 1)
            row.newLine += qint32(head);
        rows << row;
    }
    for (qsizetype n = tail; n > 0; --n)
        rows << LineDiffRow{LineDiffKind::Same, a.at(a.size() - n), qint32(a.size() - n + 1), qint32(b.size() - n + 1)};
    return rows;
}

// An answer of a megabyte can hold a million short lines: the review shows as many rows as a diff
// dialog does, and says how many lines it leaves out (Accept still applies them all).
constexpr qsizetype kMaxReviewRows = kMaxShownDiffRows;

// Runs on the worker, so it touches no widget and gets its colours as arguments. First it marks
// the rows to show, then it makes items for those and puts one "..." row in place of each gap
// before a shown row.
ReviewRows reviewRows(const QString &before, const QString &after, const QColor &removed, const QColor &added)
{
    ReviewRows items = ownedRows();
    const QList<LineDiffRow> rows = reviewLineDiff(before, after);
    // A changed row brings three rows of context on either side. A change at row 10 marks rows 7
    // to 13; another at row 18 marks 15 to 21, and row 14 between them becomes a "..." row.
    QList<bool> shown(rows.size(), false);
    for (qsizetype n = 0; n < rows.size(); ++n)
        if (rows.at(n).kind != LineDiffKind::Same)
            for (qsizetype m = std::max<qsizetype>(0, n - 3); m <= std::min<qsizetype>(rows.size() - 1, n + 3); ++m)
                shown[m] = true;
    bool skipped = false;
    for (qsizetype n = 0; n < rows.size(); ++n) {
        if (!shown.at(n)) {
            skipped = true;
            continue;
        }
        if (items->size() >= kMaxReviewRows) {
            // Counts the marked rows from this one on, so unchanged stretches that would be hidden
            // anyway are not reported as left out. The limit is tested before a "..." row and its
            // line are added together, so the list can end slightly above it.
            const qsizetype more = std::count(shown.cbegin() + n, shown.cend(), true);
            items->append(new QTreeWidgetItem(
                QStringList{QString(), QString(), tra("…and %1 more line(s) not shown here.").arg(more)}));
            break;
        }
        // Added just ahead of a shown row, so unchanged lines after the last shown one get no
        // "..." of their own.
        if (skipped)
            items->append(new QTreeWidgetItem(QStringList{QString(), QString(), QStringLiteral("...")}));
        skipped = false;
        // A side without the line holds -1, which becomes an empty cell instead of a number.
        const LineDiffRow &row = rows.at(n);
        // A line is laid out whole on each paint.
        auto *item = new QTreeWidgetItem(QStringList{row.oldLine >= 1 ? QString::number(row.oldLine) : QString(),
                                                     row.newLine >= 1 ? QString::number(row.newLine) : QString(),
                                                     cutWithEllipsis(row.text, kMaxShownDiffCellChars)});
        items->append(item);
        if (row.kind != LineDiffKind::Same)
            for (int c = 0; c < 3; ++c)
                item->setForeground(c, row.kind == LineDiffKind::Removed ? removed : added);
    }
    return items;
}

// Shows rows that are already made and reports the outcome through decided. Reject, Escape and
// closing the window all finish with a result other than Accepted, so they count as a refusal.
void openReviewDialog(QWidget *parent, const AssistReview &review, const ReviewRows &rows,
                      std::function<void(bool)> decided)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("ondiraReviewDialog"));
    dialog->setWindowTitle(tra("Ondira: %1").arg(review.title));
    ui::fitToScreen(dialog, {760, 520});
    QVBoxLayout *layout = ui::dialogLayout(dialog);
    layout->addWidget(ui::sectionHeader(tra("Ondira (AI-generated) suggests this change"), dialog));
    auto *tree = new QTreeWidget(dialog);
    tree->setObjectName(QStringLiteral("ondiraReviewDiff"));
    tree->setHeaderLabels({tra("Before"), tra("After"), tra("Line")});
    tree->header()->setStretchLastSection(true);
    // Each cell holds one line, so the view may take one row's height for all of them and need not
    // measure thousands of items.
    tree->setUniformRowHeights(true);
    tree->setRootIsDecorated(false);
    ui::styleTreeWidget(tree, false);
    // The items are moved out of the shared list as the tree takes ownership. Left in it, they
    // would be deleted a second time when the last holder of the list goes.
    tree->addTopLevelItems(std::exchange(*rows, {}));
    layout->addWidget(tree, 1);
    if (!review.warnings.isEmpty()) {
        auto *warnings = new QLabel(tra("Warnings:\n%1").arg(review.warnings.join(QLatin1Char('\n'))), dialog);
        warnings->setObjectName(QStringLiteral("ondiraReviewWarnings"));
        // Warnings come from the answer; as plain text, angle brackets in them are shown and not
        // read as markup.
        warnings->setTextFormat(Qt::PlainText);
        warnings->setWordWrap(true);
        ui::setState(warnings, "warning");
        layout->addWidget(warnings);
    }
    layout->addWidget(ui::hint(tra("Nothing changes until you accept. Accepting is one undo step; saving stays your "
                                   "normal save."),
                               dialog));
    auto *reject = new QPushButton(tra("Reject"), dialog);
    reject->setObjectName(QStringLiteral("ondiraRejectButton"));
    QPushButton *accept = ui::primaryButton(tra("Accept"), dialog);
    accept->setObjectName(QStringLiteral("ondiraAcceptButton"));
    accept->setDefault(true);
    QObject::connect(reject, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    ui::dialogButtonRow(layout, {reject, accept});
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [decided = std::move(decided)](int result) { decided(result == QDialog::Accepted); });
    dialog->open();
}

} // namespace

QString assistActionLabel(AssistAction action)
{
    switch (action) {
    case AssistAction::Fix:
        return tra("Fix");
    case AssistAction::Generate:
        return tra("Generate from comment");
    case AssistAction::Complete:
        return tra("Complete");
    case AssistAction::Explain:
        break;
    }
    return tra("Explain");
}

// Measures the encoded size, since a character may take several bytes: 40000 Cyrillic letters are
// 80000 bytes and too many, though 40000 ASCII letters pass. A selection has its own lower limit,
// so a text of 30000 ASCII characters is refused once 20000 of them are selected. A size exactly
// at a limit passes.
bool tooLargeToSend(const AssistRequest &request)
{
    if (request.text.toUtf8().size() > kMaxAssistTextBytes)
        return true;
    if (!request.hasSelection())
        return false;
    return request.text.mid(request.selectionStart, request.selectionEnd - request.selectionStart).toUtf8().size() >
           kMaxAssistSelectionBytes;
}

QString issueText(const AssistIssue &issue)
{
    if (issue.line >= 1 && issue.col >= 1)
        return tra("line %1, column %2: %3").arg(issue.line).arg(issue.col).arg(issue.message);
    if (issue.line >= 1)
        return tra("line %1: %2").arg(issue.line).arg(issue.message);
    return issue.message;
}

QStringList issueLines(const QList<AssistIssue> &issues)
{
    QStringList lines;
    for (const AssistIssue &issue : issues)
        lines << issueText(issue);
    return lines;
}

// The editor becomes the parent, so the controller is deleted along with it. The four handlers set
// here are defaults held in members; the code that calls them tests for an empty one first, so
// each can be replaced or cleared.
AssistController::AssistController(QPlainTextEdit *editor_, AssistEditorInfo info_)
    : QObject(editor_)
    , editor(editor_)
    , info(std::move(info_))
{
    QPointer<QPlainTextEdit> owner(editor_);
    showExplanation = [owner](const QString &title, const QString &text) { explainDialog(owner, title, text); };
    reviewSuggestion = [this](const AssistReview &review, std::function<void(bool)> decided) {
        showReview(review, std::move(decided));
    };
    // One box for the editor's notices: a second one takes the place of the first, never stacks on it.
    showProblems = [this, owner](const QString &title, const QStringList &lines) {
        ui::showNotice(noticeBox, owner, QMessageBox::Warning, title, lines.join(QLatin1Char('\n')),
                       QStringLiteral("ondiraProblemsBox"));
    };
    showNotice = [this, owner](const QString &text) {
        ui::showNotice(noticeBox, owner, QMessageBox::Information, tra("Ondira"), text, QStringLiteral("ondiraNoticeBox"));
    };
}

// Starts from the editor's standard menu and returns it unchanged when Ondira is not available.
// The menu is handed to the caller, who has to see to its deletion.
QMenu *AssistController::buildContextMenu(const QPoint &position)
{
    QMenu *menu = editor->createStandardContextMenu(position);
    if (!ondiraAvailable())
        return menu;
    menu->addSeparator();
    QMenu *sub = menu->addMenu(ondiraEyeIcon(16), tra("Ondira (AI)"));
    sub->setObjectName(QStringLiteral("ondiraAssistMenu"));
    for (AssistAction action : kAssistActions) {
        QAction *entry = sub->addAction(ondiraEyeIcon(16), assistActionLabel(action));
        entry->setObjectName(QStringLiteral("ondiraAssist_") + assistActionKey(action));
        // Decided once, as the menu is built. The state may change while the menu is open, which
        // is why run() makes the same checks again. Explain stays open to read-only editors
        // because it changes no text.
        entry->setEnabled(!busy && (action == AssistAction::Explain || !editor->isReadOnly()));
        QPointer<AssistController> self(this);
        connect(entry, &QAction::triggered, this, [self, action] {
            if (self)
                self->run(action);
        });
    }
    return menu;
}

// Does nothing, and says nothing, when the editor is gone, Ondira is unavailable, a request or
// review is still open, or the action would change a read-only editor.
void AssistController::run(AssistAction action)
{
    if (!editor)
        return;
    if (!ondiraAvailable() || busy)
        return;
    if (action != AssistAction::Explain && editor->isReadOnly())
        return;
    AssistRequest request;
    request.editor = int(info.kind);
    request.action = action;
    // Whole: read with its no-break spaces and line separators changed, a suggestion over the
    // whole text would write the changed ones back over the script.
    request.text = ui::wholePlainText(editor);
    // Cursor positions are later used as offsets into request.text, which works because both are
    // taken here together, with no return to the event loop between them.
    const QTextCursor cursor = editor->textCursor();
    if (cursor.hasSelection()) {
        request.selectionStart = cursor.selectionStart();
        request.selectionEnd = cursor.selectionEnd();
    }
    request.cursor = cursor.position();
    if (action == AssistAction::Fix && info.error)
        request.error = info.error();
    if (info.resource)
        request.resource = info.resource();
    if (info.database)
        request.database = info.database();
    if (tooLargeToSend(request)) {
        if (showNotice)
            showNotice(tra("This text is too large to send to Ondira (the limit is %1 KB).").arg(64));
        return;
    }
    // busy, the project and the number are all set before the call, so a reply finds them in place
    // however soon it comes.
    busy = true;
    askedProject = info.project ? info.project() : QString();
    // The reply carries this number, and one whose number is no longer the current one neither
    // clears busy nor gets handled.
    const quint64 mine = ++serial;
    QPointer<AssistController> self(this);
    ondiraContext().client->assist(request, [self, request, mine](const AssistResult &result) {
        if (!self)
            return;
        // A request ended by a new sign-in: back to idle, nothing to say.
        if (result.error == QLatin1String(kCancelledError) && result.httpStatus == 0) {
            if (self->serial == mine)
                self->busy = false;
            return;
        }
        // The boxes run a loop of their own: not inside the handler of the reply that brought the answer.
        QTimer::singleShot(0, self.data(), [self, request, result, mine] {
            if (self && self->serial == mine)
                self->handleResult(request, result);
        });
    });
}

// Clears busy first, so every early return leaves the controller ready for the next request; only
// the path that opens a review sets it again. An explanation is shown without comparing texts
// because it writes nothing, while a suggestion has to pass droppedBecause() before its offsets
// are used.
void AssistController::handleResult(const AssistRequest &request, const AssistResult &result)
{
    busy = false;
    if (!editor)
        return;
    const QString label = assistActionLabel(request.action);
    if (result.kind == AssistResult::Error) {
        // Tested ahead of the errors and the message, so for these two statuses the user gets the
        // fixed sentence and not the reply's own text.
        if (result.httpStatus == 403 || result.httpStatus == 503) {
            if (showNotice)
                showNotice(tra("Ondira is not available."));
        } else if (!result.errors.isEmpty()) {
            if (showProblems)
                showProblems(tra("Ondira: %1").arg(label),
                             QStringList{tra("Ondira's suggestion did not pass validation, so nothing is offered.")} +
                                 shownLines(issueLines(result.errors)));
        } else if (showProblems) {
            showProblems(tra("Ondira: %1").arg(label), {kestornet::shownReplyText(result.message)});
        }
        return;
    }
    if (result.kind == AssistResult::Explanation) {
        if (showExplanation)
            showExplanation(tra("Ondira explains (AI-generated)"), result.explanation);
        return;
    }
    if (const QString why = droppedBecause(request, askedProject); !why.isEmpty()) {
        if (showNotice)
            showNotice(why);
        return;
    }
    const QString text = request.text;
    // -1 stands for "no place found". It survives an unknown scope, a "selection" answer to a
    // request that had no selection, and a result kind other than Suggestion, and all of these end
    // in the notice below.
    qsizetype start = -1;
    qsizetype end = -1;
    if (result.kind == AssistResult::Suggestion) {
        if (result.scope == QLatin1String("text")) {
            start = 0;
            end = text.size();
        } else if (result.scope == QLatin1String("selection") && request.hasSelection()) {
            start = request.selectionStart;
            end = request.selectionEnd;
        } else if (result.scope == QLatin1String("cursor")) {
            // An empty range inserts and replaces nothing. In a text of 12 characters a cursor at
            // 5 gives 5 and 5, while one at 20 or -1 falls back to the end, 12 and 12.
            start = end = (request.cursor < 0 || request.cursor > text.size()) ? text.size() : request.cursor;
        }
    }
    if (start < 0) {
        if (showNotice)
            showNotice(tra("Ondira's answer did not say where it goes, so nothing was changed."));
        return;
    }
    // Builds the whole text as it would be after accepting. With "abcdef", start 2, end 4 and the
    // suggestion "X", after is "abXef". It serves the comparison and the review; applySuggestion()
    // writes the suggestion itself into the range.
    AssistReview review{text, text.left(start) + result.suggestion + text.mid(end), label, shownLines(issueLines(result.warnings))};
    if (review.after == review.before) {
        if (showNotice)
            showNotice(tra("Ondira suggested no change."));
        return;
    }
    if (!reviewSuggestion)
        return;
    // Busy until the review is answered: one that opens later must not find a second one there.
    busy = true;
    // showReview() gets just the two texts and checks the editor against this request once the
    // rows are ready, so it must be set before reviewSuggestion is called. busy keeps another
    // run() from replacing it meanwhile.
    reviewed = request;
    QPointer<AssistController> self(this);
    const QString project = askedProject;
    const quint64 mine = serial;
    reviewSuggestion(review, [self, request, project, start, end, mine, suggestion = result.suggestion](bool accepted) {
        if (!self)
            return;
        // Released before the edit and whatever the decision was. If another request has taken
        // over the serial, busy belongs to that one and is left alone.
        if (self->serial == mine)
            self->busy = false;
        if (accepted)
            self->applySuggestion(request, project, start, end, suggestion);
    });
}

// Returns the reason a suggestion no longer fits, or an empty string if it still does. The
// resource and project are asked first: another script usually differs in text too, and the user
// would then be told that the text had changed. Contents are compared, so an edit that was undone
// in the meantime does not drop the suggestion.
QString AssistController::droppedBecause(const AssistRequest &request, const QString &project) const
{
    if (openElsewhere(request, project))
        return tra("Another script or query is open now, so Ondira's suggestion was dropped. Run it again.");
    if (!editor || ui::wholePlainText(editor) != request.text)
        return tra("The text changed while Ondira was working, so its suggestion was dropped. Run it again.");
    return {};
}

// Opened once the rows are made, and only while the editor still holds the text they compare.
void AssistController::showReview(const AssistReview &review, std::function<void(bool)> decided)
{
    // Each way out of this method has to end in decided or in a dialog that calls it, because
    // handleResult() set busy and only the decision clears it.
    if (!editor) {
        decided(false);
        return;
    }
    // The texts and both colours are copied into the job here, so the worker reads neither the
    // editor nor the theme. The serial queue makes compares run one after another.
    runOffThread<ReviewRows>(
        this, kReviewStep,
        [before = review.before, after = review.after, removed = tokenColor(ColorToken::error),
         added = tokenColor(ColorToken::success)] { return reviewRows(before, after, removed, added); },
        [this, review, decided](const ReviewRows &rows) {
            // Once decided, a later throw (the notice) must not decide a second time.
            if (const QString why = droppedBecause(reviewed, askedProject); !why.isEmpty()) {
                // Counts as a rejection: it goes back to the callback made in handleResult(),
                // which clears busy and applies nothing.
                decided(false);
                offThreadDoneSettled();
                if (showNotice)
                    showNotice(why);
                return;
            }
            openReviewDialog(editor, review, rows, decided);
        },
        [this, decided](const QString &) {
            // A compare that failed is settled as a rejection too. Without this call busy would
            // stay set and run() would turn down all later requests.
            decided(false);
            if (showNotice)
                showNotice(tra("Ondira's suggestion could not be compared with the text, so nothing was changed."));
        },
        serialQueue<ReviewQueue>());
}

bool AssistController::openElsewhere(const AssistRequest &request, const QString &project) const
{
    // The editor is shared: another script or query of the same text, of this project or another, may be open in it now.
    return (info.resource && info.resource() != request.resource) || (info.project && info.project() != project);
}

// start and end were measured in request.text, so they may be used only while the editor's text
// equals it. If anything differs, the accepted suggestion is dropped without a notice.
void AssistController::applySuggestion(const AssistRequest &request, const QString &project, qsizetype start,
                                       qsizetype end, const QString &suggestion)
{
    // Checked again: the review stayed up while the editor went on.
    if (!editor || ui::wholePlainText(editor) != request.text || openElsewhere(request, project))
        return;
    QTextCursor cursor(editor->document());
    // The edit block joins removing the old range and inserting the new text into a single undo
    // step. KeepAnchor selects from start to end; when the two are equal nothing is selected and
    // insertText() simply inserts.
    cursor.beginEditBlock();
    cursor.setPosition(int(start));
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    cursor.insertText(suggestion);
    cursor.endEditBlock();
    // Hands the cursor back to the editor, which leaves the caret right after the inserted text.
    editor->setTextCursor(cursor);
}

// Gives an editor its menu and its shortcuts. The returned controller is owned by the editor and
// must not be deleted separately by the caller; a null editor gives null.
AssistController *attachAssist(QPlainTextEdit *editor, AssistEditorInfo info)
{
    if (!editor)
        return nullptr;
    auto *controller = new AssistController(editor, std::move(info));
    // With this policy the editor emits a signal in place of opening its own menu;
    // buildContextMenu() brings the standard entries back.
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    QPointer<AssistController> guard(controller);
    QObject::connect(editor, &QWidget::customContextMenuRequested, controller, [guard, editor](const QPoint &pos) {
        if (!guard)
            return;
        QMenu *menu = guard->buildContextMenu(pos);
        // popup() returns at once, so the menu cannot be deleted here and is left to delete itself
        // when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(editor->mapToGlobal(pos));
    });
    for (AssistAction action : kAssistActions) {
        auto *entry = new QAction(assistActionLabel(action), editor);
        entry->setShortcut(QKeySequence(QString::fromLatin1(assistShortcut(action))));
        // Limits the shortcut to the editor that has the focus. With a wider context, two editors
        // in one window would both claim the same keys and the shortcut would become ambiguous.
        entry->setShortcutContext(Qt::WidgetShortcut);
        // These actions stay enabled at all times, unlike the menu entries, so the checks in run()
        // are what stops a shortcut while busy or in a read-only editor.
        QObject::connect(entry, &QAction::triggered, controller, [guard, action] {
            if (guard)
                guard->run(action);
        });
        editor->addAction(entry);
    }
    return controller;
}

} // namespace ostrel::tessan::ondira
