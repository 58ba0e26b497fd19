#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class QTimer;

namespace ostrel::tessan {

class ScriptGraphEditorWidget;

// The page of the script editor for a node-graph script: the graph editor, and a
// commit of the whole graph 800 ms after the last change or when the editor moves on,
// only when it differs from the graph last loaded or committed.
class NodeScriptPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCommitDelayMs = 800;

    explicit NodeScriptPanel(QWidget *parent = nullptr);

    void loadScript(const QString &name, const QJsonObject &graph);
    void commitPending();
    // True while the commit comes from the pause after an edit, not from a caller.
    bool committingOnPause() const { return m_onPause; }
    void clear();
    QJsonObject graph() const;
    // The stored graph the page stands for: as it was loaded (before the scene tidied it) or as
    // last committed. A record still holding it is no change from outside.
    const QJsonObject &storedGraph() const { return m_storedGraph; }
    bool isDirty() const;
    void setScriptName(const QString &name) { m_scriptName = name; }
    // What was opened of the script `from` elsewhere follows it to its new name.
    void renameScript(const QString &from, const QString &to);
    // A script of that name shown later is another one (deleted meanwhile, or of another project).
    void forgetScript(const QString &name) { m_documentIds.remove(name); }
    void forgetScripts() { m_documentIds.clear(); }
    const QString &scriptName() const { return m_scriptName; }
    ScriptGraphEditorWidget *editor() const { return m_editor; }
    QTimer *debounceTimer() const { return m_timer; }

signals:
    void commitRequested(const QString &name, const QJsonObject &graph);
    void statusRequested(const QString &message);

private:
    ScriptGraphEditorWidget *m_editor = nullptr;
    QTimer *m_timer = nullptr;
    QString m_scriptName;
    QJsonObject m_lastGraph;
    QJsonObject m_storedGraph;
    // One id per script while it lives, for the graph editor's document id.
    QHash<QString, QString> m_documentIds;
    quint64 m_nextDocumentId = 0;
    bool m_loading = false;
    bool m_onPause = false;
};

// The graph a new node-graph script starts with: a lone Start node.
QJsonObject newNodeScriptGraph();

} // namespace ostrel::tessan
