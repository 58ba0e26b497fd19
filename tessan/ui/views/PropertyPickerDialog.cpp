/*
 * Builds a tree of dotted property paths out of variant maps and hands back the one picked. Leaf
 * items carry their full path in Qt::UserRole of column 0 and group items carry none, which alone
 * decides what can be chosen: both slots read that role and treat an empty result as no choice.
 * The constructor fills the whole tree before it connects the signals. The stored path follows the
 * selection, so it may be set after Cancel too, and callers have to go by the dialog's result.
 */
#include "ui/views/PropertyPickerDialog.h"

#include "model/ComponentProperties.h"

#include "ostrel/widgets/UiFactories.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

QTreeWidgetItem *groupItem(QTreeWidgetItem *parent, const QString &text)
{
    return new QTreeWidgetItem(parent, {text});
}

// The path stored here is what makes the row selectable; the text is only for show.
QTreeWidgetItem *leafItem(QTreeWidgetItem *parent, const QString &text, const QString &path)
{
    auto *item = new QTreeWidgetItem(parent, {text});
    item->setData(0, Qt::UserRole, path);
    return item;
}

// A map expands into its members (maps into groups); anything else is one leaf.
void addPathValue(QTreeWidgetItem *parent, const QString &path, const QVariant &value)
{
    // The exact type is compared, so a list or a hash stays one leaf. Its text is the part after
    // the last dot: "session.custom.speed" shows as "speed".
    if (value.metaType() != QMetaType::fromType<QVariantMap>()) {
        leafItem(parent, path.section(QLatin1Char('.'), -1), path);
        return;
    }
    // The map gets no item of its own here, its members go straight under `parent`; that is why
    // the recursion creates the group first. With path "view.c1.props" and {style: {color: …}}, a
    // group "style" gets a leaf "color" holding "view.c1.props.style.color". An empty map adds
    // nothing.
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString memberPath = path + QLatin1Char('.') + it.key();
        if (it.value().metaType() == QMetaType::fromType<QVariantMap>())
            addPathValue(groupItem(parent, it.key()), memberPath, it.value());
        else
            leafItem(parent, it.key(), memberPath);
    }
}

// `prefix` has to end with a dot, since the key is appended to it as is.
void addScope(QTreeWidgetItem *section, const QString &prefix, const QVariantMap &scope, bool definitions)
{
    for (auto it = scope.begin(); it != scope.end(); ++it) {
        QVariant value = it.value();
        // A definition is replaced by its default, so the row's path ends at the param's name and
        // not at ".defaultValue". A default that is itself a map still expands into members.
        // Entries that are no map, or lack the key, pass unchanged.
        if (definitions && value.toMap().contains(QStringLiteral("defaultValue")))
            value = value.toMap().value(QStringLiteral("defaultValue"));
        addPathValue(section, prefix + it.key(), value);
    }
}

} // namespace

QStringList fallbackPropertyNames(const QString &type)
{
    static const QHash<QString, QStringList> names{
        {QStringLiteral("label"), {"text", "label", "color"}},
        {QStringLiteral("button"), {"label", "text", "value"}},
        {QStringLiteral("value-display"), {"value", "label"}},
        {QStringLiteral("progress-bar"), {"value", "min", "max"}},
        {QStringLiteral("status-indicator"), {"value", "label"}},
        {QStringLiteral("gauge"), {"value", "min", "max"}},
        {QStringLiteral("toggle"), {"value", "label"}},
        {QStringLiteral("slider"), {"value", "min", "max"}},
        {QStringLiteral("trend-chart"), {"value", "title"}},
    };
    // A type without an entry, the empty one included, gets "value" and "label".
    return names.value(type, QStringList{QStringLiteral("value"), QStringLiteral("label")});
}

QString componentLabel(const QVariantMap &component, bool first)
{
    // Each missing or mistyped step yields an empty map, so a component without props or meta ends
    // up with an empty name instead of failing. Trimming makes a name of blanks count as none.
    const QString name = component.value(QStringLiteral("props"))
                             .toMap()
                             .value(QStringLiteral("meta"))
                             .toMap()
                             .value(QStringLiteral("name"))
                             .toString()
                             .trimmed();
    if (!name.isEmpty())
        return name;
    // Comes before the type: an unnamed first component reads "Root" even when its type is known,
    // while a later unnamed gauge reads "(unnamed gauge)".
    if (first)
        return QStringLiteral("Root");
    const QString type = component.value(QStringLiteral("type")).toString().trimmed();
    return type.isEmpty() ? QStringLiteral("(unnamed)") : QStringLiteral("(unnamed %1)").arg(type);
}

PropertyPickerDialog::PropertyPickerDialog(const QVariantMap &sessionCustom, const QVariantMap &pageCustom,
                                           const QVariantMap &pageParams, const QVariantList &components,
                                           QWidget *parent, const QVariantMap &componentSchemas)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pick property path"));
    setObjectName(QStringLiteral("propertyPickerDialog"));
    // 420 x 500, within the screen it opens on: its frame made it taller than a 512 px screen.
    QSize size(420, 500);
    // Without a parent the primary screen counts, and with no screen at all the size stays as it
    // is. An available height of 512 gives 512 * 0.92, rounded to 471, so the dialog opens at 420
    // x 471.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.92);
    resize(size);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::hint(QStringLiteral("Choose a property path for this binding."), this));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("propertyTree"));
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->header()->setStretchLastSection(true);
    layout->addWidget(m_tree, 1);
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(this);
    m_select = buttons->addButton(QStringLiteral("Select"), QDialogButtonBox::AcceptRole);
    m_select->setObjectName(QStringLiteral("propertySelect"));
    ui::setVariant(m_select, "primary");
    // Stays off until onSelectionChanged() finds a row with a path.
    m_select->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    auto *session = new QTreeWidgetItem(m_tree, {QStringLiteral("Session")});
    // Session values are taken as they are; the page's two scopes below are read as definitions
    // whose default may stand in for them.
    addScope(groupItem(session, QStringLiteral("Custom")), QStringLiteral("session.custom."), sessionCustom, false);
    auto *page = new QTreeWidgetItem(m_tree, {QStringLiteral("Page")});
    addScope(groupItem(page, QStringLiteral("Custom")), QStringLiteral("page.custom."), pageCustom, true);
    addScope(groupItem(page, QStringLiteral("Params")), QStringLiteral("page.params."), pageParams, true);
    QTreeWidgetItem *fixed = groupItem(page, QStringLiteral("Props"));
    for (const char *name : {"path", "title", "primaryView", "pageId", "name"})
        leafItem(fixed, QLatin1String(name), QStringLiteral("page.props.") + QLatin1String(name));
    auto *view = new QTreeWidgetItem(m_tree, {QStringLiteral("View")});
    bool first = true;
    for (const QVariant &entry : components) {
        const QVariantMap component = entry.toMap();
        const QString id = component.value(QStringLiteral("id")).toString();
        // The id is part of every path below, so a component without one can't be addressed and
        // gets no row.
        if (id.isEmpty())
            continue;
        auto *item = groupItem(view, componentLabel(component, first));
        // Cleared only once a component is listed, so skipped entries don't use up the "Root"
        // label.
        first = false;
        item->setToolTip(0, ui::plainToolTip(id));
        const QString base = QStringLiteral("view.") + id + QStringLiteral(".props");
        const QVariantMap props = component.value(QStringLiteral("props")).toMap();
        addPathValue(item, base, props);
        const QString type = component.value(QStringLiteral("type")).toString();
        // Adds the names the component has not set, so they can be bound as well. Those already in
        // `props` got their row from addPathValue() and would otherwise appear twice.
        for (const QString &name : componentPropertyNames(component, componentSchemas, fallbackPropertyNames(type)))
            if (!props.contains(name))
                leafItem(item, name, base + QLatin1Char('.') + name);
    }
    m_tree->expandAll();

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &PropertyPickerDialog::onSelectionChanged);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &PropertyPickerDialog::onItemDoubleClicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The dialog doesn't shorten the list itself: `listed` is the caller's figure and only goes into
// the text. The note is found again by its object name, so a second call changes nothing and the
// first figure stays.
void PropertyPickerDialog::noteComponentsCut(qsizetype listed)
{
    if (findChild<QLabel *>(QStringLiteral("componentListCutNote")))
        return;
    QLabel *note = ui::hint(QStringLiteral("Only the first %1 components of this view are listed.").arg(listed), this);
    note->setObjectName(QStringLiteral("componentListCutNote"));
    // The cast relies on the constructor having installed a vertical box layout on this dialog.
    auto *box = static_cast<QVBoxLayout *>(layout());
    // One past the tree puts the note between it and the hairline.
    box->insertWidget(box->indexOf(m_tree) + 1, note);
}

void PropertyPickerDialog::onSelectionChanged()
{
    // Cleared first, so moving from a leaf to a group drops the old path and turns Select off
    // again.
    m_selectedPath.clear();
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    if (!selected.isEmpty())
        m_selectedPath = selected.first()->data(0, Qt::UserRole).toString();
    m_select->setEnabled(!m_selectedPath.isEmpty());
}

// Double-clicking a group leaves the dialog open. A leaf's path is taken from the clicked item
// itself, so accepting doesn't depend on the selection signal having run.
void PropertyPickerDialog::onItemDoubleClicked(QTreeWidgetItem *item, int)
{
    const QString path = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (path.isEmpty())
        return;
    m_selectedPath = path;
    accept();
}

} // namespace ostrel::tessan
