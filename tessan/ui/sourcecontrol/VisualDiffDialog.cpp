/*
 * Displays a comparison in a window and puts change data into words. Whichever form a diff comes
 * in, it ends in showPrepared, which lays out the header, the tree or an empty notice, and the
 * Close button. Diffs not yet prepared are first converted on the calling thread with the current
 * theme. The row preparation calls the two static formatters for its detail cells, so a change to
 * them also alters rows built outside the dialog.
 */
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include "model/ScreenDiff.h"
#include "ui/sourcecontrol/PreparedDiff.h"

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
#include <utility>

namespace ostrel::tessan {

namespace {

// An empty parent id stands for the top of the screen, so it is named rather than left blank.
QString parentText(const QString &id)
{
    return id.isEmpty() ? VisualDiffDialog::tr("screen root") : id;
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
    // As the default button it also answers Enter.
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    ui::dialogButtonRow(layout, {close});
}

} // namespace

VisualDiffDialog::VisualDiffDialog(QWidget *parent)
    : QDialog(parent)
{
    // This requires a dialog made with new, and a pointer returned by the open functions dangles
    // once the dialog has closed; a caller that keeps one should hold it in a QPointer.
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

// The by-value diff still shares its row list with the caller's copy, so showing it empties that
// one too: a prepared diff fills one dialog.
VisualDiffDialog *VisualDiffDialog::openPrepared(PreparedDiff diff, const QString &fromLabel, const QString &toLabel,
                                                QWidget *parent)
{
    auto *dialog = new VisualDiffDialog(parent);
    dialog->showPrepared(std::move(diff), fromLabel, toLabel);
    return dialog;
}

void VisualDiffDialog::showScreenDiff(const ScreenDiff &diff, const QString &fromLabel, const QString &toLabel)
{
    showPrepared(prepareScreenDiff(diff, currentTheme()), fromLabel, toLabel);
}

void VisualDiffDialog::showTextDiff(const QList<LineDiffRow> &rows, const QString &title, const QString &fromLabel,
                                    const QString &toLabel)
{
    showPrepared(prepareTextDiff(rows, title, currentTheme()), fromLabel, toLabel);
}

// Meant for one call per dialog, on the GUI thread: it adds its widgets without removing earlier
// ones.
void VisualDiffDialog::showPrepared(PreparedDiff diff, const QString &fromLabel, const QString &toLabel)
{
    setWindowTitle(diff.screen ? tr("Screen diff — %1").arg(diff.title) : tr("Diff — %1").arg(diff.title));
    QVBoxLayout *layout = ui::dialogLayout(this);
    QLabel *header = ui::sectionHeader(tr("Comparing %1 → %2").arg(fromLabel, toLabel), this);
    header->setObjectName(QStringLiteral("gitVisualDiffHeader"));
    layout->addWidget(header);
    if (diff.screen) {
        QLabel *summary = ui::hint(diff.summary, this);
        summary->setObjectName(QStringLiteral("gitVisualDiffSummary"));
        layout->addWidget(summary);
    }

    QTreeWidget *tree = diff.screen
                            ? diffTree(this, QStringLiteral("gitVisualDiffTree"), {tr("Component"), tr("Change"), tr("Detail")})
                            : diffTree(this, QStringLiteral("gitTextDiffTree"), {tr("Before"), tr("After"), tr("Line")});
    // A screen's rows have field children and need expanders. A text's rows are flat, and
    // declaring one height for all spares Qt measuring thousands of them one by one.
    if (diff.screen)
        tree->setRootIsDecorated(true);
    else
        tree->setUniformRowHeights(true);
    layout->addWidget(tree, 1);
    // A default-made PreparedDiff has no list at all, so null counts as empty.
    const bool empty = !diff.rows || diff.rows->isEmpty();
    if (empty) {
        tree->hide();
        QWidget *none = diff.screen
                            ? ui::emptyState(tr("No component changes"),
                                             tr("This screen's component tree is identical between the two versions."), this)
                            : ui::emptyState(tr("No differences"), tr("Both versions of this file are identical."), this);
        none->setObjectName(QStringLiteral("gitVisualDiffEmpty"));
        layout->addWidget(none);
    } else {
        // Made ready elsewhere: put in at once, no widget of their own.
        tree->addTopLevelItems(std::exchange(*diff.rows, {}));
    }
    // Has to follow the insertion, since it acts on the rows the tree already holds.
    if (diff.screen)
        tree->expandAll();
    addCloseRow(this, layout);
}

// Undefined, a field absent on that side, reads differently from a stored null. Arrays and objects
// become compact JSON, which carries no line breaks or indentation.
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
        // Whole numbers below 1e15 print in full: 1500000 stays 1500000, where the six-digit form
        // would give 1.5e+06. The bound also keeps the cast within qint64's range. 0.1234567 is
        // not whole and reads 0.123457.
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

// Reads only what fits the kind: the new parent for an addition, the old one for a removal, both
// for a move. A changed component gives just its field count, as the values themselves go into the
// child rows.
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
