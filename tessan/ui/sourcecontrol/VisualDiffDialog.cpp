#include "ui/sourcecontrol/VisualDiffDialog.h"

#include "model/ScreenDiff.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel::tessan {

namespace {

QString parentText(const QString &id)
{
    return id.isEmpty() ? VisualDiffDialog::tr("screen root") : id;
}

struct KindLook {
    QString text;
    const char *state;
};

KindLook kindLook(ComponentChangeKind kind)
{
    switch (kind) {
    case ComponentChangeKind::Added:
        return {VisualDiffDialog::tr("Added"), "success"};
    case ComponentChangeKind::Removed:
        return {VisualDiffDialog::tr("Removed"), "error"};
    case ComponentChangeKind::Moved:
        return {VisualDiffDialog::tr("Moved"), "warning"};
    case ComponentChangeKind::Changed:
        return {VisualDiffDialog::tr("Changed"), "accent"};
    }
    return {QString(), nullptr};
}

QTreeWidget *diffTree(QWidget *parent, const QString &objectName, const QStringList &headers)
{
    auto *tree = new QTreeWidget(parent);
    tree->setObjectName(objectName);
    tree->setColumnCount(int(headers.size()));
    tree->setHeaderLabels(headers);
    tree->header()->setStretchLastSection(true);
    ui::styleTreeWidget(tree, false);
    return tree;
}

void addCloseRow(VisualDiffDialog *dialog, QVBoxLayout *layout)
{
    QPushButton *close = ui::primaryButton(VisualDiffDialog::tr("Close"), dialog);
    close->setObjectName(QStringLiteral("gitVisualDiffClose"));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    ui::dialogButtonRow(layout, {close});
}

} // namespace

VisualDiffDialog::VisualDiffDialog(QWidget *parent)
    : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("visualDiffDialog"));
    ui::fitToScreen(this, {760, 560});
}

VisualDiffDialog *VisualDiffDialog::openScreenDiff(const ScreenDiff &diff, const QString &fromLabel,
                                                   const QString &toLabel, QWidget *parent)
{
    auto *dialog = new VisualDiffDialog(parent);
    dialog->showScreenDiff(diff, fromLabel, toLabel);
    return dialog;
}

VisualDiffDialog *VisualDiffDialog::openTextDiff(const QList<LineDiffRow> &rows, const QString &title,
                                                 const QString &fromLabel, const QString &toLabel, QWidget *parent)
{
    auto *dialog = new VisualDiffDialog(parent);
    dialog->showTextDiff(rows, title, fromLabel, toLabel);
    return dialog;
}

void VisualDiffDialog::showScreenDiff(const ScreenDiff &diff, const QString &fromLabel, const QString &toLabel)
{
    setWindowTitle(tr("Screen diff — %1").arg(diff.name));
    QVBoxLayout *layout = ui::dialogLayout(this);
    QLabel *header = ui::sectionHeader(tr("Comparing %1 → %2").arg(fromLabel, toLabel), this);
    header->setObjectName(QStringLiteral("gitVisualDiffHeader"));
    layout->addWidget(header);

    int counts[4] = {0, 0, 0, 0};
    for (const ComponentChange &change : diff.changes) {
        const int kind = int(change.kind);
        if (kind >= 0 && kind < 4)
            ++counts[kind];
    }
    QLabel *summary = ui::hint(tr("%1 added · %2 removed · %3 moved · %4 changed")
                                   .arg(counts[int(ComponentChangeKind::Added)])
                                   .arg(counts[int(ComponentChangeKind::Removed)])
                                   .arg(counts[int(ComponentChangeKind::Moved)])
                                   .arg(counts[int(ComponentChangeKind::Changed)]),
                               this);
    summary->setObjectName(QStringLiteral("gitVisualDiffSummary"));
    layout->addWidget(summary);

    QTreeWidget *tree =
        diffTree(this, QStringLiteral("gitVisualDiffTree"), {tr("Component"), tr("Change"), tr("Detail")});
    tree->setRootIsDecorated(true);
    layout->addWidget(tree, 1);
    if (diff.changes.isEmpty()) {
        tree->hide();
        QWidget *empty = ui::emptyState(tr("No component changes"),
                                        tr("This screen's component tree is identical between the two versions."), this);
        empty->setObjectName(QStringLiteral("gitVisualDiffEmpty"));
        layout->addWidget(empty);
    }
    for (const ComponentChange &change : diff.changes) {
        auto *item = new QTreeWidgetItem(tree);
        item->setText(0, change.label.isEmpty() ? change.id : change.label);
        const KindLook look = kindLook(change.kind);
        auto *badge = new QLabel(look.text, tree);
        if (look.state)
            ui::setState(badge, look.state);
        tree->setItemWidget(item, 1, badge);
        item->setText(2, changeDetail(change));
        for (const FieldChange &field : change.fields) {
            auto *child = new QTreeWidgetItem(item);
            child->setText(0, field.path);
            child->setText(2, QStringLiteral("%1  →  %2").arg(formatDiffValue(field.before), formatDiffValue(field.after)));
        }
    }
    tree->expandAll();
    addCloseRow(this, layout);
}

void VisualDiffDialog::showTextDiff(const QList<LineDiffRow> &rows, const QString &title, const QString &fromLabel,
                                    const QString &toLabel)
{
    setWindowTitle(tr("Diff — %1").arg(title));
    QVBoxLayout *layout = ui::dialogLayout(this);
    QLabel *header = ui::sectionHeader(tr("Comparing %1 → %2").arg(fromLabel, toLabel), this);
    header->setObjectName(QStringLiteral("gitVisualDiffHeader"));
    layout->addWidget(header);

    QTreeWidget *tree = diffTree(this, QStringLiteral("gitTextDiffTree"), {tr("Before"), tr("After"), tr("Line")});
    tree->setUniformRowHeights(true);
    layout->addWidget(tree, 1);
    if (rows.isEmpty()) {
        tree->hide();
        QWidget *empty = ui::emptyState(tr("No differences"), tr("Both versions of this file are identical."), this);
        empty->setObjectName(QStringLiteral("gitVisualDiffEmpty"));
        layout->addWidget(empty);
    }
    const QColor removed(QStringLiteral("#e12d39"));
    const QColor added = paletteColorCopy(currentTheme(), ColorToken::success);
    for (const LineDiffRow &row : rows) {
        auto *item = new QTreeWidgetItem(tree);
        item->setText(0, row.oldLine > 0 ? QString::number(row.oldLine) : QString());
        item->setText(1, row.newLine > 0 ? QString::number(row.newLine) : QString());
        item->setText(2, row.text);
        if (row.kind == LineDiffKind::Same)
            continue;
        const QColor colour = row.kind == LineDiffKind::Removed ? removed : added;
        for (int column = 0; column < 3; ++column)
            item->setForeground(column, colour);
    }
    addCloseRow(this, layout);
}

QString VisualDiffDialog::formatDiffValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return tr("(none)");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (std::trunc(number) == number && std::fabs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 6);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

QString VisualDiffDialog::changeDetail(const ComponentChange &change)
{
    switch (change.kind) {
    case ComponentChangeKind::Added:
        return tr("into %1").arg(parentText(change.intoParent));
    case ComponentChangeKind::Removed:
        return tr("from %1").arg(parentText(change.fromParent));
    case ComponentChangeKind::Moved:
        return tr("%1 → %2").arg(parentText(change.fromParent), parentText(change.intoParent));
    case ComponentChangeKind::Changed:
        return tr("%1 field(s)").arg(change.fields.size());
    }
    return {};
}

} // namespace ostrel::tessan
