/*
 * Edits a component's event actions and message handlers, with a sidebar row for each event and
 * one page shown at a time. Pages are built from the stored data; an edit rereads that data,
 * changes its copy and hands both halves to commit(), which writes them and calls refresh().
 * refresh() updates the badges, remembers what is shown for followStored() to compare against, and
 * rebuilds the page when asked. Pending field edits are flushed before a row change, a removal or
 * closing, while their page and indexes still fit the data.
 */
#include "inspector/ConfigureEventsDialog.h"

#include "inspector/ActionCatalogue.h"
#include "inspector/DialogBands.h"
#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ostrel::tessan::inspector {

namespace {

QString eventsTitleStyle(bool current)
{
    return current ? QStringLiteral("color: %1; background: transparent; %2 font-weight: 600;")
                         .arg(tokenHex(ColorToken::text), fontSizeStyle(1))
                   : QStringLiteral("color: %1; background: transparent; %2").arg(tokenHex(ColorToken::textSecondary), fontSizeStyle(1));
}

QHBoxLayout *eventsStrip(QWidget *strip, int left, int top, int right, int bottom)
{
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(6);
    applyInspectorRowStyle(strip);
    return layout;
}

} // namespace

// The names are keys of the stored events map as well as sidebar titles, so they are not
// translated. Their order gives sidebar rows 0 to 9; the message handlers follow at row 10.
const QStringList &ConfigureEventsDialog::eventNames()
{
    static const QStringList names{QStringLiteral("onClick"),      QStringLiteral("onDoubleClick"), QStringLiteral("onMouseDown"),
                                   QStringLiteral("onMouseUp"),    QStringLiteral("onMouseEnter"),  QStringLiteral("onMouseLeave"),
                                   QStringLiteral("onFocus"),      QStringLiteral("onBlur"),        QStringLiteral("onActionPerformed"),
                                   QStringLiteral("onLongPress")};
    return names;
}

ConfigureEventsDialog::ConfigureEventsDialog(const EventEditingContext &context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("configureEventsDialog"));
    setWindowTitle(tr("Configure events"));
    setMinimumSize(560, 400);
    ui::fitToScreen(this, {700, 560});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const QString type = m_context.component().value(QStringLiteral("type")).toString();
    layout->addWidget(dialogHeader(this, tr("Configure events"), type, QStringLiteral("configureEventsType")).widget);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_sidebar = new QListWidget(body);
    m_sidebar->setObjectName(QStringLiteral("configureEventsSidebar"));
    m_sidebar->setFixedWidth(170);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setStyleSheet(dialogSidebarStyle());
    bodyLayout->addWidget(m_sidebar);
    m_content = new QScrollArea(body);
    m_content->setObjectName(QStringLiteral("configureEventsContent"));
    m_content->setWidgetResizable(true);
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(tokenHex(ColorToken::bg)));
    bodyLayout->addWidget(m_content, 1);
    layout->addWidget(body, 1);

    // addSidebarEntry() returns a reference into m_entries, which the next append may invalidate,
    // so the entry is filled in within the same statement.
    for (const QString &name : eventNames())
        addSidebarEntry(name).name = name;
    addSidebarEntry(tr("Message handlers")).isMessageHandlers = true;
    // Connected once the entries exist: setCurrentRow(0) then runs selectRow(0), which builds the
    // first page. Without the connection in place that call would leave the content area empty.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, &ConfigureEventsDialog::selectRow);
    m_sidebar->setCurrentRow(0);

    const auto [footer, footerLayout] = dialogFooter(this);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, footer);
    ui::setVariant(box->button(QDialogButtonBox::Close), "primary");
    // Close has the reject role, so its click goes through reject() to done(), where pending edits
    // are flushed.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    footerLayout->addWidget(box);
    layout->addWidget(footer);
}

void ConfigureEventsDialog::done(int result)
{
    // Whatever is still being typed is kept, also when Escape closes the dialog.
    flushPendingFieldEdits(this);
    QDialog::done(result);
}

void ConfigureEventsDialog::keyPressEvent(QKeyEvent *event)
{
    // Return in a field only ends its edit. Passed on, it would press the dialog's default button,
    // the first one on the page: "Remove all actions", or an action's remove button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Appends the entry and its list item together, so a row number in m_sidebar is also the index
// into m_entries. selectRow() and refresh() rely on that.
ConfigureEventsDialog::SidebarEntry &ConfigureEventsDialog::addSidebarEntry(const QString &title)
{
    m_entries.append(SidebarEntry{});
    SidebarEntry &entry = m_entries.last();
    // Constructed with the list as parent, the item adds itself to it. The row widget set below
    // does not lend the item its height, hence the explicit size hint.
    auto *item = new QListWidgetItem(m_sidebar);
    item->setSizeHint(QSize(170, 30));
    auto *row = new QWidget(m_sidebar);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 10, 0);
    layout->setSpacing(6);
    entry.titleLabel = new QLabel(title, row);
    entry.titleLabel->setStyleSheet(eventsTitleStyle(false));
    layout->addWidget(entry.titleLabel);
    layout->addStretch(1);
    entry.countBadge = new QLabel(row);
    entry.countBadge->setObjectName(QStringLiteral("configureEventsBadge_") + title);
    entry.countBadge->setAlignment(Qt::AlignCenter);
    entry.countBadge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; %3 padding: 1px 6px; %4 }")
                                        .arg(tokenHex(ColorToken::accent), tokenHex(ColorToken::accentSoft), borderRadiusCss(8),
                                             fontSizeStyle(0)));
    entry.countBadge->hide();
    layout->addWidget(entry.countBadge);
    m_sidebar->setItemWidget(item, row);
    return entry;
}

void ConfigureEventsDialog::selectRow(int row)
{
    if (row < 0)
        return;
    // Flushed before m_currentRow moves: an edit written here may rebuild the page through
    // commit(), and that must still be the page being left.
    flushPendingFieldEdits(this);
    m_currentRow = row;
    for (int i = 0; i < m_entries.size(); ++i)
        m_entries.at(i).titleLabel->setStyleSheet(eventsTitleStyle(i == row));
    refresh(true);
}

QVariantMap ConfigureEventsDialog::storedEvents() const
{
    return m_context.component().value(QStringLiteral("events")).toMap();
}

QVariantList ConfigureEventsDialog::storedHandlers() const
{
    return listMember(m_context.component(), QStringLiteral("messageHandlers"));
}

// Both halves are written together, so a caller that changes one passes the other as currently
// stored. With structural true the page is rebuilt; with false its widgets stay, so a field in use
// keeps its focus and cursor.
void ConfigureEventsDialog::commit(const QVariantMap &events, const QVariantList &handlers, const QString &undoText, bool structural)
{
    // The inspector shows the edited copy while this writes it: that is no change from elsewhere.
    m_committing = true;
    m_context.commit(events, handlers, undoText);
    m_committing = false;
    // Reads the stored data back instead of using the arguments, so m_shownEvents and
    // m_shownHandlers hold what was in fact kept and followStored() does not take this edit for a
    // change from elsewhere.
    refresh(structural);
}

void ConfigureEventsDialog::followStored()
{
    if (m_committing || (jsonEqual(storedEvents(), m_shownEvents) && jsonEqual(storedHandlers(), m_shownHandlers)))
        return;
    const QList<DeferredFieldCommit *> fields = findChildren<DeferredFieldCommit *>();
    // A rebuild now would take away the field being typed in. The remembered copies stay as they
    // are too, so until a refresh() runs the next call still sees the difference.
    if (std::any_of(fields.cbegin(), fields.cend(), [](const DeferredFieldCommit *field) { return field->pending(); }))
        return;
    refresh(true);
}

void ConfigureEventsDialog::refresh(bool rebuildPage)
{
    const QVariantMap events = storedEvents();
    const QVariantList handlers = storedHandlers();
    m_shownEvents = events;
    m_shownHandlers = handlers;
    for (const SidebarEntry &entry : std::as_const(m_entries)) {
        // An event may be stored with an empty action list: its badge then hides at 0, though
        // buildEventPage() still gives it the editor.
        const qsizetype count = entry.isMessageHandlers ? handlers.size() : listMember(events, entry.name).size();
        entry.countBadge->setText(QString::number(count));
        entry.countBadge->setVisible(count > 0);
    }
    if (!rebuildPage)
        return;
    // The page is made anew under the focus (a type box just changed, an add or remove button):
    // taken away, it would hand the focus on to Close, where the next key (Return) closes the
    // dialog. It waits on the content and goes to its twin on the new page, found by name and,
    // where names repeat (each message handler's action list), by place among the same names.
    QList<std::pair<QString, qsizetype>> focusPath;
    QWidget *focus = QApplication::focusWidget();
    if (QWidget *shown = m_content->widget(); focus && shown && shown->isAncestorOf(focus)) {
        QList<QWidget *> named;
        // Climbs from the focus to the page and collects the named widgets, outermost first. If
        // the focus widget has no name, the path ends at its nearest named ancestor, which is then
        // the one to get the focus.
        for (QWidget *w = focus; w && w != shown; w = w->parentWidget())
            if (!w->objectName().isEmpty())
                named.prepend(w);
        QWidget *within = shown;
        for (QWidget *w : std::as_const(named)) {
            // The place is counted inside the previous widget of the path, not in the whole page.
            // The third list of one name under the page is noted with place 2, and a button in it
            // is counted from 0 within that list.
            focusPath.append({w->objectName(), within->findChildren<QWidget *>(w->objectName()).indexOf(w)});
            within = w;
        }
        m_content->setFocus(Qt::OtherFocusReason);
    }
    // Detached first, since setWidget() would delete the old page on the spot, and the click
    // handler that led here may belong to a button on it. deleteLater() lets that handler return
    // with its captured values intact.
    if (QWidget *old = m_content->takeWidget())
        old->deleteLater();
    if (m_currentRow < 0 || m_currentRow >= m_entries.size())
        return;
    const SidebarEntry &entry = m_entries.at(m_currentRow);
    m_content->setWidget(entry.isMessageHandlers ? buildMessageHandlersPage() : buildEventPage(entry.name));
    QWidget *twin = focusPath.isEmpty() ? nullptr : m_content->widget();
    // Walks the path down the new page. Removing handler 1 of three leads to the row that moved up
    // to index 1; removing the last finds no row of that name, value() gives nullptr and the focus
    // stays on the content area.
    for (const auto &[name, place] : std::as_const(focusPath))
        twin = twin ? twin->findChildren<QWidget *>(name).value(place, nullptr) : nullptr;
    if (twin)
        twin->setFocus(Qt::TabFocusReason);
}

// The page has no parent until refresh() gives it to m_content. The callbacks connected here
// outlive this call, so they copy the event name and read the stored events again when they run.
QWidget *ConfigureEventsDialog::buildEventPage(const QString &event)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("configureEventsPage_") + event);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QVariantMap events = storedEvents();
    // Tests for the key, not for actions: an event whose list was emptied keeps the editor and the
    // remove button until its key is removed.
    if (events.contains(event)) {
        auto *strip = new QWidget(page);
        QHBoxLayout *stripLayout = eventsStrip(strip, 14, 8, 10, 8);
        auto *name = new QLabel(event, strip);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(tokenHex(ColorToken::text)));
        stripLayout->addWidget(name);
        stripLayout->addStretch(1);
        QPushButton *removeAll = makeLinkButton(tr("Remove all actions"), strip);
        removeAll->setObjectName(QStringLiteral("configureEventsRemoveAll"));
        connect(removeAll, &QPushButton::clicked, this, [this, event] {
            // Written before the removal, for a later write through the hook below would insert
            // the event again. The map is read after the flush so that it includes that edit.
            flushPendingFieldEdits(this);
            QVariantMap events = storedEvents();
            events.remove(event);
            commit(events, storedHandlers(), tr("Remove %1 handler").arg(event), true);
        });
        stripLayout->addWidget(removeAll);
        layout->addWidget(strip);
        const ActionListHooks hooks{[this, event] { return listMember(storedEvents(), event); },
                                    [this, event](const QVariantList &actions, bool structural) {
                                        QVariantMap events = storedEvents();
                                        events.insert(event, actions);
                                        commit(events, storedHandlers(), tr("Edit %1 actions").arg(event), structural);
                                    },
                                    event};
        layout->addWidget(buildActionsListEditor(listMember(events, event), hooks, m_context, page));
    } else {
        auto *empty = new QWidget(page);
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(14, 14, 14, 8);
        applyInspectorRowStyle(empty);
        auto *label = new QLabel(tr("No actions for %1.").arg(event), empty);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(tokenHex(ColorToken::muted)));
        emptyLayout->addWidget(label);
        layout->addWidget(empty);
        auto *strip = new QWidget(page);
        QHBoxLayout *stripLayout = eventsStrip(strip, 14, 4, 14, 8);
        QPushButton *add = makeLinkButton(tr("+ Add Action"), strip);
        add->setObjectName(QStringLiteral("configureEventsFirstAction"));
        connect(add, &QPushButton::clicked, this, [this, event] {
            QVariantMap events = storedEvents();
            // The page may be older than the data. If the event has gained a list meanwhile,
            // inserting would replace its actions, so the click does nothing.
            if (events.contains(event))
                return;
            events.insert(event, QVariantList{defaultActionForType(QStringLiteral("navigate"))});
            commit(events, storedHandlers(), tr("Add %1 handler").arg(event), true);
        });
        stripLayout->addWidget(add);
        stripLayout->addStretch(1);
        layout->addWidget(strip);
    }
    layout->addStretch(1);
    return page;
}

// Handlers are known by their position alone, so row names and callbacks carry the index i. Adding
// or removing one is therefore committed as structural, which builds the rows again with fresh
// indexes.
QWidget *ConfigureEventsDialog::buildMessageHandlersPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("configureEventsPage_messageHandlers"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QVariantList handlers = storedHandlers();
    // A handler edit writes nothing once its index has left the array.
    const auto editHandler = [this](int index, const QString &undoText, bool structural,
                                    const std::function<void(QVariantList &)> &change) {
        QVariantList list = storedHandlers();
        if (index < 0 || index >= list.size())
            return;
        // The change is made on a fresh copy of the stored list, so editing one handler keeps what
        // was written to the others since the page was built.
        change(list);
        commit(storedEvents(), list, undoText, structural);
    };
    // The handlers share one budget of action rows: thousands of handlers, or of actions in them,
    // would be built again on every structural edit. Each handler shown still gets a few rows.
    int actionsLeft = kShownActions;
    const qsizetype shownHandlers = std::min<qsizetype>(handlers.size(), kShownHandlers);
    for (int i = 0; i < shownHandlers; ++i) {
        const QVariantMap handler = handlers.at(i).toMap();
        auto *row = new QWidget(page);
        row->setObjectName(QStringLiteral("messageHandler_%1").arg(i));
        QHBoxLayout *rowLayout = eventsStrip(row, 14, 4, 10, 4);
        auto *toggle = new QPushButton(row);
        toggle->setFixedSize(16, 16);
        toggle->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; %3 padding: 0; }"
                                             "QPushButton:hover { color: %2; }")
                                  .arg(tokenHex(ColorToken::muted), tokenHex(ColorToken::textSecondary), fontSizeStyle(0)));
        ui::setDisclosureIcon(toggle, true, 12);
        rowLayout->addWidget(toggle);
        auto *type = new QLineEdit(handler.value(QStringLiteral("messageType")).toString(), row);
        type->setObjectName(QStringLiteral("messageHandlerType_%1").arg(i));
        type->setPlaceholderText(QStringLiteral("messageType"));
        rowLayout->addWidget(type, 1);
        QPushButton *remove = makeGlyphButton(row, QString());
        remove->setObjectName(QStringLiteral("messageHandlerRemove_%1").arg(i));
        remove->setIcon(QIcon(new ThemedGlyphIconEngine(QStringLiteral("close"), 2)));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(tr("Remove handler"));
        remove->setAccessibleName(tr("Remove handler"));
        rowLayout->addWidget(remove);
        layout->addWidget(row);

        // Uses value() because the handler may be gone when the hook runs: past the end it yields
        // an invalid QVariant and so an empty map, where at() requires a valid index.
        const ActionListHooks hooks{[this, i] { return listMember(storedHandlers().value(i).toMap(), QStringLiteral("actions")); },
                                    [editHandler, i, this](const QVariantList &actions, bool structural) {
                                        editHandler(i, tr("Edit message handler actions"), structural, [&](QVariantList &list) {
                                            // editHandler() has checked i against this same list,
                                            // so at(i) is in range. Copying the entry and putting
                                            // it back keeps its other members.
                                            QVariantMap entry = list.at(i).toMap();
                                            entry.insert(QStringLiteral("actions"), actions);
                                            list[i] = entry;
                                        });
                                    },
                                    QString(),
                                    i};
        const QVariantList handlerActions = listMember(handler, QStringLiteral("actions"));
        // With 10 rows left and a floor of 3, say, a handler of 25 actions may show 10 and uses
        // them up; the next may show max(0, 3) = 3. The min() below takes off no more than is
        // left, so the budget stops at 0.
        QWidget *actions = buildActionsListEditor(handlerActions, hooks, m_context, page,
                                                  std::max(actionsLeft, kShownActionsEachHandler));
        actionsLeft -= int(std::min<qsizetype>(handlerActions.size(), actionsLeft));
        layout->addWidget(actions);
        // Folding lives in the widget alone and is not stored, so a rebuilt page starts with the
        // open icon again.
        connect(toggle, &QPushButton::clicked, actions, [actions, toggle] {
            actions->setVisible(!actions->isVisible());
            ui::setDisclosureIcon(toggle, actions->isVisible(), 12);
        });
        connect(type, &QLineEdit::editingFinished, this, [type, editHandler, i, this] {
            // editingFinished comes on Return and again when the focus leaves, typed or not.
            // Clearing the flag before the write lets the second signal find nothing to commit.
            if (!type->isModified())
                return;
            type->setModified(false);
            const QString typed = type->text();
            editHandler(i, tr("Edit message handler"), false, [&](QVariantList &list) {
                QVariantMap entry = list.at(i).toMap();
                entry.insert(QStringLiteral("messageType"), typed);
                list[i] = entry;
            });
        });
        connect(remove, &QPushButton::clicked, this, [editHandler, i, this] {
            // Flushed while the indexes still match the rows: after handler 2 is removed, a
            // pending edit for index 2 would reach the one that moved up from 3.
            flushPendingFieldEdits(this);
            editHandler(i, tr("Remove message handler"), true, [i](QVariantList &list) { list.removeAt(i); });
        });
    }
    // Handlers past the limit get no row here but stay stored, since edits write back the whole
    // list and not just the rows shown.
    if (shownHandlers < handlers.size()) {
        layout->addWidget(listSummaryLabel(tr("%1 message handlers, the first %2 shown").arg(handlers.size()).arg(shownHandlers),
                                           QStringLiteral("messageHandlersSummary"), QMargins(14, 4, 10, 4), page));
    }
    auto *strip = new QWidget(page);
    QHBoxLayout *stripLayout = eventsStrip(strip, 14, 8, 10, 8);
    QPushButton *add = makeLinkButton(tr("+ Add Message Handler"), strip);
    add->setObjectName(QStringLiteral("configureEventsAddHandler"));
    connect(add, &QPushButton::clicked, this, [this] {
        flushPendingFieldEdits(this);
        // Read after the flush, or writing this list back would undo the edit just flushed.
        QVariantList list = storedHandlers();
        list << QVariantMap{{QStringLiteral("messageType"), QString()}, {QStringLiteral("actions"), QVariantList()}};
        commit(storedEvents(), list, tr("Add message handler"), true);
    });
    stripLayout->addWidget(add);
    stripLayout->addStretch(1);
    layout->addWidget(strip);
    layout->addStretch(1);
    return page;
}

} // namespace ostrel::tessan::inspector
