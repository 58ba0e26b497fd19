/*
 * Implements undoable edits of a report layout as Qt undo commands. A command keeps ids and
 * values, not pointers, and asks the resolver for the layout on each redo and undo, so it stays
 * usable after lists have moved in memory and changes nothing when its target is gone. Most
 * commands send both directions through one apply method, with the new or the old value, and then
 * call the notifier. Qt calls mergeWith on the older command with the newer one as argument, which
 * lets key runs and quick repeated edits become a single step.
 */
#include "model/ReportLayoutCommands.h"

#include <QHash>

#include <algorithm>
#include <memory>
#include <optional>

namespace ostrel::tessan {

namespace {

// The next press of a key run takes the same shapes, in the same order, to their new ends.
// Nothing when it is another run or other shapes; else whether any shape is off its start.
template <typename Change>
std::optional<bool> foldRun(QList<Change> &changes, quint64 run, const QList<Change> &next, quint64 nextRun)
{
    if (nextRun != run || next.size() != changes.size())
        return std::nullopt;
    // All pairs are checked before any is changed, so a refused merge leaves this command as it
    // was. The same shapes in another order count as different.
    for (qsizetype i = 0; i < changes.size(); ++i)
        if (next.at(i).bandId != changes.at(i).bandId || next.at(i).shapeId != changes.at(i).shapeId)
            return std::nullopt;
    bool changed = false;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        // Only the end is replaced and the start stays that of the first press: 0 to 1 followed by
        // 1 to 2 becomes 0 to 2. If the next press goes from 2 back to 0, start and end agree and
        // the shape counts as unchanged.
        changes[i].to = next.at(i).to;
        changed = changed || changes.at(i).to != changes.at(i).from;
    }
    return changed;
}

} // namespace

ReportLayoutCommand::ReportLayoutCommand(ReportLayoutResolver resolver, ReportChangeNotifier notify,
                                         const QString &text)
    : m_resolver(std::move(resolver))
    , m_notify(std::move(notify))
{
    setText(text);
}

// Returns the first band with this id, or null when there is no resolver, no layout or no match.
// The pointer is into the live list and is good only until that list changes, so look it up again
// for each use.
ReportBand *ReportLayoutCommand::band(const QString &bandId) const
{
    ReportLayout *layout = m_resolver ? m_resolver() : nullptr;
    if (!layout)
        return nullptr;
    for (ReportBand &b : layout->bands)
        if (b.id == bandId)
            return &b;
    return nullptr;
}

ReportShape *ReportLayoutCommand::shape(const QString &bandId, const QString &shapeId) const
{
    ReportBand *b = band(bandId);
    if (!b)
        return nullptr;
    for (ReportShape &s : b->shapes)
        if (s.id == shapeId)
            return &s;
    return nullptr;
}

// Gives a lookup for one pass over many shapes. The first request for a band indexes all its
// shapes, so later requests need no new scan; a missing band is remembered as an empty index. With
// repeated ids the first shape wins, as in shape(). The index holds raw pointers and the function
// captures this, so use it only while the command lives and no band or shape is added or removed.
std::function<ReportShape *(const QString &, const QString &)> ReportLayoutCommand::shapeFinder() const
{
    auto bands = std::make_shared<QHash<QString, QHash<QString, ReportShape *>>>();
    return [this, bands](const QString &bandId, const QString &shapeId) -> ReportShape * {
        auto it = bands->find(bandId);
        if (it == bands->end()) {
            QHash<QString, ReportShape *> shapes;
            if (ReportBand *b = band(bandId))
                for (ReportShape &s : b->shapes)
                    if (!shapes.contains(s.id))
                        shapes.insert(s.id, &s);
            it = bands->insert(bandId, shapes);
        }
        // An unknown id yields a null pointer, the default value for a pointer in the hash.
        return it->value(shapeId);
    };
}

void ReportLayoutCommand::notify() const
{
    if (m_notify)
        m_notify();
}

// Owns its changes in a vector of its own and runs them itself, instead of making them Qt child
// commands.
ShapesBatchCommand::ShapesBatchCommand(const QString &text, std::vector<std::unique_ptr<QUndoCommand>> changes,
                                       ReportChangeNotifier notify)
    : m_changes(std::move(changes))
    , m_notify(std::move(notify))
{
    setText(text);
}

void ShapesBatchCommand::redo()
{
    for (const std::unique_ptr<QUndoCommand> &change : m_changes)
        change->redo();
    if (m_notify)
        m_notify();
}

void ShapesBatchCommand::undo()
{
    // Undone in reverse, since each change was made on the result of the one before. If A and then
    // B were removed from A, B, C, both had index 0; putting B back first and then A restores A,
    // B, C, while the other order would give B, A, C.
    for (auto change = m_changes.rbegin(); change != m_changes.rend(); ++change)
        (*change)->undo();
    if (m_notify)
        m_notify();
}

// Keeps a full copy of the shape, so a redo after an undo brings it back with the same id and
// content.
AddShapeCommand::AddShapeCommand(ReportLayoutResolver resolver, QString bandId, ReportShape shape,
                                 ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify), QStringLiteral("Add shape"))
    , m_bandId(std::move(bandId))
    , m_shape(std::move(shape))
{
}

void AddShapeCommand::redo()
{
    if (ReportBand *b = band(m_bandId)) {
        b->shapes.append(m_shape);
        notify();
    }
}

void AddShapeCommand::undo()
{
    ReportBand *b = band(m_bandId);
    if (!b)
        return;
    // Searched from the end because redo appends: if another shape has the same id, the last one
    // is the one added.
    for (qsizetype i = b->shapes.size() - 1; i >= 0; --i) {
        if (b->shapes.at(i).id == m_shape.id) {
            b->shapes.removeAt(i);
            break;
        }
    }
    notify();
}

RemoveShapeCommand::RemoveShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId,
                                       ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify), QStringLiteral("Remove shape"))
    , m_bandId(std::move(bandId))
    , m_shapeId(std::move(shapeId))
{
}

// Takes the shape and its position from the live band on each run, so undo gives back the shape as
// it was at that moment, not as it was when the command was made.
void RemoveShapeCommand::redo()
{
    ReportBand *b = band(m_bandId);
    if (!b)
        return;
    // Cleared first, so that if the shape is not found this time, undo does not insert a copy left
    // from an earlier run.
    m_kept.reset();
    m_index = -1;
    for (qsizetype i = 0; i < b->shapes.size(); ++i) {
        if (b->shapes.at(i).id == m_shapeId) {
            m_kept = b->shapes.takeAt(i);
            m_index = i;
            break;
        }
    }
    notify();
}

void RemoveShapeCommand::undo()
{
    ReportBand *b = band(m_bandId);
    if (!b || !m_kept)
        return;
    // The position is limited to the present length: a shape taken from index 4 goes to the end,
    // index 2, of a band that now has two shapes. An index equal to the size is valid and appends.
    b->shapes.insert(std::clamp<qsizetype>(m_index, 0, b->shapes.size()), *m_kept);
    notify();
}

MoveShapeCommand::MoveShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, double oldX,
                                   double oldY, double newX, double newY, ReportChangeNotifier notify, QDateTime at)
    : ReportLayoutCommand(std::move(resolver), std::move(notify), QStringLiteral("Move shape"))
    , m_bandId(std::move(bandId))
    , m_shapeId(std::move(shapeId))
    , m_oldX(oldX), m_oldY(oldY), m_newX(newX), m_newY(newY)
    , m_at(std::move(at))
{
}

void MoveShapeCommand::apply(double x, double y)
{
    if (ReportShape *s = shape(m_bandId, m_shapeId)) {
        s->x = x;
        s->y = y;
        notify();
    }
}

void MoveShapeCommand::redo() { apply(m_newX, m_newY); }
void MoveShapeCommand::undo() { apply(m_oldX, m_oldY); }

// Joins moves of the same shape that follow each other closely. The first start position is kept,
// so one undo goes back to before the whole series.
bool MoveShapeCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const MoveShapeCommand *>(other);
    if (!next || next->m_bandId != m_bandId || next->m_shapeId != m_shapeId)
        return false;
    const qint64 gap = m_at.msecsTo(next->m_at);
    // A negative gap, where the newer command has an earlier time, is not merged either.
    if (gap < 0 || gap > kMergeWindowMs)
        return false;
    m_newX = next->m_newX;
    m_newY = next->m_newY;
    // Moving the time forward makes the window count from the latest move, so a long series stays
    // one step as long as no single pause exceeds the limit.
    m_at = next->m_at;
    return true;
}

// The run number ties together the presses of one key run; foldRun merges only commands that share
// it, whatever the time between them.
NudgeShapesCommand::NudgeShapesCommand(ReportLayoutResolver resolver, QList<Move> moves, quint64 run,
                                       ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify),
                          moves.size() == 1 ? QStringLiteral("Move shape") : QStringLiteral("Nudge shapes"))
    , m_moves(std::move(moves))
    , m_run(run)
{
}

// Sets absolute positions instead of adding offsets, so repeating a direction does no harm. Shapes
// that no longer exist are skipped, and the notifier is called once for the whole set, or not at
// all if none was found.
void NudgeShapesCommand::apply(bool forward)
{
    bool changed = false;
    // Made anew for each call, because the pointers it caches must not outlive this pass.
    const auto find = shapeFinder();
    for (const Move &move : std::as_const(m_moves))
        if (ReportShape *s = find(move.bandId, move.shapeId)) {
            const QPointF at = forward ? move.to : move.from;
            s->x = at.x();
            s->y = at.y();
            changed = true;
        }
    if (changed)
        notify();
}

void NudgeShapesCommand::redo() { apply(true); }
void NudgeShapesCommand::undo() { apply(false); }

bool NudgeShapesCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const NudgeShapesCommand *>(other);
    const std::optional<bool> moved = next ? foldRun(m_moves, m_run, next->m_moves, next->m_run) : std::nullopt;
    // No value means the merge is refused and the newer command stays a step of its own; false
    // still means merged, but with no net movement.
    if (!moved)
        return false;
    // A run that came back to where it started leaves no step.
    setObsolete(!*moved);
    return true;
}

ResizeShapesCommand::ResizeShapesCommand(ReportLayoutResolver resolver, QList<Resize> resizes, quint64 run,
                                         ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify),
                          resizes.size() == 1 ? QStringLiteral("Resize shape") : QStringLiteral("Resize shapes"))
    , m_resizes(std::move(resizes))
    , m_run(run)
{
}

// Changes width and height only and leaves the position alone, unlike ResizeShapeCommand, which
// sets the whole rectangle.
void ResizeShapesCommand::apply(bool forward)
{
    bool changed = false;
    const auto find = shapeFinder();
    for (const Resize &resize : std::as_const(m_resizes))
        if (ReportShape *s = find(resize.bandId, resize.shapeId)) {
            const QSizeF size = forward ? resize.to : resize.from;
            s->width = size.width();
            s->height = size.height();
            changed = true;
        }
    if (changed)
        notify();
}

void ResizeShapesCommand::redo() { apply(true); }
void ResizeShapesCommand::undo() { apply(false); }

bool ResizeShapesCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const ResizeShapesCommand *>(other);
    const std::optional<bool> resized = next ? foldRun(m_resizes, m_run, next->m_resizes, next->m_run) : std::nullopt;
    if (!resized)
        return false;
    // As with nudges, a run that ends at the starting sizes is marked obsolete, and Qt's undo
    // stack then drops it.
    setObsolete(!*resized);
    return true;
}

RestackShapeCommand::RestackShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, bool toFront,
                                         ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify),
                          toFront ? QStringLiteral("Bring to front") : QStringLiteral("Send to back"))
    , m_bandId(std::move(bandId))
    , m_shapeId(std::move(shapeId))
    , m_toFront(toFront)
{
}

void RestackShapeCommand::redo()
{
    ReportBand *b = band(m_bandId);
    if (!b)
        return;
    // Stays -1 if the shape is not found, which tells undo that there is nothing to move back.
    m_from = -1;
    for (qsizetype i = 0; i < b->shapes.size(); ++i) {
        if (b->shapes.at(i).id != m_shapeId)
            continue;
        // The shape is taken out by value before it is put in again. Bringing A to the front of A,
        // B, C gives B, C, A and records 0; undo finds A at index 2 and inserts it at 0.
        const ReportShape moved = b->shapes.takeAt(i);
        if (m_toFront)
            b->shapes.append(moved);
        else
            b->shapes.prepend(moved);
        m_from = i;
        break;
    }
    notify();
}

void RestackShapeCommand::undo()
{
    ReportBand *b = band(m_bandId);
    if (!b || m_from < 0)
        return;
    // The shape is where redo put it: the last of its id for the front, the first for the back.
    qsizetype at = -1;
    // For the front, each later match replaces the earlier one, so the last wins; for the back,
    // the first match is kept.
    for (qsizetype i = 0; i < b->shapes.size(); ++i)
        if (b->shapes.at(i).id == m_shapeId && (at < 0 || m_toFront))
            at = i;
    if (at < 0)
        return;
    const ReportShape moved = b->shapes.takeAt(at);
    // Limited to the list's length, as the band may hold fewer shapes than it did at redo.
    b->shapes.insert(std::min(m_from, b->shapes.size()), moved);
    notify();
}

ResizeShapeCommand::ResizeShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, QRectF oldRect,
                                       QRectF newRect, ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify), QStringLiteral("Resize shape"))
    , m_bandId(std::move(bandId))
    , m_shapeId(std::move(shapeId))
    , m_old(oldRect), m_new(newRect)
{
}

// Sets position and size together, since dragging a top or left edge moves the origin as well. The
// notifier runs even if the shape is not found.
void ResizeShapeCommand::apply(const QRectF &rect)
{
    if (ReportShape *s = shape(m_bandId, m_shapeId)) {
        s->x = rect.x();
        s->y = rect.y();
        s->width = rect.width();
        s->height = rect.height();
    }
    notify();
}

void ResizeShapeCommand::redo() { apply(m_new); }
void ResizeShapeCommand::undo() { apply(m_old); }

// The key "_binding" selects the shape's single binding; any other key names an entry in
// properties. It is passed on as a copy because the same argument list also compares it, and C++
// does not fix the order in which arguments are evaluated.
EditShapePropertyCommand::EditShapePropertyCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId,
                                                   QString key, QJsonValue oldValue, QJsonValue newValue,
                                                   ReportChangeNotifier notify, QDateTime at)
    : EditShapePropertyCommand(std::move(resolver), std::move(bandId), std::move(shapeId), key,
                               key == QLatin1String("_binding") ? Binding : Property, std::move(oldValue),
                               std::move(newValue), std::move(notify), std::move(at))
{
}

// Takes the kind directly, which makes PropertyBinding possible; the other constructor never
// selects it.
EditShapePropertyCommand::EditShapePropertyCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId,
                                                   QString key, int kind, QJsonValue oldValue, QJsonValue newValue,
                                                   ReportChangeNotifier notify, QDateTime at)
    : ReportLayoutCommand(std::move(resolver), std::move(notify),
                          kind == PropertyBinding ? QStringLiteral("Edit Shape Binding") : QStringLiteral("Edit shape property"))
    , m_bandId(std::move(bandId))
    , m_shapeId(std::move(shapeId))
    , m_key(std::move(key))
    , m_kind(kind)
    , m_old(std::move(oldValue)), m_new(std::move(newValue))
    , m_at(std::move(at))
{
}

void EditShapePropertyCommand::apply(const QJsonValue &value)
{
    if (ReportShape *s = shape(m_bandId, m_shapeId)) {
        switch (m_kind) {
        case Property:
            // An undefined value means the key was absent, so undoing the edit that added a
            // property removes it again. JSON null is different and is stored as a value.
            if (value.isUndefined())
                s->properties.remove(m_key);
            else
                s->properties.insert(m_key, value);
            break;
        case Binding:
            // Any value that is not text, undefined included, clears the binding.
            s->binding = value.isString() ? value.toString() : QString();
            break;
        case PropertyBinding:
            // toString gives an empty string for other types too, so only non-empty text is ever
            // stored as a property binding and the rest removes the key.
            if (value.isUndefined() || value.toString().isEmpty())
                s->bindings.remove(m_key);
            else
                s->bindings.insert(m_key, value);
            break;
        default:
            break;
        }
    }
    notify();
}

void EditShapePropertyCommand::redo() { apply(m_new); }
void EditShapePropertyCommand::undo() { apply(m_old); }

bool EditShapePropertyCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const EditShapePropertyCommand *>(other);
    // The kind is compared as well as the key, since a property and its binding can share a key
    // and must not be merged into each other.
    if (!next || next->m_bandId != m_bandId || next->m_shapeId != m_shapeId || next->m_key != m_key
        || next->m_kind != m_kind)
        return false;
    const qint64 gap = m_at.msecsTo(next->m_at);
    if (gap < 0 || gap > kMergeWindowMs)
        return false;
    // m_old is left alone: typing "a" and then "ab" in an empty field ends as one step from the
    // empty value to "ab".
    m_new = next->m_new;
    m_at = next->m_at;
    return true;
}

EditBandHeightCommand::EditBandHeightCommand(ReportLayoutResolver resolver, QString bandId, double oldHeight,
                                             double newHeight, ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify), QStringLiteral("Resize band"))
    , m_bandId(std::move(bandId))
    , m_old(oldHeight), m_new(newHeight)
{
}

// A band that is gone means no change and no notification.
void EditBandHeightCommand::apply(double height)
{
    if (ReportBand *b = band(m_bandId)) {
        b->height = height;
        notify();
    }
}

void EditBandHeightCommand::redo() { apply(m_new); }
void EditBandHeightCommand::undo() { apply(m_old); }

EditBandVisibilityCommand::EditBandVisibilityCommand(ReportLayoutResolver resolver, QString bandId, bool oldVisible,
                                                     bool newVisible, ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify),
                          newVisible ? QStringLiteral("Show band") : QStringLiteral("Hide band"))
    , m_bandId(std::move(bandId))
    , m_old(oldVisible), m_new(newVisible)
{
}

void EditBandVisibilityCommand::apply(bool visible)
{
    if (ReportBand *b = band(m_bandId)) {
        b->visible = visible;
        notify();
    }
}

void EditBandVisibilityCommand::redo() { apply(m_new); }
void EditBandVisibilityCommand::undo() { apply(m_old); }

EditPageMarginCommand::EditPageMarginCommand(ReportLayoutResolver resolver, PageMargins oldMargins,
                                             PageMargins newMargins, ReportChangeNotifier notify)
    : ReportLayoutCommand(std::move(resolver), std::move(notify), QStringLiteral("Edit page margins"))
    , m_old(oldMargins), m_new(newMargins)
{
}

void EditPageMarginCommand::apply(const PageMargins &margins)
{
    // Margins belong to the layout rather than to a band, so the resolver is asked directly. The
    // four are replaced together in both directions.
    ReportLayout *layout = m_resolver ? m_resolver() : nullptr;
    if (!layout)
        return;
    layout->marginTop = margins.top;
    layout->marginRight = margins.right;
    layout->marginBottom = margins.bottom;
    layout->marginLeft = margins.left;
    notify();
}

void EditPageMarginCommand::redo() { apply(m_new); }
void EditPageMarginCommand::undo() { apply(m_old); }

// Serves both for adding and for removing a level; the removal flag only swaps what redo and undo
// do. For a removal, header and footer must be full copies of the bands in the layout, because
// undo inserts these copies and removeLevel saves nothing.
AddGroupLevelCommand::AddGroupLevelCommand(ReportLayoutResolver resolver, QString detailBandId, ReportBand header,
                                           ReportBand footer, ReportChangeNotifier notify, bool removal)
    : ReportLayoutCommand(std::move(resolver), std::move(notify),
                          removal ? QStringLiteral("Remove group level") : QStringLiteral("Add Group Level"))
    , m_detailId(std::move(detailBandId))
    , m_header(std::move(header))
    , m_footer(std::move(footer))
    , m_removal(removal)
{
}

void AddGroupLevelCommand::insertLevel()
{
    ReportLayout *layout = m_resolver ? m_resolver() : nullptr;
    if (!layout)
        return;
    for (qsizetype i = 0; i < layout->bands.size(); ++i) {
        if (layout->bands.at(i).id == m_detailId) {
            // The footer goes in first, behind the detail band, so index i still points at the
            // detail band when the header is inserted. With a level already there, H1, D, F1
            // becomes H1, H2, D, F2, F1: the new level is the innermost.
            layout->bands.insert(i + 1, m_footer);
            layout->bands.insert(i, m_header);
            notify();
            return;
        }
    }
}

void AddGroupLevelCommand::removeLevel()
{
    ReportLayout *layout = m_resolver ? m_resolver() : nullptr;
    if (!layout)
        return;
    // Runs from the end so that removing a band does not shift those still to be visited.
    for (qsizetype i = layout->bands.size() - 1; i >= 0; --i) {
        // A reference into the list, so it must not be used after removeAt.
        const QString &id = layout->bands.at(i).id;
        if (id == m_header.id || id == m_footer.id)
            layout->bands.removeAt(i);
    }
    notify();
}

void AddGroupLevelCommand::redo() { m_removal ? removeLevel() : insertLevel(); }
void AddGroupLevelCommand::undo() { m_removal ? insertLevel() : removeLevel(); }

} // namespace ostrel::tessan
