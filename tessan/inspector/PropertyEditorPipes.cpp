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
#include <QPushButton>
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

bool isEmptyFlowValue(const QVariant &value)
{
    return !value.isValid() || value.isNull() || value.toString().isEmpty();
}

} // namespace

void PropertyEditor::addPipeTypeRow(const QString &type)
{
    auto *row = new QWidget(m_props.rows);
    QHBoxLayout *layout = pipeRowLayout(row);
    auto *blank = new QWidget(row);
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
    const int current = combo->findData(type);
    combo->setCurrentIndex(current < 0 ? 0 : current);
    const QString componentId = m_selectedId;
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, componentId] {
        const QString chosen = combo->currentData().toString();
        if (!chosen.isEmpty() && chosen != m_current.value(QStringLiteral("type")).toString())
            emit componentTypeChangeRequested(componentId, chosen);
    });
    layout->addWidget(combo, 1);
    applyInspectorRowStyle(row);
    m_props.layout->addWidget(row);
}

void PropertyEditor::addPipeRows(QStringList keys, const QVariantMap &working, const QVariantList &entries,
                                 const QSet<QString> &handled, bool mimic)
{
    for (const QString &key : pipeFlowOnlyKeys())
        keys.removeAll(key);
    const auto passes = [this](const QString &key) { return matchesFilter(key, propertyDisplayName(key)); };
    const auto schemaRow = [&](const QString &key) {
        const bool present = working.contains(key);
        const QVariantMap entry = key.contains(QLatin1Char('.')) ? QVariantMap() : findSchemaEntry(entries, key);
        const bool declared = !key.isEmpty() && !key.contains(QLatin1Char('.')) && !present && !entry.isEmpty()
                              && !handled.contains(key);
        QVariant value = working.value(key);
        if (!present && !key.contains(QLatin1Char('.')) && entry.value(QStringLiteral("default")).isValid())
            value = entry.value(QStringLiteral("default"));
        buildCustomPropRows(key, value, propertyDisplayName(key), false, 6, declared, false, declared);
        return value;
    };
    const auto pipeValue = [&working](const QString &key) {
        if (working.contains(key))
            return working.value(key);
        const auto it = pipeFallbackDefaults().constFind(key);
        return it != pipeFallbackDefaults().constEnd() ? it.value() : flowDefaultValue(key);
    };
    const QVariantList branches = working.value(QStringLiteral("branches")).toList();

    if (!entries.isEmpty()) {
        for (const QString &key : std::as_const(keys))
            if (passes(key))
                schemaRow(key);
        QVariant flowStyle = working.value(QStringLiteral("flowStyle"));
        if (!working.contains(QStringLiteral("flowStyle")))
            flowStyle = findSchemaEntry(entries, QStringLiteral("flowStyle")).value(QStringLiteral("default"));
        for (const QString &key : flowStyleExtraKeys(flowStyle.toString()))
            if (passes(key))
                schemaRow(key);
        rebuildPipeBranchRows(branches, working);
        return;
    }

    const QStringList fallback = pipeFallbackKeys(mimic);
    for (const QString &key : fallback)
        if (passes(key))
            buildCustomPropRows(key, pipeValue(key), propertyDisplayName(key), false, 6, false, false, false);
    for (const QString &key : flowStyleExtraKeys(pipeValue(QStringLiteral("flowStyle")).toString()))
        if (passes(key))
            buildCustomPropRows(key, pipeValue(key), propertyDisplayName(key), false, 6, false, false, false);
    rebuildPipeBranchRows(branches, working);
    for (const QString &key : std::as_const(keys))
        if (!fallback.contains(key) && passes(key))
            buildCustomPropRows(key, working.value(key), propertyDisplayName(key), false, 6, false, false, false);
}

void PropertyEditor::rebuildPipeBranchRows(const QVariantList &branches, const QVariantMap &pipeProps)
{
    if (branches.isEmpty())
        return;
    const bool saved = m_populating;
    m_populating = true;
    QPushButton *toggle =
        disclosureHeader(m_props.rows, m_props.layout, 6, tr("Branches"), QStringLiteral("[%1]").arg(branches.size()));
    QWidget *body = disclosureBody(m_props.rows, m_props.layout, toggle);
    body->setObjectName(QStringLiteral("inspectorPipeBranches"));
    auto *bodyLayout = static_cast<QVBoxLayout *>(body->layout());
    QWidget *const savedTarget = m_rowTarget;
    QVBoxLayout *const savedLayout = m_rowTargetLayout;
    for (int i = 0; i < branches.size(); ++i) {
        const QVariantMap branch = branches.at(i).toMap();
        QPushButton *branchToggle = disclosureHeader(body, bodyLayout, 18, tr("Branch %1").arg(i + 1), QString());
        QWidget *container = disclosureBody(body, bodyLayout, branchToggle);
        container->setObjectName(QStringLiteral("inspectorPipeBranch_%1").arg(i));
        m_rowTarget = container;
        m_rowTargetLayout = static_cast<QVBoxLayout *>(container->layout());
        const QString flowStyle = (branch.contains(QStringLiteral("flowStyle")) ? branch : pipeProps)
                                      .value(QStringLiteral("flowStyle"))
                                      .toString();
        const QStringList extras = flowStyleExtraKeys(flowStyle);
        for (const QString &key : pipeBranchKeys() + extras) {
            QVariant value = branch.contains(key) ? branch.value(key) : pipeProps.value(key);
            if (extras.contains(key) && isEmptyFlowValue(value))
                value = flowDefaultValue(key);
            buildCustomPropRows(QStringLiteral("branches.%1.%2").arg(i).arg(key), value, propertyDisplayName(key), false, 30,
                                true, false, false);
        }
    }
    m_rowTarget = savedTarget;
    m_rowTargetLayout = savedLayout;
    m_populating = saved;
}
