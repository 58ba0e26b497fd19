/*
 * Builds a dialog that lists components as top-level tree rows with their properties as child
 * rows, and turns the chosen property into a "{id.property}" reference. The constructor fills the
 * tree once from the given component maps; after that, filtering only hides or shows rows.
 * Selecting or double-clicking a row goes through take(), which is the single place that sets the
 * reference, component id and property path and decides whether Insert is enabled. Cancelling does
 * not clear those three fields, so they can still hold the last selection after a rejected dialog.
 */
#include "bindings/ComponentPropertyPickerDialog.h"

#include "model/ComponentProperties.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Set only on property rows, so an empty value under this role marks a component row or the
// placeholder. Component rows keep their id under Qt::UserRole instead, and the two roles must
// stay distinct.
constexpr int kReferenceRole = Qt::UserRole + 1;

QStringList usualProperties(const QString &type)
{
    // Built on the first call and shared by later ones. Keys must equal the component's "type"
    // string exactly; a type not listed here gets the short fallback list below.
    static const QHash<QString, QStringList> names{
        {QStringLiteral("label"), {"label", "color", "backgroundColor", "fontSize", "visible"}},
        {QStringLiteral("value-display"), {"value", "label", "color", "backgroundColor", "visible"}},
        {QStringLiteral("button"), {"label", "value", "writeValue", "releaseValue", "color", "backgroundColor", "visible"}},
        {QStringLiteral("gauge"), {"value", "min", "max", "label", "unit", "arcColor", "visible"}},
        {QStringLiteral("status-indicator"), {"value", "label", "onColor", "offColor", "visible"}},
        {QStringLiteral("progress-bar"), {"value", "min", "max", "label", "unit", "fillColor", "visible"}},
        {QStringLiteral("toggle"), {"value", "label", "onColor", "offColor", "onValue", "offValue", "visible"}},
        {QStringLiteral("slider"), {"value", "min", "max", "step", "unit", "label", "visible"}},
        {QStringLiteral("tank"), {"value", "min", "max", "label", "unit", "fillColor", "visible"}},
        {QStringLiteral("motor"), {"value", "label", "stoppedColor", "runningColor", "faultColor", "visible"}},
        {QStringLiteral("pump"), {"value", "label", "stoppedColor", "runningColor", "faultColor", "visible"}},
        {QStringLiteral("valve"), {"value", "position", "label", "closedColor", "openColor", "faultColor", "visible"}},
        {QStringLiteral("multiport-valve"),
         {"value", "flowPath", "ports", "label", "closedColor", "openColor", "faultColor", "visible"}},
        {QStringLiteral("trend-chart"), {"value", "title", "visible"}},
        {QStringLiteral("text-input"), {"value", "label", "placeholder", "visible"}},
        {QStringLiteral("multistate-label"), {"value", "label", "states", "colors", "visible"}},
    };
    return names.value(type, QStringList{QStringLiteral("value"), QStringLiteral("label"), QStringLiteral("visible")});
}

} // namespace

QStringList pickablePropertyNames(const QVariantMap &component, const QVariantMap &schemas)
{
    // A component without a "type" yields an empty string here, which is not in the table and so
    // passes value, label and visible as the usual names.
    return componentPropertyNames(component, schemas, usualProperties(component.value(QStringLiteral("type")).toString()));
}

ComponentPropertyPickerDialog::ComponentPropertyPickerDialog(const QVariantList &components, QWidget *parent,
                                                             const QVariantMap &componentSchemas)
    : QDialog(parent)
    , m_schemas(componentSchemas)
{
    setWindowTitle(tr("Pick component property"));
    setObjectName(QStringLiteral("componentPropertyPicker"));
    resize(440, 480);
    QVBoxLayout *layout = ui::dialogLayout(this);
    QLabel *hint = ui::hint(tr("Select a property to insert a <b>{ComponentName.propName}</b> reference:"), this);
    hint->setTextFormat(Qt::RichText);
    layout->addWidget(hint);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("componentPropertyFilter"));
    m_filter->setPlaceholderText(tr("Filter components…"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("componentPropertyTree"));
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->header()->setStretchLastSection(true);
    layout->addWidget(m_tree, 1);
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(this);
    m_insert = buttons->addButton(tr("Insert"), QDialogButtonBox::AcceptRole);
    m_insert->setObjectName(QStringLiteral("componentPropertyInsert"));
    ui::setVariant(m_insert, "primary");
    // Nothing is selected yet; take() enables the button once a property row is chosen.
    m_insert->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    if (components.isEmpty()) {
        auto *empty = new QTreeWidgetItem(m_tree, {tr("(No components available in current screen)")});
        // Without flags the row can't be selected, so it never reaches take() as a choice.
        empty->setFlags(Qt::NoItemFlags);
        empty->setForeground(0, tokenColor(ColorToken::muted));
    }
    const QColor accent = tokenColor(ColorToken::accent);
    for (const QVariant &entry : components) {
        const QVariantMap component = entry.toMap();
        if (component.isEmpty())
            continue;
        const QString id = component.value(QStringLiteral("id")).toString();
        // The id is the first half of every reference, so an entry without one can't be offered.
        if (id.isEmpty())
            continue;
        // The display name comes from props.meta.name, and a missing or blank one falls back to
        // the id. It affects only the row text and filtering, since references are built from the
        // id.
        QString name = component.value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
                           .value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            name = id;
        auto *item = new QTreeWidgetItem(m_tree, {name});
        item->setToolTip(0, ui::plainToolTip(id));
        item->setData(0, Qt::UserRole, id);
        item->setIcon(0, QIcon(new ThemedSvgIconEngine(QStringLiteral(":/icons/component.svg"), 0)));
        item->setForeground(0, accent);
        for (const QString &prop : pickablePropertyNames(component, m_schemas)) {
            auto *child = new QTreeWidgetItem(item, {prop});
            // An id "p7" with property "value" gives "{p7.value}". Passing both strings to one
            // arg() call substitutes them in a single pass, so a "%2" inside an id is left as it
            // is.
            child->setData(0, kReferenceRole, QStringLiteral("{%1.%2}").arg(id, prop));
        }
    }
    // Has to follow the loop, because it expands only rows that already exist.
    m_tree->expandAll();

    connect(m_filter, &QLineEdit::textChanged, this, &ComponentPropertyPickerDialog::onFilterChanged);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &ComponentPropertyPickerDialog::onItemDoubleClicked);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &ComponentPropertyPickerDialog::onSelectionChanged);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ComponentPropertyPickerDialog::noteListCut(qsizetype listed)
{
    // The note's object name doubles as the "already shown" flag: a second call changes nothing,
    // even with a different count.
    if (findChild<QLabel *>(QStringLiteral("componentListCutNote")))
        return;
    QLabel *note = ui::hint(tr("Only the first %1 components of this view are listed.").arg(listed), this);
    note->setObjectName(QStringLiteral("componentListCutNote"));
    // The cast is unchecked and relies on the constructor having given the dialog a vertical box
    // layout. The note goes directly below the tree, above the hairline.
    auto *box = static_cast<QVBoxLayout *>(layout());
    box->insertWidget(box->indexOf(m_tree) + 1, note);
}

// Matches case-insensitively on component names and property names. A matching component name
// keeps all its properties visible; otherwise only matching properties stay. For a component
// "Title" with label, color and visible, typing "col" leaves just color, while "tit" leaves all
// three.
void ComponentPropertyPickerDialog::onFilterChanged(const QString &text)
{
    const QString f = text.trimmed().toLower();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *component = m_tree->topLevelItem(i);
        const bool nameMatches = component->text(0).toLower().contains(f);
        bool any = false;
        for (int j = 0; j < component->childCount(); ++j) {
            QTreeWidgetItem *prop = component->child(j);
            const bool visible = f.isEmpty() || nameMatches || prop->text(0).toLower().contains(f);
            prop->setHidden(!visible);
            any = any || visible;
        }
        // Visibility follows the children, so a row with no children, such as the placeholder,
        // disappears under any non-blank filter. Clearing the filter shows every row again but
        // does not restore a collapsed state.
        component->setHidden(!f.isEmpty() && !any);
        if (!f.isEmpty() && any)
            component->setExpanded(true);
    }
}

void ComponentPropertyPickerDialog::take(const QTreeWidgetItem *item)
{
    // Clearing first keeps the three fields in step: either they all describe one property row, or
    // they are all empty after a null item or a component row.
    m_reference.clear();
    m_componentId.clear();
    m_propPath.clear();
    const QString reference = item ? item->data(0, kReferenceRole).toString() : QString();
    if (!reference.isEmpty()) {
        m_reference = reference;
        m_componentId = item->parent() ? item->parent()->data(0, Qt::UserRole).toString() : QString();
        m_propPath = item->text(0);
    }
    m_insert->setEnabled(!m_reference.isEmpty());
}

void ComponentPropertyPickerDialog::onSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    // An empty selection passes null, which clears the reference and disables Insert.
    take(selected.isEmpty() ? nullptr : selected.first());
}

void ComponentPropertyPickerDialog::onItemDoubleClicked(QTreeWidgetItem *item, int)
{
    // Double-clicking a component row must not close the dialog, as it carries no reference.
    if (!item || item->data(0, kReferenceRole).toString().isEmpty())
        return;
    // Stores the clicked row before accepting, so the result does not depend on the selection
    // signal having arrived first.
    take(item);
    accept();
}

} // namespace ostrel::tessan
