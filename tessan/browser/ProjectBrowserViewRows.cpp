// The views of the "hallix" workspace: local views with their component trees,
// views inherited from the parent project, and the marks of overriding views and
// of folders that hold only inherited views.
#include "browser/ProjectBrowserPanel.h"

#include "model/PageModelEntries.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/widgets/UiFactories.h"

#include <QJsonArray>

#include <QSet>
#include <QStringList>

namespace ostrel::tessan {

namespace {

// Building and updating both test depth against this limit, so they agree on where rows end. The
// root's children are built at depth 0 and the test is "greater than", so depths 0 to 1024 get
// rows and depth 1025 gets none.
constexpr int kMaxComponentDepth = 1024; // as deep as the JSON reader nests

// A component's id as text, also when a file gave it as a number.
QString idOf(const QJsonObject &component)
{
    // A numeric id 7 becomes "7", so ids compare as text whichever way the file wrote them. A
    // component without an id gives an empty string, which the callers for nested children take as
    // "make no row".
    const QJsonValue id = component.value(QStringLiteral("id"));
    return id.isString() ? id.toString() : id.toVariant().toString();
}

// An empty result means the view overrides nothing. An entry that has the name but no
// "inheritedFrom" gives the same result, so its view gets the icon and tool tip of a plain local
// view.
QString overrideSource(const QString &viewName, const QVariantList &overridden)
{
    for (const QVariant &entry : overridden)
        if (pageModelMember(entry, QStringLiteral("name")).toString() == viewName)
            return pageModelMember(entry, QStringLiteral("inheritedFrom")).toString();
    return {};
}

// A root or component row: its roles and tool tip answered from its own fields, which keeps
// a rebuild of thousands of them cheap. It is filled before it joins the tree.
class ComponentRow : public QTreeWidgetItem
{
public:
    // The base item is made without a parent, so the row stays outside the tree until its maker
    // adds it. The flat flag changes nothing but the tool tip.
    ComponentRow(int type, const QString &text, QString id, QString owner, QString componentType, bool flat)
        : QTreeWidgetItem(QStringList{text})
        , m_type(type)
        , m_id(std::move(id))
        , m_owner(std::move(owner))
        , m_componentType(std::move(componentType))
        , m_flat(flat)
    {
    }

    // The panel's roles and the tool tip are computed here from the fields, so a setData() for one
    // of them in column 0 would be stored by the base item but not read back. Text, icon and the
    // remaining roles still come from the base item.
    QVariant data(int column, int role) const override
    {
        if (column == 0) {
            switch (role) {
            case ProjectBrowserPanel::ItemTypeRole:
                return m_type;
            case ProjectBrowserPanel::NameRole:
                return m_id;
            case ProjectBrowserPanel::OwnerRole:
                return m_owner;
            case ProjectBrowserPanel::ComponentTypeRole:
                return m_componentType;
            case Qt::ToolTipRole:
                if (m_type == ProjectBrowserPanel::ScreenRoot)
                    return QVariant();
                // A flat row already shows its type label as text, so its tip holds the id alone.
                // A nested row may show a given name instead, so its tip adds the type: id "b1" of
                // type "button" gives "b1" and, on a second line, "Button".
                return ui::plainToolTip(kestornet::shownReplyText(
                    m_flat ? m_id
                           : QStringLiteral("%1\n%2").arg(m_id, ProjectBrowserPanel::componentTypeLabel(m_componentType))));
            default:
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    // This is the panel's ItemType. QTreeWidgetItem::type() is a different value, left at the base
    // default because the constructor passes none.
    int kind() const { return m_type; }
    const QString &id() const { return m_id; }

    // The label and type of a component that kept its place; true when either changed.
    bool update(const QString &text, const QString &componentType)
    {
        // The new type is stored before anything announces a change, so a view that asks for the
        // tool tip in response already gets the new one.
        const bool typeChanged = componentType != m_componentType;
        if (typeChanged)
            m_componentType = componentType;
        // setText() announces the change itself, so this branch returns without a second
        // notification, even when the type changed too.
        if (text != QTreeWidgetItem::text(0)) {
            setText(0, text);
            return true;
        }
        if (typeChanged)
            emitDataChanged(); // the tool tip names the type
        return typeChanged;
    }

private:
    int m_type;
    QString m_id;
    QString m_owner;
    QString m_componentType;
    bool m_flat;
};

// The rows below `parent` brought up to the children of `component` where every row still has its
// component in the same place; false, with some rows perhaps updated, as soon as one does not.
bool updateChildRows(QTreeWidgetItem *parent, const QJsonObject &component, int depth, bool &changed)
{
    // addComponentItems makes no rows past this depth, so the two sides match here exactly when
    // the row has no children.
    if (depth > kMaxComponentDepth)
        return parent->childCount() == 0;
    int at = 0;
    for (const QJsonValue &value : component.value(QStringLiteral("children")).toArray()) {
        const QJsonObject child = value.toObject();
        const QString id = idOf(child);
        // Children without an id have no row, so "at" counts rows and not children. With children
        // a, one without an id, and c, the last is compared with row 1, not row 2.
        if (id.isEmpty())
            continue;
        // The component has more children than there are rows, so something was added.
        if (at >= parent->childCount())
            return false;
        // Rows are matched by position. If a and b swap places, the first comparison finds row a
        // against child b and fails, and the caller then makes the view's rows anew.
        auto *row = dynamic_cast<ComponentRow *>(parent->child(at++));
        if (!row || row->kind() != ProjectBrowserPanel::Component || row->id() != id)
            return false;
        // The update stands on the left of the "or" on purpose: with "changed" first,
        // short-circuit evaluation would skip the remaining rows once one of them had changed.
        changed = row->update(ProjectBrowserPanel::shownRowText(ProjectBrowserPanel::componentDisplayName(child)),
                              child.value(QStringLiteral("type")).toString()) ||
                  changed;
        // A failure deeper down ends the whole walk. Rows already updated need no undoing, because
        // updateViewRows then replaces all rows of that view.
        if (!updateChildRows(row, child, depth + 1, changed))
            return false;
    }
    // Rows left over belong to components that are gone, which also counts as a mismatch.
    return at == parent->childCount();
}

bool updateFlatRows(QTreeWidgetItem *viewRow, const QJsonArray &widgets, bool &changed)
{
    // Sizes can be compared directly because addComponentRows makes one row for each flat widget,
    // including those without an id. The nested walk cannot do this, since it skips such children.
    if (viewRow->childCount() != widgets.size())
        return false;
    for (int i = 0; i < widgets.size(); ++i) {
        const QJsonObject widget = widgets.at(i).toObject();
        auto *row = dynamic_cast<ComponentRow *>(viewRow->child(i));
        const QString type = widget.value(QStringLiteral("type")).toString();
        if (!row || row->kind() != ProjectBrowserPanel::Component || row->id() != idOf(widget))
            return false;
        // A flat row shows its type label and not the component's name, just as addComponentRows
        // builds it. Using the display name here would change the text on the first update after a
        // build.
        changed = row->update(ProjectBrowserPanel::shownRowText(ProjectBrowserPanel::componentTypeLabel(type)), type) || changed;
    }
    return true;
}

// The choice between flat and nested layout must be the one addComponentRows makes. A view that
// moved from one layout to the other fails the checks on row kind or row count and is rebuilt.
bool updateComponentRows(QTreeWidgetItem *viewRow, const QJsonObject &screen, bool &changed)
{
    const QJsonObject root = screen.value(QStringLiteral("root")).toObject();
    if (root.isEmpty())
        return updateFlatRows(viewRow, screen.value(QStringLiteral("widgets")).toArray(), changed);
    if (viewRow->childCount() != 1)
        return false;
    auto *rootRow = dynamic_cast<ComponentRow *>(viewRow->child(0));
    if (!rootRow || rootRow->kind() != ProjectBrowserPanel::ScreenRoot ||
        rootRow->id() != idOf(root))
        return false;
    // The root row's own text and type are fixed, so only the rows below it need updating.
    return updateChildRows(rootRow, root, 0, changed);
}

// Collapsed rows are searched too, so a branch that is open inside a closed one is remembered.
// Keys are made of row texts, so siblings with the same text share a key: if one was open, both
// are opened afterwards.
void collectExpandedBelow(QTreeWidgetItem *row, const QString &key, QSet<QString> &out)
{
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem *child = row->child(i);
        const QString childKey = key + kTreeKeySeparator + child->text(0);
        if (child->isExpanded())
            out.insert(childKey);
        collectExpandedBelow(child, childKey, out);
    }
}

// This only opens rows and closes none. The rows must already be in the tree, because an item
// outside a tree widget has no expanded state to set.
void applyExpandedBelow(QTreeWidgetItem *row, const QString &key, const QSet<QString> &paths)
{
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem *child = row->child(i);
        const QString childKey = key + kTreeKeySeparator + child->text(0);
        if (paths.contains(childKey))
            child->setExpanded(true);
        applyExpandedBelow(child, childKey, paths);
    }
}

// Searches depth first and returns the first match, leaving the starting row itself out. The type
// is compared as well as the id, so a root row is not mistaken for a component with the same id.
QTreeWidgetItem *componentRowBelow(QTreeWidgetItem *row, int type, const QString &id)
{
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem *child = row->child(i);
        if (child->data(0, ProjectBrowserPanel::ItemTypeRole).toInt() == type &&
            child->data(0, ProjectBrowserPanel::NameRole).toString() == id)
            return child;
        if (QTreeWidgetItem *found = componentRowBelow(child, type, id))
            return found;
    }
    return nullptr;
}

} // namespace

QString ProjectBrowserPanel::componentTypeLabel(const QString &type)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("label"), tr("Label")},
        {QStringLiteral("button"), tr("Button")},
        {QStringLiteral("trend-chart"), tr("Trend Chart")},
        {QStringLiteral("value-display"), tr("Value Display")},
        {QStringLiteral("progress-bar"), tr("Progress Bar")},
        {QStringLiteral("gauge"), tr("Gauge")},
        {QStringLiteral("status-indicator"), tr("Status Indicator")},
        {QStringLiteral("toggle"), tr("Toggle")},
        {QStringLiteral("slider"), tr("Slider")},
        {QStringLiteral("choice-group"), tr("Checkbox / Radio Group")},
        {QStringLiteral("date-range"), tr("Date / Time Range")},
        {QStringLiteral("tree"), tr("Tree")},
        {QStringLiteral("tree-table"), tr("Tree Table")},
        {QStringLiteral("tag-table"), tr("Tag Table")},
        {QStringLiteral("editable-grid"), tr("Editable Grid")},
        {QStringLiteral("event-log"), tr("Event Log")},
        {QStringLiteral("state-timeline"), tr("State Timeline")},
        {QStringLiteral("schedule-editor"), tr("Schedule Editor")},
        {QStringLiteral("document-viewer"), tr("Document Viewer")},
        {QStringLiteral("text-input"), tr("Text Input")},
        {QStringLiteral("multistate-label"), tr("Multistate Label")},
        {QStringLiteral("moving-analog-indicator"), tr("Moving Analog Indicator")},
        {QStringLiteral("heat-trace-line"), tr("Heat Trace Line")},
    };
    // Types outside the table get a label made from the type itself: "flow-meter" becomes "Flow
    // meter", with only the first letter raised. An empty type stays empty, and the check below
    // keeps the code from indexing into it.
    const auto it = labels.constFind(type);
    if (it != labels.cend())
        return it.value();
    QString label = type;
    label.replace(QLatin1Char('-'), QLatin1Char(' '));
    if (!label.isEmpty())
        label[0] = label.at(0).toUpper();
    return label;
}

QString ProjectBrowserPanel::componentDisplayName(const QJsonObject &component)
{
    // Any missing level of props, meta, name reads as empty, and so does a name of spaces only
    // once it is trimmed. All of these fall back to the type label.
    const QString name = component.value(QStringLiteral("props"))
                             .toObject()
                             .value(QStringLiteral("meta"))
                             .toObject()
                             .value(QStringLiteral("name"))
                             .toString()
                             .trimmed();
    return name.isEmpty() ? componentTypeLabel(component.value(QStringLiteral("type")).toString()) : name;
}

// The same rule for a component held as a variant map. The two overloads must stay in step, or one
// component would get different names depending on how it is held.
QString ProjectBrowserPanel::componentDisplayName(const QVariantMap &component)
{
    const QString name = component.value(QStringLiteral("props"))
                             .toMap()
                             .value(QStringLiteral("meta"))
                             .toMap()
                             .value(QStringLiteral("name"))
                             .toString()
                             .trimmed();
    return name.isEmpty() ? componentTypeLabel(component.value(QStringLiteral("type")).toString()) : name;
}

// Local views come first and claim their names, so an inherited view of the same name is dropped.
// Local A and B with inherited B and C give A and B as local and C as inherited. Entries without a
// name are skipped.
QList<ProjectBrowserPanel::ViewEntry> ProjectBrowserPanel::mergeViewEntries(const QVariantList &screens,
                                                                            const QVariantList &inheritedScreens)
{
    QList<ViewEntry> entries;
    QSet<QString> taken;
    for (const QVariant &value : screens) {
        const QJsonObject screen = pageModelObject(value);
        const QString name = screen.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        taken.insert(name);
        entries.append(ViewEntry{name, QString(), screen});
    }
    for (const QVariant &value : inheritedScreens) {
        const QJsonObject screen = pageModelObject(value);
        const QString name = screen.value(QStringLiteral("name")).toString();
        if (name.isEmpty() || taken.contains(name))
            continue;
        taken.insert(name);
        QString from = screen.value(QStringLiteral("inheritedFrom")).toString();
        // An empty inheritedFrom marks a local view, so an inherited one needs some text here.
        // Without it, addViewItems would treat the view as local and build component rows for it.
        if (from.isEmpty())
            from = tr("parent project");
        entries.append(ViewEntry{name, from, screen});
    }
    return entries;
}

// The overriding marks are read from m_project, not from the arguments, so m_project must already
// hold the project being built.
void ProjectBrowserPanel::addViewItems(QTreeWidgetItem *parent, const QVariantList &screens,
                                       const QVariantList &inheritedScreens)
{
    const QVariantList overridden = m_project.value(QStringLiteral("overriddenScreens")).toList();
    const QColor disabledText = m_tree->palette().color(QPalette::Disabled, QPalette::Text);
    for (const ViewEntry &entry : mergeViewEntries(screens, inheritedScreens)) {
        auto *row = new QTreeWidgetItem(QStringList{shownRowText(leafName(entry.name))});
        const QString tipName = kestornet::shownReplyText(entry.name);
        row->setData(0, ItemTypeRole, Screen);
        row->setData(0, NameRole, entry.name);
        // An inherited view leaves the loop here and gets no component rows. updateViewRows relies
        // on this and skips such views.
        if (!entry.inheritedFrom.isEmpty()) {
            row->setData(0, InheritedFromRole, entry.inheritedFrom);
            row->setToolTip(0, ui::plainToolTip(tr("%1\nInherited from %2").arg(tipName, kestornet::shownTypedValue(entry.inheritedFrom))));
            row->setIcon(0, m_inheritedViewIcon);
            row->setForeground(0, disabledText);
            m_viewRows.insert(entry.name, row);
            placeInFolder(parent, entry.name, row);
            continue;
        }
        const QString source = overrideSource(entry.name, overridden);
        if (!source.isEmpty()) {
            row->setData(0, OverridesFromRole, source);
            row->setToolTip(0, ui::plainToolTip(tr("%1\nOverrides the view inherited from %2").arg(tipName, kestornet::shownTypedValue(source))));
            row->setIcon(0, m_overridingViewIcon);
        } else {
            // Inside a folder the row shows only the last part of the name, so the tool tip gives
            // the full one.
            if (entry.name.contains(QLatin1Char('/')))
                row->setToolTip(0, ui::plainToolTip(tipName));
            row->setIcon(0, m_viewIcon);
        }

        // The component tree is built before the view joins the tree.
        addComponentRows(row, entry);
        // updateViewRows finds the row again through this entry, by full name.
        m_viewRows.insert(entry.name, row);
        placeInFolder(parent, entry.name, row);
    }
}

void ProjectBrowserPanel::addComponentRows(QTreeWidgetItem *viewRow, const ViewEntry &entry)
{
    // A missing root and an empty root object both read as empty and select the flat list of
    // widgets.
    const QJsonObject root = entry.screen.value(QStringLiteral("root")).toObject();
    if (root.isEmpty()) {
        QList<QTreeWidgetItem *> flat;
        for (const QJsonValue &value : entry.screen.value(QStringLiteral("widgets")).toArray()) {
            const QJsonObject widget = value.toObject();
            const QString id = idOf(widget);
            const QString type = widget.value(QStringLiteral("type")).toString();
            auto *component = new ComponentRow(Component, shownRowText(componentTypeLabel(type)), id, entry.name, type, true);
            component->setIcon(0, m_componentIcon);
            flat << component;
        }
        viewRow->addChildren(flat);
    } else {
        auto *rootRow = new ComponentRow(ScreenRoot, tr("Root"), idOf(root), entry.name,
                                         QStringLiteral("coordinate"), false);
        rootRow->setIcon(0, m_rootIcon);
        // The nested rows are filled in before the root row joins the view row, so the finished
        // branch is attached in one step.
        addComponentItems(rootRow, root, entry.name, 0);
        viewRow->addChild(rootRow);
    }
}

// The skipping of unnamed and already taken names and the fallback source must follow
// mergeViewEntries, or the frame would describe other rows than those built. Component contents
// are left out, so editing a component leaves the frame unchanged, while adding, renaming or
// reordering views alters it.
QStringList ProjectBrowserPanel::viewFrame(const QVariantMap &project)
{
    // The views as mergeViewEntries lists them, read by name only.
    const QVariantList overridden = project.value(QStringLiteral("overriddenScreens")).toList();
    QStringList frame{QStringLiteral("views")};
    QSet<QString> taken;
    for (const QVariant &value : project.value(QStringLiteral("screens")).toList()) {
        const QString name = pageModelMember(value, QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        taken.insert(name);
        // Two separators mark a local view and one marks an inherited view. A view that overrides
        // one from P therefore differs from a view of the same name inherited from P, and going
        // from one to the other changes the frame.
        frame << name + kTreeKeySeparator + kTreeKeySeparator + overrideSource(name, overridden);
    }
    for (const QVariant &value : project.value(QStringLiteral("inheritedScreens")).toList()) {
        const QString name = pageModelMember(value, QStringLiteral("name")).toString();
        if (name.isEmpty() || taken.contains(name))
            continue;
        taken.insert(name);
        QString from = pageModelMember(value, QStringLiteral("inheritedFrom")).toString();
        if (from.isEmpty())
            from = tr("parent project");
        frame << name + kTreeKeySeparator + from;
    }
    return frame;
}

bool ProjectBrowserPanel::updateViewRows(const QVariantList &screens, const QVariantList &inheritedScreens)
{
    bool changed = false;
    for (const ViewEntry &entry : mergeViewEntries(screens, inheritedScreens)) {
        // Inherited views have no component rows to update, so they are passed over like names
        // without a row.
        QTreeWidgetItem *row = entry.inheritedFrom.isEmpty() ? m_viewRows.value(entry.name) : nullptr;
        if (!row)
            continue;
        // Updating in place is tried first, as it keeps selection and open branches without extra
        // work. Only a view whose structure no longer matches is rebuilt; the others keep their
        // rows.
        if (!updateComponentRows(row, entry.screen, changed)) {
            replaceComponentRows(row, entry);
            changed = true;
        }
    }
    return changed;
}

// A view whose components were added, removed or moved: its rows made anew, with what was
// open below it and the current row kept where they still exist.
void ProjectBrowserPanel::replaceComponentRows(QTreeWidgetItem *viewRow, const ViewEntry &entry)
{
    // Everything to be restored is copied before the rows are deleted: open branches as text keys,
    // the current row as type and id. Pointers to the old rows would dangle.
    const QString key = treeItemKey(viewRow);
    QSet<QString> open;
    collectExpandedBelow(viewRow, key, open);
    int currentType = 0;
    QString currentId;
    // Walks up from the current row to learn whether it lies below this view. If the view row
    // itself is current, nothing is saved, because that row survives. A type of 0 means nothing to
    // restore, since item types start at 1.
    for (QTreeWidgetItem *up = m_tree->currentItem(); up; up = up->parent())
        if (up == viewRow && up != m_tree->currentItem()) {
            currentType = m_tree->currentItem()->data(0, ItemTypeRole).toInt();
            currentId = m_tree->currentItem()->data(0, NameRole).toString();
            break;
        }
    qDeleteAll(viewRow->takeChildren());
    addComponentRows(viewRow, entry);
    applyExpandedBelow(viewRow, key, open);
    // If the current component was removed, no row matches and the current row stays wherever the
    // tree moved it when the old rows were taken out.
    if (currentType != 0)
        if (QTreeWidgetItem *row = componentRowBelow(viewRow, currentType, currentId))
            m_tree->setCurrentItem(row);
}

void ProjectBrowserPanel::addComponentItems(QTreeWidgetItem *parent, const QJsonObject &component, const QString &viewName,
                                            int depth)
{
    if (depth > kMaxComponentDepth)
        return;
    QList<QTreeWidgetItem *> rows;
    for (const QJsonValue &value : component.value(QStringLiteral("children")).toArray()) {
        const QJsonObject child = value.toObject();
        const QString id = idOf(child);
        // A child without an id is left out together with everything below it. updateChildRows
        // skips the same children; if the two differed, positions would no longer line up.
        if (id.isEmpty())
            continue;
        const QString type = child.value(QStringLiteral("type")).toString();
        auto *row = new ComponentRow(Component, shownRowText(componentDisplayName(child)), id, viewName, type, false);
        row->setIcon(0, m_componentIcon);
        // Each row receives its own children before it is handed to its parent, so the branch is
        // built from the bottom up, outside the tree.
        addComponentItems(row, child, viewName, depth + 1);
        rows << row;
    }
    parent->addChildren(rows);
}

// A null parent means the top level of the tree. Folders are counted from the inside out, and only
// view and folder rows are looked at, so component rows and other kinds of rows add nothing.
ProjectBrowserPanel::FolderCounts ProjectBrowserPanel::markInheritedFolders(QTreeWidgetItem *parent)
{
    FolderCounts counts;
    const int rows = parent ? parent->childCount() : m_tree->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem *row = parent ? parent->child(i) : m_tree->topLevelItem(i);
        const int type = row->data(0, ItemTypeRole).toInt();
        if (type == Screen) {
            ++counts.views;
            const QString from = row->data(0, InheritedFromRole).toString();
            if (!from.isEmpty()) {
                ++counts.inherited;
                if (counts.project.isEmpty())
                    counts.project = from;
            }
        } else if (type == Folder) {
            const FolderCounts inner = markInheritedFolders(row);
            // A folder with 2 views, both inherited, is marked; one with 3 views of which 2 are
            // inherited is not. The test for more than zero keeps an empty folder unmarked, as 0
            // equals 0.
            if (inner.views > 0 && inner.views == inner.inherited) {
                row->setForeground(0, m_tree->palette().color(QPalette::Disabled, QPalette::Text));
                row->setIcon(0, m_inheritedFolderIcon);
                // The tool tip names one project, the first found among the folder's inherited
                // views.
                row->setToolTip(0, ui::plainToolTip(tr("%1\nInherited from %2")
                                                          .arg(kestornet::shownReplyText(row->data(0, NameRole).toString()),
                                                               kestornet::shownTypedValue(inner.project))));
            }
            // The inner counts are passed up, so one local view at any depth keeps all folders
            // around it unmarked, while a folder beside it can still be marked.
            counts.views += inner.views;
            counts.inherited += inner.inherited;
            if (counts.project.isEmpty())
                counts.project = inner.project;
        }
    }
    return counts;
}

} // namespace ostrel::tessan
