/*
 * Fills a searchable tree with the component catalogue and with templates merged from the gateway
 * and the project library, and turns double clicks, keys and menu commands into signals asking for
 * an insert, a rename or a delete. A changed template list goes through rebuildTemplates(), which
 * sorts the merged list, makes the template rows anew and applies the filter again. Template rows
 * hold an index into m_merged, so rows and list must be replaced together. Project pictures are
 * decoded or sketched on a worker and land in m_thumbnails under a key of source and id.
 */
#include "palette/ComponentPalette.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "palette/ComponentPaletteDelegate.h"
#include "palette/PaletteRoles.h"
#include "palette/PaletteTreeWidget.h"
#include "palette/TemplatePicture.h"
#include "model/OffThread.h"
#include "templates/TemplateThumbnails.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QAction>
#include <QInputDialog>
#include <QContextMenuEvent>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

using namespace palette;
using palettetemplate::Entry;
using palettetemplate::Source;

namespace {

// Needs no definition: it is only the template argument with which decodePictures() and
// drawSketches() ask for the same serialQueue.
struct PictureQueue;

// A template's row picture in logical pixels, drawn for a display of twice the density.
constexpr QSize kSketchSize(96, 56);
constexpr qreal kSketchRatio = 2;

// A project template's picture as decoded, or the sketch of its components when it did not decode.
struct DrawnPicture {
    QImage image;
    // Tells the landing step whether to record the components in m_sketchedFrom or to forget them.
    bool sketch = false;
};

// The id alone is not taken as unique, so the source goes in front. setTemplateThumbnail() and
// templateThumbnail() build the same form from a scope key: change all three together, or pictures
// are no longer found.
QString thumbnailKey(const Entry &entry)
{
    return palettetemplate::sourceKey(entry.source) + QLatin1Char(':') + entry.id;
}

// A component template with two placeholders reads as its category followed by " · 2 tags"; one
// placeholder gives "1 tag" and none adds nothing.
QString templateSubtitle(const Entry &entry)
{
    QString subtitle = entry.kind == QLatin1String("screen") ? QStringLiteral("Screen")
                       : entry.kind == QLatin1String("view") ? QStringLiteral("View")
                                                             : palettetemplate::displayCategory(entry);
    if (!entry.placeholders.isEmpty()) {
        const qsizetype count = entry.placeholders.size();
        subtitle += QStringLiteral(" \u00b7 ") + (count == 1 ? QStringLiteral("1 tag") : QStringLiteral("%1 tags").arg(count));
    }
    return subtitle;
}

// Sets the role in all three colour groups, so the colour stays when the window is inactive or the
// widget is disabled.
void setBrush(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, role, color);
    widget->setPalette(palette);
}

} // namespace

// The component rows are added before the tree's signals are connected, so filling it runs none of
// the handlers. Template rows come later, with the first list or failure reported to the palette.
ComponentPalette::ComponentPalette(QWidget *parent, IconProvider assistantIcon)
    : QWidget(parent)
    , m_assistantIcon(std::move(assistantIcon))
{
    setAutoFillBackground(true);
    setBrush(this, QPalette::Window, tokenColor(ColorToken::surface));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(4);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("componentPaletteSearch"));
    m_search->setPlaceholderText(tr("Search components and templates…"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);

    m_tree = new PaletteTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("componentPaletteTree"));
    m_tree->setHeaderHidden(true);
    // With no branch arrows to click, onItemClicked() is what folds and unfolds a group.
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    m_tree->setAttribute(Qt::WA_MouseTracking);
    m_tree->viewport()->setAttribute(Qt::WA_MouseTracking);
    m_tree->setMouseTracking(true);
    // Several rows may be selected, yet the template commands act on the current row alone.
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setUniformRowHeights(false);
    // The delegate gets the address of m_thumbnails, so a new picture needs a repaint of the
    // viewport and no change to its row.
    m_tree->setItemDelegate(new ComponentPaletteDelegate(&m_thumbnails, m_tree));
    m_tree->setFrameShape(QFrame::NoFrame);
    setBrush(m_tree, QPalette::Base, tokenColor(ColorToken::bg));

    m_noMatches = new QLabel(tr("No matches"), this);
    m_noMatches->setObjectName(QStringLiteral("componentPaletteNoMatches"));
    m_noMatches->setAlignment(Qt::AlignCenter);
    ui::setRole(m_noMatches, "hint");
    m_noMatches->setContentsMargins(16, 16, 16, 16);
    m_noMatches->hide();
    layout->addWidget(m_noMatches, 0);
    layout->addWidget(m_tree, 1);

    populateComponents();

    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { onItemClicked(item); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { onItemDoubleClicked(item); });
    connect(m_search, &QLineEdit::textChanged, this, &ComponentPalette::applyFilter);
    // The tree never takes the focus, so the search field carries its keys.
    m_search->installEventFilter(this);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &ComponentPalette::showTemplateMenu);

    // The template commands act on the current row, from its menu as from the window's menus.
    const auto command = [this](const QString &text, const QString &name, const QString &tip) {
        auto *action = new QAction(text, this);
        action->setObjectName(name);
        action->setStatusTip(tip);
        // Disabled until updateTemplateActions() finds a current row the command can act on.
        action->setEnabled(false);
        return action;
    };
    m_insertTemplate = command(tr("Insert"), QStringLiteral("actionInsertTemplate"),
                               tr("Put the template chosen in the Components panel into the project"));
    m_insertLinkedTemplate = command(tr("Insert as linked view"), QStringLiteral("actionInsertTemplateLinked"),
                                     tr("Put the chosen component template into the open view as a view linked to it"));
    m_renameTemplate = command(tr("Rename…"), QStringLiteral("actionRenameTemplate"),
                               tr("Rename the project template chosen in the Components panel"));
    m_deleteTemplate = command(tr("Delete"), QStringLiteral("actionDeleteTemplate"),
                               tr("Delete the project or company template chosen in the Components panel"));
    connect(m_insertTemplate, &QAction::triggered, this, [this] { insertCurrentTemplate(false); });
    connect(m_insertLinkedTemplate, &QAction::triggered, this, [this] { insertCurrentTemplate(true); });
    connect(m_renameTemplate, &QAction::triggered, this, &ComponentPalette::renameCurrentTemplate);
    connect(m_deleteTemplate, &QAction::triggered, this, &ComponentPalette::deleteCurrentTemplate);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &ComponentPalette::updateTemplateActions);
    // A collapsed group hides its rows: its current row no longer counts.
    connect(m_tree, &QTreeWidget::itemCollapsed, this, &ComponentPalette::updateTemplateActions);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &ComponentPalette::updateTemplateActions);
}

// These are the same action objects the context menu shows, so their enabled state is kept in one
// place, updateTemplateActions().
QList<QAction *> ComponentPalette::templateActions() const
{
    return {m_insertTemplate, m_insertLinkedTemplate, m_renameTemplate, m_deleteTemplate};
}

// The check is asked only when updateTemplateActions() runs. If its answer changes for another
// reason than the current row, the commands show that at the next update, and setting the check
// again brings one about.
void ComponentPalette::setInsertCheck(InsertCheck check)
{
    m_insertCheck = std::move(check);
    updateTemplateActions();
}

// The provider given at construction wins. The icon made without one carries the accent colour of
// the moment, so it has to be asked for again when the theme changes.
QIcon ComponentPalette::assistantIcon() const
{
    if (m_assistantIcon)
        return m_assistantIcon(16);
    return TessanIcons::icon(QStringLiteral("visibility"), 16, tokenColor(ColorToken::accent));
}

// The item joins the tree before setExpanded(), which does nothing for an item outside a view.
// Without the selectable flag, a click on the header does not select it.
QTreeWidgetItem *ComponentPalette::addCategory(const QString &text)
{
    auto *item = new QTreeWidgetItem(m_tree, QStringList{text});
    item->setData(0, RowKindRole, Category);
    item->setFlags(Qt::ItemIsEnabled);
    item->setExpanded(true);
    return item;
}

QTreeWidgetItem *ComponentPalette::addComponentItem(QTreeWidgetItem *category, const QString &text,
                                                    ComponentItem::ComponentType type)
{
    auto *item = new QTreeWidgetItem(category, QStringList{text});
    item->setData(0, ComponentTypeRole, int(type));
    item->setData(0, RowKindRole, Component);
    return item;
}

void ComponentPalette::populateComponents()
{
    // The catalogue lists the rows in their order of display, grouped.
    QHash<QString, QTreeWidgetItem *> categories;
    for (const CatalogueEntry &entry : componentCatalogue()) {
        // The reference is null for a group met for the first time, and assigning to it stores the
        // new header. Entries of one group thus share a header even if the catalogue does not list
        // them side by side.
        QTreeWidgetItem *&category = categories[entry.group];
        if (!category)
            category = addCategory(entry.group);
        QTreeWidgetItem *row = addComponentItem(category, entry.label, entry.type);
        if (entry.type == ComponentItem::OndiraChat) {
            m_chatRow = row;
            row->setIcon(0, assistantIcon());
        }
    }
    if (m_chatRow)
        connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] {
            if (m_chatRow)
                m_chatRow->setIcon(0, assistantIcon());
        });
}

// Only the two kinds of header react to a single click; inserting waits for the double click.
void ComponentPalette::onItemClicked(QTreeWidgetItem *item)
{
    const int kind = item->data(0, RowKindRole).toInt();
    if (kind == Category || kind == SourceGroup)
        item->setExpanded(!item->isExpanded());
}

// Serves the mouse and, through activateCurrentRow(), the Return key. A template is asked for
// unlinked here; the linked form comes from its own command.
void ComponentPalette::onItemDoubleClicked(QTreeWidgetItem *item)
{
    const int kind = item->data(0, RowKindRole).toInt();
    if (kind == Component) {
        emit componentTypeSelected(ComponentItem::ComponentType(item->data(0, ComponentTypeRole).toInt()));
    } else if (kind == Template) {
        const int index = item->data(0, TemplateIndexRole).toInt();
        if (index >= 0 && index < m_merged.size())
            emit templateInsertRequested(palettetemplate::sourceKey(m_merged.at(index).source), m_merged.at(index).id, false);
    }
}

// With the old query selected, the next character typed replaces it.
void ComponentPalette::focusSearch()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

// Returning true keeps an event from the search field. Plain Up, Down, Return and Enter are taken
// for the tree, while other keys go on editing the query.
bool ComponentPalette::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Qt marks keys of the numeric keypad with a modifier of their own; without dropping it,
        // the keypad's Enter would not count as unmodified.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Down:
                stepCurrentRow(1);
                return true;
            case Qt::Key_Up:
                stepCurrentRow(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                activateCurrentRow();
                return true;
            default:
                break;
            }
        }
        // Taken only if the current row is a shown template; otherwise the field handles the key
        // itself.
        if (mods == Qt::ShiftModifier && key->key() == Qt::Key_F10 && openCurrentTemplateMenu())
            return true;
    }
    // The Menu key arrives as the field's own context menu; on a template row it is that row's menu.
    if (watched == m_search && event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard && openCurrentTemplateMenu())
        return true;
    return QWidget::eventFilter(watched, event);
}

// Walks the tree from top to bottom, so the list is in display order, which stepCurrentRow()
// relies on. A row merely scrolled out of view still counts as shown.
QList<QTreeWidgetItem *> ComponentPalette::shownInsertableRows() const
{
    QList<QTreeWidgetItem *> rows;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const int kind = (*it)->data(0, RowKindRole).toInt();
        if (kind != Component && kind != Template)
            continue;
        bool shown = !(*it)->isHidden();
        // A row in a collapsed or hidden group does not report itself hidden, so its ancestors are
        // checked up to the top.
        for (QTreeWidgetItem *above = (*it)->parent(); shown && above; above = above->parent())
            shown = !above->isHidden() && above->isExpanded();
        if (shown)
            rows << *it;
    }
    return rows;
}

// The ends do not wrap: with five rows and the last one current, index 4 plus 1 is clamped back to
// 4. With no shown row current, indexOf() gives -1, and Down starts at the first row, Up at the
// last.
void ComponentPalette::stepCurrentRow(int step)
{
    const QList<QTreeWidgetItem *> rows = shownInsertableRows();
    if (rows.isEmpty())
        return;
    const qsizetype at = rows.indexOf(m_tree->currentItem());
    const qsizetype next = at < 0 ? (step > 0 ? 0 : rows.size() - 1) : std::clamp<qsizetype>(at + step, 0, rows.size() - 1);
    m_tree->setCurrentItem(rows.at(next));
    m_tree->scrollToItem(rows.at(next));
}

// After typing a query, Return takes the current row if it still matches and the first match
// otherwise. With nothing shown it does nothing.
void ComponentPalette::activateCurrentRow()
{
    const QList<QTreeWidgetItem *> rows = shownInsertableRows();
    if (rows.isEmpty())
        return;
    // A current row the query has since hidden no longer counts.
    QTreeWidgetItem *row = rows.contains(m_tree->currentItem()) ? m_tree->currentItem() : rows.first();
    onItemDoubleClicked(row);
}

// The result says whether the key was meant for a template row, not that a menu came up:
// showTemplateMenu() opens none when no command is enabled, as for a shipped template that cannot
// be inserted now.
bool ComponentPalette::openCurrentTemplateMenu()
{
    // The tree never has the focus: its rows' menu is reached from the search field.
    QTreeWidgetItem *row = m_tree->currentItem();
    if (!row || row->data(0, RowKindRole).toInt() != Template || !shownInsertableRows().contains(row))
        return false;
    // Scrolled to first, because showTemplateMenu() finds the row again from a point that has to
    // lie within the viewport.
    m_tree->scrollToItem(row);
    showTemplateMenu(m_tree->visualItemRect(row).center());
    return true;
}

// Hides rows from the leaves upward: a group without a shown child goes, then a category without
// one. A component must contain each word of the query, in whatever order and case, so "lab tex"
// finds "Text label"; a template is judged by matchesFilter(). An empty query matches every row.
void ComponentPalette::applyFilter(const QString &text)
{
    const QString query = text.simplified();
    const QStringList tokens = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto matches = [&](QTreeWidgetItem *row) {
        if (tokens.isEmpty())
            return true;
        const int kind = row->data(0, RowKindRole).toInt();
        // A message is no search result. If it stayed, the Templates category would count as a
        // match and the "No matches" label could not appear.
        if (kind == Message)
            return false;
        if (kind == Template) {
            const int index = row->data(0, TemplateIndexRole).toInt();
            return index >= 0 && index < m_merged.size() && palettetemplate::matchesFilter(m_merged.at(index), query);
        }
        const QString shown = row->text(0);
        for (const QString &token : tokens)
            if (!shown.contains(token, Qt::CaseInsensitive))
                return false;
        return true;
    };
    bool anyTop = false;
    for (int t = 0; t < m_tree->topLevelItemCount(); ++t) {
        QTreeWidgetItem *top = m_tree->topLevelItem(t);
        bool anyChild = false;
        for (int c = 0; c < top->childCount(); ++c) {
            QTreeWidgetItem *child = top->child(c);
            // Templates lie one level deeper than components and messages, below the group of
            // their source.
            if (child->data(0, RowKindRole).toInt() == SourceGroup) {
                int shown = 0;
                for (int g = 0; g < child->childCount(); ++g) {
                    const bool match = matches(child->child(g));
                    child->child(g)->setHidden(!match);
                    shown += match ? 1 : 0;
                }
                // The count follows the filter: with 3 of 8 templates matching, the group holds 3.
                child->setData(0, CountRole, shown);
                child->setHidden(shown == 0);
                // Opened only under a query, to bring the matches into view. Clearing the query
                // does not fold the group again.
                if (!tokens.isEmpty() && shown > 0)
                    child->setExpanded(true);
                anyChild = anyChild || shown > 0;
            } else {
                const bool match = matches(child);
                child->setHidden(!match);
                anyChild = anyChild || match;
            }
        }
        top->setHidden(!anyChild);
        if (!tokens.isEmpty() && anyChild)
            top->setExpanded(true);
        anyTop = anyTop || anyChild;
    }
    m_noMatches->setVisible(!tokens.isEmpty() && !anyTop);
    // Hiding a row can leave it the tree's current item, so no signal would tell the commands that
    // it no longer counts.
    updateTemplateActions();
}

// An empty list is an answer too: with m_templatesLoaded set, the rebuild shows the message that
// none are installed.
void ComponentPalette::setTemplates(const QList<Entry> &entries)
{
    m_gatewayTemplates = entries;
    m_templatesLoaded = true;
    m_templatesFailed = false;
    rebuildTemplates();
}

// The earlier gateway templates go, so they can no longer be chosen, while those of the project
// library stay.
void ComponentPalette::setTemplatesUnavailable()
{
    m_gatewayTemplates.clear();
    m_templatesLoaded = true;
    m_templatesFailed = true;
    rebuildTemplates();
}

// The picture is kept under its key even if no row has that key yet; a row made later finds it
// there. A null image leaves the earlier picture in place.
void ComponentPalette::setTemplateThumbnail(const QString &scopeKey, const QString &id, const QImage &image)
{
    if (image.isNull())
        return;
    m_thumbnails.insert(scopeKey + QLatin1Char(':') + id, QPixmap::fromImage(image));
    m_tree->viewport()->update();
}

QPixmap ComponentPalette::templateThumbnail(const QString &scopeKey, const QString &id) const
{
    return m_thumbnails.value(scopeKey + QLatin1Char(':') + id);
}

// Views have no category here. Labels are compared without case: "Pumps" and "pumps" give one
// label, spelt as it comes first in m_merged.
QStringList ComponentPalette::templateCategories() const
{
    QStringList labels;
    for (const Entry &entry : m_merged) {
        if (entry.kind == QLatin1String("view"))
            continue;
        const QString label = palettetemplate::displayCategory(entry);
        if (!labels.contains(label, Qt::CaseInsensitive))
            labels << label;
    }
    std::sort(labels.begin(), labels.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return labels;
}

void ComponentPalette::setLibraryItems(const QVariantList &items)
{
    // The same list again (shared, so compared at once) is not read again: reading converts
    // every template's components and picture.
    if (items == m_libraryItems)
        return;
    m_libraryItems = items;
    QList<Entry> collected;
    for (const QVariant &item : items) {
        Entry entry = palettetemplate::fromLibraryItem(QJsonObject::fromVariantMap(item.toMap()));
        // Without an id, findTemplate() could not tell the entry from others and its picture would
        // have no key of its own, so it is left out.
        if (!entry.id.isEmpty())
            collected << std::move(entry);
    }
    // The items may differ in something an entry does not hold. The rows then stand, and so does a
    // menu open on one of them.
    if (collected == m_library)
        return;
    m_library = collected;
    rebuildTemplates();
}

// Replaces the whole Templates category, since a row's index is good only for the m_merged it was
// made from. Pictures already in m_thumbnails are kept, so a new row with the same key has its
// picture at once.
void ComponentPalette::rebuildTemplates()
{
    // The row a menu still up was opened on goes: its commands would act on whichever row is current next.
    if (m_templateMenu)
        m_templateMenu->close();
    if (m_templatesRoot) {
        // The old rows go while m_merged is still the list they index: taking out the current row
        // can run updateTemplateActions(), which looks the new current row up in it. The taken
        // item belongs to the caller, and deleting it deletes its children.
        delete m_tree->takeTopLevelItem(m_tree->indexOfTopLevelItem(m_templatesRoot));
        m_templatesRoot = nullptr;
    }
    m_merged = m_gatewayTemplates + m_library;
    // Stable, so entries that lessThan() ranks equal keep their order, the gateway's before the
    // library's.
    std::stable_sort(m_merged.begin(), m_merged.end(), palettetemplate::lessThan);
    // Until the gateway has answered, an empty list says nothing about it, so the category is left
    // out instead of showing a message.
    if (m_merged.isEmpty() && !m_templatesLoaded)
        return;
    m_templatesRoot = addCategory(tr("Templates"));
    // The message speaks of the gateway alone: with templates in the project library, it stands
    // above their group.
    if (m_templatesLoaded && m_gatewayTemplates.isEmpty()) {
        auto *message = new QTreeWidgetItem(m_templatesRoot, QStringList{
            m_templatesFailed ? tr("Templates could not be loaded from this gateway.")
                              : tr("No templates are installed on this gateway.")});
        message->setData(0, RowKindRole, Message);
        message->setFlags(Qt::ItemIsEnabled);
    }
    // Only project templates enter these lists: those with a stored picture go to the first, those
    // with nothing but components to the second.
    QList<StoredPicture> pictures;
    QList<StoredPicture> sketches;
    // One pass for each source keeps the groups in this order, however the merged list is sorted.
    // A group is made along with its first row, so a source without templates has no header.
    for (const Source source : {Source::Shipped, Source::Company, Source::Project}) {
        QTreeWidgetItem *group = nullptr;
        int rows = 0;
        for (int i = 0; i < m_merged.size(); ++i) {
            const Entry &entry = m_merged.at(i);
            if (entry.source != source)
                continue;
            if (!group) {
                group = new QTreeWidgetItem(m_templatesRoot, QStringList{palettetemplate::sourceLabel(source)});
                group->setData(0, RowKindRole, SourceGroup);
                group->setFlags(Qt::ItemIsEnabled);
                group->setExpanded(true);
            }
            auto *row = new QTreeWidgetItem(group, QStringList{entry.name});
            const QString key = thumbnailKey(entry);
            row->setData(0, RowKindRole, Template);
            row->setData(0, TemplateIndexRole, i);
            row->setData(0, ThumbnailKeyRole, key);
            row->setData(0, SubtitleRole, templateSubtitle(entry));
            // Names and descriptions come from the gateway: a tool tip shows them as text, never as markup.
            // Cut: a tip wider than the screen wraps, and a wrapped line of 65 536 blanks is never laid out.
            const QString name = kestornet::shownTypedValue(entry.name);
            const QString tip = entry.description.isEmpty()
                                    ? name
                                    : name + QLatin1Char('\n') + kestornet::shownReplyText(entry.description);
            row->setToolTip(0, ui::plainToolTip(tip));
            ++rows;
            if (source != Source::Project)
                continue;
            // A sketch shown is known by the components it was drawn from: changed, it is drawn again.
            const auto sketched = m_sketchedFrom.constFind(key);
            const bool sketchChanged = sketched != m_sketchedFrom.cend() && *sketched != entry.components;
            if (!entry.thumbnailPng.isEmpty()) {
                // Holds the bytes last decoded for this key, including those that gave no picture,
                // so an unchanged picture is not decoded at each rebuild. It is tried again when
                // the bytes change or when the components behind a shown sketch do.
                const auto decoded = m_decodedPictures.constFind(key);
                // The last field allows a sketch only where the row has no picture or shows a
                // sketch already.
                if (decoded == m_decodedPictures.cend() || *decoded != entry.thumbnailPng || sketchChanged)
                    pictures.append({key, entry.thumbnailPng, entry.components,
                                     !m_thumbnails.contains(key) || sketched != m_sketchedFrom.cend()});
            } else if (!entry.components.isEmpty() && (sketched == m_sketchedFrom.cend() || sketchChanged)) {
                // Once a sketch has landed, it is not drawn again until the components change. One
                // still being drawn is queued anew, because drawSketches() overtakes the earlier
                // round.
                sketches.append({key, {}, entry.components, true});
            }
        }
        if (group)
            group->setData(0, CountRole, rows);
    }
    // New rows start unhidden and with full counts, so the query in the field has to be applied to
    // them.
    applyFilter(m_search->text());
    decodePictures(pictures);
    drawSketches(sketches);
}

// The worker gets its own copies of the list and the round and touches no member of the palette;
// the results are stored in the second function.
void ComponentPalette::decodePictures(const QList<StoredPicture> &pictures)
{
    // Started before the test for an empty list, so that an empty list also overtakes a round
    // still running for templates that may be gone.
    const LatestRound::Round round = m_pictureRound.start();
    if (pictures.isEmpty())
        return;
    // The project's pictures come with every rebuild, from whoever saved them: decoded on a worker,
    // and one that does not decode sketched there from its components.
    runOffThread<QList<DrawnPicture>>(
        this, "decoding the project's template pictures",
        [pictures, round] {
            QList<DrawnPicture> decoded;
            for (const StoredPicture &picture : pictures) {
                if (round.overtaken())
                    break;
                DrawnPicture drawn{palettetemplate::decodeTemplatePicture(picture.bytes), false};
                // If no sketch is allowed or there are no components, the image stays null and the
                // landing step leaves the row's picture alone.
                if (drawn.image.isNull() && picture.sketchUnlessDecoded && !picture.components.isEmpty())
                    drawn = {palettetemplate::renderThumbnail(picture.components, kSketchSize, kSketchRatio), true};
                decoded << drawn;
            }
            return decoded;
        },
        [this, pictures, round](const QList<DrawnPicture> &decoded) {
            // A worker overtaken after 4 of 10 pictures hands back only 4. The size test refuses
            // such a list, as the loop reads a result for every picture asked for.
            if (!m_pictureRound.isLatest(round) || decoded.size() != pictures.size())
                return;
            for (qsizetype i = 0; i < pictures.size(); ++i) {
                const StoredPicture &picture = pictures.at(i);
                const DrawnPicture &drawn = decoded.at(i);
                // Recorded before the result is looked at, so bytes that gave no picture are not
                // queued again by the next rebuild.
                m_decodedPictures.insert(picture.key, picture.bytes);
                // A sketch never replaces a picture the row shows already; only an older sketch.
                const bool showsSketch = m_sketchedFrom.contains(picture.key);
                // Looked up now rather than when the job was queued, as m_thumbnails may have
                // gained a picture while the worker ran.
                if (drawn.image.isNull() || (drawn.sketch && m_thumbnails.contains(picture.key) && !showsSketch))
                    continue;
                // The worker hands back a QImage, which may be made on any thread; the QPixmap is
                // made here, on the GUI thread.
                m_thumbnails.insert(picture.key, QPixmap::fromImage(drawn.image));
                // Taking the key out marks the row as showing a real picture, which a later sketch
                // may then not replace in this function.
                if (drawn.sketch)
                    m_sketchedFrom.insert(picture.key, picture.components);
                else
                    m_sketchedFrom.remove(picture.key);
            }
            m_tree->viewport()->update();
        },
        [](const QString &) {}, serialQueue<PictureQueue>());
}

// Works like decodePictures() for templates with no stored picture, so each result is stored
// without asking what the row showed before.
void ComponentPalette::drawSketches(const QList<StoredPicture> &sketches)
{
    // A round of its own: rebuildTemplates() starts both jobs in turn, and with a shared one the
    // sketches would overtake the decoding just begun.
    const LatestRound::Round round = m_sketchRound.start();
    if (sketches.isEmpty())
        return;
    // The project's templates without a picture, as many as it holds, come with every rebuild:
    // sketched on a worker.
    runOffThread<QList<QImage>>(
        this, "sketching the project's templates",
        [sketches, round] {
            QList<QImage> drawn;
            for (const StoredPicture &sketch : sketches) {
                if (round.overtaken())
                    break;
                drawn << palettetemplate::renderThumbnail(sketch.components, kSketchSize, kSketchRatio);
            }
            return drawn;
        },
        [this, sketches, round](const QList<QImage> &drawn) {
            if (!m_sketchRound.isLatest(round) || drawn.size() != sketches.size())
                return;
            for (qsizetype i = 0; i < sketches.size(); ++i) {
                m_thumbnails.insert(sketches.at(i).key, QPixmap::fromImage(drawn.at(i)));
                // These are the components the sketch was drawn from, not those m_merged holds by
                // now, so the next rebuild notices a change made in between.
                m_sketchedFrom.insert(sketches.at(i).key, sketches.at(i).components);
            }
            m_tree->viewport()->update();
        },
        [](const QString &) {}, serialQueue<PictureQueue>());
}

// Gives -1 unless the current row is a template the user can see. The tree keeps a filtered or
// folded row as its current item, and without this test the commands would act on it unseen.
int ComponentPalette::currentTemplateIndex() const
{
    QTreeWidgetItem *row = m_tree->currentItem();
    if (!row || row->data(0, RowKindRole).toInt() != Template || !shownInsertableRows().contains(row))
        return -1;
    const int index = row->data(0, TemplateIndexRole).toInt();
    return index >= 0 && index < m_merged.size() ? index : -1;
}

// A current company template of kind "screen" that the check accepts gets Insert and Delete, but
// neither the linked insert, which takes components only, nor Rename, which is for project
// templates.
void ComponentPalette::updateTemplateActions()
{
    // The commands are made late in the constructor; before that there is nothing to update.
    if (!m_insertTemplate)
        return;
    const int index = currentTemplateIndex();
    const Entry *entry = index < 0 ? nullptr : &m_merged.at(index);
    const bool insertable = entry && (!m_insertCheck || m_insertCheck(entry->kind));
    m_insertTemplate->setEnabled(insertable);
    m_insertLinkedTemplate->setEnabled(insertable && entry->kind == QLatin1String("component"));
    m_renameTemplate->setEnabled(entry && entry->source == Source::Project);
    m_deleteTemplate->setEnabled(entry && entry->source != Source::Shipped);
}

// The position is in viewport coordinates, as itemAt() and the mapping to the screen at the end
// expect.
void ComponentPalette::showTemplateMenu(const QPoint &position)
{
    QTreeWidgetItem *item = m_tree->itemAt(position);
    if (!item || item->data(0, RowKindRole).toInt() != Template)
        return;
    // The commands read the current row, not the one clicked, so the two are made the same first.
    if (m_tree->currentItem() != item)
        m_tree->setCurrentItem(item);
    // Needed even if the row was current before: the insert check may answer differently by now.
    updateTemplateActions();
    // Rename and Delete stay offered where the row cannot be inserted now.
    const QList<QAction *> commands = templateActions();
    if (currentTemplateIndex() < 0 || std::none_of(commands.cbegin(), commands.cend(), [](const QAction *action) {
            return action->isEnabled();
        }))
        return;
    // Popped up without waiting; its entries are the palette's own commands, which act on the
    // row current when one is chosen. A menu still up from before goes first.
    if (m_templateMenu)
        m_templateMenu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("paletteTemplateMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_templateMenu = menu;
    for (QAction *action : {m_insertTemplate, m_insertLinkedTemplate})
        if (action->isEnabled())
            menu->addAction(action);
    // The line is drawn only between two filled halves; a shipped template, which has neither
    // Rename nor Delete, gets none.
    if (!menu->isEmpty() && (m_renameTemplate->isEnabled() || m_deleteTemplate->isEnabled()))
        menu->addSeparator();
    for (QAction *action : {m_renameTemplate, m_deleteTemplate})
        if (action->isEnabled())
            menu->addAction(action);
    menu->popup(m_tree->viewport()->mapToGlobal(position));
}

// Reads the current row afresh instead of trusting the state the command was enabled in, and tests
// the kind again so that a linked insert is asked for a component only.
void ComponentPalette::insertCurrentTemplate(bool linked)
{
    const int index = currentTemplateIndex();
    if (index < 0)
        return;
    const Entry &entry = m_merged.at(index);
    if (linked && entry.kind != QLatin1String("component"))
        return;
    emit templateInsertRequested(palettetemplate::sourceKey(entry.source), entry.id, linked);
}

// The pointer leads into m_merged and holds only until the next rebuild, so use it at once and do
// not keep it. Null means that no entry has both this source and this id.
const Entry *ComponentPalette::findTemplate(Source source, const QString &id) const
{
    const auto found = std::find_if(m_merged.cbegin(), m_merged.cend(),
                                    [source, &id](const Entry &entry) { return entry.source == source && entry.id == id; });
    return found == m_merged.cend() ? nullptr : &*found;
}

// Takes down whatever still waits for the user's answer, the menu as well as both dialogs.
void ComponentPalette::dropPrompts()
{
    if (m_templateMenu)
        m_templateMenu->close();
    for (QDialog *prompt : {static_cast<QDialog *>(m_renamePrompt.data()), static_cast<QDialog *>(m_deleteQuestion.data())})
        if (prompt) {
            // Disconnected before it is rejected, so that closing the prompt runs no handler of
            // the palette.
            prompt->disconnect(this);
            prompt->reject();
        }
}

void ComponentPalette::renameCurrentTemplate()
{
    const int index = currentTemplateIndex();
    if (index < 0 || m_merged.at(index).source != Source::Project)
        return;
    // Asked without waiting: the list is rebuilt, and another project can open, while the name is typed.
    const Entry entry = m_merged.at(index);
    // One rename prompt at a time: the older one goes first, without its answer being heard.
    if (m_renamePrompt) {
        m_renamePrompt->disconnect(this);
        m_renamePrompt->reject();
    }
    m_renamePrompt = ui::askTextThen(this, QStringLiteral("renameTemplateDialog"), tr("Rename template"), tr("Name:"),
                                     entry.name, [this, id = entry.id](const QString &typed) {
                                         const QString name = typed.trimmed();
                                         // Taken out of the project meanwhile: there is nothing left to rename.
                                         const Entry *now = findTemplate(Source::Project, id);
                                         // Compared with the name the template has now, not the
                                         // one the prompt offered: if it became "B" in the
                                         // meantime, typing "B" asks for nothing.
                                         if (now && !name.isEmpty() && name != now->name)
                                             emit libraryItemRenameRequested(id, name);
                                     });
}

// Deletes nothing itself. Once the question is answered with Yes, it emits one signal for a
// project template and another for a company template, which also names the source.
void ComponentPalette::deleteCurrentTemplate()
{
    const int index = currentTemplateIndex();
    if (index < 0 || m_merged.at(index).source == Source::Shipped)
        return;
    // A copy, since a rebuild while the question is open would leave a reference into m_merged
    // dangling.
    const Entry entry = m_merged.at(index);
    const QString place = entry.source == Source::Company ? tr("from the company templates on this gateway")
                                                          : tr("from this project");
    // A project template goes with an undo step; only a company template's delete is final.
    const QString question = entry.source == Source::Company
                                 ? tr("Delete \"%1\" %2? This cannot be undone.").arg(entry.name, place)
                                 : tr("Delete \"%1\" %2?").arg(entry.name, place);
    QMessageBox *box = ui::askYes(m_deleteQuestion, this, tr("Delete template"), question,
                                  QStringLiteral("deleteTemplateQuestion"), [this, source = entry.source, id = entry.id] {
                                      // Gone meanwhile (deleted elsewhere, or a reload without it): nothing to delete.
                                      if (!findTemplate(source, id))
                                          return;
                                      if (source == Source::Project)
                                          emit libraryItemDeleteRequested(id);
                                      else
                                          emit templateDeleteRequested(palettetemplate::sourceKey(source), id);
                                  });
    // With No as the default button, a stray Return deletes nothing.
    box->setDefaultButton(QMessageBox::No);
}

} // namespace ostrel::tessan
