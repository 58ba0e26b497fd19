#pragma once
// A tag rename or delete that the gateway made, followed in the open project as one
// undo step: the project's references to the renamed paths, and, when the project
// declares the tag's provider itself, the tag's own definitions, which the gateway's
// tag routes cannot keep (they change only its top-level providers).
#include <QString>

class QUndoStack;

namespace ostrel::tessan {

class ProjectEditCommand;
class TessanBridge;

struct FollowedTagChange {
    int references = 0;  // texts of the project rewritten to the new path
    int definitions = 0; // definitions of the project's own providers changed
    QString project;     // the open project, when it declares the tag's provider itself
    ProjectEditCommand *step = nullptr; // the undo step recorded, when anything changed
};

// `stepText` names the undo step; `ownStepText` names it when the project's own definitions change with it.
FollowedTagChange followTagRename(TessanBridge *bridge, QUndoStack *stack, const QString &oldPath,
                                  const QString &newPath, bool prefix, const QString &stepText,
                                  const QString &ownStepText);
FollowedTagChange followTagDelete(TessanBridge *bridge, QUndoStack *stack, const QString &path, const QString &stepText);

} // namespace ostrel::tessan
