/*
 * Builds a searchable two-column list from the menus of a given widget and two fixed groups of
 * keys. The constructor fills the tree once, expands it and sizes the dialog to the number of
 * rows. After that, typing in the search field only hides and shows rows, so the items stay as
 * they were built.
 */
#include "app/KeyboardShortcutsDialog.h"

#include "ostrel/widgets/UiFactories.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

QTreeWidgetItem *groupItem(QTreeWidget *tree, const QString &title)
{
    auto *item = new QTreeWidgetItem(tree, {title});
    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    item->setFont(0, font);
    // Spanning takes effect only on an item already in a tree, hence the tree as parent above.
    item->setFirstColumnSpanned(true);
    return item;
}

} // namespace

QString cleanActionText(const QString &text)
{
    QString s = text;
    // The mnemonic marks go first, then one ellipsis, typed as three dots or as a single
    // character, and the blanks last: "&Save As..." gives "Save As", and "Export ..." gives
    // "Export".
    s.remove(QLatin1Char('&'));
    if (s.endsWith(QLatin1String("...")))
        s.chop(3);
    else if (s.endsWith(QChar(0x2026)))
        s.chop(1);
    return s.trimmed();
}

KeyboardShortcutsDialog::KeyboardShortcutsDialog(QWidget *menuSource, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Keyboard shortcuts"));
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("shortcutSearch"));
    m_search->setPlaceholderText(tr("Search commands or keys"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("shortcutTree"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({tr("Action"), tr("Shortcut")});
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setAlternatingRowColors(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(12);
    layout->addWidget(m_tree, 1);
    populate(menuSource);
    // Expands only the items present, so it has to follow populate().
    m_tree->expandAll();
    connect(m_search, &QLineEdit::textChanged, this, &KeyboardShortcutsDialog::filter);

    QPushButton *close = ui::primaryButton(tr("Close"), this);
    // As the default button it also answers Enter typed in the search field, which closes the
    // dialog.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    ui::dialogButtonRow(layout, {close});

    int rows = 0;
    // The extra one is the group's own title row: a group of four commands takes five rows.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        rows += m_tree->topLevelItem(i)->childCount() + 1;
    // The size hint can be missing or not positive, and a height of zero would leave the rows out
    // of the sum below.
    int rowHeight = m_tree->topLevelItemCount() > 0 ? m_tree->sizeHintForRow(0) : 0;
    if (rowHeight <= 0)
        rowHeight = 22;
    // As tall as the list wants, within the screen it opens on; the list scrolls for the rest.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() - 60 : 820;
    // With 708 pixels available the ceiling is 708, the minimum height 400, and the wanted height
    // is held between 480 and 708. With 240 available the ceiling is 320 and all three become 320.
    const int ceiling = std::max(320, std::min(820, available));
    setMinimumSize(520, std::min(400, ceiling));
    const int wanted = m_tree->header()->sizeHint().height() + rows * rowHeight + 160;
    // The lower bound is capped by the ceiling because std::clamp needs its bounds in order.
    resize(600, std::clamp(wanted, std::min(480, ceiling), ceiling));
    m_search->setFocus();
}

void KeyboardShortcutsDialog::filter(const QString &text)
{
    // Blanks alone count as no search, which brings every row back.
    const QString needle = text.trimmed();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = m_tree->topLevelItem(i);
        const bool groupMatches = group->text(0).contains(needle, Qt::CaseInsensitive);
        int shown = 0;
        for (int j = 0; j < group->childCount(); ++j) {
            QTreeWidgetItem *row = group->child(j);
            const bool match = needle.isEmpty() || groupMatches || row->text(0).contains(needle, Qt::CaseInsensitive) ||
                               row->text(1).contains(needle, Qt::CaseInsensitive);
            row->setHidden(!match);
            shown += match ? 1 : 0;
        }
        // A group stays visible only through its rows; a match on its title has already shown them
        // all.
        group->setHidden(shown == 0);
    }
}

void KeyboardShortcutsDialog::populate(QWidget *menuSource)
{
    // Cleared first, so another call replaces the list instead of adding to it.
    m_tree->clear();
    if (menuSource) {
        for (QAction *action : menuSource->actions()) {
            // Only entries that open a menu become groups; a plain action placed directly on the
            // source is left out.
            if (!action->menu())
                continue;
            QTreeWidgetItem *group = groupItem(m_tree, cleanActionText(action->text()));
            addMenuActions(action->menu(), group);
            // Deleting the item also takes it out of the tree, so a menu without shortcuts leaves
            // no bare title.
            if (group->childCount() == 0)
                delete group;
        }
    }
    QTreeWidgetItem *canvas = groupItem(m_tree, tr("Canvas"));
    const std::pair<const char *, const char *> keys[] = {
        {QT_TR_NOOP("Delete selected component(s)"), QT_TR_NOOP("Delete / Backspace")},
        {QT_TR_NOOP("Finish drawing pipe"), QT_TR_NOOP("Enter")},
        {QT_TR_NOOP("Cancel pipe draw / editing"), QT_TR_NOOP("Escape")},
        {QT_TR_NOOP("Remove pipe vertex"), QT_TR_NOOP("Delete / Backspace (while editing a pipe)")},
    };
    // The table holds untranslated texts marked for translation; tr() looks them up here.
    for (const auto &[label, keysText] : keys)
        new QTreeWidgetItem(canvas, {tr(label), tr(keysText)});
    // The Reports menu lists the one-point resizes; the grid step is the canvas's own key.
    QTreeWidgetItem *report = groupItem(m_tree, tr("Report layout"));
    new QTreeWidgetItem(report, {tr("Resize the selected shape by a grid step"), tr("Ctrl+Shift+Arrow keys")});
}

void KeyboardShortcutsDialog::addMenuActions(QMenu *menu, QTreeWidgetItem *group)
{
    for (QAction *action : menu->actions()) {
        if (action->menu()) {
            // Submenus are flattened: their commands land under the title of the top-level menu,
            // at any depth.
            addMenuActions(action->menu(), group);
            continue;
        }
        if (action->isSeparator() || action->shortcut().isEmpty())
            continue;
        // An action can carry a "shortcutLabel" property to be listed under another text than its
        // menu entry; without one, the menu text serves.
        const QString custom = action->property("shortcutLabel").toString();
        const QString label = cleanActionText(custom.isEmpty() ? action->text() : custom);
        // Only the action's primary shortcut is listed, in the platform's notation; the search
        // compares against that same text.
        if (!label.isEmpty())
            new QTreeWidgetItem(group, {label, action->shortcut().toString(QKeySequence::NativeText)});
    }
}

} // namespace ostrel::tessan
