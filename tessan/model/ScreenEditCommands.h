#pragma once

#include <QUndoCommand>
#include <QVariantMap>

#include <functional>

namespace ostrel::tessan {

class ICanvasDocument;

// One change of one screen as two whole-screen snapshots. The canvas has
// already made the change when it is pushed, so the first redo does nothing.
class CanvasScreenEditCommand : public QUndoCommand
{
public:
    CanvasScreenEditCommand(ICanvasDocument *document, const QString &screenName, QVariantMap before,
                            QVariantMap after, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;
    // The edit was saved to the gateway at once (a paste, a library insert): so are its undo and redo.
    void setSavesAtOnce(bool saves) { m_savesAtOnce = saves; }
    bool savesAtOnce() const { return m_savesAtOnce; }

private:
    void apply(const QVariantMap &screen);

    ICanvasDocument *m_document;
    QVariantMap m_before;
    QVariantMap m_after;
    bool m_skipFirstRedo = true;
    bool m_savesAtOnce = false;
};

// One change of one component made in the property inspector; pushing it applies it.
class EditJsonComponentCommand : public QUndoCommand
{
public:
    using ApplyFunction = std::function<void(const QVariantMap &)>;
    EditJsonComponentCommand(const QString &text, QVariantMap before, QVariantMap after, ApplyFunction apply,
                             QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    QVariantMap m_before;
    QVariantMap m_after;
    ApplyFunction m_apply;
};

// Merges an inspector update into the first component with that id, parent before children.
bool applyComponentUpdate(QVariantMap &node, const QString &componentId, const QVariantMap &update);

} // namespace ostrel::tessan
