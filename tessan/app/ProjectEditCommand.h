#pragma once
// One command's edit of the active project as one undo step: the members it
// touched, before and after. The edit is made first; pushing records it.
#include "model/StepStamp.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUndoCommand>

#include <functional>

class QUndoStack;

namespace ostrel::tessan {

class TessanBridge;

class ProjectEditCommand : public QUndoCommand, public StepStamp
{
public:
    ProjectEditCommand(TessanBridge *bridge, const QString &text, QJsonObject before, QJsonObject after,
                       std::function<void()> replayed = {});
    void undo() override;
    void redo() override;
    // The edit was saved to the gateway at once: so are its undo and redo.
    void setSavesAtOnce(bool saves) { m_savesAtOnce = saves; }
    bool savesAtOnce() const { return m_savesAtOnce; }
    // Runs after each replayed undo (false) and redo (true): for what the step changed outside the project.
    void onTurn(std::function<void(bool redone)> turned) { m_turned = std::move(turned); }
    // The project's members as they are now become what the step leaves: a change the canvas
    // makes to finish this edit (placing what it added) is taken back and redone with it.
    void extendToCurrent();
    // Whether the step writes that member of the project.
    bool writes(const QString &key) const { return m_keys.contains(key); }

private:
    // Puts `target` back; `from` is what the step left, to tell later edits made outside the history.
    void replay(QJsonObject &target, QJsonObject &from);
    void apply(const QJsonObject &members);

    TessanBridge *m_bridge;
    QStringList m_keys;
    QJsonObject m_before;
    QJsonObject m_after;
    // Lets the window follow a replayed step (tabs of views it renamed or removed).
    std::function<void()> m_replayed;
    std::function<void(bool redone)> m_turned;
    bool m_skipFirstRedo = true;
    bool m_savesAtOnce = false;
};

// Brackets a command's writes: takes the members before, keeps the canvas's own
// undo snapshots out of it, and pushes one step when something changed. A command
// that saves the project before the bracket ends made an edit that is saved at
// once; its undo and redo are saved at once too.
class ProjectEdit
{
public:
    ProjectEdit(TessanBridge *bridge, QUndoStack *stack, QString text, QStringList keys);
    ~ProjectEdit();
    ProjectEdit(const ProjectEdit &) = delete;
    ProjectEdit &operator=(const ProjectEdit &) = delete;
    // The step's text, for a command whose edit decides what it reads (a name the project made unique).
    void setText(QString text) { m_text = std::move(text); }
    // Records the step (once); returns whether anything changed.
    bool commit();
    // The step keeps only the members that changed: for a bracket over every member of the project.
    void keepOnlyChanged() { m_onlyChanged = true; }
    // Runs after each undo and redo of the recorded step.
    void onReplay(std::function<void()> replayed) { m_replayed = std::move(replayed); }
    // The step recorded by commit, while the stack holds it; null before.
    ProjectEditCommand *pushed() const { return m_pushed; }

private:
    QJsonObject members() const;

    TessanBridge *m_bridge;
    QUndoStack *m_stack;
    QString m_text;
    QStringList m_keys;
    QJsonObject m_before;
    std::function<void()> m_replayed;
    ProjectEditCommand *m_pushed = nullptr;
    quint64 m_savesAtCommit = 0;
    bool m_recording = true;
    bool m_done = false;
    bool m_onlyChanged = false;
};

} // namespace ostrel::tessan
