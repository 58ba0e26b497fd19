/*
 * Turns a screen comparison or a list of text lines into tree rows that no widget holds yet. Both
 * builders start from ownedRows, append each top row as soon as it is created, and cut cell text
 * to one shared limit. Ownership rests with that list: a consumer that moves the rows into a tree
 * must empty it, or the list's deleter would delete rows the tree holds.
 */
#include "ui/sourcecontrol/PreparedDiff.h"

#include "model/ScreenDiff.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include "ostrel/net/TextCut.h"

#include <QBrush>
#include <QColor>
#include <QTreeWidgetItem>

#include <algorithm>

namespace ostrel::tessan {

namespace {

struct KindLook {
    QString text;
    ColorToken colour;
};

KindLook kindLook(ComponentChangeKind kind)
{
    switch (kind) {
    case ComponentChangeKind::Added:
        return {VisualDiffDialog::tr("Added"), ColorToken::success};
    case ComponentChangeKind::Removed:
        return {VisualDiffDialog::tr("Removed"), ColorToken::error};
    case ComponentChangeKind::Moved:
        return {VisualDiffDialog::tr("Moved"), ColorToken::warning};
    case ComponentChangeKind::Changed:
        return {VisualDiffDialog::tr("Changed"), ColorToken::accent};
    }
    // Reached only by a value that names none of the four kinds; the empty text makes the row
    // builder leave the colour alone.
    return {QString(), ColorToken::text};
}

QString cell(const QString &text)
{
    return cutWithEllipsis(text, kMaxShownDiffCellChars);
}

} // namespace

// Deleting a row deletes its children too, so the list must hold top rows only. Copies of the
// pointer share one list: emptying it through one copy empties it for all.
std::shared_ptr<QList<QTreeWidgetItem *>> ownedRows()
{
    return std::shared_ptr<QList<QTreeWidgetItem *>>(new QList<QTreeWidgetItem *>, [](QList<QTreeWidgetItem *> *rows) {
        qDeleteAll(*rows);
        delete rows;
    });
}

PreparedDiff prepareScreenDiff(const ScreenDiff &diff, OstrelTheme theme)
{
    // Indexed by the kind's numeric value, so the four kinds must stay within 0 to 3; a value
    // outside is not counted but still gets a row.
    int counts[4] = {0, 0, 0, 0};
    for (const ComponentChange &change : diff.changes) {
        const int kind = int(change.kind);
        if (kind >= 0 && kind < 4)
            ++counts[kind];
    }
    PreparedDiff prepared{true, cell(diff.name),
                          VisualDiffDialog::tr("%1 added · %2 removed · %3 moved · %4 changed")
                              .arg(counts[int(ComponentChangeKind::Added)])
                              .arg(counts[int(ComponentChangeKind::Removed)])
                              .arg(counts[int(ComponentChangeKind::Moved)])
                              .arg(counts[int(ComponentChangeKind::Changed)]),
                          ownedRows()};
    prepared.rows->reserve(diff.changes.size());
    for (const ComponentChange &change : diff.changes) {
        auto *item = new QTreeWidgetItem;
        prepared.rows->append(item);
        item->setText(0, cell(change.label.isEmpty() ? change.id : change.label));
        const KindLook look = kindLook(change.kind);
        item->setText(1, look.text);
        if (!look.text.isEmpty())
            item->setForeground(1, paletteColorCopy(theme, look.colour));
        item->setText(2, cell(VisualDiffDialog::changeDetail(change)));
        for (const FieldChange &field : change.fields) {
            auto *child = new QTreeWidgetItem(item);
            child->setText(0, cell(field.path));
            // Each side is cut on its own, so a long old value can't crowd out the new one. One
            // arg call fills both places in a single pass, so a "%2" inside the old value stays
            // text.
            child->setText(2, QStringLiteral("%1  →  %2").arg(cell(VisualDiffDialog::formatDiffValue(field.before)),
                                                               cell(VisualDiffDialog::formatDiffValue(field.after))));
        }
    }
    return prepared;
}

PreparedDiff prepareTextDiff(const QList<LineDiffRow> &rows, const QString &title, OstrelTheme theme)
{
    PreparedDiff prepared{false, cell(title), QString(), ownedRows()};
    // Given 20005 rows, 20000 are shown, room is reserved for 20001, and the last row reports 5
    // more.
    const qsizetype shown = std::min(rows.size(), kMaxShownDiffRows);
    prepared.rows->reserve(shown + 1);
    const QBrush removed(QColor(QStringLiteral("#e12d39")));
    const QBrush added(paletteColorCopy(theme, ColorToken::success));
    for (const LineDiffRow &row : rows.first(shown)) {
        auto *item = new QTreeWidgetItem;
        prepared.rows->append(item);
        // Zero or less means no line number on that side, so the cell stays blank.
        item->setText(0, row.oldLine > 0 ? QString::number(row.oldLine) : QString());
        item->setText(1, row.newLine > 0 ? QString::number(row.newLine) : QString());
        item->setText(2, cell(row.text));
        if (row.kind == LineDiffKind::Same)
            continue;
        for (int column = 0; column < 3; ++column)
            item->setForeground(column, row.kind == LineDiffKind::Removed ? removed : added);
    }
    if (rows.size() > shown)
        prepared.rows->append(new QTreeWidgetItem(
            QStringList{QString(), QString(),
                        VisualDiffDialog::tr("…and %1 more line(s) not shown here.").arg(rows.size() - shown)}));
    return prepared;
}

} // namespace ostrel::tessan
