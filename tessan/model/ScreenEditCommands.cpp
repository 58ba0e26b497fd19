/*
 * Undoes and redoes designer edits by swapping whole QVariantMap snapshots, and merges a property
 * update into a component tree. Both commands keep a before and an after map: one hands them to
 * the canvas document, the other to a callback given at construction. QUndoStack::push calls
 * redo(), which is why the two classes treat the first redo differently.
 */
#include "model/ScreenEditCommands.h"

#include "model/ICanvasDocument.h"

#include <QVariantList>

namespace ostrel::tessan {

// The document is kept as a plain pointer that is never deleted here, so it must outlive the
// command.
CanvasScreenEditCommand::CanvasScreenEditCommand(ICanvasDocument *document, const QString &screenName,
                                                 QVariantMap before, QVariantMap after, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Edit \"%1\"").arg(screenName), parent)
    , m_document(document)
    , m_before(std::move(before))
    , m_after(std::move(after))
{
}

void CanvasScreenEditCommand::redo()
{
    // The flag is cleared by the redo that push makes, so a redo after an undo does write m_after.
    if (m_skipFirstRedo) {
        m_skipFirstRedo = false;
        return;
    }
    apply(m_after);
}

void CanvasScreenEditCommand::undo()
{
    apply(m_before);
}

void CanvasScreenEditCommand::apply(const QVariantMap &screen)
{
    // Otherwise the gateway would keep what the designer shows taken back.
    if (m_document->upsertScreenWithoutUndo(screen) && m_savesAtOnce)
        m_document->saveProjectScreens();
}

EditJsonComponentCommand::EditJsonComponentCommand(const QString &text, QVariantMap before, QVariantMap after,
                                                   ApplyFunction apply, QUndoCommand *parent)
    : QUndoCommand(text, parent)
    , m_before(std::move(before))
    , m_after(std::move(after))
    , m_apply(std::move(apply))
{
    Q_ASSERT(m_apply);
}

void EditJsonComponentCommand::redo()
{
    if (m_apply)
        m_apply(m_after);
}

void EditJsonComponentCommand::undo()
{
    if (m_apply)
        m_apply(m_before);
}

// Depth-first search that returns true at the first match and changes nothing when the id is
// absent.
bool applyComponentUpdate(QVariantMap &node, const QString &componentId, const QVariantMap &update)
{
    if (node.value(QStringLiteral("id")).toString() == componentId) {
        // Geometry keys missing from the update keep the node's present values.
        for (const QString &key : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                                  QStringLiteral("height"), QStringLiteral("rotation")}) {
            if (update.contains(key))
                node.insert(key, update.value(key));
        }
        // Props are replaced whole, not merged: a prop left out of the update is gone from the
        // node.
        node.insert(QStringLiteral("props"), update.value(QStringLiteral("props")));
        for (const QString &key : {QStringLiteral("bindings"), QStringLiteral("style")}) {
            // A missing key and an empty map both end as an empty value here, so either one
            // removes the node's bindings or style.
            const QVariantMap value = update.value(key).toMap();
            if (value.isEmpty())
                node.remove(key);
            else
                node.insert(key, value);
        }
        return true;
    }
    QVariantList children = node.value(QStringLiteral("children")).toList();
    for (int i = 0; i < children.size(); ++i) {
        // toMap() gives a copy, so a changed child must go back into the list and the list back
        // into the node, at each level up to the root. Without that the edit would be lost.
        QVariantMap child = children.at(i).toMap();
        if (applyComponentUpdate(child, componentId, update)) {
            children[i] = child;
            node.insert(QStringLiteral("children"), children);
            return true;
        }
    }
    return false;
}

} // namespace ostrel::tessan
