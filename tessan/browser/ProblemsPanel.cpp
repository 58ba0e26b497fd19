/*
 * Shows validation findings and project search hits in two trees, one per page of a tab widget
 * whose bar is hidden and which a segmented control drives. showProblems and performSearch each
 * rebuild their tree from scratch and keep raw ids and names as data on column 0 of the rows. The
 * activation handlers read that data back and emit a signal; they open nothing themselves. Typing
 * and a new project payload both reach performSearch through one single-shot timer. The empty
 * page's text is rewritten at each run without findings, so whoever wants another text there must
 * set it after showProblems.
 */
#include "browser/ProblemsPanel.h"

#include "model/ProjectSearch.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// All of these live on column 0, whichever column was clicked. kKindRole means different things
// per tree: a problem's code in the problems tree, a hit's kind in the search tree. kNameRole is
// filled for search hits only.
constexpr int kRowTypeRole = Qt::UserRole;
constexpr int kComponentIdRole = Qt::UserRole + 1;
constexpr int kScreenNameRole = Qt::UserRole + 2;
constexpr int kKindRole = Qt::UserRole + 3;
constexpr int kNameRole = Qt::UserRole + 4;

// Shared by the constructor and showProblems so the first empty page and a later clean run read
// the same. The text is translated once, at the first call.
const QString &noProblemsDetail()
{
    static const QString text = ProblemsPanel::tr("Tessan validated this project against Kestor and found nothing to report.");
    return text;
}

// Both trees go through here, so a double-click is free to mean navigation in either: nothing
// starts an editor.
void styleTree(OstrelTreeWidget *tree)
{
    tree->setIndentation(14);
    tree->setAnimated(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the view measure one row and reuse its height, which holds only while rows are equally
    // tall. Long messages are therefore wrapped in m_detail, not in the tree.
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(true);
    // A stretched last section ignores its own resize mode, and the problems tree needs its
    // Location column to stay resizable by hand.
    tree->header()->setStretchLastSection(false);
    ui::styleTreeWidget(tree, true);
}

// The tree owns the returned row as a top-level item, so the tree's clear() deletes it along with
// its children.
QTreeWidgetItem *groupRow(QTreeWidget *tree, const QString &label, qsizetype count)
{
    // The two-argument arg() fills both places in one pass, so a screen name that itself contains
    // "%2" is left as it is. A label "Main" with 3 rows gives "Main (3)".
    auto *row = new QTreeWidgetItem(tree, {QStringLiteral("%1 (%2)").arg(label, QString::number(count)), QString()});
    QFont font = row->font(0);
    font.setWeight(QFont::Bold);
    row->setFont(0, font);
    // Neither "problem" nor "hit", so the double-click and detail handlers pass over the heading.
    row->setData(0, kRowTypeRole, QStringLiteral("group"));
    return row;
}


} // namespace

ProblemsPanel::ProblemsPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dockProblems"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_segments = new ui::SegmentedControl(this);
    m_segments->setObjectName(QStringLiteral("problemsModeSwitch"));
    // Segment order must match the order of the addTab calls below: index 0 is Problems and 1 is
    // Search, and the indexes are passed across unchanged.
    m_segments->addSegment(tr("Problems"), QString());
    m_segments->addSegment(tr("Search"), QString());
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 8, 8, 4);
    row->addWidget(m_segments);
    row->addStretch(1);
    layout->addLayout(row);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("problemsTabs"));
    m_tabs->tabBar()->hide();
    layout->addWidget(m_tabs, 1);

    auto *problemsPage = new QWidget(m_tabs);
    auto *problemsLayout = new QVBoxLayout(problemsPage);
    problemsLayout->setContentsMargins(4, 4, 4, 0);
    problemsLayout->setSpacing(4);
    m_summary = new QLabel(problemsPage);
    m_summary->setObjectName(QStringLiteral("problemsSummary"));
    // The reason a check failed may be the gateway's words.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(ThemeColors::text)));
    m_summary->hide();
    m_stack = new QStackedWidget(problemsPage);
    m_empty = ui::emptyState(tr("No problems"), noProblemsDetail(), m_stack);
    m_problemsTree = new OstrelTreeWidget(m_stack);
    m_problemsTree->setObjectName(QStringLiteral("problemsTree"));
    m_problemsTree->setHeaderLabels({tr("Message"), tr("Location")});
    styleTree(m_problemsTree);
    // The message takes whatever width the location leaves: location starts at 96 pixels and
    // neither column can be dragged below 60.
    m_problemsTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_problemsTree->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    m_problemsTree->header()->resizeSection(1, 96);
    m_problemsTree->header()->setMinimumSectionSize(60);
    // No minimum width of its own: the Project dock keeps the window's centre wide enough.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_problemsTree);
    m_stack->setCurrentWidget(m_empty);
    m_detail = new QLabel(problemsPage);
    m_detail->setObjectName(QStringLiteral("problemsDetail"));
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setContentsMargins(8, 4, 8, 4);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->hide();
    problemsLayout->addWidget(m_summary);
    problemsLayout->addWidget(m_stack, 1);
    problemsLayout->addWidget(m_detail);
    m_tabs->addTab(problemsPage, tr("Problems"));

    auto *searchPage = new QWidget(m_tabs);
    auto *searchLayout = new QVBoxLayout(searchPage);
    searchLayout->setContentsMargins(4, 4, 4, 0);
    searchLayout->setSpacing(4);
    m_searchEdit = new QLineEdit(searchPage);
    m_searchEdit->setObjectName(QStringLiteral("ProblemsSearchBar"));
    m_searchEdit->setPlaceholderText(tr("Search project…"));
    m_searchEdit->setClearButtonEnabled(true);
    m_searchTree = new OstrelTreeWidget(searchPage);
    m_searchTree->setObjectName(QStringLiteral("problemsSearchTree"));
    m_searchTree->setHeaderLabels({tr("Label"), tr("Snippet")});
    styleTree(m_searchTree);
    m_searchTree->header()->setSectionResizeMode(QHeaderView::Stretch);
    searchLayout->addWidget(m_searchEdit);
    searchLayout->addWidget(m_searchTree, 1);
    m_tabs->addTab(searchPage, tr("Search"));

    // The two connections keep control and pages in step in both directions, so focusSearchTab()
    // also moves the segment. The circle ends because QTabWidget emits currentChanged only when
    // the index really changes.
    connect(m_segments, &ui::SegmentedControl::segmentActivated, m_tabs, &QTabWidget::setCurrentIndex);
    connect(m_tabs, &QTabWidget::currentChanged, m_segments, &ui::SegmentedControl::setCurrentIndex);
    connect(m_problemsTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { showCurrentProblemDetail(current); });
    connect(m_problemsTree, &QTreeWidget::itemDoubleClicked, this, &ProblemsPanel::onProblemsItemDoubleClicked);
    connect(m_searchTree, &QTreeWidget::itemDoubleClicked, this, &ProblemsPanel::onSearchItemDoubleClicked);
    // Enter takes the same path as a double-click. The handler gets currentItem(), which may be
    // null, and checks for that itself.
    runOnEnter(m_problemsTree, [this](const QModelIndex &) { onProblemsItemDoubleClicked(m_problemsTree->currentItem(), 0); });
    runOnEnter(m_searchTree, [this](const QModelIndex &) { onSearchItemDoubleClicked(m_searchTree->currentItem(), 0); });

    m_debounce = new QTimer(this);
    m_debounce->setObjectName(QStringLiteral("problemsSearchDebounce"));
    // Each start() begins the 250 ms again, so keystrokes at 0, 100 and 200 ms lead to one search
    // at about 450 ms.
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(250);
    connect(m_debounce, &QTimer::timeout, this, &ProblemsPanel::performSearch);
    connect(m_searchEdit, &QLineEdit::textChanged, this, &ProblemsPanel::onSearchTextChanged);
}

QTreeWidget *ProblemsPanel::problemsTree() const
{
    return m_problemsTree;
}

QTreeWidget *ProblemsPanel::searchTree() const
{
    return m_searchTree;
}

int ProblemsPanel::currentPage() const
{
    return m_tabs->currentIndex();
}

// With a blank search box the payload is only stored; the next text typed is then searched in it.
void ProblemsPanel::setSearchPayload(const QVariantMap &payload)
{
    m_payload = payload;
    // Through the debounce: the toolbar hands the project over on each keystroke, just before the
    // new text, and a search made here at once was one more whole walk, of the text before it.
    if (!m_searchEdit->text().trimmed().isEmpty())
        m_debounce->start();
}

// Replaces the whole previous result, including rows, detail line, summary and empty page. Safe to
// call with an empty list, which ends on the empty page.
void ProblemsPanel::showProblems(const QList<projectindex::Problem> &problems, const QString &tagCheckUnavailable)
{
    bool hasError = false;
    for (const projectindex::Problem &problem : problems)
        hasError = hasError || problem.severity == QLatin1String("error");
    // Goes out before the tree is rebuilt, so a directly connected slot that looked at the tree
    // would still find the old rows.
    emit problemCountChanged(int(problems.size()), hasError);

    m_problemsTree->setUpdatesEnabled(false);
    m_problemsTree->clear();
    // The detail line quotes a row that has just been deleted.
    m_detail->hide();
    // QHash has no stable order, so this list remembers when each key was first met. Problems on
    // screens B, A, B give group B with two rows, then A with one.
    QStringList order;
    QHash<QString, QList<const projectindex::Problem *>> groups;
    for (const projectindex::Problem &problem : problems) {
        const QString key = problem.screenName.isEmpty() ? QStringLiteral("(project)") : problem.screenName;
        if (!groups.contains(key))
            order << key;
        // Pointers into the caller's list, good only for this call; that is why the rows copy the
        // values they need.
        groups[key].append(&problem);
    }
    for (const QString &key : order) {
        const QList<const projectindex::Problem *> &rows = groups.value(key);
        QTreeWidgetItem *group = groupRow(m_problemsTree, kestornet::shownTypedValue(key), rows.size());
        for (const projectindex::Problem *problem : rows) {
            // A message or location quotes the project (a tag path, a name): shown cut, as the
            // gateway's words are, or the wrapped detail line lays out a megabyte at each
            // selection and resize. The jump reads the row's data, not its text.
            const QString message = kestornet::shownReplyText(problem->message);
            const QString location = kestornet::shownReplyText(problem->location);
            auto *row = new QTreeWidgetItem(group, {message, location});
            row->setToolTip(0, ui::plainToolTip(message));
            row->setToolTip(1, ui::plainToolTip(location));
            row->setData(0, kRowTypeRole, QStringLiteral("problem"));
            row->setData(0, kComponentIdRole, problem->componentId);
            // The raw name, not the group key: a project-wide problem keeps an empty screen name
            // here, so activating it cannot ask for a screen called "(project)".
            row->setData(0, kScreenNameRole, problem->screenName);
            row->setData(0, kKindRole, problem->code);
        }
    }
    // Has to follow the inserts, since it expands only the items that exist when it is called.
    m_problemsTree->expandAll();
    m_problemsTree->setUpdatesEnabled(true);

    // One line of the reason: the panel is narrow, the tool tip holds the rest.
    const QString unchecked = kestornet::shownTypedValue(tagCheckUnavailable);
    m_summary->setToolTip(ui::plainToolTip(kestornet::shownReplyText(tagCheckUnavailable)));
    m_summary->setStyleSheet(QStringLiteral("color: %1;")
                                 .arg(QLatin1String(unchecked.isEmpty() ? ThemeColors::text : ThemeColors::muted)));
    // With findings, a failed tag check is told in the summary beside the count; without any, the
    // summary is hidden and the empty page carries the reason instead.
    if (!problems.isEmpty()) {
        const QString count =
            tr("%1 problem%2").arg(problems.size()).arg(problems.size() == 1 ? QString() : QStringLiteral("s"));
        // One problem reads "1 problem", three read "3 problems". Count and reason are filled in a
        // single arg() call, so a percent sign in the reason is not taken for a place marker.
        m_summary->setText(unchecked.isEmpty() ? count : tr("%1 — tag paths not checked: %2").arg(count, unchecked));
        m_summary->show();
        m_stack->setCurrentWidget(m_problemsTree);
    } else {
        m_summary->hide();
        if (unchecked.isEmpty())
            ui::setEmptyState(m_empty, tr("No problems"), noProblemsDetail());
        else
            ui::setEmptyState(m_empty, tr("Tag paths not checked"),
                              tr("The checks Tessan makes itself found nothing to report. Kestor could not check the "
                                 "tag paths: %1")
                                  .arg(unchecked));
        m_stack->setCurrentWidget(m_empty);
    }
}

void ProblemsPanel::showValidationUnavailable(const QString &reason)
{
    // Must come first: it clears the rows, reports a count of 0 without errors, and sets its own
    // "No problems" text, which the next line replaces.
    showProblems({});
    ui::setEmptyState(m_empty, tr("Validation unavailable"), kestornet::shownTypedValue(reason));
}

void ProblemsPanel::focusProblemsTab()
{
    m_tabs->setCurrentIndex(0);
}

void ProblemsPanel::focusSearchTab()
{
    m_tabs->setCurrentIndex(1);
    // Selecting the old query lets the next keystroke replace it.
    m_searchEdit->setFocus(Qt::ShortcutFocusReason);
    m_searchEdit->selectAll();
}

// Changing the text starts the debounce through textChanged, so the results follow a moment later.
// An unchanged query is not set again and starts no new search.
void ProblemsPanel::setSearchQuery(const QString &query)
{
    m_tabs->setCurrentIndex(1);
    if (m_searchEdit->text() != query)
        m_searchEdit->setText(query);
}

// Runs on each change of the current row, with null when none is left. It reads the row's
// displayed text, which is already cut, so the wrapped label stays cheap to lay out.
void ProblemsPanel::showCurrentProblemDetail(QTreeWidgetItem *item)
{
    if (!item || item->data(0, kRowTypeRole).toString() != QLatin1String("problem")) {
        m_detail->hide();
        return;
    }
    const QString location = item->text(1);
    m_detail->setText(location.isEmpty() ? item->text(0) : item->text(0) + QLatin1Char('\n') + location);
    m_detail->show();
}

// Also called for Enter; the column is ignored because all data sits on column 0.
void ProblemsPanel::onProblemsItemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (!item || item->data(0, kRowTypeRole).toString() != QLatin1String("problem"))
        return;
    const QString componentId = item->data(0, kComponentIdRole).toString();
    const QString screenName = item->data(0, kScreenNameRole).toString();
    const QString kind = item->data(0, kKindRole).toString();
    static const QString pipelinePrefix = QStringLiteral("Pipeline: ");
    static const QString scriptPrefix = QStringLiteral("Script: ");
    // Code and prefix must both match; otherwise the row falls through to the component and screen
    // cases below. "Pipeline: Alarms" is sent as "Alarms", and the component id is passed on as
    // the node id.
    if (kind == QLatin1String("pipelineNode") && screenName.startsWith(pipelinePrefix)) {
        emit openPipelineRequested(screenName.mid(pipelinePrefix.size()), componentId);
        return;
    }
    if (kind == QLatin1String("scriptNode") && screenName.startsWith(scriptPrefix)) {
        emit openGraphScriptRequested(screenName.mid(scriptPrefix.size()), componentId);
        return;
    }
    // A component is the more exact target, so the screen alone is opened only when no id is
    // known. With both empty nothing is emitted.
    if (!componentId.isEmpty())
        emit jumpToComponent(componentId, screenName);
    else if (!screenName.isEmpty())
        emit openScreenRequested(screenName);
}

void ProblemsPanel::onSearchTextChanged(const QString &)
{
    m_debounce->start();
}

void ProblemsPanel::performSearch()
{
    // Cancels a pending run, so a direct call is not followed by a second search of the same text.
    m_debounce->stop();
    const QString query = m_searchEdit->text().trimmed();
    m_searchTree->setUpdatesEnabled(false);
    m_searchTree->clear();
    // Until a project has been handed over the payload is empty, and the search just clears the
    // tree.
    const QList<SearchHit> hits = m_payload.isEmpty() ? QList<SearchHit>() : searchProject(m_payload, query);
    // Table order is the order of the groups on screen. A hit whose kind is not listed here gets
    // no row, so a new kind needs an entry here and a branch in onSearchItemDoubleClicked.
    static const std::pair<const char *, const char *> groups[] = {
        {"component", QT_TR_NOOP("Component")}, {"binding", QT_TR_NOOP("Binding")}, {"action", QT_TR_NOOP("Action")},
        {"screen", QT_TR_NOOP("Screen")},       {"query", QT_TR_NOOP("Query")},     {"script", QT_TR_NOOP("Script")}};
    for (const auto &[kind, label] : groups) {
        QList<const SearchHit *> inGroup;
        for (const SearchHit &hit : hits)
            if (hit.kind == QLatin1String(kind))
                inGroup << &hit;
        if (inGroup.isEmpty())
            continue;
        QTreeWidgetItem *group = groupRow(m_searchTree, tr(label), inGroup.size());
        for (const SearchHit *hit : inGroup) {
            // The hit's name is what the row is called; its label says where the text was found.
            // Shown cut, as a problem's text is: a name of a megabyte held the panel on each paint,
            // and so did a label naming a property key of one. What opens reads the whole name from
            // the row's data.
            const QString name = kestornet::shownReplyText(hit->name);
            const QString label = kestornet::shownReplyText(hit->label);
            auto *row = new QTreeWidgetItem(group, {name, label});
            row->setToolTip(0, ui::plainToolTip(name));
            row->setToolTip(1, ui::plainToolTip(label));
            row->setData(0, kRowTypeRole, QStringLiteral("hit"));
            row->setData(0, kComponentIdRole, hit->componentId);
            row->setData(0, kScreenNameRole, hit->screenName);
            row->setData(0, kKindRole, hit->kind);
            // The uncut name; opening by the displayed text would miss an item whose name was
            // shortened.
            row->setData(0, kNameRole, hit->name);
        }
    }
    m_searchTree->expandAll();
    m_searchTree->setUpdatesEnabled(true);
}

void ProblemsPanel::onSearchItemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (!item || item->data(0, kRowTypeRole).toString() != QLatin1String("hit"))
        return;
    const QString kind = item->data(0, kKindRole).toString();
    const QString componentId = item->data(0, kComponentIdRole).toString();
    const QString screenName = item->data(0, kScreenNameRole).toString();
    // Holds the hit's full name, not the label shown in the second column.
    const QString label = item->data(0, kNameRole).toString();
    // These three kinds lie on a screen, so they go to the component if its id is known and to its
    // screen if not. The remaining kinds are opened by their own name.
    if (kind == QLatin1String("component") || kind == QLatin1String("binding") || kind == QLatin1String("action")) {
        if (!componentId.isEmpty())
            emit jumpToComponent(componentId, screenName);
        else if (!screenName.isEmpty())
            emit openScreenRequested(screenName);
    } else if (kind == QLatin1String("screen")) {
        emit openScreenRequested(label);
    } else if (kind == QLatin1String("query")) {
        emit openQueryRequested(label);
    } else if (kind == QLatin1String("script")) {
        emit openScriptRequested(label);
    }
}

// Only the width is narrowed to the minimum; the preferred height stays the one the layout works
// out.
QSize ProblemsPanel::sizeHint() const
{
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

// Both trees are styled again when the palette changes, with the same arguments as styleTree used,
// so the look does not depend on when the change came.
void ProblemsPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        ui::styleTreeWidget(m_problemsTree, true);
        ui::styleTreeWidget(m_searchTree, true);
    }
}

} // namespace ostrel::tessan
