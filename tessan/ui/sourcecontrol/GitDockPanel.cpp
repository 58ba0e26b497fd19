/*
 * Lists the gateway's changed files in a tree, shows the patch of the selected one and sends
 * commits. readStatus fetches the status into m_status and drops the cached diffs before
 * showStatus refills the tree; selecting a row leads to showDiffFor, which fetches the diffs of
 * all files together and keeps them until the next status. Answers arrive in callbacks that first
 * check the panel still exists, and reads also compare a serial or generation number to drop
 * outdated answers. The free functions turn stored paths into readable names and cut long patches.
 */
#include "ui/sourcecontrol/GitDockPanel.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/UiFactories.h"

#include <QFontDatabase>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ostrel::tessan {

namespace {

// Column 0 of a file row holds the file's path under this role. Header and "more" rows leave it
// unset, so they read as an empty path, which the other methods take as "no file".
constexpr int kPathRole = Qt::UserRole;

QString stripJsonSuffix(const QString &name)
{
    return name.endsWith(QLatin1String(".json")) ? name.chopped(5) : name;
}

// Lower-case digits give -1, because escapedName writes capitals only: "%3a" cannot be one of its
// escapes.
int upperHexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// The gateway's rule for a name's characters no file system takes.
bool alwaysEscaped(char16_t c)
{
    // "%" is in the list itself, so a literal one is stored as "%25" and stays distinct from the
    // start of an escape.
    return c <= 0x1F || c == 0x7F || QStringView(u"\"%*/:<>?\\|~").contains(QChar(c));
}

// A device name (CON, COM1, LPT¹…) as the stem before the first dot, trailing spaces aside.
bool isReservedDeviceName(const QString &name)
{
    // Without a dot indexOf gives -1, and left(-1) returns the whole name, so "con" and "con.txt"
    // both have the stem "con".
    QString stem = name.left(name.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    // Raising only ASCII letters keeps the result independent of the locale, and no other letter
    // can turn into part of a device name.
    for (QChar &c : stem)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == QLatin1String(device))
            return true;
    if (stem.size() != 4 || !(stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t last = stem.at(3).unicode();
    return (last >= '0' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
}

// A name as the gateway stores it.
QString escapedName(const QString &name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool reserved = isReservedDeviceName(name);
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool first = i == 0;
        const bool last = i + 1 == name.size();
        // Position decides for some characters: ".x" becomes "%2Ex" and "x." becomes "x%2E", but
        // "a.b" stays. A device name needs only its first letter escaped to stop being one: "CON"
        // becomes "%43ON".
        if (alwaysEscaped(c) || (first && (c == '.' || reserved)) || (last && (c == '.' || c == ' '))) {
            out += QLatin1Char('%');
            // Two digits are enough, since what gets here is below 0x80: the listed characters, a
            // dot, a space or the first ASCII character of a device name.
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 0x0F]);
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// A project or file name as the project holds it: the gateway writes a name's characters that
// no file system takes (":", "~", a leading dot, a trailing space…) as "%XX" escapes, and the
// screen is opened by its own name. A segment is read back only when the gateway would have
// written that name as exactly this segment; anything else stays as written, as the gateway
// itself refuses to read it. `added` is the end the gateway put after the escaped name (a script
// body's ".py"), given only for the segment that can carry one.
QString unescapedName(const QString &segment, QLatin1StringView added = {})
{
    if (!segment.contains(QLatin1Char('%')))
        return segment;
    QString name;
    name.reserve(segment.size());
    for (qsizetype i = 0; i < segment.size(); ++i) {
        // Two more characters must follow the "%". A shorter tail, as in "50%2", is copied as it
        // stands.
        if (segment.at(i) == QLatin1Char('%') && i + 2 < segment.size()) {
            const int hi = upperHexValue(segment.at(i + 1));
            const int lo = upperHexValue(segment.at(i + 2));
            const int value = hi * 16 + lo;
            // The gateway splits a name at "/" and escapes nothing above 0x7F.
            if (hi >= 0 && lo >= 0 && value < 0x80 && value != '/') {
                // The loop's own increment steps over the "%", so only the two digits are skipped
                // here.
                name += QChar(value);
                i += 2;
                continue;
            }
        }
        name += segment.at(i);
    }
    // Decoding is confirmed by encoding again. "a%3Ab" gives "a:b", which encodes back to "a%3Ab"
    // and is accepted; "%41bc" gives "Abc", which needs no escape, so the segment is returned
    // unchanged. With ".py" added, "x%2E.py" decodes to "x..py": the whole no longer ends in a dot
    // and fails the first test, but "x." alone encodes to "x%2E" and passes the second. The
    // returned name keeps its ".py".
    if (escapedName(name) == segment ||
        (!added.isEmpty() && name.endsWith(added) && escapedName(name.chopped(added.size())) + added == segment))
        return name;
    return segment;
}

QString unescapedPath(const QStringList &segments, QLatin1StringView lastAdded)
{
    QStringList names;
    names.reserve(segments.size());
    // Each segment is decoded alone, because the escaping rules for first and last characters
    // apply to a segment and not to the joined path.
    for (qsizetype i = 0; i < segments.size(); ++i)
        names << unescapedName(segments.at(i), i + 1 == segments.size() ? lastAdded : QLatin1StringView());
    return names.join(QLatin1Char('/'));
}

QString folderKind(const QString &folder)
{
    static const QList<std::pair<QLatin1StringView, const char *>> kinds{
        {QLatin1StringView("screens"), "Screen"},
        {QLatin1StringView("scripts"), "Script"},
        {QLatin1StringView("projectScripts"), "Project script"},
        {QLatin1StringView("namedQueries"), "Named query"},
        {QLatin1StringView("alarmPipelines"), "Alarm pipeline"},
        {QLatin1StringView("reporting"), "Report"},
        {QLatin1StringView("componentLibrary"), "Component"},
    };
    // The match is exact, case included; a folder that is not listed falls through to the general
    // label.
    for (const auto &[name, kind] : kinds)
        if (folder == name)
            return QString::fromLatin1(kind);
    return QStringLiteral("Project file");
}

// A header row of the changes tree: no path, spans both columns, not selectable.
QTreeWidgetItem *headerRow(QTreeWidget *tree, const QString &text)
{
    auto *item = new QTreeWidgetItem(tree);
    item->setText(0, text);
    item->setFlags(Qt::ItemIsEnabled);
    // Spanning is a property of the view, so the item must already be in the tree; the constructor
    // above puts it there.
    item->setFirstColumnSpanned(true);
    return item;
}

// The patch as the diff view shows it: long lines cut, and the text cut on a line's end, each cut
// saying how much is not shown.
QString shownPatch(const QString &patch)
{
    const QStringView text(patch);
    QString shown;
    qsizetype at = 0;
    qsizetype lines = 0;
    // The limits are tested before a line is added, so the text may pass kMaxShownPatchChars by
    // the last line. That overrun stays bounded, because the line itself is cut below.
    while (at < text.size() && lines < GitDockPanel::kMaxShownPatchLines && shown.size() < GitDockPanel::kMaxShownPatchChars) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), at);
        const qsizetype end = feed < 0 ? text.size() : feed;
        QStringView line = text.mid(at, end - at);
        if (line.size() > GitDockPanel::kMaxShownPatchLineChars) {
            const qsizetype keep = characterCutAt(line, GitDockPanel::kMaxShownPatchLineChars);
            shown += line.left(keep);
            shown += GitDockPanel::tr(" … (%1 more characters on this line not shown)").arg(line.size() - keep);
        } else {
            shown += line;
        }
        if (feed >= 0)
            shown += QLatin1Char('\n');
        // With a feed as the last character this lands on text.size(), so a patch that ends in a
        // newline does not count an empty line after it.
        at = feed < 0 ? text.size() : feed + 1;
        ++lines;
    }
    if (at >= text.size())
        return shown;
    // Stopping early means the last line taken had a feed, so the note starts on a line of its
    // own. Lines left are the feeds left, plus one for an unfinished last line: "a\nb\nc" counts
    // as 3 and "a\nb\n" as 2.
    const qsizetype more = text.mid(at).count(QLatin1Char('\n')) + (text.endsWith(QLatin1Char('\n')) ? 0 : 1);
    return shown + GitDockPanel::tr("…and %1 more line(s) not shown: the patch is too large to show here.").arg(more);
}

// The Change column fits its widest label. It holds a handful of distinct labels, so one row
// of each is measured; the header's own sizing measures up to a thousand rows on every layout.
int changeColumnWidth(QTreeWidget *tree)
{
    // The header's own hint is the lower bound, so the column title fits even when the tree has no
    // file rows.
    int width = tree->header()->sectionSizeHint(1);
    QStringList measured;
    for (int s = 0; s < tree->topLevelItemCount(); ++s) {
        const QTreeWidgetItem *section = tree->topLevelItem(s);
        for (int f = 0; f < section->childCount(); ++f) {
            const QTreeWidgetItem *row = section->child(f);
            const QString text = row->text(1);
            if (measured.contains(text))
                continue;
            measured.append(text);
            width = std::max(width, tree->sizeHintForIndex(tree->indexFromItem(row, 1)).width());
        }
    }
    return width;
}

} // namespace

// The widgets must exist before showStatus writes to them. The empty status gives the panel its
// resting look before a client is set, with the commit button off.
GitDockPanel::GitDockPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("gitDockPanel"));
    buildUi();
    showStatus({});
}

GitDockPanel::~GitDockPanel() = default;

void GitDockPanel::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    m_branchLabel = new QLabel(this);
    m_branchLabel->setObjectName(QStringLiteral("gitBranchLabel"));
    // Branch names and the gateway's error texts are outside text: never rich text.
    m_branchLabel->setTextFormat(Qt::PlainText);
    m_branchLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(m_branchLabel, 1);
    QPushButton *refreshButton = ui::secondaryButton(tr("Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("gitRefreshButton"));
    connect(refreshButton, &QPushButton::clicked, this, &GitDockPanel::refresh);
    top->addWidget(refreshButton);
    QPushButton *historyButton = ui::secondaryButton(tr("History in Vestrin…"), this);
    historyButton->setObjectName(QStringLiteral("gitOpenHistoryButton"));
    historyButton->setToolTip(tr("Who changed what, restore a screen, undo a commit, branches"));
    connect(historyButton, &QPushButton::clicked, this, &GitDockPanel::openHistoryRequested);
    top->addWidget(historyButton);
    layout->addLayout(top);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("gitSplitter"));
    m_tree = new QTreeWidget(splitter);
    m_tree->setObjectName(QStringLiteral("gitChangesTree"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({tr("Resource"), tr("Change")});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::Fixed); // sized to its contents on each fill
    m_tree->setRootIsDecorated(true);
    // Clearing the tree also ends up here, with no current item; the empty path then empties the
    // diff view.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        showDiffFor(current ? current->data(0, kPathRole).toString() : QString());
    });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) { onItemActivated(item); });
    m_diffView = new QPlainTextEdit(splitter);
    m_diffView->setObjectName(QStringLiteral("gitDiffView"));
    m_diffView->setReadOnly(true);
    m_diffView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_diffView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_diffView->setPlaceholderText(tr("Select a file to see what will be committed."));
    splitter->addWidget(m_tree);
    splitter->addWidget(m_diffView);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 1);

    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("gitCommitMessage"));
    m_message->setPlaceholderText(tr("Describe the change — who reads this later is debugging a plant."));
    m_message->setMaximumHeight(72);
    // Tab leaves the field instead of being typed into the message.
    m_message->setTabChangesFocus(true);
    connect(m_message, &QPlainTextEdit::textChanged, this, &GitDockPanel::updateCommitHint);
    layout->addWidget(m_message);

    m_hint = ui::hint(QString(), this);
    m_hint->setObjectName(QStringLiteral("gitCommitHint"));
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    auto *bottom = new QHBoxLayout;
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("gitStatusLabel"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(m_statusLabel, 1);
    m_commitButton = ui::primaryButton(tr("Commit"), this);
    m_commitButton->setObjectName(QStringLiteral("gitCommitButton"));
    connect(m_commitButton, &QPushButton::clicked, this, &GitDockPanel::onCommit);
    bottom->addWidget(m_commitButton);
    layout->addLayout(bottom);
}

// Setting the same client again keeps a commit in flight marked as such, so the button stays off
// until its answer. In either case the status is read again; a null client leads to the "Not
// connected" state.
void GitDockPanel::setClient(git::KestorGitClient *client)
{
    // A commit sent through another client reports to that one only.
    if (client != m_client)
        m_commitInFlight = false;
    m_client = client;
    refresh();
}

void GitDockPanel::setCanCommit(bool canCommit)
{
    m_canCommit = canCommit;
    updateCommitHint();
}

// The pointer turns null when the client is destroyed, so this is asked before a request is sent
// rather than relying on the last setClient.
bool GitDockPanel::clientAlive() const
{
    return !m_client.isNull();
}

QString GitDockPanel::currentPath() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    return item ? item->data(0, kPathRole).toString() : QString();
}

void GitDockPanel::refresh()
{
    readStatus(false);
}

// After a commit the status is read again without wiping the "Committed" line.
void GitDockPanel::readStatus(bool keepStatusText)
{
    if (!clientAlive()) {
        // The serial stays: a read still on its way to a client let go of must not pass for a later one.
        m_statusRead.client = nullptr;
        m_statusRead.again = false;
        m_status = {};
        showStatus(m_status);
        m_statusLabel->setText(tr("Not connected to a gateway."));
        return;
    }
    if (!keepStatusText)
        m_statusLabel->setText(tr("Reading the gateway's status…"));
    // A read to a client no longer used (or gone) answers nothing that is shown: not waited for.
    if (m_statusRead.client && m_statusRead.client == m_client) {
        // Merged calls keep the status text only if all of them asked to. After a commit's read
        // (true) and a click on Refresh (false), the follow-up uses false; the first merged call
        // sets the value outright, so nothing lingers from an earlier round.
        m_statusRead.againKeepsText = m_statusRead.again ? m_statusRead.againKeepsText && keepStatusText : keepStatusText;
        m_statusRead.again = true;
        return;
    }
    // The client and serial are recorded before the request goes out, so the answer finds them in
    // place however soon it comes.
    m_statusRead.client = m_client;
    const quint64 serial = ++m_statusRead.serial;
    QPointer<GitDockPanel> self(this);
    m_client->fetchStatus([self, serial, keepStatusText](bool ok, const git::gateway::Status &status,
                                                         const QString &error) {
        if (!self || serial != self->m_statusRead.serial)
            return;
        // Both marks are reset before the follow-up at the end. With the client still set, that
        // call would merge into the read just finished and send nothing.
        const bool again = std::exchange(self->m_statusRead.again, false);
        self->m_statusRead.client = nullptr;
        // The read still due says how it went; this answer's text would only flicker by.
        if (!ok) {
            if (!again)
                self->m_statusLabel->setText(tr("Source control is unavailable: %1").arg(error));
        } else {
            // The order matters: showStatus selects the remembered row again, which calls
            // showDiffFor at once. The new generation and the emptied cache make that call ask for
            // fresh diffs instead of showing those of the former status. On failure the former
            // status and tree stay as they are.
            self->m_status = status;
            ++self->m_statusGeneration;
            self->m_diffsLoaded = false;
            self->m_diffs.clear();
            self->showStatus(self->m_status);
            if (!keepStatusText && !again)
                self->m_statusLabel->clear();
        }
        if (again)
            self->readStatus(self->m_statusRead.againKeepsText);
    });
}

// Refills the tree and puts the selection back on the same path if it is still listed. The button
// state at the end comes from m_status and not from the argument, so callers store the status
// there first.
void GitDockPanel::showStatus(const git::gateway::Status &status)
{
    if (status.branch.isEmpty() && status.head.isEmpty())
        m_branchLabel->setText(tr("Gateway source control"));
    else
        m_branchLabel->setText(tr("On branch %1 at %2")
                                   .arg(status.branch.isEmpty() ? tr("(detached)")
                                                                : cutWithEllipsis(status.branch, kMaxShownBranchChars),
                                        status.head.left(8)));
    m_branchLabel->setToolTip(status.branch.size() > kMaxShownBranchChars
                                  ? ui::plainToolTip(cutWithEllipsis(status.branch, kMaxBranchTipChars))
                                  : QString());

    // Taken before the clear below, which removes the current row and its path with it.
    const QString remembered = currentPath();
    m_tree->clear();
    if (status.uncommitted.isEmpty() && status.outOfBand.isEmpty())
        headerRow(m_tree, tr("Nothing to commit — the gateway matches its last commit."));
    if (!status.uncommitted.isEmpty())
        addChangeSection(tr("Not yet committed (%1)"), status.uncommitted,
                         tr("Changes saved on the gateway that nobody has committed — including screens restored from "
                            "Vestrin."));
    if (!status.outOfBand.isEmpty())
        addChangeSection(tr("Edited outside Kestor (%1)"), status.outOfBand,
                         tr("These files differ from what the gateway last wrote. They are never committed, and the "
                            "gateway's next save of the same file replaces them."));

    QTreeWidgetItem *again = nullptr;
    if (!remembered.isEmpty()) {
        for (int s = 0; s < m_tree->topLevelItemCount(); ++s) {
            QTreeWidgetItem *section = m_tree->topLevelItem(s);
            for (int f = 0; f < section->childCount(); ++f)
                if (section->child(f)->data(0, kPathRole).toString() == remembered)
                    again = section->child(f);
        }
    }
    m_tree->setColumnWidth(1, changeColumnWidth(m_tree));
    // Selecting the row triggers currentItemChanged and so loads its diff; without a row to return
    // to, the view is emptied instead.
    if (again)
        m_tree->setCurrentItem(again);
    else
        m_diffView->clear();
    updateCommitHint();
}

void GitDockPanel::addChangeSection(const QString &title, const QList<git::gateway::FileChange> &files,
                                    const QString &toolTip)
{
    // The title carries the full count, even when fewer rows are listed below it.
    QTreeWidgetItem *section = headerRow(m_tree, title.arg(files.size()));
    section->setToolTip(0, toolTip);
    // The cap limits the rows made and laid out. Files beyond it are counted in the closing note,
    // and reserve leaves one place for that.
    const qsizetype listed = std::min(files.size(), kMaxRowsPerSection);
    QList<QTreeWidgetItem *> rows;
    rows.reserve(listed + 1);
    // Looked up once a section, not once a row: a status may list thousands of files.
    const QString opensTip = tr("%1 — double-click to open it in the canvas");
    QHash<QString, QString> labels;
    for (qsizetype i = 0; i < listed; ++i) {
        const git::gateway::FileChange &file = files.at(i);
        const FileDescription d = describeFile(file.path);
        // Rows are made without a parent and handed over together in addChildren, so the tree
        // takes them as one insertion; the section owns them from then on.
        auto *row = new QTreeWidgetItem;
        row->setText(0, cutWithEllipsis(d.kind + QStringLiteral("  ") +
                                            (d.project.isEmpty() ? d.name
                                                                 : d.project + QStringLiteral(" \u203A ") + d.name),
                                        kMaxShownRowChars));
        auto label = labels.constFind(file.change);
        if (label == labels.cend())
            label = labels.insert(file.change, changeLabel(file.change));
        row->setText(1, *label);
        row->setData(0, kPathRole, file.path);
        // This is the same condition that onItemActivated tests, so the tip promises a
        // double-click only where one has an effect. Change both together.
        const bool opens = d.isScreen && !projectName.isEmpty() && d.project == projectName;
        const QString path = cutWithEllipsis(file.path, kMaxPathTipChars);
        row->setToolTip(0, ui::plainToolTip(opens ? opensTip.arg(path) : path));
        rows.append(row);
    }
    QTreeWidgetItem *note = nullptr;
    if (files.size() > listed) {
        // No path: selecting or activating it does nothing, as for a section row.
        note = new QTreeWidgetItem;
        note->setText(0, tr("…and %1 more not shown").arg(files.size() - listed));
        note->setFlags(Qt::ItemIsEnabled);
        rows.append(note);
    }
    // Expanded while still empty: expanding after lays thousands of rows out one more time.
    section->setExpanded(true);
    section->addChildren(rows);
    // Set only now, because spanning has no effect on an item that is not yet in the tree.
    if (note)
        note->setFirstColumnSpanned(true);
}

// Splits a stored path into kind, project and name. "projects/Plant/screens/Area/Line%3A1.json"
// gives "Screen", "Plant" and "Area/Line:1", with isScreen set. Paths outside "projects/" keep
// their full text as the name and have no project.
GitDockPanel::FileDescription GitDockPanel::describeFile(const QString &path)
{
    if (path == QLatin1String(".gitignore"))
        return {QStringLiteral("Source control settings"), {}, path, false};
    if (!path.startsWith(QLatin1String("projects/")))
        return {QStringLiteral("Gateway configuration"), {}, path, false};
    const QStringList segments = path.split(QLatin1Char('/'));
    // The prefix test above guarantees at least two segments. Exactly two means a file directly
    // under "projects/".
    if (segments.size() == 2)
        return {QStringLiteral("Project list"), {}, segments.at(1), false};
    const QString project = unescapedName(segments.at(1));
    if (segments.size() == 3) {
        const QString &file = segments.at(2);
        if (file == QLatin1String("project.json"))
            return {QStringLiteral("Project settings"), project, QStringLiteral("project"), false};
        if (file == QLatin1String("pages.json"))
            return {QStringLiteral("Page settings"), project, QStringLiteral("pages"), false};
        return {QStringLiteral("Project file"), project, unescapedName(stripJsonSuffix(file)), false};
    }
    const QString &folder = segments.at(2);
    // At least four segments are left here, so the list has an entry and last() is valid.
    QStringList names = segments.mid(3);
    // Only a project script's body is written with ".py" after its escaped name.
    const QLatin1StringView script(".py");
    const bool scriptBody = folder == QLatin1String("projectScripts") && names.last().endsWith(script);
    // The suffix goes before the escapes are read. "x%2E" decodes to "x.", but "x%2E.json" as a
    // whole would fail the round trip in unescapedName, since the dot is no longer last.
    names.last() = stripJsonSuffix(names.last());
    return {folderKind(folder), project, unescapedPath(names, scriptBody ? script : QLatin1StringView()),
            folder == QLatin1String("screens")};
}

QString GitDockPanel::changeLabel(const QString &change)
{
    if (change == QLatin1String("added"))
        return tr("Added");
    if (change == QLatin1String("deleted"))
        return tr("Deleted");
    if (change == QLatin1String("renamed"))
        return tr("Renamed");
    if (change == QLatin1String("typechange"))
        return tr("Type changed");
    // "Modified" also covers change words not listed above.
    return tr("Modified");
}

// Header and "more" rows need no test of their own: their empty path is described as gateway
// configuration, which is not a screen. Screens of other projects are ignored too.
void GitDockPanel::onItemActivated(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const FileDescription d = describeFile(item->data(0, kPathRole).toString());
    if (d.isScreen && !projectName.isEmpty() && d.project == projectName)
        emit openScreenRequested(d.name);
}

bool GitDockPanel::isOutOfBand(const QString &path) const
{
    return std::any_of(m_status.outOfBand.cbegin(), m_status.outOfBand.cend(),
                       [&path](const git::gateway::FileChange &file) { return file.path == path; });
}

// Picks what the diff view shows: nothing for an empty path, a fixed text for an out-of-band file,
// the cache once loaded, otherwise a request for the diffs. One request covers all files, so
// moving through the rows while it is under way sends no second one.
void GitDockPanel::showDiffFor(const QString &path)
{
    if (path.isEmpty()) {
        m_diffView->clear();
        return;
    }
    if (isOutOfBand(path)) {
        m_diffView->setPlainText(tr("Edited outside Kestor. This is not part of the next commit, and there is "
                                    "nothing here to import — make the change through Tessan or Vestrin instead."));
        return;
    }
    if (!m_diffsLoaded && clientAlive()) {
        m_diffView->setPlainText(tr("Loading…"));
        // Its answer shows whatever row is current by then.
        if (m_diffReadClient && m_diffReadClient == m_client && m_diffReadGeneration == m_statusGeneration)
            return;
        // Client and generation together identify the request. If its answer is dropped for an
        // older status, the mark stays, but its generation no longer matches, so the next
        // selection sends a new request.
        m_diffReadClient = m_client;
        m_diffReadGeneration = m_statusGeneration;
        QPointer<GitDockPanel> self(this);
        QPointer<git::KestorGitClient> client(m_client);
        const quint64 generation = m_statusGeneration;
        m_client->fetchDiff([self, client, generation](bool ok, const QList<git::gateway::FileDiff> &files,
                                                       const QString &error) {
            // A reply for an older status or another client shows nothing: the current selection
            // sent its own request or is answered from the cache below.
            if (!self || generation != self->m_statusGeneration || client != self->m_client)
                return;
            // Cleared on failure too, so that selecting a row again can retry.
            self->m_diffReadClient = nullptr;
            const QString current = self->currentPath();
            if (!ok) {
                // The selection may have moved since the request. With no row, or an out-of-band
                // one, the view already shows the right content and the error must not replace it.
                if (!self->m_diffsLoaded && !current.isEmpty() && !self->isOutOfBand(current))
                    self->m_diffView->setPlainText(tr("Could not load the diff: %1").arg(error));
                return;
            }
            self->m_diffs = files;
            self->m_diffsLoaded = true;
            // This does not loop: with m_diffsLoaded now set, the call ends in the cache or in one
            // of the earlier cases.
            self->showDiffFor(current);
        });
        return;
    }
    showCachedDiff(path);
}

// A file without an entry in the cache gets the "no text difference" line, and a binary one is
// named as such, without its patch.
void GitDockPanel::showCachedDiff(const QString &path)
{
    for (const git::gateway::FileDiff &file : std::as_const(m_diffs)) {
        if (file.path != path)
            continue;
        if (file.binary)
            m_diffView->setPlainText(tr("Binary file."));
        else
            m_diffView->setPlainText(shownPatch(file.patch));
        return;
    }
    m_diffView->setPlainText(tr("No text difference to show."));
}

void GitDockPanel::onCommit()
{
    // One commit at a time: a second click while one is on its way sends nothing.
    if (!clientAlive() || m_commitInFlight)
        return;
    // A message of spaces or line breaks alone counts as empty, the same test updateCommitHint
    // uses for the button.
    const QString message = m_message->toPlainText().trimmed();
    if (message.isEmpty())
        return;
    // Set before the request is sent, so that the button stays off even if the message is edited
    // meanwhile and updateCommitHint runs.
    m_commitInFlight = true;
    m_commitButton->setEnabled(false);
    m_statusLabel->setText(tr("Committing…"));
    QPointer<GitDockPanel> self(this);
    m_client->commit(message, [self](bool ok, const QString &id, const QString &error) {
        if (!self)
            return;
        self->m_commitInFlight = false;
        if (!ok) {
            self->m_statusLabel->setText(tr("Not committed: %1").arg(error));
            // The message is kept for another try. As its text has not changed, no signal would
            // bring the button back, hence the direct call.
            self->updateCommitHint();
            return;
        }
        // Clearing the field runs updateCommitHint through textChanged, so the in-flight mark has
        // to be reset before this. The empty message then keeps the button off.
        self->m_message->clear();
        self->m_statusLabel->setText(tr("Committed %1.").arg(id.left(8)));
        emit self->committed(id);
        // A slot connected to committed may have deleted the panel, so the pointer is checked a
        // second time.
        if (self)
            self->readStatus(true);
    });
}

// unsavedEditsProbe is only asked inside updateCommitHint, so its owner calls this when the answer
// may have changed.
void GitDockPanel::unsavedEditsChanged()
{
    updateCommitHint();
}

void GitDockPanel::updateCommitHint()
{
    // Only uncommitted files count here: a status with nothing but out-of-band files leaves the
    // button off, as those are not part of a commit.
    m_commitButton->setEnabled(m_canCommit && !m_commitInFlight && !m_status.uncommitted.isEmpty() &&
                               !m_message->toPlainText().trimmed().isEmpty() && clientAlive());
    QString text;
    // The probe is optional and is tested before it is called.
    if (unsavedEditsProbe && unsavedEditsProbe())
        text = tr("You have unsaved edits in Tessan. A commit records what the gateway holds — save first to include "
                  "them.");
    // Comes second so that it replaces the unsaved-edits text: without the capability, saving
    // first would not help.
    if (!m_canCommit)
        text = tr("Committing needs the Source Control capability. You can still see what changed.");
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

} // namespace ostrel::tessan
