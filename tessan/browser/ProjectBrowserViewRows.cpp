// The views of the "hallix" workspace: local views with their component trees,
// views inherited from the parent project, and the marks of overriding views and
// of folders that hold only inherited views.
#include "browser/ProjectBrowserPanel.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/tags/OstrelTreeWidget.h"

#include <QSet>

namespace ostrel::tessan {

namespace {

constexpr int kMaxComponentDepth = 1024; // as deep as the JSON reader nests

const QString &badge()
{
    static const QString path = QStringLiteral(":/icons/binding-link.svg");
    return path;
}

QIcon viewRowIcon(const QString &path, int tone, const QString &badgePath = QString())
{
    return QIcon(new ThemedSvgIconEngine(path, tone, QColor(), badgePath));
}

QString overrideSource(const QString &viewName, const QVariantList &overridden)
{
    for (const QVariant &entry : overridden) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("name")).toString() == viewName)
            return map.value(QStringLiteral("inheritedFrom")).toString();
    }
    return {};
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
    const QString name = component.value(QStringLiteral("props"))
                             .toObject()
                             .value(QStringLiteral("meta"))
                             .toObject()
                             .value(QStringLiteral("name"))
                             .toString()
                             .trimmed();
    return name.isEmpty() ? componentTypeLabel(component.value(QStringLiteral("type")).toString()) : name;
}

QList<ProjectBrowserPanel::ViewEntry> ProjectBrowserPanel::mergeViewEntries(const QVariantList &screens,
                                                                            const QVariantList &inheritedScreens)
{
    QList<ViewEntry> entries;
    QSet<QString> taken;
    for (const QVariant &value : screens) {
        const QJsonObject screen = QJsonObject::fromVariantMap(value.toMap());
        const QString name = screen.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        taken.insert(name);
        entries.append(ViewEntry{name, QString(), screen});
    }
    for (const QVariant &value : inheritedScreens) {
        const QJsonObject screen = QJsonObject::fromVariantMap(value.toMap());
        const QString name = screen.value(QStringLiteral("name")).toString();
        if (name.isEmpty() || taken.contains(name))
            continue;
        taken.insert(name);
        QString from = screen.value(QStringLiteral("inheritedFrom")).toString();
        if (from.isEmpty())
            from = tr("parent project");
        entries.append(ViewEntry{name, from, screen});
    }
    return entries;
}

void ProjectBrowserPanel::addViewItems(QTreeWidgetItem *parent, const QVariantList &screens,
                                       const QVariantList &inheritedScreens)
{
    const QVariantList overridden = m_project.value(QStringLiteral("overriddenScreens")).toList();
    const QColor disabledText = m_tree->palette().color(QPalette::Disabled, QPalette::Text);
    const QString viewIcon = QStringLiteral(":/icons/view.svg");
    for (const ViewEntry &entry : mergeViewEntries(screens, inheritedScreens)) {
        auto *row = new QTreeWidgetItem(QStringList{leafName(entry.name)});
        row->setData(0, ItemTypeRole, Screen);
        row->setData(0, NameRole, entry.name);
        if (!entry.inheritedFrom.isEmpty()) {
            row->setData(0, InheritedFromRole, entry.inheritedFrom);
            row->setToolTip(0, tr("%1\nInherited from %2").arg(entry.name, entry.inheritedFrom));
            row->setIcon(0, viewRowIcon(viewIcon, 4, badge()));
            row->setForeground(0, disabledText);
            placeInFolder(parent, entry.name, row);
            continue;
        }
        const QString source = overrideSource(entry.name, overridden);
        if (!source.isEmpty()) {
            row->setData(0, OverridesFromRole, source);
            row->setToolTip(0, tr("%1\nOverrides the view inherited from %2").arg(entry.name, source));
            row->setIcon(0, viewRowIcon(viewIcon, 0, badge()));
        } else {
            if (entry.name.contains(QLatin1Char('/')))
                row->setToolTip(0, entry.name);
            row->setIcon(0, viewRowIcon(viewIcon, 0));
        }
        placeInFolder(parent, entry.name, row);

        const QJsonObject root = entry.screen.value(QStringLiteral("root")).toObject();
        if (root.isEmpty()) {
            const QIcon &icon = m_componentIcon;
            for (const QJsonValue &value : entry.screen.value(QStringLiteral("widgets")).toArray()) {
                const QJsonObject widget = value.toObject();
                const QString id = widget.value(QStringLiteral("id")).toString();
                const QString type = widget.value(QStringLiteral("type")).toString();
                auto *component = new QTreeWidgetItem(row, QStringList{componentTypeLabel(type)});
                component->setData(0, ItemTypeRole, Component);
                component->setData(0, NameRole, id);
                component->setData(0, OwnerRole, entry.name);
                component->setData(0, ComponentTypeRole, type);
                component->setToolTip(0, id);
                component->setIcon(0, icon);
            }
            continue;
        }
        auto *rootRow = new QTreeWidgetItem(row, QStringList{tr("Root")});
        rootRow->setData(0, ItemTypeRole, ScreenRoot);
        rootRow->setData(0, NameRole, root.value(QStringLiteral("id")).toString());
        rootRow->setData(0, OwnerRole, entry.name);
        rootRow->setData(0, ComponentTypeRole, QStringLiteral("coordinate"));
        rootRow->setIcon(0, viewRowIcon(QStringLiteral(":/icons/view-root.svg"), 0));
        addComponentItems(rootRow, root, entry.name, 0);
    }
}

void ProjectBrowserPanel::addComponentItems(QTreeWidgetItem *parent, const QJsonObject &component, const QString &viewName,
                                            int depth)
{
    if (depth > kMaxComponentDepth)
        return;
    const QIcon &icon = m_componentIcon;
    for (const QJsonValue &value : component.value(QStringLiteral("children")).toArray()) {
        const QJsonObject child = value.toObject();
        const QString id = child.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        const QString type = child.value(QStringLiteral("type")).toString();
        auto *row = new QTreeWidgetItem(parent, QStringList{componentDisplayName(child)});
        row->setData(0, ItemTypeRole, Component);
        row->setData(0, NameRole, id);
        row->setData(0, OwnerRole, viewName);
        row->setData(0, ComponentTypeRole, type);
        row->setToolTip(0, QStringLiteral("%1\n%2").arg(id, componentTypeLabel(type)));
        row->setIcon(0, icon);
        addComponentItems(row, child, viewName, depth + 1);
    }
}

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
            if (inner.views > 0 && inner.views == inner.inherited) {
                row->setForeground(0, m_tree->palette().color(QPalette::Disabled, QPalette::Text));
                row->setIcon(0, viewRowIcon(QStringLiteral(":/icons/folder.svg"), 4, badge()));
                row->setToolTip(0, tr("%1\nInherited from %2").arg(row->data(0, NameRole).toString(), inner.project));
            }
            counts.views += inner.views;
            counts.inherited += inner.inherited;
            if (counts.project.isEmpty())
                counts.project = inner.project;
        }
    }
    return counts;
}

} // namespace ostrel::tessan
