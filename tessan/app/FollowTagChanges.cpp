/*
 * Applies a tag's rename or deletion to the open project through the bridge and records it as an
 * undo step. Both functions first ask whether the open project declares the tag's provider, then
 * make their changes between the creation and the commit of a ProjectEdit.
 */
#include "app/FollowTagChanges.h"

#include "app/ProjectEditCommand.h"
#include "bridge/ProjectDocument.h"
#include "bridge/ProjectTagEntries.h"
#include "bridge/TessanBridge.h"

#include <QStringList>

namespace ostrel::tessan {

namespace {

// The open project, when it declares the provider of the path itself.
QString openProjectKeeping(const TessanBridge *bridge, const QString &path)
{
    // Empty for a path that does not split, and for a provider declared by a project that is not
    // the active one.
    QString provider, local;
    bool active = false;
    if (!splitProviderPath(path, provider, local))
        return {};
    const QString project = bridge->projectDeclaringProvider(provider, &active);
    return active ? project : QString();
}

} // namespace

FollowedTagChange followTagRename(TessanBridge *bridge, QUndoStack *stack, const QString &oldPath,
                                  const QString &newPath, bool prefix, const QString &stepText,
                                  const QString &ownStepText)
{
    FollowedTagChange change;
    if (!bridge)
        return change;
    change.project = openProjectKeeping(bridge, oldPath);
    const bool own = !change.project.isEmpty();
    // The references are rewritten in every member of the project: the step takes back all it changed.
    QStringList keys = activeProjectObject(bridge->document(), bridge->activeProjectName()).keys();
    // Both keys are covered even when the project object does not list them, and never twice.
    for (const QString &key : {QStringLiteral("screens"), QStringLiteral("providers")})
        if (!keys.contains(key))
            keys << key;
    ProjectEdit edit(bridge, stack, own ? ownStepText : stepText, keys);
    edit.keepOnlyChanged();
    if (own)
        change.definitions = bridge->renameProjectTags(oldPath, newPath, prefix);
    // References are rewritten whoever declares the provider; definitions change only for the
    // project's own.
    change.references = prefix ? bridge->rewriteTagPrefix(oldPath, newPath) : bridge->rewriteTagPath(oldPath, newPath);
    edit.commit();
    // Read after commit, which settles whether a step was pushed.
    change.step = edit.pushed();
    return change;
}

FollowedTagChange followTagDelete(TessanBridge *bridge, QUndoStack *stack, const QString &path, const QString &stepText)
{
    FollowedTagChange change;
    if (!bridge)
        return change;
    change.project = openProjectKeeping(bridge, path);
    // A provider the project does not declare leaves nothing to erase, so no step is made.
    if (change.project.isEmpty())
        return change;
    ProjectEdit edit(bridge, stack, stepText, {QStringLiteral("providers")});
    change.definitions = bridge->eraseProjectTags(path);
    edit.commit();
    change.step = edit.pushed();
    return change;
}

} // namespace ostrel::tessan
