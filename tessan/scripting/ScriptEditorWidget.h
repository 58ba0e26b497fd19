#pragma once

#include "scripting/CompletionSources.h"
#include "scripting/ScriptTriggerPanel.h"

#include <QJsonObject>
#include <QList>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class QTextDocument;

namespace ostrel::tessan {

class CodeCompleter;
class NodeScriptPanel;
class PythonHighlighter;
class TessanBridge;

// The page of the scripting workspace: one gateway or project script at a time,
// edited in place in the bridge's project document. Typed text is written back
// 800 ms after the last key and the project saved; node-graph scripts are edited in
// the node-script panel, trigger settings in the trigger panel.
class ScriptEditorWidget : public QWidget
{
    Q_OBJECT
public:
    enum class Kind : int { Script = 0, ProjectScript = 1 };
    Q_ENUM(Kind)
    static constexpr int kCommitDelayMs = 800;

    explicit ScriptEditorWidget(QWidget *parent = nullptr);
    ~ScriptEditorWidget() override;

    void setBridge(TessanBridge *bridge);
    void loadScript(Kind kind, const QString &name);
    // Shows the record as it now stands (an outside save, a step replayed); typing not yet
    // written and a graph edit not yet committed stay as they are.
    void reloadScript(Kind kind, const QString &name);
    // What put a new copy of the project's scripts in place without the editor.
    enum class ReloadCause { Gateway, Import, Recovery, Undo, Redo };
    // The project was loaded again from the gateway (or an import, its undo or redo, or a recovery
    // restore replaced its scripts): the shown script follows it, or closes when it is gone. What
    // was typed since is kept, in the project and unsaved.
    void followReload(ReloadCause cause = ReloadCause::Gateway);
    void flushPendingCommit();
    // Writes what waits on a commit timer into the project without saving it.
    void holdPendingCommit();
    // A trigger setting still being typed goes into the project as if confirmed, without saving: a
    // save then takes it with the other held edits, and a close, a switch or a pull asks about it.
    void holdTypedTrigger();
    // False while a commit goes into the project unsaved (a trigger writer must not save then).
    bool savesCommits() const { return m_saveCommits; }
    void clearEditor();
    // Another project opens: a node script of a name seen before is another one.
    void forgetNodeScripts();
    void closeIfShowing(Kind kind, const QString &name);
    // Called once the bridge took the rename; a refused one must not reach here.
    void renameIfShowing(Kind kind, const QString &oldName, const QString &newName);
    QString selectedText() const;
    QWidget *headerBar() const { return m_header; }
    void setScriptingApi(const QList<completion::ApiEntry> &entries);
    void setProjectScriptNames(const QStringList &names);
    void setTagPathCompletions(const QString &prefix, const QStringList &paths);
    void setTagPicker(TagPicker picker);
    // Writes a trigger the panel committed (name, tag, interval seconds) as its host records
    // edits; true when it changed the script and sent its save. Without one the editor writes it itself.
    using TriggerWriter = std::function<bool(const QString &, const QString &, int)>;
    void setTriggerWriter(TriggerWriter writer) { m_triggerWriter = std::move(writer); }

    bool isShowing() const { return !m_name.isEmpty(); }
    // What the header's "Open in External Editor" does: a text script shown is committed, then asked for.
    void openShownExternally();
    bool canOpenExternally() const { return !m_name.isEmpty() && !m_node; }
    Kind shownKind() const { return m_kind; }
    const QString &shownName() const { return m_name; }
    bool showsNodeScript() const { return m_node; }
    QPlainTextEdit *textEditor() const { return m_text; }
    ScriptTriggerPanel *triggerPanel() const { return m_trigger; }
    NodeScriptPanel *nodeScriptPanel() const { return m_nodePanel; }
    CodeCompleter *completer() const { return m_completer; }
    QTimer *commitTimer() const { return m_timer; }

signals:
    void statusRequested(const QString &message);
    void tagPathsRequested(const QString &prefix);
    void openExternallyRequested(ostrel::tessan::ScriptEditorWidget::Kind kind, const QString &name);
    // A text script is shown (true) or not: whether openShownExternally has anything to open.
    void externalEditingAvailable(bool available);
    // The shown text script's typed text went into its record (saved or held for the next save).
    void textWritten(ostrel::tessan::ScriptEditorWidget::Kind kind, const QString &name);

private:
    void buildUI();
    // loadScript, the keyboard focus moved into the text only when asked.
    void showScript(Kind kind, const QString &name, bool takeFocus);
    void updateChrome(bool hasScript);
    void drawEmptyIcon();
    QVariantMap findRecord(Kind kind, const QString &name) const;
    void commitText();
    void saveAndSay(const QString &saved);
    // Says the trigger is saved once the gateway has taken the save just sent, or why it was not.
    void sayTriggerOnceSaved(const QString &name);
    // True when the record took the text.
    bool writeText();
    void commitNodeGraph(const QString &name, const QJsonObject &graph);
    void commitTrigger();
    void showEmpty();
    enum class Refresh { Unchanged, Shown, KeptTyping };
    // The shown script's trigger, text or graph from its record; typing or a graph edit held stays.
    Refresh showRecord(const QVariantMap &record);

    TessanBridge *m_bridge = nullptr;
    Kind m_kind = Kind::Script;
    QString m_name;
    bool m_node = false;
    bool m_loading = false;
    bool m_saveCommits = true;
    QTimer *m_timer = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_external = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QPlainTextEdit *m_text = nullptr;
    ScriptTriggerPanel *m_trigger = nullptr;
    NodeScriptPanel *m_nodePanel = nullptr;
    PythonHighlighter *m_highlighter = nullptr;
    CodeCompleter *m_completer = nullptr;
    TriggerWriter m_triggerWriter;
    // Each text script opened keeps its own document, and with it the undo of its typing, when
    // another script is shown; the most recent few, until another project is loaded.
    QTextDocument *documentFor(Kind kind, const QString &name);
    void showDocument(QTextDocument *document);
    void dropDocument(Kind kind, const QString &name);
    void dropDocuments();
    QTextDocument *m_blank = nullptr;
    QHash<QString, QTextDocument *> m_documents;
    QStringList m_recentDocuments;
};

QString scriptKindLabel(ScriptEditorWidget::Kind kind);

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::ScriptEditorWidget::Kind)
