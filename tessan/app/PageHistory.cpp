#include "app/PageHistory.h"

#include "app/ProjectEditCommand.h"
#include "model/FoldingStep.h"
#include "model/StepStamp.h"

#include <QObject>
#include <QUndoStack>

#include <algorithm>
#include <memory>

namespace ostrel::tessan {

namespace {

const QUndoCommand *nextStep(const QUndoStack *stack, bool redo)
{
    const QUndoCommand *step = stack->command(redo ? stack->index() : stack->index() - 1);
    if (step && step->childCount() > 0)
        step = step->child(0);
    return step;
}

// 0 for none: older than any step made.
quint64 madeAt(const QUndoCommand *step)
{
    const auto *stamped = dynamic_cast<const StepStamp *>(step);
    return stamped ? stamped->madeAt() : 0;
}

void dropRedo(QUndoStack *stack)
{
    if (!stack->canRedo())
        return;
    // Pushing a step already obsolete cuts the redo steps and adds nothing; the stack says so
    // by no signal of its own.
    auto *cut = new QUndoCommand;
    cut->setObsolete(true);
    stack->push(cut);
    emit stack->canRedoChanged(false);
    emit stack->redoTextChanged(QString());
}

} // namespace

bool nextStepWrites(const QUndoStack *stack, const QStringList &keys, bool redo)
{
    const auto *edit = dynamic_cast<const ProjectEditCommand *>(nextStep(stack, redo));
    return edit && std::any_of(keys.begin(), keys.end(), [edit](const QString &key) { return edit->writes(key); });
}

QUndoStack *graphThenProject(QUndoStack *graph, QUndoStack *project, const QStringList &keys, bool redo)
{
    if (!nextStepWrites(project, keys, redo))
        return graph;
    if (!(redo ? graph->canRedo() : graph->canUndo()))
        return project;
    const quint64 graphStep = madeAt(nextStep(graph, redo));
    const quint64 projectStep = madeAt(nextStep(project, redo));
    return (redo ? projectStep < graphStep : projectStep > graphStep) ? project : graph;
}

void keepAsOneHistory(QObject *context, QUndoStack *graph, QUndoStack *project, const QStringList &keys)
{
    const auto graphDone = [graph] { return graph->canUndo() ? madeAt(nextStep(graph, false)) : 0; };
    const auto projectDone = [project, keys] {
        return nextStepWrites(project, keys, false) ? madeAt(nextStep(project, false)) : 0;
    };
    // The latest step seen on top of either: one later than that was just made (or folded into),
    // whereas an undo or redo only brings back steps seen before. The project's history is also
    // undone from other pages, so the order of the two tops alone says nothing of what is new.
    auto newest = std::make_shared<quint64>(std::max(graphDone(), projectDone()));
    const auto settle = [graph, project, keys, graphDone, projectDone, newest] {
        const quint64 inGraph = graphDone();
        const quint64 inProject = projectDone();
        if (std::max(inGraph, inProject) > *newest) {
            *newest = std::max(inGraph, inProject);
            // A new edit on the page: what was undone before it can no longer be redone.
            if (inGraph > inProject) {
                if (nextStepWrites(project, keys, true))
                    dropRedo(project);
            } else {
                dropRedo(graph);
            }
        }
        // A later graph edit starts a step of its own rather than folding into one made before.
        if (inProject > inGraph)
            endFolding(graph);
    };
    QObject::connect(graph, &QUndoStack::indexChanged, context, settle);
    QObject::connect(project, &QUndoStack::indexChanged, context, settle);
}

} // namespace ostrel::tessan
