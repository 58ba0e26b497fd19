#pragma once
// What the window keeps for its script and named-query editors between calls.
// Only the window's own source files include this.
#include "scripting/ScriptEditorWidget.h"

#include <QJsonArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace ostrel::tessan {

class NamedQueryEditorWidget;
class TessanScriptEditorManager;

struct ScriptEditorsState {
    // A named query to run once the save that carries its text has reached the gateway.
    struct PendingRun {
        QString queryName;
        QVariantMap parameters;
        // Saves already on their way when the run was asked for: they carry older text.
        int savesToSkip = 0;
    };
    std::optional<PendingRun> pendingRun;
    // The project's "namedQueries" as last shown in the editor or written from it.
    QJsonArray namedQueriesInDocument;
    bool namedQueriesFed = false;
    // Enables the commands on the selected query as the editor now stands.
    std::function<void()> updateNamedQueryCommands;
    NamedQueryEditorWidget *namedQueries = nullptr;
    TessanScriptEditorManager *externalScripts = nullptr;
    ScriptEditorWidget *scripts = nullptr;

    // A copy of the project's scripts was put in place without the editors (a reload, an import,
    // its undo or redo, a recovery restore): the shown script and the files open outside follow
    // it, or the next pause in typing, or the next outside save, would write the replaced copy back.
    void followReplacedScripts(ScriptEditorWidget::ReloadCause cause) const;
};

} // namespace ostrel::tessan
