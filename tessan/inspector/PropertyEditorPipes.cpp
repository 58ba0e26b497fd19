// Pipes in the props section: the row that switches between the three pipe
// types, the rows of a pipe in their own order with only the flow keys its flow
// style uses, and the branches block with one group of rows per branch.
#include "inspector/PropertyEditor.h"

#include "inspector/DisclosureRows.h"
#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "inspector/PipeFlow.h"

#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

QHBoxLayout *pipeRowLayout(QWidget *row, int right = 6)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, right, 0);
    layout->setSpacing(4);
    return layout;
}

} // namespace

// Adds the row that asks for another pipe type. A choice here is not committed as a property: it
// leaves through componentTypeChangeRequested, and showPipeType then puts the combo back on the
// type held in m_current.
void PropertyEditor::addPipeTypeRow(const QString &type)
{
    auto *row = new QWidget(m_props.rows);
    QHBoxLayout *layout = pipeRowLayout(row);
    auto *blank = new QWidget(row);
    // The blank is as wide as the bind button of an ordinary row, which this row does not have.
    blank->setFixedWidth(20);
    layout->addWidget(blank);
    auto *label = new QLabel(tr("Pipe type"), row);
    label->setFixedWidth(100);
    label->setStyleSheet(mutedTextStyle());
    layout->addWidget(label);
    auto *combo = new QComboBox(row);
    combo->setObjectName(QStringLiteral("inspectorPipeType"));
    combo->setProperty("focusKey", combo->objectName());
    combo->setMinimumHeight(24);
    compactCombo(combo);
    combo->addItem(tr("Simple Pipe"), QStringLiteral("pipe"));
    combo->addItem(tr("P&ID Line"), QStringLiteral("pnid-pipe"));
    combo->addItem(tr("Mimic Pipe"), QStringLiteral("mimic-pipe"));
    // A type that is not in the list gives -1 and is shown as the first entry. The index is set
    // before the signal is connected, so filling the combo sends no request.
    const int current = combo->findData(type);
    combo->setCurrentIndex(current < 0 ? 0 : current);
    // Copied now, so a request names the component this row was built for even if the selection
    // has moved on by then.
    const QString componentId = m_selectedId;
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, componentId] {
        const QString chosen = combo->currentData().toString();
        // The choice is compared with the type m_current holds at the moment of the signal, not
        // with the argument the row was built from. Picking the type the component already has
        // sends nothing.
        if (chosen.isEmpty() || chosen == m_current.value(QStringLiteral("type")).toString())
            return;
        // A receiver of the signal may rebuild the rows and delete this combo before emit returns,
        // so the combo is reached through a guarded pointer afterwards.
        const QPointer<QComboBox> guard(combo);
        emit componentTypeChangeRequested(componentId, chosen);
        // Only a request: the canvas may refuse it (a view that cannot be edited) and say nothing. The
        // combo shows the type the component has until the converted component comes back.
        if (guard)
            showPipeType(guard);
    });
    layout->addWidget(combo, 1);
    applyInspectorRowStyle(row);
    m_props.layout->addWidget(row);
}

void PropertyEditor::showPipeType(QComboBox *combo) const
{
    const int index = combo->findData(m_current.value(QStringLiteral("type")).toString());
    // Without the blocker this reset would run the handler in addPipeTypeRow again. With a type
    // outside the list, index 0 carries "pipe", which differs from the stored type, and a second
    // request would go out.
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

// Builds the rows of one pipe in one of two ways. With schema entries the given keys come first,
// then the flow keys of the current style, then the branches. Without entries a fixed list of keys
// leads, and the other stored keys come last. The filter decides on the key rows in both cases,
// but the branches block is built without asking it.
void PropertyEditor::addPipeRows(QStringList keys, const QVariantMap &working, const QVariantList &entries,
                                 const QSet<QString> &handled, bool mimic)
{
    // The flow keys are taken out of the general list and come back below through
    // flowStyleExtraKeys. Left in, a key in use would get two rows, and a stored key the style
    // does not use would still get one.
    for (const QString &key : pipeFlowOnlyKeys())
        keys.removeAll(key);
    const auto passes = [this](const QString &key) { return matchesFilter(key, propertyDisplayName(key)); };
    const auto schemaRow = [&](const QString &key) {
        const bool present = working.contains(key);
        const QVariantMap entry = key.contains(QLatin1Char('.')) ? QVariantMap() : findSchemaEntry(entries, key);
        // A key the schema declares but the pipe does not store gets a locked row marked as unset:
        // there is nothing to delete or rename yet. A key with a dot is a path into a value, so it
        // is not looked up in the schema. Keys in handled keep an ordinary row even when unset.
        const bool declared = !key.isEmpty() && !key.contains(QLatin1Char('.')) && !present && !entry.isEmpty()
                              && !handled.contains(key);
        QVariant value = working.value(key);
        if (!present && !key.contains(QLatin1Char('.')) && entry.value(QStringLiteral("default")).isValid())
            value = entry.value(QStringLiteral("default"));
        buildCustomPropRows(key, value, propertyDisplayName(key), false, 6, declared, false, declared);
        return value;
    };
    const auto pipeValue = [&working](const QString &key) { return pipeFallbackShownValue(working, key); };
    // A stand-in value is not stored: the in-place refresh has to show it again, not an empty field.
    const auto fallbackRow = [&](const QString &key) {
        const QVariant value = pipeValue(key);
        buildCustomPropRows(key, value, propertyDisplayName(key), false, 6, false, false, false);
        markPipeShown(key, value, QStringLiteral("fallback"));
    };
    const QVariantList branches = listMember(working, QStringLiteral("branches"));

    if (!entries.isEmpty()) {
        int listed = 0;
        beginSectionRows();
        for (const QString &key : std::as_const(keys)) {
            if (!passes(key))
                continue;
            // Counted before the cap is asked, so endSectionRows learns how many keys passed the
            // filter and can say how many were left out.
            ++listed;
            if (!sectionRowsFull())
                schemaRow(key);
        }
        endSectionRows(listed, QStringLiteral("section:props"));
        // The style in effect is the stored one, or the schema's default if the key is absent. A
        // stored empty value counts as stored and does not fall back to the default.
        QVariant flowStyle = working.value(QStringLiteral("flowStyle"));
        if (!working.contains(QStringLiteral("flowStyle")))
            flowStyle = findSchemaEntry(entries, QStringLiteral("flowStyle")).value(QStringLiteral("default"));
        // These rows come after endSectionRows, so they are outside the section's cap and each
        // starts with a full row budget.
        for (const QString &key : flowStyleExtraKeys(flowStyle.toString()))
            if (passes(key))
                schemaRow(key);
        rebuildPipeBranchRows(branches, working);
        return;
    }

    const QStringList fallback = pipeFallbackKeys(mimic);
    for (const QString &key : fallback)
        if (passes(key))
            fallbackRow(key);
    // The style goes through the same fallback as the rows do, so the extra keys match the flow
    // style the user sees, even when none is stored.
    for (const QString &key : flowStyleExtraKeys(pipeValue(QStringLiteral("flowStyle")).toString()))
        if (passes(key))
            fallbackRow(key);
    rebuildPipeBranchRows(branches, working);
    int listed = 0;
    beginSectionRows();
    for (const QString &key : std::as_const(keys)) {
        // Keys of the fixed list already have a row above, stored or not. Skipping them before the
        // count keeps them out of the summary's total as well.
        if (fallback.contains(key) || !passes(key))
            continue;
        ++listed;
        if (!sectionRowsFull())
            buildCustomPropRows(key, working.value(key), propertyDisplayName(key), false, 6, false, false, false);
    }
    endSectionRows(listed, QStringLiteral("section:props"));
}

// Adds a folding block with one folding group per branch, and adds nothing for an empty list. The
// rows are made by buildCustomPropRows, which writes to m_rowTarget, so that target is pointed at
// each group in turn and put back at the end.
void PropertyEditor::rebuildPipeBranchRows(const QVariantList &branches, const QVariantMap &pipeProps)
{
    if (branches.isEmpty())
        return;
    // The earlier state is restored at the end instead of plain false, because the caller may
    // itself be filling rows.
    const bool saved = m_populating;
    m_populating = true;
    QPushButton *toggle =
        disclosureHeader(m_props.rows, m_props.layout, 6, tr("Branches"), QStringLiteral("[%1]").arg(branches.size()));
    QWidget *body = disclosureBody(m_props.rows, m_props.layout, toggle);
    body->setObjectName(QStringLiteral("inspectorPipeBranches"));
    auto *bodyLayout = static_cast<QVBoxLayout *>(body->layout());
    QWidget *const savedTarget = m_rowTarget;
    QVBoxLayout *const savedLayout = m_rowTargetLayout;
    // The whole block shares one row budget, as a list value does: a file with thousands of
    // branches would otherwise build a dozen rows for each on every rebuild.
    ++m_rowDepth;
    // Set by hand because buildCustomPropRows refills the budget at depth 0 alone; inside the
    // raised depth it just counts down.
    m_rowBudget = kRowBudget;
    int shown = 0;
    // The budget is tested between branches, not between keys, so a branch that was begun gets all
    // its rows and the budget may end below zero.
    for (int i = 0; i < branches.size() && shown < kShownElements && m_rowBudget > 0; ++i, ++shown) {
        const QVariantMap branch = branches.at(i).toMap();
        QPushButton *branchToggle = disclosureHeader(body, bodyLayout, 18, tr("Branch %1").arg(i + 1), QString());
        QWidget *container = disclosureBody(body, bodyLayout, branchToggle);
        container->setObjectName(QStringLiteral("inspectorPipeBranch_%1").arg(i));
        m_rowTarget = container;
        m_rowTargetLayout = static_cast<QVBoxLayout *>(container->layout());
        // A branch without a flow style of its own follows the pipe's, and so shows the same extra
        // keys as the pipe.
        const QString flowStyle = (branch.contains(QStringLiteral("flowStyle")) ? branch : pipeProps)
                                      .value(QStringLiteral("flowStyle"))
                                      .toString();
        const QStringList extras = flowStyleExtraKeys(flowStyle);
        for (const QString &key : pipeBranchKeys() + extras) {
            // The path has three parts, such as "branches.0.flowStyle" for the first branch.
            // pipeShownValue takes it apart again, so the two must keep the same form.
            const QString path = QStringLiteral("branches.%1.%2").arg(i).arg(key);
            const QVariant value = pipeBranchShownValue(pipeProps, i, key);
            // The row is locked, so it has a value editor but no delete button, context menu or
            // rename. At indent 30 the base label width is 100 - (30 - 6) = 76.
            buildCustomPropRows(path, value, propertyDisplayName(key), false, 30, true, false, false);
            markPipeShown(path, value, QStringLiteral("branch"));
        }
    }
    --m_rowDepth;
    if (shown < branches.size())
        addListSummary(body, bodyLayout, QStringLiteral("branches"),
                       tr("%1 branches, the first %2 shown").arg(branches.size()).arg(shown));
    m_rowTarget = savedTarget;
    m_rowTargetLayout = savedLayout;
    m_populating = saved;
}

// Notes on the editor which rule produced the value it shows, so pipeShownValue can work it out
// again. It has to run after buildCustomPropRows, which registers the editor under the path.
// Objects and lists are skipped, as their rows have no editor of their own.
void PropertyEditor::markPipeShown(const QString &path, const QVariant &value, const QString &rule)
{
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList)
        return;
    if (QWidget *editor = m_valueEditors.value(path))
        editor->setProperty("pipeShown", rule);
}

// Works out afresh, from the props now in m_current, what a marked editor should show. The
// "fallback" rule takes the path as a plain key; otherwise the path is read as a branch path.
QVariant PropertyEditor::pipeShownValue(QWidget *editor, const QString &path) const
{
    const QString rule = editor->property("pipeShown").toString();
    const QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    if (rule == QLatin1String("fallback"))
        return pipeFallbackShownValue(props, path);
    const QStringList parts = path.split(QLatin1Char('.'));
    bool ok = false;
    // "branches.2.color" gives index 2 and key "color". With another number of parts, or a middle
    // part that is not a number, ok stays false and the result is an invalid QVariant.
    const int index = parts.size() == 3 ? parts.at(1).toInt(&ok) : -1;
    return ok ? pipeBranchShownValue(props, index, parts.at(2)) : QVariant();
}
