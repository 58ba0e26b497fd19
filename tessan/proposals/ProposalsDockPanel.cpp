/*
 * Shows the gateway's proposals as a list with a detail side and sends the engineer's decisions
 * back through a ProposalApi. refresh asks for the list, applyList fills it and restores the
 * selection, and loadDetail with showDetail fills the detail side. Approve and restore make a dry
 * run first, show its impact and ask; stillDecidable then checks that the answer still applies
 * before the real call goes out. Generation counters drop answers overtaken by a newer request,
 * while session drops answers to questions asked before a change of gateway or a loss of access.
 */
#include "proposals/ProposalsDockPanel.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ostrel::tessan {

namespace proposals {

// Pending rows come first, then higher ids before lower ones within each group: 4 approved, 7
// pending, 9 rejected, 5 pending becomes 7, 5, 9, 4. The caller's list is left as it was.
QList<Summary> sortProposals(const QList<Summary> &rows)
{
    QList<Summary> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Summary &a, const Summary &b) {
        const bool aPending = a.state == QLatin1String("pending");
        const bool bPending = b.state == QLatin1String("pending");
        if (aPending != bPending)
            return aPending;
        return a.id > b.id;
    });
    return sorted;
}

// Takes seconds and gives one unit, rounded down: 59 is "59 s", 3599 is "59 min", 3600 is "1 h"
// and 90000 is "1 d". Callers pass no negative values; whenText sees to that.
QString spanText(qint64 s)
{
    if (s < 60)
        return ProposalsDockPanel::tr("%1 s").arg(s);
    if (s < 3600)
        return ProposalsDockPanel::tr("%1 min").arg(s / 60);
    if (s < 86400)
        return ProposalsDockPanel::tr("%1 h").arg(s / 3600);
    return ProposalsDockPanel::tr("%1 d").arg(s / 86400);
}

// Any kind other than resourceChange is treated as a tag write. currentText, approveImpactText and
// showDetail split on the same string, so a new kind has to be added in each of them.
QString kindLabel(const QString &kind)
{
    return kind == QLatin1String("resourceChange") ? ProposalsDockPanel::tr("Resource")
                                                   : ProposalsDockPanel::tr("Tag write");
}

// A state not known here is returned as the gateway wrote it, so callers still pass the result
// through shownTypedValue before showing it.
QString stateLabel(const QString &state)
{
    if (state == QLatin1String("pending"))
        return ProposalsDockPanel::tr("Pending");
    if (state == QLatin1String("approved"))
        return ProposalsDockPanel::tr("Approved");
    if (state == QLatin1String("rejected"))
        return ProposalsDockPanel::tr("Rejected");
    if (state == QLatin1String("expired"))
        return ProposalsDockPanel::tr("Expired");
    if (state == QLatin1String("failed"))
        return ProposalsDockPanel::tr("Failed");
    return state;
}

// Shared by the proposed and the current view, so both word it the same way.
QString withheldText()
{
    return ProposalsDockPanel::tr("(content withheld: this needs the Designer Access capability)");
}

// Cuts at the line limit or at maxChars, whichever comes first, and says how many lines are
// missing. Text within both limits, empty text included, is returned unchanged.
QString shownContent(const QString &text, qsizetype maxChars)
{
    // A view lays out all it holds: the gateway's text (up to the whole answer) only so far.
    qsizetype end = 0;
    // Each pass moves end just past one line feed, or to the end of the text when the last line
    // has none, so the search stops at the line limit instead of scanning the whole text.
    qsizetype lines = 0;
    while (end < text.size() && lines < kMaxShownContentLines) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), end);
        end = feed < 0 ? text.size() : feed + 1;
        ++lines;
    }
    end = std::min(end, characterCutAt(text, maxChars));
    if (end >= text.size())
        return text;
    QString shown = text.left(end);
    // Counts the line feeds left, plus one for a last line without one. For "a\nb\nc" cut after
    // "a\nb\n", the rest is "c" and one line is missing. Cut at 3, inside the line of b, the rest
    // is "\nc" and the count is 2, since the broken line counts too.
    const qsizetype more = QStringView(text).mid(end).count(QLatin1Char('\n')) + (text.endsWith(QLatin1Char('\n')) ? 0 : 1);
    if (!shown.endsWith(QLatin1Char('\n')))
        shown += QChar(0x2026) + QLatin1Char('\n');
    return shown + ProposalsDockPanel::tr("…and %1 more line(s) not shown").arg(more);
}

// The order of the checks matters: each special case returns its own note before content or value
// is read, because those fields would be empty and look like an empty file or tag.
QString currentText(const Detail &d)
{
    if (!d.hasCurrent)
        return ProposalsDockPanel::tr("(not available)");
    const QJsonObject &c = d.current;
    // A missing "exists" means the gateway said nothing about it, and the text is worked out as
    // usual. Once present, anything but the boolean true counts as not existing.
    if (c.contains(QStringLiteral("exists")) && c.value(QStringLiteral("exists")) != QJsonValue(true))
        return ProposalsDockPanel::tr("(does not exist)");
    if (c.value(QStringLiteral("contentWithheld")).toBool())
        return withheldText();
    if (c.value(QStringLiteral("unreadable")).toBool())
        return ProposalsDockPanel::tr("(not readable as text)");
    if (d.summary.kind == QLatin1String("resourceChange"))
        return c.value(QStringLiteral("content")).toString();
    // From here on it is a tag. The gateway's display text is preferred, and the raw value steps
    // in when there is none.
    QString text = c.value(QStringLiteral("display")).toString();
    if (text.isEmpty())
        text = jsonValueText(c.value(QStringLiteral("value")));
    const QString quality = c.value(QStringLiteral("quality")).toString();
    // Only a quality that is given and is not "good" is shown, so a normal reading stays short: a
    // 42 with quality "bad" reads "42  (quality: bad)".
    if (!quality.isEmpty() && quality != QLatin1String("good"))
        text += ProposalsDockPanel::tr("  (quality: %1)").arg(quality);
    return text;
}

namespace {

// The question box stays on the screen: so many files, each on one short line, then how many more.
constexpr qsizetype kMaxImpactFiles = 20;

// Adds one indented line for each file in the dry run's "files", which may hold plain strings or
// objects with a path and a change. With 23 usable entries it writes 20 lines and then "…and 3
// more".
void appendFileLines(QStringList &lines, const QJsonObject &body, bool withChange)
{
    qsizetype listed = 0;
    qsizetype more = 0;
    for (const QJsonValue &file : body.value(QStringLiteral("files")).toArray()) {
        QString line;
        if (file.isString()) {
            line = QStringLiteral("  ") + kestornet::shownTypedValue(file.toString());
        } else {
            const QJsonObject o = file.toObject();
            const QString path = o.value(QStringLiteral("path")).toString();
            // Entries without a path, including ones that are neither string nor object, are
            // passed over before counting, so they do not raise the "more" number.
            if (path.isEmpty())
                continue;
            const QString change = o.value(QStringLiteral("change")).toString();
            line = QStringLiteral("  ") + kestornet::shownTypedValue(path) +
                   (withChange && !change.isEmpty()
                        ? QStringLiteral(" (") + kestornet::shownTypedValue(change) + QStringLiteral(")")
                        : QString());
        }
        if (listed < kMaxImpactFiles) {
            lines << line;
            ++listed;
        } else {
            ++more;
        }
    }
    if (more > 0)
        lines << ProposalsDockPanel::tr("  …and %1 more").arg(more);
}

} // namespace

// Builds the confirmation text from the dry run's answer, so the engineer agrees to what the
// gateway says it would do now. The target and the diff come from the detail that was on screen
// when Approve was pressed.
QString approveImpactText(const Reply &dryRun, const Detail &d)
{
    QStringList lines;
    if (d.summary.kind == QLatin1String("resourceChange")) {
        lines << ProposalsDockPanel::tr("This will replace %1.").arg(kestornet::shownTypedValue(d.summary.target));
        appendFileLines(lines, dryRun.body, true);
        // The box shows the diff's start; the proposed view holds the rest.
        if (!d.diff.isEmpty())
            lines << QString() << kestornet::shownReplyText(d.diff);
        return lines.join(QLatin1Char('\n'));
    }
    // For a tag write the gateway's own wording of the value comes first; "proposed" is the raw
    // JSON value, used when that wording is missing.
    QString value = dryRun.body.value(QStringLiteral("wouldWrite")).toString();
    if (value.isEmpty())
        value = jsonValueText(dryRun.body.value(QStringLiteral("proposed")));
    // Both texts go into a single arg call. Chained calls would look for place markers in the text
    // already inserted, so a value such as "5%2" would have its "%2" replaced by the target.
    lines << ProposalsDockPanel::tr("This will write %1 to %2.")
                 .arg(kestornet::shownTypedValue(value), kestornet::shownTypedValue(d.summary.target));
    const QString display =
        dryRun.body.value(QStringLiteral("current")).toObject().value(QStringLiteral("display")).toString();
    if (!display.isEmpty())
        lines << ProposalsDockPanel::tr("It currently holds %1.").arg(kestornet::shownTypedValue(display));
    return lines.join(QLatin1Char('\n'));
}

// Passes false for withChange: the lines list which files are put back, without the kind of change
// the approve text adds.
QString restoreImpactText(const Reply &dryRun, const Detail &d)
{
    QStringList lines{ProposalsDockPanel::tr("This will put %1 back to the version before this change.")
                          .arg(kestornet::shownTypedValue(d.summary.target))};
    appendFileLines(lines, dryRun.body, false);
    return lines.join(QLatin1Char('\n'));
}

} // namespace proposals

using namespace proposals;

namespace {

// The gateway's state of a list row, beside its id.
constexpr int kStateRole = Qt::UserRole + 1;

// The panel's own test of success, made on the Reply. A password kept from going out has
// httpStatus 0 and so counts as a failure.
bool replyOk(const Reply &reply)
{
    return reply.httpStatus >= 200 && reply.httpStatus <= 299;
}

// No wrapping and a fixed-width font keep the lines of a diff or a file aligned; long lines scroll
// sideways.
QPlainTextEdit *makeContentView(const QString &objectName, QWidget *parent)
{
    auto *view = new QPlainTextEdit(parent);
    view->setObjectName(objectName);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return view;
}

// Plain text is forced because the labels show words from the gateway, which QLabel would
// otherwise render as rich text if they looked like HTML.
QLabel *plainLabel(const QString &objectName, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

// The When column: time left for a pending proposal, age for the others.
QString whenText(const Summary &row, const QDateTime &now)
{
    // The state picks the date: the expiry for a pending row, the creation for any other. A date
    // that cannot be read leaves the cell empty.
    const bool pending = row.state == QLatin1String("pending");
    const QDateTime at = QDateTime::fromString(pending ? row.expires : row.created, Qt::ISODateWithMs);
    if (!at.isValid())
        return QString();
    if (pending) {
        // Zero or less means the time has run out although the list still calls the row pending,
        // so it says "expiring" rather than a negative span.
        const qint64 left = now.secsTo(at);
        return left > 0 ? ProposalsDockPanel::tr("%1 left").arg(spanText(left)) : ProposalsDockPanel::tr("expiring");
    }
    // If the gateway's clock runs ahead of this one, the age would be negative; it is held at 0
    // and shows as "0 s ago".
    return ProposalsDockPanel::tr("%1 ago").arg(spanText(std::max<qint64>(0, at.secsTo(now))));
}

} // namespace

// The real dialogs behind the panel's questions. Each takes a callback instead of returning an
// answer, so the panel has to check its state again when the answer comes.
ProposalsDockPanel::Prompts defaultPrompts(QWidget *parent)
{
    ProposalsDockPanel::Prompts p;
    p.confirm = [parent](const QString &title, const QString &text, std::function<void(bool)> answered) {
        QMessageBox *box = ui::openMessage(parent, QMessageBox::Question, title, text, QString(),
                                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
                                           [answered = std::move(answered)](QMessageBox::StandardButton button) {
                                               // Any button other than OK is passed on as a
                                               // refusal, which lets the caller release the
                                               // proposal it had marked.
                                               answered(button == QMessageBox::Ok);
                                           });
        ui::markDefaultAsPrimary(*box);
    };
    p.askPassword = [parent](const QString &title, const QString &label,
                             std::function<void(std::optional<QString>)> answered) {
        ui::askHiddenTextThen(parent, QStringLiteral("proposalPasswordPrompt"), title, label, std::move(answered));
    };
    // Cancel sends nothing, so only OK is heard.
    p.askReason = [parent](std::function<void(std::optional<QString>)> answered) {
        ui::askTextThen(parent, QStringLiteral("proposalReasonPrompt"), ProposalsDockPanel::tr("Reject proposal"),
                        ProposalsDockPanel::tr("Reason (optional):"), QString(),
                        [answered = std::move(answered)](const QString &reason) { answered(reason); });
    };
    return p;
}

// Starts on the no-access page; setAvailable(true) brings up the content. clearDetail has to
// follow buildUi, because it writes to widgets that are made there.
ProposalsDockPanel::ProposalsDockPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("proposalsDockPanel"));
    prompts = defaultPrompts(this);
    buildUi();
    clearDetail();
    noAccess->show();
    content->hide();
}

void ProposalsDockPanel::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(8);
    noAccess = ui::emptyState(tr("You do not have access"),
                              tr("Reviewing Ondira proposals needs the AI Use or AI Approve capability."), this);
    noAccess->setObjectName(QStringLiteral("proposalsNoAccess"));
    root->addWidget(noAccess);
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("proposalsContent"));
    root->addWidget(content, 1);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);

    auto *top = new QHBoxLayout;
    status = plainLabel(QStringLiteral("proposalsStatus"), content, true);
    top->addWidget(status, 1);
    stateFilter = new QComboBox(content);
    stateFilter->setObjectName(QStringLiteral("proposalsStateFilter"));
    // The empty data makes list() ask for proposals in any state. selectProposal relies on this
    // entry being at index 0.
    stateFilter->addItem(tr("All"), QString());
    stateFilter->addItem(tr("Pending"), QStringLiteral("pending"));
    stateFilter->addItem(tr("Approved"), QStringLiteral("approved"));
    stateFilter->addItem(tr("Rejected"), QStringLiteral("rejected"));
    stateFilter->addItem(tr("Expired"), QStringLiteral("expired"));
    stateFilter->addItem(tr("Failed"), QStringLiteral("failed"));
    // Connected after the items are in: adding the first one makes it current and would call
    // refresh before the list widget exists.
    connect(stateFilter, &QComboBox::currentIndexChanged, this, &ProposalsDockPanel::refresh);
    top->addWidget(stateFilter);
    QPushButton *refreshButton = ui::secondaryButton(tr("Refresh"), content);
    refreshButton->setObjectName(QStringLiteral("proposalsRefreshButton"));
    connect(refreshButton, &QPushButton::clicked, this, &ProposalsDockPanel::refresh);
    top->addWidget(refreshButton);
    contentLayout->addLayout(top);

    auto *splitter = new QSplitter(Qt::Horizontal, content);
    contentLayout->addWidget(splitter, 1);
    list = new QTreeWidget(splitter);
    list->setObjectName(QStringLiteral("proposalsList"));
    list->setHeaderLabels({tr("Kind"), tr("Target"), tr("Proposer"), tr("When"), tr("State")});
    list->setRootIsDecorated(false);
    list->header()->setStretchLastSection(false);
    // Target, column 1, takes the spare width; the other four follow their contents.
    for (int c = 0; c < 5; ++c)
        list->header()->setSectionResizeMode(c, c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    // Runs when the user picks a row, and with null when the current row goes away. applyList
    // blocks it while it rebuilds the list, since emptying the list would otherwise forget the
    // selected id.
    connect(list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (!item) {
            selectedId = 0;
            clearDetail();
            return;
        }
        selectedId = item->data(0, Qt::UserRole).toLongLong();
        // The detail is fetched afresh on each selection, because a list row does not hold the
        // diff, the current state or the permissions.
        if (client && selectedId > 0)
            loadDetail(selectedId);
    });

    auto *detailPane = new QWidget(splitter);
    detailPane->setObjectName(QStringLiteral("proposalsDetail"));
    auto *detailLayout = new QVBoxLayout(detailPane);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(8);
    targetLine = plainLabel(QStringLiteral("proposalTarget"), detailPane, true);
    // Wraps so that its length does not set the detail side's minimum width.
    metaLine = plainLabel(QStringLiteral("proposalMeta"), detailPane, true);
    ui::setRole(metaLine, "hint");
    staleWarning = plainLabel(QStringLiteral("proposalStale"), detailPane, true);
    staleWarning->setText(tr("The file has changed since this was proposed. The gateway will refuse to apply it."));
    ui::setState(staleWarning, "warning");
    detailLayout->addWidget(targetLine);
    detailLayout->addWidget(metaLine);
    detailLayout->addWidget(staleWarning);

    // Kept as a member because eventFilter turns it between side by side and stacked.
    valueColumns = new QBoxLayout(QBoxLayout::LeftToRight);
    auto *columns = valueColumns;
    auto *left = new QVBoxLayout;
    proposedHeader = new QLabel(tr("Proposed"), detailPane);
    ui::setRole(proposedHeader, "sectionHeader");
    proposedView = makeContentView(QStringLiteral("proposalProposed"), detailPane);
    left->addWidget(proposedHeader);
    left->addWidget(proposedView, 1);
    auto *right = new QVBoxLayout;
    auto *currentHeader = new QLabel(tr("Current"), detailPane);
    ui::setRole(currentHeader, "sectionHeader");
    currentView = makeContentView(QStringLiteral("proposalCurrent"), detailPane);
    right->addWidget(currentHeader);
    right->addWidget(currentView, 1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    detailLayout->addLayout(columns, 3);

    // The rationale sits in a card of its own under a heading that calls it unverified, which
    // keeps the model's words apart from the actual change above.
    QFrame *box = ui::card(detailPane);
    box->setObjectName(QStringLiteral("proposalRationaleBox"));
    rationaleBox = box;
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    boxLayout->setSpacing(4);
    auto *rationaleTitle = new QLabel(tr("AI rationale (unverified)"), box);
    rationaleTitle->setObjectName(QStringLiteral("proposalRationaleTitle"));
    ui::setRole(rationaleTitle, "sectionHeader");
    rationaleTitle->setToolTip(tr("Written by the model. It has not been checked; decide from the change above."));
    rationaleText = new QPlainTextEdit(box);
    rationaleText->setObjectName(QStringLiteral("proposalRationale"));
    rationaleText->setReadOnly(true);
    rationaleText->setMaximumHeight(110);
    boxLayout->addWidget(rationaleTitle);
    boxLayout->addWidget(rationaleText);
    detailLayout->addWidget(box);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    oldValueButton = ui::secondaryButton(tr("Propose old value"), detailPane);
    oldValueButton->setObjectName(QStringLiteral("proposalOldValueButton"));
    restoreButton = ui::secondaryButton(tr("Restore previous version"), detailPane);
    restoreButton->setObjectName(QStringLiteral("proposalRestoreButton"));
    rejectButton = ui::dangerButton(tr("Reject"), detailPane);
    rejectButton->setObjectName(QStringLiteral("proposalRejectButton"));
    approveButton = ui::primaryButton(tr("Approve"), detailPane);
    approveButton->setObjectName(QStringLiteral("proposalApproveButton"));
    for (QPushButton *b : {oldValueButton, restoreButton, rejectButton, approveButton})
        buttons->addWidget(b);
    connect(oldValueButton, &QPushButton::clicked, this, &ProposalsDockPanel::onProposeOldValue);
    connect(restoreButton, &QPushButton::clicked, this, &ProposalsDockPanel::onRestore);
    connect(rejectButton, &QPushButton::clicked, this, &ProposalsDockPanel::onReject);
    connect(approveButton, &QPushButton::clicked, this, &ProposalsDockPanel::onApprove);
    detailLayout->addLayout(buttons);

    // Extra width is shared two parts to the list and three to the detail side.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    // The filter watches the detail pane and not the panel, since dragging the splitter resizes
    // the pane while the panel keeps its size.
    detailPane->installEventFilter(this);
    fitListWidth();
}

bool ProposalsDockPanel::eventFilter(QObject *watched, QEvent *event)
{
    // A narrow detail side stacks the two values instead of squeezing them side by side.
    if (event->type() == QEvent::Resize && valueColumns && watched == valueColumns->parentWidget()) {
        // The limit follows the font: with an average character of 7 pixels it is 336, so a pane
        // 335 wide stacks the values and one 336 wide puts them side by side.
        const bool narrow = static_cast<QResizeEvent *>(event)->size().width() < fontMetrics().averageCharWidth() * 48;
        valueColumns->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    }
    // The event is passed on, not consumed, so the pane still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Runs once at build time for the headers, and again after each list, because the contents of the
// rows change the width the short columns need.
void ProposalsDockPanel::fitListWidth()
{
    // The splitter shares out width by size hints, which favour the detail side; the list
    // keeps room for its short columns and the Target header, up to a cap for long texts.
    QHeaderView *header = list->header();
    const QAbstractItemView *view = list; // the tree view hides the public column hint
    int width = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < list->columnCount(); ++c)
        width += c == 1 ? header->sectionSizeHint(c) : std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c));
    // At 7 pixels for an average character the cap is 420. Without it, one very long proposer name
    // would push the detail side away. Target counts with its header alone, as it stretches.
    list->setMinimumWidth(std::min(width, fontMetrics().averageCharWidth() * 60));
}

void ProposalsDockPanel::setStatus(const QString &text)
{
    status->setText(text);
}

// A different client starts a new session, so a question still open for the old gateway can no
// longer lead to a decision on the new one. Passing the same client again merely reloads.
void ProposalsDockPanel::setClient(ProposalApi *client_)
{
    if (client_ != client)
        ++session;
    client = client_;
    refresh();
}

// Only losing access starts a new session. That is enough: a question asked before the loss stays
// void even if access returns before it is answered.
void ProposalsDockPanel::setAvailable(bool available_)
{
    if (available && !available_)
        ++session;
    available = available_;
    noAccess->setVisible(!available);
    content->setVisible(available);
    if (available)
        refresh();
}

// Asks for the list under the current filter. It may be called at any time: without access it does
// nothing, and without a client it empties the view and says so.
void ProposalsDockPanel::refresh()
{
    if (!available)
        return;
    if (!client) {
        // Both flags are dropped, since with no client there is no list to wait for and none to
        // ask for again.
        listOut = listAgain = false;
        list->clear();
        clearDetail();
        setStatus(tr("Not connected to a gateway."));
        return;
    }
    // Each request gets a new number, which its answer must match. If the filter changes twice
    // quickly, the first answer is ignored and cannot overwrite the second.
    const qint64 generation = ++listGeneration;
    // This list answers every notice before it.
    listOut = true;
    listAgain = false;
    QPointer<ProposalsDockPanel> self(this);
    client->list(stateFilter->currentData().toString(),
                 [self, generation](bool ok, const ListResult &result, const QString &error) {
                     // The panel may be gone by now, so self is tested before any member is read.
                     if (!self || self->listGeneration != generation)
                         return;
                     self->listOut = false;
                     // The flag is taken and cleared before the list is applied, so a notice that
                     // comes in from here on counts towards the next round.
                     const bool again = std::exchange(self->listAgain, false);
                     // A decision's outcome stays in view through the list that follows this one,
                     // once: notices that keep coming do not hold it there.
                     const QString outcome = self->lastStatus;
                     if (ok)
                         self->applyList(result);
                     else
                         self->setStatus(tr("Proposals are unavailable: %1").arg(error));
                     // Say "Rejected." is showing and a notice came in while the list was out.
                     // applyList shows the text and clears it, and it is put back once for the
                     // follow-up list. If a notice comes during that one too, outcomeKept is
                     // already true and the third list shows the normal count.
                     if (again) {
                         if (!std::exchange(self->outcomeKept, true))
                             self->lastStatus = outcome;
                         self->refresh();
                     }
                 });
}

// While a list is out, notices only set a flag: five of them lead to one more list, not five.
// Calling refresh for each would make every answer on its way outdated, so a steady stream of
// notices could keep the list from ever filling.
void ProposalsDockPanel::onProposalChangedNudge()
{
    if (listOut && available && client) {
        listAgain = true;
        return;
    }
    refresh();
}

// Rebuilds the rows from scratch and then selects the same proposal again by id, since the old
// items are deleted.
void ProposalsDockPanel::applyList(const ListResult &result)
{
    const qint64 remembered = selectedId;
    {
        // Without the blocker, emptying the list would report a null current item, and the handler
        // would reset selectedId and blank the detail.
        const QSignalBlocker blocker(list);
        list->clear();
    }
    // Taken once, so that all rows are measured against the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QTreeWidgetItem *noted = nullptr;
    for (const Summary &row : sortProposals(result.proposals)) {
        auto *item = new QTreeWidgetItem(
            QStringList{kindLabel(row.kind), kestornet::shownTypedValue(row.target), kestornet::shownTypedValue(row.proposer),
                        whenText(row, now), kestornet::shownTypedValue(stateLabel(row.state))});
        item->setData(0, Qt::UserRole, qint64(row.id));
        // The raw state is stored because the State column holds translated text; stillDecidable
        // compares against this value.
        item->setData(0, kStateRole, row.state);
        item->setToolTip(1, ui::plainToolTip(kestornet::shownReplyText(row.target)));
        {
            const QSignalBlocker blocker(list);
            list->addTopLevelItem(item);
        }
        if (row.id == remembered && !noted)
            noted = item;
    }
    fitListWidth();
    // The outcome of a decision goes before the usual counts, and is cleared on use so that it
    // covers one list.
    if (!lastStatus.isEmpty()) {
        setStatus(lastStatus);
        lastStatus.clear();
    } else if (result.proposals.isEmpty()) {
        setStatus(tr("No proposals."));
    } else if (result.pendingCount < 1) {
        setStatus(tr("Nothing waiting for review."));
    } else {
        setStatus(tr("%1 waiting for review").arg(result.pendingCount));
    }
    // Emitted only on a change, so reloading the same list does not stir its listeners.
    if (result.pendingCount != pendingCount) {
        pendingCount = result.pendingCount;
        emit pendingCountChanged(pendingCount);
    }
    // The row is made current with signals blocked, and the detail is then loaded by hand. It is
    // fetched again even for the same proposal, as its state and permissions may have changed.
    if (noted) {
        {
            const QSignalBlocker blocker(list);
            list->setCurrentItem(noted);
        }
        loadDetail(selectedId);
    } else {
        // The proposal is not in the new list, because it was filtered out, lies past the row
        // limit or is gone, so nothing stays selected.
        selectedId = 0;
        clearDetail();
    }
}

// The old detail stays on view until the answer comes, which avoids a flicker on each reload.
void ProposalsDockPanel::loadDetail(qlonglong id)
{
    if (!client || id <= 0)
        return;
    // Same scheme as listGeneration: when the user moves quickly through rows, only the answer to
    // the last request is shown.
    const qint64 generation = ++detailGeneration;
    QPointer<ProposalsDockPanel> self(this);
    client->get(id, [self, generation](bool ok, const Detail &d, const QString &error) {
        if (!self || self->detailGeneration != generation)
            return;
        if (ok) {
            self->showDetail(d);
        } else {
            // The old detail must not stay on view here, or its buttons would act on a proposal
            // other than the one selected.
            self->clearDetail();
            self->setStatus(error);
        }
    });
}

// Stores the detail first: the decision handlers take their id from it, and enableDecisions reads
// it at the end.
void ProposalsDockPanel::showDetail(const Detail &d)
{
    detail = d;
    const Summary &s = d.summary;
    // The gateway's words, each cut as a label shows it; the views hold their text only so far.
    targetLine->setText(tr("%1: %2").arg(kindLabel(s.kind), kestornet::shownReplyText(s.target)));
    // The three texts go into one arg call, so a percent sign in a proposer's name is not taken
    // for a place marker.
    QString meta = tr("#%1 · proposed by %2 · %3")
                       .arg(QString::number(s.id), kestornet::shownTypedValue(s.proposer),
                            kestornet::shownTypedValue(stateLabel(s.state)));
    if (!s.surface.isEmpty())
        meta += tr(" · via %1").arg(kestornet::shownTypedValue(s.surface));
    if (!s.approver.isEmpty())
        meta += tr(" · decided by %1").arg(kestornet::shownTypedValue(s.approver));
    if (!s.reason.isEmpty())
        meta += tr(" · %1").arg(kestornet::shownReplyText(s.reason));
    metaLine->setText(meta);
    // The warning matters only while the proposal can still be approved. For a decided one, a file
    // that has changed since is no surprise, so it stays hidden.
    staleWarning->setVisible(d.hasCurrent && d.current.value(QStringLiteral("changedSinceProposal")).toBool() &&
                             s.state == QLatin1String("pending"));
    // A resource with a diff shows that, and anything else shows the proposed value. When the
    // content is withheld, the note takes the place of both.
    if (s.kind == QLatin1String("resourceChange") && !d.diff.isEmpty() && !s.contentWithheld) {
        proposedHeader->setText(tr("Proposed (diff)"));
        proposedView->setPlainText(shownContent(d.diff));
    } else {
        proposedHeader->setText(tr("Proposed"));
        proposedView->setPlainText(s.contentWithheld ? withheldText() : shownContent(jsonValueText(d.newValueJson)));
    }
    currentView->setPlainText(shownContent(currentText(d)));
    rationaleText->setPlainText(d.rationale.isEmpty() ? tr("(none given)") : shownContent(d.rationale, kMaxShownRationaleChars));
    rationaleBox->show();
    // Which buttons are visible is the gateway's decision; whether they can be pressed depends on
    // a decision being out, which enableDecisions handles.
    approveButton->setVisible(d.canApprove);
    rejectButton->setVisible(d.canReject);
    restoreButton->setVisible(d.canRestore);
    oldValueButton->setVisible(d.canProposeOldValue);
    enableDecisions();
}

// Each id marked with true must be released with false on every way out, including a cancelled
// question, or its buttons stay disabled. Marks are kept by id, so the user can move to another
// proposal and decide that one meanwhile.
void ProposalsDockPanel::setDeciding(qint64 id, bool out)
{
    if (out)
        deciding.insert(id);
    else
        deciding.remove(id);
    enableDecisions();
}

// Called whenever the shown detail or the set of marked ids changes, because the answer depends on
// both.
void ProposalsDockPanel::enableDecisions()
{
    // A second decision sent while the first is out would only be refused, or, for an old value
    // proposed again, file it twice.
    const bool free = !detail || !deciding.contains(detail->summary.id);
    for (QPushButton *b : {approveButton, rejectButton, restoreButton, oldValueButton})
        b->setEnabled(free);
}

// Resetting detail also turns the decision handlers off, as each returns at once without one.
void ProposalsDockPanel::clearDetail()
{
    detail.reset();
    targetLine->setText(tr("Select a proposal to review it."));
    metaLine->clear();
    proposedView->clear();
    currentView->clear();
    rationaleText->clear();
    staleWarning->hide();
    rationaleBox->hide();
    proposedHeader->setText(tr("Proposed"));
    for (QPushButton *b : {approveButton, rejectButton, restoreButton, oldValueButton})
        b->hide();
}

// Puts the id in selectedId and lets the next applyList find its row, so it works for a proposal
// that is not in the list yet.
void ProposalsDockPanel::selectProposal(qlonglong id)
{
    selectedId = id;
    {
        // The filter goes to "All" so that it cannot hide the proposal. Signals are blocked
        // because the change would start a refresh of its own before the one below.
        const QSignalBlocker blocker(stateFilter);
        stateFilter->setCurrentIndex(0);
    }
    refresh();
}

// Ends a decision: shows its result now and keeps it in lastStatus, since the list requested here
// would otherwise replace it with the count.
void ProposalsDockPanel::showOutcome(const Reply &reply, const QString &okText)
{
    // okText is used only on success, so callers that report a refused dry run pass an empty
    // string.
    lastStatus = replyOk(reply) ? okText : reply.message;
    outcomeKept = false;
    setStatus(lastStatus);
    refresh();
}

// Called after a question has been answered, which may be minutes after it was asked. It holds
// when there is still a client and access, the session is the one in which the question was asked,
// and the list still has the row. Otherwise it shows the dropped text, and the caller must send
// nothing.
bool ProposalsDockPanel::stillDecidable(qint64 id, quint64 asked, bool pendingOnly, const QString &dropped)
{
    bool listed = false;
    // Looks at the rows as last loaded, so a proposal hidden by the current filter counts as gone.
    // With pendingOnly, one that someone else has approved meanwhile is refused too.
    for (int i = 0; i < list->topLevelItemCount() && !listed; ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        listed = item->data(0, Qt::UserRole).toLongLong() == id
                 && (!pendingOnly || item->data(0, kStateRole).toString() == QLatin1String("pending"));
    }
    if (client && available && asked == session && listed)
        return true;
    setStatus(dropped);
    return false;
}

// Approving takes two calls: a dry run that changes nothing and gives the impact text, then
// approveWith once the engineer agrees.
void ProposalsDockPanel::onApprove()
{
    if (!client || !detail || deciding.contains(detail->summary.id))
        return;
    // Copied because the user may select another proposal while the dry run or the question is
    // open, which replaces detail.
    const Detail copy = *detail;
    const qint64 id = copy.summary.id;
    const quint64 asked = session;
    // Marked from the dry run on, and not released until the question is declined or the real
    // decision has been answered.
    setDeciding(id, true);
    QPointer<ProposalsDockPanel> self(this);
    client->approve(id, true, QString(), [self, copy, id, asked](const Reply &reply) {
        if (!self)
            return;
        // If even the dry run is refused, there is nothing to confirm; the gateway's reason
        // becomes the outcome.
        if (!replyOk(reply)) {
            self->setDeciding(id, false);
            self->showOutcome(reply, QString());
            return;
        }
        if (!self->prompts.confirm) {
            self->setDeciding(id, false);
            return;
        }
        // The answer may come after a reload, a switch of gateway or a sign-out: the proposal is
        // looked up again then, and the one asked about is the one approved.
        self->prompts.confirm(tr("Approve proposal #%1").arg(id), approveImpactText(reply, copy),
                              [self, id, asked](bool confirmed) {
                                  if (!self)
                                      return;
                                  // The check is made only after a yes, so that cancelling does
                                  // not bring up the message about a proposal no longer waiting.
                                  if (confirmed
                                      && self->stillDecidable(id, asked, true,
                                                              tr("Proposal #%1 is no longer waiting for review; it was not approved.")
                                                                  .arg(id)))
                                      self->approveWith(id, QString(), false);
                                  else
                                      self->setDeciding(id, false);
                              });
    });
}

// Sends the real approval. It is first called without a password and calls itself once more if the
// gateway wants a signature. The id must already be marked in deciding, and it is released here
// when the answer is final.
void ProposalsDockPanel::approveWith(qint64 id, const QString &password, bool withPassword)
{
    if (!client) {
        setDeciding(id, false);
        return;
    }
    const quint64 asked = session;
    QPointer<ProposalsDockPanel> self(this);
    client->approve(id, false, password, [self, id, asked, withPassword](const Reply &reply) {
        if (!self)
            return;
        // withPassword keeps this from looping: a second SIGNATURE_REQUIRED, after a password was
        // sent, is shown as the outcome instead of asking again. The id stays marked while the
        // password is being typed.
        if (reply.httpStatus == 400 && reply.error == QLatin1String("SIGNATURE_REQUIRED") && !withPassword &&
            self->prompts.askPassword) {
            self->prompts.askPassword(
                tr("Approve with your password"), reply.message, [self, id, asked](std::optional<QString> entered) {
                    if (!self)
                        return;
                    // A closed prompt and an empty entry are treated alike. Sending an empty
                    // password would drop it from the request and bring back the same demand for a
                    // signature.
                    if (!entered || entered->isEmpty()) {
                        self->setDeciding(id, false);
                        self->setStatus(tr("Not approved: no password given."));
                        return;
                    }
                    if (self->stillDecidable(
                            id, asked, true, tr("Proposal #%1 is no longer waiting for review; it was not approved.").arg(id)))
                        self->approveWith(id, *entered, true);
                    else
                        self->setDeciding(id, false);
                    entered->fill(QChar(u'\0'));
                    entered->clear();
                });
            return;
        }
        self->setDeciding(id, false);
        // A wrong password ends up here too, with the gateway's message as the outcome; the
        // engineer starts again from Approve.
        self->lastStatus = replyOk(reply) ? tr("Approved and applied.") : reply.message;
        self->outcomeKept = false;
        self->setStatus(self->lastStatus);
        self->refresh();
    });
}

// There is no dry run, as rejecting applies nothing; the reason prompt takes the place of the
// confirmation.
void ProposalsDockPanel::onReject()
{
    if (!client || !detail || !prompts.askReason || deciding.contains(detail->summary.id))
        return;
    const qint64 id = detail->summary.id;
    const quint64 asked = session;
    QPointer<ProposalsDockPanel> self(this);
    // deciding is looked at again here because the id is not marked while the prompt is open, so
    // another decision on the same proposal may have started.
    prompts.askReason([self, id, asked](std::optional<QString> reason) {
        if (!self || !reason || self->deciding.contains(id))
            return;
        if (!self->stillDecidable(id, asked, true,
                                  tr("Proposal #%1 is no longer waiting for review; it was not rejected.").arg(id)))
            return;
        // Marked only now: the default prompt does not report Cancel, so a mark set before asking
        // would never be released.
        self->setDeciding(id, true);
        self->client->reject(id, *reason, [self, id](const Reply &reply) {
            if (!self)
                return;
            self->setDeciding(id, false);
            self->showOutcome(reply, tr("Rejected."));
        });
    });
}

// Follows the two steps of onApprove: the dry run lists the files that would be put back, and the
// confirmed call restores them.
void ProposalsDockPanel::onRestore()
{
    if (!client || !detail || deciding.contains(detail->summary.id))
        return;
    const Detail copy = *detail;
    const qint64 id = copy.summary.id;
    const quint64 asked = session;
    setDeciding(id, true);
    QPointer<ProposalsDockPanel> self(this);
    client->restore(id, true, [self, copy, id, asked](const Reply &reply) {
        if (!self)
            return;
        if (!replyOk(reply)) {
            self->setDeciding(id, false);
            self->showOutcome(reply, QString());
            return;
        }
        if (!self->prompts.confirm) {
            self->setDeciding(id, false);
            return;
        }
        self->prompts.confirm(tr("Restore previous version"), restoreImpactText(reply, copy),
                              [self, id, asked](bool confirmed) {
                                  if (!self)
                                      return;
                                  // Unlike an approval, this does not ask for the pending state:
                                  // the row only has to be listed still.
                                  if (!confirmed
                                      || !self->stillDecidable(id, asked, false,
                                                               tr("Proposal #%1 is no longer listed; nothing was restored.").arg(id))) {
                                      self->setDeciding(id, false);
                                      return;
                                  }
                                  self->client->restore(id, false, [self, id](const Reply &done) {
                                      if (!self)
                                          return;
                                      self->setDeciding(id, false);
                                      // Reports the second, real call; the dry run's success was
                                      // used only for the question.
                                      self->showOutcome(done, tr("Restored the previous version."));
                                  });
                              });
    });
}

// Sends at once, without a question, since the result is just another proposal that waits for
// review. The mark set before the call keeps a second click from filing it twice.
void ProposalsDockPanel::onProposeOldValue()
{
    if (!client || !detail || deciding.contains(detail->summary.id))
        return;
    const qint64 id = detail->summary.id;
    setDeciding(id, true);
    QPointer<ProposalsDockPanel> self(this);
    client->proposeOldValue(id, [self, id](const Reply &reply) {
        if (!self)
            return;
        self->setDeciding(id, false);
        self->showOutcome(reply, tr("Proposed the old value. It is waiting for review."));
    });
}

} // namespace ostrel::tessan
