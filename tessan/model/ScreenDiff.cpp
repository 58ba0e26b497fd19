/*
 * Compares two texts line by line and two screens component by component. For text, lines become
 * integers, a table of longest common subsequences is walked from its end, and the rows gathered
 * on the way are reversed; a table above the cell limit is split by rows, which saves memory at
 * the cost of computing some rows again. For screens, components are indexed by id, the ids of
 * both sides are visited in sorted order, and those found on both are compared by position and by
 * flattened fields.
 */
#include "model/ScreenDiff.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <vector>

namespace ostrel::tessan {

namespace {

using Counter = qint32;

// Lines as small integers, so the table compares numbers.
struct LineCodes {
    // Codes of the before lines; a[i - 1] belongs to table row i, because row 0 stands for no
    // lines at all.
    std::vector<int> a;
    std::vector<int> b;
};

LineCodes encode(const QStringList &before, const QStringList &after)
{
    // One table serves both lists, so equal lines get equal codes across them. Before x, y and
    // after y, z give a = 0, 1 and b = 1, 2.
    QHash<QString, int> codes;
    LineCodes out;
    out.a.reserve(before.size());
    out.b.reserve(after.size());
    const auto code = [&codes](const QString &line) {
        auto it = codes.constFind(line);
        if (it == codes.cend())
            it = codes.insert(line, int(codes.size()));
        return it.value();
    };
    for (const QString &line : before)
        out.a.push_back(code(line));
    for (const QString &line : after)
        out.b.push_back(code(line));
    return out;
}

// Keeps references to the codes and both lists, so these must outlive it.
struct Walker {
    const LineCodes &codes;
    const QStringList &before;
    const QStringList &after;
    qint64 cellLimit;
    QList<LineDiffRow> rows; // collected from the end backwards

    // Next row of the table from the previous one, columns 0..cols-1.
    void nextRow(const std::vector<Counter> &prev, std::vector<Counter> &row, qsizetype i, qsizetype cols) const
    {
        // Cell j holds the length of the longest common subsequence of the first i before lines
        // and the first j after lines; column 0 has no after lines. With a = 0, 1 and b = 1, 2,
        // row 1 is 0 0 0 and row 2 is 0 1 1.
        row[0] = 0;
        const int ai = codes.a[size_t(i - 1)];
        for (qsizetype j = 1; j < cols; ++j)
            row[size_t(j)] = ai == codes.b[size_t(j - 1)] ? prev[size_t(j - 1)] + 1
                                                          : std::max(prev[size_t(j)], row[size_t(j - 1)]);
    }

    // Table positions double as line numbers counted from 1, hence the - 1 when fetching the text;
    // -1 marks the side that lacks the line.
    void same(qsizetype i, qsizetype j) { rows << LineDiffRow{LineDiffKind::Same, before.at(i - 1), qint32(i), qint32(j)}; }
    void added(qsizetype j) { rows << LineDiffRow{LineDiffKind::Added, after.at(j - 1), -1, qint32(j)}; }
    void removed(qsizetype i) { rows << LineDiffRow{LineDiffKind::Removed, before.at(i - 1), qint32(i), -1}; }

    // Walks back from (i1, j) until the walk reaches row i0; `top` is table row i0.
    // Returns the column where it arrives.
    qsizetype walk(qsizetype i0, const std::vector<Counter> &top, qsizetype i1, qsizetype j)
    {
        // The walk moves only up and left, so columns beyond j cannot matter and are cut off; top
        // must hold at least this many.
        const qsizetype cols = j + 1;
        // A single row cannot be halved, so it is handled here even if it exceeds the limit;
        // without that test the recursion would not end.
        if (i1 - i0 <= 1 || qint64(i1 - i0 + 1) * cols <= cellLimit) {
            std::vector<std::vector<Counter>> block(size_t(i1 - i0 + 1), std::vector<Counter>(size_t(cols)));
            std::copy(top.begin(), top.begin() + cols, block[0].begin());
            for (qsizetype i = i0 + 1; i <= i1; ++i)
                nextRow(block[size_t(i - i0 - 1)], block[size_t(i - i0)], i, cols);
            const auto T = [&](qsizetype i, qsizetype c) { return block[size_t(i - i0)][size_t(c)]; };
            qsizetype i = i1;
            while (i > i0) {
                // Taking a match whenever the lines are equal never shortens the common
                // subsequence.
                if (j > 0 && codes.a[size_t(i - 1)] == codes.b[size_t(j - 1)]) {
                    same(i, j);
                    --i;
                    --j;
                } else if (j == 0) {
                    removed(i);
                    --i;
                } else if (T(i, j - 1) >= T(i - 1, j)) {
                    // On a tie the added line is taken first. As the rows are reversed later, a
                    // replaced line shows its removal before its addition: x against y gives x
                    // removed, then y added.
                    added(j);
                    --j;
                } else {
                    removed(i);
                    --i;
                }
            }
            return j;
        }
        // Split the rows: rebuild the middle row, walk the lower half, then the upper.
        const qsizetype mid = i0 + (i1 - i0) / 2;
        std::vector<Counter> prev(top.begin(), top.begin() + cols);
        std::vector<Counter> row(static_cast<size_t>(cols));
        for (qsizetype i = i0 + 1; i <= mid; ++i) {
            nextRow(prev, row, i, cols);
            // Two rows are enough to get down to mid; after each swap prev is the newest, so it
            // ends as row mid.
            std::swap(prev, row);
        }
        // The lower half must go first because rows are collected from the end, and the column
        // where it arrives is where the upper half starts.
        const qsizetype jm = walk(mid, prev, i1, j);
        // Frees the middle row before descending again, so it is not held through the upper half.
        prev.clear();
        prev.shrink_to_fit();
        return walk(i0, top, mid, jm);
    }
};

} // namespace

QStringList splitLines(const QString &text)
{
    // Empty text yields one empty line, and a final line break yields a last empty line. Dropping
    // the carriage return makes texts that differ only in line ending style compare as equal.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

QList<LineDiffRow> diffLineLists(const QStringList &before, const QStringList &after, qint64 tableCellLimit)
{
    const LineCodes codes = encode(before, after);
    Walker walker{codes, before, after, std::max<qint64>(tableCellLimit, 1), {}};
    const qsizetype n = before.size(), m = after.size();
    const std::vector<Counter> top(size_t(m + 1), 0);
    qsizetype j = walker.walk(0, top, n, m);
    // The walk ended at row 0 with the first j after lines unused; they are additions at the very
    // top.
    for (; j > 0; --j)
        walker.added(j);
    // Before x, y and after y, z now read x removed, y same, z added.
    std::reverse(walker.rows.begin(), walker.rows.end());
    return walker.rows;
}

QList<LineDiffRow> diffLineLists(const QStringList &before, const QStringList &after)
{
    return diffLineLists(before, after, kLineDiffTableCells);
}

QList<LineDiffRow> diffLines(const QString &before, const QString &after)
{
    return diffLineLists(splitLines(before), splitLines(after));
}

QJsonObject screenRoot(const QJsonObject &screen)
{
    // A missing or non-object root gives an empty object, which is still indexed as a component
    // without fields.
    return screen.value(QStringLiteral("root")).toObject();
}

QString componentLabel(const QJsonObject &component)
{
    const QJsonValue name = component.value(QStringLiteral("props")).toObject().value(QStringLiteral("meta")).toObject()
                                .value(QStringLiteral("name"));
    return name.isString() ? name.toString().trimmed() : QString();
}

void indexComponents(const QJsonObject &component, const QString &id, const QString &parentId, qint32 index,
                     QMap<QString, IndexedComponent> &out)
{
    // insert overwrites, so of two components with the same id the one visited later stays.
    out.insert(id, IndexedComponent{component, parentId, index});
    const QJsonArray children = component.value(QStringLiteral("children")).toArray();
    for (qsizetype k = 0; k < children.size(); ++k) {
        const QJsonObject child = children.at(k).toObject();
        const QJsonValue childId = child.value(QStringLiteral("id"));
        const QString cid = childId.isString() ? childId.toString() : QString();
        // A child without a usable id is left out with all its descendants, yet it still counts in
        // its siblings' positions. This also keeps the empty id for the root alone.
        if (cid.isEmpty())
            continue;
        indexComponents(child, cid, id, qint32(k), out);
    }
}

void flattenFields(const QJsonObject &object, const QString &prefix, const QSet<QString> &skipTopLevel,
                   QMap<QString, QJsonValue> &out)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The skip list applies at the top level only; a nested "id" is compared like other
        // fields.
        if (prefix.isEmpty() && skipTopLevel.contains(it.key()))
            continue;
        const QString path = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        // Nested objects become dotted paths such as props.meta.name. Arrays are kept as one
        // value, and an empty object adds no path.
        if (it.value().isObject())
            flattenFields(it.value().toObject(), path, {}, out);
        else
            out.insert(path, it.value());
    }
}

QList<FieldChange> diffComponentFields(const QJsonObject &before, const QJsonObject &after)
{
    // The id is what pairs the two components, and the children are compared as components of
    // their own.
    static const QSet<QString> skipped{QStringLiteral("id"), QStringLiteral("children")};
    QMap<QString, QJsonValue> a, b;
    flattenFields(before, {}, skipped, a);
    flattenFields(after, {}, skipped, b);
    QStringList paths = a.keys();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            paths << it.key();
    std::sort(paths.begin(), paths.end());
    QList<FieldChange> out;
    for (const QString &path : paths) {
        // Undefined stands for an absent field, which keeps it apart from an explicit null: going
        // from one to the other is a change.
        const QJsonValue va = a.value(path, QJsonValue(QJsonValue::Undefined));
        const QJsonValue vb = b.value(path, QJsonValue(QJsonValue::Undefined));
        if (va != vb)
            out << FieldChange{path, va, vb};
    }
    return out;
}

ScreenDiff diffScreens(const QJsonObject &before, const QJsonObject &after)
{
    ScreenDiff diff;
    diff.name = after.value(QStringLiteral("name")).toString();
    if (diff.name.isEmpty())
        diff.name = before.value(QStringLiteral("name")).toString();
    QMap<QString, IndexedComponent> a, b;
    // Both roots get the empty id, no parent and index -1, so they pair up with each other and
    // cannot count as moved.
    indexComponents(screenRoot(before), {}, {}, -1, a);
    indexComponents(screenRoot(after), {}, {}, -1, b);
    QStringList ids = a.keys();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            ids << it.key();
    std::sort(ids.begin(), ids.end());
    const auto label = [](const QString &id, const QJsonObject &component) {
        const QString l = componentLabel(component);
        if (!l.isEmpty())
            return l;
        return id.isEmpty() ? QStringLiteral("Screen Root") : id;
    };
    const auto typeOf = [](const QJsonObject &c) { return c.value(QStringLiteral("type")).toString(); };
    for (const QString &id : ids) {
        const auto ia = a.constFind(id), ib = b.constFind(id);
        ComponentChange change;
        change.id = id;
        if (ib == b.cend()) {
            change.kind = ComponentChangeKind::Removed;
            change.label = label(id, ia->component);
            change.type = typeOf(ia->component);
            change.fromParent = ia->parentId;
            change.fromIndex = ia->index;
        } else if (ia == a.cend()) {
            change.kind = ComponentChangeKind::Added;
            change.label = label(id, ib->component);
            change.type = typeOf(ib->component);
            change.intoParent = ib->parentId;
            change.intoIndex = ib->index;
        } else {
            // Position means parent and place among siblings, so an insertion moves those behind
            // it: when A, B becomes X, A, B, A goes from 0 to 1 and B from 1 to 2.
            const bool moved = ia->parentId != ib->parentId || ia->index != ib->index;
            change.fields = diffComponentFields(ia->component, ib->component);
            if (!moved && change.fields.isEmpty())
                continue;
            // A component that both moved and changed is listed as moved, with its field changes
            // still attached.
            change.kind = moved ? ComponentChangeKind::Moved : ComponentChangeKind::Changed;
            change.label = label(id, ib->component);
            change.type = typeOf(ib->component);
            change.fromParent = ia->parentId;
            change.fromIndex = ia->index;
            change.intoParent = ib->parentId;
            change.intoIndex = ib->index;
        }
        diff.changes << change;
    }
    return diff;
}

} // namespace ostrel::tessan
